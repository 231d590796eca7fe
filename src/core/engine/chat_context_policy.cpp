/*
 * Turns a context size in tokens and a fidelity mode into limits on history and prompt text. Both
 * sizing functions raise the token count to at least 1024, scale it and clamp the result, so a
 * zero or negative context still gives usable numbers. History trimming finds the first user
 * message and leaves the choice of positions to anchored_window_indices, which works on counts
 * alone.
 */
#include "core/engine/chat_context_policy.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/common/text_utils.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

// A mode other than high_fidelity, blank or unknown, gets the balanced figures.
bool is_high_fidelity(const QString& mode) {
  const QString m = common::py_lower(common::py_strip(mode));
  return (m.isEmpty() ? QStringLiteral("balanced") : m) == QLatin1String("high_fidelity");
}

// Floor and cap are in characters; the factors are characters per context token.
struct BudgetRow {
  const char* name;
  int64_t floor;
  int64_t cap;
  double factor_balanced;
  double factor_high;
};

constexpr BudgetRow kBudgetRows[] = {
    {"original_request", 2800, 96000, 2.0, 3.0},
    {"user_history", 2200, 46000, 1.8, 2.6},
    {"assistant_tool_output", 32000, 360000, 6.0, 8.0},
    {"assistant_last_turn", 5000, 60000, 2.4, 3.2},
    {"assistant_continuation_tail", 2200, 50000, 1.0, 1.5},
    {"assistant_history", 1400, 28000, 0.7, 1.0},
};
constexpr BudgetRow kDefaultBudgetRow = {"", 2000, 36000, 1.2, 1.6};

}  // namespace

std::pair<int64_t, int64_t> get_chat_history_window_sizes(int64_t ctx_tokens, const QString& fidelity_mode) {
  const int64_t tokens = std::max<int64_t>(1024, ctx_tokens);
  const bool high = is_high_fidelity(fidelity_mode);
  const int64_t history_cap = high ? 256 : 192;
  const int64_t small_cap = high ? 192 : 128;
  // Multiplying before dividing keeps the fraction: 6000 tokens give 36000 / 4096 = 8 messages,
  // where dividing first would give 6.
  const int64_t history = std::max<int64_t>(2, std::min(history_cap, 6 * tokens / 4096));
  const int64_t small = std::max<int64_t>(2, std::min(small_cap, 4 * tokens / 4096));
  return {history, small};
}

std::vector<size_t> anchored_window_indices(size_t count, int64_t window_size, std::optional<size_t> first_user) {
  const auto limit = static_cast<size_t>(std::max<int64_t>(2, window_size));
  std::vector<size_t> kept;
  if (count <= limit) {
    for (size_t i = 0; i < count; ++i) kept.push_back(i);
    return kept;
  }
  // Here count exceeds limit, so the subtraction cannot wrap. With 10 messages and a window of 4,
  // a first user at 6 is already in the tail 6 to 9; one at 0 gives 0, 7, 8, 9.
  if (!first_user || *first_user >= count - limit) {
    for (size_t i = count - limit; i < count; ++i) kept.push_back(i);
    return kept;
  }
  kept.push_back(*first_user);
  for (size_t i = count - (limit - 1); i < count; ++i) kept.push_back(i);
  return kept;
}

ordered_json trim_chat_history_with_anchor(const ordered_json& messages, int64_t window_size) {
  if (!messages.is_array()) return ordered_json::array();
  std::optional<size_t> anchor;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (common::py_strip(protocol::plain_text(protocol::plain_get(messages[i], "role"))) == QLatin1String("user")) {
      anchor = i;
      break;
    }
  }
  ordered_json out = ordered_json::array();
  for (size_t i : anchored_window_indices(messages.size(), window_size, anchor)) out.push_back(messages[i]);
  return out;
}

int64_t get_prompt_budget_chars(const QString& budget_type, int64_t ctx_tokens, const QString& fidelity_mode) {
  const int64_t tokens = std::max<int64_t>(1024, ctx_tokens);
  const bool high = is_high_fidelity(fidelity_mode);
  const std::string key = common::to_utf8(budget_type);
  const BudgetRow* row = &kDefaultBudgetRow;
  for (const auto& r : kBudgetRows) {
    if (key == r.name) row = &r;
  }
  // The 1.6 widens the cap alone, not the floor. Balanced original_request at 1024 tokens scales
  // to 2048 and is raised to 2800.
  const double scale = high ? 1.6 : 1.0;
  const double factor = high ? row->factor_high : row->factor_balanced;
  const auto cap = static_cast<int64_t>(std::floor(static_cast<double>(row->cap) * scale));
  const auto scaled = static_cast<int64_t>(std::floor(static_cast<double>(tokens) * factor));
  return std::max(row->floor, std::min(cap, scaled));
}

}  // namespace zelo::engine
