#pragma once
// One record of a streamed reply: a text chunk, the final record, or an
// error record (text and final in one).
//
// Readers take text from `content` when it is present and end at a true
// `done`; `done_reason` then names the outcome: "stop", "length" and other
// finish reasons of the backend, "rate_limited", "error" or "cache".
// Records from the local model server keep the server's whole record in
// `raw` (model, timings, ...).
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::engine {

struct ChatStreamChunk {
  std::optional<QString> content;   // message.content
  std::optional<QString> thinking;  // message.thinking (reasoning models)
  bool done = false;
  std::optional<QString> done_reason;
  nlohmann::ordered_json raw;  // the backend's record as received, or null
  // Set on the error record of a stream that broke while it was read (the
  // connection dropped, a provider's error event): who was answering
  // ("Kimi", "Ollama"; empty when not known). Readers keep such a failure
  // apart from the text that arrived before it.
  std::optional<QString> broken_stream;
  // The text of a record is `content`: what is shown, stored, logged and
  // sent on, with every secret the application holds masked by the
  // engine's one entry for replies (MaskedChatStream).
  bool has_content() const { return content.has_value(); }

  // The reply's text as the model wrote it, before the mask: for the tool
  // calls that write project files and nothing else (a file the model was
  // asked to fill with a key holds the key). Joined over the whole reply it
  // is the same reply as `content`, but it may run ahead of it, whose end
  // waits while it may still be the beginning of a secret; a record may
  // then carry text here and none in `content`. A record the mask did not
  // pass gives its `content`.
  QString text_for_project_files() const { return written_ ? *written_ : content.value_or(QString()); }

  static ChatStreamChunk text(const QString& content);
  static ChatStreamChunk final_record(const QString& reason);
  // "Error: " plus the failure's text (bounded, common::bounded_error_text),
  // done, reason "error".
  static ChatStreamChunk error_record(const QString& error_text);
  // error_record() for a stream that broke while `source` was answering.
  static ChatStreamChunk broken_stream_record(const QString& error_text, const QString& source);
  // Reads a record in the local server's form ({"message": {"content",
  // "thinking"}, "done", "done_reason", ...}); other keys stay in `raw`.
  static ChatStreamChunk from_json(const nlohmann::ordered_json& record);

  // The record form: {"message": {"content": ...}} for text, "done" and
  // "done_reason" when set; the server's own record when there is one.
  nlohmann::ordered_json to_json() const;

 private:
  friend class MaskedChatStream;
  std::optional<QString> written_;
};

}  // namespace zelo::engine
