/*
 * Pulls records from an inner chat stream and hands them on with secrets masked. Text and thinking
 * each run through their own streaming masker, which may keep back an ending until more arrives,
 * so next() empties both maskers when the stream ends, fails or gives a final record. When that
 * leftover text must go out as a separate record first, the final record waits in ready_ or the
 * exception in failure_, and both are looked at before the inner stream is read again.
 */
#include "core/engine/masked_chat_stream.h"

#include <stdexcept>

#include "core/common/text_utils.h"

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

// The backend's own record, with the masked texts in place of its own.
void mask_raw(const common::SecretMask& mask, ChatStreamChunk& chunk) {
  if (chunk.raw.is_null()) return;
  chunk.raw = mask.apply_json(chunk.raw);
  if (!chunk.raw.is_object()) return;
  const auto message = chunk.raw.find("message");
  if (message == chunk.raw.end() || !message->is_object()) return;
  // Masking one record alone misses a key split across two, so the streaming maskers' output
  // replaces these texts. A member the backend did not send is not added.
  if (message->contains("content")) (*message)["content"] = common::to_utf8(chunk.content.value_or(QString()));
  if (message->contains("thinking")) (*message)["thinking"] = common::to_utf8(chunk.thinking.value_or(QString()));
}

}  // namespace

MaskedChatStream::MaskedChatStream(std::unique_ptr<ChatStream> inner, common::SecretMask mask)
    : inner_(std::move(inner)), mask_(mask), content_(mask), thinking_(mask) {}

std::optional<ChatStreamChunk> MaskedChatStream::held_back() {
  const QString content = content_.finish();
  const QString thinking = thinking_.finish();
  if (content.isEmpty() && thinking.isEmpty()) return std::nullopt;
  ChatStreamChunk record;
  if (!content.isEmpty()) {
    record.content = content;
    // The unmasked form of this text already went out in written_ of earlier records, so it is
    // empty here rather than repeated.
    record.written_ = QString();
  }
  if (!thinking.isEmpty()) record.thinking = thinking;
  return record;
}

ChatStreamChunk MaskedChatStream::masked_text_record(ChatStreamChunk chunk) {
  if (chunk.content) {
    // Must be saved before the next line overwrites content with the masked text, which may be
    // shorter while an ending is held back.
    chunk.written_ = *chunk.content;
    chunk.content = content_.push(*chunk.content);
  }
  if (chunk.thinking) chunk.thinking = thinking_.push(*chunk.thinking);
  mask_raw(mask_, chunk);
  return chunk;
}

// Masks the texts whole and leaves the streaming maskers alone, so next() can still fetch what
// they hold back.
ChatStreamChunk MaskedChatStream::masked_final_record(ChatStreamChunk chunk) const {
  if (chunk.content) chunk.content = mask_.apply(*chunk.content);
  if (chunk.thinking) chunk.thinking = mask_.apply(*chunk.thinking);
  mask_raw(mask_, chunk);
  return chunk;
}

std::optional<ChatStreamChunk> MaskedChatStream::next() {
  if (!ready_.empty()) {
    ChatStreamChunk chunk = std::move(ready_.front());
    ready_.pop_front();
    return chunk;
  }
  if (failure_) {
    ended_ = true;
    // The exchange clears failure_, so the exception is thrown once and later calls end quietly
    // through ended_.
    std::rethrow_exception(std::exchange(failure_, nullptr));
  }
  if (ended_) return std::nullopt;
  std::optional<ChatStreamChunk> chunk;
  try {
    chunk = inner_->next();
  } catch (const std::exception& e) {
    // What came before the failure goes out first, then the failure, its
    // text masked (the same exception when there was nothing to mask).
    const std::string masked = mask_.apply_utf8(e.what());
    failure_ = masked == e.what() ? std::current_exception()
                                  : std::make_exception_ptr(std::runtime_error(masked));
    // ended_ stays false here: the next call finds failure_ set and throws it.
    if (auto rest = held_back()) return rest;
    ended_ = true;
    std::rethrow_exception(std::exchange(failure_, nullptr));
  }
  if (!chunk) {
    // Set before the leftover text goes out, so the following call returns nothing instead of
    // reading inner_ again.
    ended_ = true;
    return held_back();
  }
  if (chunk->done && (chunk->broken_stream || chunk->done_reason.value_or(QString()) == QLatin1String("error"))) {
    // A failure's text, whole, after the reply's last text.
    ChatStreamChunk final_record = masked_final_record(std::move(*chunk));
    if (auto rest = held_back()) {
      ready_.push_back(std::move(final_record));
      return rest;
    }
    return final_record;
  }
  if (chunk->done) {
    // The reply's last text is the final record's, with what was held back.
    ChatStreamChunk final_record = masked_text_record(std::move(*chunk));
    // If the masker passed on "Hel" and still holds "lo", the final record reads "Hello". A record
    // that had no content of its own gets an empty written_.
    if (const QString rest = content_.finish(); !rest.isEmpty() || final_record.content) {
      final_record.content = final_record.content.value_or(QString()) + rest;
      if (!final_record.written_) final_record.written_ = QString();
    }
    if (const QString rest = thinking_.finish(); !rest.isEmpty())
      final_record.thinking = final_record.thinking.value_or(QString()) + rest;
    // The raw record was filled before the leftover text was appended, so it is filled again.
    mask_raw(mask_, final_record);
    return final_record;
  }
  return masked_text_record(std::move(*chunk));
}

}  // namespace zelo::engine
