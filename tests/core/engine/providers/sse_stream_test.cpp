// Event framing and the stream of OpenAI-style and Gemini events, read from
// bytes handed out in pieces of any size.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/common/held_secrets.h"
#include "core/engine/http/network_error.h"
#include "core/engine/providers/anthropic_event_interpreter.h"
#include "core/engine/providers/gemini_event_interpreter.h"
#include "core/engine/providers/openai_event_interpreter.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/sse_chat_stream.h"
#include "core/engine/providers/sse_event_reader.h"
#include "provider_fixture.h"
#include "support/masked_cut_roads.h"

namespace zelo::engine::providers {

namespace {
// A body handed out in pieces whose sizes come from `piece` (1: one byte at
// a time); optionally it fails with a dropped connection at the end.
class PieceStream final : public http::HttpStream {
 public:
  // The body is held by value, so each stream made from the same string starts at its first byte
  // with a position of its own. With `drop_at_end` the bytes are still all delivered first; the
  // failure comes only on the read after the last one.
  PieceStream(std::string bytes, std::function<size_t()> piece, bool drop_at_end = false)
      : bytes_(std::move(bytes)), piece_(std::move(piece)), drop_(drop_at_end) {}
  int status() const override { return 200; }
  const http::HttpHeaders& headers() const override { return headers_; }
  bool stopped() const override { return false; }
  // Appends to `out` and never clears it, so a caller that keeps an unfinished line in the same
  // buffer does not lose it. A true result means that at least one byte was added, and false means
  // that the body is used up.
  bool read(std::string& out) override {
    if (pos_ >= bytes_.size()) {
      if (drop_) throw http::NetworkError("transfer closed with outstanding read data remaining", true);
      return false;
    }
    // The lower bound of 1 keeps a `piece` of 0 from returning true without progress, which would
    // let a reader loop for ever. The upper bound is what is left: with 10 bytes left and a piece
    // of 64, 10 are handed out.
    const size_t n = std::min(bytes_.size() - pos_, std::max<size_t>(1, piece_()));
    out.append(bytes_, pos_, n);
    pos_ += n;
    return true;
  }
  // Counts the bytes handed out, not the bytes of the body, so a test can tell how far a reader
  // went before it gave up.
  size_t position() const { return pos_; }

 private:
  std::string bytes_;
  std::function<size_t()> piece_;
  bool drop_;
  size_t pos_ = 0;
  http::HttpHeaders headers_;
};

// The hardest split there is: every line end, multi-byte character, byte-order mark and `data:`
// prefix arrives in parts, so a reader that expects any of them whole within one read fails.
std::function<size_t()> one_byte() {
  return [] { return size_t{1}; };
}

// Runs one body through a complete stream and gives back all its chunks, the final record
// included. An exception from the stream passes through to the caller.
std::vector<ChatStreamChunk> read_stream(const std::string& body, std::function<size_t()> piece,
                                         std::unique_ptr<SseEventInterpreter> interpreter,
                                         const common::StopEvent* stop = nullptr) {
  // The opener captures `body` and `piece` by reference. That holds because the stream is drained
  // before this function returns; a stream that left this function would read from dangling
  // references.
  SseChatStream stream([&] { return std::make_unique<PieceStream>(body, piece); }, std::move(interpreter), stop,
                       QStringLiteral("OpenAI"));
  return drain(stream);
}

std::vector<ChatStreamChunk> read_openai(const std::string& body, std::function<size_t()> piece = one_byte()) {
  return read_stream(body, std::move(piece), std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")));
}

// A body and what reading it must give.
struct StreamCase {
  // Printed with each failed check, since the cases of one test share the same lines of code.
  const char* why;
  std::string body;
  // The texts of the chunks before the final record, one entry per chunk, so a reply that is split
  // or joined differently fails even when its whole text is the same.
  std::vector<QString> texts;
  // The reason on the final record. A stream that names none is expected to end with "stop".
  QString reason;
};

// The interpreter is a template parameter because each case needs a new one: it keeps the finish
// reason it has seen, and one shared between cases would carry that reason into the next.
template <typename Interpreter>
void expect_streams(const std::vector<StreamCase>& cases) {
  for (const auto& c : cases) {
    const auto chunks = read_stream(c.body, one_byte(), std::make_unique<Interpreter>(QStringLiteral("Provider")));
    // Must come before the checks below: `end() - 1` and `back()` are undefined on an empty
    // vector. A failure here also leaves the function, so the cases after it do not run.
    ASSERT_FALSE(chunks.empty()) << c.why;
    // The last chunk is cut off and checked by itself below, so a text that arrives only on the
    // final record is missed here and fails the case.
    EXPECT_EQ(test::texts_of({chunks.begin(), chunks.end() - 1}), c.texts) << c.why;
    EXPECT_TRUE(chunks.back().done) << c.why;
    EXPECT_EQ(chunks.back().done_reason.value_or(""), c.reason) << c.why;
    // Together with the check on the last chunk this means that the final record comes exactly
    // once and that nothing follows it.
    EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const auto& ch) { return ch.done; }), 1) << c.why;
  }
}

// Two events "a" and "b" become "data: a\n\ndata: b\n\n". No [DONE] is added, so a case that wants
// one appends it. An event must not hold a line break, since its second line would have no `data:`
// in front.
std::string sse(std::initializer_list<std::string> events) {
  std::string out;
  for (const auto& e : events) out += "data: " + e + "\n\n";
  return out;
}

}  // namespace

TEST(SseStreamTest, FramingRules) {
  const std::string hi = test::openai_delta("hi");
  const std::string there = test::openai_delta(" there", "length");
  // Each body differs from a plain stream in one framing rule, and the expected texts show whether
  // it was kept. In the first, reading past [DONE] would add a third text, "hi". In the joined
  // event neither data line is JSON alone, so it can only be read once both are put together. In
  // the case of the missing blank line, handling the leftover data at the end would add " there"
  // and turn the reason into "length".
  expect_streams<OpenAIEventInterpreter>({
      {"[DONE] ends reading; what follows is never read", sse({hi, there}) + "data: [DONE]\n\n" + sse({hi}),
       {"hi", " there"}, "length"},
      {"no finish reason and no [DONE]: stop", sse({hi, hi}), {"hi", "hi"}, "stop"},
      {"two data lines before one blank line are one event",
       "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"joined\"}}]}\n\n", {"joined"}, "stop"},
      {"event names, ids, comments and a line of blanks are ignored",
       "event: message\nid: 7\n: keep-alive\n   \ndata: " + hi + "\n\n", {"hi"}, "stop"},
      {"carriage returns are dropped", "data: " + hi + "\r\n\r\n", {"hi"}, "stop"},
      {"data without a closing blank line is dropped at the end", sse({hi}) + "data: " + there + "\n", {"hi"},
       "stop"},
      {"empty deltas give no chunk; the last finish reason wins",
       sse({test::openai_delta("", "stop"), test::openai_delta("x", "content_filter")}), {"x"}, "content_filter"},
      {"[DONE] with blanks around it", sse({hi}) + "data:  [DONE] \n\n", {"hi"}, "stop"},
      {"bytes that are not UTF-8 are replaced",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}\n\n", {QString("a") + QChar(0xFFFD)}, "stop"},
      {"a byte-order mark before the first event is skipped", "\xEF\xBB\xBF" + sse({hi}), {"hi"}, "stop"},
      // A stream's text is its deltas, each read once: a closing chunk that
      // repeats the whole reply as a message, or an event that carries its
      // text both ways, adds nothing.
      {"deltas, then a closing chunk with the whole reply as its message",
       sse({test::openai_delta("Hel"), test::openai_delta("lo"),
            R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}]})"}),
       {"Hel", "lo"}, "stop"},
      {"an event with both a delta and a message",
       sse({R"({"choices":[{"delta":{"content":"Hi"},"message":{"content":"Hi"}}]})"}), {"Hi"}, "stop"},
  });
}

TEST(SseStreamTest, AnySplitOfTheBytesGivesTheSameChunks) {
  // One event with two choices has to give two chunks, so this body also checks that the texts of
  // a single event keep their order. The finish reason sits on the second choice only.
  ordered_json two_choices = {{"choices", ordered_json::array({{{"delta", {{"content", "A"}}}},
                                                                {{"delta", {{"content", "B"}}}, {"finish_reason", "stop"}}})}};
  const std::string body = sse({test::openai_delta("Merhaba "), two_choices.dump(), test::openai_delta("dünya")}) +
                           "data: [DONE]\n\n";
  // The reference: a piece of 2^20 bytes is larger than the body, so everything arrives in a
  // single read.
  const auto whole = read_openai(body, [] { return size_t{1} << 20; });
  // A fixed seed gives the same splits on each run, so a failing round can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    // Pieces of 1 to 9 bytes. Some splits may fall inside the two bytes of "ü", which must not
    // become replacement characters.
    const auto chunks = read_openai(body, [&] { return size_t{1} + rng() % 9; });
    // Stops the test before the loop below could index past the end of the shorter list.
    ASSERT_EQ(chunks.size(), whole.size()) << "round " << round;
    for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].to_json(), whole[i].to_json()) << round;
  }
  // Checks the texts against literal values as well. Comparing runs only with each other would
  // pass if all of them were wrong in the same way.
  const auto bytewise = read_openai(body);
  EXPECT_EQ(test::texts_of(bytewise), (std::vector<QString>{"Merhaba ", "A", "B", "dünya"}));
  EXPECT_EQ(bytewise.back().done_reason.value_or(""), "stop");
}

// `on_event_data` takes the raw text of an event and `on_event` a parsed tree. Both must agree on
// texts, on the finish reason and on whether the event can be read at all, so a change to one of
// them has to be made in the other too.
TEST(SseStreamTest, OpenAIEventsReadWithoutATreeGiveWhatTheTreeGives) {
  // Mostly odd shapes: choices that are no objects, a `content` that lies too deep, a finish
  // reason of the wrong type, an event that is a list or a bare text. A reader without a tree has
  // to track its depth to tell `delta.content` from a `content` elsewhere, such as "deep" under
  // `extra`.
  const char* events[] = {
      R"({"choices":[{"delta":{"content":"a"},"finish_reason":null},{"delta":{"content":"b"},"finish_reason":"stop"}]})",
      R"({"content":"top","choices":[{"message":{"content":"whole"},"delta":{"role":"assistant"}}]})",
      R"({"choices":[7,"x",null,[{"delta":{"content":"nested"}}],{"delta":"flat"},{"delta":{"content":5}}]})",
      R"({"choices":[{"finish_reason":3,"delta":{"content":"", "extra":{"content":"deep"}}}]})",
      R"({"choices":[{"finish_reason":true}]})",
      R"({"choices":[{"finish_reason":{"type":"odd"}}]})",
      R"({"choices":{"0":{"delta":{"content":"object, not list"}}}})",
      R"([{"choices":[{"delta":{"content":"list at the top"}}]}])",
      R"({"choices":[{"delta":{"content":"\u00e7\ud83d\ude00 \"quoted\""}}]})",
      R"({"choices":[{"delta":{"content":"cut")",
      R"("just text")",
  };
  for (const char* data : events) {
    // Both interpreters are new for each event, so a finish reason from an earlier one cannot hide
    // a difference.
    OpenAIEventInterpreter fast{QStringLiteral("OpenAI")};
    std::deque<QString> fast_texts;
    const bool read = fast.on_event_data(data, fast_texts);
    OpenAIEventInterpreter tree{QStringLiteral("OpenAI")};
    std::deque<QString> tree_texts;
    // With the last argument false a parse error gives a discarded value instead of an exception,
    // which makes the tree's answer to "can this be read" comparable with the result of
    // `on_event_data`.
    const ordered_json event = ordered_json::parse(data, nullptr, false);
    EXPECT_EQ(read, !event.is_discarded()) << data;
    // For the event that breaks off after "cut" the tree interpreter is fed nothing and stays
    // empty. The checks below then require that the other one leaves neither a text nor a reason
    // behind, although it met a complete `content` before the end of the data.
    if (!event.is_discarded()) tree.on_event(event, tree_texts);
    EXPECT_EQ(fast_texts, tree_texts) << data;
    EXPECT_EQ(fast.done_reason(), tree.done_reason()) << data;
  }
}

// The unreadable event a failure quotes is cut after every held key is
// masked in it.
TEST(SseStreamTest, AKeyAroundTheCutOfAQuotedUnreadableEventNeverLeavesInPart) {
  common::HeldSecretShare held;
  // Published before any event is read, since masking can only cover keys that are held by then.
  held.publish({test::kCutKey});
  // The helper supplies event texts with the key in them, and the lambda gives back what would
  // leave the program: here the message of the exception. The 200 is the length at which the
  // stream cuts its quote.
  test::expect_no_key_part_leaves({{"an unreadable event quoted (200 bytes)", 500, {200}, [](const QString& event) {
                                      const std::string body = sse({common::to_utf8(event)});
                                      SseChatStream stream(
                                          [&] { return std::make_unique<PieceStream>(body, [] { return size_t{4096}; }); },
                                          std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")), nullptr,
                                          QStringLiteral("OpenAI"));
                                      try {
                                        // The chunks are dropped, because an unreadable event has
                                        // to throw before the stream can end normally.
                                        drain(stream);
                                      } catch (const ProviderError& e) {
                                        return QString::fromUtf8(e.what());
                                      }
                                      // Reached only when nothing was thrown. The failure is
                                      // recorded here, as the empty text returned next holds no
                                      // key and would pass the helper's check.
                                      ADD_FAILURE() << "the event was read";
                                      return QString();
                                    }}});
}

TEST(SseStreamTest, GeminiEvents) {
  // Builds one event with a part for each text. Each event also gets a second candidate with the
  // text "2nd", so reading more than the first candidate shows up as an extra text in every case
  // that uses this builder.
  auto event = [](std::vector<std::string> parts, const char* reason) {
    ordered_json p = ordered_json::array();
    for (const auto& t : parts) p.push_back({{"text", t}});
    ordered_json candidate = {{"content", {{"role", "model"}, {"parts", p}}}};
    // A null reason leaves the field out altogether, as in an event in the middle of a reply.
    if (reason) candidate["finishReason"] = reason;
    return ordered_json{{"candidates", ordered_json::array({candidate, {{"content", {{"parts", {{{"text", "2nd"}}}}}}}})}}
        .dump();
  };
  // Only MAX_TOKENS is translated here, to "length". "STOP" keeps its capitals, so it stays
  // distinct from the lower-case "stop" that stands for no reason given.
  expect_streams<GeminiEventInterpreter>({
      {"three parts are three chunks, in order; only the first candidate", sse({event({"a", "b", "c"}, nullptr)}),
       {"a", "b", "c"}, "stop"},
      {"the output limit ends the reply as length", sse({event({"x"}, nullptr), event({"y"}, "MAX_TOKENS")}),
       {"x", "y"}, "length"},
      {"other reasons pass as received", sse({event({"x"}, "STOP")}), {"x"}, "STOP"},
      {"events without candidates and empty parts are skipped",
       sse({R"({"candidates":[]})", R"({"usageMetadata":{}})", event({"", "z"}, "SAFETY")}), {"z"}, "SAFETY"},
  });
}

// An `error` object at the top of an event is the provider's failure: it
// ends the stream with the provider's API error text after the texts that
// came before it. Other shapes are no failure.
TEST(SseStreamTest, AnErrorObjectEndsTheStreamAsTheProvidersFailure) {
  struct Case {
    const char* why;
    std::string event;
    // The label in brackets is the error's code, type or status. A null code does not count, so
    // the first case falls back to its type, and an error with none of them is labelled "stream".
    // The message follows, or the error object itself as JSON when it has no message.
    std::optional<QString> failure;  // none: read as an ordinary event
  } cases[] = {
      {"an OpenAI-style error names its type",
       R"({"error":{"message":"The server had an error","type":"server_error","param":null,"code":null}})",
       "OpenAI API error (server_error): The server had an error"},
      {"a code wins, also beside choices",
       R"({"error":{"code":502,"message":"Provider returned error"},)"
       R"("choices":[{"delta":{"content":"x"},"finish_reason":"error"}]})",
       "OpenAI API error (502): Provider returned error"},
      {"without a message the error is shown whole", R"({"error":{"status":"UNAVAILABLE"}})",
       R"(OpenAI API error (UNAVAILABLE): {"status":"UNAVAILABLE"})"},
      {"an empty error object", R"({"error":{}})", "OpenAI API error (stream): {}"},
      {"a null error is no failure", R"({"error":null,"choices":[{"delta":{"content":"ok"}}]})", std::nullopt},
      {"an error text is no error object", R"({"error":"busy","choices":[{"delta":{"content":"ok"}}]})", std::nullopt},
      {"only the top of the event counts", R"({"choices":[{"delta":{"content":"ok","error":{"message":"no"}}}]})",
       std::nullopt},
      // An event that cannot be read leaves the reply unknown from there
      // on: a failure, never a reply that simply finished.
      {"an event that is no JSON", "{not json", "OpenAI stream sent an event that could not be read: {not json"},
      {"an error a proxy wrote as plain text", "upstream overloaded, try later",
       "OpenAI stream sent an event that could not be read: upstream overloaded, try later"},
      {"a long unreadable event is quoted to its first 200 bytes", std::string(300, 'x'),
       "OpenAI stream sent an event that could not be read: " + QString(200, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The tested event stands between two good ones: "before" must still be delivered, and "after"
    // must appear only when the event was no failure.
    const std::string body = sse({test::openai_delta("before"), c.event, test::openai_delta("after")});
    SseChatStream stream([&] { return std::make_unique<PieceStream>(body, one_byte()); },
                         std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")), nullptr,
                         QStringLiteral("OpenAI"));
    ASSERT_EQ(stream.next()->content.value_or(""), "before");
    if (!c.failure) {
      // The empty text at the end of the expected list is the final record, which has no content.
      // Its presence shows that the stream finished normally.
      std::vector<QString> texts;
      while (const auto chunk = stream.next()) texts.push_back(chunk->content.value_or(QString()));
      EXPECT_EQ(texts, (std::vector<QString>{"ok", "after", ""}));
      continue;
    }
    try {
      stream.next();
      ADD_FAILURE() << "no failure";
    } catch (const ProviderError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), *c.failure);
    }
    // The exception is thrown once. A further call gives no chunk, so "after" is never read and no
    // final record makes the broken reply look finished.
    EXPECT_FALSE(stream.next()) << "nothing after the failure";
  }

  // This error has both a code and a status. The code wins, so the label is 429 and not
  // RESOURCE_EXHAUSTED.
  const std::string gemini = sse({R"({"candidates":[{"content":{"parts":[{"text":"before"}]}}]})",
                                  R"({"error":{"code":429,"message":"Resource has been exhausted",)"
                                  R"("status":"RESOURCE_EXHAUSTED"}})"});
  SseChatStream stream([&] { return std::make_unique<PieceStream>(gemini, one_byte()); },
                       std::make_unique<GeminiEventInterpreter>(QStringLiteral("Google")), nullptr,
                       QStringLiteral("Google"));
  ASSERT_EQ(stream.next()->content.value_or(""), "before");
  try {
    stream.next();
    ADD_FAILURE() << "no failure";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "Google API error (429): Resource has been exhausted");
  }
}

// A server or proxy that ignores the request for a stream answers with one
// whole completion: it is read as that reply, not as a stream with nothing
// in it. A body of event lines is never read that way.
TEST(SseStreamTest, AWholeCompletionInPlaceOfTheStreamIsReadAsTheReply) {
  struct Case {
    const char* why;
    std::string body;
    // A factory and not a ready interpreter: the stream takes ownership, and a `unique_ptr` could
    // not be moved out of the const case in the loop below.
    std::function<std::unique_ptr<SseEventInterpreter>()> interpreter;
    std::vector<QString> texts;  // then the final record
    QString reason;
  } cases[] = {
      {"an OpenAI-style completion over several lines",
       "{\n  \"id\": \"c1\",\n  \"choices\": [{\"index\": 0, \"message\": {\"role\": \"assistant\", "
       "\"content\": \"Merhaba\"},\n \"finish_reason\": \"length\"}]\n}\n",
       [] { return std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")); }, {"Merhaba"}, "length"},
      {"an Anthropic message",
       R"({"type":"message","role":"assistant","content":[{"type":"text","text":"Merhaba"}],"stop_reason":"end_turn"})",
       [] { return std::make_unique<AnthropicEventInterpreter>(QString()); }, {"Merhaba"}, "end_turn"},
      {"a Gemini answer", R"({"candidates":[{"content":{"parts":[{"text":"Merhaba"}]},"finishReason":"STOP"}]})",
       [] { return std::make_unique<GeminiEventInterpreter>(QStringLiteral("Google")); }, {"Merhaba"}, "STOP"},
      {"an OpenAI-style completion after a byte-order mark",
       "\xEF\xBB\xBF" R"({"choices":[{"message":{"content":"Merhaba"},"finish_reason":"stop"}]})",
       [] { return std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")); }, {"Merhaba"}, "stop"},
      {"a completion whose choice carries a delta as well gives its message once",
       R"({"choices":[{"message":{"content":"Merhaba"},"delta":{"content":"Merhaba"}}]})",
       [] { return std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")); }, {"Merhaba"}, "stop"},
      {"an Anthropic message after a byte-order mark",
       "\xEF\xBB\xBF" R"({"type":"message","content":[{"type":"text","text":"Merhaba"}],"stop_reason":"end_turn"})",
       [] { return std::make_unique<AnthropicEventInterpreter>(QString()); }, {"Merhaba"}, "end_turn"},
      {"comment and event lines without data are no completion", ": keep-alive\nevent: ping\n\n",
       [] { return std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")); }, {}, "stop"},
  };
  // Besides the message text, the reason must come from the completion's own field: "length" and
  // "end_turn" could not come from the default "stop". The last case has no data at all and ends
  // like an empty stream, with no text and "stop".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SseChatStream stream([&] { return std::make_unique<PieceStream>(c.body, one_byte()); }, c.interpreter(), nullptr,
                         QStringLiteral("OpenAI"));
    std::vector<QString> texts;
    std::optional<ChatStreamChunk> last;
    while (auto chunk = stream.next()) {
      // The final record is kept apart from the texts, and its absence is caught by the assertion
      // below before it is dereferenced.
      if (chunk->done) last = chunk;
      else texts.push_back(chunk->content.value_or(QString()));
    }
    EXPECT_EQ(texts, c.texts);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->done_reason.value_or(""), c.reason);
  }
}

// An unreadable event that quotes a held key across its 200th byte: the
// quote is cut after the key was masked, so no part of it is shown.
TEST(SseStreamTest, AnUnreadableEventQuotedToItsFirstBytesShowsNoPartOfAHeldKey) {
  // The key is 31 characters long, so from each of the three starting points below it runs past
  // byte 200.
  const std::string key = "sk-held-CUTACROSS200-7f3a9c1e5b";
  common::HeldSecretShare held;
  held.publish({QString::fromStdString(key)});
  // Starting at 180, 190 and 199, the key has 20, 10 and 1 of its characters inside the quoted 200
  // bytes. Cutting first would leave just such a fragment, which a search for the whole key no
  // longer finds.
  for (const size_t at : {size_t{180}, size_t{190}, size_t{199}}) {
    SCOPED_TRACE(at);
    const std::string event = std::string(at, 'x') + key + " and more";
    const std::string body = sse({event});
    SseChatStream stream([&] { return std::make_unique<PieceStream>(body, one_byte()); },
                         std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")), nullptr,
                         QStringLiteral("OpenAI"));
    try {
      stream.next();
      ADD_FAILURE() << "no failure";
    } catch (const ProviderError& e) {
      const std::string failure = e.what();
      // The first ": " is the one in front of the quote, as the fixed words before it contain no
      // colon.
      const std::string quoted = failure.substr(failure.find(": ") + 2);
      // At 180 this is 180 times "x" and 20 asterisks: the mask fills the quote right up to the
      // cut.
      EXPECT_EQ(quoted, std::string(at, 'x') + std::string(200 - at, '*')) << failure;
      // Starts at 6 characters because shorter beginnings, such as a single "s", also occur in the
      // message's own words.
      for (size_t n = 6; n <= key.size(); ++n) EXPECT_EQ(failure.find(key.substr(0, n)), std::string::npos) << n;
    }
  }
}

TEST(SseStreamTest, StopEndsTheStreamWithOnlyTheFinalRecord) {
  common::StopEvent stop;
  // Three texts in one event: after the first is handed out, the other two are already read and
  // waiting, which is the state the stop has to deal with.
  ordered_json three = {{"choices", ordered_json::array({{{"delta", {{"content", "1"}}}},
                                                          {{"delta", {{"content", "2"}}}},
                                                          {{"delta", {{"content", "3"}}}, {"finish_reason", "stop"}}})}};
  const std::string body = sse({three.dump(), test::openai_delta("later")});
  SseChatStream stream([&] { return std::make_unique<PieceStream>(body, one_byte()); },
                       std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")), &stop,
                       QStringLiteral("OpenAI"));
  const auto first = stream.next();
  ASSERT_TRUE(first && first->content);
  EXPECT_EQ(*first->content, "1");
  stop.set();
  // The texts already read from the same event are not handed out either.
  const auto last = stream.next();
  ASSERT_TRUE(last);
  // A stop is not a failure: the reader still gets its final record, and only after it does the
  // stream report its end.
  EXPECT_TRUE(last->done);
  EXPECT_FALSE(last->content.has_value());
  EXPECT_EQ(last->done_reason.value_or(""), "stop");
  EXPECT_FALSE(stream.next());
}

TEST(SseStreamTest, StopBeforeTheFirstReadSendsNothing) {
  common::StopEvent stop;
  stop.set();
  // Set by the opener, so the test can tell a request that was never made from one that was made
  // and then ignored.
  bool opened = false;
  // The stream gets an opener instead of an open connection, so building it sends nothing. The
  // stop has to be looked at before the first call of the opener.
  SseChatStream stream(
      [&]() -> std::unique_ptr<http::HttpStream> {
        opened = true;
        return nullptr;
      },
      std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")), &stop,
                       QStringLiteral("OpenAI"));
  const auto chunks = drain(stream);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0].done);
  EXPECT_FALSE(opened);
}

TEST(SseStreamTest, AFailureMidStreamReachesTheReaderWithoutAFinalRecord) {
  // One complete event, then a data line that breaks off inside a JSON string. The connection
  // drops there, so the half event must be neither delivered nor reported as unreadable.
  const std::string body = sse({test::openai_delta("a")}) + "data: {\"choices\":[{\"delta\":{\"content\":\"cut";
  SseChatStream stream([&] { return std::make_unique<PieceStream>(body, one_byte(), true); },
                       std::make_unique<OpenAIEventInterpreter>(QStringLiteral("OpenAI")), nullptr,
                       QStringLiteral("OpenAI"));
  ASSERT_EQ(stream.next()->content.value_or(""), "a");
  // The network error arrives with its own type, not wrapped in a `ProviderError`, so a caller can
  // tell a lost connection from an error that the provider sent.
  EXPECT_THROW(stream.next(), http::NetworkError);
  // Without a final record the reader cannot mistake the part it has received for a complete
  // reply.
  EXPECT_FALSE(stream.next()) << "nothing after a failure";
}

TEST(SseStreamTest, OversizedLinesAndEventsFailInsteadOfGrowing) {
  // Small enough that each body of 5000 bytes or more is far above it, and passed to the reader
  // explicitly so that the test does not depend on the reader's default.
  constexpr size_t kLimit = 1000;
  struct Case {
    const char* why;
    std::string body;
  } cases[] = {
      {"one endless line", "data: " + std::string(5000, 'x')},
      {"an endless line of another kind", std::string(5000, ':')},
      {"many data lines without a blank line", [] {
         // 100 lines of 57 bytes make 5700 in all. No single line comes near the limit, so only a
         // bound on the collected event stops this one, after about 20 lines.
         std::string s;
         for (int i = 0; i < 100; ++i) s += "data: " + std::string(50, 'y') + "\n";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    // The reader is used directly and gets only a pointer, so the source stays with the test and
    // its position can be read after the failure.
    PieceStream source(c.body, [] { return size_t{64}; });
    SseEventReader reader(&source, nullptr, QStringLiteral("OpenAI"), kLimit);
    try {
      // None of the bodies contains a blank line, so no event is ever complete: the loop ends
      // either by the exception or by reading everything, which counts as a failure.
      while (reader.next_event()) {
      }
      ADD_FAILURE() << c.why << ": read to the end";
    } catch (const ProviderError& e) {
      EXPECT_STREQ(e.what(), "OpenAI stream event is larger than 1000 bytes; the reply was ended.") << c.why;
    }
    // Twice the limit leaves room for the `data:` prefixes, which are read but are not part of the
    // event, and for the last piece of 64 bytes. Reading on to the end would take at least 5000.
    EXPECT_LT(source.position(), 2 * kLimit) << c.why << ": stopped reading soon after the bound";
  }
}

}  // namespace zelo::engine::providers
