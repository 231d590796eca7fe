#pragma once
// Which program serves each language: the preset table, the description of
// a user's choice (a preset name, an executable name or an absolute path)
// and the search for the command on the executable search path.
//
// These are pure apart from looking at the file system; the platform is an
// explicit argument where the rules differ, so both rule sets are tested.
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/lsp/lsp_records.h"

namespace zelo::lsp {

#ifdef Q_OS_WIN
inline constexpr bool kWindowsExecutableSearch = true;
#else
inline constexpr bool kWindowsExecutableSearch = false;
#endif

// Language -> ordered presets; the first preset is the language's default.
const std::vector<std::pair<QString, std::vector<LspServerPreset>>>& lsp_server_options();

// Where a command resolves: an absolute path that exists resolves to itself;
// a name with a folder part is checked as given; any other name is looked up
// in the folders of `path_env` (on Windows also with each extension of
// `pathext_env`). Nothing when it is not found or the command is empty.
std::optional<QString> resolve_executable(const QString& command, const QString& path_env,
                                          const QString& pathext_env, bool windows);
// The same with this process's PATH and PATHEXT.
std::optional<QString> resolve_executable(const QString& command);

// The status of a choice for a language (see LSPManager::describe_server_selection).
LspServerStatus get_lsp_server_status(const QString& language, const QString& selection);

}  // namespace zelo::lsp
