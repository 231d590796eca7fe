// The kinds of short user message and their names.
#include "core/turn/message_type.h"

#include <gtest/gtest.h>

namespace zelo::turn {
namespace {

TEST(MessageType, NamesAndUnknownNamesAsInfo) {
  EXPECT_EQ(message_type_from_name(QStringLiteral("error")), MessageType::Error);
  EXPECT_EQ(message_type_from_name(QStringLiteral("warning")), MessageType::Warning);
  EXPECT_EQ(message_type_from_name(QStringLiteral("info")), MessageType::Info);
  // Matching is exact and case-sensitive, so ERROR falls back to Info just as the empty string and
  // unknown words do. No name is refused: a caller gets a usable type for each of these.
  for (const char* other : {"", "ERROR", "success", "debug"}) {
    EXPECT_EQ(message_type_from_name(QString::fromLatin1(other)), MessageType::Info) << other;
  }
  EXPECT_EQ(message_type_name(MessageType::Warning), QStringLiteral("warning"));
}

}  // namespace
}  // namespace zelo::turn
