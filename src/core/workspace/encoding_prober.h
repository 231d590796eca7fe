#pragma once
// Names the character encoding of bytes that are not UTF-8 text, from the
// letters and letter pairs they would spell in each candidate (the uchardet
// library): "WINDOWS-1251" for Russian, "ISO-8859-7" for Greek, "SHIFT_JIS"
// for Japanese, ... A guess only, and an unsure one on a few words (it
// names short Turkish and Western text ISO-8859-3, -10, -13, IBM852, ...):
// guess_encoding asks it only about text of another script, and keeps its
// answer only when the bytes decode in it and come back unchanged.
//
// A pure function over its input; any thread (each call has its own
// detector).
#include <QByteArray>

namespace zelo::workspace {

// The prober reads at most this many bytes from the start: its cost grows
// with what it reads (about 0.4 s a MiB of Cyrillic text), and a few hundred
// lines of a script settle its guess.
inline constexpr qsizetype kProbedBytes = 256 << 10;

// The name the prober gives (upper-case, as "WINDOWS-1251"), or empty when
// it has no guess.
QByteArray probe_encoding(const QByteArray& bytes);

}  // namespace zelo::workspace
