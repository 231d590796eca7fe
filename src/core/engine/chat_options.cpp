/*
 * Sorts an options record key by key into the engine's own fields and the backend object.
 */
#include "core/engine/chat_options.h"

#include "core/protocol/plain_value.h"

namespace zelo::engine {

using nlohmann::ordered_json;

ChatOptions::ChatOptions(const ordered_json& record) {
  if (!record.is_object()) return;
  for (const auto& [key, value] : record.items()) {
    if (key == "mode") {
      // A null leaves the default "builder" in place instead of overwriting it with text.
      if (!value.is_null()) mode = protocol::plain_text(value);
    } else if (key == "intent") {
      if (!value.is_null()) intent = protocol::plain_text(value);
    } else if (key == "intent_state") {
      intent_state = value;
    } else {
      backend[key] = value;
    }
  }
}

}  // namespace zelo::engine
