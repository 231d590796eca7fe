#pragma once
// One task completion announced by the model in its reply.
#include <QString>
#include <optional>

namespace zelo::protocol {

struct TaskCompletionRecord {
  // The tag's body, trimmed; never empty.
  QString text;
  // The 1-based position in the todo list named by the tag's index
  // attribute; nothing when the attribute is missing, unreadable or below 1.
  std::optional<int> index;

  bool operator==(const TaskCompletionRecord& other) const {
    return text == other.text && index == other.index;
  }
};

}  // namespace zelo::protocol
