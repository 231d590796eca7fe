/*
 * Converts conversation messages between plain JSON records and typed form, and masks held secrets
 * in their text before sending.
 */
#include "core/engine/model_message.h"

#include <nlohmann/json.hpp>

#include "core/common/held_secrets.h"
#include "core/common/secret_mask.h"
#include "core/common/text_utils.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine {

using nlohmann::ordered_json;

ModelMessage ModelMessage::from_json(const ordered_json& record) {
  ModelMessage message;
  message.role = protocol::plain_text(protocol::plain_get(record, "role"));
  message.content = protocol::plain_text(protocol::plain_get(record, "content"));
  const ordered_json& images = protocol::plain_get(record, "images");
  if (images.is_array()) {
    for (const auto& image : images) {
      if (image.is_string()) message.images << common::from_utf8(image.get_ref<const std::string&>());
    }
  }
  return message;
}

ordered_json ModelMessage::to_json() const {
  ordered_json out = {{"role", common::to_utf8(role)}, {"content", common::to_utf8(content)}};
  // An absent member reads back as an empty list, so from_json restores an equal message.
  if (!images.isEmpty()) out["images"] = protocol::to_json_list(images);
  return out;
}

ModelMessages messages_from_json(const ordered_json& records) {
  ModelMessages out;
  // Iterating a JSON object would visit its member values, so a lone record is stopped here rather
  // than walked as a list.
  if (!records.is_array()) return out;
  for (const auto& record : records) {
    if (record.is_object()) out.push_back(ModelMessage::from_json(record));
  }
  return out;
}

ordered_json messages_to_json(const ModelMessages& messages) {
  ordered_json out = ordered_json::array();
  for (const auto& message : messages) out.push_back(message.to_json());
  return out;
}

// The list is taken by value: masking changes this copy, and a caller passing a named list keeps
// its text as written. One mask, fetched per call, covers the whole list.
ModelMessages masked_for_sending(ModelMessages messages) {
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  if (mask->empty()) return messages;
  for (ModelMessage& message : messages) message.content = mask->apply(message.content);
  return messages;
}

}  // namespace zelo::engine
