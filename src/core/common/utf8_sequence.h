#pragma once
// The shape of one UTF-8 sequence, for code that walks bytes that may not
// all be UTF-8 (a census of a file's bytes, a decoder that drops what does
// not fit). A pure function; any thread.
#include <QtGlobal>

namespace zelo::common {

// The well-formed UTF-8 sequence starting at byte `at` of `bytes` (`size`
// long): its length (1 for ASCII); 0 when the byte there cannot start one
// or a byte in it does not belong (an overlong form, a surrogate, beyond
// U+10FFFF); -1 when the bytes end inside a valid start.
int utf8_sequence_length(const unsigned char* bytes, qsizetype at, qsizetype size);

}  // namespace zelo::common
