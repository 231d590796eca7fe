#pragma once
// One message of a conversation handed to the chat engine: a role
// ("system", "user", "assistant"), its text and, on user messages, images
// (Base64 PNG texts passed through to the model).
//
// Callers hold their conversations as plain records; they are read into
// this form once, where the engine is called, and written back to JSON only
// in the body sent to a model server.
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace zelo::engine {

struct ModelMessage {
  // The role as the model servers name it; kept as written, since hosted
  // providers add roles of their own.
  QString role;
  QString content;
  QStringList images;

  bool operator==(const ModelMessage&) const = default;

  static ModelMessage system(const QString& content) { return {QStringLiteral("system"), content, {}}; }
  static ModelMessage user(const QString& content) { return {QStringLiteral("user"), content, {}}; }
  static ModelMessage assistant(const QString& content) { return {QStringLiteral("assistant"), content, {}}; }

  // A plain record: "role" and "content" as text (a number or flag as its
  // text, a missing or null member as empty text), "images" as its text
  // members.
  static ModelMessage from_json(const nlohmann::ordered_json& record);
  // {"role", "content"} and "images" when there are any.
  nlohmann::ordered_json to_json() const;
};

using ModelMessages = std::vector<ModelMessage>;

// The records of a list; members that are not records are skipped and
// anything but a list gives no messages.
ModelMessages messages_from_json(const nlohmann::ordered_json& records);
nlohmann::ordered_json messages_to_json(const ModelMessages& messages);

// The messages as they leave for a model: every secret the application
// holds at this moment masked in each text (images are passed as they are),
// whoever wrote the text and whenever the secret was saved. A key quoted in
// the chat before it was saved is masked in every request after.
ModelMessages masked_for_sending(ModelMessages messages);

}  // namespace zelo::engine
