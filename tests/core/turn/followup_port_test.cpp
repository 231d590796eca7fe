// The one rule by which the follow-up controller and the gates tell that a
// validation repair runs.
#include "core/turn/followup_port.h"

#include <gtest/gtest.h>

#include "core/tracking/followup_state.h"

namespace zelo::turn {
namespace {

TEST(ValidationRepairFollowupRule, TheTypeDecidesElseASystemFollowupWithPendingIssues) {
  struct Row {
    const char* why;
    bool is_system;
    std::optional<QString> type;
    bool pending;
    bool expected;
    bool asks_pending;
  };
  const std::vector<Row> rows = {
      {"a repair follow-up runs whatever is pending", false, QStringLiteral("validation_repair"), false, true, false},
      {"a system follow-up while issues are pending", true, QStringLiteral("remaining_tasks"), true, true, true},
      {"a system follow-up without pending issues", true, std::nullopt, false, false, true},
      // The user's own turn never asks the gates.
      {"no system follow-up", false, std::nullopt, true, false, false},
  };
  for (const Row& row : rows) {
    tracking::FollowupState state;
    state.is_system = row.is_system;
    state.followup_type = row.type;
    int asked = 0;
    const bool active = is_validation_repair_followup(state, [&] {
      ++asked;
      return row.pending;
    });
    EXPECT_EQ(active, row.expected) << row.why;
    EXPECT_EQ(asked > 0, row.asks_pending) << row.why;
  }
}

}  // namespace
}  // namespace zelo::turn
