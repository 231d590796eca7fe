/*
 * Splits a response body into the data of its server-sent events. Data lines collect in one buffer
 * until a blank line closes the event, which is then swapped into a second buffer and returned as
 * a view. That view holds only until the next call. Text before any data line is kept if it opens
 * like a JSON object, so that a reply sent as one document can be returned whole at the end of the
 * body.
 */
#include "core/engine/providers/sse_event_reader.h"

#include <string_view>
#include <utility>

#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/provider_json.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

namespace {

std::string_view strip_line_breaks(std::string_view line) {
  while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && is_blank_char(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank_char(text.back())) text.remove_suffix(1);
  return text;
}

// A body that begins as a JSON object: not a stream of events.
bool is_json_document(std::string_view body) {
  const std::string_view text = strip_blanks(body);
  return !text.empty() && text.front() == '{';
}

}  // namespace

// A line may be 16 bytes longer than an event, which leaves room for the "data:" prefix and the
// line break around data of full size.
SseEventReader::SseEventReader(http::HttpStream* source, const common::StopEvent* stop, QString provider_label,
                               size_t max_event_bytes)
    : lines_(source, max_event_bytes + 16),
      stop_(stop),
      label_(std::move(provider_label)),
      max_event_bytes_(max_event_bytes) {}

void SseEventReader::raise_too_large() const {
  throw ProviderError(QStringLiteral("%1 stream event is larger than %2; the reply was ended.")
                          .arg(label_, byte_size_text(max_event_bytes_)));
}

std::optional<std::string_view> SseEventReader::next_event_data() {
  while (!ended_) {
    if (stop_ && stop_->is_set()) {
      stopped_ = true;
      ended_ = true;
      break;
    }
    std::optional<std::string> line;
    try {
      line = lines_.next_line();
    } catch (const http::LineTooLongError&) {
      ended_ = true;
      raise_too_large();
    }
    if (!line) {
      // End of the body; an event without its closing blank line is dropped.
      ended_ = true;
      // One data line anywhere rules this out, since the body was then a stream of events.
      if (!seen_data_ && is_json_document(plain_)) {
        event_.swap(plain_);
        plain_.clear();
        whole_body_ = true;
        return std::string_view(event_);
      }
      break;
    }
    std::string_view text = strip_line_breaks(*line);
    // The exchange clears the flag whether or not a mark is found, so only the very first line can
    // lose one.
    if (std::exchange(at_start_, false) && text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
      text.remove_prefix(kUtf8ByteOrderMark.size());
    if (text.empty()) {
      // Blank lines inside a kept document are preserved; those before it are not.
      if (!plain_.empty()) plain_.push_back('\n');
      // The flag, not the buffer's size, tells whether an event is open, so a lone "data:" line
      // still yields an event with empty data.
      if (!has_pending_) continue;
      if (dispatch()) return std::string_view(event_);
      continue;
    }
    if (text.substr(0, 5) != "data:") {
      // Only a body whose first line opens a JSON object is kept.
      if (!seen_data_ && (!plain_.empty() || strip_blanks(text).substr(0, 1) == "{")) {
        plain_.append(text).push_back('\n');
        if (plain_.size() > max_event_bytes_) {
          ended_ = true;
          raise_too_large();
        }
      }
      continue;
    }
    seen_data_ = true;
    plain_.clear();
    plain_.shrink_to_fit();
    std::string_view data = text.substr(5);
    while (!data.empty() && is_blank_char(data.front())) data.remove_prefix(1);
    // "data: a" followed by "data: b" gives "a", a line break and "b".
    if (has_pending_) pending_ += '\n';
    pending_.append(data);
    has_pending_ = true;
    // The line bound cannot catch an event built from many short lines, so the joined size is
    // checked too.
    if (pending_.size() > max_event_bytes_) {
      ended_ = true;
      raise_too_large();
    }
  }
  // The body may also have ended because of a stop that came during the read, so the event is
  // asked once more.
  if (stop_ && stop_->is_set()) stopped_ = true;
  return std::nullopt;
}

bool SseEventReader::dispatch() {
  // The two buffers trade places, so both keep their capacity.
  has_pending_ = false;
  // The end marker is not JSON and is never handed out; setting ended_ makes the caller's loop
  // finish.
  if (strip_blanks(pending_) == "[DONE]") {
    ended_ = true;
    pending_.clear();
    return false;
  }
  event_.swap(pending_);
  pending_.clear();
  return true;
}

std::optional<ordered_json> SseEventReader::next_event() {
  // Data that does not parse is skipped here, whereas SseChatStream reads next_event_data() itself
  // and fails on it.
  while (const auto data = next_event_data()) {
    ordered_json event = parse_provider_json(*data);
    if (!event.is_discarded()) return event;
  }
  return std::nullopt;
}

}  // namespace zelo::engine::providers
