#pragma once
// Guesses the character encoding of bytes that are not UTF-8 text, from the
// letters and letter pairs they would spell in each candidate (the uchardet
// library): "ISO-8859-9" for Turkish single-byte text, "WINDOWS-1251" for
// Russian, "SHIFT_JIS" for Japanese, ... A guess only: the caller keeps it
// only when the bytes decode in it and come back unchanged.
//
// A pure function over its input; any thread (each call has its own
// detector).
#include <QByteArray>

namespace zelo::workspace {

// The prober reads at most this many bytes from the start.
inline constexpr qsizetype kProbedBytes = 1 << 20;

// The name the prober gives (upper-case, as "WINDOWS-1254"), or empty when
// it has no guess.
QByteArray probe_encoding(const QByteArray& bytes);

}  // namespace zelo::workspace
