#pragma once
// The model the toolbar's selection stands for and the prompt budgets that
// follow from it, read from the selection record (WindowMirror), the
// engine's model and the settings, never from a widget: the agent turn calls
// these on its worker, the window on the UI thread.
#include <QString>
#include <cstdint>
#include <optional>

namespace zelo::engine {
class AIEngine;
}

namespace zelo::agent {

class WindowMirror;

// The concrete model behind `model_text` (the record's selection when none
// is given): for "Auto Model" the engine's model, else `ai_model`, else
// "Auto Model"; any other text as it is.
QString effective_model_name(const WindowMirror& mirror, const engine::AIEngine* engine,
                             const std::optional<QString>& model_text = std::nullopt);

// The setting `ai_context_length` when it is a positive number, else 16000.
int64_t default_context_tokens();

// The stored context length (tokens) of the selection's effective model,
// with default_context_tokens() as its default.
int64_t selection_context_tokens(const WindowMirror& mirror, const engine::AIEngine* engine);

// The character budget of a prompt section of `budget_type` for
// `ctx_tokens`; for 0 or less, the stored context length of the selection's
// effective model (with default_context_tokens() as its default). The
// fidelity mode is the setting `ai_prompt_fidelity_mode` ("balanced" when
// blank).
int64_t selection_prompt_budget_chars(const WindowMirror& mirror, const engine::AIEngine* engine,
                                      const QString& budget_type, int64_t ctx_tokens = 0);

}  // namespace zelo::agent
