#include "core/workspace/encoding_guess.h"

#include <QTextCodec>
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/common/utf8_sequence.h"
#include "core/workspace/encoding_prober.h"

namespace zelo::workspace {
namespace {

struct ByteOrderMark {
  std::string_view bytes;
  const char* encoding;
};
// Longest first: the UTF-32 LE mark begins with the UTF-16 LE one.
constexpr std::array<ByteOrderMark, 5> kByteOrderMarks{{
    {std::string_view("\xEF\xBB\xBF", 3), "UTF-8"},
    {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
    {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
    {std::string_view("\xFF\xFE", 2), "UTF-16LE"},
    {std::string_view("\xFE\xFF", 2), "UTF-16BE"},
}};

const ByteOrderMark* mark_at_start(const QByteArray& bytes) {
  const std::string_view head(bytes.constData(), static_cast<size_t>(std::min<qsizetype>(bytes.size(), 4)));
  for (const ByteOrderMark& mark : kByteOrderMarks) {
    if (head.substr(0, mark.bytes.size()) == mark.bytes) return &mark;
  }
  return nullptr;
}

// Bytes 0x80-0x9F as bits (0x80 is bit 0).
constexpr uint32_t c1_bits(std::initializer_list<unsigned> bytes) {
  uint32_t bits = 0;
  for (const unsigned b : bytes) bits |= 1u << (b - 0x80);
  return bits;
}

// A single-byte family: its Windows encoding, its ISO sibling, and the
// bytes in 0x80-0x9F the Windows one leaves without a character.
struct SingleByteFamily {
  const char* windows;
  const char* iso;
  uint32_t undefined_c1;
};
constexpr SingleByteFamily kTurkish{"windows-1254", "ISO-8859-9", c1_bits({0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E})};
constexpr SingleByteFamily kWestern{"windows-1252", "ISO-8859-1", c1_bits({0x81, 0x8D, 0x8F, 0x90, 0x9D})};

// What a byte is in the Turkish and the Western reading alike.
enum ByteClass : uint8_t {
  kNotLetter,
  kAsciiLetter,
  // A non-ASCII letter (0xC0-0xFF but × and ÷): one only Turkish has (Ğ İ
  // Ş ğ ı ş in Turkish, Ð Ý Þ ð ý þ in Western), another of the Turkish
  // alphabet (Ç Ö Ü ç ö ü, and Â Î Û â î û of loanwords), or any other.
  kTurkishOnlyLetter,
  kTurkishLetter,
  kOtherLetter,
};

constexpr std::array<uint8_t, 256> kByteClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (unsigned b = 'A'; b <= 'Z'; ++b) classes[b] = classes[b | 0x20] = kAsciiLetter;
  for (unsigned b = 0xC0; b <= 0xFF; ++b) classes[b] = kOtherLetter;
  classes[0xD7] = classes[0xF7] = kNotLetter;
  for (const unsigned b : {0xC2, 0xC7, 0xCE, 0xD6, 0xDB, 0xDC, 0xE2, 0xE7, 0xEE, 0xF6, 0xFB, 0xFC})
    classes[b] = kTurkishLetter;
  for (const unsigned b : {0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE}) classes[b] = kTurkishOnlyLetter;
  return classes;
}();

// The bytes read as Turkish or Western text.
struct SingleByteCensus {
  // Letters only Turkish has; other letters of the Turkish alphabet; any
  // other non-ASCII letters.
  int64_t turkish_only_letters = 0;
  int64_t turkish_letters = 0;
  int64_t other_letters = 0;
  // Which bytes of 0x80-0x9F occur.
  uint32_t c1 = 0;
  // Non-ASCII letters in words (runs of letters) with an ASCII letter, and
  // in words without one.
  int64_t letters_in_latin_words = 0;
  int64_t letters_in_other_words = 0;

  bool reads_as_turkish() const {
    return turkish_only_letters > 0 || (turkish_letters > 0 && other_letters == 0);
  }
};

// Whether none of the eight bytes at `p` is above 0x7F.
bool eight_ascii_bytes(const unsigned char* p) {
  uint64_t block;
  std::memcpy(&block, p, sizeof block);
  return (block & 0x8080808080808080ULL) == 0;
}

// The first byte above 0x7F at or after `at`, or `size`.
qsizetype next_high_byte(const unsigned char* p, qsizetype at, qsizetype size) {
  while (at + 8 <= size && eight_ascii_bytes(p + at)) at += 8;
  while (at < size && p[at] < 0x80) ++at;
  return at;
}

SingleByteCensus count_single_byte(const QByteArray& bytes) {
  std::array<int64_t, 5> letters{};
  SingleByteCensus census;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype size = bytes.size();
  // ASCII alone decides nothing: only the words around non-ASCII bytes are
  // read, from their first non-ASCII byte to the end of the word.
  for (qsizetype at = next_high_byte(p, 0, size); at < size; at = next_high_byte(p, at, size)) {
    // The ASCII before it, if any, is the same word's when a letter.
    bool has_ascii = at > 0 && kByteClasses[p[at - 1]] == kAsciiLetter;
    int64_t high = 0;
    for (; at < size; ++at) {
      const uint8_t cls = kByteClasses[p[at]];
      if (cls == kAsciiLetter) {
        has_ascii = true;
      } else if (cls != kNotLetter) {
        ++letters[cls];
        ++high;
      } else {
        if (p[at] >= 0x80 && p[at] < 0xA0) census.c1 |= 1u << (p[at] - 0x80);
        ++at;
        break;
      }
    }
    (has_ascii ? census.letters_in_latin_words : census.letters_in_other_words) += high;
  }
  census.turkish_only_letters = letters[kTurkishOnlyLetter];
  census.turkish_letters = letters[kTurkishOnlyLetter] + letters[kTurkishLetter];
  census.other_letters = letters[kOtherLetter];
  return census;
}

// The lines of `bytes` that hold a non-ASCII byte, each with its line
// feed, together at most `limit` bytes: the evidence wherever it stands.
QByteArray lines_with_high_bytes(const QByteArray& bytes, qsizetype limit) {
  QByteArray sample;
  const char* data = bytes.constData();
  const qsizetype size = bytes.size();
  qsizetype line_start = 0;
  bool high = false;
  for (qsizetype at = 0; at < size && sample.size() < limit; ++at) {
    const auto b = static_cast<unsigned char>(data[at]);
    if (b >= 0x80) high = true;
    if (b != '\n' && at + 1 < size) continue;
    if (high) sample.append(data + line_start, std::min(at + 1 - line_start, limit - sample.size()));
    line_start = at + 1;
    high = false;
  }
  return sample;
}

// Whether `codec` decodes every byte and encodes the text back to them.
bool decodes_exactly(QTextCodec* codec, const QByteArray& bytes) {
  QTextCodec::ConverterState in(QTextCodec::IgnoreHeader);
  const QString text = codec->toUnicode(bytes.constData(), static_cast<int>(bytes.size()), &in);
  if (in.remainingChars > 0) return false;
  QTextCodec::ConverterState out(QTextCodec::IgnoreHeader);
  return codec->fromUnicode(text.constData(), static_cast<int>(text.size()), &out) == bytes;
}

// The detector's encoding for text of another script, when the bytes are
// exactly text in it; nothing when it has none, names the Turkish or
// Western family, or loses a byte.
std::optional<QByteArray> other_script_encoding(const QByteArray& bytes) {
  const QByteArray guess = probe_encoding(lines_with_high_bytes(bytes, kProbedBytes));
  QTextCodec* codec = guess.isEmpty() ? nullptr : QTextCodec::codecForName(guess);
  if (!codec) return std::nullopt;
  const QByteArray name = codec->name();
  for (const SingleByteFamily& family : {kTurkish, kWestern}) {
    if (name == family.windows || name == family.iso) return std::nullopt;
  }
  if (!decodes_exactly(codec, bytes)) return std::nullopt;
  return name;
}

}  // namespace

EncodingGuess guess_encoding(const QByteArray& bytes) {
  if (const ByteOrderMark* mark = mark_at_start(bytes))
    return {QByteArray(mark->encoding), static_cast<int>(mark->bytes.size()), EncodingEvidence::ByteOrderMark};
  const Utf8Census utf8 = count_utf8(bytes.constData(), bytes.size());
  if (utf8.invalid == 0) return {QByteArrayLiteral("UTF-8"), 0, EncodingEvidence::Utf8};
  if (utf8.multibyte > utf8.invalid) return {QByteArrayLiteral("UTF-8"), 0, EncodingEvidence::MostlyUtf8};

  const SingleByteCensus census = count_single_byte(bytes);
  if (census.letters_in_other_words >= kOtherScriptLetters &&
      census.letters_in_other_words > census.letters_in_latin_words) {
    if (auto other = other_script_encoding(bytes)) return {std::move(*other), 0, EncodingEvidence::OtherScript};
  }
  const bool turkish = census.reads_as_turkish();
  const SingleByteFamily& family = turkish ? kTurkish : kWestern;
  const bool only_controls = census.c1 != 0 && (census.c1 & ~family.undefined_c1) == 0;
  return {QByteArray(only_controls ? family.iso : family.windows), 0,
          turkish ? EncodingEvidence::TurkishLetters : EncodingEvidence::Western};
}

QByteArray byte_order_mark(const QByteArray& encoding) {
  for (const ByteOrderMark& mark : kByteOrderMarks) {
    if (encoding == mark.encoding) return QByteArray(mark.bytes.data(), static_cast<qsizetype>(mark.bytes.size()));
  }
  return {};
}

Utf8Census count_utf8(const char* data, int64_t size) {
  Utf8Census census;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  for (int64_t at = next_high_byte(p, 0, size); at < size; at = next_high_byte(p, at, size)) {
    // Every sequence of more than one byte goes on with a continuation
    // byte (10xxxxxx): most bytes of single-byte text are told at once.
    const bool continued = at + 1 < size && (p[at + 1] & 0xC0) == 0x80;
    if (const int length = continued ? common::utf8_sequence_length(p, at, size) : 0; length > 0) {
      ++census.multibyte;
      at += length;
      continue;
    }
    if (census.first_invalid < 0) census.first_invalid = at;
    ++census.invalid;
    ++at;
  }
  return census;
}

}  // namespace zelo::workspace
