// Provider keys, runtime keys, model lists, provider records and model
// limits over a settings manager on a temporary folder.
#include "core/config/provider_settings.h"

#include <gtest/gtest.h>

#include "core/common/json_io.h"
#include "core/config/in_memory_secret_store.h"
#include "core/config/settings_manager.h"
#include "support/temp_dir.h"

namespace zelo::config {
namespace {

// Members are initialised in the order they are declared: make() reads dir and store, and
// providers is built over *manager, so these four must keep their order. A test that resets
// manager builds a new ProviderSettings and leaves this one alone.
class ProviderSettingsTest : public ::testing::Test {
 protected:
  // Each call reads the same file and shares the same secret store, so calling it again after
  // manager.reset() plays a program restart. The notice callback swallows messages.
  std::unique_ptr<SettingsManager> make() {
    SettingsManagerOptions o;
    o.settings_file = dir.file("editor_settings.json");
    o.secret_store = store;
    o.notice = [](const QString &) {};
    return std::make_unique<SettingsManager>(std::move(o));
  }
  // Reads the file as it is on disk, which shows what was really written rather than what the
  // manager holds in memory.
  SettingValue file_json() const { return SettingValue::parse(dir.read("editor_settings.json").toStdString()); }

  test::TempDir dir;
  std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
  std::unique_ptr<SettingsManager> manager = make();
  ProviderSettings providers{*manager};
};

TEST_F(ProviderSettingsTest, ProviderIdsAreTrimmedAndLowerCased) {
  ASSERT_TRUE(providers.set_provider_api_key(" OpenAI ", "sk-1"));
  EXPECT_EQ(providers.get_provider_api_key("openai"), "sk-1");
  EXPECT_EQ(providers.get_provider_api_key("  OPENAI"), "sk-1");
  // The key itself goes to the secret store under the normalised id, while the settings file keeps
  // only an empty object.
  EXPECT_EQ(store->read("provider_api_key:openai"), "sk-1");
  EXPECT_EQ(file_json()["provider_api_keys"], SettingValue::object());

  // An id that is blank after trimming is refused, so the one entry from above stays the only one.
  EXPECT_FALSE(providers.set_provider_api_key("   ", "ignored"));
  EXPECT_EQ(providers.get_provider_api_key(""), std::nullopt);
  EXPECT_EQ(manager->settings()->provider_api_keys.size(), 1u);

  ASSERT_TRUE(providers.set_provider_api_key("openai", ""));  // cleared: empty text, which callers treat as no key
  // A cleared key reads as empty text, but an id that was never set gives nullopt. In the store
  // the entry is gone altogether.
  EXPECT_EQ(providers.get_provider_api_key("openai"), "");
  EXPECT_EQ(store->read("provider_api_key:openai"), std::nullopt);
}

TEST_F(ProviderSettingsTest, KeysSurviveARestartThroughTheStore) {
  ASSERT_TRUE(providers.set_provider_api_key("anthropic", "ant-9"));
  // The first manager has to be gone before the second one loads, otherwise this would not be a
  // restart.
  manager.reset();
  auto again = make();
  EXPECT_EQ(ProviderSettings(*again).get_provider_api_key("anthropic"), "ant-9");
}

TEST_F(ProviderSettingsTest, RuntimeKeysWinUntilCleared) {
  ASSERT_TRUE(providers.set_provider_api_key("xai", "persistent"));
  // Both the id and the key are trimmed, and the key's numeric id may arrive as text: "17" is read
  // as 17.
  providers.set_runtime_provider_api_key(" XAI ", "  lent  ", SettingValue("17"));
  EXPECT_EQ(providers.get_effective_provider_api_key("xai"), "lent");
  EXPECT_EQ(providers.get_provider_api_key("xai"), "persistent");
  EXPECT_EQ(providers.get_runtime_provider_api_key_id("xai"), 17);

  providers.set_runtime_provider_api_key("xai", "   ", SettingValue(5));  // blank key: nothing changes
  EXPECT_EQ(providers.get_effective_provider_api_key("xai"), "lent");
  EXPECT_EQ(providers.get_runtime_provider_api_key_id("xai"), 17);

  // A new key replaces the old key and its id together. "abc" is no number, so the id becomes
  // empty instead of staying 17, which belonged to the previous key.
  providers.set_runtime_provider_api_key("xai", "lent-2", SettingValue("abc"));
  EXPECT_EQ(providers.get_effective_provider_api_key("xai"), "lent-2");
  EXPECT_EQ(providers.get_runtime_provider_api_key_id("xai"), std::nullopt);

  providers.set_runtime_provider_api_key("kimi", "k", SettingValue(3));
  // With a provider given, only that provider's runtime key goes; kimi has no saved key to fall
  // back on, so nothing is left. The call without an argument below clears them all.
  providers.clear_runtime_provider_api_keys("kimi");
  EXPECT_EQ(providers.get_effective_provider_api_key("kimi"), std::nullopt);
  EXPECT_EQ(providers.get_effective_provider_api_key("xai"), "lent-2");

  providers.clear_runtime_provider_api_keys();
  EXPECT_EQ(providers.get_effective_provider_api_key("xai"), "persistent");
  EXPECT_EQ(providers.get_runtime_provider_api_key_id("xai"), std::nullopt);
  // Runtime keys are never saved.
  providers.set_runtime_provider_api_key("deepseek", "runtime-only");
  // The save is forced, so the checks below would find the runtime key if saving included it.
  manager->save_settings();
  EXPECT_EQ(store->read("provider_api_key:deepseek"), std::nullopt);
  EXPECT_FALSE(dir.read("editor_settings.json").contains("runtime-only"));
}

TEST_F(ProviderSettingsTest, ModelListsAndProviderRecords) {
  providers.set_provider_models("Ollama", SettingValue::array({"qwen3.5:2b", "llama3"}));
  // A value that is not a list is ignored, and the stored list stays. The file already holds it
  // without a call to save_settings.
  providers.set_provider_models("ollama", "not a list");
  EXPECT_EQ(providers.get_provider_models("ollama"), SettingValue::array({"qwen3.5:2b", "llama3"}));
  EXPECT_EQ(file_json()["provider_models"]["ollama"][1], "llama3");
  EXPECT_EQ(providers.get_provider_models("unknown"), SettingValue::array());

  const SettingValue azure = {{"endpoint", "https://x.example"}, {"api_version", ""}};
  providers.set_provider_config("azure", azure);
  // An array is not a provider record, so this call leaves the azure record untouched.
  providers.set_provider_config("azure", SettingValue::array());
  EXPECT_EQ(providers.get_provider_config("AZURE"), azure);
  providers.set_provider_config("azure", {{"endpoint", "https://y.example"}});
  EXPECT_FALSE(providers.get_provider_config("azure").contains("api_version"));  // replaced whole
  EXPECT_EQ(providers.get_provider_config("kimi"), SettingValue::object());
}

// Limits are a context length and a maximum output, chosen by matching the model name without
// regard to case or surrounding blanks.
TEST(RecommendedModelLimitsTest, Table) {
  // A provider prefix can decide on its own: "anthropic:some-model" gets the Claude limits of
  // 200000 and 16000, while an opus name raises the output to 24000, also through openrouter. For
  // the moonshot names the size is in the suffix, 32k being 32 * 1024 = 32768. Unknown and empty
  // names share the fallback of 16000 and 4096.
  const std::pair<const char *, ModelLimits> cases[] = {
      {"DeepSeek-Reasoner", {128000, 64000}},
      {"deepseek-chat", {128000, 8000}},
      {"kimi-k2-0711-preview", {131072, 6000}},
      {"kimi-k2.5", {262144, 6000}},
      {"moonshot-v1-128k", {131072, 8192}},
      {"moonshot-v1-32k", {32768, 4096}},
      {"moonshot-v1-8k", {8192, 2048}},
      {"anthropic:claude-opus-4", {200000, 24000}},
      {"anthropic:some-model", {200000, 16000}},
      {"  Claude-3-haiku ", {200000, 16000}},
      {"openrouter:anthropic/claude-opus", {200000, 24000}},
      {"qwen3.5:2b", {16000, 4096}},
      {"", {16000, 4096}},
  };
  for (const auto &[name, limits] : cases) EXPECT_EQ(get_recommended_model_limits(name), limits) << name;
}

// Context length and maximum output are looked up separately: the stored value wins, and a half
// that was not stored comes from the recommended table. Here 32768 is stored and 8000 is
// recommended.
TEST_F(ProviderSettingsTest, EffectiveLimitsFallBackPerHalf) {
  providers.set_model_context_length(" deepseek-chat ", 32768);
  EXPECT_EQ(providers.get_effective_model_limits("deepseek-chat"), (ModelLimits{32768, 8000}));
  EXPECT_EQ(providers.get_model_context_length("deepseek-chat"), 32768);
  EXPECT_EQ(providers.get_model_max_tokens("deepseek-chat"), 8000);
  // Case is kept in the names.
  EXPECT_EQ(providers.get_effective_model_limits("DeepSeek-Chat"), (ModelLimits{128000, 8000}));
}

TEST_F(ProviderSettingsTest, StoringLimitsConvertsAndIgnoresBadValues) {
  providers.set_model_context_length("  gpt-4o  ", "8192");
  EXPECT_EQ(manager->settings()->model_context_lengths["gpt-4o"], 8192);
  // Zero, negative numbers, text that is no number and null are all dropped without creating an
  // entry, so the map is still empty at the end.
  for (const SettingValue &bad : {SettingValue(0), SettingValue("abc"), SettingValue(-4), SettingValue(nullptr)}) {
    providers.set_model_max_tokens("gpt-4o", bad);
  }
  // The value is valid here; it is the blank model name that makes the call do nothing.
  providers.set_model_max_tokens("   ", 100);
  EXPECT_TRUE(manager->settings()->model_max_tokens.empty());
  EXPECT_EQ(file_json()["model_context_lengths"]["gpt-4o"], 8192);
}

TEST_F(ProviderSettingsTest, LimitsWrittenAsTextInTheFileAreRead) {
  // The file is replaced between two managers, since the values have to arrive through loading and
  // not through the setters. "32768" is converted, while "lots" is dropped and the recommended
  // 4096 takes its place.
  manager.reset();
  dir.write("editor_settings.json",
            "{\"model_context_lengths\": {\"qwen3.5:2b\": \"32768\"}, "
            "\"model_max_tokens\": {\"qwen3.5:2b\": \"lots\"}}");
  auto m = make();
  ProviderSettings p(*m);
  EXPECT_EQ(p.get_effective_model_limits("qwen3.5:2b"), (ModelLimits{32768, 4096}));
}

}  // namespace
}  // namespace zelo::config
