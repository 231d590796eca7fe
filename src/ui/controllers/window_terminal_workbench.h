#pragma once
// The window side of the terminal controller's workbench port.
//
// Messages go through the controller base's chain (status line, else a
// transcript line, else a box). What the window does not offer yet comes in
// as hooks, set while the window is built and never changed afterwards (so
// worker threads read them without a lock): the pane's visibility (the
// window's layout), the open file and saving (the editor's file state), the
// chosen interpreter ("python3" until the interpreter choice lands), the
// diagnostics refresh (nothing until the problems pipeline lands), the
// window's own written-files tracker (the terminal tool) and a task runner.
// The written-files set of the current task lives here, under a lock.
//
// UI thread, except the two written-files operations. After detach() (the
// window's shutdown) every operation does nothing, also calls posted before.
#include <QSet>
#include <QString>
#include <functional>
#include <mutex>

#include "core/terminal/terminal_workbench_port.h"
#include "ui/controllers/base_controller.h"
#include "ui/controllers/controller_host.h"

namespace zelo::ui::controllers {


class WindowTerminalWorkbench final : public BaseController, public terminal::TerminalWorkbenchPort {
 public:
  struct Hooks {
    std::function<bool()> pane_visible;
    std::function<bool(bool visible)> set_pane_visible;
    std::function<std::optional<QString>()> current_file;
    std::function<bool()> save_current_file;
    std::function<void(const QString& command)> turn_command_handed;
    std::function<QString()> python_interpreter;
    std::function<void()> refresh_diagnostics;
    std::function<bool(const QString& command)> track_written_files;
    std::function<bool(const QString& task_name)> run_task;
  };

  explicit WindowTerminalWorkbench(ControllerHost& host) : BaseController(host), host_(host) {}

  // While the window is being built only.
  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
  Hooks& hooks() { return hooks_; }
  void detach() { detached_ = true; }

  void show_message(const QString& text, turn::MessageType type) override;
  void update_chat(const QString& text, const QString& tag) override;
  bool terminal_pane_visible() const override;
  bool set_terminal_pane_visible(bool visible) override;
  void refresh_diagnostics_after_ai() override;
  bool has_editor() const override;
  bool save_current_file() override;
  void turn_command_handed(const QString& command) override;
  std::optional<QString> current_file_path() const override;
  QString active_python_interpreter() const override;
  bool track_written_files(const QString& command) override;
  bool add_task_written_file(const QString& path) override;
  bool run_task(const QString& task_name) override;

  // The current task's written files; emptied when a new request starts.
  QSet<QString> task_written_files() const;
  void clear_task_written_files();

 private:
  ControllerHost& host_;
  Hooks hooks_;
  bool detached_ = false;
  mutable std::mutex written_mutex_;
  QSet<QString> written_files_;
};

}  // namespace zelo::ui::controllers
