#pragma once
// Splits a byte stream into lines, for server-sent events and for
// newline-delimited JSON alike. Lines end at "\n"; a "\r" before it is
// dropped. With a source stream, next_line() pulls more bytes as needed;
// without one, bytes are fed by hand (feed/finish). When the source is
// stopped, a half-received last line is dropped.
//
// A line may be bounded: once more than `max_line_bytes` bytes arrive without
// a line break, next_line() throws LineTooLongError instead of buffering on.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelo::engine::http {

class HttpStream;

class LineTooLongError : public std::length_error {
 public:
  using std::length_error::length_error;
};

class LineReader {
 public:
  // `max_line_bytes` 0 means no bound.
  explicit LineReader(HttpStream* source = nullptr, size_t max_line_bytes = 0)
      : source_(source), max_line_bytes_(max_line_bytes) {}

  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // No more bytes will come: a last line without a line break is handed out.
  void finish() { finished_ = true; }

  // The next line without its terminator, or nothing at the end of the
  // input (or, with a source, when it was stopped). Errors of the source
  // reach the caller.
  std::optional<std::string> next_line();

 private:
  std::optional<std::string> take_buffered_line();

  HttpStream* source_;
  size_t max_line_bytes_;
  std::string buffer_;
  size_t start_ = 0;     // first byte not yet handed out
  size_t scanned_ = 0;   // bytes from start_ already known to hold no "\n"
  bool finished_ = false;
};

}  // namespace zelo::engine::http
