/*
 * The lead byte fixes the length and narrows the range of the second byte; later bytes need only
 * be 80 to BF.
 */
#include "core/common/utf8_sequence.h"

namespace zelo::common {

int utf8_sequence_length(const unsigned char* bytes, qsizetype at, qsizetype size) {
  const unsigned char lead = bytes[at];
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (int k = 1; k < length; ++k) {
    // Checked byte by byte, so a wrong byte counts before a missing one: E0 80 gives 0, E2 82 at
    // the end gives -1.
    if (at + k >= size) return -1;
    const unsigned char next = bytes[at + k];
    if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return 0;
  }
  return length;
}

}  // namespace zelo::common
