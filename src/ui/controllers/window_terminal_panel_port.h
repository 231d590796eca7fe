#pragma once
// The window side of the terminal controller's panel port: output goes into
// the panel's UI queue (any thread; the queue outlives the widget), entry
// operations reach the widget on the UI thread and do nothing once it is
// gone.
#include <QPointer>
#include <memory>

#include "core/terminal/terminal_panel_port.h"
#include "core/terminal/terminal_ui_queue.h"
#include "ui/panels/terminal_panel.h"

namespace zelo::ui::controllers {

class WindowTerminalPanelPort final : public terminal::TerminalPanelPort {
 public:
  // UI thread.
  explicit WindowTerminalPanelPort(panels::TerminalPanel* panel) : panel_(panel), queue_(panel->ui_queue()) {}

  void append_output(const QString& text, terminal::TerminalOutputType type) override { queue_->append(text, type); }
  void clear_output() override { queue_->clear(); }
  void set_running_state(bool running) override { queue_->set_running_state(running); }
  void show_approval(const QString& command) override { queue_->show_approval(command); }
  void hide_approval() override { queue_->hide_approval(); }

  QString get_command_text() const override { return panel_ ? panel_->get_command_text() : QString(); }
  bool set_command_text(const QString& text) override { return panel_ && panel_->set_command_text(text); }
  bool clear_command_text() override { return panel_ && panel_->clear_command_text(); }
  void focus_terminal() override {
    if (panel_) panel_->focus_terminal();
  }
  bool configure_selection_colors() override { return panel_ && panel_->configure_selection_colors(); }

 private:
  QPointer<panels::TerminalPanel> panel_;
  std::shared_ptr<terminal::TerminalUiQueue> queue_;
};

}  // namespace zelo::ui::controllers
