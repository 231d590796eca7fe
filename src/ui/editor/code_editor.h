#pragma once
// The editor's text view: a plain-text view that keeps its own keys.
//
// Besides the editing keys every text field keeps (undo, redo, cut, copy,
// paste), it claims Ctrl+R and Ctrl+Alt+R for its refactoring keys, so the
// window's Ctrl+R chord never runs while the editor has the focus, and
// Ctrl+Space and Tab for completion: Ctrl+Space is always its own, Tab goes
// to the tab handler first and inserts a tab only when the handler leaves
// it (tab never moves the focus out of the editor). A command chord that
// nothing bound (Alt or the system key with a letter or digit, Ctrl with a
// letter other than the editing keys) does nothing here: it neither types
// its letter nor runs a platform edit such as Ctrl+K's delete to the end of
// the line. Its font
// never asks for complex text shaping: code needs none, and skipping it
// makes laying out long lines several times faster. UI thread only.
#include <QPlainTextEdit>
#include <functional>

namespace zelo::ui::editor {

class CodeEditor final : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CodeEditor(QWidget* parent = nullptr);

  // Runs on Tab (without modifiers); true swallows the key. Empty: Tab
  // inserts a tab.
  void set_tab_handler(std::function<bool()> handler) { tab_handler_ = std::move(handler); }

 Q_SIGNALS:
  // Ctrl+R: list the refactorings for the code under the caret.
  void refactoring_requested();
  // Ctrl+Alt+R: apply the first safe refactoring.
  void quick_refactoring_requested();
  // Ctrl+Space: list the completions under the caret.
  void completion_requested();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::function<bool()> tab_handler_;
};

}  // namespace zelo::ui::editor
