#pragma once
// The window's side of the road that opens projects
// (session::ProjectOpenPort): what an opening does to the gateway, the
// terminal, the watcher, the explorer and the Problems list. UI thread.
// Included by the window's own sources.
#include "core/session/project_opening.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {

class MainWindow::ProjectOpenTarget final : public session::ProjectOpenPort {
 public:
  explicit ProjectOpenTarget(MainWindow& window) : w_(window) {}

  std::optional<QString> project_root() override;
  bool take_root(const QString& folder) override;
  void point_terminal_at(const QString& root) override;
  void watch_project(const QString& root) override;
  void refresh_explorer(bool same_project) override;
  void refresh_problems(const QString& root, bool same_project) override;
  void recovered_text_kept(const QStringList& copy_names) override;
  void unrecoverable_leftovers(const QStringList& removed, const QStringList& left) override;
  void made_files_unrecorded(const QString& why) override;

 private:
  MainWindow& w_;
};

}  // namespace zelo::ui::window
