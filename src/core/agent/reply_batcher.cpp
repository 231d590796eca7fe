#include "core/agent/reply_batcher.h"

#include "core/agent/transcript_text.h"

namespace zelo::agent {

std::optional<QString> ReplyBatcher::add(const QString& chunk, TimePoint now) {
  pending_ += chunk;
  return release_due(now);
}

std::optional<QString> ReplyBatcher::release_due(TimePoint now) {
  if (last_batch_ && now - *last_batch_ < interval_) return std::nullopt;
  return take_batch(now);
}

std::optional<QString> ReplyBatcher::take_batch(TimePoint now) {
  const int held = partial_marker_tail(pending_);
  if (held >= pending_.size()) return std::nullopt;
  QString batch = pending_.left(pending_.size() - held);
  pending_ = pending_.right(held);
  last_batch_ = now;
  return batch;
}

std::optional<std::chrono::milliseconds> ReplyBatcher::due_in(TimePoint now) const {
  if (partial_marker_tail(pending_) >= pending_.size()) return std::nullopt;
  if (!last_batch_) return std::chrono::milliseconds(0);
  const auto left = *last_batch_ + interval_ - now;
  if (left <= TimePoint::duration::zero()) return std::chrono::milliseconds(0);
  // Rounded up: a timer that fires at the due time finds the text due.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

QString ReplyBatcher::flush() {
  QString rest;
  rest.swap(pending_);
  return rest;
}

}  // namespace zelo::agent
