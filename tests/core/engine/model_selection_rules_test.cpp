// The shared rules of model selection: menu entries, the model behind
// "Auto Model", Kimi models, the key provider of a configuration's model,
// and how the configuration's numbers are read.
#include "core/engine/model_selection_rules.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

#include "core/engine/auto_model_service.h"

namespace zelo::engine {
namespace {

using nlohmann::ordered_json;

// Names are trimmed and the first mention wins: " llama3:8b " becomes "llama3:8b", so the same
// name under "ollama" adds nothing and just "phi4" comes from there. Ollama and Kimi models stand
// without a provider prefix, while deepseek and google models carry one. Empty names, the number 7
// and the provider whose value is text are passed over without spoiling the rest.
TEST(ModelSelectionRules, MenuListsAutoModelThenLocalThenDiscoveredEachOnce) {
  const QStringList local{"qwen3:8b", " llama3:8b ", "", "qwen3:8b"};
  // ordered_json keeps the keys as written, and the expected menu follows that order. A json type
  // that sorts its keys would put google ahead of kimi.
  const ordered_json discovered = ordered_json::parse(R"({
    "deepseek": ["deepseek-chat", "deepseek-chat", "", 7],
    "kimi": ["kimi-k2.5"],
    "ollama": ["llama3:8b", "phi4"],
    "openrouter": "not a list",
    "google": ["gemini-2.5-pro"]
  })");
  EXPECT_EQ(compose_model_menu(local, discovered),
            (QStringList{"Auto Model", "qwen3:8b", "llama3:8b", "deepseek:deepseek-chat", "kimi-k2.5", "phi4",
                         "google:gemini-2.5-pro"}));
  // Nothing listed, nothing discovered, or a record that is no map.
  EXPECT_EQ(compose_model_menu({}, ordered_json::object()), QStringList{"Auto Model"});
  EXPECT_EQ(compose_model_menu({}, ordered_json::array()), QStringList{"Auto Model"});
  // A local model that calls itself "Auto Model" is not listed twice.
  EXPECT_EQ(compose_model_menu({"Auto Model"}, nullptr), QStringList{"Auto Model"});
}

// The entry is recognised after trimming but with its exact case. The engine's model wins unless
// it is blank or is itself "Auto Model"; then the AI model is tried, and if that is blank too the
// text "Auto Model" comes back. Other text is returned as it is, whatever the two models are.
TEST(ModelSelectionRules, AutoModelStandsForTheEngineModelThenAiModel) {
  struct Row {
    const char* text;
    const char* engine_model;
    const char* ai_model;
    const char* expected;
  };
  const Row rows[] = {
      {"Auto Model", "deepseek:deepseek-chat", "qwen3.5:2b", "deepseek:deepseek-chat"},
      {" Auto Model ", "", "llama3:8b", "llama3:8b"},
      {"Auto Model", "Auto Model", "", "Auto Model"},  // nothing resolved yet
      {"Auto Model", "  ", "  ", "Auto Model"},
      {"llama3:8b", "deepseek:deepseek-chat", "x", "llama3:8b"},
      {"", "deepseek:deepseek-chat", "x", ""},  // empty stays empty
      {"auto model", "m", "x", "auto model"},   // only the exact entry
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(resolve_effective_model_name(row.text, row.engine_model, row.ai_model), QLatin1String(row.expected));
  }
}

// The Kimi check ignores case and outer spaces but needs a separator after the name, so a bare
// "kimi" or "moonshot" fails, as does a Kimi name behind another provider's prefix. The key
// provider is read from the text before the colon, with "gemini" in either case mapped to
// "google". A colon alone proves nothing: "qwen3.5:2b" has a tag after it, and openrouter and
// azure give no provider either.
TEST(ModelSelectionRules, KimiModelsAndTheProvidersWhoseKeysAutoModelAsksFor) {
  for (const char* kimi : {"kimi-k2.5", "KIMI-K2.5", " kimi:k2 ", "MOONSHOT-v1-8k", "moonshot-v1-128k"})
    EXPECT_TRUE(is_kimi_model(kimi)) << kimi;
  for (const char* other : {"kimi", "moonshot", "deepseek:kimi-k2", "qwen3:8b", ""})
    EXPECT_FALSE(is_kimi_model(other)) << other;

  struct Row {
    const char* model;
    std::optional<QString> provider;
  };
  const Row rows[] = {
      {"deepseek:deepseek-chat", QStringLiteral("deepseek")}, {"openai:gpt-4o", QStringLiteral("openai")},
      {"anthropic:claude-x", QStringLiteral("anthropic")},    {"xai:grok-4", QStringLiteral("xai")},
      {"google:gemini-2.5-pro", QStringLiteral("google")},    {"gemini:gemini-2.5-pro", QStringLiteral("google")},
      {"GEMINI:gemini-2.5-pro", QStringLiteral("google")},    {"kimi:kimi-k2", QStringLiteral("kimi")},
      {"openrouter:openai/gpt-4o", std::nullopt},             {"azure:my-deployment", std::nullopt},
      {"kimi-k2.5", std::nullopt},                            {"qwen3.5:2b", std::nullopt},
      {"deepseek-chat", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(auto_model_key_provider(row.model), row.provider) << row.model;
}

// A missing or NaN value gives way to the fallback, which is held to 0..1 as well: 3.0 becomes
// 1.0. An infinite fallback is not clamped to 1.0 but replaced by 0.1.
TEST(ModelSelectionRules, TemperaturesAreClampedAndStoredToHundredths) {
  struct Row {
    std::optional<double> value;
    double fallback;
    double stored;
  };
  const Row rows[] = {
      {1.7, 0.1, 1.0},  {-0.2, 0.1, 0.0}, {0.456, 0.1, 0.46}, {0.0, 0.5, 0.0},  // 0 is a value
      {std::nullopt, 0.7, 0.7},  {std::nullopt, 3.0, 1.0},  // the fallback is clamped too
      {std::numeric_limits<double>::quiet_NaN(), 0.3, 0.3},
      {std::nullopt, std::numeric_limits<double>::infinity(), 0.1},
  };
  for (const Row& row : rows) {
    // The value is normalised first and rounded second, so 0.456 stays within range and is then
    // stored as 0.46. The comparison allows for the last binary digits, since 0.46 has no exact
    // double.
    EXPECT_DOUBLE_EQ(round_to_hundredths(normalize_temperature(row.value, row.fallback)), row.stored)
        << row.value.value_or(-1) << " / " << row.fallback;
  }
}

// Fractions of a JSON number are cut, not rounded (32000.9 gives 32000), while text must be a
// whole number apart from outer spaces. The boolean true yields nothing, although Python's
// int(True) is 1.
TEST(ModelSelectionRules, ConfigurationNumbersAreReadAsPythonReadsThem) {
  EXPECT_EQ(read_whole_number(32000), 32000);
  EXPECT_EQ(read_whole_number(32000.9), 32000);
  EXPECT_EQ(read_whole_number(" 32000 "), 32000);
  EXPECT_EQ(read_whole_number("32000.5"), std::nullopt);  // int("32000.5") fails
  EXPECT_EQ(read_whole_number("lots"), std::nullopt);
  EXPECT_EQ(read_whole_number(true), std::nullopt);
  EXPECT_EQ(read_whole_number(nullptr), std::nullopt);
  // A finite double, but far beyond the range of a 64-bit integer, where a plain cast would be
  // undefined behaviour.
  EXPECT_EQ(read_whole_number(1e300), std::nullopt);
  EXPECT_EQ(read_real_number("0.5"), 0.5);
  EXPECT_EQ(read_real_number("warm"), std::nullopt);
  // Python's float("nan") succeeds; here the text counts as no number, so NaN cannot enter by this
  // way.
  EXPECT_EQ(read_real_number("nan"), std::nullopt);
  EXPECT_EQ(read_real_number(ordered_json::array()), std::nullopt);
}

TEST(ModelSelectionRules, AConfigurationRecordKeepsOnlyWhatItCanUse) {
  const auto full = AutoModelConfig::from_json(ordered_json::parse(R"({
    "default_model": "gemini:gemini-2.5-pro", "default_context_length": "lots", "default_max_tokens": 2048.0,
    "default_temperature": "warm", "guest_mode": 1, "api_keys": [1, 2]
  })"));
  EXPECT_FALSE(full.empty);
  EXPECT_EQ(full.default_model, QStringLiteral("gemini:gemini-2.5-pro"));
  EXPECT_EQ(full.default_context_length, std::nullopt) << "not a number: the refresh's 16000 stands in";
  EXPECT_EQ(full.default_max_tokens, 2048);
  EXPECT_EQ(full.default_temperature, std::nullopt) << "text: the refresh's ai_temperature stands in";
  EXPECT_TRUE(full.guest_mode);

  EXPECT_TRUE(AutoModelConfig::from_json(ordered_json::object()).empty);
  EXPECT_TRUE(AutoModelConfig::from_json("garbage").empty);
  // The nested braces build a JSON object, because each inner pair starts with a string. The
  // record has entries, so it is not empty even though neither of them gives a usable value.
  const auto odd = AutoModelConfig::from_json({{"default_model", 42}, {"guest_mode", ""}});
  EXPECT_FALSE(odd.empty);
  EXPECT_EQ(odd.default_model, std::nullopt);
  EXPECT_FALSE(odd.guest_mode);
}

}  // namespace
}  // namespace zelo::engine
