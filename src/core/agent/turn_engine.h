#pragma once
// One model turn: the request reaches the model with the history it should
// see, the reply streams into the transcript, files whose WRITE_FILE calls
// complete while it streams are written, an over-long reply is cut at a
// safe point and its continuation scheduled, and the finished reply goes to
// the history, the reply executor, the question display, the quality
// report, the snapshot store and the session.
//
// Every turn runs through _ai_chat_task on a worker thread: the first turn
// of a user request (start_turn, from the send road) and every follow-up
// (enter_followup_turn, from a continuation thread). One turn at a time
// holds the turn lock; the others wait for it, at most `lock_wait` (90 s),
// and the window's shutdown ends the wait. A user's turn that still cannot
// have it says so in the transcript and gives the input back; a follow-up
// that cannot have it is dropped. A follow-up scheduled in an earlier
// request than the current one is dropped when it reaches the lock.
//
// Threads: start_turn on the UI thread; everything else on the turn's
// worker thread. The UI is reached only through AgentUiPort (every call
// posted with copied values) and read only through WindowMirror. The stop
// signal is the engine's stop event: Stop, the send road and the shutdown
// set it, and the stream ends within one poll of its connection. Failures
// of a turn are reported in the transcript ("[Error]: …"), never raised.
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/agent/chat_turn_runner.h"
#include "core/agent/followup_controller.h"
#include "core/agent/reply_batcher.h"
#include "core/common/clock.h"
#include "core/common/stop_event.h"
#include "core/common/ui_scheduler.h"

namespace zelo::engine {
struct ChatStreamChunk;
}

namespace zelo::session {
class ChatHistory;
}

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class CompletionServices;
}

namespace zelo::agent {

class ChatEngine;
class CutoffContinuations;
class ReplyExecutor;
class TurnContextSource;
class TurnQuality;
class WindowMirror;
class WorkerThreads;
struct AssembledTurnPrompt;
struct TurnPromptInputs;

struct TurnEngineDeps {
  ChatEngine* engine = nullptr;
  turn::AgentState* state = nullptr;
  session::ChatHistory* history = nullptr;
  turn::AgentUiPort* ui = nullptr;
  WorkerThreads* workers = nullptr;
  WindowMirror* mirror = nullptr;  // the selected model and the open file
  turn::CompletionServices* completion = nullptr;
  ReplyExecutor* executor = nullptr;
  CutoffContinuations* cutoffs = nullptr;
  TurnContextSource* context = nullptr;
  FollowupController* followups = nullptr;
  TurnQuality* quality = nullptr;
  // The time of the reply display's batches; the scheduler's clock.
  const common::Clock* clock = &common::system_clock();
  // Releases reply text held by the display once its interval has passed
  // (the window's timers); none: held text waits for the next chunk.
  common::UiScheduler* scheduler = nullptr;
  // Stores a project snapshot after a reply that changed files (on the
  // worker thread); its id, or nothing.
  std::function<std::optional<QString>()> store_project_snapshot;
  std::chrono::milliseconds lock_wait{90'000};
  std::chrono::milliseconds batch_interval{100};
  // The most characters of one batch of reply text the transcript gets, and
  // of one reply (and of its thinking) it shows; the reply is kept whole.
  qsizetype reply_batch_chars = kReplyBatchChars;
  qsizetype shown_reply_chars = kShownReplyChars;
};

// What one turn is asked to do.
struct TurnEntry {
  QString prompt;
  QString mode = QStringLiteral("builder");
  std::optional<QString> intent_profile;
  // Set for a follow-up: its source, request generation and slot claim.
  std::optional<turn::FollowupTicket> followup;
  // A follow-up whose prompt is built once the turn lock is held (then
  // `prompt` is ignored); returning nothing drops the follow-up.
  turn::FollowupPromptBuilder build_prompt;
};

class TurnEngine final : public ChatTurnRunner, public turn::FollowupTurnEntry {
 public:
  static constexpr int kMaxContinuations = 30;
  static constexpr int kMaxConsecutiveFollowups = 50;
  static constexpr qsizetype kSmartCutoffMaxTail = 120;
  static constexpr int kCutoffContinuationDelayMs = 1500;

  explicit TurnEngine(TurnEngineDeps deps);

  // UI thread: runs the user's turn on a new worker thread.
  void start_turn(const ChatTurnRequest& request) override;
  // A follow-up's thread: runs its turn there.
  void enter_followup_turn(const QString& prompt, const turn::FollowupTicket& ticket,
                           const common::StopEvent& shutdown) override;
  void enter_built_followup_turn(const turn::FollowupPromptBuilder& build, const turn::FollowupTicket& ticket,
                                 const common::StopEvent& shutdown) override;

  // One turn on the calling thread; `shutdown` ends the lock wait.
  void _ai_chat_task(const TurnEntry& entry, const common::StopEvent& shutdown);

  // The reply's questions to the user, each posted to the UI in order; a
  // question whose options cannot be read shows "❌ Error parsing
  // options: {error}" (error) instead.
  void _parse_and_execute_interactive_calls(const QString& reply);

  // Serialises turns (held for a whole turn).
  std::mutex& turn_lock() { return turn_lock_; }
  // Runs `work` on the calling worker holding the turn lock, taken as a turn
  // takes it; false (and `work` not run) when the lock stayed taken past the
  // lock wait or `shutdown` was set. What `work` throws is logged under
  // `name` and ends the run.
  bool run_under_turn_lock(const common::StopEvent& shutdown, std::string_view name,
                           const std::function<void()>& work);

 private:
  // Takes the turn lock: waits at most the lock wait, and `shutdown` ends
  // the wait. True when the caller holds it (and unlocks it).
  bool take_turn_lock(const common::StopEvent& shutdown);

  struct Run;

  void run_turn(const TurnEntry& entry, const common::StopEvent& shutdown);
  // Sections of a turn; each answers false when the turn ends there.
  bool start_of_turn(const TurnEntry& entry, Run& run);
  bool pause_or_resume(const QString& prompt);
  TurnPromptInputs gather_prompt_inputs(const TurnEntry& entry, const Run& run);
  void stream_reply(const AssembledTurnPrompt& prompt, Run& run, const common::StopEvent& shutdown);
  // True when the smart cut-off ended the reply at this piece.
  bool handle_content(const QString& text, const QString& written, Run& run);
  // A stream that broke after part of the reply: a line of its own.
  void report_broken_stream(const engine::ChatStreamChunk& chunk, Run& run);
  void cut_reply(bool by_length, Run& run);
  void after_stream(Run& run);
  void fail_turn(const QString& message);
  // Takes the turn's "AI is thinking..." line away, once.
  void remove_thinking_line();

  TurnEngineDeps deps_;
  std::mutex turn_lock_;
  // The turn's thinking line is in the transcript (guarded by turn_lock_).
  bool thinking_line_shown_ = false;
};

}  // namespace zelo::agent
