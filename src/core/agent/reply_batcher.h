#pragma once
// Batches a streamed reply for the transcript: chunks are collected and
// handed out at most once per interval (0.1 s), so the UI thread gets a few
// writes per second instead of one per chunk. The first chunk goes out at
// once; text held back is due once the interval has passed, whether or not
// another chunk comes (release_due, which a timer calls). A batch never ends
// inside a "<thought>"/"</thought>" marker: a tail that may begin one is held
// for the next batch. Not thread-safe: ReplyDisplay guards one for two
// threads.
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
  // The held text when the interval has passed at `now` (as add() would
  // hand it out), else nothing.
  std::optional<QString> release_due(TimePoint now);
  // How long after `now` held text becomes due; nothing when no text is
  // held that a release could hand out.
  std::optional<std::chrono::milliseconds> due_in(TimePoint now) const;
  // Everything still held (empty text when nothing is).
  QString flush();
  bool empty() const { return pending_.isEmpty(); }

 private:
  std::optional<QString> take_batch(TimePoint now);

  std::chrono::milliseconds interval_;
  std::optional<TimePoint> last_batch_;
  QString pending_;
};

}  // namespace zelo::agent
