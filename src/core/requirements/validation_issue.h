#pragma once
// One finding of the workspace validator.
#include <QString>

#include "core/common/name_table.h"

namespace zelo::requirements {

enum class IssueSeverity { ERROR, WARNING };
inline constexpr common::NameTable<IssueSeverity, 2> kIssueSeverityNames{{
    {IssueSeverity::ERROR, "error"},
    {IssueSeverity::WARNING, "warning"},
}};
constexpr const auto& name_table(IssueSeverity) { return kIssueSeverityNames; }

// TASK: the finding also holds back the todo task of its file and lets a
// repair rewrite that file; FINAL: only the acceptance of the request waits.
enum class BlockingStage { TASK, FINAL };
inline constexpr common::NameTable<BlockingStage, 2> kBlockingStageNames{{
    {BlockingStage::TASK, "task"},
    {BlockingStage::FINAL, "final"},
}};
constexpr const auto& name_table(BlockingStage) { return kBlockingStageNames; }

struct SpecValidationIssue {
  IssueSeverity severity = IssueSeverity::ERROR;  // every finding of the validator is an error
  QString message;   // a fixed text: the repair logic picks findings out by it
  QString file_path;  // as stored in the specification; empty for the whole project
  QString suggestion;
  bool blocking = true;
  BlockingStage blocking_stage = BlockingStage::TASK;

  // "{file}: {message} ({suggestion})", the file and suggestion parts only
  // when present.
  QString to_display_string() const;

  friend bool operator==(const SpecValidationIssue&, const SpecValidationIssue&) = default;
};

}  // namespace zelo::requirements
