#pragma once
// The editor's refactoring keys as the window installs them: the suggestions
// window over the main window and the keys' controller over the editor
// port, the chat and the progress sink. destroy() (the window's shutdown)
// stops and joins the workers and removes the window; later key presses do
// nothing. UI thread only.
#include <QString>
#include <memory>

#include "core/assist/quality/refactoring_keys.h"

class QWidget;

namespace zelo::assist {
class EditorPort;
class FeatureProgressSink;
}  // namespace zelo::assist

namespace zelo::ui::editor {
class RefactoringPopup;
}

namespace zelo::ui::controllers {

class EditorRefactoringController {
 public:
  EditorRefactoringController(QWidget* window, assist::EditorPort* port, std::shared_ptr<common::UiScheduler> timers,
                              assist::quality::ChatLineSink chat,
                              std::shared_ptr<assist::FeatureProgressSink> progress);
  ~EditorRefactoringController();

  void show_suggestions();  // Ctrl+R
  void apply_quick();       // Ctrl+Alt+R
  void destroy();

  assist::quality::RefactoringKeys* keys() const { return keys_.get(); }
  editor::RefactoringPopup* popup() const { return popup_.get(); }

 private:
  std::shared_ptr<assist::FeatureProgressSink> progress_;
  std::unique_ptr<editor::RefactoringPopup> popup_;
  std::unique_ptr<assist::quality::RefactoringKeys> keys_;
  bool destroyed_ = false;
};

}  // namespace zelo::ui::controllers
