#pragma once
// The road from the chat input to an agent turn.
//
// send_chat (UI thread) reads the input, resets the per-request state,
// strips an "@chat"-style prefix, resolves the turn's intent and mode,
// answers "/context" with the context dump, locks the input and starts the
// pre-turn snapshot on a worker thread. The worker hands the snapshot id
// back through a 0 ms UI timer to finalize_send_chat (UI thread), which
// records the user's ChatMessage, writes "You: …" with its restore button
// and then either answers a request that needs clarification at once (no
// model call) or sets the engine's stop event, shows Stop and starts the
// turn. Values the worker needs are copied when it starts.
//
// Failures: an intent that cannot be resolved leaves builder mode; a
// snapshot that fails leaves the entry without a snapshot id (stored as
// null) and says at once, under the user's line, that the request has no
// restore point and why; the turn itself reports its own failures.
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/agent/chat_turn_runner.h"
#include "core/common/result.h"

namespace zelo::common {
class StopEvent;
class UiScheduler;
}
namespace zelo::session {
class ChatHistory;
}

namespace zelo::turn {
class AgentState;
class GuardedPathSet;
}

namespace zelo::agent {

class ChatPanelPort;
class WorkerThreads;

struct ChatSendRoadDeps {
  ChatPanelPort* panel = nullptr;
  turn::AgentState* state = nullptr;
  session::ChatHistory* history = nullptr;
  common::StopEvent* stop_event = nullptr;        // the engine's
  turn::GuardedPathSet* failed_reads = nullptr;   // the engine's
  ChatTurnRunner* turn = nullptr;
  WorkerThreads* workers = nullptr;
  common::UiScheduler* scheduler = nullptr;  // the window's timers
  // Stores the project snapshot before the turn (on a worker thread); its
  // id, or why it could not be stored.
  std::function<common::Result<QString>()> store_project_snapshot;
  // The setting disable_orchestration_blocks; read from the settings when
  // not given.
  std::function<bool()> orchestration_blocks_disabled;
  // Whether a reply carries an accepted all-tasks-completed signal; until
  // the completion gate exists, whether it carries the signal.
  std::function<bool(const QString&)> has_accepted_completion_marker;
};

class ChatSendRoad {
 public:
  // What the snapshot worker carries to finalize_send_chat.
  struct PendingTurn {
    QString prompt;
    QString mode = QStringLiteral("builder");
    std::optional<QString> intent_profile;
    QString selected_text;
    nlohmann::ordered_json intent = nlohmann::ordered_json::object();  // plain form; empty when unresolved
  };

  explicit ChatSendRoad(ChatSendRoadDeps deps);

  // The send action (Enter, "↑", an option button).
  void send_chat();
  // UI thread, after the snapshot: records the entry and starts the turn.
  // `snapshot_failure`: why the snapshot could not be stored (empty when it
  // was, or when there is no snapshot store).
  void finalize_send_chat(const PendingTurn& turn, const std::optional<QString>& snapshot_id,
                          const QString& snapshot_failure = QString());
  // Clears the state a finished previous request left (stop flags, the
  // completion record, terminal follow-ups, the stop event, a todo list that
  // is all done after a stop or an accepted completion). True when any was
  // found.
  bool reset_completion_state_for_new_user_turn(const QString& prompt = QString());

 private:
  void resolve_intent(const QString& prompt, PendingTurn& turn);
  void start_snapshot(PendingTurn turn);

  ChatSendRoadDeps deps_;
};

}  // namespace zelo::agent
