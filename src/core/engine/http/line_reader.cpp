/*
 * Cuts lines out of one growing buffer, remembering the first unread byte and how far the search
 * for a line break has come. next_line() tries the buffer first and reads from the source only
 * when it holds no whole line. When the source ends, one more pass hands out an unterminated last
 * line.
 */
#include "core/engine/http/line_reader.h"

#include "core/engine/http/http_stream.h"

namespace zelo::engine::http {

std::optional<std::string> LineReader::take_buffered_line() {
  const size_t nl = buffer_.find('\n', start_ + scanned_);
  if (nl == std::string::npos) {
    // The next search starts at the new bytes: with start_ 10 and 50 bytes buffered, scanned_
    // becomes 40.
    scanned_ = buffer_.size() - start_;
    if (max_line_bytes_ > 0 && scanned_ > max_line_bytes_) {
      throw LineTooLongError("Line longer than " + std::to_string(max_line_bytes_) + " bytes");
    }
    if (finished_ && scanned_ > 0) {
      std::string line = buffer_.substr(start_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer_.clear();
      start_ = scanned_ = 0;
      return line;
    }
    return std::nullopt;
  }
  size_t end = nl;
  if (end > start_ && buffer_[end - 1] == '\r') --end;
  if (max_line_bytes_ > 0 && end - start_ > max_line_bytes_) {
    throw LineTooLongError("Line longer than " + std::to_string(max_line_bytes_) + " bytes");
  }
  std::string line = buffer_.substr(start_, end - start_);
  start_ = nl + 1;
  scanned_ = 0;
  // Drop consumed bytes once they dominate the buffer, so that a long
  // stream costs linear time and bounded memory.
  if (start_ >= 4096 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return line;
}

std::optional<std::string> LineReader::next_line() {
  while (true) {
    if (auto line = take_buffered_line()) return line;
    if (finished_ || !source_) return std::nullopt;
    if (!source_->read(buffer_)) {
      if (source_->stopped()) {
        // A stopped transfer ends here; a half-received line is dropped.
        buffer_.clear();
        // Both offsets count into buffer_, so they must be reset whenever it is cleared.
        start_ = scanned_ = 0;
        finished_ = true;
        return std::nullopt;
      }
      finished_ = true;
    }
  }
}

}  // namespace zelo::engine::http
