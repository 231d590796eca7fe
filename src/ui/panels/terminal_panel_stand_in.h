#pragma once
// The terminal pane of the left column until the terminal panel lands: a
// read-only output view and a command entry. The entry's commands go to
// `on_command`. Counts its shutdowns for the window's shutdown tests.
#include <QFrame>
#include <functional>

#include "ui/panels/panel_seams.h"

class QPlainTextEdit;
class QLineEdit;

namespace zelo::ui::panels {

class TerminalPanelStandIn final : public QFrame, public TerminalView {
  Q_OBJECT
 public:
  explicit TerminalPanelStandIn(QWidget* parent = nullptr);

  void append_output(const QString& text, const QString& kind) override;
  void clear_output() override;
  void shutdown() override { ++shutdown_calls_; }

  void set_command_handler(std::function<void(const QString&)> on_command) { on_command_ = std::move(on_command); }
  QString output_text() const;
  int shutdown_calls() const { return shutdown_calls_; }

 private:
  QPlainTextEdit* output_ = nullptr;
  QLineEdit* entry_ = nullptr;
  std::function<void(const QString&)> on_command_;
  int shutdown_calls_ = 0;
};

}  // namespace zelo::ui::panels
