#pragma once
// What the validation repair asks of the parts around it that are not on
// the turn's CompletionServices: the blocking findings in repair order and
// the blocker strings of a file (the validation run and its gates), the
// pending HTML issues and the markup helpers (the HTML consistency check),
// the validation progress block (the task inference), and the files on
// which replies were cut off (the truncation recovery).
//
// NullValidationRepairSources answers as a project with nothing found:
// no findings, no issues, no progress block, no cut-off files. Its markup
// helpers are the request-spec validator's own extractors, which follow the
// same navigation rule.
//
// Threads: called on the turn's worker thread; implementations guard their
// own state and must not call back into the repair.
#include <QString>
#include <QStringList>
#include <set>
#include <utility>
#include <vector>

#include "core/requirements/validation_issue.h"

namespace zelo::completion {

class ValidationRepairSources {
 public:
  virtual ~ValidationRepairSources() = default;

  // The request's blocking findings, most urgent first.
  virtual std::vector<requirements::SpecValidationIssue> blocking_request_validation_issues() const = 0;
  // The pending validation issues (HTML issue cache, then blocking findings).
  virtual QStringList pending_validation_issues() const = 0;
  // The files of the HTML issue cache whose issue lists are not empty, in
  // cache order.
  virtual QStringList html_issue_files() const = 0;
  // The blocker strings of one file (its blocking findings and its HTML
  // issues), without repeats.
  virtual QStringList blocker_strings_for_file(const QString& path) const = 0;
  // Whether `blocker_strings` of the page at `path` show structural damage.
  virtual bool has_unsafe_structural_html_blockers(const QString& path, const QStringList& blocker_strings) const = 0;
  // Whether the repair waits until the required pages of a multi-page
  // request exist (only chooses the log line).
  virtual bool should_defer_validation_repair() const = 0;
  // The validation progress block of the follow-up prompts, or empty.
  virtual QString validation_progress_info() const = 0;
  // Files with the number of replies cut off inside a call on them, in the
  // order they were first cut.
  virtual std::vector<std::pair<QString, int>> truncated_file_attempts() const = 0;

  // Markup helpers.
  // The first navigation block of a page, or empty.
  virtual QString extract_first_nav_html(const QString& html) const;
  // The link targets that may be marked active in `nav_html` of `file_path`.
  virtual QStringList allowed_active_nav_targets_for_prompt(const QString& file_path, const QString& nav_html) const;
  // Class names and ids used in the markup.
  virtual std::pair<std::set<QString>, std::set<QString>> extract_html_class_and_id_names(const QString& html) const;
};

class NullValidationRepairSources : public ValidationRepairSources {
 public:
  std::vector<requirements::SpecValidationIssue> blocking_request_validation_issues() const override { return {}; }
  QStringList pending_validation_issues() const override { return {}; }
  QStringList html_issue_files() const override { return {}; }
  QStringList blocker_strings_for_file(const QString&) const override { return {}; }
  bool has_unsafe_structural_html_blockers(const QString&, const QStringList&) const override { return false; }
  bool should_defer_validation_repair() const override { return false; }
  QString validation_progress_info() const override { return {}; }
  std::vector<std::pair<QString, int>> truncated_file_attempts() const override { return {}; }
};

}  // namespace zelo::completion
