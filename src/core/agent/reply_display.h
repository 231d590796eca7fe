#pragma once
// The way a streamed text (the reply, or its thinking) reaches the
// transcript: chunks are batched by a ReplyBatcher (at most one batch per
// interval, the first at once), and text held back is released by a timer
// on the UI scheduler once its interval has passed, whether or not another
// chunk comes. A stream that pauses therefore shows what has arrived within
// one interval.
//
// Every batch is at most the batcher's `max_batch` characters, the flush
// too, and one stream shows at most its `shown_limit` (ReplyBatcher):
// close() tells how much was shown and how much was not. `show` gets each
// batch as transcript pieces (kTranscriptPieceChars at most), so each write
// the window gets stays a short piece of UI work.
//
// Threads: add() and flush() on the turn's worker, the timer on the UI
// thread; one lock guards the batcher, and `show` runs under it, so batches
// reach the transcript in order. After close() (also by the destructor)
// nothing more is shown and a pending timer does nothing. Without a
// scheduler, held text waits for the next chunk or the flush.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "core/agent/reply_batcher.h"
#include "core/common/clock.h"
#include "core/common/ui_scheduler.h"

namespace zelo::agent {

class ReplyDisplay {
 public:
  // Shows one piece of a batch (posts it to the transcript); called in
  // order, under the display's lock.
  using Show = std::function<void(const QString& piece)>;

  // What a closed display showed of its stream, and what it did not.
  struct Totals {
    qsizetype shown = 0;
    qsizetype withheld = 0;
  };

  ReplyDisplay(std::chrono::milliseconds interval, const common::Clock& clock, common::UiScheduler* scheduler,
               Show show, qsizetype max_batch = kReplyBatchChars, qsizetype shown_limit = kShownReplyChars);
  ~ReplyDisplay();
  ReplyDisplay(const ReplyDisplay&) = delete;
  ReplyDisplay& operator=(const ReplyDisplay&) = delete;

  // A chunk that arrived now.
  void add(const QString& chunk);
  // Shows everything held now (in batches); false when nothing was held.
  bool flush();
  // Flushes, then shows nothing more. A stream the user stopped shows at
  // most one more batch: a backlog held back from the transcript is
  // dropped (counted as withheld), so the stop shows at once. A second
  // call changes nothing and gives the same totals.
  Totals close(bool stopped = false);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zelo::agent
