#pragma once
// Which program serves each language: the preset table, the description of
// a user's choice (a preset name, an executable name or an absolute path)
// and the search for the command.
//
// A command name is looked up on the executable search path (PATH) and then
// in the tool folders of this installation: the language servers that the
// install script puts under the source tree's `.deps/node` are found by the
// application as they are by the tests, without the user adding them to
// PATH.
//
// These are pure apart from looking at the file system; the platform is an
// explicit argument where the rules differ, so both rule sets are tested.
#include <QString>
#include <QStringList>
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
// in the folders of `path_env` and then in `extra_folders` (on Windows also
// with each extension of `pathext_env`). Nothing when it is not found or the
// command is empty.
std::optional<QString> resolve_executable(const QString& command, const QString& path_env,
                                          const QString& pathext_env, bool windows,
                                          const QStringList& extra_folders = {});

// The tool folders of an installation whose source tree is `source_root`:
// `.deps/node/bin` (npm's global prefix) and `.deps/node/node_modules/.bin`
// (a local npm install).
QStringList lsp_tool_folders(const QString& source_root);
// The tool folders of this build's source tree.
QStringList installed_lsp_tool_folders();
// The folder of the npm package `package` installed in this build's source
// tree (npm's global prefix first, then a local install) that holds
// `inside`; nothing when neither does.
std::optional<QString> installed_npm_package(const QString& package, const QString& inside);

// Where a server command resolves for this process: its PATH and PATHEXT,
// then the installed tool folders.
std::optional<QString> resolve_server_command(const QString& command);

// The config a choice gives for a language, without looking for the
// command: the selection trimmed (empty: the language's first preset, or
// the language's name when it has none), the preset's command and arguments
// when the selection names a preset, else the selection itself as the
// command; "--stdio" when the arguments are still empty and the language is
// css, html or javascript or the command is eslint-language-server or
// typescript-language-server (compared lower-cased).
LspServerConfig describe_server_choice(const QString& language, const QString& selection);

// The config and whether its command resolves now (resolve_server_command).
LspServerStatus get_lsp_server_status(const QString& language, const QString& selection);

}  // namespace zelo::lsp
