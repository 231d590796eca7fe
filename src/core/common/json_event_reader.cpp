#include "core/common/json_event_reader.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <vector>

#include "core/common/utf8_sequence.h"

namespace zelo::common {
namespace {

constexpr size_t kBufferBytes = 256 * 1024;
constexpr int kEnd = -1;

// Bytes that may be copied into a string as they stand: printable ASCII
// other than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Whether none of eight bytes needs a look of its own: each is printable
// ASCII other than the quote and the backslash.
inline bool eight_plain(const unsigned char* at) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  const auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // A byte of 0x80 or more, one below 0x20, a quote, a backslash.
  return ((word | ((word - kOnes * 0x20) & ~word)) & kHighs) == 0 && !has_zero(word ^ (kOnes * '"')) &&
         !has_zero(word ^ (kOnes * '\\'));
}

// The end of the run from `at` of bytes a string holds as they stand:
// plain ASCII and well-formed UTF-8 sequences within the block.
inline const unsigned char* plain_run(const unsigned char* at, const unsigned char* end) {
  while (at < end) {
    while (end - at >= 8 && eight_plain(at)) at += 8;
    if (at == end) break;
    if (kPlain[*at]) {
      ++at;
      continue;
    }
    if (*at < 0x80) break;
    // A sequence cut by the block's end, or a bad one, is left to the byte
    // by byte road, which finds the fault's offset.
    const int sequence = utf8_sequence_length(at, 0, end - at);
    if (sequence <= 1) break;
    at += sequence;
  }
  return at;
}

class ByteSource {
 public:
  ByteSource(int fd, const std::function<void(std::string_view)>* seen)
      : fd_(fd), buffer_(kBufferBytes), data_(buffer_.data()), seen_(seen) {}
  // Bytes in memory: one block, never refilled.
  explicit ByteSource(std::string_view bytes) : data_(bytes.data()), len_(bytes.size()) {}

  int peek() {
    if (pos_ == len_ && !fill()) return kEnd;
    return static_cast<unsigned char>(data_[pos_]);
  }
  int get() {
    const int c = peek();
    if (c != kEnd) ++pos_;
    return c;
  }
  // Offset of the next byte from the start of the read.
  size_t offset() const { return base_ + pos_; }
  int read_errno() const { return errno_; }

  // Passes over the run of bytes that starts here and needs no decoding
  // (plain_run), appending it to `out` unless that is null.
  void take_plain(std::string* out) {
    for (;;) {
      if (pos_ == len_ && !fill()) return;
      const auto* from = reinterpret_cast<const unsigned char*>(data_ + pos_);
      const auto* end = reinterpret_cast<const unsigned char*>(data_ + len_);
      const unsigned char* at = plain_run(from, end);
      if (out) out->append(data_ + pos_, static_cast<size_t>(at - from));
      pos_ += static_cast<size_t>(at - from);
      if (at < end) return;
    }
  }

  void skip_white_space() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) ++pos_;
  }

 private:
  bool fill() {
    if (errno_ != 0 || fd_ < 0) return false;
    base_ += len_;
    pos_ = len_ = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) errno_ = errno;
      if (n <= 0) return false;
      len_ = static_cast<size_t>(n);
      if (seen_ && *seen_) (*seen_)(std::string_view(data_, len_));
      return true;
    }
  }

  int fd_ = -1;
  std::vector<char> buffer_;
  const char* data_ = nullptr;
  size_t pos_ = 0;
  size_t len_ = 0;
  size_t base_ = 0;
  int errno_ = 0;
  const std::function<void(std::string_view)>* seen_ = nullptr;
};

}  // namespace

// Sets the span a handler reads during its call.
class JsonEventSpans {
 public:
  static void set(JsonEventHandler& handler, size_t begin, size_t end) { handler.span_ = {begin, end}; }
};

namespace {

// A failure at a byte offset, carried out of the nested steps.
struct Invalid {
  size_t offset;
};

class Reader {
 public:
  Reader(ByteSource& in, JsonEventHandler& handler) : in_(in), handler_(handler) {}

  // False when the handler stopped the read.
  bool run() {
    enum class Want { Value, ValueOrClose, KeyOrClose, Key, CommaOrClose };
    std::vector<bool> objects;  // the open containers, innermost last
    Want want = Want::Value;
    size_t begin = 0;
    for (;;) {
      in_.skip_white_space();
      const int c = in_.peek();
      // Each case either goes on to the next token (continue) or ends a
      // value or a container (break).
      switch (want) {
        case Want::ValueOrClose:
          if (c == ']') {
            if (!close(objects)) return false;
            break;
          }
          [[fallthrough]];
        case Want::Value:
          if (c == '{' || c == '[') {
            spans(in_.offset(), in_.offset() + 1);
            in_.get();
            if (!handler_.start_container(c == '{')) return false;
            objects.push_back(c == '{');
            want = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
            continue;
          }
          if (!scalar(c)) return false;
          break;
        case Want::KeyOrClose:
          if (c == '}') {
            if (!close(objects)) return false;
            break;
          }
          [[fallthrough]];
        case Want::Key:
          if (c != '"') throw Invalid{in_.offset()};
          begin = in_.offset();
          in_.get();
          read_string(true);
          spans(begin, in_.offset());
          if (!handler_.key(text_)) return false;
          in_.skip_white_space();
          expect(':');
          want = Want::Value;
          continue;
        case Want::CommaOrClose:
          if (c == ',') {
            in_.get();
            want = objects.back() ? Want::Key : Want::Value;
            continue;
          }
          if (c != (objects.back() ? '}' : ']')) throw Invalid{in_.offset()};
          if (!close(objects)) return false;
          break;
      }
      if (objects.empty()) {
        // The top-level value is complete: only white space may follow.
        in_.skip_white_space();
        if (in_.peek() != kEnd) throw Invalid{in_.offset()};
        return true;
      }
      want = Want::CommaOrClose;
    }
  }

 private:
  void spans(size_t begin, size_t end) { JsonEventSpans::set(handler_, begin, end); }

  bool close(std::vector<bool>& objects) {
    spans(in_.offset(), in_.offset() + 1);
    in_.get();
    objects.pop_back();
    return handler_.end_container();
  }

  void expect(int wanted) {
    if (in_.peek() != wanted) throw Invalid{in_.offset()};
    in_.get();
  }

  bool scalar(int c) {
    const size_t begin = in_.offset();
    switch (c) {
      case '"':
        in_.get();
        read_string(handler_.wants_string_text());
        spans(begin, in_.offset());
        return handler_.string_value(text_);
      case 't':
        for (const char* p = "true"; *p; ++p) expect(*p);
        spans(begin, in_.offset());
        return handler_.literal_value();
      case 'f':
        for (const char* p = "false"; *p; ++p) expect(*p);
        spans(begin, in_.offset());
        return handler_.literal_value();
      case 'n':
        for (const char* p = "null"; *p; ++p) expect(*p);
        spans(begin, in_.offset());
        return handler_.literal_value();
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          const double value = read_number();
          spans(begin, in_.offset());
          return handler_.number_value(value);
        }
        throw Invalid{in_.offset()};
    }
  }

  bool digit() const {
    const int c = in_.peek();
    return c >= '0' && c <= '9';
  }
  void take_digit() { number_ += static_cast<char>(in_.get()); }
  void take_digits() {
    if (!digit()) throw Invalid{in_.offset()};
    while (digit()) take_digit();
  }

  double read_number() {
    number_.clear();
    if (in_.peek() == '-') take_digit();
    if (in_.peek() == '0') take_digit();
    else take_digits();
    if (in_.peek() == '.') {
      take_digit();
      take_digits();
    }
    if (in_.peek() == 'e' || in_.peek() == 'E') {
      take_digit();
      if (in_.peek() == '+' || in_.peek() == '-') take_digit();
      take_digits();
    }
    double value = 0;
    // from_chars reads no locale; a value out of range stays 0, which no
    // caller takes for anything.
    std::from_chars(number_.data(), number_.data() + number_.size(), value);
    return value;
  }

  unsigned hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = in_.peek();
      unsigned digit = 0;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else throw Invalid{in_.offset()};
      in_.get();
      value = value * 16 + digit;
    }
    return value;
  }

  void append_utf8(unsigned code) {
    if (code < 0x80) {
      text_ += static_cast<char>(code);
    } else if (code < 0x800) {
      text_ += static_cast<char>(0xC0 | (code >> 6));
      text_ += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text_ += static_cast<char>(0xE0 | (code >> 12));
      text_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text_ += static_cast<char>(0xF0 | (code >> 18));
      text_ += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  void read_escape() {
    const int c = in_.peek();
    const char* simple = "\"\\/bfnrt";
    const char* meant = "\"\\/\b\f\n\r\t";
    for (int i = 0; simple[i]; ++i) {
      if (c == simple[i]) {
        in_.get();
        text_ += meant[i];
        return;
      }
    }
    if (c != 'u') throw Invalid{in_.offset()};
    in_.get();
    unsigned code = hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) throw Invalid{in_.offset()};
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate must be followed by the escape of a low one.
      expect('\\');
      expect('u');
      const unsigned low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) throw Invalid{in_.offset()};
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(code);
  }

  // One well-formed UTF-8 sequence whose lead byte is next.
  void read_multibyte() {
    const size_t at = in_.offset();
    const int lead = in_.get();
    int more = 0;
    int low = 0x80;
    int high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) more = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) more = 2;
    else if (lead >= 0xF0 && lead <= 0xF4) more = 3;
    else throw Invalid{at};
    // The second byte's range rules out overlong forms, surrogates and code
    // points past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    else if (lead == 0xED) high = 0x9F;
    else if (lead == 0xF0) low = 0x90;
    else if (lead == 0xF4) high = 0x8F;
    text_ += static_cast<char>(lead);
    for (int i = 0; i < more; ++i) {
      const int c = in_.peek();
      if (c < low || c > high) throw Invalid{in_.offset()};
      text_ += static_cast<char>(in_.get());
      low = 0x80;
      high = 0xBF;
    }
  }

  // The string whose opening quote was read, into text_; checked but left
  // out (text_ empty) unless `keep`.
  void read_string(bool keep) {
    text_.clear();
    for (;;) {
      in_.take_plain(keep ? &text_ : nullptr);
      const int c = in_.peek();
      if (c == '"') {
        in_.get();
        if (!keep) text_.clear();
        return;
      }
      if (c == '\\') {
        in_.get();
        read_escape();
      } else if (c >= 0x80) {
        read_multibyte();
      } else {
        // A control byte, or the end of the file inside the string.
        throw Invalid{in_.offset()};
      }
    }
  }

  ByteSource& in_;
  JsonEventHandler& handler_;
  std::string text_;
  std::string number_;
};

}  // namespace

namespace {

JsonReadOutcome read_events(ByteSource& in, JsonEventHandler& handler) {
  JsonReadOutcome outcome;
  static const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
  while (outcome.bom_bytes < 3 && in.peek() == kBom[outcome.bom_bytes]) {
    in.get();
    ++outcome.bom_bytes;
  }
  if (outcome.bom_bytes != 0 && outcome.bom_bytes != 3) {
    outcome.kind = in.read_errno() ? JsonReadOutcome::Kind::ReadError : JsonReadOutcome::Kind::Invalid;
    outcome.read_errno = in.read_errno();
    outcome.bom_bytes = 0;
    return outcome;
  }
  try {
    Reader reader(in, handler);
    outcome.kind = reader.run() ? JsonReadOutcome::Kind::Complete : JsonReadOutcome::Kind::Stopped;
  } catch (const Invalid& invalid) {
    outcome.kind = JsonReadOutcome::Kind::Invalid;
    outcome.offset = invalid.offset - outcome.bom_bytes;
  }
  // A failed read looks like an early end: it is told apart here.
  if (in.read_errno() != 0) {
    outcome.kind = JsonReadOutcome::Kind::ReadError;
    outcome.read_errno = in.read_errno();
  }
  return outcome;
}

}  // namespace

JsonReadOutcome read_json_events(int fd, JsonEventHandler& handler) {
  ByteSource in(fd, nullptr);
  return read_events(in, handler);
}

JsonReadOutcome read_json_events(int fd, JsonEventHandler& handler, const std::function<void(std::string_view)>& seen) {
  ByteSource in(fd, &seen);
  return read_events(in, handler);
}

JsonReadOutcome read_json_events(std::string_view bytes, JsonEventHandler& handler) {
  ByteSource in(bytes);
  return read_events(in, handler);
}

}  // namespace zelo::common
