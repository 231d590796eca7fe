#pragma once
// Terminal output lines on their way from worker threads to the UI thread.
//
// The terminal's reader threads (and the agent turn) push (text, tag) pairs;
// the window's 50 ms poll on the UI thread takes them all, in push order.
// Unbounded, like the pipe it mirrors: the poll keeps it short. A push into
// an empty queue says so, so that the window can drain it at once instead of
// at the next poll.
#include <QString>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace zelo::agent {

struct OutputLine {
  QString text;
  QString tag;
  // The command the line belongs to, read when the line was produced (the
  // shell's active command then; empty when none was running). The UI
  // thread routes the line by it: asked only at the poll, a command that has
  // finished meanwhile would send its late lines elsewhere.
  std::optional<QString> command = std::nullopt;
  bool operator==(const OutputLine&) const = default;
};

class OutputLineQueue {
 public:
  // True when the queue was empty before this line.
  bool push(OutputLine line);
  // Every queued line, oldest first; the queue is empty afterwards.
  std::vector<OutputLine> take_all();
  size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<OutputLine> lines_;
};

}  // namespace zelo::agent
