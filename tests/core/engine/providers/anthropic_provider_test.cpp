// The Anthropic adapter against a loopback stand-in for the Messages API:
// the streamed and whole-reply roads, the ladders that drop refused content,
// the model fallback, the listing, and what reaches the log.
#include <gtest/gtest.h>

#include "../engine_fixture.h"
#include "core/engine/http/http_status_error.h"
#include "core/engine/http/network_error.h"
#include "core/engine/providers/anthropic_provider.h"
#include "core/engine/providers/hosted_provider_router.h"
#include "core/engine/providers/provider_error.h"
#include "provider_fixture.h"
#include "support/named_log_capture.h"

namespace zelo::engine::providers {

namespace {

constexpr const char* kMessages = "/v1/messages";
constexpr const char* kKey = "sk-ant-SECRET";
// SHA-1("claude-3-5-sonnet-20240620|be brief|1"), for conversation() under
// the default model.
constexpr const char* kFingerprint = "7046f8243f";

const std::string kLongText(300, 'x');
const std::string kHtml502 = "<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>";

ordered_json text_delta(const std::string& text) {
  return {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}};
}
ordered_json stop_delta(ordered_json reason, ordered_json usage = nullptr) {
  ordered_json event = {{"type", "message_delta"}, {"delta", {{"stop_reason", reason}, {"stop_sequence", nullptr}}}};
  if (!usage.is_null()) event["usage"] = std::move(usage);
  return event;
}

// An event stream as the API writes it: an "event:" line naming the type,
// the data line, a blank line.
ScriptedReply anthropic_sse(const std::vector<ordered_json>& events) {
  ScriptedReply reply;
  reply.content_type = "text/event-stream";
  for (const auto& e : events) {
    reply.chunks.push_back({"event: " + e.value("type", std::string("x")) + "\ndata: " + e.dump() + "\n\n", 0});
  }
  return reply;
}

ScriptedReply short_stream() {
  return anthropic_sse({text_delta("ok"), stop_delta("end_turn"), {{"type", "message_stop"}}});
}

std::string reply_body(const std::string& text) {
  return ordered_json{{"content", ordered_json::array({{{"type", "text"}, {"text", text}}})}}.dump();
}

std::string error_body(const char* type, const std::string& message, const std::string& request_id = "") {
  ordered_json body = {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
  if (!request_id.empty()) body["request_id"] = request_id;
  return body.dump();
}

// Records what was asked of the transport (the time-outs are not visible to
// the server) and passes it on.
class RecordingTransport final : public http::HttpTransport {
 public:
  explicit RecordingTransport(std::shared_ptr<http::HttpTransport> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<http::HttpStream> open(const http::HttpRequest& request, const common::StopEvent* stop) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    return inner_->open(request, stop);
  }
  std::vector<http::HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::shared_ptr<http::HttpTransport> inner_;
  mutable std::mutex mutex_;
  std::vector<http::HttpRequest> requests_;
};

// "markers", "speed", both or "" for a sent body.
std::string shape(const ordered_json& body) {
  std::string out;
  if (anthropic_body_has_cache_markers(body)) out += "markers";
  if (body.contains("speed")) out += out.empty() ? "speed" : "+speed";
  return out;
}

}  // namespace

class AnthropicTest : public test::ProviderTest {
 protected:
  AnthropicTest() { settings_->saved_keys["anthropic"] = kKey; }

  std::shared_ptr<AnthropicProvider> anthropic() {
    return std::make_shared<AnthropicProvider>(ProviderServices{recorder_, settings_, sleeper_},
                                               QString::fromStdString(server.base_url()));
  }

  // A conversation with a system text and a long user message: the body
  // carries markers under the default policy.
  static ModelMessages long_conversation() {
    return {ModelMessage::system("be brief"), ModelMessage::user(QString::fromStdString(kLongText))};
  }

  // Answers /v1/messages with the statuses in turn (then the last), each
  // error with a JSON body naming the send; 200 with `ok`.
  void answer_in_turn(std::vector<int> statuses, ScriptedReply ok) {
    auto count = std::make_shared<int>(0);
    server.route("POST", kMessages, [statuses, ok, count](const test::RecordedRequest&) {
      const int n = (*count)++;
      const int status = statuses[std::min<size_t>(static_cast<size_t>(n), statuses.size() - 1)];
      if (status == 200) return ok;
      return ScriptedReply::json(
          error_body("some_error", "refused " + std::to_string(n + 1), "req_" + std::to_string(n + 1)), status);
    });
  }

  std::vector<std::string> sent_shapes() const {
    std::vector<std::string> out;
    for (const auto& r : requests_to(kMessages)) out.push_back(shape(ordered_json::parse(r.body)));
    return out;
  }
  std::vector<std::string> sent_models() const {
    std::vector<std::string> out;
    for (const auto& r : requests_to(kMessages)) out.push_back(ordered_json::parse(r.body)["model"]);
    return out;
  }

  std::shared_ptr<RecordingTransport> recorder_ = std::make_shared<RecordingTransport>(transport_);
};

TEST_F(AnthropicTest, AStreamYieldsItsDeltasThenTheStopReason) {
  server.route("POST", kMessages,
               anthropic_sse({
                   {{"type", "message_start"},
                    {"message",
                     {{"id", "msg_1"},
                      {"usage",
                       {{"input_tokens", 12},
                        {"output_tokens", 1},
                        {"cache_read_input_tokens", 10},
                        {"cache_creation_input_tokens", 0}}}}}},
                   {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
                   {{"type", "ping"}},
                   text_delta("Hel"),
                   {{"type", "content_block_delta"}, {"delta", {{"type", "input_json_delta"}, {"partial_json", "{"}}}},
                   text_delta(""),
                   text_delta("lo"),
                   {{"type", "content_block_stop"}, {"index", 0}},
                   stop_delta("end_turn", {{"output_tokens", 5}}),
                   {{"type", "message_stop"}},
                   text_delta("after the end"),
               }));
  test::NamedLogCapture log("core.providers");
  const auto chunks = drain(*anthropic()->chat_stream(conversation(), "claude-3.5-sonnet", nullptr, stop));
  EXPECT_EQ(test::texts_of(chunks), (std::vector<QString>{"Hel", "lo"}));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_TRUE(chunks.back().done);
  EXPECT_EQ(chunks.back().done_reason.value_or(""), "end_turn");
  EXPECT_EQ(transport_->open_streams, 0);

  const auto request = requests_to(kMessages).at(0);
  EXPECT_EQ(request.header("x-api-key"), kKey);
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("anthropic-beta"), "prompt-caching-2024-07-31");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "");
  EXPECT_EQ(ordered_json::parse(request.body), ordered_json::parse(R"({
      "model":"claude-3-5-sonnet-20240620","max_tokens":4096,"temperature":0.1,
      "messages":[{"role":"user","content":[{"type":"text","text":"hello"}]}],
      "stream":true,
      "system":[{"type":"text","text":"be brief","cache_control":{"type":"ephemeral"}}],
      "stop_sequences":["\n\nUser:","\n\nAssistant:","\n\nSystem:"]})"));
  EXPECT_EQ(recorder_->requests().at(0).connect_timeout_ms, 60000);
  EXPECT_EQ(recorder_->requests().at(0).idle_timeout_ms, 60000);

  const std::string fp = std::string(" fp=") + kFingerprint;
  EXPECT_TRUE(
      log.contains("info|Anthropic stream cache policy: mode=auto system_cache=True cached_blocks=0 ttl=-" + fp));
  EXPECT_TRUE(log.contains("info|Anthropic stream usage: in=12 out=5 cache_read=10 cache_create=0" + fp))
      << "the final output count updates the counts of message_start";
}

TEST_F(AnthropicTest, FinalReasonsOfAStream) {
  struct Case {
    const char* why;
    std::vector<ordered_json> events;
    const char* reason;
  } cases[] = {
      {"the output limit is reported as length",
       {text_delta("a"), stop_delta("max_tokens"), {{"type", "message_stop"}}},
       "length"},
      {"another reason as received", {stop_delta("stop_sequence"), {{"type", "message_stop"}}}, "stop_sequence"},
      {"a null reason is no reason", {stop_delta(nullptr)}, "stop"},
      {"a body ending before message_stop, without a reason", {text_delta("a")}, "stop"},
  };
  for (const auto& c : cases) {
    server.route("POST", kMessages, anthropic_sse(c.events));
    test::NamedLogCapture log("core.providers");
    const auto chunks = drain(*anthropic()->chat_stream(conversation(), "", nullptr, stop));
    ASSERT_FALSE(chunks.empty()) << c.why;
    EXPECT_EQ(chunks.back().done_reason.value_or(""), c.reason) << c.why;
    EXPECT_FALSE(log.contains("usage:")) << c.why << ": no usage seen, none logged";
  }
}

TEST_F(AnthropicTest, AnErrorEventFailsTheStream) {
  struct Case {
    ordered_json event;
    const char* text;
  } cases[] = {
      {{{"type", "error"},
        {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}},
        {"request_id", "req_9"}},
       "Anthropic API error (overloaded_error): Overloaded request_id=req_9"},
      {{{"type", "error"}}, "Anthropic API error (None): None request_id=None"},
      {{{"type", "error"}, {"error", "not an object"}}, "Anthropic API error (None): None request_id=None"},
  };
  for (const auto& c : cases) {
    server.route("POST", kMessages, anthropic_sse({text_delta("a"), c.event, text_delta("b")}));
    auto stream = anthropic()->chat_stream(conversation(), "", nullptr, stop);
    EXPECT_EQ(stream->next()->content.value_or(""), "a");
    try {
      stream->next();
      FAIL() << "expected the error event's failure";
    } catch (const ProviderError& e) {
      EXPECT_EQ(e.what(), std::string(c.text));
    }
    EXPECT_FALSE(stream->next()) << "no final record after a failure";
    EXPECT_EQ(transport_->open_streams, 0);
  }
}

TEST_F(AnthropicTest, StopInTheMiddleOfAStream) {
  ScriptedReply slow = anthropic_sse({text_delta("first")});
  slow.chunks.push_back({"data: " + text_delta("never").dump() + "\n\n", 30000});
  server.route("POST", kMessages, slow);
  const auto last = stop_after_first_chunk(*anthropic()->chat_stream(conversation(), "", nullptr, stop), "first");
  EXPECT_EQ(last.done_reason.value_or(""), "stop");
  server.stop();
}

TEST_F(AnthropicTest, StreamedRefusalLadder) {
  struct Case {
    const char* why;
    ordered_json options;
    std::vector<int> statuses;
    std::vector<std::string> sent;
    int failing_send;  // 0: the stream is read; else the send whose answer is the error
  } cases[] = {
      {"markers and speed refused three times: three sends, the last with neither",
       {{"speed", "fast"}},
       {400, 400, 400},
       {"markers+speed", "speed", ""},
       3},
      {"accepted without markers", {{"speed", "fast"}}, {400, 200}, {"markers+speed", "speed"}, 0},
      {"any error of the second send drops speed too",
       {{"speed", "fast"}},
       {400, 429, 200},
       {"markers+speed", "speed", ""},
       0},
      {"markers without speed: two sends", nullptr, {400, 400}, {"markers", ""}, 2},
      {"speed without markers: two sends",
       {{"speed", "fast"}, {"anthropic_cache_mode", "off"}},
       {400, 400},
       {"speed", ""},
       2},
      {"neither: the 400 ends the call", {{"anthropic_cache_mode", "off"}}, {400}, {""}, 1},
      {"another status ends the call at once", {{"speed", "fast"}}, {529}, {"markers+speed"}, 1},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    answer_in_turn(c.statuses, short_stream());
    auto stream = anthropic()->chat_stream(long_conversation(), "", c.options, stop);
    if (c.failing_send == 0) {
      EXPECT_EQ(test::texts_of(drain(*stream)), std::vector<QString>{"ok"}) << c.why;
    } else {
      const int status = c.statuses[static_cast<size_t>(c.failing_send - 1)];
      const std::string n = std::to_string(c.failing_send);
      try {
        drain(*stream);
        ADD_FAILURE() << c.why << ": expected the error";
      } catch (const http::HttpStatusError& e) {
        EXPECT_EQ(e.what(), "Anthropic API error (" + std::to_string(status) +
                                "): " + error_body("some_error", "refused " + n, "req_" + n))
            << c.why;
      }
    }
    EXPECT_EQ(sent_shapes(), c.sent) << c.why;
  }
  EXPECT_TRUE(sleeper_->waits.empty()) << "the streamed road sends again at once";
  EXPECT_EQ(transport_->open_streams, 0);
}

TEST_F(AnthropicTest, StreamedErrorBodies) {
  struct Case {
    ScriptedReply reply;
    std::string text;
  } cases[] = {
      {ScriptedReply::json("  \n", 503), "Anthropic API error (503): (empty error body)"},
      {ScriptedReply::json(kHtml502, 502), "Anthropic API error (502): " + kHtml502},
  };
  for (const auto& c : cases) {
    server.route("POST", kMessages, c.reply);
    auto stream = anthropic()->chat_stream(conversation(), "", nullptr, stop);
    try {
      stream->next();
      ADD_FAILURE() << "expected the error";
    } catch (const http::HttpStatusError& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

TEST_F(AnthropicTest, NetworkFailuresOfTheTwoRoads) {
  test::LoopbackHttpServer gone;
  const QString address = QString::fromStdString(gone.base_url());
  gone.stop();
  auto provider = std::make_shared<AnthropicProvider>(ProviderServices{recorder_, settings_, sleeper_}, address);
  EXPECT_THROW(drain(*provider->chat_stream(conversation(), "", nullptr, stop)), http::NetworkError)
      << "the streamed road passes the transport's error unchanged";
  try {
    provider->chat_text(conversation(), "", nullptr, stop);
    FAIL() << "expected the failure";
  } catch (const ProviderError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Anthropic request failed: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(recorder_->requests().size(), 2u) << "one send each, no further attempt";
  EXPECT_TRUE(sleeper_->waits.empty());
}

TEST_F(AnthropicTest, OneReplyRefusalLadder) {
  answer_in_turn({400, 400, 200}, ScriptedReply::json(reply_body("done")));
  EXPECT_EQ(anthropic()->chat_text(long_conversation(), "", {{"speed", "fast"}}, stop).value_or(""), "done");
  EXPECT_EQ(sent_shapes(), (std::vector<std::string>{"markers+speed", "speed", ""}))
      << "the markers go first, then speed";
  EXPECT_EQ(sleeper_->waits, (std::vector<double>{0.5, 1.5}));
  const auto sent = requests_to(kMessages);
  EXPECT_EQ(ordered_json::parse(sent[1].body)["system"], "be brief") << "the system text as plain text";
  EXPECT_FALSE(ordered_json::parse(sent[0].body).contains("stream"));
  EXPECT_NE(sent[0].header("Accept"), "text/event-stream");
  for (const auto& r : recorder_->requests()) {
    EXPECT_EQ(r.connect_timeout_ms, 30000);
    EXPECT_EQ(r.idle_timeout_ms, 30000);
  }
}

TEST_F(AnthropicTest, OneReplyRetriesBusyAnswersFourTimes) {
  struct Case {
    const char* why;
    const char* cache_mode;
    std::vector<int> statuses;
    std::vector<double> waits;
    const char* result;  // the text, or the error
  } cases[] = {
      {"429 on every attempt: the last answer's error",
       "off",
       {429},
       {0.5, 1.5, 3.0},
       "Anthropic API error (429 some_error): refused 4 request_id=req_4"},
      {"500 and 529 are tried again", "off", {500, 529, 200}, {0.5, 1.5}, "fine"},
      {"a 400 with nothing to drop ends at once",
       "off",
       {400},
       {},
       "Anthropic API error (400 some_error): refused 1 request_id=req_1"},
      {"a 503 is not retried on this road",
       "off",
       {503},
       {},
       "Anthropic API error (503 some_error): refused 1 request_id=req_1"},
      {"a 400 once the markers are gone is the error",
       "auto",
       {400, 400, 200},
       {0.5},
       "Anthropic API error (400 some_error): refused 2 request_id=req_2"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    sleeper_->waits.clear();
    answer_in_turn(c.statuses, ScriptedReply::json(reply_body("fine")));
    try {
      EXPECT_EQ(
          anthropic()->chat_text(long_conversation(), "", {{"anthropic_cache_mode", c.cache_mode}}, stop).value_or("?"),
          c.result)
          << c.why;
    } catch (const http::HttpStatusError& e) {
      EXPECT_EQ(e.what(), std::string(c.result)) << c.why;
    }
    EXPECT_EQ(sleeper_->waits, c.waits) << c.why;
    EXPECT_EQ(requests_to(kMessages).size(), c.waits.size() + 1) << c.why;
  }
}

TEST_F(AnthropicTest, StopDuringAWaitEndsTheReply) {
  answer_in_turn({429}, ScriptedReply::json(reply_body("never")));
  sleeper_->on_sleep = [this] { stop.set(); };
  EXPECT_EQ(anthropic()->chat_text(conversation(), "", nullptr, stop), std::nullopt);
  EXPECT_EQ(requests_to(kMessages).size(), 1u);
}

TEST_F(AnthropicTest, AModelThatIsNotFoundFallsBack) {
  // Every model but the one named in `answers` is unknown.
  auto serve = [this](std::map<std::string, ScriptedReply> answers) {
    server.route("POST", kMessages, [answers](const test::RecordedRequest& r) {
      const std::string model = ordered_json::parse(r.body)["model"];
      if (const auto it = answers.find(model); it != answers.end()) return it->second;
      return ScriptedReply::json(error_body("not_found_error", "model: " + model, "req_404"), 404);
    });
  };

  serve({});
  server.route("GET", "/v1/models", ScriptedReply::json("{}", 500));
  try {
    anthropic()->chat_text(conversation(), "claude-3-opus-x", nullptr, stop);
    FAIL() << "expected the 404";
  } catch (const http::HttpStatusError& e) {
    EXPECT_STREQ(e.what(), "Anthropic API error (404 not_found_error): model: claude-3-opus-x request_id=req_404");
  }
  EXPECT_EQ(sent_models(), (std::vector<std::string>{"claude-3-opus-x", "claude-3-opus-20240229", "claude-opus-4-6",
                                                     "claude-3-5-sonnet-20240620", "claude-3-sonnet-20240229",
                                                     "claude-3-haiku-20240307"}))
      << "a failing listing: the built-in list, the same family first";
  EXPECT_TRUE(sleeper_->waits.empty());

  server.clear_requests();
  settings_->runtime_keys["anthropic"] = "sk-lent";
  server.route("GET", "/v1/models",
               ScriptedReply::json(R"({"data":[{"id":"claude-3-haiku-20240307"},{"id":"claude-opus-4-7"},
                                              {"id":"claude-3-opus-x"},{"id":"claude-sonnet-4-5"}]})"));
  serve({{"claude-opus-4-7", ScriptedReply::json(R"({"content":[]})")},
         {"claude-3-haiku-20240307", ScriptedReply::json(reply_body("from haiku"))}});
  EXPECT_EQ(anthropic()->chat_text(conversation(), "claude-3-opus-x", nullptr, stop).value_or(""), "from haiku");
  EXPECT_EQ(sent_models(), (std::vector<std::string>{"claude-3-opus-x", "claude-opus-4-7", "claude-3-haiku-20240307"}))
      << "the listing's ids, the same family first; an answer without text moves on";
  const auto listing = requests_to("/v1/models").at(0);
  EXPECT_EQ(listing.header("x-api-key"), "sk-lent") << "the call's own key";
  EXPECT_EQ(listing.header("anthropic-version"), "2023-06-01");
  for (const auto& r : recorder_->requests()) {
    if (r.method == "GET") {
      EXPECT_EQ(r.connect_timeout_ms, 15000);
      EXPECT_EQ(r.idle_timeout_ms, 15000);
    }
  }

  server.clear_requests();
  serve({{"claude-opus-4-7", ScriptedReply::json("plain words")}});
  EXPECT_EQ(anthropic()->chat_text(conversation(), "claude-3-opus-x", nullptr, stop).value_or(""), "plain words")
      << "an answer that is not JSON is returned as it came";

  server.clear_requests();
  server.route("POST", kMessages, ScriptedReply::json(error_body("not_found_error", "Not found"), 404));
  EXPECT_THROW(anthropic()->chat_text(conversation(), "claude-3-opus-x", nullptr, stop), http::HttpStatusError);
  EXPECT_EQ(requests_to(kMessages).size(), 1u) << "a 404 that does not name the model";
  EXPECT_TRUE(requests_to("/v1/models").empty());
}

TEST_F(AnthropicTest, WholeRepliesOfOddShape) {
  test::NamedLogCapture log("core.providers");
  struct Case {
    std::string body;
    const char* reply;
  } cases[] = {
      {"Service temporarily unavailable", "Service temporarily unavailable"},
      {R"({"content":["x",7,null,{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]})", "ab"},
      {R"({"content":{"type":"text","text":"a"}})", ""},
      {R"([1,2])", ""},
      {R"({"content":[{"type":"text","text":"c"}],"usage":{"input_tokens":3,"output_tokens":4}})", "c"},
  };
  for (const auto& c : cases) {
    server.route("POST", kMessages, ScriptedReply::json(c.body));
    EXPECT_EQ(anthropic()->chat_text(conversation(), "", nullptr, stop).value_or("?"), c.reply) << c.body;
  }
  const std::string fp = std::string(" fp=") + kFingerprint;
  EXPECT_EQ(log.count_containing("info|Anthropic usage: in=3 out=4 cache_read=None cache_create=None" + fp), 1u);
  EXPECT_EQ(log.count_containing("info|Anthropic message cache policy: mode=auto system_cache=True cached_blocks=0 "
                                 "ttl=-" +
                                 fp),
            5u);

  server.route("POST", kMessages, ScriptedReply::json(kHtml502, 502));
  try {
    anthropic()->chat_text(conversation(), "", nullptr, stop);
    FAIL() << "expected the error";
  } catch (const http::HttpStatusError& e) {
    EXPECT_EQ(e.what(), "Anthropic API error (502 None): " + kHtml502);
  }
}

TEST_F(AnthropicTest, HeadersAndBodyFromTheRecordAndOptions) {
  server.route("POST", kMessages, ScriptedReply::json(reply_body("ok")));
  struct Case {
    ordered_json record;
    const char* beta;
  } cases[] = {
      {{{"enable_prompt_caching_beta_header", false}}, ""},
      {{{"beta_header", ""}}, ""},
      {{{"beta_header", " custom-beta "}}, "custom-beta"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    settings_->configs["anthropic"] = c.record;
    anthropic()->chat_text(conversation(), "", nullptr, stop);
    EXPECT_EQ(requests_to(kMessages).at(0).header("anthropic-beta"), c.beta) << c.record.dump();
  }

  server.clear_requests();
  settings_->configs["anthropic"] = {{"cache_mode", "system"}, {"cache_ttl", "1h"}};
  settings_->settings["ai_max_tokens"] = 1000;
  anthropic()->chat_text(
      long_conversation(), "claude-sonnet-4-5",
      {{"num_predict", "abc"}, {"max_tokens", 99}, {"temperature", "0.7"}, {"stop", ordered_json::array()}}, stop);
  const ordered_json body = body_of(kMessages);
  EXPECT_EQ(body["model"], "claude-sonnet-4-5");
  EXPECT_EQ(body["max_tokens"], 1000) << "an unreadable num_predict keeps the setting";
  EXPECT_EQ(body["temperature"], 0.7);
  EXPECT_FALSE(body.contains("stop_sequences")) << "an empty list sends none";
  EXPECT_EQ(body["system"][0]["cache_control"], (ordered_json{{"type", "ephemeral"}, {"ttl", "1h"}}));
  EXPECT_FALSE(_anthropic_payload_has_message_cache(body)) << "mode system";
}

TEST_F(AnthropicTest, NoKeyNothingSent) {
  settings_->saved_keys.clear();
  const char* text = "Anthropic API key not set. Use + Add Models... → Anthropic to save it.";
  try {
    anthropic()->chat_stream(conversation(), "", nullptr, stop);
    FAIL() << "a stream checks its key when it is asked for";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), text);
  }
  try {
    anthropic()->chat_text(conversation(), "", nullptr, stop);
    FAIL() << "expected the key error";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), text);
  }
  EXPECT_TRUE(recorder_->requests().empty());
}

TEST_F(AnthropicTest, Listing) {
  settings_->saved_keys.clear();
  settings_->runtime_keys["anthropic"] = "sk-lent";
  try {
    anthropic()->list_models();
    FAIL() << "a lent key is not used by the listing";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "Anthropic API key not set.");
  }
  settings_->saved_keys["anthropic"] = kKey;
  server.route(
      "GET", "/v1/models",
      ScriptedReply::json(R"({"data":[{"id":"claude-opus-4-6"},{"id":""},"x",{"name":"y"},{"id":"claude-3"}]})"));
  EXPECT_EQ(anthropic()->list_models(), (QStringList{"claude-opus-4-6", "claude-3"}));
  const auto request = requests_to("/v1/models").at(0);
  EXPECT_EQ(request.header("x-api-key"), kKey);
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("anthropic-beta"), "");
  EXPECT_EQ(recorder_->requests().back().idle_timeout_ms, 20000);

  struct Case {
    ScriptedReply reply;
    const char* text;  // nullptr: the JSON reader's error
  } cases[] = {
      {ScriptedReply::json(error_body("authentication_error", "invalid x-api-key", "req_1"), 401),
       "Anthropic API error (401 authentication_error): invalid x-api-key request_id=req_1"},
      {ScriptedReply::json("{}", 500), "Anthropic API error (500 None): None"},
      {ScriptedReply::json("down", 503), "Anthropic API error (503): down"},
      {ScriptedReply::json("not json", 200), nullptr},
  };
  for (const auto& c : cases) {
    server.route("GET", "/v1/models", c.reply);
    try {
      anthropic()->list_models();
      ADD_FAILURE() << "expected an error";
    } catch (const http::HttpStatusError& e) {
      EXPECT_EQ(e.what(), std::string(c.text ? c.text : "?"));
    } catch (const std::exception& e) {
      EXPECT_EQ(c.text, nullptr) << e.what();
    }
  }
}

TEST_F(AnthropicTest, TheKeyIsNeverLoggedAndTheFingerprintOnlyLabelsPolicyAndUsage) {
  test::NamedLogCapture log("core.providers");
  answer_in_turn({400, 429, 500, 404}, ScriptedReply::json(reply_body("x")));
  server.route("GET", "/v1/models", ScriptedReply::json("{}", 401));
  EXPECT_ANY_THROW(anthropic()->chat_text(long_conversation(), "", {{"speed", "fast"}}, stop));
  answer_in_turn({400, 400, 200}, anthropic_sse({stop_delta("end_turn", {{"output_tokens", 1}})}));
  drain(*anthropic()->chat_stream(long_conversation(), "", {{"speed", "fast"}}, stop));
  EXPECT_ANY_THROW(anthropic()->list_models());
  const auto lines = log.lines();
  EXPECT_GE(lines.size(), 6u) << "policy, ladder, retry and usage lines";
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    if (line.find("fp=") == std::string::npos) continue;
    EXPECT_TRUE(line.find("cache policy:") != std::string::npos || line.find("usage:") != std::string::npos) << line;
  }
}

// The adapter behind the engine, as the agent turn calls it.
class AnthropicThroughEngineTest : public test::EngineTest {
 protected:
  std::unique_ptr<AIEngine> engine_for(const QString& model) {
    auto router = std::make_shared<HostedProviderRouter>(keys);
    router->add_adapter(std::make_shared<AnthropicProvider>(ProviderServices{nullptr, keys, nullptr},
                                                            QString::fromStdString(provider.base_url())));
    EngineDependencies deps;
    deps.provider_router = router;
    return make_engine(model, deps);
  }

  std::shared_ptr<test::FakeProviderSettings> keys = std::make_shared<test::FakeProviderSettings>();
  test::LoopbackHttpServer provider;
};

TEST_F(AnthropicThroughEngineTest, TheTurnsCacheAndSpeedOptionsReachTheBody) {
  keys->saved_keys["anthropic"] = kKey;
  provider.route("POST", kMessages, short_stream());
  auto engine = engine_for("anthropic:claude-3-5-sonnet");
  const ChatOptions options = ordered_json{{"mode", "chat"},
                                           {"temperature", 0.3},
                                           {"num_predict", 2048},
                                           {"speed", "fast"},
                                           {"cache_system", false},
                                           {"anthropic_cache_mode", "aggressive"},
                                           {"anthropic_cache_ttl", "1H"},
                                           {"anthropic_cache_min_chars", 40},
                                           {"anthropic_cache_max_user_messages", 1}};
  const auto chunks =
      drain(*engine->chat_stream(ModelMessages{ModelMessage::user(QString(50, 'q')), ModelMessage::assistant("a"),
                                               ModelMessage::user(QString(50, 'r'))},
                                 options));
  EXPECT_EQ(test::texts_of(chunks), std::vector<QString>{"ok"});
  const ordered_json body = ordered_json::parse(provider.requests().at(0).body);
  EXPECT_EQ(body["model"], "claude-3-5-sonnet-20240620");
  EXPECT_EQ(body["speed"], "fast");
  EXPECT_EQ(body["max_tokens"], 2048);
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_TRUE(body["system"].is_string()) << "cache_system off";
  EXPECT_EQ(body["messages"][0]["content"][0]["cache_control"], (ordered_json{{"type", "ephemeral"}, {"ttl", "1h"}}));
  EXPECT_FALSE(body["messages"][2]["content"][0].contains("cache_control")) << "a budget of one";
  EXPECT_FALSE(body.contains("mode"));
}

TEST_F(AnthropicThroughEngineTest, AMissingKeyIsTheEnginesFailureText) {
  auto engine = engine_for("claude-3-opus");
  const QString expected =
      "[SYSTEM] AI communication failed: Anthropic API key not set. Use + Add Models... → Anthropic to save it.";
  EXPECT_EQ(engine->chat_text(ModelMessages{ModelMessage::user("x")}), expected);
  const auto chunks = drain(*engine->chat_stream(ModelMessages{ModelMessage::user("x")}));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].content.value_or(""), expected);
  EXPECT_EQ(chunks[1].done_reason.value_or(""), "error");
  const auto listing = engine->list_anthropic_models();
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "Anthropic API key not set.");
  EXPECT_TRUE(provider.requests().empty());
  EXPECT_TRUE(server.requests().empty()) << "not sent to the local server either";
}

}  // namespace zelo::engine::providers
