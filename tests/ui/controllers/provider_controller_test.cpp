// The provider facade against scripted listings and the process's settings
// store: names matched in any case and quoted as given, keys saved through
// the protected store, availability from the saved key and the listing,
// the status report, the active provider and the fallbacks.
#include "ui/controllers/provider_controller.h"

#include <gtest/gtest.h>

#include "core/config/provider_settings.h"
#include "core/config/settings_manager.h"
#include "fake_window.h"
#include "support/scripted_provider_listings.h"

namespace zelo::ui::controllers {
namespace {

using nlohmann::ordered_json;

// The controller is built from the window and the listings, so it is declared after both and
// destroyed before them. Tests script the listings, call the controller and then compare the
// status lines it left in the window.
class ProviderControllerTest : public ::testing::Test {
 protected:
  ProviderControllerTest() {
    // The settings store belongs to the whole process: cleaned before the test against leftovers,
    // and again in the destructor so that nothing leaks into the next one.
    reset();
    window.offers_status = true;
  }
  ~ProviderControllerTest() override { reset(); }
  static void reset() {
    EXPECT_TRUE(config::get_settings_manager().reset_to_defaults());
    // Saved keys are removed in a step of their own, after the settings are back at their
    // defaults.
    config::get_settings_manager().remove_stored_secrets();
  }
  // Hands out the lines and empties the list, so each check covers just what happened since the
  // one before.
  QStringList messages() {
    QStringList out = window.calls;
    window.calls.clear();
    return out;
  }

  FakeWindow window;
  std::shared_ptr<test::ScriptedProviderListings> listings = std::make_shared<test::ScriptedProviderListings>();
  ProviderController controller{window, listings};
};

TEST_F(ProviderControllerTest, KeysAreMatchedInAnyCaseAndQuotedAsGiven) {
  struct Row {
    const char* why;
    QString provider;
    QString key;
    bool saved;
    QString message;
  };
  const std::vector<Row> rows = {
      // The test store keeps keys in memory only, and the message says so.
      {"capitals and blanks name the provider", " OpenAI ", "  sk-1  ", true,
       "status|⚠️  OpenAI  API key kept until the application closes: no system credential store is "
       "available|warning"},
      {"a blank key", "Kimi", "   ", false, "status|Invalid API key for Kimi|error"},
      {"an unlisted provider", "Mistral", "k", false, "status|Unknown provider: Mistral|error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(controller.set_provider_api_key(row.provider, row.key), row.saved);
    EXPECT_EQ(messages(), QStringList{row.message});
  }
  EXPECT_EQ(config::get_provider_api_key("openai"), "sk-1") << "stored trimmed";
  EXPECT_EQ(controller.get_provider_api_key("OPENAI"), "sk-1");
  // The refused rows stored nothing, and an unlisted provider reads as an empty key. These reads
  // are silent too: the next check of the messages finds only the line about clearing.
  EXPECT_EQ(controller.get_provider_api_key("kimi"), "");
  EXPECT_EQ(controller.get_provider_api_key("mistral"), "");
  EXPECT_TRUE(controller.clear_provider_api_key("OpenAI"));
  EXPECT_EQ(messages(), QStringList{"status|Cleared OpenAI API key|info"});
  EXPECT_EQ(controller.get_provider_api_key("openai"), "");
}

TEST_F(ProviderControllerTest, ConfigurationsAreCopiedMergedAndReplacedWhole) {
  EXPECT_EQ(controller.get_provider_config("azure"), ordered_json::object());
  EXPECT_TRUE(controller.set_provider_config("Azure", {{"endpoint", "https://a"}, {"api_version", "v1"}}));
  // Only the given key changes: endpoint stays and api_version goes from v1 to v2. The comparison
  // below also depends on key order, since ordered_json keeps its entries in sequence.
  EXPECT_TRUE(controller.update_provider_config("azure", {{"api_version", "v2"}}));
  EXPECT_EQ(controller.get_provider_config("AZURE"), (ordered_json{{"endpoint", "https://a"}, {"api_version", "v2"}}));
  EXPECT_TRUE(controller.set_provider_config("azure", ordered_json::array()));  // not a map: an empty one
  EXPECT_EQ(controller.get_provider_config("azure"), ordered_json::object());
  EXPECT_FALSE(controller.set_provider_config("nobody", ordered_json::object()));
  // Three saves and one refusal make four lines; the reads in between add none. Each line quotes
  // the name as that call gave it, hence "Azure" once and "azure" twice.
  EXPECT_EQ(messages(), (QStringList{"status|Provider config saved for Azure|info",
                                     "status|Provider config saved for azure|info",
                                     "status|Provider config saved for azure|info",
                                     "status|Unknown provider: nobody|error"}));
}

TEST_F(ProviderControllerTest, AvailabilityStatusAndListing) {
  // No key: unavailable, and its status lists (and fails) once more.
  listings->set("openai", {"gpt-4o"});
  // The scripted listing would answer with a model, so the missing key alone makes the provider
  // unavailable.
  EXPECT_FALSE(controller.check_provider_available("openai"));
  const ordered_json status = controller.get_provider_status("OpenAI");
  EXPECT_EQ(status["name"], "OpenAI");
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["api_key_set"], false);
  EXPECT_EQ(status["model_count"], 1) << "the listing itself runs with whatever key the engine has";
  listings->fail("deepseek", "DeepSeek API key not set.");
  const ordered_json deepseek = controller.get_provider_status("deepseek");
  // A failing listing becomes a count of 0 and an error line, not an exception out of the status
  // call.
  EXPECT_EQ(deepseek["model_count"], 0);
  EXPECT_TRUE(messages().contains("status|deepseek model list error: DeepSeek API key not set.|error"));

  // Saved past the controller, so no status line comes from it; the controller sees the key on its
  // next check.
  ASSERT_TRUE(config::set_provider_api_key("openai", "sk"));
  EXPECT_TRUE(controller.check_provider_available(" OPENAI "));
  EXPECT_EQ(controller.list_provider_models("openai"), QStringList{"gpt-4o"});
  EXPECT_EQ(config::get_provider_models("openai"), ordered_json::array({"gpt-4o"})) << "the listing is stored";

  // The local server needs no key; the status says so.
  listings->local = QStringList{"qwen3.5:2b"};
  const ordered_json ollama = controller.get_provider_status("ollama");
  // No key was saved for this provider, yet api_key_set is true, so callers need no special case
  // for it.
  EXPECT_EQ(ollama["name"], "Ollama (Local)");
  EXPECT_EQ(ollama["available"], true);
  EXPECT_EQ(ollama["api_key_set"], true);
  EXPECT_EQ(ollama["local"], true);
  // An unlisted provider gets this one field and no name or availability, so a reader must not
  // expect those keys.
  EXPECT_EQ(controller.get_provider_status("mistral"), (ordered_json{{"status", "unknown"}}));

  // Every provider, in the table's order, with the longer names.
  std::vector<std::string> ids, names;
  // Kept in a variable because items() refers to the object it walks; looping over the items of a
  // temporary would leave that reference dangling.
  const ordered_json every = controller.get_all_provider_status();
  for (const auto& [id, entry] : every.items()) {
    ids.push_back(id);
    names.push_back(entry["name"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"anthropic", "openai", "deepseek", "kimi", "google", "xai", "openrouter",
                                           "ollama", "azure"}));
  // The indexes follow the order checked above: 3 is kimi, 4 google, 5 xai and 8 azure.
  EXPECT_EQ(names[3], "Kimi (Moonshot)");
  EXPECT_EQ(names[4], "Google Gemini");
  EXPECT_EQ(names[5], "xAI (Grok)");
  EXPECT_EQ(names[8], "Azure OpenAI");

  // Without an engine nothing is available or listed.
  listings->has_engine = false;
  // The key and the scripted listing are still in place, so the missing engine alone causes this.
  // The model stored earlier is not used as a substitute for the empty listing either.
  EXPECT_FALSE(controller.check_provider_available("openai"));
  EXPECT_TRUE(controller.list_provider_models("openai").isEmpty());
  const ordered_json all = controller.discover_all_providers();
  EXPECT_EQ(all["ollama"], (ordered_json{{"name", "Ollama (Local)"}, {"available", false}, {"local", true}}));
}

TEST_F(ProviderControllerTest, ActiveProviderAndFallbacks) {
  // The default after the reset, since nothing has been chosen yet.
  EXPECT_EQ(controller.get_active_provider(), "openai");
  // Kimi with only DeepSeek available.
  ASSERT_TRUE(config::set_provider_api_key("deepseek", "sk-d"));
  listings->set("deepseek", {"deepseek-chat"});
  EXPECT_EQ(controller.get_fallback_providers("kimi"), QStringList{"deepseek"});
  // True also when a fallback took over: Kimi has no key, so DeepSeek becomes active. The first
  // line names it by its id, the second by its display name.
  EXPECT_TRUE(controller.try_provider_with_fallback("Kimi", "kimi-k2.5"));
  EXPECT_EQ(controller.get_active_provider(), "deepseek");
  EXPECT_EQ(messages(), (QStringList{"status|Switched to deepseek (fallback)|info",
                                     "status|Active provider: DeepSeek|info"}));
  // With none available.
  listings->fail("deepseek", "DeepSeek API error (401): bad key");
  // The key is still saved, but a failing listing is enough to rule DeepSeek out. The answer is
  // then openai, a last resort that is not itself available, so the attempt below still fails.
  EXPECT_EQ(controller.get_fallback_providers("kimi"), QStringList{"openai"});
  EXPECT_EQ(controller.get_fallback_providers("unknown"), QStringList{"openai"});
  EXPECT_FALSE(controller.try_provider_with_fallback("kimi"));
  // The failed listing adds no line of its own here, unlike in the status report.
  EXPECT_EQ(messages(), QStringList{"status|No available providers|error"});
  EXPECT_EQ(controller.get_active_provider(), "deepseek") << "nothing changed";
  // A refused choice leaves one error line, with the name as it was given.
  EXPECT_FALSE(controller.set_active_provider("Kimi"));
  EXPECT_EQ(messages(), QStringList{"status|Kimi is not available|error"});
}

}  // namespace
}  // namespace zelo::ui::controllers
