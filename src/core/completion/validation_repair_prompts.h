#pragma once
// The texts that drive a validation repair, built from a snapshot of the
// state taken when the follow-up is scheduled: the main repair prompt (the
// blockers in repair order and the fixed repair rules), the single-file
// rewrite prompt (the whole current file and the rule of one WRITE_FILE),
// the blocker-specific hints and the structured repair context.
//
// Pure functions: the snapshot carries every file text they show (taken
// through the file gateway by ValidationRepair::take_snapshot). Lengths are
// code points.
//
// A whole-file rewrite is asked only of a file the model is shown whole: the
// rewrite prompt answers nothing when the finished prompt with the file's
// whole text would not fit the budget the turn cuts user entries to, and the
// callers then repair that file with reads and small edits.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/requirements/validation_issue.h"

namespace zelo::completion {

// One file as the prompts see it.
struct RepairFileView {
  std::optional<QString> content;  // nothing: unreadable (or not text)
  QStringList blocker_strings;
  QString nav_html;                      // the first navigation block, or empty
  QStringList allowed_active_targets;    // for that block
  QStringList class_names;               // sorted, whole content
  QStringList id_names;                  // sorted, whole content
};

struct RepairSnapshot {
  QString progress_info;         // the validation progress block
  QStringList written_files;     // files written in this request, sorted
  QString request_excerpt;       // the request as prompts quote it
  QString constraint_hints;
  QString path_guidance;         // the file-targeting section
  QString blocked_write_section; // with its header
  QString phase_section;
  QStringList working_set;       // the repair working set, sorted
  std::vector<requirements::SpecValidationIssue> blocking_findings;  // repair order
  QStringList pending_issues;
  QStringList missing_required_files;
  QString rewrite_target;        // trimmed, lower-cased; empty when none
  int rewrite_failure_count = 0; // its search/replace misses
  // Files of the blocking findings, then of the HTML issue cache, each once.
  QStringList blocker_files;
  // Every file a builder may show, under the path it is asked by.
  std::map<QString, RepairFileView> files;
  // The budget of one user entry of the history (code points); 0: none.
  int64_t prompt_budget = 0;
};

// The files the structured context covers: `paths` (trimmed, lower-cased,
// empty ones dropped) and the working set, sorted, each once.
QStringList structured_repair_candidates(const QStringList& paths, const QStringList& working_set);
// The first 4 blocker files the hints read.
QStringList blocker_hint_files(const RepairSnapshot& snapshot);

QString compose_validation_blocker_guidance(const RepairSnapshot& snapshot);
QString compose_structured_repair_context(const RepairSnapshot& snapshot, const QStringList& paths = {});
QString compose_validation_repair_prompt(const RepairSnapshot& snapshot, const QString& extra_guidance = {});
// Nothing when the file has text and the prompt showing it whole would
// exceed `snapshot.prompt_budget`.
std::optional<QString> compose_validation_single_file_rewrite_prompt(const RepairSnapshot& snapshot,
                                                                     const QString& file_path,
                                                                     const QString& reason);

// Fills %1, %2, … of `pattern` in one pass (a value holding "%2" stays as
// it is).
QString fill_text(QStringView pattern, const QStringList& values);

}  // namespace zelo::completion
