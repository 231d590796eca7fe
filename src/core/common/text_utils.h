#pragma once
// Text helpers with Python string semantics.
//
// Throughout the system a "character" is a Unicode code point, as in Python's
// str. QString counts UTF-16 code units, so an emoji outside the Basic
// Multilingual Plane has length 2 there; these helpers count, slice and
// truncate by code point and never split a surrogate pair.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <string>
#include <string_view>

namespace zelo::common {

// Number of code points in the text (Python's len()).
qsizetype cp_length(const QString& text);
qsizetype cp_length(QStringView text);

// Python slicing by code points: text[start:end]. Negative indices count
// from the end as in Python; end < 0 with end == npos means "to the end".
inline constexpr qsizetype npos = -1;
QString cp_slice(const QString& text, qsizetype start, qsizetype end = npos);
QString cp_slice_from_end(const QString& text, qsizetype count);  // text[-count:]
// Python's text[start:end] with explicit negative index support
// (start/end may be negative; use py_slice for that general form).
QString py_slice(const QString& text, qsizetype start, bool has_end, qsizetype end);

// First `max_chars` code points (text[:max_chars]).
QString cp_left(const QString& text, qsizetype max_chars);
// text[:max_chars] + suffix when the text is longer than max_chars, else text.
QString cp_truncate(const QString& text, qsizetype max_chars, const QString& suffix = QString());

// Code-point index -> UTF-16 index and back (for mapping regex offsets).
qsizetype cp_index_to_utf16(const QString& text, qsizetype cp_index);
qsizetype utf16_index_to_cp(const QString& text, qsizetype utf16_index);

// The text with every unpaired surrogate replaced by U+FFFD: the same
// length in code points and in UTF-16 units, and valid UTF-16, which the
// regular-expression engine needs (it refuses to search anything else).
QString replace_lone_surrogates(const QString& text);

// Python str.lower()/upper(): full Unicode case mapping, so "İ" lowers to
// "i̇" (i + combining dot above) exactly as Python does.
QString py_lower(const QString& text);
QString py_upper(const QString& text);
// Python str.casefold(): full Unicode case folding, so "Straße" and
// "STRASSE" fold alike ("ss"); QString::toCaseFolded folds one unit to one.
QString py_casefold(const QString& text);

// Python str.isspace() for one code point.
bool py_isspace(char32_t cp);
// Python str.strip()/lstrip()/rstrip() without arguments (Unicode white space).
QString py_strip(const QString& text);
QString py_lstrip(const QString& text);
QString py_rstrip(const QString& text);
// strip(chars): removes any of the given characters from both ends.
QString py_strip_chars(const QString& text, const QString& chars);
// Python str.split() without arguments: runs of white space, no empty parts.
QStringList py_split_whitespace(const QString& text);
// Python str.splitlines() (keepends=false) over the full set of line breaks.
QStringList py_splitlines(const QString& text);
// pathlib's suffix of a "/"-separated path: the last component's text from
// its last dot, empty when there is no dot or the dot starts or ends the
// name ("a/b.tar.gz" -> ".gz", ".bashrc" -> "", "a." -> "").
QString py_path_suffix(const QString& path);

// Error texts kept in the chat and the log are bounded: a longer one keeps
// its first kErrorTextLimit UTF-16 units (a surrogate pair is not split)
// and ends with a line saying how many characters were left out. The
// UTF-8 form counts bytes and cuts between characters.
inline constexpr qsizetype kErrorTextLimit = 64 * 1024;
QString bounded_error_text(const QString& text, qsizetype limit = kErrorTextLimit);
std::string bounded_error_text_utf8(std::string_view text, size_t limit = kErrorTextLimit);

// UTF-8 conversions. Undecodable bytes become U+FFFD.
QString from_utf8(std::string_view bytes);
std::string to_utf8(const QString& text);
// Decodes UTF-8 strictly: returns false (and leaves `out` untouched) when the
// bytes are not valid UTF-8.
bool decode_utf8_strict(std::string_view bytes, QString& out);

}  // namespace zelo::common
