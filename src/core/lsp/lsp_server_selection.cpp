/*
 * Turns a language and the user's selection into a command with arguments, and finds that command
 * on disk. describe_server_choice() works from the preset table alone; get_lsp_server_status()
 * passes the resulting command to resolve_server_command(), which supplies the environment and the
 * tool folders to resolve_executable(). No search result is kept, so each lookup reflects the file
 * system at that moment.
 */
#include "core/lsp/lsp_server_selection.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <algorithm>

#include "core/common/text_utils.h"
#include "core/workspace/file_manager.h"
#include "build_info.h"

namespace zelo::lsp {

namespace {

// Folders are refused explicitly because on Linux they normally carry the execute bit too. On
// Windows existence is enough here, as the extension rules of resolve_executable() choose the
// names.
bool is_runnable(const QString& path, bool windows) {
  const QFileInfo info(path);
  if (!info.exists() || info.isDir()) return false;
  return windows || info.isExecutable();
}

}  // namespace

const std::vector<std::pair<QString, std::vector<LspServerPreset>>>& lsp_server_options() {
  // Built once, at the first call, and shared by reference afterwards. The order of the presets
  // has a meaning: describe_server_choice() takes the first one when the selection is empty.
  static const std::vector<std::pair<QString, std::vector<LspServerPreset>>> options = {
      {"python",
       {{"pylsp", "pylsp", {}}, {"pylsp-ms", "pylsp-ms", {}}, {"jedi-language-server", "jedi-language-server", {}}}},
      {"javascript",
       {{"typescript-language-server", "typescript-language-server", {"--stdio"}},
        {"eslint-language-server", "eslint-language-server", {"--stdio"}}}},
      {"html", {{"vscode-html-language-server", "vscode-html-language-server", {"--stdio"}}}},
      {"css", {{"vscode-css-language-server", "vscode-css-language-server", {"--stdio"}}}},
  };
  return options;
}

std::optional<QString> resolve_executable(const QString& command, const QString& path_env,
                                          const QString& pathext_env, bool windows, const QStringList& extra_folders) {
  if (command.isEmpty()) return std::nullopt;
  // An absolute path is answered here either way; it never falls through to the folder search.
  if (workspace::FileManager::_is_explicit_absolute_path(command, windows)) {
    if (QFileInfo::exists(command)) return command;
    return std::nullopt;
  }
  QStringList extensions;
  if (windows) {
    // The extensions keep their leading dot, since they are appended to the name as they stand.
    const QString pathext = pathext_env.isEmpty() ? QStringLiteral(".COM;.EXE;.BAT;.CMD") : pathext_env;
    for (const QString& ext : pathext.split(';', Qt::SkipEmptyParts)) extensions << ext;
  }
  // Candidates for one base path: as given when it already carries one of
  // the extensions (or on Linux), else with each extension.
  auto candidates = [&](const QString& base) {
    QStringList out;
    if (!windows) return QStringList{base};
    // With the default extensions "pylsp" becomes pylsp.COM, pylsp.EXE, pylsp.BAT and pylsp.CMD,
    // tried in that order, while "pylsp.exe" matches .EXE and stays as it is.
    for (const QString& ext : extensions) {
      if (base.endsWith(ext, Qt::CaseInsensitive)) return QStringList{base};
    }
    for (const QString& ext : extensions) out << base + ext;
    return out;
  };
  // A backslash is an ordinary file name character on Linux, so it marks a folder part only under
  // the Windows rules. A relative path like "bin/pylsp" is checked against the working folder and
  // not searched for in PATH.
  const bool has_folder = command.contains('/') || (windows && command.contains('\\'));
  if (has_folder) {
    for (const QString& c : candidates(command)) {
      if (is_runnable(c, windows)) return c;
    }
    return std::nullopt;
  }
  // Empty entries are dropped, so "/usr/bin::/bin" gives two folders. The extra folders come last,
  // which lets a server on the user's PATH win over the installed one.
  const QStringList folders = path_env.split(windows ? ';' : ':', Qt::SkipEmptyParts) + extra_folders;
  for (const QString& folder : folders) {
    // Joined with the separator the folder itself uses.
    const QString sep = windows && folder.contains('\\') ? QStringLiteral("\\") : QStringLiteral("/");
    const QString base = folder.endsWith('/') || folder.endsWith('\\') ? folder + command : folder + sep + command;
    for (const QString& c : candidates(base)) {
      if (is_runnable(c, windows)) return c;
    }
  }
  return std::nullopt;
}

QStringList lsp_tool_folders(const QString& source_root) {
  // QDir takes an empty path as the current folder, so without this check the search would look
  // below the working folder.
  if (source_root.isEmpty()) return {};
  const QDir root(source_root);
  return {root.filePath(QStringLiteral(".deps/node/bin")), root.filePath(QStringLiteral(".deps/node/node_modules/.bin"))};
}

QStringList installed_lsp_tool_folders() { return lsp_tool_folders(QStringLiteral(ZELO_SOURCE_ROOT)); }

std::optional<QString> installed_npm_package(const QString& package, const QString& inside) {
  const QDir root(QStringLiteral(ZELO_SOURCE_ROOT));
  // The test is for `inside`, not just for the package folder, so a folder that lacks that file is
  // passed over and the next place is tried.
  for (const char* modules : {".deps/node/lib/node_modules", ".deps/node/node_modules"}) {
    const QString folder = root.filePath(QLatin1String(modules) + QLatin1Char('/') + package);
    if (QFileInfo::exists(folder + QLatin1Char('/') + inside)) return folder;
  }
  return std::nullopt;
}

std::optional<QString> resolve_server_command(const QString& command) {
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // On Windows QProcessEnvironment ignores the case of variable names, so "Path" is found as well.
  return resolve_executable(command, env.value("PATH"), env.value("PATHEXT"), kWindowsExecutableSearch,
                            installed_lsp_tool_folders());
}

LspServerConfig describe_server_choice(const QString& language, const QString& selection) {
  LspServerConfig config;
  const auto& options = lsp_server_options();
  const auto lang = std::find_if(options.begin(), options.end(), [&](const auto& e) { return e.first == language; });
  QString chosen = common::py_strip(selection);
  // A language that is not in the table has no preset to default to, so its own name becomes the
  // selection.
  if (chosen.isEmpty()) chosen = lang != options.end() && !lang->second.empty() ? lang->second.front().name : language;
  config.selection = chosen;
  // The selection is its own command unless a preset of that name replaces it below, which is how
  // executable names and absolute paths work.
  config.command = chosen;
  if (lang != options.end()) {
    for (const LspServerPreset& preset : lang->second) {
      if (preset.name == chosen) {
        config.command = preset.command;
        config.args = preset.args;
        break;
      }
    }
  }
  // Reached by Python presets and by choices outside the table. For css, "/opt/my-css" gets
  // "--stdio"; for python, "pylsp" keeps no arguments. The two server names are compared with the
  // whole command, so a full path to one of them does not match.
  if (config.args.isEmpty()) {
    const QString lowered = config.command.toLower();
    if (language == "css" || language == "html" || language == "javascript" || lowered == "eslint-language-server" ||
        lowered == "typescript-language-server") {
      config.args = QStringList{"--stdio"};
    }
  }
  return config;
}

LspServerStatus get_lsp_server_status(const QString& language, const QString& selection) {
  const LspServerConfig config = describe_server_choice(language, selection);
  LspServerStatus status;
  status.selection = config.selection;
  status.command = config.command;
  status.args = config.args;
  status.resolved_path = resolve_server_command(config.command);
  status.available = status.resolved_path.has_value();
  return status;
}

}  // namespace zelo::lsp
