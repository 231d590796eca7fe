#include "core/engine/providers/openai_event_interpreter.h"

#include "core/common/text_utils.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;
using common::from_utf8;

void OpenAIEventInterpreter::on_event(const ordered_json& event, std::deque<QString>& texts) {
  const ordered_json& choices = protocol::plain_get(event, "choices");
  if (!choices.is_array()) return;
  for (const auto& choice : choices) {
    if (!choice.is_object()) continue;
    if (const ordered_json& reason = protocol::plain_get(choice, "finish_reason"); !reason.is_null()) {
      finish_reason_ = protocol::plain_text(reason);
    }
    const ordered_json& content = protocol::plain_get(protocol::plain_get(choice, "delta"), "content");
    if (content.is_string() && !content.get_ref<const std::string&>().empty()) {
      texts.push_back(from_utf8(content.get_ref<const std::string&>()));
    }
  }
}

QString OpenAIEventInterpreter::done_reason() const { return finish_reason_.value_or(QStringLiteral("stop")); }

}  // namespace zelo::engine::providers
