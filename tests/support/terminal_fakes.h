#pragma once
// Recording stand-ins for the terminal controller's two ports: the panel
// (what it was asked to show; the entry is a plain text) and the window
// (status lines, chat lines, the pane, the open file, the written files).
// Safe to call from any thread; read them from the test thread.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/common/clock.h"
#include "core/terminal/terminal_controller.h"
#include "core/terminal/terminal_panel_port.h"
#include "core/terminal/terminal_workbench_port.h"

namespace zelo::test {

// Records what reaches the panel; the entry is a plain text.
class FakePanel final : public terminal::TerminalPanelPort {
 public:
  void append_output(const QString& text, terminal::TerminalOutputType type) override {
    std::lock_guard lock(mutex_);
    shown_ << terminal::output_prefix(type) + text;
    if (type == terminal::TerminalOutputType::Command) echoes_ << text.trimmed();
  }
  void clear_output() override {
    std::lock_guard lock(mutex_);
    shown_ << QStringLiteral("<clear>");
  }
  void set_running_state(bool running) override {
    std::lock_guard lock(mutex_);
    running_ = running;
  }
  void show_approval(const QString& command) override {
    std::lock_guard lock(mutex_);
    shown_ << QStringLiteral("<approval:%1>").arg(command);
  }
  void hide_approval() override {}
  QString get_command_text() const override { return entry; }
  bool set_command_text(const QString& text) override {
    entry = text;
    return true;
  }
  bool clear_command_text() override { return set_command_text(QString()); }
  void focus_terminal() override { ++focus_calls; }
  bool configure_selection_colors() override { return true; }

  QStringList shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  QStringList echoes() const {
    std::lock_guard lock(mutex_);
    return echoes_;
  }
  std::optional<bool> running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

  QString entry;
  int focus_calls = 0;

 private:
  mutable std::mutex mutex_;
  QStringList shown_;
  QStringList echoes_;
  std::optional<bool> running_;
};

// Records what reaches the window as "kind|text" items.
class FakeWorkbench final : public terminal::TerminalWorkbenchPort {
 public:
  void show_message(const QString& text, turn::MessageType type) override {
    record(QStringLiteral("status|%1|%2").arg(text, turn::message_type_name(type)));
  }
  void update_chat(const QString& text, const QString& tag) override {
    record(QStringLiteral("chat|%1|%2").arg(text, tag));
  }
  bool terminal_pane_visible() const override { return pane_visible; }
  bool set_terminal_pane_visible(bool visible) override {
    if (pane_visible == visible) return false;
    pane_visible = visible;
    record(QStringLiteral("pane|%1").arg(visible));
    return true;
  }
  void refresh_diagnostics_after_ai() override { record(QStringLiteral("diagnostics")); }
  bool has_editor() const override { return editor; }
  bool save_current_file() override {
    record(QStringLiteral("save"));
    return save_succeeds;
  }
  std::optional<QString> current_file_path() const override { return file; }
  QString active_python_interpreter() const override { return interpreter; }
  bool track_written_files(const QString& command) override {
    if (tracker_throws) throw std::runtime_error("tracker broke");
    return window_tracker && window_tracker(command);
  }
  bool add_task_written_file(const QString& path) override {
    std::lock_guard lock(mutex_);
    if (written.contains(path)) return false;
    written << path;
    return true;
  }
  bool run_task(const QString& task_name) override { return task_runner && task_runner(task_name); }

  QStringList calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  QStringList calls_of(const QString& kind) const {
    QStringList out;
    for (const QString& c : calls()) {
      if (c.startsWith(kind + '|') || c == kind) out << c;
    }
    return out;
  }

  bool pane_visible = true;
  bool editor = true;
  // What save_current_file answers (false: the run is cancelled).
  bool save_succeeds = true;
  std::optional<QString> file;
  QString interpreter = QStringLiteral("python3");
  std::function<bool(const QString&)> window_tracker;
  std::function<bool(const QString&)> task_runner;
  bool tracker_throws = false;
  QStringList written;

 private:
  void record(const QString& call) {
    std::lock_guard lock(mutex_);
    calls_ << call;
  }
  mutable std::mutex mutex_;
  QStringList calls_;
};

// A controller over the project's shell (none for a controller without
// one) in `root`, with the fake window and the repeat guard on `clock`.
inline std::unique_ptr<terminal::TerminalController> make_project_terminal_controller(
    terminal::Terminal* shell, const QString& root, std::shared_ptr<FakeWorkbench> workbench,
    const common::Clock& clock) {
  terminal::TerminalControllerDeps deps;
  deps.terminal = shell;
  deps.project_root = [root]() -> std::optional<QString> { return root; };
  deps.workbench = std::move(workbench);
  deps.clock = &clock;
  return std::make_unique<terminal::TerminalController>(std::move(deps));
}

}  // namespace zelo::test
