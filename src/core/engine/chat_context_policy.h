#pragma once
// Sizing of the chat history and of the prompt sections the agent turn
// builds: how many messages the history window holds, how a history is cut
// to a window while keeping the first user request, and how many characters
// each kind of prompt section may take. Stateless; callable from any thread.
#include <QString>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace zelo::engine {

// (history window, small window), message counts, for a context of
// `ctx_tokens` (at least 1024 counted) in "balanced" or "high_fidelity" mode.
std::pair<int64_t, int64_t> get_chat_history_window_sizes(int64_t ctx_tokens = 0,
                                                          const QString& fidelity_mode = QStringLiteral("balanced"));

// The last max(2, window_size) messages; when the first user message falls
// outside them it is kept in front of the last window-1. Anything but a list
// gives an empty list; missing roles count as empty.
nlohmann::ordered_json trim_chat_history_with_anchor(const nlohmann::ordered_json& messages, int64_t window_size);
// The same rule on positions: the indices kept of `count` messages whose
// first user message is at `first_user` (nothing when there is none).
std::vector<size_t> anchored_window_indices(size_t count, int64_t window_size, std::optional<size_t> first_user);

// The character budget of a prompt section of `budget_type`
// ("original_request", "user_history", "assistant_tool_output",
// "assistant_last_turn", "assistant_continuation_tail", "assistant_history";
// other names share one default row).
int64_t get_prompt_budget_chars(const QString& budget_type, int64_t ctx_tokens = 0,
                                const QString& fidelity_mode = QStringLiteral("balanced"));

}  // namespace zelo::engine
