// The Azure OpenAI adapter: the user's endpoint, the deployment in the path.
#include <gtest/gtest.h>

#include "core/engine/providers/azure_provider.h"
#include "core/engine/providers/provider_error.h"
#include "provider_fixture.h"

namespace zelo::engine::providers {

// Runs the Azure adapter against a loopback server and checks both the request that arrives and
// the errors raised before one is sent. SetUp points the stored endpoint at the server and scripts
// the reply of one deployment. Each test then edits settings_, makes its calls on adapters built
// from services(), and reads server.requests() to see what went over the wire.
class AzureProviderTest : public test::ProviderTest {
 protected:
  void SetUp() override {
    // The stored endpoint ends in two slashes on purpose: the route below is matched only if they
    // are trimmed before "/openai/..." is appended.
    settings_->configs["azure"] = {{"endpoint", server.base_url() + "/res//"}};
    server.route("POST", "/res/openai/deployments/my-deployment/chat/completions",
                 ScriptedReply::json(test::openai_reply("from azure")));
  }
  std::shared_ptr<AzureProvider> azure() { return std::make_shared<AzureProvider>(services()); }
};

TEST_F(AzureProviderTest, PathHeaderAndBody) {
  // One image on the user message turns its content into a list, where the image sits at index 1
  // as a data URL.
  ModelMessages messages = {ModelMessage::system("s"), {"user", "see", {"AAAA"}}};
  EXPECT_EQ(azure()->chat_text(messages, "my-deployment", nullptr, stop).value_or(""), "from azure");
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/res/openai/deployments/my-deployment/chat/completions") << "no double slash";
  EXPECT_EQ(sent[0].params.find("api-version")->second, "2024-02-15-preview");
  EXPECT_EQ(sent[0].header("api-key"), "az-key");
  // The key travels in api-key alone, so no bearer header may go with it.
  EXPECT_EQ(sent[0].header("Authorization"), "");
  const ordered_json body = ordered_json::parse(sent[0].body);
  EXPECT_FALSE(body.contains("model")) << "the deployment decides the model";
  EXPECT_EQ(body["messages"][1]["content"][1]["image_url"]["url"], "data:image/png;base64,AAAA");
  EXPECT_TRUE(body.contains("max_tokens"));
}

TEST_F(AzureProviderTest, SetUpErrorsInOrderAndNothingSent) {
  // The rows follow the order of the checks: key, endpoint, deployment. The first row removes the
  // key and the endpoint together and still expects the key text, which is what proves that the
  // key is checked first.
  struct Case {
    const char* why;
    std::function<void()> arrange;
    QString deployment;
    const char* text;
  } cases[] = {
      {"no key comes first", [&] { settings_->saved_keys.erase("azure"); settings_->configs.erase("azure"); },
       "my-deployment", "Azure API key not set. Use + Add Models... → Azure to save it."},
      {"a key but no endpoint", [&] { settings_->configs["azure"] = {{"endpoint", "  "}}; }, "my-deployment",
       "Azure endpoint not set. Use + Add Models... → Azure to save it."},
      {"\"azure:\" with nothing after it", [] {}, "  ",
       "Azure deployment not set. Choose model like azure:<deployment>."},
  };
  for (const auto& c : cases) {
    // Earlier rows leave the settings damaged, so the endpoint and then the key are put back
    // before each arrange. Without this, the third row would stop at the endpoint left blank by
    // the second and never reach the deployment check.
    SetUp();
    settings_->saved_keys["azure"] = "az-key";
    c.arrange();
    try {
      // The error has to come from the call itself. The returned stream is never read, so an error
      // put off until the first read would end in ADD_FAILURE.
      azure()->chat_stream(conversation(), c.deployment, nullptr, stop);
      ADD_FAILURE() << c.why;
    } catch (const ProviderError& e) {
      EXPECT_STREQ(e.what(), c.text) << c.why;
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AzureProviderTest, DeploymentAndVersionCannotChangeTheRequest) {
  // A name made only of dots is escaped because a plain ".." would be a step up in the path, while
  // "gpt-4.1" keeps its dot. Other characters are escaped per UTF-8 byte, so "ş" becomes %C5%9F.
  struct Case {
    QString deployment;
    std::string segment;
  } cases[] = {
      {"a/b", "a%2Fb"},
      {"x?api-version=evil#frag", "x%3Fapi-version%3Devil%23frag"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"gpt-4.1", "gpt-4.1"},
      {"boşluk var", "bo%C5%9Fluk%20var"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AzureProvider::deployment_path_segment(c.deployment), c.segment) << c.deployment.toStdString();
  }
  // What the server sees: one segment, and the version as one value.
  server.route("POST", "/res/openai/deployments/../chat/completions", ScriptedReply::json(test::openai_reply("..")));
  server.route("POST", "/res/openai/deployments/a/b/chat/completions", ScriptedReply::json(test::openai_reply("a/b")));
  // Unescaped, the "&" and "=" here would add a second api-version parameter. The count of 1 and
  // the full value below show that it stayed one value.
  settings_->configs["azure"]["api_version"] = "2024-06-01&api-version=evil";
  for (const QString deployment : {"..", "a/b"}) {
    server.clear_requests();
    azure()->chat_text(conversation(), deployment, nullptr, stop);
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/res/openai/deployments/" + deployment.toStdString() + "/chat/completions")
        << "decoded by the server as one segment";
    EXPECT_EQ(sent[0].params.count("api-version"), 1u);
    EXPECT_EQ(sent[0].params.find("api-version")->second, "2024-06-01&api-version=evil");
  }
}

TEST_F(AzureProviderTest, DeploymentListing) {
  server.route("GET", "/res/openai/deployments", ScriptedReply::json(R"({"data":[{"id":"dep1"},{"id":"dep2"}]})"));
  EXPECT_EQ(azure()->list_models(), (QStringList{"dep1", "dep2"}));
  const auto sent = server.requests();
  // No api_version is stored by SetUp, so the listing falls back to the same default version as
  // the chat call.
  EXPECT_EQ(sent.at(0).params.find("api-version")->second, "2024-02-15-preview");
  EXPECT_EQ(sent.at(0).header("api-key"), "az-key");
  // The key stays in place and only the endpoint goes, so this reaches the endpoint check. The
  // listing's text lacks the advice on where to save it that the chat error carries.
  settings_->configs["azure"] = ordered_json::object();
  try {
    azure()->list_models();
    FAIL() << "expected the endpoint text";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "Azure endpoint not set.");
  }
}

}  // namespace zelo::engine::providers
