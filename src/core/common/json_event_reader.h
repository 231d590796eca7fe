#pragma once
// Reads one JSON text from an open file descriptor as a stream of events,
// without building a tree, so a file of any size is read with memory bounded
// by its largest string. The grammar is strict (RFC 8259): UTF-8 text,
// escapes and surrogate pairs checked, and after the one top-level value
// only white space may follow up to the end of the file (a NUL byte there is
// an error, not an end).
//
// Strings are scanned in runs of plain ASCII and appended in blocks, so long
// strings (Base64 file contents) read at memory speed. Containers are
// tracked on an explicit stack: deep nesting cannot exhaust the call stack.
//
// Failures are reported by byte offset only (the caller turns it into a line
// and column when it needs to); the text is never quoted. One reader per
// read; any thread.
#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zelo::common {

// The events of one JSON text. A handler that answers false stops the read.
// A string handed to `key` or `string_value` may be moved from.
//
// During each call `span()` gives the event's bytes, as offsets from the
// start of the read (a byte-order mark counted): the
// opening bracket of a container, its closing bracket, the quoted key or
// string, the number, the literal. A caller that keeps the text can cut
// a value out of it by them.
class JsonEventHandler {
 public:
  struct Span {
    size_t begin = 0;
    size_t end = 0;
  };
  virtual ~JsonEventHandler() = default;
  virtual bool start_container(bool object) = 0;
  virtual bool end_container() = 0;
  virtual bool key(std::string& name) = 0;
  virtual bool string_value(std::string& text) = 0;
  virtual bool number_value(double value) = 0;
  // true, false or null.
  virtual bool literal_value() = 0;
  // Asked before each string value (not a key): whether its text is
  // wanted. A string that is not is checked as strictly but not copied,
  // and `string_value` gets it empty: a scan that needs only where the
  // values stand reads at memory speed.
  virtual bool wants_string_text() { return true; }

  const Span& span() const { return span_; }

 private:
  friend class JsonEventSpans;
  Span span_;
};

struct JsonReadOutcome {
  enum class Kind {
    Complete,   // one valid value, then only white space to the end
    Stopped,    // the handler answered false
    Invalid,    // not valid JSON text: see `offset`
    ReadError,  // the descriptor could not be read: see `read_error`
  };
  Kind kind = Kind::Complete;
  // Invalid: the byte offset (after a byte-order mark) of the first byte
  // that cannot continue the text; the text's length when it ends early.
  size_t offset = 0;
  // Bytes of a leading UTF-8 byte-order mark that were passed over.
  size_t bom_bytes = 0;
  // The errno of a failed read.
  int read_errno = 0;
};

// Reads from the descriptor's current position to its end. A leading UTF-8
// byte-order mark is passed over; a partial one is invalid at offset 0.
JsonReadOutcome read_json_events(int fd, JsonEventHandler& handler);
// The same, handing `seen` each block of bytes as it is read (from the
// descriptor's position on), so the caller can digest what was parsed
// without reading it twice.
JsonReadOutcome read_json_events(int fd, JsonEventHandler& handler, const std::function<void(std::string_view)>& seen);
// The same over bytes held in memory (none are copied but strings).
JsonReadOutcome read_json_events(std::string_view bytes, JsonEventHandler& handler);

}  // namespace zelo::common
