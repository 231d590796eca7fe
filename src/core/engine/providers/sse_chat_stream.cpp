/*
 * Turns a provider's event stream into text chunks that the caller pulls one at a time. Each
 * next() first hands out a queued text; only with the queue empty does it read another event and
 * let the interpreter fill the queue. A normal end and a stop both go through finish(), which
 * gives the single final record, while an exception closes the stream without one. After either
 * end next() returns nothing.
 */
#include "core/engine/providers/sse_chat_stream.h"

#include <exception>

#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/provider_json.h"
#include "core/engine/providers/sse_event_reader.h"
#include "core/common/held_secrets.h"
#include "core/common/text_utils.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

namespace {

// How much of an unreadable event its failure text quotes.
constexpr size_t kShownEventBytes = 200;

}  // namespace

bool SseEventInterpreter::on_event_data(std::string_view data, std::deque<QString>& texts) {
  const nlohmann::ordered_json event = parse_provider_json(data);
  if (event.is_discarded()) return false;
  on_event(event, texts);
  return true;
}

std::optional<QString> stream_error_event_text(const QString& label, const nlohmann::ordered_json& event) {
  const nlohmann::ordered_json& error = protocol::plain_get(event, "error");
  if (!error.is_object()) return std::nullopt;
  QString code = QStringLiteral("stream");
  for (const char* name : {"code", "type", "status"}) {
    const nlohmann::ordered_json& value = protocol::plain_get(error, name);
    if (value.is_null()) continue;
    // An empty text falls through like a null: a code of "" with type "overloaded" gives
    // "overloaded".
    if (const QString text = protocol::plain_text(value); !text.isEmpty()) {
      code = text;
      break;
    }
  }
  const nlohmann::ordered_json& message = protocol::plain_get(error, "message");
  if (message.is_string() && !message.get_ref<const std::string&>().empty())
    return QStringLiteral("%1 API error (%2): %3").arg(label, code, protocol::plain_text(message));
  // The replace handler keeps invalid UTF-8 in the error object from making dump() throw in place
  // of the provider's failure.
  const std::string whole = error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return QStringLiteral("%1 API error (%2): %3").arg(label, code, QString::fromStdString(whole));
}

SseChatStream::SseChatStream(Opener open, std::unique_ptr<SseEventInterpreter> interpreter,
                             const common::StopEvent* stop, QString provider_label, common::SecretMask secrets)
    : open_(std::move(open)),
      interpreter_(std::move(interpreter)),
      stop_(stop),
      label_(std::move(provider_label)),
      secrets_(std::move(secrets)) {}

SseChatStream::~SseChatStream() = default;

void SseChatStream::close() {
  // The reader holds a raw pointer to the HTTP stream, so it goes first.
  reader_.reset();
  http_.reset();
}

ChatStreamChunk SseChatStream::finish() {
  ended_ = true;
  texts_.clear();
  close();
  // on_finish() may still settle the reason, so it runs before done_reason() is asked.
  interpreter_->on_finish();
  return ChatStreamChunk::final_record(interpreter_->done_reason());
}

std::optional<ChatStreamChunk> SseChatStream::next() {
  if (ended_) return std::nullopt;
  try {
    // Tested before the queue, so texts already read are discarded once the stop event is set.
    if (stop_ && stop_->is_set()) return finish();
    if (!texts_.empty()) {
      QString text = std::move(texts_.front());
      texts_.pop_front();
      return ChatStreamChunk::text(text);
    }
    // Reached only with an empty queue: if the last event brought three texts, three calls return
    // them and the fourth gives the final record.
    if (ending_) return finish();
    if (!opened_) {
      opened_ = true;
      http_ = open_();
      if (!http_) return finish();
      reader_ = std::make_unique<SseEventReader>(http_.get(), stop_, label_);
    }
    while (const auto data = reader_->next_event_data()) {
      const bool read = reader_->whole_body() ? interpreter_->on_whole_body(*data, texts_)
                                              : interpreter_->on_event_data(*data, texts_);
      if (!read) {
        // An event that cannot be read (an error event that is no JSON, a
        // cut or garbled one) leaves the reply unknown from here on: it
        // ends as a failure, never as a reply that simply finished.
        throw ProviderError(QStringLiteral("%1 stream sent an event that could not be read: %2")
                                .arg(label_, common::quoted_prefix(*data, kShownEventBytes)));
      }
      // Kept in a member because the texts of this event may take several more calls to hand out.
      ending_ = interpreter_->ended();
      if (!texts_.empty()) {
        QString text = std::move(texts_.front());
        texts_.pop_front();
        return ChatStreamChunk::text(text);
      }
      if (ending_) break;
    }
    return finish();
  } catch (const std::exception&) {
    // No final record after a failure; the connection is closed now.
    ended_ = true;
    texts_.clear();
    close();
    // Must be called inside the handler: it receives only the mask, so the failure it rethrows is
    // the one being handled.
    rethrow_masked(secrets_);
  }
}

}  // namespace zelo::engine::providers
