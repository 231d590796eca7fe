// The Anthropic request shapes: message mapping, stop sequences, fast mode,
// model aliases, fallback order and error texts.
#include <gtest/gtest.h>

#include "core/engine/providers/anthropic_style.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

// Each row runs one message list through map_anthropic_messages and checks both outputs, the
// joined system text and the JSON message list. Role names are trimmed but matched
// case-sensitively, so " user " is kept while "User" is dropped along with "tool".
TEST(AnthropicStyleTest, MessageMappingTable) {
  struct Case {
    const char* why;
    ModelMessages messages;
    // Trimming happens once, after joining: " first " and "second\n" become " first \n\nsecond\n",
    // then "first \n\nsecond". The space after "first" survives because it is inside the joined
    // text by then.
    const char* system;
    // Parsed before comparing, so the line breaks inside the raw strings don't matter. Key order
    // does, because ordered_json compares objects as sequences: "type" has to come before "text"
    // here too.
    const char* mapped;
  } cases[] = {
      {"system texts joined by a blank line and trimmed; empty ones left out",
       {ModelMessage::system(" first "), ModelMessage::system(""), ModelMessage::system("second\n"),
        ModelMessage::user("hi")},
       "first \n\nsecond",
       R"([{"role":"user","content":[{"type":"text","text":"hi"}]}])"},
      {"texts go untrimmed; other roles are dropped; neighbours are not merged",
       {ModelMessage::user(" a "), {"tool", "out", {}}, {" user ", "b", {}}, {"User", "c", {}}},
       "",
       R"([{"role":"user","content":[{"type":"text","text":" a "}]},
           {"role":"user","content":[{"type":"text","text":"b"}]}])"},
      {"empty user text with two images: two image blocks only",
       {{"user", "", {" AAAA ", " ", "BBBB"}}},
       "",
       R"([{"role":"user","content":[
            {"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}},
            {"type":"image","source":{"type":"base64","media_type":"image/png","data":"BBBB"}}]}])"},
      {"text before images",
       {{"user", "look", {"AAAA"}}},
       "",
       R"([{"role":"user","content":[{"type":"text","text":"look"},
            {"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]}])"},
      {"an empty assistant message and a blank user one get one empty text block; assistant images are not read",
       {ModelMessage::assistant(""), ModelMessage::user("  \n"), {"assistant", "", {"AAAA"}}},
       "",
       R"([{"role":"assistant","content":[{"type":"text","text":""}]},
           {"role":"user","content":[{"type":"text","text":""}]},
           {"role":"assistant","content":[{"type":"text","text":""}]}])"},
  };
  for (const auto& c : cases) {
    // Blank and untrimmed text are separate cases. " a " keeps its spaces, but "  \n" without
    // images turns into one block with empty text, so the content list is not left empty. Image
    // data is trimmed and blank entries are skipped, which is why three images give two blocks.
    const AnthropicMapping mapping = map_anthropic_messages(c.messages);
    EXPECT_EQ(mapping.system_text, c.system) << c.why;
    EXPECT_EQ(mapping.messages, ordered_json::parse(c.mapped)) << c.why;
  }
}

TEST(AnthropicStyleTest, StopSequencesTable) {
  // The lists are compared whole, so both the order of these entries and their leading blank lines
  // count.
  const QStringList defaults = {"\n\nUser:", "\n\nAssistant:", "\n\nSystem:"};
  struct Case {
    const char* why;
    // nullptr makes a JSON null, which stands for no options at all. Empty lists are spelled
    // ordered_json::array() because bare braces would not produce an empty array.
    ordered_json options;
    // The two keys treat an empty list differently. An empty stop means no stop sequences, while
    // an empty stop_sequences passes the choice on to stop, and to the defaults if stop is absent.
    // A number counts only as a list item: 5 inside a list becomes "5", but a bare 7 gives the
    // defaults.
    QStringList stop;
  } cases[] = {
      {"no options: the defaults", nullptr, defaults},
      {"no stop option: the defaults", {{"temperature", 0.2}}, defaults},
      {"stop as an empty list: none", {{"stop", ordered_json::array()}}, {}},
      {"stop_sequences before stop", {{"stop_sequences", {"A"}}, {"stop", {"B"}}}, {"A"}},
      {"an empty stop_sequences gives way to stop",
       {{"stop_sequences", ordered_json::array()}, {"stop", {"B"}}},
       {"B"}},
      {"an empty stop_sequences and no stop: the defaults", {{"stop_sequences", ordered_json::array()}}, defaults},
      {"items: null and empty left out, others as text, untrimmed",
       {{"stop", {"A", nullptr, "", 5, " B "}}},
       {"A", "5", " B "}},
      {"a text is trimmed", {{"stop", " END "}}, {"END"}},
      {"a blank text: the defaults", {{"stop", "  "}}, defaults},
      {"a number: the defaults", {{"stop", 7}}, defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic_stop_sequences(c.options), c.stop) << c.why;
}

// The speed key decides first, trimmed and without regard to case. Only a missing or empty one
// lets anthropic_speed decide; "standard" or the number 5 gives false even when anthropic_speed is
// "fast".
TEST(AnthropicStyleTest, FastModeTable) {
  struct Case {
    ordered_json options;
    bool fast;
  } cases[] = {
      {nullptr, false},
      {{{"speed", " FAST "}}, true},
      {{{"speed", "standard"}}, false},
      {{{"speed", ""}, {"anthropic_speed", "fast"}}, true},
      {{{"anthropic_speed", "Fast"}}, true},
      {{{"speed", "standard"}, {"anthropic_speed", "fast"}}, false},
      {{{"speed", 5}, {"anthropic_speed", "fast"}}, false},  // a speed that is not text is ignored
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic_fast_mode(c.options), c.fast) << c.options.dump();
}

// Aliases have to be looked up before the pass-through for ids starting with "claude-", or
// "claude-3.5-sonnet" would come back unchanged. The lookup ignores case and outer spaces. Names
// that match neither way, such as "gpt-4o" or an empty one, get the 3.5 sonnet id.
TEST(AnthropicStyleTest, ModelAliasTable) {
  struct Case {
    const char* name;
    const char* id;
  } cases[] = {
      {"claude-3.5-sonnet", "claude-3-5-sonnet-20240620"},
      {"Claude-3-Opus", "claude-3-opus-20240229"},
      {" claude-3.7-haiku ", "claude-3-haiku-20240307"},
      {"claude-3-7", "claude-3-5-sonnet-20240620"},
      {"CLAUDE-OPUS-4.6", "claude-opus-4-6"},
      {"Claude-Next", "claude-3-5-sonnet-20240620"},  // the pass-through test is case-sensitive
      {"claude-sonnet-4-5", "claude-sonnet-4-5"},
      {"claude-Custom.1", "claude-Custom.1"},  // case and dots kept
      {"", "claude-3-5-sonnet-20240620"},
      {"gpt-4o", "claude-3-5-sonnet-20240620"},
  };
  for (const auto& c : cases) EXPECT_EQ(_resolve_anthropic_model(c.name), c.id) << c.name;
}

TEST(AnthropicStyleTest, FallbackOrderTable) {
  // Holds all five built-in ids, since the requested "claude-3-opus-x" is not among them and
  // nothing is removed. The two opus ids move to the front, and each group keeps its own relative
  // order.
  const QStringList builtin_without_opus = {"claude-3-opus-20240229", "claude-opus-4-6", "claude-3-5-sonnet-20240620",
                                            "claude-3-sonnet-20240229", "claude-3-haiku-20240307"};
  struct Case {
    const char* why;
    QString requested;
    // The built-in list is used only when nothing usable remains here; it is not appended to a
    // listing. In the mixed row, "CLAUDE-OPUS-4-7" goes as a repeat and "Claude-3-Opus-X" as the
    // requested id, both compared without case, and then the opus id moves ahead of haiku.
    QStringList candidates;
    QStringList order;
  } cases[] = {
      {"no listing: the built-in list, the opus family first", "claude-3-opus-x", {}, builtin_without_opus},
      {"the requested id is left out of the built-in list (compared lower-cased)",
       "Claude-3-Haiku-20240307",
       {},
       {"claude-3-5-sonnet-20240620", "claude-3-opus-20240229", "claude-3-sonnet-20240229", "claude-opus-4-6"}},
      {"listed ids trimmed, without blanks, repeats and the requested id; family first",
       "claude-3-opus-x",
       {"claude-3-haiku-20240307", " claude-opus-4-7 ", "CLAUDE-OPUS-4-7", "", "Claude-3-Opus-X", "claude-sonnet-4-5"},
       {"claude-opus-4-7", "claude-3-haiku-20240307", "claude-sonnet-4-5"}},
      {"no family: the order stays", "claude-next", {"b", "a"}, {"b", "a"}},
      {"a listing of only the requested id: the built-in list",
       "claude-opus-4-6",
       {"claude-opus-4-6"},
       {"claude-3-opus-20240229", "claude-3-5-sonnet-20240620", "claude-3-sonnet-20240229", "claude-3-haiku-20240307"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_choose_anthropic_fallback_models(c.requested, c.candidates), c.order) << c.why;
  }
}

TEST(AnthropicStyleTest, FingerprintAndUsage) {
  // The first 10 hex digits of SHA-1("claude-x|sys|2").
  EXPECT_EQ(anthropic_prompt_fingerprint("claude-x", "sys", 2), "97bf3c7e76");
  // A system text containing "%1" must be hashed as it stands, not treated as a QString::arg
  // placeholder that the third argument, 2, could fill.
  EXPECT_NE(anthropic_prompt_fingerprint("claude-x", "%1", 2), anthropic_prompt_fingerprint("claude-x", "2", 2));
  // A null count and a missing one both print as None, and a count given as text prints without
  // its quotes.
  EXPECT_EQ(anthropic_usage_counts(ordered_json::parse(R"({"input_tokens":12,"output_tokens":null,
                                                         "cache_read_input_tokens":"7"})")),
            "in=12 out=None cache_read=7 cache_create=None");
}

TEST(AnthropicStyleTest, ReplyTextAndErrorFields) {
  // Only objects of type "text" whose text is a string contribute, joined without a separator. The
  // bare "x" and 7, the tool_use block and the numeric text 9 are skipped, leaving "a" and "b".
  EXPECT_EQ(anthropic_reply_text(ordered_json::parse(R"({"content":[{"type":"text","text":"a"},"x",7,
        {"type":"tool_use","text":"no"},{"type":"text","text":9},{"type":"text","text":"b"}]})")),
            "ab");
  // A content that is a plain string instead of a list yields an empty reply.
  EXPECT_EQ(anthropic_reply_text(ordered_json::parse(R"({"content":"a"})")), "");

  struct Case {
    std::string body;
    // The status is passed in by the caller and not read from the body, so it still appears when
    // the body is HTML or empty.
    int status;
    const char* text;
  } cases[] = {
      {R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"},"request_id":"req_1"})", 429,
       "Anthropic API error (429 rate_limit_error): slow down request_id=req_1"},
      {R"({"error":{"message":"no type"},"request_id":null})", 400, "Anthropic API error (400 None): no type"},
      {R"({})", 500, "Anthropic API error (500 None): None"},
      {"<html>502 Bad Gateway</html>", 502, "Anthropic API error (502 None): <html>502 Bad Gateway</html>"},
      {R"({"error":"bad key"})", 401, R"(Anthropic API error (401 None): {"error":"bad key"})"},
      {"", 500, "Anthropic API error (500 None): "},
  };
  for (const auto& c : cases) {
    // If the body is not JSON, or its error is not an object, the whole body becomes the message.
    // In a JSON object without those fields, type and message print as None, while a null or
    // absent request_id drops its suffix. An empty body leaves the text ending in a colon and a
    // space.
    EXPECT_EQ(AnthropicErrorFields::from_body(c.body).api_error_text(c.status), c.text) << c.body;
  }
}

}  // namespace zelo::engine::providers
