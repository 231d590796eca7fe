/*
 * Binds a table of key chords to the window's commands and keeps five editing chords for the text
 * field that has the focus. The constructor makes one QShortcut per table row and installs this
 * object as the window's event filter. Qt announces a key with a ShortcutOverride event before it
 * looks for shortcuts: left unaccepted, the event lets the matching shortcut run its command;
 * accepted, it makes the key arrive as an ordinary press. The filter accepts it for an editable
 * field, then handles the press too if that climbs to the window.
 */
#include "ui/window/window_shortcuts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QWidget>

#include "ui/window/window_commands.h"

namespace zelo::ui::window {
namespace {

// An entry or text view the user can type into.
bool is_editable_field(const QWidget* w) {
  if (!w) return false;
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (auto* rich = qobject_cast<const QTextEdit*>(w)) return !rich->isReadOnly();
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) return !spin->isReadOnly();
  // Other widgets, and read-only views, count as not editable, so the filter leaves the window's
  // commands in force there.
  return false;
}

// The field that holds the focus: a text view's viewport stands for its view.
QWidget* focused_field(QWidget* focus) {
  for (QWidget* w = focus; w; w = w->parentWidget()) {
    if (is_editable_field(w)) return w;
    // The climb ends at the focus's own window, after testing it: a dialog whose parent is an
    // editor must not count as typing in that editor.
    if (w->isWindow()) break;
  }
  return nullptr;
}

// A key with its modifiers, as one number (QKeySequence's own form).
constexpr int keys(int modifiers, Qt::Key key) { return modifiers | static_cast<int>(key); }
// Plain ints, so that they can be combined with | and used in case labels. Ctrl+N, for example, is
// 0x04000000 | 0x4E = 0x0400004E.
constexpr int kCtrl = static_cast<int>(Qt::CTRL);
constexpr int kShift = static_cast<int>(Qt::SHIFT);
constexpr int kAlt = static_cast<int>(Qt::ALT);

// Gives a key event the same number that keys() builds, since Qt's modifier flags use the same
// bits as Qt::CTRL and its siblings. The mask drops flags such as the keypad's, which would spoil
// the comparison.
int chord_of(const QKeyEvent* key) {
  const int mods = static_cast<int>(key->modifiers() &
                                    (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  return key->key() | mods;
}

// The match is exact: Ctrl+Shift+Z is 0x0600005A, not Ctrl+Z's 0x0400005A, so an extra modifier
// leaves the chord to the window.
bool is_field_editing_chord(int chord) {
  switch (chord) {
    case keys(kCtrl, Qt::Key_Z):
    case keys(kCtrl, Qt::Key_Y):
    case keys(kCtrl, Qt::Key_X):
    case keys(kCtrl, Qt::Key_C):
    case keys(kCtrl, Qt::Key_V): return true;
    default: return false;
  }
}

// The three classes share no redo() in a common base, so each needs its own cast.
void redo_in(QWidget* field) {
  if (auto* line = qobject_cast<QLineEdit*>(field))
    line->redo();
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
    plain->redo();
  else if (auto* rich = qobject_cast<QTextEdit*>(field))
    rich->redo();
}

}  // namespace

const std::vector<WindowChord>& window_chords() {
  using W = WindowCommands;
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  // Keep each chord unique: with two enabled shortcuts on one sequence Qt emits
  // activatedAmbiguously, and only activated is connected here.
  static const std::vector<WindowChord> chords = {
      {QKeySequence(keys(kCtrl, Qt::Key_N)), &W::new_file, "new_file"},
      {QKeySequence(keys(kCtrl, Qt::Key_O)), &W::open_file, "open_file"},
      {QKeySequence(keys(kCtrl, Qt::Key_S)), &W::save_file, "save_file"},
      {QKeySequence(keys(kCtrl | kShift, Qt::Key_S)), &W::save_file_as, "save_file_as"},
      {QKeySequence(keys(kCtrl, Qt::Key_Z)), &W::undo, "undo"},
      {QKeySequence(keys(kCtrl, Qt::Key_Y)), &W::redo, "redo"},
      {QKeySequence(keys(kCtrl, Qt::Key_X)), &W::cut, "cut"},
      {QKeySequence(keys(kCtrl, Qt::Key_C)), &W::copy, "copy"},
      {QKeySequence(keys(kCtrl, Qt::Key_V)), &W::paste, "paste"},
      {QKeySequence(keys(kCtrl, Qt::Key_F)), &W::find, "find"},
      {QKeySequence(keys(kCtrl, Qt::Key_H)), &W::replace, "replace"},
      {QKeySequence(keys(kAlt, Qt::Key_Z)), &W::toggle_word_wrap, "toggle_word_wrap"},
      {QKeySequence(keys(kAlt, Qt::Key_T)), &W::toggle_light_theme, "toggle_light_theme"},
      {QKeySequence(keys(kCtrl | kShift, Qt::Key_P)), &W::show_command_palette, "show_command_palette"},
      {QKeySequence(keys(kCtrl, Qt::Key_P)), &W::show_open_view, "show_open_view"},
      {QKeySequence(keys(kCtrl | kShift, Qt::Key_E)), &W::toggle_explorer, "toggle_explorer"},
      {QKeySequence(keys(kCtrl | kShift, Qt::Key_J)), &W::toggle_chat, "toggle_chat"},
      {QKeySequence(keys(kCtrl | kShift, Qt::Key_M)), &W::toggle_problems, "toggle_problems"},
      {QKeySequence(keys(kCtrl | kShift, Qt::Key_U)), &W::toggle_output, "toggle_output"},
      {QKeySequence(keys(kCtrl | kShift, Qt::Key_Y)), &W::toggle_debug_console, "toggle_debug_console"},
      // Ctrl with the backquote key.
      {QKeySequence(keys(kCtrl, Qt::Key_QuoteLeft)), &W::toggle_terminal, "toggle_terminal"},
      {QKeySequence(keys(kCtrl | kShift, Qt::Key_T)), &W::reopen_closed_editor, "reopen_closed_editor"},
      {QKeySequence(keys(kCtrl, Qt::Key_R)), &W::show_more_recent, "show_more_recent"},
      {QKeySequence(keys(0, Qt::Key_F5)), &W::start_debugging, "start_debugging"},
      {QKeySequence(keys(kCtrl, Qt::Key_F5)), &W::run_no_debug, "run_no_debug"},
      {QKeySequence(keys(kShift, Qt::Key_F5)), &W::stop_debugging, "stop_debugging"},
      {QKeySequence(keys(0, Qt::Key_F1)), &W::show_documentation, "show_documentation"},
      {QKeySequence(keys(kCtrl | kShift, Qt::Key_Delete)), &W::clear_all_data, "clear_all_data"},
  };
  return chords;
}

WindowShortcuts::WindowShortcuts(QWidget* window, WindowCommands& commands) : QObject(window), window_(window) {
  for (const WindowChord& chord : window_chords()) {
    // The window owns the shortcut as its child; shortcuts_ only refers to it.
    auto* shortcut = new QShortcut(chord.keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    // A key held down runs its operation once.
    shortcut->setAutoRepeat(false);
    // The row is captured by copy but the commands by reference, so they must outlive this object.
    // With `this` as the context, the connection ends when this object is destroyed.
    connect(shortcut, &QShortcut::activated, this, [&commands, chord] {
      run_window_command(QString::fromLatin1(chord.command_name), [&commands, &chord] { (commands.*chord.command)(); });
    });
    shortcuts_.push_back(shortcut);
  }
  window->installEventFilter(this);
}

bool WindowShortcuts::eventFilter(QObject* watched, QEvent* event) {
  // Key events the focused field did not take climb to the window: an
  // editing chord it left alone is claimed for it here (the platform's key
  // scheme may lack one, such as Ctrl+Y), and the redo it then ignores is
  // done for it.
  if (watched == window_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int chord = chord_of(key);
    if (is_field_editing_chord(chord)) {
      // With no editable field in focus the event goes on untouched, and Ctrl+Z, for example,
      // reaches the window's own undo.
      if (QWidget* field = focused_field(QApplication::focusWidget())) {
        // Only the press redoes; acting on the override as well would redo twice for one key. A
        // field that handled Ctrl+Y itself accepted the press, so it does not get here.
        if (event->type() == QEvent::KeyPress && chord == keys(kCtrl, Qt::Key_Y)) redo_in(field);
        // Accepting the override is what keeps the window's shortcut from firing. Returning true
        // also ends the event's handling at the window.
        event->accept();
        return true;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zelo::ui::window
