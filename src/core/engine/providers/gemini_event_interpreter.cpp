/*
 * Picks reply text and the finish reason out of parsed Gemini stream events. on_event() queues
 * text and remembers the latest reason across events, so done_reason() is final only after the
 * last event. text_parts() is static because GeminiProvider also uses it for whole replies.
 */
#include "core/engine/providers/gemini_event_interpreter.h"

#include "core/common/text_utils.h"
#include "core/engine/providers/provider_error.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

std::vector<std::string> GeminiEventInterpreter::text_parts(const ordered_json& candidate) {
  std::vector<std::string> out;
  const ordered_json& parts = protocol::plain_get(protocol::plain_get(candidate, "content"), "parts");
  if (!parts.is_array()) return out;
  for (const auto& part : parts) {
    // Parts without a string `text` are skipped, but empty strings are kept; on_event() filters
    // those out itself.
    const ordered_json& text = protocol::plain_get(part, "text");
    if (text.is_string()) out.push_back(text.get<std::string>());
  }
  return out;
}

GeminiEventInterpreter::GeminiEventInterpreter(QString label) : label_(std::move(label)) {}

void GeminiEventInterpreter::on_event(const ordered_json& event, std::deque<QString>& texts) {
  // Checked before the candidates, so an event that carries an error throws before any of its text
  // is queued.
  if (const auto failure = stream_error_event_text(label_, event)) throw ProviderError(*failure);
  const ordered_json& candidates = protocol::plain_get(event, "candidates");
  if (!candidates.is_array() || candidates.empty() || !candidates.front().is_object()) return;
  const ordered_json& candidate = candidates.front();
  const ordered_json& reason = protocol::plain_get(candidate, "finishReason");
  // There is no return after storing the reason, because the same event may also carry the last
  // piece of text. An event without a reason leaves the earlier one in place.
  if (reason.is_string() && !reason.get_ref<const std::string&>().empty()) {
    finish_reason_ = common::from_utf8(reason.get_ref<const std::string&>());
  }
  for (const std::string& part : text_parts(candidate)) {
    if (!part.empty()) texts.push_back(common::from_utf8(part));
  }
}

QString GeminiEventInterpreter::done_reason() const {
  if (finish_reason_ == QLatin1String("MAX_TOKENS")) return QStringLiteral("length");
  return finish_reason_.isEmpty() ? QStringLiteral("stop") : finish_reason_;
}

}  // namespace zelo::engine::providers
