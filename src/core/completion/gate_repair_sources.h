#pragma once
// What the validation repair asks, answered by the parts that hold it: the
// request validation (blocking findings, per-file blockers, structural
// damage, the multi-page deferral), the HTML issue cache (pending issues,
// its files, the markup helpers), the task inference (the validation
// progress block) and AgentState (the files replies were cut off on).
//
// Threads: as the parts it asks (each guards its own state).
#include "core/completion/validation_repair_sources.h"

namespace zelo::turn {
class AgentState;
}

namespace zelo::completion {

class HtmlQualityChecks;
class RequestValidation;
class TaskInference;

class GateRepairSources final : public ValidationRepairSources {
 public:
  GateRepairSources(const RequestValidation& validation, const HtmlQualityChecks& html,
                    const TaskInference* inference, const turn::AgentState& state)
      : validation_(validation), html_(html), inference_(inference), state_(state) {}

  std::vector<requirements::SpecValidationIssue> blocking_request_validation_issues() const override;
  QStringList pending_validation_issues() const override;
  QStringList html_issue_files() const override;
  QStringList blocker_strings_for_file(const QString& path) const override;
  bool has_unsafe_structural_html_blockers(const QString& path, const QStringList& blocker_strings) const override;
  bool should_defer_validation_repair() const override;
  QString validation_progress_info() const override;
  // By file key (the order of the first cut is not kept).
  std::vector<std::pair<QString, int>> truncated_file_attempts() const override;

  QString extract_first_nav_html(const QString& html) const override;
  QStringList allowed_active_nav_targets_for_prompt(const QString& file_path, const QString& nav_html) const override;
  std::pair<std::set<QString>, std::set<QString>> extract_html_class_and_id_names(const QString& html) const override;

 private:
  const RequestValidation& validation_;
  const HtmlQualityChecks& html_;
  const TaskInference* inference_;
  const turn::AgentState& state_;
};

}  // namespace zelo::completion
