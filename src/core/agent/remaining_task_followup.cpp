#include "core/agent/remaining_task_followup.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/agent/chat_engine.h"
#include "core/turn/completion_services.h"
#include "core/agent/cutoff_texts.h"
#include "core/agent/followup_controller.h"
#include "core/turn/placeholder_progress.h"
#include "core/turn/request_keys.h"
#include "core/common/text_utils.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/completion_signals.h"
#include "core/tracking/turn_state_host.h"

namespace zelo::agent {

namespace texts = cutoff_texts;
using common::py_strip;

namespace {

constexpr int kRemainingTaskDelayMs = 1000;

// Trimmed, empty ones dropped, once each, sorted.
QStringList clean_sorted(const std::set<QString>& paths) {
  QStringList out;
  for (const QString& path : paths) {
    const QString trimmed = py_strip(path);
    // The set is unique and ordered only before trimming: " b.py" and "b.py" are two entries that
    // become one, and " b.py" sorts ahead of "a.py". Hence the duplicate check here and the sort
    // below.
    if (!trimmed.isEmpty() && !out.contains(trimmed)) out << trimmed;
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool has_open_item(const std::optional<std::vector<tracking::TodoItem>>& items) {
  // A missing list and an empty list both count as having nothing open.
  return items && std::any_of(items->begin(), items->end(), [](const tracking::TodoItem& i) { return !i.completed; });
}

}  // namespace

RemainingTaskFollowup::RemainingTaskFollowup(RemainingTaskFollowupDeps deps) : deps_(std::move(deps)) {}

QString RemainingTaskFollowup::miss_discovery_hint(const QStringList& missed_files) const {
  if (!deps_.keys) return {};
  const turn::TurnScope turn = deps_.state->turn();
  QStringList anchors;
  for (const QString& file : missed_files) {
    const auto found = turn.search_replace_miss_anchor_texts.find(file);
    if (found == turn.search_replace_miss_anchor_texts.end()) continue;
    for (const QString& text : found->second) {
      // Runs of white space, line breaks included, become one space, so an anchor of several lines
      // fits on one, and two that differ only in spacing are kept once.
      const QString anchor = common::py_split_whitespace(text).join(QLatin1Char(' '));
      if (!anchor.isEmpty() && !anchors.contains(anchor)) anchors << anchor;
    }
  }
  const std::optional<turn::NextTaskInfo> next = deps_.completion->get_next_incomplete_task_info();
  // Anchors go ahead of the file names, and the last argument tells the builder whether there are
  // any. Without a next task the content passed is empty and the pattern rests on these terms
  // alone.
  const QString pattern = deps_.keys->build_discovery_keyword_pattern(next ? next->content : QString(),
                                                                      anchors + missed_files, 10, !anchors.isEmpty());
  if (pattern.isEmpty()) return {};
  const QStringView hint =
      deps_.platform == config::HostPlatform::windows ? texts::kDiscoveryHintWindows : texts::kDiscoveryHintLinux;
  QString out = hint.toString().arg(pattern);
  if (!anchors.isEmpty()) out += texts::kDiscoveryFromAnchors.toString();
  return out;
}

bool RemainingTaskFollowup::_schedule_remaining_task_followup(const QString& reply) {
  turn::AgentState& state = *deps_.state;
  turn::CompletionServices& completion = *deps_.completion;
  if (state.continuation_spawned() || state.continuation_stop_requested()) return false;

  tracking::TurnStateHost& host = state.turn_state();
  const std::shared_ptr<tracking::CompletionTurnState> record = host._completion_turn_state();
  const bool blocked = record && record->blocked_remaining_tasks();
  // A completion signal ends the matter unless the turn state refused it because tasks remain; a
  // refused one goes on to the checks below.
  if (protocol::extract_all_tasks_completed_message(reply) && !blocked) return false;
  if (blocked) {
    // Consumed before the later checks, so the refusal is used up even when one of them returns
    // false.
    record->consume_blocked_signal();
    spdlog::info("Remaining-task followup scheduling after blocked <ALL_TASKS_COMPLETED> signal");
  }

  if (completion.is_orchestration_blocking_disabled()) {
    if (!has_open_item(completion.active_todo_items())) return false;
    return schedule(texts::kContinueIntro.toString(), texts::kUnblockedGuidance.toString());
  }

  const bool stale = turn_has_stale_duplicate_retries(
      current_placeholder_snapshot(state, completion, deps_.followups, deps_.ports));
  const turn::TurnScope turn = state.turn();
  const QStringList no_op_files = clean_sorted(turn.no_op_skip_files_this_turn);
  const QStringList missed_files = clean_sorted(turn.search_replace_miss_files_this_turn);

  try {
    const int accepted = deps_.ports.accept_current_task_from_files ? deps_.ports.accept_current_task_from_files() : 0;
    if (accepted > 0) tracking::add_accepted_no_change_task_completions(host, accepted);
  } catch (const std::exception& e) {
    spdlog::debug("Remaining-task followup pre-sync skipped: {}", e.what());
  }

  const bool recoverable_no_op = !no_op_files.isEmpty() && !deps_.followups->is_system_followup_active();
  const bool recoverable_miss = !missed_files.isEmpty();
  const bool accepted_no_change = host._accepted_no_change_task_completions() > 0;

  if (deps_.ports.should_stop_validation_noop_followup) {
    if (const std::optional<QString> reason = deps_.ports.should_stop_validation_noop_followup()) {
      spdlog::warn("⛔ Validation no-op followup blocked: {}", *reason);
      // The flag outlasts this call: a follow-up body already waiting out its delay sees it and
      // cancels itself.
      state.set_continuation_stop_requested(true);
      if (deps_.ui) {
        deps_.ui->update_chat(QStringLiteral("⛔ %1\n").arg(*reason), QStringLiteral("warning"));
        deps_.ui->enable_chat_input();
      }
      return false;
    }
  }

  if (!(state.gap4_actual_changes() > 0 || stale || accepted_no_change || recoverable_no_op || recoverable_miss)) {
    return false;
  }
  // Read only now, so that a task accepted above no longer counts as open.
  const std::optional<std::vector<tracking::TodoItem>> items = completion.active_todo_items();
  if (!items || items->empty() || !has_open_item(items) || completion.get_task_progress_info().isEmpty()) return false;

  QString guidance;
  // The first matching case wins, in order of how much redirection the model needs. A reply that
  // changed one file and missed an edit in another gets the miss guidance; the plain progress text
  // is left for replies whose only sign is an actual change.
  if (stale) {
    const QStringList skipped = clean_sorted(turn.duplicate_write_skips_this_turn);
    guidance = texts::kStaleGuidance.toString().arg(
        skipped.isEmpty() ? texts::kStaleFallbackFiles.toString() : skipped.join(QStringLiteral(", ")));
  } else if (recoverable_no_op) {
    guidance = texts::kNoOpGuidance.toString().arg(no_op_files.join(QStringLiteral(", ")));
  } else if (recoverable_miss) {
    guidance = texts::kMissGuidance.toString().arg(missed_files.join(QStringLiteral(", ")),
                                                   miss_discovery_hint(missed_files));
  } else if (accepted_no_change) {
    guidance = texts::kAcceptedNoChangeGuidance.toString();
  } else {
    guidance = texts::kProgressGuidance.toString();
  }
  return schedule(texts::kProceedIntro.toString(), guidance);
}

bool RemainingTaskFollowup::schedule(const QString& intro, const QString& guidance) {
  // Built when the turn begins: the progress it shows then counts the run
  // tasks whose result came back meanwhile.
  turn::FollowupPromptBuilder build = [this, intro, guidance]() -> std::optional<QString> {
    // Tasks may have been closed during the delay and the wait for terminal results; returning
    // nothing drops the turn.
    if (!has_open_item(deps_.completion->active_todo_items())) {
      spdlog::info("Remaining-task followup dropped: no open task is left");
      return std::nullopt;
    }
    return deps_.followups->build_task_followup_prompt(intro, guidance);
  };
  turn::FollowupBody body = [this, build = std::move(build)](const turn::FollowupLaunch& launch) {
    if (deps_.state->continuation_stop_requested()) {
      spdlog::info("Remaining-task followup cancelled - explicit stop requested");
      return;
    }
    // The ticket holds the generation this follow-up was launched for. With a ticket of 7 and a
    // current generation of 8, a newer request has taken over and this one must not enter its
    // turn.
    if (launch.ticket().generation != deps_.state->request_generation()) {
      spdlog::info("Stale remaining-task followup dropped: a newer request has started");
      return;
    }
    try {
      deps_.followups->clear_followup_locked_target_file();
      // Cleared only after both checks, so a cancelled or stale follow-up leaves the engine's stop
      // event as it was.
      if (deps_.engine) deps_.engine->stop_event().clear();
      launch.enter_turn_built(build);
    } catch (const std::exception& e) {
      spdlog::error("Remaining-task followup error: {}", e.what());
    }
  };
  // Both closures hold `this`, so this object has to outlive the queued continuation.
  return deps_.followups->start_delayed_continuation(std::move(body), turn::ContinuationSource::remaining_tasks,
                                                     kRemainingTaskDelayMs, deps_.await_terminal_results);
}

}  // namespace zelo::agent
