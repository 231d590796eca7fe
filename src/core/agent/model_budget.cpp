/*
 * Turns the selected model into a character budget for a prompt section. The model's name is
 * resolved first, its context length in tokens is read under that name, and the engine's policy
 * converts the tokens and the fidelity mode into characters. A missing engine or a stored length
 * of 0 or less falls back to a default.
 */
#include "core/agent/model_budget.h"

#include <spdlog/spdlog.h>

#include "core/agent/window_mirror.h"
#include "core/common/text_utils.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "core/engine/chat_context_policy.h"
#include "core/engine/model_selection_rules.h"

namespace zelo::agent {

QString effective_model_name(const WindowMirror& mirror, const engine::AIEngine* engine,
                             const std::optional<QString>& model_text) {
  return engine::resolve_effective_model_name(model_text.value_or(mirror.model()),
                                              engine ? engine->model_name() : QString(),
                                              config::get_setting_string("ai_model", QString()));
}

int64_t default_context_tokens() {
  const int64_t stored = config::get_setting_int("ai_context_length", 16000);
  // The default passed above does not cover a stored 0 or negative number, so those are replaced
  // here.
  return stored > 0 ? stored : 16000;
}

int64_t selection_context_tokens(const WindowMirror& mirror, const engine::AIEngine* engine) {
  // Both failures below, a throw and a length of 0 or less, end in this value.
  const int64_t fallback = default_context_tokens();
  try {
    const int64_t stored = config::get_model_context_length(effective_model_name(mirror, engine), fallback);
    if (stored > 0) return stored;
  } catch (const std::exception& e) {
    spdlog::debug("Prompt budget: context length not readable: {}", e.what());
  }
  return fallback;
}

int64_t selection_prompt_budget_chars(const WindowMirror& mirror, const engine::AIEngine* engine,
                                      const QString& budget_type, int64_t ctx_tokens) {
  const int64_t tokens = ctx_tokens > 0 ? ctx_tokens : selection_context_tokens(mirror, engine);
  // Trimmed and lower-cased, so ` Balanced ` counts as `balanced`.
  QString mode = common::py_lower(common::py_strip(config::get_setting_string("ai_prompt_fidelity_mode", QString())));
  if (mode.isEmpty()) mode = QStringLiteral("balanced");
  return engine::get_prompt_budget_chars(budget_type, tokens, mode);
}

}  // namespace zelo::agent
