#pragma once
// The sink of the project terminal's output, and the results of its runs.
//
// The terminal reports every run of a command (its start, each line with
// the run it belongs to, its end: terminal_run_event.h). This collector
// moves those events onto the UI thread, shows each line (in the terminal
// and Output panels while it belongs to a run, else through the chat's
// output fan-out), feeds the turn's verification status, and gathers the
// output of every run, the model's and the user's alike, into one tool
// result in the chat history:
//
//   [TERMINAL_RESULT] {command}
//   [status] ok|failed (exit_code=N)          when the exit code is known
//   [powershell_command] {translation}         when it differs
//   ```
//   {output, "STDERR: " before error lines, cut in the middle past the cap}
//   ```
//
// A run is finalised 900 ms after its last line (or at once by the terminal
// follow-up's deadline, "timeout_flush"); a run that prints nothing gets no
// result. Everything is kept per run, so two runs of the same text each get
// their own result with their own exit code, and a line is attributed where
// the terminal read it, not when the UI thread handles it.
//
// A result belongs to the conversation that was the chat when its run
// started (ChatHistory::conversation(), read when the terminal reports the
// run's first event, not when the UI thread gets to it). When another conversation is the chat by the time the result is
// made (Load this chat, New Chat, Clear, a project switch), the result is
// not added to it: the chat is told in a line and the log records it.
//
// A run's buffer keeps only what the cap keeps (the head and the tail, cap
// read at its first line, each with a margin past its cut in which a key
// the cut runs through is masked whole before the cut), so a flood costs
// bounded memory and gives the same result.
//
// Threads: add_run_event may be called from any thread and only queues. All
// else runs on the UI thread: the 50 ms poll (which stops after a time
// budget and comes back at once while events remain), the idle timers (on
// the UiScheduler), finalising and the observer's calls. Results go into
// ChatHistory, whose lock makes the append atomic for the turn's worker.
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/common/clock.h"
#include "core/common/ui_scheduler.h"
#include "core/terminal/terminal_run_event.h"

namespace zelo::session {
class ChatHistory;
}
namespace zelo::tracking {
class TurnStateHost;
}

namespace zelo::agent {

// Where terminal lines are shown (the window; UI thread).
class TerminalOutputDisplay {
 public:
  virtual ~TerminalOutputDisplay() = default;
  // A line of a running command: the terminal panel (with a line break, in
  // the tag's style) and the Output panel; not the transcript.
  virtual void show_command_output(const QString& text, const QString& tag) = 0;
  // A line while no command runs: the chat's output fan-out (terminal
  // panel, Output panel and transcript).
  virtual void show_idle_output(const QString& text, const QString& tag) = 0;
};

// What the terminal tool hears of the runs (UI thread).
class TerminalRunObserver {
 public:
  virtual ~TerminalRunObserver() = default;
  // The first event of a run reached the UI thread.
  virtual void on_run_started(uint64_t run, const QString& command) = 0;
  // One line of a running command ("output" or "ERROR").
  virtual void on_run_output(const QString& command, const QString& text, const QString& tag) = 0;
  // The run has settled: its result is in the history (`reason` "idle" or
  // "timeout_flush"), or it ended without printing anything ("silent").
  virtual void on_run_settled(uint64_t run, const QString& reason) = 0;
};

// The texts of a result (pure, for the collector and its tests).
struct TerminalResultParts {
  QString command;
  std::optional<int> exit_code;
  QString translated_command;  // trimmed; empty when none
  QString output;              // joined and capped
};
// The content of a result as it goes into the history.
QString format_terminal_result(const TerminalResultParts& parts);
// The head-and-tail cut: first floor(m/2) and last ceil(m/2) code points
// around the cut note, cut after every held secret is masked in the whole
// text; only masked when not longer than m or m <= 0.
QString cut_terminal_output(const QString& text, int64_t max_chars);
// The failure test of one piece of output: an error-stream tag, or one of
// the failure phrases of shells and interpreters; never a blank text.
bool looks_like_terminal_failure_output(const QString& text, const QString& tag = QStringLiteral("output"));

struct TerminalResultCollectorDeps {
  common::UiScheduler* scheduler = nullptr;  // required
  session::ChatHistory* history = nullptr;   // required
  tracking::TurnStateHost* turn_state = nullptr;  // verification status; may be null
  TerminalOutputDisplay* display = nullptr;       // may be null
  // The output cap; null reads the setting ai_terminal_result_max_chars.
  std::function<int64_t()> max_result_chars;
  // How long one poll may handle events before it yields.
  std::chrono::milliseconds drain_budget{15};
  // The clock of the idle time (the scheduler's).
  const common::Clock* clock = &common::system_clock();
  // A line for the chat (UI thread): a result that came after another
  // conversation was shown. May be null.
  std::function<void(const QString& line)> tell;
};

class TerminalResultCollector {
 public:
  static constexpr int kPollMs = 50;
  static constexpr int kIdleFinalizeMs = 900;
  static constexpr int64_t kDefaultMaxResultChars = 60000;
  // The most events waiting for the UI thread. A command that floods its
  // output (`yes`) outruns the polls; past this the oldest waiting line is
  // dropped (never a start or an end), so memory and the work left at
  // shutdown stay bounded.
  static constexpr size_t kMaxQueuedEvents = 20000;

  explicit TerminalResultCollector(TerminalResultCollectorDeps deps);
  ~TerminalResultCollector();
  TerminalResultCollector(const TerminalResultCollector&) = delete;
  TerminalResultCollector& operator=(const TerminalResultCollector&) = delete;

  // Any thread: queues the event for the UI thread; never blocks on it.
  // Ignored after shutdown. With kMaxQueuedEvents waiting, a line makes
  // room by dropping the oldest waiting line.
  void add_run_event(terminal::TerminalRunEvent event);

  // --- UI thread ---
  void set_observer(TerminalRunObserver* observer) { observer_ = observer; }
  // Arms the poll (nothing after shutdown).
  void _schedule_terminal_output_queue_poll();
  // One poll: handles queued events until the queue is empty or the time
  // budget is spent; true when events remain. The armed poll re-arms itself
  // after it (at once when events remain).
  bool _drain_terminal_output_queue();
  // Handles one event now (a run it starts belongs to the chat's
  // conversation now).
  void handle_event(const terminal::TerminalRunEvent& event);
  // Turns a run's buffer into its result; nothing for a run without a
  // buffer or already finalised.
  void _finalize_terminal_command(uint64_t run, const QString& reason = QStringLiteral("idle"));
  // Runs with a buffer that are not finalised yet, in order of their first
  // line.
  std::vector<uint64_t> outstanding_runs() const;
  // Forgets every buffer, timer and finalised run (a new request that
  // resets stale state, and shutdown); queued events stay queued. A run
  // still going is collected afresh from its next line.
  void reset();
  // No poll any more, queued events dropped, state reset. Idempotent.
  void shutdown();

  bool poll_armed() const { return poll_id_.has_value(); }
  // Events queued or taken and not handled yet.
  size_t queued_events() const;

 private:
  // The output of one run, as much of it as the cap keeps.
  class Buffer {
   public:
    explicit Buffer(int64_t cap) : cap_(cap) {}
    void add(const QString& chunk);
    // The joined chunks, cut as the cap says.
    QString text() const;
    bool blank() const { return !non_blank_; }
    int64_t length() const { return total_; }

   private:
    int64_t cap_;          // <= 0: keep everything
    int64_t total_ = 0;    // code points of the joined text
    bool any_chunk_ = false;
    bool non_blank_ = false;
    bool cut_ = false;     // past the cap: head_ frozen, tail_ keeps the end
    qsizetype head_limit_ = 0;  // after cut: UTF-16 units head_ keeps (its half and the masking margin)
    QString head_;         // the whole text until cut, then its head
    QString tail_;         // after cut: at least the last ceil(cap/2) code points
  };

  struct Run {
    QString command;
    uint64_t conversation = 0;  // the chat's conversation when the run started
    std::optional<Buffer> buffer;
    std::optional<common::UiScheduler::TimerId> idle_timer;
    std::chrono::steady_clock::time_point last_line_at;
    std::optional<terminal::CommandCompletion> completion;
    bool finished = false;
    bool finalized = false;
  };

  // An event as queued, with the chat's conversation when it was reported.
  struct Queued {
    terminal::TerminalRunEvent event;
    uint64_t conversation = 0;
  };
  void handle(const terminal::TerminalRunEvent& event, uint64_t conversation);
  // The run of an event, started (in `conversation`) when this is its first
  // event; none for a run that has settled already.
  Run* run_for(const terminal::TerminalRunEvent& event, uint64_t conversation);
  // The result is not added: another conversation is the chat now.
  void drop_result(const Run& run);
  void arm_poll(int delay_ms);
  void handle_line(const terminal::TerminalRunEvent& event, uint64_t conversation);
  void observe_verification(const QString& command, const QString& text, const QString& tag);
  void buffer_line(uint64_t id, Run& run, const QString& text, bool is_error);
  void arm_idle_timer(uint64_t id, Run& run, int delay_ms);
  void settle(uint64_t id, const QString& reason);
  void remember_settled(uint64_t id);
  int64_t result_cap() const;

  TerminalResultCollectorDeps deps_;
  TerminalRunObserver* observer_ = nullptr;

  mutable std::mutex queue_mutex_;  // leaf
  std::deque<Queued> queue_;
  bool shut_down_ = false;  // under queue_mutex_
  // The conversation the last run's event was stamped with (under
  // queue_mutex_): the lines of a flood ask the chat once.
  uint64_t stamped_run_ = 0;
  uint64_t stamped_conversation_ = 0;

  // UI thread only.
  std::deque<Queued> backlog_;  // taken, not handled yet
  std::optional<common::UiScheduler::TimerId> poll_id_;
  std::map<uint64_t, Run> runs_;
  std::vector<uint64_t> order_;  // buffered and not finalised
  std::set<uint64_t> settled_;   // the latest settled runs, bounded
  std::deque<uint64_t> settled_order_;
  std::pair<QString, bool> verification_probe_;  // a command, and whether it is a verification run
};

}  // namespace zelo::agent
