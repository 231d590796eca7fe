/*
 * Carries terminal output lines between threads under one mutex; a line pushed while another
 * thread drains lands either in that batch or in the next.
 */
#include "core/agent/output_line_queue.h"

namespace zelo::agent {

bool OutputLineQueue::push(OutputLine line) {
  std::lock_guard lock(mutex_);
  const bool was_empty = lines_.empty();
  lines_.push_back(std::move(line));
  return was_empty;
}

std::vector<OutputLine> OutputLineQueue::take_all() {
  std::deque<OutputLine> taken;
  {
    std::lock_guard lock(mutex_);
    // The swap keeps the lock short: lines are moved into the vector after it is released.
    taken.swap(lines_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

size_t OutputLineQueue::size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

void OutputLineQueue::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace zelo::agent
