/*
 * Keeps a request's task list in step with what the model announces. A list body is parsed, merged
 * with the marks already held, installed in the list model and then copied to the process-wide
 * tracker, so a list has to be in place before a completion record can mark anything. Records go
 * through deps_.marks, which may refuse; a refusal for a missing run result is kept by item id and
 * tried again later. Once the tracker reports its list done, its callback asks the gate and then
 * finalises. A restore either replays stored replies through the same install and mark steps or
 * loads saved data straight into the model.
 */
#include "core/completion/todo_completion.h"

#include <algorithm>
#include <exception>

#include "core/turn/agent_state.h"
#include "core/turn/chat_tags.h"
#include "core/turn/closing_line.h"
#include "core/completion/todo_task_marker.h"
#include "core/turn/agent_ui_port.h"
#include "core/common/masked_cut.h"
#include "core/common/text_utils.h"
#include "core/completion/todo_text_rules.h"
#include "core/config/settings_access.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/completion_signals.h"
#include "core/session/chat_message.h"
#include "core/tracking/task_tracker.h"
#include "core/tracking/todo_list_model.h"
#include "core/tracking/todo_task_match.h"

namespace zelo::completion {

using common::py_strip;
using tracking::TodoItem;
using tracking::TodoList;
using tracking::TodoTaskEntry;

namespace {

using turn::chat_tags::kSystem;

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Calls `step`; a failure is logged as "{what}: {error}" and handed to
// `on_error` when given.
template <class Step>
void guarded(const char* what, Step&& step, const std::function<void(const QString&)>& on_error = {}) {
  // Set in the handlers and used after them, so both kinds of failure share one path for the log
  // and for on_error.
  QString error;
  try {
    step();
    return;
  } catch (const std::exception& e) {
    error = error_text(e);
  } catch (...) {
    error = QStringLiteral("unknown error");
  }
  spdlog::error("{}: {}", what, error);
  if (on_error) on_error(error);
}

// The bodies of the <TODO_LIST> blocks of a stored reply (letter case
// ignored, shortest match), found by plain search so a reply of any size
// is read once.
QStringList todo_list_tag_bodies(const QString& content) {
  static const QString open = QStringLiteral("<TODO_LIST>");
  static const QString close = QStringLiteral("</TODO_LIST>");
  QStringList bodies;
  qsizetype from = 0;
  while (true) {
    const qsizetype start = content.indexOf(open, from, Qt::CaseInsensitive);
    if (start < 0) break;
    // The opening tag has 11 characters and the closing tag 12: a tag found at 5 gives a body from
    // 16, and if the closing tag is at 18 the body is 2 characters long and the next search begins
    // at 30.
    const qsizetype body = start + open.size();
    const qsizetype end = content.indexOf(close, body, Qt::CaseInsensitive);
    // An opening tag that is never closed, as in a reply cut short, yields no body. The search can
    // stop here because no closing tag follows anywhere in the rest.
    if (end < 0) break;
    bodies.append(content.mid(body, end - body));
    from = end + close.size();
  }
  return bodies;
}

}  // namespace

TodoCompletion::TodoCompletion(TodoCompletionDeps deps)
    : deps_(std::move(deps)), self_(std::make_shared<TodoCompletion*>(this)) {
  // Builds the default marks only when none were given. The lambdas capture this, which stays
  // valid because own_marks_ is a member and the class cannot be copied.
  if (!deps_.marks) {
    TodoTaskMarkerDeps marker;
    marker.model = deps_.model;
    marker.ui = deps_.ui;
    marker.completion_gate_passes = [this] { return _can_accept_completion_signal().ok; };
    // checks() is asked at each call and falls back to the neutral checks, which report no issues.
    marker.blocking_issues_for_file = [this](const QString& file) {
      return checks().blocking_request_validation_issues_for_file(file);
    };
    // Both functions are copied and not moved out of deps_, since recheck_deferred_run_claims
    // still needs run_result_seen there.
    marker.extract_task_filename = deps_.extract_task_filename;
    marker.run_result_seen = deps_.run_result_seen;
    own_marks_ = std::make_unique<TodoTaskMarker>(std::move(marker));
    // From here on deps_.marks is used without a null check, whoever owns the object.
    deps_.marks = own_marks_.get();
  }
}

TodoCompletion::~TodoCompletion() = default;

void TodoCompletion::chat(const QString& text, const QString& tag) {
  // Without a port the line is dropped, so callers need no check of their own.
  if (deps_.ui) deps_.ui->update_chat(text, tag);
}

CompletionChecks& TodoCompletion::checks() { return deps_.checks ? *deps_.checks : neutral_checks_; }

bool TodoCompletion::_is_orchestration_blocking_disabled() const {
  // A given function wins over the setting. It is asked at each call, so a changed mode counts
  // from the next parse on.
  if (deps_.unblocked_mode) return deps_.unblocked_mode();
  return config::get_setting_bool("disable_orchestration_blocks", false);
}

bool TodoCompletion::_is_system_followup_active() const {
  // Without a state this answers false, and the turn is treated as an ordinary one.
  return deps_.state && deps_.state->turn_state()._current_is_system_followup();
}

QStringList TodoCompletion::open_item_texts() const {
  QStringList open;
  // value_or returns a vector of its own, which the loop keeps alive; an absent list simply gives
  // no rounds.
  for (const TodoItem& item : deps_.model->items().value_or(std::vector<TodoItem>{})) {
    // Texts come back stripped, and an open item holding nothing but whitespace is left out.
    const QString text = py_strip(item.content);
    if (!item.completed && !text.isEmpty()) open.append(text);
  }
  return open;
}

ParsedTodoList TodoCompletion::parse(const QString& body) const {
  TodoParseContext context;
  context.unblocked_mode = _is_orchestration_blocking_disabled();
  // Read anew for each body: when a reply carries two lists, the second is parsed with the first
  // already installed and so no longer counts as the initial one. An absent list and an empty one
  // are treated alike.
  const auto items = deps_.model->items();
  context.current_list_has_items = items && !items->empty();
  context.system_followup_active = _is_system_followup_active();
  return _parse_todo_content_to_title_and_tasks(body, context);
}

// ---------------------------------------------------------------------------
// Installing a list

void TodoCompletion::update_todo_list_from_ai(const QString& title, const std::vector<TodoTaskEntry>& tasks) {
  guarded("Error updating todo list from AI", [&] {
    // Has to be read before install replaces the list; the merge takes the completion state to
    // preserve from it.
    const std::vector<TodoItem> existing = deps_.model->items().value_or(std::vector<TodoItem>{});
    const std::vector<TodoTaskEntry> merged =
        _merge_preserved_todo_completion_state(tasks, existing, _is_system_followup_active());
    const TodoList list = deps_.model->install(title, merged);

    // Taken from the list the model returned, not from the merged input, so the tracker gets the
    // texts as installed. With A done and B open, texts holds A and B, and done holds only A.
    QStringList texts;
    QStringList done;
    for (const TodoItem& item : list.items) {
      texts.append(item.content);
      if (item.completed) done.append(item.content);
    }
    const std::shared_ptr<tracking::TaskTracker> tracker = tracking::get_task_tracker();
    tracker->set_tasks(texts, title);
    // These marks run the callback the tracker already holds (that of the
    // previous list, which behaves the same); ours is registered after.
    for (const QString& text : done) {
      // Caught for each mark, so one failure neither skips the remaining marks nor the callback
      // registration below.
      try {
        tracker->mark_completed(text);
      } catch (...) {
        spdlog::debug("Tracker mark of a done task failed");
      }
    }
    register_all_completed_callback();
    spdlog::info("✅ Todo list and TaskTracker synchronized: {} with {} tasks", title, texts.size());
  });
}

void TodoCompletion::register_all_completed_callback() {
  // The lambda must not capture self_ itself: a strong copy would keep the handle alive, and
  // lock() would succeed even after this object was gone.
  std::weak_ptr<TodoCompletion*> weak = self_;
  tracking::get_task_tracker()->on_all_completed([weak] {
    if (const std::shared_ptr<TodoCompletion*> self = weak.lock()) (*self)->on_all_tasks_completed();
  });
}

void TodoCompletion::on_all_tasks_completed() {
  // Inside a pre-sync the gate cannot judge yet (its pre-sync is the one
  // running) and the pre-sync's line must come first: it runs this when it
  // ends.
  if (deps_.state && deps_.state->turn_state()._completion_signal_presync_active()) {
    all_completed_deferred_ = true;
    return;
  }
  const CompletionGateResult gate = _can_accept_completion_signal();
  // The gate may refuse without naming a blocker; the warning then stands without a reason.
  // Nothing is finalised on this path.
  if (!gate.ok) {
    QString text = QStringLiteral("⚠️ Görevler tamamlandı sinyali geldi ama ortak completion kapısı blocker buldu.");
    if (!gate.blockers.isEmpty()) text += QStringLiteral(" İlk blocker: %1").arg(gate.blockers.first());
    chat(text + QLatin1Char('\n'), QStringLiteral("warning"));
    return;
  }
  const tracking::FinalizeResult result = _finalize_all_tasks_completed_signal(QStringLiteral("TaskTracker completion"));
  spdlog::info("TaskTracker completion finalisation: {}", result.value());
}

// ---------------------------------------------------------------------------
// Reply steps

void TodoCompletion::_process_todo_lists_from_ai(const QStringList& bodies) {
  for (const QString& body : bodies) {
    // Guarded body by body, so a list that fails is reported in the chat and the next one is still
    // handled.
    guarded(
        "Error parsing TODO_LIST",
        [&] {
          // Echoed before parsing, so the plan is visible even if the body fails to parse or holds
          // no tasks.
          chat(QStringLiteral("\n[AI Görev Planı]:\n%1\n").arg(body), kSystem);
          const ParsedTodoList parsed = parse(body);
          if (parsed.capped_from > 0) chat(todo_task_cap_warning(parsed.capped_from) + QLatin1Char('\n'), QStringLiteral("warning"));
          if (parsed.downgraded) spdlog::info("Initial TODO_LIST arrived fully completed; downgrading to pending plan state");
          // A body without tasks leaves the present list as it is instead of replacing it with an
          // empty one.
          if (parsed.tasks.empty()) return;
          update_todo_list_from_ai(parsed.title, parsed.tasks);
          chat(QStringLiteral("✅ Todo list updated: %1 with %2 tasks\n").arg(parsed.title).arg(parsed.tasks.size()), kSystem);
        },
        [&](const QString& error) {
          chat(QStringLiteral("❌ Error processing todo list: %1\n").arg(error), QStringLiteral("error"));
        });
  }
}

namespace {

// Why a TASK_COMPLETED did not mark its task, for the log.
const char* mark_refusal_reason(TaskMarkOutcome outcome) {
  // There is no default label, so a compiler can point out an outcome added later. Callers ask
  // only after a refusal, so marked is listed just to complete the cases.
  switch (outcome) {
    case TaskMarkOutcome::validation_blockers:
      return "the task's file still has validation blockers";
    case TaskMarkOutcome::run_result_missing:
      return "the run's result has not come back yet";
    case TaskMarkOutcome::last_task_gate_refused:
      return "it is the last open task and the completion gate refuses";
    case TaskMarkOutcome::marked_meanwhile:
      return "the gate's pre-sync marked it meanwhile";
    case TaskMarkOutcome::no_match:
    case TaskMarkOutcome::marked:
      break;
  }
  return "no matching todo entry was found";
}

}  // namespace

void TodoCompletion::_process_task_completions_from_ai(const std::vector<protocol::TaskCompletionRecord>& records) {
  if (records.empty()) return;
  spdlog::info("🔄 Processing {} task completions", records.size());
  guarded(
      "Error processing task completions",
      [&] {
        int marked = 0;
        for (const protocol::TaskCompletionRecord& record : records) {
          if (py_strip(record.text).isEmpty()) continue;
          // The item meant, before the mark changes the list.
          std::optional<tracking::TodoItem> meant;
          if (const auto items = deps_.model ? deps_.model->items() : std::nullopt) {
            // found points into items, which lives only as long as this if, so the item is copied
            // out for use after the mark.
            if (const tracking::TodoItem* found = tracking::find_incomplete_todo_task_match(*items, record.text, record.index))
              meant = *found;
          }
          const TaskMarkOutcome outcome = deps_.marks->mark_task(record.text, record.index);
          if (outcome == TaskMarkOutcome::marked) {
            ++marked;
            if (deps_.state) deps_.state->add_actual_changes(1);
            chat(QStringLiteral("✅ Task completed: %1\n").arg(record.text), kSystem);
            continue;
          }
          // Asked only after a refusal. A repeated announcement of a finished task is neither
          // warned about nor counted as ignored.
          if (_is_todo_task_already_completed(record.text, record.index)) {
            spdlog::info("Duplicate TASK_COMPLETED for a task already done: {}", common::masked_left(record.text, 80));
            continue;
          }
          spdlog::warn("⚠️ TASK_COMPLETED not applied: {} (index={}, text={})", mark_refusal_reason(outcome),
                       record.index ? QString::number(*record.index) : QStringLiteral("None"),
                       common::masked_left(record.text, 80));
          // The claim is tied to the item's id because the recheck finds its item by id; an item
          // without one cannot be deferred.
          if (outcome == TaskMarkOutcome::run_result_missing && meant && !meant->id.isEmpty()) {
            // Judged again once the run has reported back.
            std::lock_guard lock(deferred_mutex_);
            // One claim per item: announcing the same run task again while it waits adds nothing,
            // and the first text is kept.
            const bool known = std::any_of(deferred_run_claims_.begin(), deferred_run_claims_.end(),
                                           [&](const DeferredRunClaim& c) { return c.item_id == meant->id; });
            if (!known) {
              // Without a state the generation is 0 here and in the recheck, so the two still
              // match.
              deferred_run_claims_.push_back(
                  DeferredRunClaim{meant->id, record.text, deps_.state ? deps_.state->request_generation() : 0});
            }
          }
          // Reached for a deferred claim too, so it counts as ignored now even if the recheck
          // marks it later.
          if (deps_.count_ignored_completion) {
            try {
              deps_.count_ignored_completion();
            } catch (...) {
              spdlog::debug("Ignored-completion count failed");
            }
          }
        }
        // Done once after the loop, and only if a record changed the list; refused or duplicate
        // records leave the turn's tracking alone.
        if (marked > 0 && deps_.state) tracking::reset_turn_completion_tracking(deps_.state->turn_state());
      },
      [&](const QString& error) {
        chat(QStringLiteral("❌ Error marking task as completed: %1\n").arg(error), QStringLiteral("error"));
      });
}

int TodoCompletion::recheck_deferred_run_claims() {
  std::vector<DeferredRunClaim> claims;
  {
    std::lock_guard lock(deferred_mutex_);
    // Takes the claims out under the lock and lets go of it before any marking, which may run the
    // gate and other callbacks. Claims made meanwhile collect in the emptied member.
    claims.swap(deferred_run_claims_);
  }
  if (claims.empty()) return 0;
  const uint64_t generation = deps_.state ? deps_.state->request_generation() : 0;
  int marked = 0;
  std::vector<DeferredRunClaim> still_waiting;
  guarded("Error re-checking deferred task completions", [&] {
    for (const DeferredRunClaim& claim : claims) {
      // A claim made in generation 3 is dropped once the state is at 4, so it cannot mark an item
      // on behalf of a newer request.
      if (claim.generation != generation) continue;  // an earlier request's
      // Fetched again for each claim, because marking the previous one may have changed the list.
      const auto items = deps_.model ? deps_.model->items() : std::nullopt;
      if (!items) continue;
      const auto it = std::find_if(items->begin(), items->end(),
                                   [&](const tracking::TodoItem& item) { return item.id == claim.item_id; });
      if (it == items->end() || it->completed) continue;  // gone, or done some other way
      // Asks with the item's present text, not the announced one. Without the function the claim
      // just keeps waiting.
      if (!deps_.run_result_seen || !deps_.run_result_seen(it->content)) {
        still_waiting.push_back(claim);
        continue;
      }
      // Marks count positions from 1: the item at offset 2 is passed as 3. Together with its own
      // text this points the mark at the item found by id.
      const int position = static_cast<int>(it - items->begin()) + 1;
      const TaskMarkOutcome outcome = deps_.marks->mark_task(it->content, position);
      if (outcome == TaskMarkOutcome::marked) {
        ++marked;
        spdlog::info("TASK_COMPLETED applied once the run's result came back: {}", common::masked_left(claim.text, 80));
        chat(QStringLiteral("✅ Task completed: %1\n").arg(claim.text), kSystem);
      } else {
        spdlog::info("Deferred TASK_COMPLETED still not applied: {} ({})", mark_refusal_reason(outcome),
                     common::masked_left(claim.text, 80));
        // Only a result that is still missing keeps the claim; after another refusal, such as
        // validation blockers, it is given up.
        if (outcome == TaskMarkOutcome::run_result_missing) still_waiting.push_back(claim);
      }
    }
  });
  // Stands outside the guarded step, so claims already set aside are put back even if a later one
  // failed.
  if (!still_waiting.empty()) {
    std::lock_guard lock(deferred_mutex_);
    // Put in front of claims made in the meantime, so the older ones are tried first next time.
    deferred_run_claims_.insert(deferred_run_claims_.begin(), still_waiting.begin(), still_waiting.end());
  }
  if (marked > 0 && deps_.state) tracking::reset_turn_completion_tracking(deps_.state->turn_state());
  return marked;
}

void TodoCompletion::_announce_completed_todo_state() {
  guarded("Error announcing completed todo state", [&] {
    if (!deps_.model->all_completed()) return;
    const CompletionGateResult gate = _can_finalize_todo_completion();
    // Stricter than ok alone: an answer that passes but still lists blockers does not lead to an
    // announcement.
    if (!gate.ok || !gate.blockers.isEmpty()) return;
    // Every item is marked, but an edit that did not land or a command
    // refused or still waiting is not a success: no celebration then, and
    // the request's closing line names what did not happen.
    if (deps_.state && !turn::request_all_done(deps_.state->request())) {
      chat(QStringLiteral("\n📋 **Every task of the todo list is marked completed**, but not everything of this "
                          "request happened.\n"),
           QStringLiteral("warning"));
      chat(QStringLiteral("📋 AI should now STOP and not create new tasks.\n"), kSystem);
      return;
    }
    chat(QStringLiteral("\n🎉 **ALL TASKS COMPLETED!**\n"), QStringLiteral("success"));
    chat(QStringLiteral("✅ AI has finished all tasks from the initial TODO_LIST.\n"), kSystem);
    chat(QStringLiteral("📋 AI should now STOP and not create new tasks.\n"), kSystem);
  });
}

// ---------------------------------------------------------------------------
// Marks

bool TodoCompletion::mark_todo_task_completed(const QString& task, std::optional<int> index) {
  return deps_.marks->mark_todo_task_completed(task, index);
}

bool TodoCompletion::_is_todo_task_already_completed(const QString& task, std::optional<int> index) {
  return deps_.marks->is_todo_task_already_completed(task, index);
}

// ---------------------------------------------------------------------------
// Restore, replay, clear

void TodoCompletion::_restore_todo_state_from_chat_messages(const std::vector<session::ChatMessage>& messages) {
  guarded("Error restoring todo state from chat", [&] {
    // Starts from nothing, so the merge during the replay cannot carry over marks from a list
    // shown before.
    clear_todo_list();
    if (messages.empty()) return;
    bool installed = false;
    for (const session::ChatMessage& message : messages) {
      // Only the model's own replies are replayed; a list quoted in another role's message has no
      // effect.
      if (message.role != session::ChatRole::Assistant || message.content.isEmpty()) continue;
      for (const QString& body : todo_list_tag_bodies(message.content)) {
        const ParsedTodoList parsed = parse(body);
        if (parsed.tasks.empty()) continue;
        update_todo_list_from_ai(parsed.title, parsed.tasks);
        installed = true;
      }
      // Comes after the lists of the same message, as in a live reply, so a reply that both plans
      // and finishes a task finds the item to mark.
      const auto records = protocol::extract_explicit_task_completion_records(message.content);
      if (!records.empty()) _process_task_completions_from_ai(records);
      if (installed && protocol::extract_all_tasks_completed_message(message.content)) {
        // Completes the items directly in the model instead of marking them one by one, since
        // single marks may be refused.
        deps_.model->complete_all(/*stamp_time=*/false);
        // The model was changed without the tracker, which is therefore filled again from the new
        // state.
        _sync_restored_todo_task_tracker(deps_.model->snapshot());
      }
    }
    if (!installed) clear_todo_list();
  });
}

bool TodoCompletion::_restore_todo_widget_state(const nlohmann::ordered_json& data, bool announce) {
  try {
    if (!tracking::todo_list_from_json(data)) {
      deps_.model->clear();
      // Passing no list makes the sync reset the tracker, so it does not keep the tasks of the
      // list just cleared.
      _sync_restored_todo_task_tracker(std::nullopt);
      return false;
    }
    deps_.model->restore(data);
    if (announce) chat(QStringLiteral("System: Todo list restored.\n"), kSystem);
    // A fresh tracker: a restored list carries no all-completed callback.
    tracking::reset_task_tracker();
    _sync_restored_todo_task_tracker(deps_.model->snapshot());
    return true;
  } catch (const std::exception& e) {
    spdlog::error("Todo list restore failed: {}", e.what());
    if (announce) chat(QStringLiteral("[WARNING] Todo list restore failed: %1\n").arg(error_text(e)), QStringLiteral("warning"));
  } catch (...) {
    spdlog::error("Todo list restore failed: unknown error");
  }
  return false;
}

void TodoCompletion::_sync_restored_todo_task_tracker(const std::optional<TodoList>& list) {
  try {
    QStringList texts;
    QStringList done;
    if (list) {
      for (const TodoItem& item : list->items) {
        const QString text = py_strip(item.content);
        // Blank items stay out of the tracker, so it can hold fewer tasks than the model: three
        // items, one of them blank, give two.
        if (text.isEmpty()) continue;
        texts.append(text);
        if (item.completed) done.append(text);
      }
    }
    // Covers both an absent list and one with nothing but blank items.
    if (texts.isEmpty()) {
      tracking::reset_task_tracker();
      return;
    }
    const std::shared_ptr<tracking::TaskTracker> tracker = tracking::get_task_tracker();
    // The whole list is set before any mark, so the marks below find their tasks. The list's id
    // goes along, which a fresh install does not pass.
    tracker->set_tasks(texts, list->display_title(), list->id);
    for (const QString& text : done) {
      try {
        tracker->mark_completed(text);
      } catch (...) {
        spdlog::debug("Tracker mark of a restored task failed");
      }
    }
  } catch (const std::exception& e) {
    // Logged and not passed on, so a restore whose list is already in the model still counts as
    // done.
    spdlog::debug("Todo tracker sync failed: {}", e.what());
  } catch (...) {
    spdlog::debug("Todo tracker sync failed: unknown error");
  }
}

void TodoCompletion::clear_todo_list() {
  // Waiting run claims are not touched here; the next recheck drops those whose item it no longer
  // finds.
  guarded("Error clearing todo list", [&] {
    deps_.model->clear();
    tracking::reset_task_tracker();
  });
}

bool TodoCompletion::_has_completed_todo_list_state() const { return deps_.model->all_completed(); }

nlohmann::ordered_json TodoCompletion::todo_data() const { return deps_.model->todo_data(); }

}  // namespace zelo::completion
