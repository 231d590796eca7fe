#include "core/agent/reply_batcher.h"

#include <algorithm>

#include "core/agent/transcript_text.h"

namespace zelo::agent {

qsizetype safe_text_cut(const QString& text, qsizetype at) {
  at = std::clamp<qsizetype>(at, 0, text.size());
  if (at == 0 || at == text.size()) return at;
  qsizetype cut = at;
  if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate()) --cut;
  cut -= partial_marker_tail(text.left(cut));
  // A backslash whose "n" would follow in the next piece.
  if (cut > 0 && text.at(cut - 1) == QLatin1Char('\\')) --cut;
  // A "\r" whose "\n" would follow: the transcript reads each write's line
  // breaks on their own and would show the one break as two.
  if (cut > 0 && text.at(cut - 1) == QLatin1Char('\r') && text.at(cut) == QLatin1Char('\n')) --cut;
  return cut > 0 ? cut : at;
}

namespace {

// What the end of the pending text keeps back for a later batch: a tail
// that may begin a marker, or a "\r" whose "\n" may come next.
qsizetype held_for_next(const QString& pending) {
  const qsizetype held = partial_marker_tail(pending);
  return held == 0 && pending.endsWith(QLatin1Char('\r')) ? 1 : held;
}

}  // namespace

qsizetype piece_end(const QString& text, qsizetype from, qsizetype max) {
  const qsizetype left = text.size() - from;
  if (left <= max) return text.size();
  const qsizetype back = std::min<qsizetype>(from, kMinReplyBatchChars);
  const QString window = text.mid(from - back, back + max + 1);
  const qsizetype cut = safe_text_cut(window, back + max) - back;
  return cut > 0 ? from + cut : from;
}

QStringList transcript_pieces(const QString& text, qsizetype max) {
  max = std::max(kMinReplyBatchChars, max);
  if (text.size() <= max) return {text};
  QStringList pieces;
  for (qsizetype at = 0; at < text.size();) {
    qsizetype end = piece_end(text, at, max);
    if (end <= at) end = std::min<qsizetype>(text.size(), at + max);
    pieces << text.mid(at, end - at);
    at = end;
  }
  return pieces;
}

ReplyBatcher::ReplyBatcher(std::chrono::milliseconds interval, qsizetype max_batch, qsizetype shown_limit)
    : interval_(interval),
      // Longer than any marker, so that a cut that backs off one still
      // hands something out.
      max_batch_(std::max<qsizetype>(kMinReplyBatchChars, max_batch)),
      shown_limit_(std::max<qsizetype>(0, shown_limit)) {}

std::optional<QString> ReplyBatcher::add(const QString& chunk, TimePoint now) {
  const qsizetype room = shown_limit_ - accepted_;
  if (room >= chunk.size()) {
    pending_ += chunk;
    accepted_ += chunk.size();
  } else if (room <= 0) {
    withheld_ += chunk.size();
  } else {
    // The reply reaches its limit in this chunk (once): what fits is shown,
    // cut where it breaks nothing; the rest is only counted.
    const qsizetype before = pending_.size();
    pending_ += chunk;
    const qsizetype cut = safe_text_cut(pending_, before + room);
    withheld_ += pending_.size() - cut;
    pending_.truncate(cut);
    accepted_ = shown_limit_;
  }
  return release_due(now);
}

std::optional<QString> ReplyBatcher::release_due(TimePoint now) {
  if (last_batch_ && now - *last_batch_ < interval_) return std::nullopt;
  return take_batch(now);
}

QString ReplyBatcher::take_piece() {
  const qsizetype cut = pending_.size() <= max_batch_ ? pending_.size() : safe_text_cut(pending_, max_batch_);
  QString piece = pending_.left(cut);
  pending_.remove(0, cut);
  shown_ += piece.size();
  return piece;
}

std::optional<QString> ReplyBatcher::take_batch(TimePoint now) {
  const qsizetype held = held_for_next(pending_);
  if (held >= pending_.size()) return std::nullopt;
  // The tail that may begin a marker waits; a longer text goes in pieces.
  const QString tail = pending_.right(held);
  pending_.chop(held);
  QString batch = take_piece();
  pending_ += tail;
  last_batch_ = now;
  return batch;
}

std::optional<std::chrono::milliseconds> ReplyBatcher::due_in(TimePoint now) const {
  if (held_for_next(pending_) >= pending_.size()) return std::nullopt;
  if (!last_batch_) return std::chrono::milliseconds(0);
  const auto left = *last_batch_ + interval_ - now;
  if (left <= TimePoint::duration::zero()) return std::chrono::milliseconds(0);
  // Rounded up: a timer that fires at the due time finds the text due.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

QStringList ReplyBatcher::flush() {
  QStringList pieces;
  while (!pending_.isEmpty()) pieces << take_piece();
  return pieces;
}

std::optional<QString> ReplyBatcher::flush_one_and_drop_rest() {
  if (pending_.isEmpty()) return std::nullopt;
  QString piece = take_piece();
  withheld_ += pending_.size();
  pending_.clear();
  return piece;
}

}  // namespace zelo::agent
