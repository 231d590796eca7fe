#include "core/agent/reply_batcher.h"

#include "core/agent/transcript_text.h"

namespace zelo::agent {

std::optional<QString> ReplyBatcher::add(const QString& chunk, TimePoint now) {
  pending_ += chunk;
  if (last_batch_ && now - *last_batch_ < interval_) return std::nullopt;
  const int held = partial_marker_tail(pending_);
  if (held >= pending_.size()) return std::nullopt;
  QString batch = pending_.left(pending_.size() - held);
  pending_ = pending_.right(held);
  last_batch_ = now;
  return batch;
}

QString ReplyBatcher::flush() {
  QString rest;
  rest.swap(pending_);
  return rest;
}

}  // namespace zelo::agent
