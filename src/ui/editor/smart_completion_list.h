#pragma once
// The window's own list of smart suggestions: a small window titled "Code
// Completions" (400 x 300, a scrollable column with a 10-pixel margin) with
// one row per suggestion, up to 15: the text on the left, its type and
// confidence on the right. A click on a row chooses it; Up and Down move a
// position through the whole list (nothing marks it), Return chooses the
// suggestion at the position, Escape closes. Choosing applies and learns
// the suggestion (through the handler) and closes the window. It takes the
// keyboard focus while open; showing a new list replaces an open one.
//
// Ctrl+Space opens it only for an editor without a completion manager.
// UI thread only.
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

#include "core/assist/autocomplete/completion_keys.h"

class QWidget;

namespace zelo::ui::editor {

class SmartCompletionList final : public QObject, public assist::autocomplete::SmartSuggestionList {
  Q_OBJECT
 public:
  using Suggestion = assist::autocomplete::CompletionSuggestion;
  using ChooseHandler = std::function<void(const Suggestion& chosen, const std::vector<Suggestion>& suggestions)>;

  static constexpr int kMaxRows = 15;

  SmartCompletionList(QWidget* parent, ChooseHandler choose);
  ~SmartCompletionList() override;

  void _show_completion_popup(const std::vector<Suggestion>& suggestions) override;
  void _completion_navigate_up();
  void _completion_navigate_down();
  void _completion_select();
  // Nothing marks the position.
  void _highlight_completion_item() {}
  void _close_completion_popup();

  // The open window (null when closed), the suggestions it was given and
  // the position.
  QWidget* completion_popup() const { return completion_popup_.data(); }
  const std::vector<Suggestion>& current_completions() const { return current_completions_; }
  int completion_position() const { return completion_position_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void choose(size_t index);

  QPointer<QWidget> parent_;
  ChooseHandler choose_;
  QPointer<QWidget> completion_popup_;
  std::vector<Suggestion> current_completions_;
  int completion_position_ = 0;
};

}  // namespace zelo::ui::editor
