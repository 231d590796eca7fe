#pragma once
// Shows a stored chat in the transcript as a window of it: the latest
// entries (about kWindowChars of their lines, at least the last one), and
// earlier ones, about kEarlierChars at a time, when the user asks for them
// (show_earlier: the transcript asks once its view reaches the top). The
// whole chat stays in the chat history; the transcript holds only what it
// shows, so no cost of the UI thread, of the close or of memory grows with
// the chat.
//
// Lines are made on a worker thread: each stored entry becomes its line
// (session::replay_line) there, masked with the secrets the application
// holds at that moment, and the window's lines come back to the UI thread
// through the scheduler. The UI thread only writes them, as a live reply
// reaches the transcript: one slice per turn of the UI loop, each at most
// the live road's batch (kReplyBatchChars) written as transcript pieces
// (kTranscriptPieceChars, cut where the reply batcher cuts: never inside a
// surrogate pair, a thought marker or a written "\n"; and just after a space
// or line break when one is near, so that the transcript's last line is
// only ever laid out again to grow), and ended early once it has taken its
// time budget (the window's posted calls take the same).
//
// Every road that shows a stored chat again goes through one refill (the
// start-up load, a project being opened, "Load this chat", the rebuild after
// a restore): a new start() replaces what an earlier one had still to
// make or write, and cancel() (the transcript was emptied) drops it. Lines
// other writers add while a refill runs are queued behind it (queue_line),
// so the transcript keeps the order in which lines were written.
//
// UI thread only, but for the chat source, which the worker calls. Calls
// scheduled or posted before the destructor find nothing to do; the
// destructor stops the worker between two entries and joins it. A stored
// chat the refill is done with is let go on the worker, never on the UI
// thread: freeing tens of thousands of entries would be a slice growing
// with the chat.
#include <QString>
#include <atomic>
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
#include "core/common/task_pool.h"
#include "core/common/ui_scheduler.h"
#include "core/session/chat_replay.h"

namespace zelo::agent {

// The characters of stored lines a window starts with, and those one
// request for earlier entries brings in (each at least one entry).
inline constexpr qsizetype kWindowChars = 256 * 1024;
inline constexpr qsizetype kEarlierChars = 64 * 1024;

// What one slice of a refill may write and take, and how much of a stored
// chat a window shows.
struct RefillLimits {
  qsizetype slice_chars = kReplyBatchChars;
  qsizetype piece_chars = kTranscriptPieceChars;
  // Without a clock a slice is bounded by its characters alone.
  std::chrono::milliseconds slice_budget{8};
  qsizetype window_chars = kWindowChars;
  qsizetype earlier_chars = kEarlierChars;
};

class TranscriptRefill {
 public:
  // The transcript, as the refill writes to it. Every text it is handed is
  // masked already.
  class Sink {
   public:
    // Where a line goes: after everything shown, or above the window's
    // first entry (earlier entries brought in).
    enum class At { End, Earlier };
    virtual ~Sink() = default;
    // A line of its own in its tag's look; a user line with a key gets its
    // restore button. `entry_key` names the chat entry the line shows
    // (empty: a note of the refill's own).
    virtual void write_line(const QString& text, const QString& tag, const std::optional<QString>& restore_key,
                            const QString& entry_key, At at) = 0;
    // More of the line written last at that place.
    virtual void continue_line(const QString& text, const QString& tag, At at) = 0;
    // The window a start() shows begins at this entry (earlier entries of
    // the chat are left out), or at the chat's first entry (nothing).
    // Called before its first line.
    virtual void window_starts_at(const std::optional<QString>& first_key) = 0;
    // Earlier lines are about to be written above the line of entry
    // `before_key`; false when the transcript no longer shows it (it was
    // emptied): the lines are dropped.
    virtual bool begin_earlier(const QString& before_key) = 0;
    // The earlier lines are written; the window now begins at `first_key`,
    // or at the first entry the transcript may show (nothing).
    virtual void end_earlier(const std::optional<QString>& first_key) = 0;
  };

  using Limits = RefillLimits;
  // The chat as it is now (a copy), read on the worker thread.
  using ChatSource = std::function<std::vector<session::ChatMessage>()>;
  // Runs a job off the UI thread. Empty: the refill's own worker thread.
  using Worker = std::function<void(std::function<void()>)>;

  TranscriptRefill(common::UiScheduler& scheduler, Sink& sink, const common::Clock* clock = nullptr,
                   Limits limits = Limits{}, Worker worker = {});
  ~TranscriptRefill();
  TranscriptRefill(const TranscriptRefill&) = delete;
  TranscriptRefill& operator=(const TranscriptRefill&) = delete;

  // Where earlier entries are read from: the chat itself. Without one they
  // come from the list the last start() was given.
  void set_chat_source(ChatSource source) { source_ = std::move(source); }

  // Writes `lines` (each followed by its note) at the end, replacing
  // whatever an earlier refill had still to write.
  void start(std::vector<session::ReplayLine> lines);
  // Shows the latest entries of a stored chat (a window of about
  // window_chars), each entry's line made and masked on the worker. The list
  // is shared, not copied, and let go on the worker.
  void start(std::shared_ptr<const std::vector<session::ChatMessage>> messages, session::ReplayStyle style);
  void start(std::vector<session::ChatMessage> messages, session::ReplayStyle style);
  // Brings in the entries of the chat before `before_key` (about
  // earlier_chars of them, none before `floor_key` when one is given), written
  // above the window in slices. Ignored while one is on its way; asked
  // while a start() is still being written, it runs once that is written.
  void show_earlier(const QString& before_key, const std::optional<QString>& floor_key = std::nullopt);
  // While a refill runs: the line is written after everything queued
  // (true). Without one it is not taken (false): the caller writes it.
  bool queue_line(const QString& text, const QString& tag, const std::optional<QString>& restore_key = std::nullopt);
  // Drops what is left to make or write.
  void cancel();
  // A stored chat that is not shown after all (the transcript was cleared
  // instead) is let go on the worker, as a shown one is.
  void discard(std::shared_ptr<const std::vector<session::ChatMessage>> messages);
  // Lines of a start() are still being made or written (other writers'
  // lines wait behind them).
  bool running() const { return making_ || !queue_.empty(); }
  // Earlier lines are being made or written.
  bool bringing_earlier() const { return earlier_making_ || !earlier_.empty(); }
  // Called each time a start() has written its last line.
  void on_finished(std::function<void()> done) { on_finished_ = std::move(done); }

 private:
  struct Pending {
    session::ReplayLine line;
    QString entry_key;
    // Characters of the line's text written so far.
    qsizetype written = 0;
    bool begun = false;
  };
  // What the worker made: the lines, and the entry the window now begins
  // at (nothing: the first entry it may show).
  struct Made {
    std::vector<Pending> lines;
    std::optional<QString> first_key;
    bool found = true;
  };
  struct Shared;

  // On the worker: the lines of the latest entries of chat[floor, end)
  // that fill a window of `chars`, made and masked, and the entry it
  // begins at unless that is `floor` (nothing then).
  static Made window_of(const std::vector<session::ChatMessage>& chat, size_t floor, size_t end, qsizetype chars,
                        session::ReplayStyle style, const std::atomic<uint64_t>& epoch, uint64_t mine);

  // Runs `make` on the worker; its result is handed to `land` on the UI
  // thread unless a start() or cancel() came in between.
  void make_off_thread(std::function<Made(const std::atomic<uint64_t>&, uint64_t)> make,
                       std::function<void(Made)> land);
  void drop_queues();
  // Writes at most one slice; schedules the next while lines are left.
  void run_slice();
  // Writes from `queue` at `at` until the budget or the time is spent (in
  // pieces, or each line's rest whole); false when a write started or
  // cancelled a refill.
  bool write_from(std::deque<Pending>& queue, Sink::At at, qsizetype& budget,
                  const std::function<bool()>& out_of_time, bool whole_lines = false);
  void schedule();
  void finish_earlier();

  common::UiScheduler& scheduler_;
  Sink& sink_;
  const common::Clock* clock_;
  Limits limits_;
  Worker worker_;
  ChatSource source_;
  // The list the last start() was given (earlier entries without a source).
  std::shared_ptr<const std::vector<session::ChatMessage>> shown_;
  session::ReplayStyle style_ = session::ReplayStyle::SessionLoad;
  std::deque<Pending> queue_;
  std::deque<Pending> earlier_;
  std::optional<QString> earlier_first_;
  // A start()'s lines, or earlier lines, are being made on the worker.
  bool making_ = false;
  bool earlier_making_ = false;
  // Earlier entries asked for while a start() was being written.
  std::optional<std::pair<QString, std::optional<QString>>> earlier_asked_;
  std::function<void()> on_finished_;
  // A slice is scheduled (one at a time).
  bool scheduled_ = false;
  // The refill under way has written a line: its end is told (once).
  bool wrote_ = false;
  common::BackgroundFree free_{"refill_free"};
  // State the worker's jobs share: moves on with every start() and
  // cancel() (a job or a slice of an older one stops there), and tells
  // posted calls whether the refill still lives.
  std::shared_ptr<Shared> shared_;
  // Declared last: stopped and joined first.
  std::unique_ptr<common::TaskPool> pool_;
};

}  // namespace zelo::agent
