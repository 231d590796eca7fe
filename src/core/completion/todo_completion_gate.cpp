// The completion gate, its pre-sync and the finalisation of an
// all-tasks-completed signal.
#include <QSet>
#include <exception>

#include "core/turn/agent_state.h"
#include "core/turn/closing_line.h"
#include "core/turn/request_keys.h"
#include "core/common/stop_event.h"
#include "core/common/text_utils.h"
#include "core/completion/todo_completion.h"
#include "core/completion/todo_text_rules.h"
#include "core/intent/verification_rules.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/completion_signals.h"
#include "core/tracking/todo_list_model.h"
#include "core/tracking/turn_state_host.h"
#include "core/workspace/file_manager.h"

namespace zelo::completion {

using common::py_strip;
using tracking::FinalizeResult;
using tracking::TodoItem;

namespace {

// Appends each text trimmed and lower-cased, once, empty ones dropped.
void add_keys(QStringList& out, QSet<QString>& seen, const QStringList& texts) {
  // seen is passed in by the caller and lives across calls, so a key found in one source is not
  // added again from a later one, and out keeps the order of first appearance. " Index.HTML"
  // followed by "index.html" gives the single key "index.html".
  for (const QString& text : texts) {
    const QString key = common::py_lower(py_strip(text));
    if (key.isEmpty() || seen.contains(key)) continue;
    seen.insert(key);
    out.append(key);
  }
}

// Clears the pre-sync flag when the step ends, also on failure.
class PresyncScope {
 public:
  // The flag raised here is the one the pre-sync tests on entry, so this object must exist before
  // the first task is marked.
  explicit PresyncScope(tracking::TurnStateHost& host) : host_(host) {
    tracking::set_completion_signal_presync_active(host_, true);
  }
  // The destructor also runs while an exception unwinds, where a second one leaving it would end
  // the program; a failure to clear the flag is therefore only logged.
  ~PresyncScope() {
    try {
      tracking::set_completion_signal_presync_active(host_, false);
    } catch (...) {
      spdlog::error("Pre-sync flag could not be cleared");
    }
  }
  PresyncScope(const PresyncScope&) = delete;
  PresyncScope& operator=(const PresyncScope&) = delete;

 private:
  tracking::TurnStateHost& host_;
};

}  // namespace

// Marks open tasks that the files on disk already support and returns how many were marked by this
// call. Marking can ask the completion gate, and the gate calls back into this function; the
// pre-sync flag ends that circle by making the inner call return 0. A 0 therefore means "nothing
// accepted" as well as "already running further up the stack".
int TodoCompletion::_accept_supported_remaining_tasks_for_completion_signal(bool current_task_only) {
  if (!deps_.state) return 0;
  tracking::TurnStateHost& host = deps_.state->turn_state();
  if (host._completion_signal_presync_active()) return 0;
  const auto items = deps_.model->items();
  if (!items) return 0;
  QStringList accepted;
  {
    // Declared before the pre-sync scope, so the flag is cleared first and the evaluation ends
    // after it. Both end with this block, before the deferred all-completed callback runs below;
    // inside the block that callback would still find the pre-sync active.
    const std::shared_ptr<void> evaluation = checks().evaluation_scope();
    PresyncScope scope(host);
    std::vector<TodoItem> candidates;
    if (current_task_only) {
      for (const TodoItem& item : *items) {
        if (item.completed) continue;
        candidates.push_back(item);
        // Only the first open item counts as the current task. If its text is blank, the loop
        // below skips it and nothing is accepted; the search does not move on to the next open
        // item.
        break;
      }
    } else {
      candidates = *items;
    }
    for (const TodoItem& item : candidates) {
      const QString text = py_strip(item.content);
      if (item.completed || text.isEmpty()) continue;
      // The evidence is tested before the mark, and a task enters accepted only if the mark
      // succeeded, so the count and the chat line leave out refused marks. The candidates are a
      // copy taken before the loop, and their completed flags do not follow marks made during it.
      if (checks().can_accept_no_change_task_completion(text) && mark_todo_task_completed(text, std::nullopt)) {
        accepted.append(text);
      }
    }
    if (!accepted.isEmpty()) {
      const QString preview = todo_tasks_preview(accepted);
      spdlog::info("✅ Accepted {} remaining task(s) from request-wide file state before completion signal: {}",
                   accepted.size(), preview);
      // The count is filled in before the preview. In the other order, a "%1" inside a task's text
      // could be taken for a place to fill.
      chat(QStringLiteral("ℹ️ %1 görev tamamlama sinyali öncesi doğrulanmış dosya durumundan tamamlandı sayıldı: %2\n")
               .arg(accepted.size())
               .arg(preview),
           QStringLiteral("system"));
    }
  }
  // A mark above that completed the list ran into the tracker's callback,
  // which waited for the pre-sync's line.
  if (all_completed_deferred_.exchange(false)) on_all_tasks_completed();
  return static_cast<int>(accepted.size());
}

QStringList TodoCompletion::_get_completion_signal_candidate_files() {
  const turn::BasicRequestKeys plain;
  // plain stands in when no key rules were supplied. It is a local declared first because keys may
  // refer to it until the function returns.
  const turn::RequestKeys& keys = deps_.keys ? *deps_.keys : static_cast<const turn::RequestKeys&>(plain);
  const std::shared_ptr<void> evaluation = checks().evaluation_scope();
  QStringList files;
  QSet<QString> seen;
  if (deps_.state) {
    const turn::RequestScope request = deps_.state->request();
    QStringList touched;
    for (const QString& path : request.task_written_files) touched.append(keys.normalize_request_file_key(path));
    for (const QString& path : deps_.state->read_memory().read_backed_search_replace_files()) {
      touched.append(keys.normalize_request_file_key(path));
    }
    add_keys(files, seen, touched);
  }
  for (const TodoItem& item : deps_.model->items().value_or(std::vector<TodoItem>{})) {
    add_keys(files, seen, checks().task_completion_candidate_files(item.content));
  }
  return files;
}

// Passes a reader to the protocol check and keeps only the second half of its answer, the
// placeholders found. The reader tries the key as given, then the name resolved without regard to
// case; with no file manager, or when both reads fail, it reports no text.
QStringList TodoCompletion::read_placeholders(const QStringList& files) {
  workspace::FileManager* manager = deps_.files;
  const protocol::FileReader read = [manager](const QString& key) -> std::optional<QString> {
    if (!manager) return std::nullopt;
    // Keys are lower-cased; the file on disk may not be.
    if (auto text = manager->read_file(key)) return *text;
    if (const auto actual = manager->resolve_case_insensitive(key)) {
      if (auto text = manager->read_file(*actual)) return *text;
    }
    return std::nullopt;
  };
  return protocol::can_accept_completion_signal(files, read).second;
}

// Runs the checks in a fixed order: pre-sync, placeholders in files, request-wide validation,
// pending validation, intent blockers. The first stage that finds something returns at once, so
// the blockers come from one stage only and later stages may hold more. When blocking is disabled
// none of this runs, the pre-sync included.
CompletionGateResult TodoCompletion::_can_accept_completion_signal() {
  if (_is_orchestration_blocking_disabled()) return {};
  try {
    const std::shared_ptr<void> evaluation = checks().evaluation_scope();
    try {
      // Runs first so the later stages see the list after these marks. It has its own handler
      // because a failure here should cost only the pre-sync, not the checks that follow.
      _accept_supported_remaining_tasks_for_completion_signal(false);
    } catch (const std::exception& e) {
      spdlog::debug("Completion signal pre-sync skipped: {}", e.what());
    }

    QStringList files = _get_completion_signal_candidate_files();
    // Used only when neither the request nor the list named a file. These paths are just trimmed
    // and lower-cased by add_keys, without the request key rules.
    if (files.isEmpty() && deps_.state) {
      QSet<QString> seen;
      const std::set<QString> written = deps_.state->task_written_files();
      add_keys(files, seen, QStringList(written.begin(), written.end()));
    }
    if (const QStringList placeholders = read_placeholders(files); !placeholders.isEmpty()) {
      return {false, placeholders};
    }

    if (const QStringList spec = checks().blocking_request_validation_issues(); !spec.isEmpty()) return {false, spec};

    // Repeated findings are dropped while their order is kept, since the finalisation shows the
    // first one to the user.
    QStringList pending;
    for (const QString& text : checks().pending_validation_issues()) {
      if (!text.isEmpty() && !pending.contains(text)) pending.append(text);
    }
    if (!pending.isEmpty()) return {false, pending};

    QStringList intent_blockers;
    try {
      if (deps_.state) {
        const tracking::TurnStateHost& host = deps_.state->turn_state();
        // A stored status name that matches no enumerator counts as NONE.
        const auto status = common::from_name<intent::VerificationStatus>(host._last_verification_status());
        intent_blockers = intent::build_intent_completion_blockers(
            intent::IntentInput(deps_.state->last_detected_intent()), static_cast<int>(host._file_change_generation()),
            static_cast<int>(host._last_validation_completed_generation()),
            static_cast<int>(host._last_verification_generation()), status.value_or(intent::VerificationStatus::NONE));
      }
    } catch (const std::exception& e) {
      spdlog::debug("Intent completion blockers unavailable: {}", e.what());
      // If the intent rules cannot be evaluated, this stage adds no blocker and the result rests
      // on the stages before it.
      intent_blockers.clear();
    }
    if (!intent_blockers.isEmpty()) return {false, intent_blockers};
    return {};
  } catch (const std::exception& e) {
    spdlog::error("Error checking completion signal safety: {}", e.what());
  } catch (...) {
    spdlog::error("Error checking completion signal safety: unknown error");
  }
  // Reached only after a logged failure; the result is the same default value as when no stage
  // found a blocker.
  return {};
}

// Stricter than the gate alone: a list must exist and be fully done. Both of those refusals carry
// no blockers, so an empty blocker list does not mean success; test ok. The pre-sync runs before
// the all-done test because it may mark the last open task.
CompletionGateResult TodoCompletion::_can_finalize_todo_completion() {
  if (!deps_.model->snapshot()) return {false, {}};
  try {
    _accept_supported_remaining_tasks_for_completion_signal(false);
  } catch (const std::exception& e) {
    spdlog::debug("Completion-signal task sync skipped: {}", e.what());
  }
  if (!deps_.model->all_completed()) return {false, {}};
  return _can_accept_completion_signal();
}

bool TodoCompletion::_has_all_todo_tasks_completed() const { return deps_.model->all_completed(); }

FinalizeResult TodoCompletion::_finalize_all_tasks_completed_signal(const QString& message) {
  // Without a turn state the record is new for each call, so repeats are recognised only when a
  // state is present.
  const std::shared_ptr<tracking::CompletionTurnState> completion =
      deps_.state ? deps_.state->turn_state()._completion_turn_state() : std::make_shared<tracking::CompletionTurnState>();
  if (completion->finalized()) {
    spdlog::info("Duplicate ALL_TASKS_COMPLETED signal ignored; completion already finalized.");
    return FinalizeResult::ALREADY_FINALIZED;
  }
  // With blocking disabled, both the gate and the open-task test are skipped, and complete_all
  // below closes whatever is still open.
  if (!_is_orchestration_blocking_disabled()) {
    const CompletionGateResult gate = _can_accept_completion_signal();
    if (!gate.ok) {
      QString text = QStringLiteral("⚠️ ALL_TASKS_COMPLETED görmezden gelindi; kalan blocker'lar var.");
      if (!gate.blockers.isEmpty()) text += QStringLiteral(" İlk blocker: %1").arg(gate.blockers.first());
      chat(text + QLatin1Char('\n'), QStringLiteral("warning"));
      completion->mark_blocked();
      return FinalizeResult::BLOCKED;
    }
    // A passing gate speaks for files and validation, not for the list, so open tasks are tested
    // separately. The texts are read again after the second pre-sync because it may have closed
    // some of them.
    if (deps_.model->snapshot()) {
      QStringList remaining = open_item_texts();
      if (!remaining.isEmpty()) {
        _accept_supported_remaining_tasks_for_completion_signal(false);
        remaining = open_item_texts();
      }
      if (!remaining.isEmpty()) {
        chat(remaining.size() == 1
                 ? QStringLiteral("⚠️ ALL_TASKS_COMPLETED görmezden gelindi; 1 görev eksik: %1\n").arg(remaining.first())
                 : QStringLiteral("⚠️ ALL_TASKS_COMPLETED görmezden gelindi; %1 eksik görev var. Kalan: %2\n")
                       .arg(remaining.size())
                       .arg(todo_tasks_preview(remaining)),
             QStringLiteral("warning"));
        completion->mark_blocked();
        return FinalizeResult::BLOCKED;
      }
    }
  }
  // The checks above can mark the last task, whose tracker callback
  // finalises from inside them: that one counts, this one is the repeat.
  if (completion->finalized()) {
    spdlog::info("Duplicate ALL_TASKS_COMPLETED signal ignored; completion already finalized.");
    return FinalizeResult::ALREADY_FINALIZED;
  }
  spdlog::info("✅ Found ALL_TASKS_COMPLETED: {}", message);
  // Set before the list is completed and the stop is raised, so a nested signal during those steps
  // returns ALREADY_FINALIZED.
  completion->mark_finalized();
  std::optional<QString> marked;
  if (deps_.model->snapshot()) {
    deps_.model->complete_all(/*stamp_time=*/true);
    marked = message;
  }
  spdlog::info("🛑 STOPPING AI: All tasks completed signal received");
  if (deps_.state) deps_.state->set_continuation_stop_requested(true);
  if (deps_.stop_event) deps_.stop_event->set();
  // "Successfully" only when it was, and the list's line in success colour
  // only then; while the reply's calls are carried out, both wait for its
  // commands.
  if (!deps_.state || !turn::defer_closing_line(*deps_.state, marked)) {
    // Reached when there is no state or the closing line was not deferred; without a state, an
    // empty request scope is used.
    const std::vector<turn::ClosingLine> lines =
        turn::closing_lines(deps_.state ? deps_.state->request() : turn::RequestScope{}, marked);
    for (const turn::ClosingLine& line : lines) chat(line.text, line.tag);
  }
  return FinalizeResult::FINALIZED;
}

}  // namespace zelo::completion
