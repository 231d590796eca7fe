// What the toolbar shows for a model: the temperature control's rows, the
// limit menus' state and the Profile tooltip.
#include "ui/window/toolbar_model_state.h"

#include <gtest/gtest.h>

namespace zelo::ui::window {
namespace {

// Each row feeds both optional temperatures, so the expected value shows which source won. A model
// counts as Kimi by its effective name, which is why "Auto Model" resolving to "KIMI-K2.5" gives
// 1.0 rather than the 0.2 passed as its own temperature.
TEST(ToolbarModelState, TemperatureRowsKimiFirstThenAutoModelThenTheStoredValue) {
  struct Row {
    const char* why;
    const char* model;
    const char* effective;
    // Optional, because an absent temperature and a stored 0.0 give different results: under Auto
    // Model, 0.0 stays 0.0, while nullopt falls through to the stored 0.3, and to 0.1 when that is
    // absent too.
    std::optional<double> remote;
    std::optional<double> stored;
    bool enabled;
    double value;
  };
  const Row rows[] = {
      {"a Kimi model", "kimi-k2.5", "kimi-k2.5", 0.2, 0.3, false, 1.0},
      {"a Kimi model in capitals", "MOONSHOT-v1-8k", "MOONSHOT-v1-8k", 0.2, 0.3, false, 1.0},
      {"a Kimi model behind Auto Model", "Auto Model", "KIMI-K2.5", 0.2, 0.3, false, 1.0},
      {"Auto Model shows its own temperature", "Auto Model", "qwen3:8b", 0.25, 0.3, false, 0.25},
      {"a stored 0 under Auto Model is a value", "Auto Model", "qwen3:8b", 0.0, 0.3, false, 0.0},
      {"Auto Model without its own", "Auto Model", "qwen3:8b", std::nullopt, 0.3, false, 0.3},
      {"Auto Model with neither", "Auto Model", "qwen3:8b", std::nullopt, std::nullopt, false, 0.1},
      {"any other model", "qwen3:8b", "qwen3:8b", 0.9, 0.3, true, 0.3},
      {"a stored 0 is a value", "qwen3:8b", "qwen3:8b", 0.9, 0.0, true, 0.0},
      {"clamped", "qwen3:8b", "qwen3:8b", std::nullopt, 1.5, true, 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // For a model picked by name the remote value must have no effect: the row with remote 0.9 and
    // stored 0.3 expects 0.3.
    const auto state = temperature_control_state(row.model, row.effective, row.remote, row.stored);
    EXPECT_EQ(state.enabled, row.enabled);
    EXPECT_DOUBLE_EQ(state.value, row.value);
  }
  EXPECT_EQ(temperature_control_state("kimi-k2.5", "kimi-k2.5", {}, {}).tooltip,
            QStringLiteral("Disabled for Kimi (uses Kimi Default Temperature)"));
  EXPECT_EQ(temperature_control_state("Auto Model", "x", {}, {}).tooltip,
            QStringLiteral("Disabled for Auto Model (uses website temperature)"));
  EXPECT_EQ(temperature_control_state("x", "x", {}, {}).tooltip, QStringLiteral("Set AI temperature"));
  EXPECT_EQ(temperature_label_text(0.0), QStringLiteral("Temp 0.00"));
  // Two decimals, rounded and not cut: 0.456 reads 0.46.
  EXPECT_EQ(temperature_label_text(0.456), QStringLiteral("Temp 0.46"));
}

TEST(ToolbarModelState, LimitMenusAreDisabledOnlyForAutoModel) {
  // The spaces around the name are deliberate: the match has to ignore them, or the menus would
  // stay enabled.
  const auto automatic = limit_menus_state(QStringLiteral(" Auto Model "));
  EXPECT_FALSE(automatic.enabled);
  EXPECT_EQ(automatic.context_tooltip, QStringLiteral("Disabled for Auto Model (uses website context length)"));
  EXPECT_EQ(automatic.max_tokens_tooltip, QStringLiteral("Disabled for Auto Model (uses website max tokens)"));
  const auto named = limit_menus_state(QStringLiteral("qwen3.5:2b"));
  EXPECT_TRUE(named.enabled);
  EXPECT_EQ(named.context_tooltip, QStringLiteral("Set context length"));
  EXPECT_EQ(named.max_tokens_tooltip, QStringLiteral("Set max tokens"));
}

TEST(ToolbarModelState, ProfileTooltipFollowsTheSavedSession) {
  const nlohmann::ordered_json user = {{"username", "  deniz "}};
  EXPECT_EQ(profile_tooltip_text(user, QStringLiteral("tok")), QStringLiteral("Signed in to ZeloNet as deniz"));
  EXPECT_EQ(profile_tooltip_text(nlohmann::ordered_json{{"username", "   "}}, QStringLiteral("tok")),
            QStringLiteral("Profile session active on this device"));
  // A JSON string in place of an object must fall back to the general text instead of failing on
  // the username lookup.
  EXPECT_EQ(profile_tooltip_text("not a record", QStringLiteral("tok")),
            QStringLiteral("Profile session active on this device"));
  // The token decides first. With none, or an empty one as below, the user counts as signed out
  // even though the record still holds a name.
  EXPECT_EQ(profile_tooltip_text(user, std::nullopt), QStringLiteral("Open profile to sign in to ZeloNet"));
  EXPECT_EQ(profile_tooltip_text(user, QString()), QStringLiteral("Open profile to sign in to ZeloNet"));
}

}  // namespace
}  // namespace zelo::ui::window
