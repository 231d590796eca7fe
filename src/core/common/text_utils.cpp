/*
 * Counts, cuts, strips, splits and case-maps QString text by code point where Python would, and
 * shortens long error texts after masking secrets. The index helpers walk the UTF-16 units and
 * take a surrogate pair as one step; the slicing functions all turn code-point positions into unit
 * positions through them. Case mapping and character stripping instead unpack the text into code
 * points and rebuild it with append_cp. The bounded forms mask first, measure again and only then
 * cut, an order that must stay. No function here keeps state between calls.
 */
#include "core/common/text_utils.h"

#include "core/common/held_secrets.h"
#include "core/common/masked_cut.h"
#include "core/common/secret_mask.h"

#include <QTextCodec>
#include <QVector>
#include <algorithm>
#include <iterator>

namespace zelo::common {
namespace {

// Decodes the code points of a QString (lone surrogates are kept as is).
QVector<char32_t> code_points(const QString& text) {
  QVector<char32_t> out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
      out.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
      // Steps over the low half, which is already part of the code point just added.
      ++i;
    } else {
      out.push_back(c.unicode());
    }
  }
  return out;
}

// Reverses code_points() for one value; a lone surrogate fits in one unit and goes back unchanged.
void append_cp(QString& out, char32_t cp) {
  if (QChar::requiresSurrogates(cp)) {
    out.append(QChar(QChar::highSurrogate(cp)));
    out.append(QChar(QChar::lowSurrogate(cp)));
  } else {
    out.append(QChar(static_cast<char16_t>(cp)));
  }
}

// Special full case mappings that Python applies and QString does not
// (QString uses the simple one-to-one mapping).
bool append_special_lower(QString& out, char32_t cp) {
  // Lowers to two code points, "i" and a combining dot, which a one-to-one mapping cannot give.
  if (cp == 0x0130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE
    out.append(QChar(u'i'));
    out.append(QChar(static_cast<char16_t>(0x0307)));
    return true;
  }
  return false;
}

// Returns false without touching out when cp is not listed, so the caller then applies the simple
// mapping.
bool append_special_upper(QString& out, char32_t cp) {
  switch (cp) {
    case 0x00DF:  // ß -> SS
      out.append(QStringLiteral("SS"));
      return true;
    case 0xFB00: out.append(QStringLiteral("FF")); return true;
    case 0xFB01: out.append(QStringLiteral("FI")); return true;
    case 0xFB02: out.append(QStringLiteral("FL")); return true;
    case 0xFB03: out.append(QStringLiteral("FFI")); return true;
    case 0xFB04: out.append(QStringLiteral("FFL")); return true;
    case 0x0149: out.append(QChar(0x02BC)); out.append(QChar(u'N')); return true;
    default: return false;
  }
}

}  // namespace

qsizetype cp_length(const QString& text) { return cp_length(QStringView(text)); }

// Counts a pair once and a lone surrogate as one: "a", an emoji and "b" take four units but give
// 3.
qsizetype cp_length(QStringView text) {
  qsizetype n = 0;
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i, ++n) {
    if (text.at(i).isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) ++i;
  }
  return n;
}

// Stops at the end of the text, so an index past it gives text.size(), and a negative one gives 0.
qsizetype cp_index_to_utf16(const QString& text, qsizetype cp_index) {
  qsizetype i = 0;
  const qsizetype size = text.size();
  for (qsizetype k = 0; k < cp_index && i < size; ++k) {
    if (text.at(i).isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) i += 2;
    else i += 1;
  }
  return i;
}

// An index inside a pair counts the whole pair: for "a" plus an emoji, unit index 2 gives 2, the
// same as index 3.
qsizetype utf16_index_to_cp(const QString& text, qsizetype utf16_index) {
  qsizetype n = 0;
  const qsizetype limit = std::min<qsizetype>(utf16_index, text.size());
  for (qsizetype i = 0; i < limit; ++i, ++n) {
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
  }
  return n;
}

QString py_slice(const QString& text, qsizetype start, bool has_end, qsizetype end) {
  const qsizetype len = cp_length(text);
  // Negative positions count from the end, then both ends are clamped as Python does: with len 5,
  // -2 becomes 3, -9 becomes 0 and 8 becomes 5.
  auto norm = [len](qsizetype v) {
    if (v < 0) v += len;
    return std::clamp<qsizetype>(v, 0, len);
  };
  const qsizetype s = norm(start);
  const qsizetype e = has_end ? norm(end) : len;
  // Crossed or equal bounds give an empty text, so the length passed to mid() below is always
  // positive.
  if (e <= s) return QString();
  const qsizetype s16 = cp_index_to_utf16(text, s);
  const qsizetype e16 = cp_index_to_utf16(text, e);
  return text.mid(s16, e16 - s16);
}

// An end of -1 equals npos and means "to the end" here; to drop the last character call
// py_slice(text, 0, true, -1).
QString cp_slice(const QString& text, qsizetype start, qsizetype end) {
  return py_slice(text, start, end != npos, end);
}

QString cp_slice_from_end(const QString& text, qsizetype count) {
  // Without this, a count of 0 would become start 0 and return the whole text instead of nothing.
  if (count <= 0) return QString();
  return py_slice(text, -count, false, 0);
}

QString cp_left(const QString& text, qsizetype max_chars) {
  // Unlike Python's text[:n], a negative count gives an empty text and does not count from the
  // end.
  if (max_chars <= 0) return QString();
  return text.left(cp_index_to_utf16(text, max_chars));
}

// The suffix comes on top of max_chars: "abcdef" with 3 and "..." gives "abc...", six characters
// long.
QString cp_truncate(const QString& text, qsizetype max_chars, const QString& suffix) {
  if (cp_length(text) <= max_chars) return text;
  return cp_left(text, max_chars) + suffix;
}

namespace {

std::string left_out_line(long long count, const char* what) {
  return "\n[" + std::to_string(count) + " more " + what + " of this text were left out]";
}

}  // namespace

// A text that is cut has every secret the application holds masked first,
// so no cut leaves the beginning of one behind that the mask would no
// longer know.
QString bounded_error_text(const QString& text, qsizetype limit) {
  // A text that fits is returned as it is, without masking, because nothing is cut from it.
  if (text.size() <= limit) return text;
  const QString masked = masked_whole(text);
  // Masking can change the length, so the limit is tested again; a text that now fits needs no cut
  // and no closing line.
  if (masked.size() <= limit) return masked;
  qsizetype kept = limit;
  // If the last kept unit is the first half of a pair, it moves to the part left out.
  if (kept > 0 && masked.at(kept - 1).isHighSurrogate()) --kept;
  // The limit counts UTF-16 units but the reported number counts code points, so an emoji left out
  // adds one, not two. The closing line itself comes on top of the limit.
  const qsizetype left_out = cp_length(QStringView(masked).mid(kept));
  return masked.left(kept) + QString::fromStdString(left_out_line(left_out, "characters"));
}

namespace {

// The length of the first `limit` bytes of UTF-8 text, back to the first
// byte of a character.
size_t utf8_cut(std::string_view text, size_t limit) {
  // Needs limit < text.size(), because text[kept] is read at once; both callers have returned
  // before that fails. Bytes of the form 10xxxxxx continue a character, so the cut moves back over
  // them: in "aé" (61 C3 A9) a limit of 2 lands on A9 and becomes 1, which drops "é" whole.
  size_t kept = limit;
  while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
  return kept;
}

}  // namespace

std::string bounded_error_text_utf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  const std::string masked = held_secret_mask()->apply_utf8(text);
  if (masked.size() <= limit) return masked;
  const size_t kept = utf8_cut(masked, limit);
  // Here both the limit and the reported number count bytes of the masked text, not of the text
  // passed in.
  return masked.substr(0, kept) + left_out_line(static_cast<long long>(masked.size() - kept), "bytes");
}

// Follows the same steps as bounded_error_text_utf8(), but adds no line about what was left out,
// so the result does not show that it was cut.
QString quoted_prefix(std::string_view bytes, size_t max_bytes) {
  if (bytes.size() <= max_bytes) return from_utf8(bytes);
  const std::string masked = held_secret_mask()->apply_utf8(bytes);
  if (masked.size() <= max_bytes) return from_utf8(masked);
  return from_utf8(std::string_view(masked).substr(0, utf8_cut(masked, max_bytes)));
}

QString replace_lone_surrogates(const QString& text) {
  QString out = text;
  const qsizetype size = out.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = out.at(i);
    if (c.isHighSurrogate() && i + 1 < size && out.at(i + 1).isLowSurrogate()) {
      // A proper pair is skipped as a whole; otherwise its low half would look unpaired on the
      // next round and be replaced.
      ++i;
    } else if (c.isSurrogate()) {
      out[static_cast<int>(i)] = QChar(QChar::ReplacementCharacter);
    }
  }
  return out;
}

QString py_lower(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (char32_t cp : code_points(text)) {
    // The special mapping must be tried first, since append_cp() would otherwise add the
    // one-to-one form. py_upper() works the same way.
    if (append_special_lower(out, cp)) continue;
    append_cp(out, QChar::toLower(cp));
  }
  return out;
}

QString py_upper(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (char32_t cp : code_points(text)) {
    if (append_special_upper(out, cp)) continue;
    append_cp(out, QChar::toUpper(cp));
  }
  return out;
}

namespace {
// The code points whose full case folding is more than one code point
// (the "F" entries of the Unicode case-folding table); every other code
// point folds to one, as QChar::toCaseFolded gives it.
struct FullFold {
  char32_t cp;
  // Zero-terminated UTF-16, which lets fromUtf16() find the end without a stored length.
  const char16_t* folded;
};
// Must stay sorted by cp with no duplicates, because py_casefold() searches it by halves; an entry
// out of order could be missed.
constexpr FullFold kFullFolds[] = {
    {0x00DF, u"\u0073\u0073"},
    {0x0130, u"\u0069\u0307"},
    {0x0149, u"\u02BC\u006E"},
    {0x01F0, u"\u006A\u030C"},
    {0x0390, u"\u03B9\u0308\u0301"},
    {0x03B0, u"\u03C5\u0308\u0301"},
    {0x0587, u"\u0565\u0582"},
    {0x1E96, u"\u0068\u0331"},
    {0x1E97, u"\u0074\u0308"},
    {0x1E98, u"\u0077\u030A"},
    {0x1E99, u"\u0079\u030A"},
    {0x1E9A, u"\u0061\u02BE"},
    {0x1E9E, u"\u0073\u0073"},
    {0x1F50, u"\u03C5\u0313"},
    {0x1F52, u"\u03C5\u0313\u0300"},
    {0x1F54, u"\u03C5\u0313\u0301"},
    {0x1F56, u"\u03C5\u0313\u0342"},
    {0x1F80, u"\u1F00\u03B9"},
    {0x1F81, u"\u1F01\u03B9"},
    {0x1F82, u"\u1F02\u03B9"},
    {0x1F83, u"\u1F03\u03B9"},
    {0x1F84, u"\u1F04\u03B9"},
    {0x1F85, u"\u1F05\u03B9"},
    {0x1F86, u"\u1F06\u03B9"},
    {0x1F87, u"\u1F07\u03B9"},
    {0x1F88, u"\u1F00\u03B9"},
    {0x1F89, u"\u1F01\u03B9"},
    {0x1F8A, u"\u1F02\u03B9"},
    {0x1F8B, u"\u1F03\u03B9"},
    {0x1F8C, u"\u1F04\u03B9"},
    {0x1F8D, u"\u1F05\u03B9"},
    {0x1F8E, u"\u1F06\u03B9"},
    {0x1F8F, u"\u1F07\u03B9"},
    {0x1F90, u"\u1F20\u03B9"},
    {0x1F91, u"\u1F21\u03B9"},
    {0x1F92, u"\u1F22\u03B9"},
    {0x1F93, u"\u1F23\u03B9"},
    {0x1F94, u"\u1F24\u03B9"},
    {0x1F95, u"\u1F25\u03B9"},
    {0x1F96, u"\u1F26\u03B9"},
    {0x1F97, u"\u1F27\u03B9"},
    {0x1F98, u"\u1F20\u03B9"},
    {0x1F99, u"\u1F21\u03B9"},
    {0x1F9A, u"\u1F22\u03B9"},
    {0x1F9B, u"\u1F23\u03B9"},
    {0x1F9C, u"\u1F24\u03B9"},
    {0x1F9D, u"\u1F25\u03B9"},
    {0x1F9E, u"\u1F26\u03B9"},
    {0x1F9F, u"\u1F27\u03B9"},
    {0x1FA0, u"\u1F60\u03B9"},
    {0x1FA1, u"\u1F61\u03B9"},
    {0x1FA2, u"\u1F62\u03B9"},
    {0x1FA3, u"\u1F63\u03B9"},
    {0x1FA4, u"\u1F64\u03B9"},
    {0x1FA5, u"\u1F65\u03B9"},
    {0x1FA6, u"\u1F66\u03B9"},
    {0x1FA7, u"\u1F67\u03B9"},
    {0x1FA8, u"\u1F60\u03B9"},
    {0x1FA9, u"\u1F61\u03B9"},
    {0x1FAA, u"\u1F62\u03B9"},
    {0x1FAB, u"\u1F63\u03B9"},
    {0x1FAC, u"\u1F64\u03B9"},
    {0x1FAD, u"\u1F65\u03B9"},
    {0x1FAE, u"\u1F66\u03B9"},
    {0x1FAF, u"\u1F67\u03B9"},
    {0x1FB2, u"\u1F70\u03B9"},
    {0x1FB3, u"\u03B1\u03B9"},
    {0x1FB4, u"\u03AC\u03B9"},
    {0x1FB6, u"\u03B1\u0342"},
    {0x1FB7, u"\u03B1\u0342\u03B9"},
    {0x1FBC, u"\u03B1\u03B9"},
    {0x1FC2, u"\u1F74\u03B9"},
    {0x1FC3, u"\u03B7\u03B9"},
    {0x1FC4, u"\u03AE\u03B9"},
    {0x1FC6, u"\u03B7\u0342"},
    {0x1FC7, u"\u03B7\u0342\u03B9"},
    {0x1FCC, u"\u03B7\u03B9"},
    {0x1FD2, u"\u03B9\u0308\u0300"},
    {0x1FD3, u"\u03B9\u0308\u0301"},
    {0x1FD6, u"\u03B9\u0342"},
    {0x1FD7, u"\u03B9\u0308\u0342"},
    {0x1FE2, u"\u03C5\u0308\u0300"},
    {0x1FE3, u"\u03C5\u0308\u0301"},
    {0x1FE4, u"\u03C1\u0313"},
    {0x1FE6, u"\u03C5\u0342"},
    {0x1FE7, u"\u03C5\u0308\u0342"},
    {0x1FF2, u"\u1F7C\u03B9"},
    {0x1FF3, u"\u03C9\u03B9"},
    {0x1FF4, u"\u03CE\u03B9"},
    {0x1FF6, u"\u03C9\u0342"},
    {0x1FF7, u"\u03C9\u0342\u03B9"},
    {0x1FFC, u"\u03C9\u03B9"},
    {0xFB00, u"\u0066\u0066"},
    {0xFB01, u"\u0066\u0069"},
    {0xFB02, u"\u0066\u006C"},
    {0xFB03, u"\u0066\u0066\u0069"},
    {0xFB04, u"\u0066\u0066\u006C"},
    {0xFB05, u"\u0073\u0074"},
    {0xFB06, u"\u0073\u0074"},
    {0xFB13, u"\u0574\u0576"},
    {0xFB14, u"\u0574\u0565"},
    {0xFB15, u"\u0574\u056B"},
    {0xFB16, u"\u057E\u0576"},
    {0xFB17, u"\u0574\u056D"},
};
}  // namespace

// Folds each code point by itself: in "Straße" the "ß" is found in the table and adds "ss", the
// other letters fold one to one, and the result is "strasse".
QString py_casefold(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (char32_t cp : code_points(text)) {
    const auto* end = std::end(kFullFolds);
    const auto* hit = std::lower_bound(std::begin(kFullFolds), end, cp,
                                       [](const FullFold& f, char32_t value) { return f.cp < value; });
    // lower_bound gives the first entry not below cp, which need not be cp itself: "a" (0x61)
    // lands on 0x00DF, and a cp above the last entry gives end.
    if (hit != end && hit->cp == cp) {
      out += QString::fromUtf16(hit->folded);
      continue;
    }
    append_cp(out, QChar::toCaseFolded(cp));
  }
  return out;
}

bool py_isspace(char32_t cp) {
  // Python: characters with bidirectional type WS, B or S, or category Zs.
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The run of spaces from U+2000 to U+200A, tested as a range instead of eleven cases.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Testing single UTF-16 units is enough here and in the other white-space functions: no code point
// that py_isspace() accepts needs a surrogate pair, and surrogates are not accepted.
QString py_lstrip(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && py_isspace(text.at(i).unicode())) ++i;
  return text.mid(i);
}

QString py_rstrip(const QString& text) {
  qsizetype e = text.size();
  while (e > 0 && py_isspace(text.at(e - 1).unicode())) --e;
  return text.left(e);
}

QString py_strip(const QString& text) { return py_lstrip(py_rstrip(text)); }

// The order of chars does not matter, as it is a set and not a prefix: "abcab" stripped of "ba"
// gives "c". Comparing code points keeps half of an emoji from matching another emoji that shares
// that half.
QString py_strip_chars(const QString& text, const QString& chars) {
  const auto set = code_points(chars);
  const auto cps = code_points(text);
  qsizetype s = 0, e = cps.size();
  while (s < e && set.contains(cps[s])) ++s;
  while (e > s && set.contains(cps[e - 1])) --e;
  QString out;
  for (qsizetype i = s; i < e; ++i) append_cp(out, cps[i]);
  return out;
}

QStringList py_split_whitespace(const QString& text) {
  QStringList parts;
  QString cur;
  bool in_word = false;
  for (QChar c : text) {
    if (py_isspace(c.unicode())) {
      // A word is closed by the first blank after it; further blanks find in_word false and add
      // nothing, so no empty parts arise.
      if (in_word) parts.append(cur), cur.clear(), in_word = false;
    } else {
      cur.append(c);
      in_word = true;
    }
  }
  if (in_word) parts.append(cur);
  return parts;
}

QString py_path_suffix(const QString& path) {
  // Without a slash lastIndexOf() gives -1, so mid(0) takes the whole path as the name.
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Covers no dot (-1), a leading dot (0) and a closing dot. For "b.tar.gz" the last dot is at 5
  // of 8 characters, which passes and gives ".gz".
  if (dot <= 0 || dot == name.size() - 1) return {};
  return name.mid(dot);
}

QStringList py_splitlines(const QString& text) {
  QStringList lines;
  QString cur;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = text.at(i).unicode();
    const bool is_break = c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x1C ||
                          c == 0x1D || c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!is_break) {
      cur.append(QChar(c));
      continue;
    }
    // Takes "\r\n" as one break; otherwise an empty line would appear between the two.
    if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
    lines.append(cur);
    cur.clear();
  }
  // A closing line break adds no empty last line: "a\n" gives one line, while "a\n\n" gives "a"
  // and an empty one.
  if (!cur.isEmpty()) lines.append(cur);
  return lines;
}

QString from_utf8(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

std::string to_utf8(const QString& text) {
  const QByteArray b = text.toUtf8();
  // Passing the size keeps zero characters inside the text, where a plain C string would end at
  // the first.
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

bool decode_utf8_strict(std::string_view bytes, QString& out) {
  QTextCodec* codec = QTextCodec::codecForName("UTF-8");
  QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
  QString decoded = codec->toUnicode(bytes.data(), static_cast<int>(bytes.size()), &state);
  // invalidChars counts malformed bytes, and remainingChars is above zero when the input ends in
  // the middle of a character. Both are tested before out is assigned, so a failure leaves it
  // alone.
  if (state.invalidChars > 0 || state.remainingChars > 0) return false;
  out = decoded;
  return true;
}

}  // namespace zelo::common
