/*
 * Carries one user request from the input box to a started turn, crossing threads twice: send_chat
 * gathers all it needs into a PendingTurn on the UI thread, a worker stores the snapshot, and a
 * zero-delay timer brings both back to finalize_send_chat. The input stays locked across that gap,
 * and the history entry is written only after it, because the entry includes the snapshot id.
 * Stale completion state is cleared before the intent is resolved, and the stop event is set again
 * only just before the new turn starts.
 */
#include "core/agent/chat_send_road.h"

#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/agent/chat_panel_port.h"
#include "core/agent/chat_send_rules.h"
#include "core/agent/guarded_step.h"
#include "core/agent/worker_threads.h"
#include "core/common/stop_event.h"
#include "core/common/ui_scheduler.h"
#include "core/config/settings_access.h"
#include "core/turn/guarded_path_set.h"
#include "core/intent/request_manager.h"
#include "core/intent/turn_intent.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/completion_signals.h"
#include "core/protocol/plain_value.h"
#include "core/session/chat_history.h"
#include "core/requirements/requested_work_compiler.h"

namespace zelo::agent {

// Fills in two optional callables so that later code can call them without a test.
// store_project_snapshot may stay empty, which start_snapshot checks; the pointers have no default
// and must be set by the caller.
ChatSendRoad::ChatSendRoad(ChatSendRoadDeps deps) : deps_(std::move(deps)) {
  if (!deps_.orchestration_blocks_disabled) {
    deps_.orchestration_blocks_disabled = [] { return config::get_setting_bool("disable_orchestration_blocks", false); };
  }
  if (!deps_.has_accepted_completion_marker) {
    deps_.has_accepted_completion_marker = [](const QString& reply) {
      return protocol::extract_all_tasks_completed_message(reply).has_value();
    };
  }
}

void ChatSendRoad::send_chat() {
  ChatPanelPort& panel = *deps_.panel;
  // 1-2. Nothing to send.
  if (panel.chat_placeholder_showing()) {
    // The first send with the placeholder showing only removes it, so the placeholder text never
    // becomes a prompt.
    panel.clear_chat_placeholder();
    return;
  }
  const QString raw = panel.chat_input_text().trimmed();
  if (raw.isEmpty()) return;

  // 3. The per-request state.
  deps_.state->on_send(raw, requirements::RequestSpecCompiler().compile(raw), *deps_.failed_reads);
  // 4. The start-up lines go before the first request.
  if (!deps_.history->has_user_entry()) {
    // Leftover start-up lines are only cosmetic, so an error here is logged and the request goes
    // on.
    try {
      panel.clear_transcript();
    } catch (const std::exception& e) {
      spdlog::error("Error cleaning up system messages: {}", e.what());
    }
  }

  // 5-6. The prefix; an empty prompt keeps the input as it is.
  const QString prompt = strip_chat_command_prefix(raw);
  // Input of just "@chat" strips to nothing and ends here, before the completion reset and the
  // lock.
  if (prompt.isEmpty()) return;

  // 7-8.
  reset_completion_state_for_new_user_turn(prompt);
  deps_.state->on_send_prompt();
  panel.refresh_chat_input_footer();

  // 9. Intent and mode.
  PendingTurn turn;
  turn.prompt = prompt;
  resolve_intent(prompt, turn);

  // 10. "/context".
  if (is_context_command(prompt)) {
    // This command leaves no history entry and takes no lock, snapshot or model turn, though the
    // per-request state above has already been updated for it.
    panel.clear_chat_input();
    panel.show_context_dump();
    return;
  }

  // 11-13. Lock, then the snapshot off the UI thread.
  panel.lock_chat_input();
  // Read now because the panel belongs to the UI thread and the snapshot callback runs on a
  // worker.
  turn.selected_text = panel.editor_selected_text().trimmed();
  start_snapshot(std::move(turn));
}

void ChatSendRoad::resolve_intent(const QString& prompt, PendingTurn& turn) {
  ChatPanelPort& panel = *deps_.panel;
  const QString role = panel.chat_role_selection();
  // A copy, taken before set_last_detected_intent replaces the stored value, so the resolver sees
  // the intent of the previous request.
  const nlohmann::ordered_json previous = deps_.state->last_detected_intent();
  try {
    const intent::RequestManager manager;
    const intent::RequestIntent intent =
        manager.resolve_chat_turn_intent(prompt, panel.project_files(), role, intent::IntentInput(previous));
    // An empty mode value leaves the "builder" default of PendingTurn in place.
    if (const QString mode = intent::intent_mode_value(intent.mode); !mode.isEmpty()) turn.mode = mode;
    turn.intent_profile = intent::primary_intent_value(intent.primary_intent);
    turn.intent = intent.to_dict();
    deps_.state->set_last_detected_intent(turn.intent);
    panel.refresh_chat_input_footer();
    spdlog::info("Detected intent: {} | mode={} | confidence={} | tools={} | terminal={} | role={} | source={}",
                 intent::primary_intent_value(intent.primary_intent), turn.mode,
                 QString::number(intent.confidence, 'f', 2), intent.requires_tools, intent.needs_terminal, role,
                 common::name_of(intent.resolution_source));
  } catch (const std::exception& e) {
    spdlog::debug("Intent resolution failed: {}", e.what());
    // The exception may arrive after some fields were filled, so all three return to their
    // unresolved values and no half-resolved intent reaches finalize_send_chat.
    turn.mode = QStringLiteral("builder");
    turn.intent_profile.reset();
    turn.intent = nlohmann::ordered_json::object();
  }
}

// The turn is moved into the worker's callback and copied from there into the timer's callback, so
// neither depends on this stack frame.
void ChatSendRoad::start_snapshot(PendingTurn turn) {
  // Local copies for the worker, which then reads nothing from deps_; it captures this only to
  // pass it on to the callback that runs on the UI thread.
  auto store = deps_.store_project_snapshot;
  common::UiScheduler* scheduler = deps_.scheduler;
  const bool started = deps_.workers->start(
      "user_turn_snapshot", [this, turn = std::move(turn), store, scheduler](const common::StopEvent&) {
        // Three outcomes are possible: an id, a failure text, or neither when there is no store.
        // finalize_send_chat warns only when the failure text is not empty, which is why an error
        // without a message becomes "unknown error".
        std::optional<QString> snapshot_id;
        QString failure;
        try {
          if (store) {
            const common::Result<QString> stored = store();
            if (stored) snapshot_id = *stored;
            else failure = stored.error().isEmpty() ? QStringLiteral("unknown error") : stored.error();
          }
        } catch (const std::exception& e) {
          spdlog::error("Failed to store project snapshot: {}", e.what());
          failure = QString::fromUtf8(e.what());
        }
        // The window's timers are cancelled at shutdown, after its workers
        // are joined, so this never runs on a window that is gone.
        scheduler->call_later(0, [this, turn, snapshot_id, failure] { finalize_send_chat(turn, snapshot_id, failure); });
      });
  if (!started) spdlog::warn("Request not sent: the window is shutting down");
}

void ChatSendRoad::finalize_send_chat(const PendingTurn& turn, const std::optional<QString>& snapshot_id,
                                      const QString& snapshot_failure) {
  ChatPanelPort& panel = *deps_.panel;
  // 1-2. The user's entry and its line.
  const std::optional<QString> image = panel.take_attached_image();
  // The append must come before the transcript line, because the entry it returns supplies the
  // message key that the restore button needs.
  const session::ChatMessage entry = deps_.history->append_numbered(session::ChatMessage::user_turn(
      turn.prompt, turn.mode, turn.selected_text, snapshot_id, image, session::chat_timestamp_now()));
  panel.update_chat(QStringLiteral("You: %1").arg(turn.prompt), QStringLiteral("user"), entry.message_key);
  // Said at once, not found out at the restore.
  if (!snapshot_id && !snapshot_failure.isEmpty())
    panel.update_chat(QStringLiteral("[WARNING] The project snapshot could not be stored (%1): this request has no "
                                     "restore point.")
                          .arg(snapshot_failure),
                      QStringLiteral("warning"));

  // 3. A request that needs clarification is answered without the model.
  const bool needs_clarification = protocol::plain_truthy(protocol::plain_get(turn.intent, "needs_clarification"));
  // With orchestration blocks disabled, an unclear request goes on to the model like any other.
  if (needs_clarification && !deps_.orchestration_blocks_disabled()) {
    QString message;
    try {
      message = intent::build_intent_clarification_message(intent::IntentInput(turn.intent));
    } catch (const std::exception& e) {
      spdlog::debug("Clarification message failed: {}", e.what());
    }
    // Covers both a builder that threw, which leaves the message empty, and one that returned only
    // blanks.
    if (message.trimmed().isEmpty()) message = intent::kClarificationFallbackMessage.toString();
    deps_.history->append_numbered(session::ChatMessage::assistant_reply(message, session::chat_timestamp_now()));
    panel.update_chat(QStringLiteral("AI: %1").arg(message), QStringLiteral("ai"));
    // No turn starts on this path, so the lock taken in send_chat has to be released here.
    panel.enable_chat_input();
    panel.save_session();
    return;
  }

  // 4. The turn; a reply still streaming ends at its next chunk.
  deps_.state->on_request_turn_start();
  // Must come before start_turn: set afterwards, the shared event could end the turn just started
  // instead of the older stream.
  deps_.stop_event->set();
  panel.set_stop_button_visible(true);
  deps_.turn->start_turn(ChatTurnRequest{turn.prompt, turn.mode, turn.intent_profile});
  panel.save_session();
}

bool ChatSendRoad::reset_completion_state_for_new_user_turn(const QString& prompt) {
  StaleCompletionSigns signs;
  signs.stop_requested = deps_.state->continuation_stop_requested();
  guarded("Completed todo check skipped", [&] { signs.todo_list_done = deps_.panel->todo_list_all_done(); });
  try {
    signs.accepted_completion = deps_.has_accepted_completion_marker(deps_.history->last_assistant_response_text());
  } catch (const std::exception& e) {
    spdlog::debug("Completion reset marker check skipped: {}", e.what());
  }
  if (!signs.any()) return false;

  spdlog::info("🧹 Resetting stale completion state for new user turn (stop={}, marker={}, todo_done={}, prompt='{}')",
               signs.stop_requested ? "True" : "False", signs.accepted_completion ? "True" : "False",
               signs.todo_list_done ? "True" : "False", completion_reset_preview(prompt));
  deps_.state->on_new_request_completion_reset();
  guarded("terminal buffer reset failed", [&] { deps_.panel->reset_terminal_followup_state(); });
  // Removes a stop left over from the previous request; finalize_send_chat sets the event again if
  // a turn is started.
  deps_.stop_event->clear();
  if (signs.clear_todo_list()) {
    // Failing to clear the list is logged only; the other state is already reset, so the result is
    // still true.
    try {
      deps_.panel->clear_todo_list();
    } catch (const std::exception& e) {
      spdlog::error("Error clearing stale completed todo state: {}", e.what());
    }
  }
  return true;
}

}  // namespace zelo::agent
