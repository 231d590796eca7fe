#pragma once
// Batches a streamed reply for the transcript: chunks are collected and
// handed out at most once per interval (0.1 s), so the UI thread gets a few
// writes per second instead of one per chunk. The first chunk goes out at
// once. A batch never ends inside a "<thought>"/"</thought>" marker: a tail
// that may begin one is held for the next batch. One batcher per stream,
// used by one thread.
#include <QString>
#include <chrono>
#include <optional>

namespace zelo::agent {

class ReplyBatcher {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ReplyBatcher(std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : interval_(interval) {}

  // Adds a chunk that arrived at `now`; returns the text to show now, or
  // nothing while the interval since the last batch has not passed.
  std::optional<QString> add(const QString& chunk, TimePoint now);
  // Everything still held (empty text when nothing is).
  QString flush();
  bool empty() const { return pending_.isEmpty(); }

 private:
  std::chrono::milliseconds interval_;
  std::optional<TimePoint> last_batch_;
  QString pending_;
};

}  // namespace zelo::agent
