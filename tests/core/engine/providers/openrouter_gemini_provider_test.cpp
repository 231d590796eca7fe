// The OpenRouter and Gemini adapters against a loopback stand-in.
#include <gtest/gtest.h>

#include "core/engine/providers/gemini_provider.h"
#include "core/engine/providers/openrouter_provider.h"
#include "core/engine/providers/provider_error.h"
#include "provider_fixture.h"

namespace zelo::engine::providers {

// Checks what the OpenRouter and Gemini adapters send to a loopback server and how they read its
// answers. The fixture adds no routes of its own, so a test routes the paths it needs before it
// calls an adapter, and a wrong path shows up as a failed call. Gemini's body is also built
// directly through the static gemini_body, without a server, because its message format differs
// from the chat format the other adapters share.
class OpenRouterGeminiTest : public test::ProviderTest {};

// The vendor prefix and the variant suffix are part of the model id and must not be cut off; an
// empty model falls to openai/gpt-4o-mini.
TEST_F(OpenRouterGeminiTest, OpenRouterSendsTheModelWholeAndItsTitle) {
  server.route("POST", "/api/v1/chat/completions", ScriptedReply::json(test::openai_reply("routed")));
  server.route("GET", "/api/v1/models", ScriptedReply::json(R"({"data":[{"id":"vendor/model:variant"}]})"));
  auto openrouter = make<OpenRouterProvider>();
  for (const auto& [model, sent] : {std::pair<QString, std::string>{"vendor/model:variant", "vendor/model:variant"},
                                    {"", "openai/gpt-4o-mini"}}) {
    server.clear_requests();
    EXPECT_EQ(openrouter->chat_text(conversation(), model, nullptr, stop).value_or(""), "routed");
    EXPECT_EQ(body_of("/api/v1/chat/completions")["model"], sent);
    const auto request = requests_to("/api/v1/chat/completions").at(0);
    EXPECT_EQ(request.header("X-Title"), "Zelo AI Agent");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-or");
  }
  EXPECT_EQ(openrouter->list_models(), QStringList{"vendor/model:variant"});
  EXPECT_EQ(requests_to("/api/v1/models").at(0).header("X-Title"), "Zelo AI Agent");
}

// System messages leave the turn list: their texts are trimmed and joined by a blank line, so "
// first " and "second" become "first\n\nsecond". Empty messages depend on the role: an assistant
// one stays as a turn with an empty text, a user one disappears unless it has an image. A "tool"
// message gives no turn.
TEST_F(OpenRouterGeminiTest, GeminiBodyTable) {
  CallSettings call;
  call.max_tokens = 512;
  call.temperature = 0.2;
  struct Case {
    const char* why;
    ModelMessages messages;
    ordered_json contents;
    ordered_json system;  // null: no systemInstruction
  } cases[] = {
      {"two system messages give one instruction",
       {ModelMessage::system(" first "), ModelMessage::system("second"), ModelMessage::user("hi")},
       ordered_json::parse(R"([{"role":"user","parts":[{"text":"hi"}]}])"),
       ordered_json::parse(R"({"parts":[{"text":"first\n\nsecond"}]})")},
      {"an empty assistant message is a model turn with an empty text part",
       {ModelMessage::user("q"), ModelMessage::assistant("")},
       ordered_json::parse(R"([{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"text":""}]}])"),
       nullptr},
      {"an empty user message without images gives no turn; blanks are sent",
       {ModelMessage::user(""), ModelMessage::user("  "), {"tool", "x", {}}},
       ordered_json::parse(R"([{"role":"user","parts":[{"text":"  "}]}])"), nullptr},
      {"images are inline PNG data; blank ones are left out",
       {{"user", "", {" AAAA ", " "}}},
       ordered_json::parse(R"([{"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":"AAAA"}}]}])"),
       nullptr},
  };
  for (const auto& c : cases) {
    const ordered_json body = GeminiProvider::gemini_body(c.messages, call);
    EXPECT_EQ(body["contents"], c.contents) << c.why;
    if (c.system.is_null()) {
      EXPECT_FALSE(body.contains("systemInstruction")) << c.why;
    } else {
      EXPECT_EQ(body["systemInstruction"], c.system) << c.why;
    }
    // The whole object is compared, so this also proves that stopSequences is left out while
    // call.stop is empty.
    EXPECT_EQ(body["generationConfig"], (ordered_json{{"temperature", 0.2}, {"maxOutputTokens", 512}})) << c.why;
  }
  // Set only after the loop, since the rows share this call and expect a config without stop
  // texts.
  call.stop = QStringList{"END"};
  EXPECT_EQ(GeminiProvider::gemini_body({}, call)["generationConfig"]["stopSequences"], ordered_json::array({"END"}));
}

// A "models/" prefix on the model is dropped before the path is built, and an empty model becomes
// gemini-1.5-pro. The text parts "a" and "b" of one candidate are joined to "ab", and the finish
// reason MAX_TOKENS is reported as "length".
TEST_F(OpenRouterGeminiTest, GeminiPathsAndTheKeyOnlyInItsHeader) {
  server.route("POST", "/v1beta/models/gemini-pro:generateContent",
               ScriptedReply::json(R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}]})"));
  ScriptedReply stream = ScriptedReply::sse(
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"MAX_TOKENS"}]})"}, 0, false);
  server.route("POST", "/v1beta/models/gemini-1.5-pro:streamGenerateContent", stream);
  auto gemini = make<GeminiProvider>();
  EXPECT_EQ(gemini->chat_text(conversation(), "models/gemini-pro", nullptr, stop).value_or(""), "ab")
      << "models/ is not doubled";
  const auto chunks = drain(*gemini->chat_stream(conversation(), "", nullptr, stop));
  EXPECT_EQ(test::texts_of(chunks), std::vector<QString>{"x"});
  EXPECT_EQ(chunks.back().done_reason.value_or(""), "length");
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The streamed call asks for server-sent events in the query string as well as in the Accept
  // header.
  EXPECT_EQ(sent[1].params.find("alt")->second, "sse");
  EXPECT_EQ(sent[1].header("Accept"), "text/event-stream");
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("x-goog-api-key"), "g-key");
    EXPECT_EQ(r.header("Authorization"), "");
    // The key may not turn up inside any query value either, not just under an expected parameter
    // name.
    for (const auto& [name, value] : r.params) EXPECT_EQ(value.find("g-key"), std::string::npos) << name;
  }
  // The system message of conversation() travels in its own field and not as a turn.
  EXPECT_EQ(ordered_json::parse(sent[0].body)["systemInstruction"]["parts"][0]["text"], "be brief");
}

// In the last row the part without text and the part whose text is a number are skipped, so only
// "a" remains.
TEST_F(OpenRouterGeminiTest, GeminiWholeRepliesOfOddShape) {
  auto gemini = make<GeminiProvider>();
  struct Case {
    std::string body;
    QString reply;
  } cases[] = {{"not json at all", "not json at all"},
               {R"({"candidates":[]})", ""},
               {R"({"candidates":["x"]})", ""},
               {R"({"candidates":[{"content":{"parts":[{"text":"a"},{"inlineData":{}},{"text":7}]}}]})", "a"}};
  for (const auto& c : cases) {
    server.route("POST", "/v1beta/models/gemini-1.5-pro:generateContent", ScriptedReply::json(c.body));
    EXPECT_EQ(gemini->chat_text(conversation(), "", nullptr, stop).value_or("?"), c.reply) << c.body;
  }
}

// The text "models/" is removed wherever it stands, not only at the start: "tuned/models/custom"
// becomes "tuned/custom". Entries with an empty name or none are left out.
TEST_F(OpenRouterGeminiTest, GeminiListingStripsThePrefix) {
  server.route("GET", "/v1beta/models",
               ScriptedReply::json(R"({"models":[{"name":"models/gemini-1.5-pro"},{"name":""},{"id":"x"},
                                     {"name":"tuned/models/custom"}]})"));
  EXPECT_EQ(make<GeminiProvider>()->list_models(), (QStringList{"gemini-1.5-pro", "tuned/custom"}));
  // Listings carry the key in the same header as chat calls.
  EXPECT_EQ(requests_to("/v1beta/models").at(0).header("x-goog-api-key"), "g-key");
}

}  // namespace zelo::engine::providers
