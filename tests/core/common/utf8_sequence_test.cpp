// One UTF-8 sequence at a time: what is well-formed, what is not, and what
// the end of the bytes cuts off.
#include "core/common/utf8_sequence.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace zelo::common {
namespace {

TEST(Utf8Sequence, WellFormedSequencesAndEverythingElse) {
  struct Case {
    const char* why;
    QByteArray bytes;
    int length;  // of the sequence at the first byte
  };
  const Case cases[] = {
      {"ASCII", "a", 1},
      {"two bytes (é)", "\xC3\xA9", 2},
      {"three bytes (€)", "\xE2\x82\xAC", 3},
      {"four bytes (an emoji)", "\xF0\x9F\x98\x80", 4},
      {"an overlong two-byte form", "\xC0\x80", 0},
      {"an overlong three-byte form", "\xE0\x80\x80", 0},
      {"an overlong four-byte form", "\xF0\x80\x80\x80", 0},
      {"a surrogate", "\xED\xA0\x80", 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"a lead byte no sequence has", "\xF8\x88\x80\x80\x80", 0},
      {"a continuation byte on its own", "\x80", 0},
      {"a sequence broken by ASCII", "\xE2\x82" "a", 0},
      {"a sequence the end cuts off", "\xE2\x82", -1},
      {"a four-byte start cut after its first byte", "\xF0", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_sequence_length(reinterpret_cast<const unsigned char*>(c.bytes.constData()), 0, c.bytes.size()),
              c.length)
        << c.why;
  }
}

}  // namespace
}  // namespace zelo::common
