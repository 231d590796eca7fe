#pragma once
// The follow-up that the current model turn is running.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace zelo::tracking {

struct FollowupState {
  // The turn's prompt is one of the system's own follow-up prompts.
  bool is_system = false;
  // "validation_repair" for a validation-repair follow-up, else no value.
  std::optional<QString> followup_type;
  // The one file the follow-up is locked to, trimmed and lower-cased.
  QString locked_target_file;
  // Files and read ranges of the previous turn that the next follow-up treats
  // as already read; a range is a record with "file_path", "start_line",
  // "end_line" and "total_lines".
  QStringList carried_read_files;
  std::vector<nlohmann::ordered_json> carried_read_ranges;

  void clear() { *this = FollowupState{}; }
};

}  // namespace zelo::tracking
