/*
 * Builds stream records and converts them to and from JSON. The factories fill the fields and
 * leave raw null, so to_json assembles their output; from_json fills the fields and also keeps the
 * whole input in raw, which to_json then returns untouched. Broken-stream records build on
 * error_record, so both kinds read the same apart from the source.
 */
#include "core/engine/chat_stream_chunk.h"

#include "core/common/text_utils.h"

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

// A member of the wrong type is treated like a missing one, and so is a member of something that
// is not an object.
std::optional<QString> text_member(const ordered_json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return common::from_utf8(it->get_ref<const std::string&>());
}

}  // namespace

ChatStreamChunk ChatStreamChunk::text(const QString& content) {
  ChatStreamChunk c;
  c.content = content;
  return c;
}

ChatStreamChunk ChatStreamChunk::final_record(const QString& reason) {
  ChatStreamChunk c;
  c.done = true;
  c.done_reason = reason;
  return c;
}

ChatStreamChunk ChatStreamChunk::error_record(const QString& error_text) {
  ChatStreamChunk c;
  c.content = QStringLiteral("Error: ") + common::bounded_error_text(error_text);
  c.done = true;
  c.done_reason = QStringLiteral("error");
  return c;
}

ChatStreamChunk ChatStreamChunk::broken_stream_record(const QString& error_text, const QString& source) {
  ChatStreamChunk c = error_record(error_text);
  c.broken_stream = source;
  return c;
}

ChatStreamChunk ChatStreamChunk::from_json(const ordered_json& record) {
  ChatStreamChunk c;
  c.raw = record;
  if (!record.is_object()) return c;
  if (const auto msg = record.find("message"); msg != record.end()) {
    c.content = text_member(*msg, "content");
    c.thinking = text_member(*msg, "thinking");
    // An empty thinking text counts as none, while an empty content stays present.
    if (c.thinking && c.thinking->isEmpty()) c.thinking.reset();
  }
  // A "done" that is not a boolean leaves the record unfinished.
  if (const auto done = record.find("done"); done != record.end() && done->is_boolean()) c.done = done->get<bool>();
  c.done_reason = text_member(record, "done_reason");
  return c;
}

ordered_json ChatStreamChunk::to_json() const {
  // Fields changed after from_json do not show here, since a non-null raw takes precedence.
  if (!raw.is_null()) return raw;
  ordered_json out = ordered_json::object();
  if (content || thinking) {
    ordered_json msg = ordered_json::object();
    if (content) msg["content"] = common::to_utf8(*content);
    if (thinking) msg["thinking"] = common::to_utf8(*thinking);
    out["message"] = std::move(msg);
  }
  if (done) out["done"] = true;
  if (done_reason) out["done_reason"] = common::to_utf8(*done_reason);
  return out;
}

}  // namespace zelo::engine
