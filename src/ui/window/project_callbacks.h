#pragma once
// What the explorer and the start-up project dialog ask of the window about
// projects: opening a file in the editor, being told of a deletion, opening
// a folder, creating a start-up project and reopening a recent item, and the
// suggested name and folder for a new project.
//
// The main window implements these (main_window_projects.cpp); a click on
// the open file never reloads it over unsaved edits. UI thread only.
#include <QString>

#include "core/common/result.h"

namespace zelo::ui::window {

class ProjectCallbacks {
 public:
  virtual ~ProjectCallbacks() = default;
  // Reads the file and loads it into the editor.
  virtual void _on_file_select(const QString& path) = 0;
  // After the explorer deleted a file or folder.
  virtual void _on_item_deleted(const QString& path, bool is_directory) = 0;
  // The system's folder dialog; true when the chosen folder became the
  // project. `reset_history` clears the chat of the old project.
  virtual bool _open_folder(bool reset_history = true) = 0;
  // Creates the named folder under the projects folder and opens it; the
  // error text (possibly empty) when not.
  virtual common::Result<void> _create_startup_project(const QString& name) = 0;
  // Opens a recent file or folder ("file" or "folder"); true on success.
  virtual bool open_recent_item(const QString& path, const QString& item_type) = 0;
  // "Proje" and the next free number.
  virtual QString _get_next_startup_project_name() = 0;
  // The folder new projects go to.
  virtual QString _get_startup_projects_root() = 0;
};

}  // namespace zelo::ui::window
