#pragma once
// The check of the project against the request after every reply, and the
// read-only answers drawn from it.
//
// Once per finished reply `_run_request_spec_validation` runs the workspace
// validator over the request's RequestSpec and keeps its findings: those
// that name a file (per file, files in the order they first appear) and the
// rest. The completion gate, the write gates and every follow-up prompt
// then ask: which required files are still missing and in which order to
// create them, whether the request is multi-page and in which phase it is,
// which findings block (the request, or one file) in repair order, whether
// a file's blockers are structural HTML damage, whether a file written in
// this request may be written again as a repair. Also the two prompt
// sections "REQUEST CONSTRAINT HINTS:" and "🧭 MULTI-PAGE EXECUTION PHASE:",
// the unblocked switch and the feeding of refusals to the intent violation
// tracker.
//
// A run without any blocking finding (and every run in the unblocked mode
// or without an active spec) resets the validation repair memory; while
// blockers remain the repair counters keep counting across replies.
//
// Threads: the run happens on the turn's worker thread; the answers are
// asked there and from the UI thread. The findings are one immutable
// snapshot swapped under a short lock, stamped with the request they
// belong to (a newer request sees none). Files are read outside any lock.
// Nothing here throws except the run, which lets a validator failure reach
// the turn.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/turn/multi_page_phase.h"
#include "core/requirements/validation_issue.h"
#include "core/requirements/workspace_validator.h"

namespace zelo::turn {
class AgentState;
class RequestKeys;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::completion {

class HtmlQualityChecks;

// The findings of the last validation run.
struct RequestValidationFindings {
  uint64_t generation = 0;  // the request they belong to
  // Findings with a file, per file as the validator wrote it, files in the
  // order they first appear, findings in report order.
  std::vector<std::pair<QString, std::vector<requirements::SpecValidationIssue>>> by_file;
  std::vector<requirements::SpecValidationIssue> global;
};

struct RequestValidationDeps {
  turn::AgentState* state = nullptr;
  workspace::FileManager* files = nullptr;  // may be null: every file missing
  const turn::RequestKeys* keys = nullptr;  // null: the plain request key
  HtmlQualityChecks* html = nullptr;         // may be null: no HTML issues
  // The unblocked mode; empty reads the setting.
  std::function<bool()> unblocked_mode;
  // Whether a validation-repair follow-up runs (the follow-up controller).
  std::function<bool()> validation_repair_followup_active;
  // Whether the todo list has an open item.
  std::function<bool()> has_open_todo_item;
};

class RequestValidation {
 public:
  explicit RequestValidation(RequestValidationDeps deps);

  // --- the run (worker thread) ---
  void _run_request_spec_validation();
  // The findings of the current request (empty before its first run).
  std::shared_ptr<const RequestValidationFindings> findings() const;

  // --- the switch and fixed values ---
  bool _is_orchestration_blocking_disabled() const;
  bool _is_fully_permissive_external_mode() const;
  static int _get_smart_cutoff_threshold() { return 25000; }

  // --- required files and phase ---
  // Required files not on disk, in creation order: pages, then scripts and
  // other files by name, then stylesheets; as the spec writes them.
  QStringList _get_missing_required_validation_files() const;
  bool _is_multi_page_request_active() const;
  // Pages, stylesheets, scripts of the spec, trimmed, unique, case kept.
  QStringList _get_multi_page_required_files() const;
  turn::MultiPagePhase _determine_multi_page_phase() const;
  bool _should_defer_validation_repair() const;

  // --- prompt sections ---
  QString _build_request_constraint_hints() const;
  QString _build_multi_page_phase_guidance() const;

  // --- blockers ---
  // 0 (most urgent), 1, 2 or 4.
  static int _get_validation_issue_priority(const requirements::SpecValidationIssue& issue);
  // Blocking findings of the request in repair order.
  std::vector<requirements::SpecValidationIssue> _get_blocking_request_validation_issues() const;
  // Blocking findings of one file (keys compared), final stage excluded.
  std::vector<requirements::SpecValidationIssue> _get_blocking_request_validation_issues_for_file(
      const QString& file_path) const;
  // Display strings of the file's blocking findings and its HTML issues,
  // without repeats.
  QStringList _get_blocking_validation_issues_for_file(const QString& file_path) const;
  bool _has_unsafe_structural_html_blockers(const QString& file_path,
                                            const std::optional<QStringList>& blockers = std::nullopt) const;
  bool _can_rewrite_written_file_for_validation(const QString& file_path, const QString& content = QString()) const;
  // Feeds a refusal reason to the request's intent violation tracker (log
  // lines only; no follow-up, no question).
  void _track_intent_violation(const QString& reason) const;

  // The request's active spec, or nothing.
  std::shared_ptr<const requirements::RequestSpec> active_spec() const;
  QString request_key(const QString& path) const;

 private:
  void reset_repair_state() const;
  bool repair_followup_active() const;

  RequestValidationDeps deps_;
  requirements::WorkspaceSpecValidator validator_;
  mutable std::mutex mutex_;
  std::shared_ptr<const RequestValidationFindings> findings_;
};

}  // namespace zelo::completion
