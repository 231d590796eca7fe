#pragma once
// Writes a stored chat back into the transcript the way a live reply
// reaches it: one slice per turn of the UI loop, each at most the live
// road's batch (kReplyBatchChars) written as transcript pieces
// (kTranscriptPieceChars, cut where the reply batcher cuts: never inside a
// surrogate pair, a thought marker or a written "\n"; and just after a space
// or line break when one is near, so that the transcript's last line is
// only ever laid out again to grow), and ended early once it has taken its
// time budget (the window's posted calls take the same).
// A chat of a hundred megabytes (each reply shown up to kShownReplyChars)
// therefore never holds the window for more than about one piece past the
// budget: input, menus, Stop and a stop signal are handled between slices.
//
// Every road that shows a stored chat again goes through one refill (the
// start-up load, a project being opened, "Load this chat", the rebuild after
// a restore): a new start() replaces what an earlier one had still to
// write, and cancel() (the transcript was emptied) drops it. Lines other
// writers add while a refill runs are queued behind it (queue_line), so the
// transcript keeps the order in which lines were written.
//
// The first slice is written by start() itself: a chat that fits one slice
// is shown before start() returns. UI thread only; the scheduler's calls
// after the destructor find nothing to do. A stored chat the refill is done
// with (written, replaced or cancelled) is let go on a thread of its own:
// when the refill held its last reference, freeing its tens of thousands of
// entries would be one slice growing with the chat.
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/agent/reply_batcher.h"
#include "core/common/background_free.h"
#include "core/common/clock.h"
#include "core/common/heap_ballast.h"
#include "core/common/ui_scheduler.h"
#include "core/session/chat_replay.h"

namespace zelo::agent {

// What one slice of a refill may write and take.
struct RefillLimits {
  qsizetype slice_chars = kReplyBatchChars;
  qsizetype piece_chars = kTranscriptPieceChars;
  // Without a clock a slice is bounded by its characters alone.
  std::chrono::milliseconds slice_budget{8};
};

class TranscriptRefill {
 public:
  // The transcript, as the refill writes to it.
  class Sink {
   public:
    virtual ~Sink() = default;
    // A line of its own (after a line break unless the transcript ends
    // with one) in its tag's look; a user line with a key gets its restore
    // button.
    virtual void write_line(const QString& text, const QString& tag, const std::optional<QString>& restore_key) = 0;
    // More of the line written last, at the transcript's end.
    virtual void continue_line(const QString& text, const QString& tag) = 0;
  };

  using Limits = RefillLimits;

  TranscriptRefill(common::UiScheduler& scheduler, Sink& sink, const common::Clock* clock = nullptr,
                   Limits limits = Limits{});
  ~TranscriptRefill();
  TranscriptRefill(const TranscriptRefill&) = delete;
  TranscriptRefill& operator=(const TranscriptRefill&) = delete;

  // Writes `lines` (each followed by its note), replacing whatever an
  // earlier refill had still to write; the first slice at once.
  void start(std::vector<session::ReplayLine> lines);
  // The same for a stored chat: each entry becomes its line
  // (session::replay_line) only when the refill reaches it, so a start
  // costs no more than its first slice whatever the chat holds. The list is
  // shared, not copied: the refill keeps it and the index of the next entry,
  // so a start allocates nothing per message (a queue of tens of thousands
  // of entries, freed piece by piece as the transcript's buffers grow, would
  // leave holes in the UI thread's heap that those buffers grow into and
  // must later be copied out of, whole, in one slice).
  void start(std::shared_ptr<const std::vector<session::ChatMessage>> messages, session::ReplayStyle style);
  void start(std::vector<session::ChatMessage> messages, session::ReplayStyle style);
  // While a refill runs: the line is written after everything queued
  // (true). Without one it is not taken (false): the caller writes it.
  bool queue_line(const QString& text, const QString& tag, const std::optional<QString>& restore_key = std::nullopt);
  // Drops what is left to write.
  void cancel();
  // A stored chat that is not shown after all (the transcript was cleared
  // instead) is let go on the refill's free thread, as a written one is.
  void discard(std::shared_ptr<const std::vector<session::ChatMessage>> messages);
  // Lines are still waiting to be written.
  bool running() const { return !queue_.empty(); }
  // Called each time a refill has written its last line.
  void on_finished(std::function<void()> done) { on_finished_ = std::move(done); }

 private:
  struct Pending {
    session::ReplayLine line;
    // Characters of the line's text written so far.
    qsizetype written = 0;
    bool begun = false;
    // A run of stored entries (from `next` on), each made into its line
    // when the refill reaches it.
    std::shared_ptr<const std::vector<session::ChatMessage>> entries;
    size_t next = 0;
    session::ReplayStyle style = session::ReplayStyle::SessionLoad;
  };

  // Makes the front of the queue a line to write: the next entry of a run
  // becomes its line in front of the run (entries without one are
  // skipped). False when nothing is left to write.
  bool materialise_front();

  // Lets go of a run's stored entries (on the free thread) and of the
  // whole queue.
  void release(Pending& pending);
  void drop_queue();

  // Writes at most one slice; schedules the next while lines are left.
  void run_slice();
  void schedule();

  common::UiScheduler& scheduler_;
  Sink& sink_;
  const common::Clock* clock_;
  Limits limits_;
  common::BackgroundFree free_{"refill_free"};
  std::deque<Pending> queue_;
  std::function<void()> on_finished_;
  // A slice is scheduled (one at a time).
  bool scheduled_ = false;
  // The refill under way has written a line: its end is told (once).
  bool wrote_ = false;
  // Moves on with every start() and cancel(): a slice whose writes did
  // either stops there.
  uint64_t epoch_ = 0;
  // While a large stored chat is written, the heap's free stretches are
  // held (common::HeapBallast): the document's text and tables get
  // mappings of their own instead of growing inside a stretch an emptied
  // transcript left and being copied out of it whole later. Given back when
  // the refill ends, is cancelled or replaced: until then the stretches are
  // only kept from use, never written.
  std::unique_ptr<common::HeapBallast> ballast_;
  // Calls scheduled before the destructor find it expired.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zelo::agent
