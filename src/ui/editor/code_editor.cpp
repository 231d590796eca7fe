#include "ui/editor/code_editor.h"

#include <QKeyEvent>

namespace zelo::ui::editor {
namespace {

enum class EditorKey { None, Refactor, QuickRefactor, Complete, Tab };

EditorKey editor_key(const QKeyEvent* key) {
  const Qt::KeyboardModifiers mods =
      key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  switch (key->key()) {
    case Qt::Key_R:
      if (mods == Qt::ControlModifier) return EditorKey::Refactor;
      if (mods == (Qt::ControlModifier | Qt::AltModifier)) return EditorKey::QuickRefactor;
      return EditorKey::None;
    case Qt::Key_Space:
      return mods == Qt::ControlModifier ? EditorKey::Complete : EditorKey::None;
    case Qt::Key_Tab:
      return mods == Qt::NoModifier ? EditorKey::Tab : EditorKey::None;
    default:
      return EditorKey::None;
  }
}

// A chord no command took: Alt (or Meta) with a key that would type (AltGr,
// which some platforms send as Ctrl+Alt, still types), or Ctrl with a letter
// that is not one of the editing keys. On macOS Option types characters.
bool is_unbound_command_chord(const QKeyEvent* key) {
#ifdef Q_OS_MACOS
  return false;
#else
  const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (mods & Qt::ControlModifier) {
    if (mods != Qt::ControlModifier || key->key() < Qt::Key_A || key->key() > Qt::Key_Z) return false;
    switch (key->key()) {
      case Qt::Key_A: case Qt::Key_C: case Qt::Key_V: case Qt::Key_X: case Qt::Key_Y: case Qt::Key_Z:
        return false;
      default:
        return true;
    }
  }
  return mods != Qt::NoModifier && !key->text().isEmpty() && key->text().at(0).isPrint();
#endif
}

void prefer_no_shaping(QWidget* w) {
  QFont font = w->font();
  if (font.styleStrategy() & QFont::PreferNoShaping) return;
  font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
  w->setFont(font);
}

}  // namespace

CodeEditor::CodeEditor(QWidget* parent) : QPlainTextEdit(parent) {
  prefer_no_shaping(this);
  setTabChangesFocus(false);
}

bool CodeEditor::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride && editor_key(static_cast<QKeyEvent*>(event)) != EditorKey::None) {
    // The key comes to keyPressEvent instead of a window chord.
    event->accept();
    return true;
  }
  return QPlainTextEdit::event(event);
}

void CodeEditor::keyPressEvent(QKeyEvent* event) {
  switch (editor_key(event)) {
    case EditorKey::Refactor:
      event->accept();
      Q_EMIT refactoring_requested();
      return;
    case EditorKey::QuickRefactor:
      event->accept();
      Q_EMIT quick_refactoring_requested();
      return;
    case EditorKey::Complete:
      event->accept();
      Q_EMIT completion_requested();
      return;
    case EditorKey::Tab:
      if (tab_handler_ && tab_handler_()) {
        event->accept();
        return;
      }
      break;
    case EditorKey::None: break;
  }
  if (is_unbound_command_chord(event)) {
    // Left to the window, which has no use for it either.
    event->ignore();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void CodeEditor::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  // A font set later (the window sets the editor's) keeps the strategy.
  if (event->type() == QEvent::FontChange) prefer_no_shaping(this);
}

}  // namespace zelo::ui::editor
