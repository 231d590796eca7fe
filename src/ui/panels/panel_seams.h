#pragma once
// What the window and its controllers need of the workbench panels: the
// terminal panel, the explorer and the bottom panels (problems and output),
// implemented by TerminalPanel, Sidebar and PanelManager; tests hand fakes.
// UI thread only (get_problems_for_ai and add_output: any thread).
#include <QString>

namespace zelo::ui::panels {

// The terminal panel of the left column.
class TerminalView {
 public:
  virtual ~TerminalView() = default;
  // Appends text of a kind: "output", "error", "warning", "success",
  // "system" or "command" (the panel prefixes by kind).
  virtual void append_output(const QString& text, const QString& kind) = 0;
  virtual void clear_output() = 0;
  // Cancels the panel's own polls; called once by the window's shutdown.
  virtual void shutdown() = 0;
};

// The explorer of the left column.
class ExplorerView {
 public:
  virtual ~ExplorerView() = default;
  // Rebuilds the tree from the project root.
  virtual void refresh() = 0;
};

// The bottom panels (Problems, Output) under the editor.
class BottomPanels {
 public:
  virtual ~BottomPanels() = default;
  // Any thread.
  virtual void add_output(const QString& text) = 0;
  virtual void clear_output() = 0;
  virtual void add_problem(const QString& severity, const QString& message, const QString& file = QString(),
                           int line = 0, const QString& source = QStringLiteral("runtime")) = 0;
  virtual void clear_problems() = 0;
  // The problems as the text a turn is given, at most `max_problems` of
  // them; empty when there are none.
  virtual QString get_problems_for_ai(int /*max_problems*/) const { return QString(); }
  // Drops the problems of one file, or of every file under a folder.
  virtual void remove_problems_for_file(const QString& path) = 0;
  virtual void remove_problems_for_directory(const QString& path) = 0;
  // Cancels the panels' queue poll; called once by the window's shutdown.
  virtual void shutdown() = 0;
};

}  // namespace zelo::ui::panels
