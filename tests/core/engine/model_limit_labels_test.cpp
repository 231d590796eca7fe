// The toolbar's limit labels: exact label -> tokens when a choice is stored,
// tokens -> nearest label when a stored value is shown.
#include "core/engine/model_limit_labels.h"

#include <gtest/gtest.h>

namespace zelo::engine {
namespace {

TEST(ModelLimitLabels, StoredValuesShowTheNearestLabelTiesGoingToTheSmaller) {
  struct Row {
    int64_t tokens;
    const char* context;
    const char* max_tokens;
  };
  const Row rows[] = {
      {16000, "16k", "16k"},    // 384 from 16384, far from 8192
      {3072, "2k", "2k"},       // exactly between 2048 and 4096
      {200000, "256k", "256k"}, // nearer 262144 than 131072
      {128000, "128k", "128k"},
      {6000, "4k", "4k"},       // 1904 from 4096, 2192 from 8192
      {512, "1k", "512"},       // the context menu has no 512
      {384, "1k", "256"},       // max: a tie between 256 and 512
      {0, "1k", "256"},         // below the table
      {10'000'000, "256k", "256k"},
      {-5, "1k", "256"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tokens);
    EXPECT_EQ(nearest_context_label(row.tokens), QLatin1String(row.context));
    EXPECT_EQ(nearest_max_tokens_label(row.tokens), QLatin1String(row.max_tokens));
  }
}

TEST(ModelLimitLabels, ChosenLabelsConvertExactlyWithKInEitherCase) {
  struct Row {
    const char* label;
    int64_t context;
    int64_t max_tokens;
  };
  const Row rows[] = {
      {"32k", 32768, 32768},    {"32K", 32768, 32768},  {"256k", 262144, 262144}, {"1k", 1024, 1024},
      {"512", 4096, 512},       // only the max-token menu has 512
      {"256", 4096, 256},
      {" 32k", 4096, 1024},     // no trimming
      {"32", 4096, 1024},       // a bare number is no label
      {"32kk", 4096, 1024},     {"", 4096, 1024},       {"Context Length: 32k", 4096, 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(context_label_to_tokens(QString::fromUtf8(row.label)), row.context);
    EXPECT_EQ(max_tokens_label_to_tokens(QString::fromUtf8(row.label)), row.max_tokens);
  }
}

TEST(ModelLimitLabels, EveryMenuValueRoundTripsToItsOwnLabel) {
  for (const QString& value : context_length_menu_values()) {
    const QString label = QString(value).remove(QLatin1String(kContextLabelPrefix));
    EXPECT_EQ(nearest_context_label(context_label_to_tokens(label)), label);
  }
  for (const QString& value : max_tokens_menu_values()) {
    const QString label = QString(value).remove(QLatin1String(kMaxTokensLabelPrefix));
    EXPECT_EQ(nearest_max_tokens_label(max_tokens_label_to_tokens(label)), label);
  }
  EXPECT_EQ(context_length_menu_values().first(), QStringLiteral("Context Length: 1k"));
  EXPECT_EQ(max_tokens_menu_values().last(), QStringLiteral("Max tokens: 256k"));
  EXPECT_EQ(max_tokens_menu_values().size(), 9);
}

// The older, shorter lists: labels with "K", and only exact counts named.
TEST(ModelLimitLabels, ShortListsNameOnlyTheirOwnCounts) {
  EXPECT_EQ(context_length_labels(), (QStringList{"4K", "8K", "16K", "32K", "64K", "128K"}));
  EXPECT_EQ(max_tokens_labels(), (QStringList{"256", "512", "1K", "2K", "4K", "8K"}));
  struct Row {
    int64_t tokens;
    const char* context;
    const char* max_tokens;
  };
  const Row rows[] = {
      {4096, "4K", "4K"},      {131072, "128K", "1K"},  // 128K is no output label
      {256, "4K", "256"},      {512, "4K", "512"},      {8192, "8K", "8K"},
      {16000, "4K", "1K"},     // not exact: the defaults
      {262144, "4K", "1K"},    // beyond the short lists
      {0, "4K", "1K"},         {-1024, "4K", "1K"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tokens);
    EXPECT_EQ(context_tokens_to_label(row.tokens), QLatin1String(row.context));
    EXPECT_EQ(max_tokens_tokens_to_label(row.tokens), QLatin1String(row.max_tokens));
  }
  // Each label reads back as its own count.
  for (const QString& label : context_length_labels())
    EXPECT_EQ(context_tokens_to_label(context_label_to_tokens(label)), label);
  for (const QString& label : max_tokens_labels())
    EXPECT_EQ(max_tokens_tokens_to_label(max_tokens_label_to_tokens(label)), label);
}

}  // namespace
}  // namespace zelo::engine
