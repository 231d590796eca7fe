#pragma once
// Tells the system's own follow-up prompts from requests the user typed, and
// bounds which files a follow-up may touch. Pure functions: no state, no
// input or output, no failure.
#include <QString>
#include <QStringList>
#include <optional>
#include <set>

#include "core/common/name_table.h"
#include "core/config/host_platform.h"
#include "core/requirements/requested_work.h"

namespace zelo::requirements {

enum class FollowupType { VALIDATION_REPAIR };
inline constexpr common::NameTable<FollowupType, 1> kFollowupTypeNames{{
    {FollowupType::VALIDATION_REPAIR, "validation_repair"},
}};
constexpr const auto& name_table(FollowupType) { return kFollowupTypeNames; }

struct FollowupPromptClassification {
  bool is_system_followup = false;
  // Set for a validation-repair follow-up.
  std::optional<FollowupType> followup_type;
};

// No value counts as empty text, which is no follow-up.
FollowupPromptClassification classify_followup_prompt(const std::optional<QString>& prompt);

// A file key: the path trimmed and lower-cased; separators are kept as
// written, so "a\b" and "a/b" are different keys.
QString followup_file_key(const QString& path);

struct RequestSpecSharedFiles {
  QStringList html_files;
  QStringList css_files;
  QStringList js_files;
};

// The active specification's pages, stylesheets and scripts as file keys, in
// their order (duplicates kept); all empty for no or an inactive specification.
RequestSpecSharedFiles get_request_spec_shared_files(const RequestSpec* spec);

struct RepairWorkingSetArgs {
  QString primary_target;
  QStringList html_files;
  QStringList css_files;
  QStringList js_files;
  QStringList blocker_files;
  QStringList missing_required_files;
  bool is_placeholder_continuation = false;
};

// The files a repair of `primary_target` works on: the target, the files with
// blockers, the missing required files, and the shared files of the other
// kinds than the target's.
std::set<QString> get_repair_working_set_files(const RepairWorkingSetArgs& args);

struct FollowupAllowedTargetArgs {
  bool is_system_followup = false;
  QString primary_target;
  QString orchestration_mode_label;  // "repair", "placeholder_fill", "build", ...
  QStringList repair_working_set;
};

std::set<QString> get_followup_allowed_target_files(const FollowupAllowedTargetArgs& args);

// Whether a follow-up may read `file_path`. With exactly one allowed file its
// base name also matches (by the path rules of `platform`).
bool is_followup_file_in_allowed_scope(const QString& file_path, const QStringList& allowed_files,
                                       config::HostPlatform platform = config::current_host_platform());
bool is_followup_file_in_allowed_scope(const QString& file_path, const std::set<QString>& allowed_files,
                                       config::HostPlatform platform = config::current_host_platform());

struct PlaceholderFollowupArgs {
  bool has_unfilled_placeholders = false;
  bool has_pending_validation_issues = false;
  QString last_blocked_write_reason;
  QString last_blocked_search_replace_reason;
  QString last_validation_read_block_reason;
  QString next_placeholder;
  QString last_placeholder_block_reason;
};

// Whether a placeholder follow-up fills the next placeholder or repairs what
// blocked the last attempt.
enum class PlaceholderFollowupMode { FILL, REPAIR };
inline constexpr common::NameTable<PlaceholderFollowupMode, 2> kPlaceholderFollowupModeNames{{
    {PlaceholderFollowupMode::FILL, "fill"},
    {PlaceholderFollowupMode::REPAIR, "repair"},
}};
constexpr const auto& name_table(PlaceholderFollowupMode) { return kPlaceholderFollowupModeNames; }

PlaceholderFollowupMode determine_placeholder_followup_mode(const PlaceholderFollowupArgs& args);

}  // namespace zelo::requirements
