#pragma once
// The two texts under the chat input: the mode ("Chat Mode", or in Auto the
// intent the last request was read as, "Auto Mode (Analyze)") and the model
// ("(qwen3:8b)"). Pure functions over values the window reads.
#include <QString>
#include <nlohmann/json.hpp>

namespace zelo::agent {

// `selected` is the role selector's value; `last_intent` the plain form of
// the last resolved intent (an empty object when there is none).
QString chat_mode_footer_text(const QString& selected, const nlohmann::ordered_json& last_intent);

// `model_var` is the toolbar's model, `effective_model` the concrete model
// behind "Auto Model" (empty when unknown), `engine_model` the engine's.
QString chat_model_footer_text(const QString& model_var, const QString& effective_model,
                               const QString& engine_model);

}  // namespace zelo::agent
