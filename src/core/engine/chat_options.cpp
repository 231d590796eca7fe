#include "core/engine/chat_options.h"

#include "core/protocol/plain_value.h"

namespace zelo::engine {

using nlohmann::ordered_json;

ChatOptions::ChatOptions(ordered_json values) {
  if (values.is_object()) values_ = std::move(values);
}

const ordered_json& ChatOptions::get(const std::string& key) const { return protocol::plain_get(values_, key); }

QString ChatOptions::mode() const {
  const auto& v = get("mode");
  if (v.is_null()) return QStringLiteral("builder");
  return protocol::plain_text(v);
}

std::optional<QString> ChatOptions::intent() const {
  const auto& v = get("intent");
  if (v.is_null()) return std::nullopt;
  return protocol::plain_text(v);
}

const ordered_json& ChatOptions::intent_state() const { return get("intent_state"); }

ordered_json ChatOptions::backend_options() const {
  ordered_json out = values_;
  for (const char* key : ENGINE_KEYS) out.erase(key);
  return out;
}

}  // namespace zelo::engine
