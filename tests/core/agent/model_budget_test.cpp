// The selection's model and budgets as the turn reads them: from the
// selection record, the engine and the settings, never a widget.
#include "core/agent/model_budget.h"

#include <gtest/gtest.h>

#include "core/agent/window_mirror.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/chat_context_policy.h"
#include "core/workspace/file_manager.h"

namespace zelo::agent {
namespace {

// The settings manager is shared by the whole process, so the fixture resets it before and after
// each test; a model name, context length or fidelity mode left behind would change what the next
// test reads.
class ModelBudgetTest : public ::testing::Test {
 protected:
  ModelBudgetTest() { EXPECT_TRUE(config::get_settings_manager().reset_to_defaults()); }
  ~ModelBudgetTest() override { EXPECT_TRUE(config::get_settings_manager().reset_to_defaults()); }

  // The engine is given the address of `files`, so `files` has to be declared before it: members
  // are destroyed in reverse order, and the engine goes first.
  WindowMirror mirror;
  workspace::FileManager files;
  engine::AIEngine engine{QStringLiteral("qwen3.5:2b"), &files};
};

TEST_F(ModelBudgetTest, AutoModelStandsForTheEngineModel) {
  mirror.set_model(QStringLiteral("Auto Model"));
  engine.set_model_name(QStringLiteral("deepseek:deepseek-chat"));
  EXPECT_EQ(effective_model_name(mirror, &engine), QStringLiteral("deepseek:deepseek-chat"));
  EXPECT_EQ(effective_model_name(mirror, &engine, QStringLiteral("llama3:8b")), QStringLiteral("llama3:8b"));
  // With no engine and an empty `ai_model` there is no name left to put in place of the selection,
  // so its own text comes back.
  config::set_setting("ai_model", "");
  EXPECT_EQ(effective_model_name(mirror, nullptr), QStringLiteral("Auto Model"));
}

TEST_F(ModelBudgetTest, APositiveCountDecidesAloneElseTheSelectionsStoredContext) {
  // The expected values come from the same budget function, so these checks pin which inputs reach
  // it: 8192 beats the stored 131072, and the stored length is used once the count is omitted.
  // "balanced" is the mode after a reset.
  mirror.set_model(QStringLiteral("llama3:8b"));
  config::set_model_context_length(QStringLiteral("llama3:8b"), 131072);
  EXPECT_EQ(selection_prompt_budget_chars(mirror, &engine, QStringLiteral("user_history"), 8192),
            engine::get_prompt_budget_chars(QStringLiteral("user_history"), 8192, QStringLiteral("balanced")));
  EXPECT_EQ(selection_prompt_budget_chars(mirror, &engine, QStringLiteral("user_history")),
            engine::get_prompt_budget_chars(QStringLiteral("user_history"), 131072, QStringLiteral("balanced")));
  config::set_setting("ai_prompt_fidelity_mode", "high_fidelity");
  EXPECT_EQ(selection_prompt_budget_chars(mirror, &engine, QStringLiteral("original_request"), 4096),
            engine::get_prompt_budget_chars(QStringLiteral("original_request"), 4096, QStringLiteral("high_fidelity")));
}

}  // namespace
}  // namespace zelo::agent
