#pragma once
// The refactoring suggestions window (Ctrl+R): a non-modal themed window,
// 600x400, titled "Refactoring Suggestions", above the main window, listing
// up to ten suggestions with their benefit, description, effort, risk and
// confidence, each with an Apply button.
//
// Up, Down, Return and Escape go to the key handlers the controller sets
// (the position moves over the whole list without marking an item). Closing
// the window by its title bar counts as Escape. close() destroys the
// window; the next open() builds a new one. UI thread only.
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

#include "core/assist/quality/refactoring_keys.h"

class QWidget;

namespace zelo::ui::dialogs {
class ThemedToplevel;
}

namespace zelo::ui::editor {

class RefactoringPopup final : public QObject, public assist::quality::RefactoringPopupView {
  Q_OBJECT
 public:
  struct Keys {
    std::function<void()> up, down, select, escape;
  };

  explicit RefactoringPopup(QWidget* parent);
  ~RefactoringPopup() override;

  void set_keys(Keys keys) { keys_ = std::move(keys); }

  void open(const std::vector<assist::quality::RefactoringSuggestion>& shown,
            std::function<void(int index)> apply) override;
  void close() override;

  // The open window, or null.
  dialogs::ThemedToplevel* window() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* parent_;
  QPointer<dialogs::ThemedToplevel> window_;
  Keys keys_;
};

}  // namespace zelo::ui::editor
