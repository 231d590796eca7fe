#pragma once
// The Anthropic Messages API's shapes: the message mapping (system texts
// apart, content as blocks), the stop sequences and fast mode of a call, the
// model alias table and the order of fallback models, the fields of an error
// answer and the text of a whole reply. Pure functions; the adapter
// (AnthropicProvider) sends, the cache markers are AnthropicCachePolicy's.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/engine/model_message.h"

namespace zelo::engine::providers {

struct AnthropicMapping {
  // The contents of the system messages that are not empty, joined by a
  // blank line, trimmed.
  QString system_text;
  // {role, content: [blocks]} per user or assistant message, in order
  // (messages of other roles are dropped; neighbours of one role are not
  // merged). A text block when the text is not blank (sent untrimmed), then
  // on user messages one base64 PNG image block per non-blank image; a
  // message without either gets one empty text block.
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
};

AnthropicMapping map_anthropic_messages(const ModelMessages& messages);

// The option `stop_sequences`, or when that is empty or absent `stop`: a
// list gives the text of each item that is not null and not empty (so an
// empty list sends none); a text that is not blank gives itself, trimmed;
// anything else gives the defaults "\n\nUser:", "\n\nAssistant:",
// "\n\nSystem:".
QStringList anthropic_stop_sequences(const nlohmann::ordered_json& options);

// True when the option `speed` (or, when that is empty or absent,
// `anthropic_speed`) is the text "fast", trimmed and in any case.
bool anthropic_fast_mode(const nlohmann::ordered_json& options);

// The model id to send: the alias table for the trimmed name with "." as
// "-", lower-cased; else a name beginning "claude-" (in that case) as
// written; else "claude-3-5-sonnet-20240620".
QString _resolve_anthropic_model(const QString& raw_model);

// The ids tried after a 404 when the listing gives none, in this order.
const QStringList& anthropic_builtin_fallback_models();

// The ids to try after the model `requested` was not found: the candidates
// trimmed, without blanks, the requested id and repeats (compared
// lower-cased), or the built-in list without the requested id when none is
// left; those of the requested id's family (opus, sonnet, haiku) first.
QStringList _choose_anthropic_fallback_models(const QString& requested, const QStringList& candidates);

// The first 10 hex digits of the SHA-1 of "<model>|<system>|<messages>":
// matches the cache policy line and the usage line of one request.
QString anthropic_prompt_fingerprint(const QString& model, const QString& system_text, qsizetype message_count);

// str() of a value the answer may lack: "None" for a missing or null value.
QString text_or_none(const nlohmann::ordered_json& value);

// "in=<n> out=<n> cache_read=<n> cache_create=<n>" of a usage object.
QString anthropic_usage_counts(const nlohmann::ordered_json& usage);

// The `text` of the content blocks of type "text", joined in order.
QString anthropic_reply_text(const nlohmann::ordered_json& reply);

// What an error answer says of itself. A JSON object gives `error.type`,
// `error.message` and `request_id`; any other body (or an `error` that is
// not an object) gives no type, the body as message, and no request id.
struct AnthropicErrorFields {
  nlohmann::ordered_json type;
  nlohmann::ordered_json message;
  nlohmann::ordered_json request_id;

  static AnthropicErrorFields from_body(std::string_view body);
  // The message as text ("None" when there is none).
  QString message_text() const;
  // "Anthropic API error (<status> <type>): <message>", then
  // " request_id=<id>" when the answer carries one.
  QString api_error_text(int status) const;
};

}  // namespace zelo::engine::providers
