#pragma once
// The validation repair loop. When a reply claims that the work is done
// while the validation still finds blockers (or while a repair is already
// under way), a validation-repair follow-up lists the blockers in repair
// order and locks the next turn onto one target file; two narrower repairs
// rewrite one file whole (after small edits kept failing on it) and answer
// a failed verification command. The loop gives up after more than 15
// attempts on one blocker set (unless a file is being rewritten), when the
// same blocker set and target come back more than 3 times in a row, and
// when a repair turn changed nothing.
//
// Every follow-up goes through the turn's one slot (FollowupPort):
// 1000 ms on the window's timers, then its body on an owned thread, which
// gives up when a stop was requested; the request-generation stamp drops a
// repair scheduled before a newer request. Prompts are built when the
// follow-up is scheduled, from a snapshot of that moment.
//
// A whole-file rewrite is asked only of a file the model is shown whole: a
// file whose rewrite prompt would not fit the budget the turn cuts user
// entries to never becomes the rewrite target, and a target found too
// large when a repair is scheduled is cleared; such a file is repaired with
// reads and small edits.
//
// Threads: the schedulers and builders run on the turn's worker thread
// under the turn lock; counters live in the turn-state host and AgentState
// and each change is one locked step of its owner. Chat lines go through
// AgentUiPort.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "core/turn/completion_services.h"
#include "core/turn/followup_port.h"
#include "core/turn/read_followup_ports.h"
#include "core/completion/repair_file_views.h"
#include "core/completion/validation_repair_prompts.h"

namespace zelo::common {
class StopEvent;
}
namespace zelo::turn {
class AgentState;
class AgentUiPort;
class RequestKeys;
}

namespace zelo::workspace {
class FileManager;
}

namespace zelo::completion {

class ValidationRepairSources;

// Reads project files through `files` for the repair: the path as given,
// else the one file whose name matches it without regard to case (the
// repair's file keys are lower-cased). Nothing when it cannot be read.
std::function<std::optional<QString>(const QString&)> project_file_reader(workspace::FileManager* files);

struct ValidationRepairDeps {
  turn::AgentState* state = nullptr;
  // The turn's completion answers (todo list, missing files, next task,
  // prompt sections); never this repair's own services.
  turn::CompletionServices* completion = nullptr;
  ValidationRepairSources* sources = nullptr;
  turn::FollowupPort* followups = nullptr;
  turn::AgentUiPort* ui = nullptr;
  turn::RequestKeys* keys = nullptr;          // may be null: plain file keys
  common::StopEvent* engine_stop = nullptr;   // cleared before a repair turn
  // A project file's text, or nothing when it cannot be read.
  std::function<std::optional<QString>(const QString& path)> read_file;
  // The character budget of a prompt section ("user_history",
  // "original_request") for the selected model.
  std::function<int64_t(const QString& budget_type)> prompt_budget_chars;
};

// The target choice: whether the repair goes for a file first, the record
// of that file (or of the next task) and the file's blocker strings.
struct RepairTargetChoice {
  bool prioritize = false;
  std::optional<turn::NextTaskInfo> record;
  QStringList blockers;
};

struct RepairPayload {
  QString prompt;
  QString locked_target;  // trimmed, lower-cased; empty: none
  QString preview;
};

// It also serves the read tool's follow-ups (turn::ValidationReadRepair).
class ValidationRepair final : public turn::ValidationReadRepair {
 public:
  explicit ValidationRepair(ValidationRepairDeps deps);

  // --- as the read tool's follow-ups reach it ---
  std::pair<bool, QString> should_stop_validation_noop_followup() override {
    return _should_stop_validation_noop_followup();
  }
  QString build_validation_single_file_rewrite_prompt(const QString& target, const QString& reason) override {
    return _build_validation_single_file_rewrite_prompt(target, reason);
  }
  QString build_validation_repair_prompt(const QString& guidance) override {
    return _build_validation_repair_prompt(guidance);
  }
  QStringList get_blocking_validation_issues_for_file(const QString& path) const override;
  void schedule_verification_failed_repair_followup(const QString& reply_text) override {
    _schedule_verification_failed_repair_followup(reply_text);
  }
  void schedule_validation_repair_followup(const QString& reply_text) override {
    _schedule_validation_repair_followup(reply_text);
  }

  // --- the validation-repair follow-up ---
  bool _schedule_validation_repair_followup(const QString& reply);
  QStringList _get_validation_repair_blocker_strings() const;
  bool _should_skip_validation_repair_followup(const QString& reply, const QStringList& blockers) const;
  RepairTargetChoice _should_prioritize_validation_repair_for_next_task();
  // (signature, number of blocker strings)
  std::pair<QString, int> _sync_validation_repair_attempt_state(const QStringList& blockers);
  bool _should_stop_validation_repair_for_attempt_limit(const QString& rewrite_target);
  RepairPayload _build_validation_repair_followup_payload(const QStringList& blockers, const RepairTargetChoice& choice);
  int _record_validation_repair_combo_attempt(const QString& signature, const QString& locked_target);
  bool _should_stop_validation_repair_for_combo_loop(int repeats, const QString& locked_target);
  bool _start_validation_repair_continuation(const QString& prompt, const QString& locked_target);

  // --- the single-file rewrite ---
  bool _should_schedule_validation_single_file_rewrite(const QString& file_path);
  bool _schedule_validation_single_file_rewrite(const QString& file_path, const QString& reason);
  bool _is_active_validation_rewrite_target(const QString& file_path) const;
  // Whether the rewrite prompt of `file_path` shows the file whole within
  // the budget (true for an empty or unreadable file). The gates that make
  // a file the rewrite target ask this first.
  bool fits_single_file_rewrite(const QString& file_path);

  // --- a repair turn that changed nothing: (stop, reason) ---
  std::pair<bool, QString> _should_stop_validation_noop_followup() const;

  // --- the repair after a failed verification command ---
  bool _schedule_verification_failed_repair_followup(const QString& reply);

  // --- prompts (from a snapshot taken now) ---
  QString _build_validation_repair_prompt(const QString& extra_guidance = {});
  // The rewrite prompt; when the file does not fit, the rewrite target is
  // cleared and the main repair prompt, aimed at that file, is answered.
  QString _build_validation_single_file_rewrite_prompt(const QString& file_path, const QString& reason);
  QString _build_validation_blocker_guidance();
  QString _build_structured_repair_context(const QStringList& paths = {});
  QString _get_original_request_context(int64_t max_chars = 0) const;
  bool _is_single_file_placeholder_request() const;

  // The state the builders read. `paths`: further files to show.
  RepairSnapshot take_snapshot(const QStringList& paths = {});

 private:
  bool has_all_todo_tasks_completed() const;
  QString file_key(const QString& path) const;
  QString request_key(const QString& path) const;
  QString rewrite_target() const;
  void clear_rewrite_target(const QString& why);
  turn::FollowupBody repair_body(QString prompt, QString locked_target, const char* cancelled, const char* error,
                                  bool lock_target);

  ValidationRepairDeps deps_;
  RepairFileViews views_;
};

}  // namespace zelo::completion
