// The OpenAI and xAI adapters against a loopback stand-in: what arrives.
#include <gtest/gtest.h>

#include "core/engine/http/http_status_error.h"
#include "core/engine/providers/openai_provider.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/xai_provider.h"
#include "provider_fixture.h"
#include "support/named_log_capture.h"

namespace zelo::engine::providers {

namespace {
}

// Sends chat and listing calls through the OpenAI and xAI adapters to a loopback HTTP server, then
// checks both the requests that arrived and the text handed back. SetUp gives the chat path a
// plain reply; a test changes the fixture's settings_, makes an adapter, calls it and reads the
// recorded requests through body_of and requests_to. Tables that look at requests use one adapter
// for all their rows and clear the record at the start of a row, so index 0 is that row's own
// request. Settings are changed while the adapter lives, so the tests also rely on it reading them
// at call time.
class OpenAIProviderTest : public test::ProviderTest {
 protected:
  void SetUp() override { server.route("POST", test::kChatPath, ScriptedReply::json(test::openai_reply("done"))); }
};

// The rows cover two choices: which model is sent, and whether it counts as a reasoning model. A
// model of " " with a default_model of " gpt-4.1 " is sent as "gpt-4.1", while an empty model with
// no configured default becomes "gpt-4o-mini". Only the JSON value false turns the developer role
// off; the text "false" leaves it on.
TEST_F(OpenAIProviderTest, BodyTable) {
  struct Case {
    const char* why;
    QString model;
    ordered_json config;
    const char* sent_model;
    const char* first_role;
    // The one field name the token limit may travel under: max_completion_tokens for reasoning
    // models, max_tokens for the rest. Turning the developer role off does not change it, as the
    // second row shows.
    const char* limit_field;
  } cases[] = {
      {"reasoning model: developer role, max_completion_tokens", "o3-mini", nullptr, "o3-mini", "developer",
       "max_completion_tokens"},
      {"the flag off keeps the system role", "o3-mini", {{"use_developer_for_reasoning_models", false}}, "o3-mini",
       "system", "max_completion_tokens"},
      {"the text \"false\" is a true flag", "o1-preview", {{"use_developer_for_reasoning_models", "false"}},
       "o1-preview", "developer", "max_completion_tokens"},
      {"a chat model", "gpt-4o", nullptr, "gpt-4o", "system", "max_tokens"},
      {"the reasoning test ignores case", "GPT-5-mini", nullptr, "GPT-5-mini", "developer", "max_completion_tokens"},
      {"o4 counts too", "o4-mini", nullptr, "o4-mini", "developer", "max_completion_tokens"},
      {"an empty model part", "", nullptr, "gpt-4o-mini", "system", "max_tokens"},
      {"the record's default model", " ", {{"default_model", " gpt-4.1 "}}, "gpt-4.1", "system", "max_tokens"},
  };
  auto openai = make<OpenAIProvider>();
  for (const auto& c : cases) {
    server.clear_requests();
    // A null config becomes an empty object instead of leaving the entry alone; otherwise the row
    // with the flag off would pass its setting on to the rows after it.
    settings_->configs["openai"] = c.config.is_null() ? ordered_json::object() : c.config;
    EXPECT_EQ(openai->chat_text(conversation(), c.model, {{"temperature", 0.3}, {"stop", "END"}}, stop).value_or(""),
              "done")
        << c.why;
    const ordered_json body = body_of(test::kChatPath);
    EXPECT_EQ(body["model"], c.sent_model) << c.why;
    EXPECT_EQ(body["messages"][0]["role"], c.first_role) << c.why;
    EXPECT_EQ(body["messages"][1], (ordered_json{{"role", "user"}, {"content", "hello"}})) << c.why;
    // No row gives a limit in its options or settings, so 4096 is the adapter's fallback.
    EXPECT_EQ(body[c.limit_field], 4096) << c.why;
    // The two bools add up as integers, so 1 means exactly one of the fields was sent; a body with
    // both would give 2.
    EXPECT_EQ(body.contains("max_tokens") + body.contains("max_completion_tokens"), 1) << c.why;
    EXPECT_EQ(body["temperature"], 0.3) << c.why << ": reasoning models get the temperature too";
    // The option was the single text "END"; it must arrive as a list of one.
    EXPECT_EQ(body["stop"], ordered_json::array({"END"})) << c.why;
    EXPECT_EQ(body["stream"], false) << c.why;
    const auto request = requests_to(test::kChatPath).at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-openai") << c.why;
    EXPECT_EQ(request.header("Content-Type"), "application/json") << c.why;
  }
}

// The order of precedence for the limit is num_predict, max_tokens, the ai_max_tokens setting,
// then 4096. A num_predict that is present but unreadable still shuts max_tokens out: "abc" beside
// 100 with a setting of 2048 gives 2048. Stop texts differ by shape: items of a list keep their
// blanks (" b "), a single text is trimmed ("  X  " becomes "X").
TEST_F(OpenAIProviderTest, CallSettingsFromOptionsAndSettings) {
  struct Case {
    const char* why;
    ordered_json options;
    // Null here means the setting is missing altogether, which is a different case from a stored
    // 0.
    ordered_json ai_max_tokens;
    int64_t limit;
    double temperature;
    ordered_json stop;  // null: no stop field
  } cases[] = {
      {"defaults", nullptr, nullptr, 4096, 0.1, nullptr},
      {"the setting, 0 counts as unset", ordered_json::object(), 0, 4096, 0.1, nullptr},
      {"the setting", ordered_json::object(), 2048, 2048, 0.1, nullptr},
      {"num_predict first", {{"num_predict", 900}, {"max_tokens", 100}}, 2048, 900, 0.1, nullptr},
      {"an unreadable num_predict keeps the setting", {{"num_predict", "abc"}, {"max_tokens", 100}}, 2048, 2048, 0.1,
       nullptr},
      {"then max_tokens, read as a whole number", {{"max_tokens", "300"}}, nullptr, 300, 0.1, nullptr},
      {"a temperature given as text", {{"temperature", "0.7"}}, nullptr, 4096, 0.7, nullptr},
      {"an unreadable temperature", {{"temperature", "warm"}}, nullptr, 4096, 0.1, nullptr},
      {"stop items: nulls and empty texts left out, not trimmed", {{"stop", {"a", nullptr, "", " b "}}}, nullptr,
       4096, 0.1, ordered_json::array({"a", " b "})},
      {"an empty stop falls to stop_sequences", {{"stop", ordered_json::array()}, {"stop_sequences", "  X  "}},
       nullptr, 4096, 0.1, ordered_json::array({"X"})},
      {"a blank stop text gives none", {{"stop", "   "}}, nullptr, 4096, 0.1, nullptr},
  };
  auto openai = make<OpenAIProvider>();
  for (const auto& c : cases) {
    server.clear_requests();
    // The settings outlive a row, so a row without the setting has to erase what an earlier one
    // stored.
    if (c.ai_max_tokens.is_null()) {
      settings_->settings.erase("ai_max_tokens");
    } else {
      settings_->settings["ai_max_tokens"] = c.ai_max_tokens;
    }
    ASSERT_TRUE(openai->chat_text(conversation(), "gpt-4o", c.options, stop)) << c.why;
    const ordered_json body = body_of(test::kChatPath);
    // gpt-4o is not a reasoning model, so the limit is looked for under max_tokens in every row.
    EXPECT_EQ(body["max_tokens"], c.limit) << c.why;
    EXPECT_EQ(body["temperature"], c.temperature) << c.why;
    // With no usable stop text the field must be absent, not null or an empty list.
    if (c.stop.is_null()) {
      EXPECT_FALSE(body.contains("stop")) << c.why;
    } else {
      EXPECT_EQ(body["stop"], c.stop) << c.why;
    }
  }
}

// Blank image entries are dropped and the others trimmed, so "look" with "AAAA", "  " and " BBBB "
// gives three parts: the text first, then two images. The assistant message keeps plain text
// content although it carries an image.
TEST_F(OpenAIProviderTest, ImagesBecomeDataUrlParts) {
  ModelMessages messages = {ModelMessage::system("s"), {"user", "look", {"AAAA", "  ", " BBBB "}},
                            {"user", "  ", {"CCCC"}}, {"assistant", "seen", {"DDDD"}}};
  auto openai = make<OpenAIProvider>();
  ASSERT_TRUE(openai->chat_text(messages, "gpt-4o", nullptr, stop));
  const ordered_json sent = body_of(test::kChatPath)["messages"];
  EXPECT_EQ(sent[1]["content"],
            ordered_json::parse(R"([{"type":"text","text":"look"},
              {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},
              {"type":"image_url","image_url":{"url":"data:image/png;base64,BBBB"}}])"));
  EXPECT_EQ(sent[2]["content"],
            ordered_json::parse(R"([{"type":"image_url","image_url":{"url":"data:image/png;base64,CCCC"}}])"))
      << "blank text and one image: only the image part";
  EXPECT_EQ(sent[3]["content"], "seen") << "images are read on user messages only";
}

// Replies that parse but hold no usable text give an empty answer, while a body that is not JSON
// is handed back as it came.
TEST_F(OpenAIProviderTest, WholeRepliesOfOddShape) {
  struct Case {
    const char* why;
    std::string body;
    QString reply;
  } cases[] = {
      {"no choices", R"({"choices":[]})", ""},
      {"a first choice that is not an object", R"({"choices":["x"]})", ""},
      {"null content", R"({"choices":[{"message":{"content":null}}]})", ""},
      {"a body that is not JSON comes back as text", "plain words", "plain words"},
      {"a JSON list", "[1,2]", ""},
      {"a byte-order mark before the JSON is skipped",
       "\xEF\xBB\xBF" R"({"choices":[{"message":{"content":"Merhaba"}}]})", "Merhaba"},
  };
  auto openai = make<OpenAIProvider>();
  for (const auto& c : cases) {
    // Routing the path again takes the place of the reply from SetUp, or from the row before.
    server.route("POST", test::kChatPath, ScriptedReply::json(c.body));
    // The "?" tells a call that returned no value from one that returned an empty text, which
    // several rows expect.
    EXPECT_EQ(openai->chat_text(conversation(), "gpt-4o", nullptr, stop).value_or("?"), c.reply) << c.why;
  }
}

TEST_F(OpenAIProviderTest, StreamsAskForEventsAndYieldDeltas) {
  server.route("POST", test::kChatPath,
               ScriptedReply::sse({test::openai_delta("Mer"), test::openai_delta("haba", "stop")}));
  // The stream is made and drained in one expression, so temporaries it depends on last until the
  // final chunk has been read.
  const auto chunks = drain(*make<OpenAIProvider>()->chat_stream(conversation(), "gpt-4o", nullptr, stop));
  EXPECT_EQ(test::texts_of(chunks), (std::vector<QString>{"Mer", "haba"}));
  EXPECT_EQ(chunks.back().done_reason.value_or(""), "stop");
  EXPECT_EQ(body_of(test::kChatPath)["stream"], true);
  EXPECT_EQ(requests_to(test::kChatPath).at(0).header("Accept"), "text/event-stream");
  EXPECT_EQ(transport_->open_streams, 0) << "the connection is closed at the end";
}

// The mode is recognised in spite of its blanks and capital letter, yet the request still goes to
// the chat path.
TEST_F(OpenAIProviderTest, ResponsesModeOnlyLogs) {
  // Set up before the call, because the line is written while the call runs.
  test::NamedLogCapture log("core.providers");
  settings_->configs["openai"] = {{"api_mode", " Responses "}};
  ASSERT_TRUE(make<OpenAIProvider>()->chat_text(conversation(), "gpt-4o", nullptr, stop));
  EXPECT_TRUE(log.contains("api_mode=responses; chat/completions compatibility adapter is active"));
  EXPECT_EQ(requests_to(test::kChatPath).size(), 1u);
}

// Without the lent key the header would carry the saved one, "Bearer sk-openai", as BodyTable
// expects.
TEST_F(OpenAIProviderTest, AKeyLentForTheTurnComesFirst) {
  settings_->runtime_keys["openai"] = "sk-lent";
  ASSERT_TRUE(make<OpenAIProvider>()->chat_text(conversation(), "gpt-4o", nullptr, stop));
  EXPECT_EQ(requests_to(test::kChatPath).at(0).header("Authorization"), "Bearer sk-lent");
}

class XaiProviderTest : public test::ProviderTest {
 protected:
  void SetUp() override { server.route("POST", test::kChatPath, ScriptedReply::json(test::openai_reply("ok"))); }
};

// The empty model belongs in the table because it falls to grok-4-latest, and so must lose its
// stop texts like the first row.
TEST_F(XaiProviderTest, ReasoningModelsGetNoStopSequences) {
  struct Case {
    QString model;
    bool stop_sent;
  } cases[] = {{"grok-4-latest", false}, {"grok-3", true}, {"grok-3-mini-reasoning", false}, {"", false}};
  auto xai = make<XaiProvider>();
  for (const auto& c : cases) {
    server.clear_requests();
    ASSERT_TRUE(xai->chat_text(conversation(), c.model, {{"stop", {"\n\nUser:"}}}, stop));
    const ordered_json body = body_of(test::kChatPath);
    EXPECT_EQ(body.contains("stop"), c.stop_sent) << c.model.toStdString();
    EXPECT_TRUE(body.contains("max_tokens"));
  }
  // Requests are cleared at the start of a row only, so the last row's request, the one with the
  // empty model, is still on record here.
  EXPECT_EQ(body_of(test::kChatPath)["model"], "grok-4-latest") << "the default model";
}

TEST_F(XaiProviderTest, OneConversationIdAcrossCallsAndRetries) {
  // Served once, ahead of the routed reply: the first call gets the 429 and tries again. With the
  // streamed call that makes the three requests counted below.
  server.queue_reply("POST", test::kChatPath, ScriptedReply::json("{}", 429));
  auto xai = make<XaiProvider>();
  ASSERT_TRUE(xai->chat_text(conversation(), "grok-3", nullptr, stop));
  // The chunks themselves do not matter; draining runs the call to its end so that its request is
  // recorded.
  drain(*xai->chat_stream(conversation(), "grok-3", nullptr, stop));
  const auto sent = requests_to(test::kChatPath);
  ASSERT_EQ(sent.size(), 3u);
  const std::string id = sent[0].header("x-grok-conv-id");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(QString::fromStdString(id), QString::fromStdString(id).toLower());
  for (const auto& r : sent) EXPECT_EQ(r.header("x-grok-conv-id"), id) << "the retry and the next call";
  EXPECT_EQ(QString::fromStdString(id), xai->_get_or_create_xai_conv_id());
  EXPECT_NE(make<XaiProvider>()->_get_or_create_xai_conv_id(), xai->_get_or_create_xai_conv_id())
      << "another engine, another id";

  // The same adapter already holds an id, so this shows that the switch is read for each call and
  // withholds the header even then.
  server.clear_requests();
  settings_->configs["xai"] = {{"enable_conversation_cache_header", false}};
  ASSERT_TRUE(xai->chat_text(conversation(), "grok-3", nullptr, stop));
  EXPECT_EQ(requests_to(test::kChatPath).at(0).header("x-grok-conv-id"), "");
}

// Entries without a non-empty text id are skipped: the empty id, the bare string, the object with
// only a name and the number 7 all go, leaving "a" and "b".
TEST_F(XaiProviderTest, ListingsUseTheSavedKeyOnly) {
  const std::string listing = R"({"data":[{"id":"a"},{"id":""},"bare",{"name":"no id"},{"id":"b"},{"id":7}]})";
  server.route("GET", "/v1/models", ScriptedReply::json(listing));
  settings_->runtime_keys["xai"] = "sk-lent";
  EXPECT_EQ(make<XaiProvider>()->list_models(), (QStringList{"a", "b"}));
  EXPECT_EQ(make<OpenAIProvider>()->list_models(), (QStringList{"a", "b"}));
  for (const auto& r : requests_to("/v1/models")) {
    EXPECT_EQ(r.header("x-grok-conv-id"), "") << "listings carry no conversation id";
    EXPECT_NE(r.header("Authorization"), "Bearer sk-lent");
  }
  // Only the lent key is left now. Chat would accept it, but a listing must fail before it can
  // return anything.
  settings_->saved_keys.erase("xai");
  try {
    make<XaiProvider>()->list_models();
    FAIL() << "a lent key alone does not list";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "xAI API key not set.");
  }
  // A refusal by the server surfaces as the HTTP error type, unlike the missing key above, which
  // is a ProviderError.
  server.route("GET", "/v1/models", ScriptedReply::json("nope", 403));
  EXPECT_THROW(make<OpenAIProvider>()->list_models(), http::HttpStatusError);
}

}  // namespace zelo::engine::providers
