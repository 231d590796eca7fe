#include "core/workspace/encoding_guess.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/common/regex_factory.h"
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
  // Of the latter, the letters in words that also hold a letter the
  // Turkish alphabet does not have: words no Turkish text writes.
  int64_t letters_in_foreign_words = 0;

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
    bool has_other = false;
    int64_t high = 0;
    for (; at < size; ++at) {
      const uint8_t cls = kByteClasses[p[at]];
      if (cls == kAsciiLetter) {
        has_ascii = true;
      } else if (cls != kNotLetter) {
        ++letters[cls];
        ++high;
        has_other = has_other || cls == kOtherLetter;
      } else {
        if (p[at] >= 0x80 && p[at] < 0xA0) census.c1 |= 1u << (p[at] - 0x80);
        ++at;
        break;
      }
    }
    (has_ascii ? census.letters_in_latin_words : census.letters_in_other_words) += high;
    if (!has_ascii && has_other) census.letters_in_foreign_words += high;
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

// The codec a declaration names, in the names Python and the markup
// languages use ("latin-1", "cp1254", "utf_8", "iso-8859-9", ...); nothing
// for a name no codec answers to, and for one whose text would not hold
// the ASCII of the declaration itself (UTF-16, UTF-32): a declaration is
// read from ASCII bytes, so only an encoding that keeps ASCII can be meant.
QTextCodec* declared_codec(QString name) {
  name = name.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
  for (const char* suffix : {"-unix", "-dos", "-mac"}) {
    if (name.endsWith(QLatin1String(suffix))) name.chop(static_cast<int>(std::strlen(suffix)));
  }
  static const QRegularExpression windows = common::make_regex(QStringLiteral(R"(\A(?:cp|windows-?)(125\d)\z)"));
  if (name.startsWith(QLatin1String("utf-8")) || name == QLatin1String("utf8")) {
    name = QStringLiteral("UTF-8");
  } else if (const QRegularExpressionMatch m = windows.match(name); m.hasMatch()) {
    name = QStringLiteral("windows-") + m.captured(1);
  } else {
    for (const char* latin1 : {"latin-1", "latin1", "iso-latin-1", "l1", "iso8859-1", "8859", "cp819", "latin"}) {
      if (name == QLatin1String(latin1)) name = QStringLiteral("ISO-8859-1");
    }
    for (const char* latin5 : {"latin-5", "latin5", "l5", "iso8859-9"}) {
      if (name == QLatin1String(latin5)) name = QStringLiteral("ISO-8859-9");
    }
  }
  QTextCodec* codec = QTextCodec::codecForName(name.toLatin1());
  if (!codec) return nullptr;
  const QString ascii = QStringLiteral("coding=<?xml charset");
  QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
  if (codec->fromUnicode(ascii.constData(), static_cast<int>(ascii.size()), &state) != ascii.toLatin1()) return nullptr;
  return codec;
}

// The line of `head` that begins at `from`, without its line break, and
// where the next one begins.
std::pair<QStringView, qsizetype> line_at(QStringView head, qsizetype from) {
  qsizetype end = head.indexOf(QLatin1Char('\n'), from);
  const qsizetype next = end < 0 ? head.size() : end + 1;
  if (end < 0) end = head.size();
  if (end > from && head.at(end - 1) == QLatin1Char('\r')) --end;
  return {head.mid(from, end - from), next};
}

// Where the name of the encoding a declaration names stands in `head`, and
// what kind of declaration it is.
struct NameSpan {
  qsizetype at = -1;
  qsizetype size = 0;
  Declaration::Kind kind = Declaration::Kind::Python;
};

// A Python "coding" comment on the first line, or on the second when the
// first holds only a comment or nothing, as Python reads one.
NameSpan python_declaration(QStringView head) {
  static const QRegularExpression declaration =
      common::make_regex(QStringLiteral(R"(\A[ \t\f]*#.*?coding[:=][ \t]*([-\w.]+))"));
  static const QRegularExpression comment_or_blank = common::make_regex(QStringLiteral(R"(\A[ \t\f]*(?:#.*)?\z)"));
  const auto [first, second_at] = line_at(head, 0);
  const QString first_line = first.toString();
  if (const QRegularExpressionMatch m = declaration.match(first_line); m.hasMatch())
    return {m.capturedStart(1), m.capturedLength(1), Declaration::Kind::Python};
  if (!comment_or_blank.match(first_line).hasMatch() || second_at >= head.size()) return {};
  const QRegularExpressionMatch m = declaration.match(line_at(head, second_at).first.toString());
  if (!m.hasMatch()) return {};
  return {second_at + m.capturedStart(1), m.capturedLength(1), Declaration::Kind::Python};
}

// An XML declaration at the start, or a <meta> charset among the first
// 1024 characters of markup (as a browser looks for it).
NameSpan markup_declaration(QStringView head) {
  static const QRegularExpression xml = common::make_regex(
      QStringLiteral(R"(\A\s*<\?xml\b[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["'][^>]*\?>)"));
  static const QRegularExpression meta = common::make_regex(
      QStringLiteral(R"(<meta\b[^>]*?\bcharset\s*=\s*["']?\s*([A-Za-z0-9._:-]+))"), common::RegexFlag::IgnoreCase);
  const QString start = head.left(1024).toString();
  if (const QRegularExpressionMatch m = xml.match(start); m.hasMatch())
    return {m.capturedStart(1), m.capturedLength(1), Declaration::Kind::Xml};
  const QRegularExpressionMatch m = meta.match(start);
  if (!m.hasMatch()) return {};
  return {m.capturedStart(1), m.capturedLength(1), Declaration::Kind::Meta};
}

// The declaration in `head` (its first lines and first 1024 characters):
// Python's first, then markup's; only one naming an encoding that keeps
// ASCII.
std::optional<Declaration> declaration_in_head(QStringView head) {
  NameSpan span = python_declaration(head);
  if (span.at < 0) span = markup_declaration(head);
  if (span.at < 0) return std::nullopt;
  QTextCodec* codec = declared_codec(head.mid(span.at, span.size).toString());
  if (!codec) return std::nullopt;
  return Declaration{codec->name(), span.at, span.size, span.kind};
}

// The head of a file's bytes as Latin-1 text (one unit per byte): its first
// two lines, and its first 1024 bytes.
QString head_of(const QByteArray& bytes) {
  qsizetype end = bytes.indexOf('\n');
  if (end >= 0) end = bytes.indexOf('\n', static_cast<int>(end + 1));
  const qsizetype size = bytes.size();
  if (end < 0) end = size;
  return QString::fromLatin1(bytes.constData(), static_cast<int>(std::max(std::min(size, qsizetype{1024}), end)));
}

// Whether `word` (letters only, none ASCII) is written as words of
// `script` are: every letter of that script, all small, all capitals, or
// one capital before small ones; a Greek final sigma only at the end.
bool reads_as_word_of(QStringView word, QChar::Script script) {
  bool small_seen = false;
  for (qsizetype at = 0; at < word.size(); ++at) {
    const QChar c = word.at(at);
    if (c.script() != script) return false;
    if (c.isLower()) {
      small_seen = true;
    } else if (at > 0 && small_seen) {
      return false;
    }
    if (c == QChar(0x03C2) && at + 1 < word.size()) return false;
  }
  return !(small_seen && word.size() > 1 && word.at(0).isUpper() && word.at(1).isUpper());
}

// The letters of `text` in words without an ASCII letter that read as
// words of `script`.
int64_t letters_in_words_of(const QString& text, QChar::Script script) {
  int64_t letters = 0;
  for (qsizetype at = 0; at < text.size();) {
    if (!text.at(at).isLetter()) {
      ++at;
      continue;
    }
    qsizetype end = at;
    bool ascii = false;
    for (; end < text.size() && text.at(end).isLetter(); ++end) {
      if (text.at(end).unicode() < 0x80) ascii = true;
    }
    if (!ascii && reads_as_word_of(QStringView(text).mid(at, end - at), script)) letters += end - at;
    at = end;
  }
  return letters;
}

// The scripts that write whole words in letters above ASCII, with their
// single-byte Windows encoding.
struct WholeWordScript {
  const char* encoding;
  QChar::Script script;
};
constexpr std::array<WholeWordScript, 2> kWholeWordScripts{{
    {"windows-1251", QChar::Script_Cyrillic},
    {"windows-1253", QChar::Script_Greek},
}};

// The encoding of the script whose words the bytes' words without an
// ASCII letter read as best: only one that decodes every byte, and reads
// at least one such word; the first listed on a tie.
std::optional<QByteArray> whole_word_script_encoding(const QByteArray& bytes) {
  std::optional<QByteArray> best;
  int64_t best_letters = 0;
  for (const WholeWordScript& candidate : kWholeWordScripts) {
    QTextCodec* codec = QTextCodec::codecForName(candidate.encoding);
    if (!codec || !decodes_exactly(codec, bytes)) continue;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), static_cast<int>(bytes.size()), &state);
    if (const int64_t letters = letters_in_words_of(text, candidate.script); letters > best_letters) {
      best_letters = letters;
      best = codec->name();
    }
  }
  return best;
}

// The choice after a byte-order mark: what the bytes allow of the
// declaration, then the bytes themselves.
EncodingGuess guess_from_bytes(const QByteArray& bytes, const Utf8Census& utf8,
                               const std::optional<Declaration>& declaration) {
  // Well-formed UTF-8 holding multi-byte sequences is UTF-8 whatever a
  // single-byte declaration says (old templates declare ISO-8859-1 over
  // UTF-8 pages); a declared single-byte encoding holds otherwise, when it
  // decodes every byte. A declared UTF-8 leaves the bytes to the rules: a
  // declaration the bytes break is not believed.
  if (utf8.invalid == 0 && utf8.multibyte > 0) return {QByteArrayLiteral("UTF-8"), 0, EncodingEvidence::Utf8};
  if (declaration && declaration->encoding != "UTF-8") {
    QTextCodec* codec = QTextCodec::codecForName(declaration->encoding);
    if (codec && decodes_exactly(codec, bytes)) return {declaration->encoding, 0, EncodingEvidence::Declared};
  }
  if (utf8.invalid == 0) return {QByteArrayLiteral("UTF-8"), 0, EncodingEvidence::Utf8};
  if (utf8.multibyte > utf8.invalid) return {QByteArrayLiteral("UTF-8"), 0, EncodingEvidence::MostlyUtf8};

  const SingleByteCensus census = count_single_byte(bytes);
  if (census.letters_in_other_words >= kOtherScriptLetters &&
      census.letters_in_other_words > census.letters_in_latin_words) {
    if (auto other = other_script_encoding(bytes)) return {std::move(*other), 0, EncodingEvidence::OtherScript};
  }
  if (census.letters_in_foreign_words >= kForeignWordLetters &&
      census.letters_in_foreign_words > census.letters_in_latin_words) {
    if (auto script = whole_word_script_encoding(bytes)) return {std::move(*script), 0, EncodingEvidence::OtherScript};
  }
  // A byte Windows-1254 leaves without a character that Western has (Ž ž)
  // rules Turkish out unless a letter only Turkish has says otherwise (then
  // the byte is a control character of ISO-8859-9 text): letters both
  // share ("über") are no such evidence.
  const bool western_only_byte = (census.c1 & kTurkish.undefined_c1 & ~kWestern.undefined_c1) != 0;
  const bool turkish = census.reads_as_turkish() && (census.turkish_only_letters > 0 || !western_only_byte);
  const SingleByteFamily& family = turkish ? kTurkish : kWestern;
  const bool only_controls = census.c1 != 0 && (census.c1 & ~family.undefined_c1) == 0;
  return {QByteArray(only_controls ? family.iso : family.windows), 0,
          turkish ? EncodingEvidence::TurkishLetters : EncodingEvidence::Western};
}

}  // namespace

EncodingGuess guess_encoding(const QByteArray& bytes) {
  if (const ByteOrderMark* mark = mark_at_start(bytes))
    return {QByteArray(mark->encoding), static_cast<int>(mark->bytes.size()), EncodingEvidence::ByteOrderMark};
  const Utf8Census utf8 = count_utf8(bytes.constData(), bytes.size());
  const std::optional<Declaration> declaration = declaration_in_head(head_of(bytes));
  EncodingGuess guess = guess_from_bytes(bytes, utf8, declaration);
  // A declaration the bytes overrule is named beside the choice.
  if (declaration && declaration->encoding != guess.encoding) guess.declared = declaration->encoding;
  return guess;
}

std::optional<Declaration> declaration_of_text(const QString& text) {
  // The first two lines and the first 1024 characters hold any declaration.
  qsizetype end = text.indexOf(QLatin1Char('\n'));
  if (end >= 0) end = text.indexOf(QLatin1Char('\n'), static_cast<int>(end + 1));
  const qsizetype size = text.size();
  if (end < 0) end = size;
  return declaration_in_head(QStringView(text).left(std::max(std::min(size, qsizetype{1024}), end)));
}

std::optional<QByteArray> declared_encoding_of_text(const QString& text) {
  const std::optional<Declaration> declaration = declaration_of_text(text);
  if (!declaration) return std::nullopt;
  return declaration->encoding;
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
