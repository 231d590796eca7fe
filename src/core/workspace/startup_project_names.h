#pragma once
// Names of the projects the start-up dialog creates: the rule a typed name
// must pass, and the numbered name proposed for the next one ("Proje1",
// "Proje2", ...) under the projects folder.
//
// The rules are those of names that must also be valid folder names on
// Windows, kept on every platform so a project folder can travel. Pure
// functions (the proposal reads one folder listing); any thread.
#include <QString>
#include <optional>

#include "core/common/result.h"

namespace zelo::workspace {

// The folder under the home folder that holds the projects made at start-up.
inline constexpr const char* kStartupProjectsFolder = "ZeloAiEditorProject";

// The cleaned name (trimmed, then trailing spaces and dots removed), or the
// first rule it breaks: "Project name is required.", "Project name contains
// invalid characters." (< > : " / \ | ? *) or "Project name is reserved by
// Windows." (AUX, CON, NUL, PRN, COM1-9, LPT1-9 in any case).
common::Result<QString> validate_startup_project_name(const QString& project_name);

// The number of a folder named "Proje" (any case) and decimal digits only;
// nothing for other names and for numbers too large to count on.
std::optional<qint64> startup_project_number(const QString& folder_name);

// "Proje{n}": n is one more than the largest number among the folders of
// `projects_root` (gaps are not filled), at least 1. A missing or unreadable
// folder gives "Proje1"; files with such names do not count.
QString next_startup_project_name(const QString& projects_root);

}  // namespace zelo::workspace
