/*
 * Carries out file operations by name on the open project and reports most outcomes as chat lines.
 * A name first goes through _resolve_full_path, which turns it into a path under the workspace
 * root. That path goes to the FileManager, which applies its own checks again and does the
 * reading, writing or deleting. Creating and updating share one write step and can hand over to
 * each other once, depending on whether the file exists. Chat lines are queued for the UI thread,
 * so an operation may return before its line appears. Folder listings and most file-facts failures
 * report to the log or the return value instead.
 */
#include "core/workspace/file_controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <set>
#include <spdlog/spdlog.h>

#include "core/common/atomic_file.h"
#include "core/common/os_error_text.h"
#include "core/common/text_utils.h"
#include "core/common/ui_poster.h"
#include "core/logging/qstring_format.h"

namespace zelo::workspace {
namespace {
using common::os_error_text;
using common::printable_path;

// Entries must be lower case and start with a dot, because the extension is lower-cased before the
// lookup: "Main.PY" is looked up as ".py".
const std::set<QString>& allowed_extensions() {
  static const std::set<QString> extensions = {
      ".py",   ".js",   ".jsx", ".ts",  ".tsx",  ".html", ".htm", ".css",  ".scss",      ".sass",
      ".less", ".java", ".cpp", ".c",   ".h",    ".hpp",  ".go",  ".rs",   ".txt",       ".md",
      ".json", ".yaml", ".yml", ".xml", ".csv",  ".toml", ".ini", ".env",  ".php",       ".phtml",
      ".sql",  ".sh",   ".bat", ".ps1", ".svg",  ".gitignore", ".dockerfile"};
  return extensions;
}

// Compared with the whole upper-cased stem, so "nul.txt" is refused while "nul.old.txt", whose
// stem is "nul.old", is not. The check applies on every platform.
const std::set<QString>& reserved_device_names() {
  static const std::set<QString> names = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                          "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                          "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  return names;
}

// Splits a file name into stem and extension. The extension runs from the
// last "."; dots at the start of the name do not start one (".env" has none).
std::pair<QString, QString> split_extension(const QString& name) {
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // Covers both a name without a dot (-1) and one whose only dot is its first character (0).
  if (dot <= 0) return {name, QString()};
  // One character other than a dot before the last dot is enough: "a.tar.gz" gives "a.tar" and
  // ".gz", while "..py" has only dots before it and gives no extension.
  for (int i = 0; i < dot; ++i) {
    if (name[i] != QLatin1Char('.')) return {name.left(dot), name.mid(dot)};
  }
  return {name, QString()};
}

// Joins both parts into one number, so 10 s and 500000000 ns give 10.5. A double cannot hold
// present-day epoch times to the nanosecond, so do not use the result to tell two versions of a
// file apart.
double modified_seconds(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

// The manager is held by reference and must outlive the controller. The sink is held weakly, so
// the controller does not keep the chat alive.
FileController::FileController(FileManager& file_manager, std::weak_ptr<ChatStatusSink> update_callback)
    : file_manager(file_manager), update_callback(std::move(update_callback)) {}

void FileController::_post(const QString& line, const QString& tag) {
  const QString text = QStringLiteral("\n") + line + QStringLiteral("\n");
  // The task captures copies of the sink pointer, text and tag but not the controller, so it can
  // still run after the controller is gone. The sink is locked only inside the task.
  common::post_to_ui([sink = update_callback, text, tag] {
    if (auto target = sink.lock()) target->_update_chat(text, tag);
  });
}

// Within this class only _create_file applies these rules; updating an existing file, reading and
// deleting rely on path resolution alone.
bool FileController::_is_valid_filename(const QString& filename) const {
  const QString trimmed = common::py_strip(filename);
  if (trimmed.isEmpty()) return false;
  // A name the file system cannot hold as given (a NUL would end it early).
  if (!common::native_path(trimmed)) return false;
  // A backslash separates folders on Windows only; in a Linux name it is a
  // character of the name, and the name is checked as written.
  QString name = trimmed;
  if (kWindowsPaths) name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Must come before the split: SkipEmptyParts would silently drop the empty piece of "a//b.py"
  // and let the name pass.
  if (name.isEmpty() || name.contains(QLatin1String("//"))) return false;
  const QStringList pieces = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return false;
  static const QString forbidden = QStringLiteral("\"*:<>?|");
  for (const QString& piece : pieces) {
    // Refuses "." and ".." as whole pieces anywhere in the path, so "src/../a.py" fails even
    // though it would stay inside the project.
    if (piece == QLatin1String(".") || piece == QLatin1String("..")) return false;
    for (const QChar c : forbidden) {
      if (piece.contains(c)) return false;
    }
  }
  const QString& last = pieces.back();
  if (!last.contains(QLatin1Char('.'))) return false;
  const auto [stem, extension] = split_extension(last);
  if (!allowed_extensions().count(common::py_lower(extension))) return false;
  if (reserved_device_names().count(common::py_upper(stem))) return false;
  // Without an open project the name rules alone decide here; _resolve_full_path refuses the
  // operation later, since get_full_path needs a root.
  if (file_manager.root_path() && !file_manager.resolve_workspace_path(name)) return false;
  return true;
}

// Names count as relative to the workspace root: get_full_path strips leading separators, so on
// Linux "/src/a.py" becomes "src/a.py" under the root. A refusal is already posted here, so
// callers just return.
std::optional<QString> FileController::_resolve_full_path(const QString& filename) {
  // A name the file system cannot hold is refused before any file call.
  auto full = common::native_path(filename) ? file_manager.get_full_path(filename) : std::nullopt;
  if (!full) _post(QStringLiteral("[❌ Invalid path: %1]").arg(printable_path(filename)), QStringLiteral("error"));
  return full;
}

bool FileController::_write_and_post(const QString& full_path, const QString& content, const QString& done,
                                     const QString& failed) {
  if (const auto written = file_manager.write_file(full_path, content); !written) {
    spdlog::warn("File write failed: {}", written.error());
    // The line says why: "[❌ Failed to create a.txt — no space left on the project's disk]".
    const QString why = QStringLiteral(" — ") + describe_write_refusal(written.error());
    // Places the reason inside the closing bracket when there is one. The chat gets the short
    // wording, while the log line above keeps the full refusal.
    _post(failed.endsWith(u']') ? failed.chopped(1) + why + u']' : failed + why, QStringLiteral("error"));
    return false;
  }
  _post(done, QStringLiteral("system"));
  return true;
}

bool FileController::create_file(const QString& filename, const QString& content, const QString& source) {
  return _create_file(filename, content, source, /*may_redirect=*/true);
}

bool FileController::update_file(const QString& filename, const QString& content, const QString& source) {
  return _update_file(filename, content, source, /*may_redirect=*/true);
}

bool FileController::_create_file(const QString& filename, const QString& content, const QString& source,
                                  bool may_redirect) {
  try {
    if (!_is_valid_filename(filename)) {
      _post(QStringLiteral("[❌ Invalid filename: %1]").arg(printable_path(filename)), QStringLiteral("error"));
      return false;
    }
    // Counts code points after trimming, so "  a=1\n" counts as 3 and is refused. An update
    // reaches this minimum only when its file is missing and it is handed over to creation.
    if (common::cp_length(common::py_strip(content)) < 5) {
      _post(QStringLiteral("[❌ Content too short for %1]").arg(filename), QStringLiteral("error"));
      return false;
    }
    const auto full = _resolve_full_path(filename);
    if (!full) return false;
    // Runs after the name and length checks, so a creation that turns into an update has passed
    // both. The handover passes false, which stops the two methods from calling each other
    // endlessly if the file appears or vanishes in between.
    if (may_redirect && QFileInfo::exists(*full)) {
      _post(QStringLiteral("[⚠️ File %1 already exists]").arg(filename), QStringLiteral("warning"));
      return _update_file(filename, content, source, /*may_redirect=*/false);
    }
    // The two-argument arg() fills both places in one pass, so a "%2" inside the file name is not
    // replaced by the source.
    return _write_and_post(*full, content, QStringLiteral("[✅ %1 created (%2)]").arg(filename, source),
                           QStringLiteral("[❌ Failed to create %1]").arg(filename));
  } catch (const std::exception& e) {
    spdlog::error("Create file error: {}", e.what());
    _post(QStringLiteral("[❌ Error creating %1: %2]").arg(filename, QString::fromUtf8(e.what())),
          QStringLiteral("error"));
    return false;
  }
}

bool FileController::_update_file(const QString& filename, const QString& content, const QString& source,
                                  bool may_redirect) {
  try {
    const auto full = _resolve_full_path(filename);
    if (!full) return false;
    if (may_redirect && !QFileInfo::exists(*full)) return _create_file(filename, content, source, false);
    // The text is not used; the read is a precondition. A file the gateway cannot read, for
    // example one above the size limit, is left as it is instead of being overwritten.
    if (!file_manager.read_file(*full)) {
      _post(QStringLiteral("[❌ Cannot read %1]").arg(filename), QStringLiteral("error"));
      return false;
    }
    return _write_and_post(*full, content, QStringLiteral("[✅ %1 updated (%2)]").arg(filename, source),
                           QStringLiteral("[❌ Failed to update %1]").arg(filename));
  } catch (const std::exception& e) {
    spdlog::error("Update file error: {}", e.what());
    _post(QStringLiteral("[❌ Error updating %1: %2]").arg(filename, QString::fromUtf8(e.what())),
          QStringLiteral("error"));
    return false;
  }
}

bool FileController::delete_file(const QString& filename, const QString& source) {
  const auto full = _resolve_full_path(filename);
  if (!full) return false;
  if (!QFileInfo::exists(*full)) {
    _post(QStringLiteral("[⚠️ File %1 does not exist]").arg(filename), QStringLiteral("warning"));
    return false;
  }
  // The file may vanish after the check above; the gateway then returns its own error, which is
  // reported here.
  if (const auto deleted = file_manager.delete_file(*full); !deleted) {
    spdlog::error("Delete file error: {}", deleted.error());
    _post(QStringLiteral("[❌ Error deleting %1: %2]").arg(filename, deleted.error()), QStringLiteral("error"));
    return false;
  }
  _post(QStringLiteral("[🗑️ %1 deleted (%2)]").arg(filename, source), QStringLiteral("system"));
  return true;
}

// An empty file gives an empty string, while nullopt means the read failed.
std::optional<QString> FileController::read_file(const QString& filename) {
  try {
    const auto full = _resolve_full_path(filename);
    if (!full) return std::nullopt;
    auto content = file_manager.read_file(*full);
    if (!content) {
      _post(QStringLiteral("[❌ Cannot read %1]").arg(filename), QStringLiteral("error"));
      return std::nullopt;
    }
    _post(QStringLiteral("[📖 %1 read]").arg(filename), QStringLiteral("system"));
    return std::move(*content);
  } catch (const std::exception& e) {
    spdlog::error("Read file error: {}", e.what());
    _post(QStringLiteral("[❌ Error reading %1: %2]").arg(filename, QString::fromUtf8(e.what())),
          QStringLiteral("error"));
    return std::nullopt;
  }
}

bool FileController::search_replace_in_file(const QString& filename, const QString& search_text,
                                            const QString& replace_text, const QString& source) {
  try {
    const auto full = _resolve_full_path(filename);
    if (!full) return false;
    // The search runs on decoded text. The gateway gives smaller files LF line ends, so a search
    // text containing CR LF does not match in them.
    auto content = file_manager.read_file(*full);
    if (!content) {
      _post(QStringLiteral("[❌ Cannot read %1 for search/replace]").arg(filename), QStringLiteral("error"));
      return false;
    }
    // An empty search text "occurs" everywhere; replacing it would splice the
    // replacement between every character, so it counts as not found.
    if (search_text.isEmpty() || !content->contains(search_text)) {
      _post(QStringLiteral("[⚠️ Text not found in %1]").arg(filename), QStringLiteral("warning"));
      return false;
    }
    // Replaces every occurrence, matching case, from left to right without overlap: "aaaa" with
    // "aa" replaced by "b" becomes "bb".
    content->replace(search_text, replace_text);
    return _write_and_post(*full, *content,
                           QStringLiteral("[🔄 %1 search/replace completed (%2)]").arg(filename, source),
                           QStringLiteral("[❌ Failed to update %1]").arg(filename));
  } catch (const std::exception& e) {
    spdlog::error("Search/replace error: {}", e.what());
    _post(QStringLiteral("[❌ Error in %1: %2]").arg(filename, QString::fromUtf8(e.what())), QStringLiteral("error"));
    return false;
  }
}

std::optional<FileFacts> FileController::get_file_info(const QString& filename) {
  try {
    const auto full = _resolve_full_path(filename);
    if (!full) return std::nullopt;
    const auto native = common::native_path(*full);
    struct stat st {};
    if (!native || ::stat(native->constData(), &st) != 0) return std::nullopt;
    FileFacts facts;
    facts.filename = filename;
    facts.full_path = *full;
    facts.size = st.st_size;
    facts.modified = modified_seconds(st);
    // Unreadable content does not fail the call: size and time are still returned, with lines and
    // characters left at 0. Characters are counted in the decoded text, so they can be fewer than
    // the bytes in size.
    if (const auto content = file_manager.read_file(*full)) {
      facts.lines = common::py_splitlines(*content).size();
      facts.characters = common::cp_length(*content);
    }
    return facts;
  } catch (const std::exception& e) {
    spdlog::error("Get file info error: {}", e.what());
    return std::nullopt;
  }
}

std::vector<FileListing> FileController::list_files(const std::optional<QString>& directory) {
  std::vector<FileListing> out;
  try {
    QString folder;
    // A missing and an empty directory argument both mean the workspace root; with no project open
    // either, the list is empty.
    if (directory && !directory->isEmpty()) {
      folder = *directory;
    } else if (const auto root = file_manager.root_path()) {
      folder = *root;
    }
    if (folder.isEmpty()) return out;
    if (const auto native = common::native_path(folder); !native) {
      spdlog::error("List files error: {}", native.error());
      return out;
    }
    const QFileInfo folder_info(folder);
    if (!folder_info.isDir()) {
      spdlog::error("List files error: {}", os_error_text(folder_info.exists() ? ENOTDIR : ENOENT, folder));
      return out;
    }
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& info : entries) {
      struct stat st {};
      // Drops entries that vanished since the listing or are not regular files. stat follows
      // links, so a link to a file is listed with its target's size and time.
      if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      out.push_back(FileListing{info.fileName(), info.absoluteFilePath(), st.st_size, modified_seconds(st), true});
    }
    // Names equal except for case, such as "A.txt" and "a.txt", keep the order the folder listing
    // gave them.
    std::stable_sort(out.begin(), out.end(), [](const FileListing& a, const FileListing& b) {
      return common::py_lower(a.filename) < common::py_lower(b.filename);
    });
  } catch (const std::exception& e) {
    spdlog::error("List files error: {}", e.what());
    // Discards a partly built list, so a failure yields an empty result and not a shortened one.
    out.clear();
  }
  return out;
}

}  // namespace zelo::workspace
