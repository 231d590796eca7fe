/*
 * Wipes the application folder item by item and reports progress through the caller's callbacks.
 * clear_application_data drives it all: single files and callbacks go through helpers that swallow
 * failures, while listed folders go through a lambda whose error ends the run at once. A file that
 * a manager owns is deleted before that manager's reset callback runs. The last pass collects the
 * names left in the folder, sorts them and tries the patterns in turn. Nothing outlives a call
 * here except the logger and the pattern list.
 */
#include "core/config/app_data_reset.h"

#include <fnmatch.h>

#include <algorithm>
#include <spdlog/spdlog.h>
#include <system_error>

#include "core/logging/log.h"
#include "core/logging/qstring_format.h"

namespace zelo::config {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> log() {
  static const auto logger = logging::get_logger("core.app_data_reset");
  return logger;
}

fs::path path_of(const QString& text) { return fs::path(text.toStdString()); }

// Whether anything (a link included, also a dangling one) stands at `p`.
bool present(const fs::path& p) {
  std::error_code ec;
  // A status that cannot be read has the type none, which exists() counts as absent, so such a
  // folder is skipped without an error.
  return fs::exists(fs::symlink_status(p, ec));
}

// Removes one file or link; true when it was there and went.
bool remove_file(const fs::path& p) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(p, ec);
  // A folder is refused even when empty, since fs::remove would delete an empty one;
  // symlink_status makes a link to a folder count as a link, so that one does go.
  if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
  const bool removed = fs::remove(p, ec);
  if (ec) log()->debug("Could not remove {}: {}", p.string(), ec.message());
  return removed && !ec;
}

// Keeps a throwing callback from ending the run: the exception is logged under the name in `what`
// and the next item follows. An empty callback is skipped.
void run_step(const char* what, const std::function<void()>& step) {
  if (!step) return;
  try {
    step();
  } catch (const std::exception& e) {
    log()->warn("Clear all data: {} failed: {}", what, e.what());
  } catch (...) {
    log()->warn("Clear all data: {} failed", what);
  }
}

}  // namespace

const QStringList& leftover_file_patterns() {
  static const QStringList kPatterns = {
      QStringLiteral("*.tmp"),          QStringLiteral("*.temp"),        QStringLiteral("*.bak"),
      QStringLiteral("*~"),             QStringLiteral(".DS_Store"),     QStringLiteral("Thumbs.db"),
      QStringLiteral("*.log"),          QStringLiteral("ai_response_debug.txt"), QStringLiteral("debug_*.txt"),
      QStringLiteral("*.debug"),        QStringLiteral("test_*.py"),     QStringLiteral("*_test.py"),
      QStringLiteral("*_test.json"),    QStringLiteral("*_report.json"), QStringLiteral("hizli_*.py"),
      QStringLiteral("analiz_*.py"),    QStringLiteral("fix_*.py")};
  return kPatterns;
}

bool matches_file_pattern(const QString& pattern, const QString& name) {
  const QByteArray p = pattern.toUtf8();
  const QByteArray n = name.toUtf8();
  // Nonzero covers both no match and an fnmatch error. "*.log" takes "run.log" but neither
  // ".run.log" nor "run.LOG".
  return ::fnmatch(p.constData(), n.constData(), FNM_PERIOD) == 0;
}

common::Result<void> clear_application_data(const QString& app_dir, const AppDataResetSteps& steps) {
  const fs::path app = path_of(app_dir);
  const auto line = [&](const char* text) {
    if (steps.line) steps.line(QString::fromUtf8(text));
  };
  const auto remove_tree = [&](const fs::path& p) {
    // Both ways report failure by throwing, which the callers rely on: renew_folder turns it into
    // an error result, the logs loop skips the entry.
    if (steps.remove_tree) steps.remove_tree(p);
    else fs::remove_all(p);
  };
  // A folder of the list: removed with its contents and made again empty;
  // one that is not there is neither made nor reported.
  const auto renew_folder = [&](const char* name, const char* done) -> common::Result<void> {
    const fs::path p = app / name;
    if (!present(p)) return common::Ok();
    try {
      remove_tree(p);
      // A link removed above comes back as a real, empty folder. The line below is sent only once
      // both calls have succeeded.
      fs::create_directory(p);
    } catch (const fs::filesystem_error& e) {
      return common::Err(QString::fromUtf8(e.what()));
    }
    line(done);
    return common::Ok();
  };

  // 1. The session file.
  remove_file(app / "session.json");
  run_step("chat index reset", steps.after_session_file);

  // 2-4. Sessions and snapshots.
  for (const auto& [name, done] : {std::pair{"sessions", "✅ Deleted all project sessions\n"},
                                   std::pair{"snapshots", "✅ Deleted all snapshots\n"},
                                   std::pair{"session_snapshots", "✅ Deleted all session snapshots\n"}}) {
    // Stops at the first failure; what was deleted before stays deleted.
    if (auto renewed = renew_folder(name, done); !renewed) return renewed;
  }

  // 5. Recent items: the manager writes the file again, empty.
  remove_file(app / "recent_items.json");
  // Has to come after the removal: in the other order the file the manager has just written would
  // be deleted.
  run_step("recent items reset", steps.reset_recent_items);
  line("✅ Cleared recents\n");

  // 6. Prompts (the older file in the application folder, then the
  // manager's own files and the engine's context).
  remove_file(app / "prompt_config.json");
  run_step("prompt reset", steps.reset_prompts);
  line("✅ Reset prompt settings\n");

  // 7. Settings: the manager writes the defaults again.
  remove_file(app / "editor_settings.json");
  run_step("settings reset", steps.reset_settings);

  // 8-9.
  remove_file(app / "ai_context.json");
  line("✅ Cleared AI context\n");
  remove_file(app / "todo_lists.json");
  line("✅ Cleared TODO lists\n");

  // 10-13.
  for (const auto& [name, done] : {std::pair{".backups", "✅ Deleted .backups directory\n"},
                                   std::pair{"bilgiler", "✅ Deleted bilgiler directory\n"},
                                   std::pair{".cache", "✅ Deleted cache directory\n"},
                                   std::pair{"audit_logs", "✅ Deleted audit logs directory\n"}}) {
    if (auto renewed = renew_folder(name, done); !renewed) return renewed;
  }

  // 14. The logs folder is emptied, never entered through a link.
  {
    const fs::path logs = app / "logs";
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(logs, ec))) {
      for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) {
        try {
          // Caught per entry, so one that cannot be removed does not keep the others; the closing
          // line is sent either way.
          remove_tree(it->path());
        } catch (const std::exception& e) {
          log()->debug("Log entry kept: {}", e.what());
        }
      }
      line("✅ Cleared logs directory\n");
    }
  }

  // 15-18. Reported only when removed.
  for (const auto& [name, done] : {std::pair{"python_interpreter.json", "✅ Deleted Python interpreter settings\n"},
                                   std::pair{"user_session.json", "✅ Deleted ZeloNet profile session\n"},
                                   std::pair{"device_id.txt", "✅ Deleted device ID\n"},
                                   std::pair{"last_update_check.txt", "✅ Deleted update check history\n"}}) {
    if (remove_file(app / name)) line(done);
  }

  // 19. Leftover files directly in the folder: regular files and links
  // (removed as links); folders are never candidates.
  std::vector<std::string> names;
  {
    std::error_code ec;
    for (fs::directory_iterator it(app, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::file_status status = it->symlink_status(ec);
      if (ec) {
        // The loop condition tests the same ec, so it is cleared to let one unreadable entry be
        // skipped without ending the listing.
        ec.clear();
        continue;
      }
      if (fs::is_regular_file(status) || fs::is_symlink(status)) names.push_back(it->path().filename().string());
    }
  }
  // Directory order is arbitrary; sorting makes the chat lines come in a fixed order, by pattern
  // first and then by name. With "a.bak" and "b.tmp", "b.tmp" is reported first because "*.tmp"
  // precedes "*.bak".
  std::sort(names.begin(), names.end());
  std::vector<bool> removed(names.size(), false);
  for (const QString& pattern : leftover_file_patterns()) {
    for (size_t i = 0; i < names.size(); ++i) {
      // A name can match two patterns, as "test_a_test.py" does, and must be reported once. One
      // whose removal failed stays unmarked and is tried again at its next match.
      if (removed[i]) continue;
      const QString name = QString::fromStdString(names[i]);
      if (!matches_file_pattern(pattern, name)) continue;
      // Uses the stored bytes, not the QString, so a name that is not valid UTF-8 still reaches
      // its own file.
      if (remove_file(app / names[i])) {
        removed[i] = true;
        if (steps.line) steps.line(QStringLiteral("✅ Deleted temp file: %1\n").arg(name));
      }
    }
  }
  return common::Ok();
}

}  // namespace zelo::config
