// The DeepSeek and Kimi adapters against a loopback stand-in.
#include <gtest/gtest.h>

#include "core/engine/http/http_status_error.h"
#include "core/engine/providers/deepseek_provider.h"
#include "core/engine/providers/kimi_provider.h"
#include "core/engine/providers/provider_error.h"
#include "provider_fixture.h"

namespace zelo::engine::providers {

namespace {
// Runs the DeepSeek and Kimi adapters through a loopback server and reads back the bodies, headers
// and paths they sent. Both get messages with images and must send the text alone; the other tests
// cover Kimi's model names, flavours, base address and errors. The table tests keep one Kimi
// adapter, rewrite its settings record and clear the recorded requests for each row. They
// therefore rely on the adapter reading its record at call time, not once when it is built.
ModelMessages with_images() { return {ModelMessage::system("s"), {"user", "describe", {"AAAA", "BBBB"}}}; }
}  // namespace

class DeepSeekKimiTest : public test::ProviderTest {
 protected:
  // This is the standing answer for chat calls; a test that needs another one routes the same path
  // again, and the later route wins.
  void SetUp() override { server.route("POST", test::kChatPath, ScriptedReply::json(test::openai_reply("ok"))); }
};

TEST_F(DeepSeekKimiTest, DeepSeekSendsTextOnly) {
  auto deepseek = make<DeepSeekProvider>();
  // The empty model name makes the adapter fall back to its default, seen below as
  // "deepseek-chat".
  ASSERT_TRUE(deepseek->chat_text(with_images(), "", {{"max_tokens", 50}}, stop));
  const ordered_json body = body_of(test::kChatPath);
  EXPECT_EQ(body["model"], "deepseek-chat");
  // The whole message object is compared, so content must be a plain string and a leftover image
  // field would fail the test.
  EXPECT_EQ(body["messages"][1], (ordered_json{{"role", "user"}, {"content", "describe"}}));
  EXPECT_EQ(body["max_tokens"], 50);
  EXPECT_EQ(requests_to(test::kChatPath).at(0).header("Authorization"), "Bearer sk-deepseek");
}

TEST_F(DeepSeekKimiTest, KimiModelNamesAndTemperature) {
  // The aliases flag becomes the record's normalize_model_aliases. With it off, a name is sent as
  // written, so "kimi-k2.5" keeps its dot. A K2 model overrides the caller's temperature: 0.1 goes
  // in and 1.0 is sent, while "moonshot-v1-32k" sends the 0.3 it was given.
  struct Case {
    const char* why;
    bool aliases;
    QString model;
    ordered_json options;
    const char* sent;
    double temperature;
  } cases[] = {
      {"K2 models always run at 1.0", false, "kimi-k2.5", {{"temperature", 0.1}}, "kimi-k2.5", 1.0},
      {"aliases: a listed name", true, "kimi-k2.5", nullptr, "kimi-k2-5", 1.0},
      {"aliases: case folded", true, "Moonshot-V1-8K", {{"temperature", 0.3}}, "moonshot-v1-8k", 0.3},
      {"aliases: dots become dashes", true, "kimi-k2.6-preview", nullptr, "kimi-k2-6-preview", 1.0},
      {"aliases: an unknown name", true, "my-model", {{"temperature", 0.2}}, "my-model", 0.2},
      {"aliases: an empty model part takes the default, then the table", true, "", nullptr, "kimi-k2-5", 1.0},
      {"another model keeps its temperature", false, "moonshot-v1-32k", {{"temperature", 0.3}}, "moonshot-v1-32k",
       0.3},
      {"without the option, the record's default of 1.0", false, "moonshot-v1-32k", nullptr, "moonshot-v1-32k", 1.0},
  };
  auto kimi = make<KimiProvider>();
  for (const auto& c : cases) {
    server.clear_requests();
    settings_->configs["kimi"] = {{"normalize_model_aliases", c.aliases}};
    ASSERT_TRUE(kimi->chat_text(with_images(), c.model, c.options, stop)) << c.why;
    const ordered_json body = body_of(test::kChatPath);
    EXPECT_EQ(body["model"], c.sent) << c.why;
    EXPECT_EQ(body["temperature"], c.temperature) << c.why;
    EXPECT_EQ(body["messages"][1]["content"], "describe") << c.why << ": images are dropped";
  }
  // These two calls show the difference between a table entry and the fallback. "kimi-k2.5-latest"
  // is listed, so its suffix disappears; "Kimi.Custom" is not, so only the dot changes and the
  // capitals stay.
  EXPECT_EQ(KimiProvider::_resolve_kimi_model("kimi-k2.5-latest"), "kimi-k2-5");
  EXPECT_EQ(KimiProvider::_resolve_kimi_model("Kimi.Custom"), "Kimi-Custom");
}

TEST_F(DeepSeekKimiTest, KimiFlavoursAddressAndHeaders) {
  // The flavour decides only which field carries the token limit; the request goes to the chat
  // path in each row. The option wins over the record, and its value is trimmed and case folded,
  // as " OpenAI_Responses " shows.
  struct Case {
    const char* why;
    ordered_json config;
    ordered_json options;
    const char* limit_field;
  } cases[] = {
      {"the default flavour", ordered_json::object(), nullptr, "max_tokens"},
      {"the option's responses flavour", ordered_json::object(), {{"kimi_api_flavor", " OpenAI_Responses "}},
       "max_completion_tokens"},
      {"the record's flavour", {{"api_flavor", "moonshot_responses"}}, nullptr, "max_completion_tokens"},
      {"the option over the record", {{"api_flavor", "responses"}}, {{"kimi_api_flavor", "openai_chat"}},
       "max_tokens"},
  };
  auto kimi = make<KimiProvider>();
  for (const auto& c : cases) {
    server.clear_requests();
    settings_->configs["kimi"] = c.config;
    ASSERT_TRUE(kimi->chat_text(conversation(), "moonshot-v1-8k", c.options, stop)) << c.why;
    const ordered_json body = body_of(test::kChatPath);
    EXPECT_TRUE(body.contains(c.limit_field)) << c.why;
    // The two bools add up as integers, so a sum of 1 means that exactly one of the limit fields
    // was sent.
    EXPECT_EQ(body.contains("max_tokens") + body.contains("max_completion_tokens"), 1) << c.why;
    const auto request = requests_to(test::kChatPath).at(0);
    EXPECT_EQ(request.header("Accept"), "application/json") << c.why;
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-kimi") << c.why;
  }

  // The record's base address, with trailing slashes, and a path under it.
  server.clear_requests();
  server.route("POST", "/moon/v1/chat/completions", ScriptedReply::json(test::openai_reply("routed")));
  settings_->configs["kimi"] = {{"base_url", server.base_url() + "/moon//"}};
  // Nothing useful answers at the constructor's address, so getting "routed" proves that the
  // record's base_url takes its place. The route also matches only if the two trailing slashes are
  // trimmed.
  auto elsewhere = std::make_shared<KimiProvider>(services(), QStringLiteral("http://127.0.0.1:9"));
  EXPECT_EQ(elsewhere->chat_text(conversation(), "moonshot-v1-8k", nullptr, stop).value_or(""), "routed");
  settings_->configs["kimi"] = {{"base_url", "  "}};
  EXPECT_EQ(kimi->_kimi_base_url(), QString::fromStdString(server.base_url())) << "empty: the default address";
}

TEST_F(DeepSeekKimiTest, KimiWholeRepliesMustBeJson) {
  auto kimi = make<KimiProvider>();
  server.route("POST", test::kChatPath, ScriptedReply::json("<html>maintenance</html>"));
  // A reply with a good status but no JSON raises the parser's own exception, not a ProviderError,
  // so callers must be ready for both types.
  EXPECT_THROW(kimi->chat_text(conversation(), "moonshot-v1-8k", nullptr, stop), nlohmann::json::parse_error);
  server.route("POST", test::kChatPath, ScriptedReply::json(R"({"choices":[{"message":{"content":null}}]})"));
  // A null content gives an empty string, not a missing value: with no value, value_or would have
  // returned "?".
  EXPECT_EQ(kimi->chat_text(conversation(), "moonshot-v1-8k", nullptr, stop).value_or("?"), "");
  // The stored temperature is converted while the request is being built, so a bad value must stop
  // the call before anything is sent. The requests are cleared here to let the last line check
  // that.
  settings_->configs["kimi"] = {{"default_temperature", "warm"}};
  server.clear_requests();
  try {
    kimi->chat_text(conversation(), "moonshot-v1-8k", nullptr, stop);
    FAIL() << "an unreadable stored temperature fails the call";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: 'warm'");
  }
  EXPECT_TRUE(requests_to(test::kChatPath).empty());
}

TEST_F(DeepSeekKimiTest, KimiNotFoundNamesTheAvailableModels) {
  server.route("POST", test::kChatPath, ScriptedReply::json(R"({"error":{"message":"not found"}})", 404));
  ordered_json data = ordered_json::array();
  // Twelve models are listed so that the cut is visible: the expected message stops at m10.
  for (int i = 1; i <= 12; ++i) data.push_back({{"id", "m" + std::to_string(i)}});
  server.route("GET", "/v1/models", ScriptedReply::json(ordered_json{{"data", data}}.dump()));
  auto kimi = make<KimiProvider>();

  // Gives the error text of either kind of call. The stream is drained inside the try, because its
  // 404 shows up on the first read and not necessarily when the stream is made.
  auto error_of = [&](bool stream) -> std::string {
    try {
      if (stream) {
        auto s = kimi->chat_stream(conversation(), "kimi-x", nullptr, stop);
        drain(*s);
      } else {
        kimi->chat_text(conversation(), "kimi-x", nullptr, stop);
      }
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  const std::string named = "Kimi API error (404): Model 'kimi-x' not found. Available models: "
                            "m1, m2, m3, m4, m5, m6, m7, m8, m9, m10";
  EXPECT_EQ(error_of(false), named);
  EXPECT_EQ(error_of(true), named) << "a stream fails on its first read the same way";
  EXPECT_TRUE(sleeper_->waits.empty()) << "a 404 is not retried";

  // With no models to name, the message ends in advice to check the settings in place of a list.
  server.route("GET", "/v1/models", ScriptedReply::json(R"({"data":[]})"));
  EXPECT_EQ(error_of(false), "Kimi API error (404): Model 'kimi-x' not found. Check your model name in settings.");

  // Only a lent key: the listing's own error is the call's.
  server.route("GET", "/v1/models", ScriptedReply::json(ordered_json{{"data", data}}.dump()));
  // The full model list is routed again first, so the key alone decides the outcome. The lent key
  // does not satisfy the listing that follows the 404, and the listing's error replaces the "not
  // found" text.
  settings_->saved_keys.erase("kimi");
  settings_->runtime_keys["kimi"] = "sk-lent";
  EXPECT_EQ(error_of(false), "Kimi API key not set.");
}

}  // namespace zelo::engine::providers
