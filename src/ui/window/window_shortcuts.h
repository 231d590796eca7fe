#pragma once
// The window's key chords, each bound window-wide to one of the window's
// commands: the 27 of the shortcut table and Alt+T, which View > Appearance
// shows beside Toggle Theme. Pressing one while the keyboard focus is anywhere in the window
// (not in a dialog) runs its operation once.
//
// Text fields keep their own editing keys: while the focus is in an
// editable entry or text view, Ctrl+Z, Ctrl+Y, Ctrl+X, Ctrl+C and Ctrl+V
// undo, redo, cut, copy or paste in that field and the window's operation
// does not run. The fields claim these keys through the shortcut-override
// event; this class makes sure they do on every platform key scheme. The
// editor claims Ctrl+R for itself (CodeEditor). Menu accelerator texts
// outside this table are shown only.
//
// UI thread only. An operation that throws is logged and the key is spent.
#include <QKeySequence>
#include <QObject>
#include <vector>

class QShortcut;
class QWidget;

namespace zelo::ui::window {

class WindowCommands;

struct WindowChord {
  QKeySequence keys;
  void (WindowCommands::*command)();
  const char* command_name;
};

// The chord table in the order of its design.
const std::vector<WindowChord>& window_chords();

class WindowShortcuts final : public QObject {
  Q_OBJECT
 public:
  // Binds every chord on `window` (the top-level widget the keys belong to)
  // and watches its key events for the fields' editing keys.
  WindowShortcuts(QWidget* window, WindowCommands& commands);

  const std::vector<QShortcut*>& shortcuts() const { return shortcuts_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::vector<QShortcut*> shortcuts_;
};

}  // namespace zelo::ui::window
