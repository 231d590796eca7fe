#pragma once
// The file work of Clear All Data: the per-machine state files and folders of
// the application folder, deleted in a fixed order with a chat line for each
// step, and the resets of the managers that own some of them, called back in
// between (recent items, prompts, settings).
//
// Only the application folder is touched, and only by name: a link found
// where a file or folder of the list should be is removed as a link and
// never followed, the logs folder is emptied only when it is a real folder,
// and the leftover files are the entries directly in the folder whose names
// match a fixed list of wildcards (fnmatch with FNM_PERIOD, case-sensitive:
// a leading dot must be matched by the pattern). Sub-folders, the open
// project and the working folder are never looked at.
//
// File removals and the callbacks ignore their own failures; a folder that
// cannot be removed or created again ends the run with the file system's
// message, the items after it untouched. Runs on the caller's thread (the
// UI thread: it is a few folder operations).
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>

#include "core/common/result.h"

namespace zelo::config {

struct AppDataResetSteps {
  // A chat line (tag system), with its line feed.
  std::function<void(const QString& text)> line;
  // Right after session.json: the window forgets its current chat index.
  std::function<void()> after_session_file;
  // Empties the recent items and saves them (the file comes back empty).
  std::function<void()> reset_recent_items;
  // Deletes the prompt overrides, reloads the built-ins and rebuilds the
  // engine's system context.
  std::function<void()> reset_prompts;
  // Resets the settings to their defaults and removes the stored keys and
  // token from the protected store.
  std::function<void()> reset_settings;
  // Removes a folder with its contents (a link as a link); throws
  // std::filesystem::filesystem_error. std::filesystem::remove_all when none.
  std::function<void(const std::filesystem::path&)> remove_tree;
};

// The wildcards of leftover files, in the order they are applied.
const QStringList& leftover_file_patterns();
// fnmatch(pattern, name, FNM_PERIOD) == 0.
bool matches_file_pattern(const QString& pattern, const QString& name);

// Deletes the items in order (see the header comment); the failure text of a
// folder that could not be removed or made again.
common::Result<void> clear_application_data(const QString& app_dir, const AppDataResetSteps& steps);

}  // namespace zelo::config
