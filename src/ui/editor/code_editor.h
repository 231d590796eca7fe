#pragma once
// The editor's text view: a plain-text view that keeps its own keys.
//
// Besides the editing keys every text field keeps (undo, redo, cut, copy,
// paste), it claims Ctrl+R and Ctrl+Alt+R for its refactoring keys, so the
// window's Ctrl+R chord never runs while the editor has the focus. Its font
// never asks for complex text shaping: code needs none, and skipping it
// makes laying out long lines several times faster. UI thread only.
#include <QPlainTextEdit>

namespace zelo::ui::editor {

class CodeEditor final : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CodeEditor(QWidget* parent = nullptr);

 Q_SIGNALS:
  // Ctrl+R: list the refactorings for the code under the caret.
  void refactoring_requested();
  // Ctrl+Alt+R: apply the first safe refactoring.
  void quick_refactoring_requested();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
};

}  // namespace zelo::ui::editor
