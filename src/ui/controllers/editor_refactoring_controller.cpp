/*
 * Joins the refactoring popup to the keys object that does the work: the two commands call into
 * the keys, and the popup's up, down, select and close handlers call back into the same object.
 * Both parts exist from construction on, and after destroy() the commands do nothing.
 */
#include "ui/controllers/editor_refactoring_controller.h"

#include "core/assist/feature_progress_sink.h"
#include "ui/editor/refactoring_popup.h"

namespace zelo::ui::controllers {

EditorRefactoringController::EditorRefactoringController(QWidget* window, assist::EditorPort* port,
                                                         std::shared_ptr<common::UiScheduler> timers,
                                                         assist::quality::ChatLineSink chat,
                                                         std::shared_ptr<assist::FeatureProgressSink> progress)
    : progress_(progress ? std::move(progress) : std::make_shared<assist::NullFeatureProgressSink>()),
      popup_(std::make_unique<editor::RefactoringPopup>(window)) {
  assist::quality::RefactoringKeysParts parts;
  parts.editor = port;
  parts.popup = popup_.get();
  // The keys get a bare pointer, so progress_ has to hold the sink for them. A null `progress` was
  // replaced by a NullFeatureProgressSink above, so the pointer is never null.
  parts.progress = progress_.get();
  parts.chat = std::move(chat);
  parts.scheduler = std::move(timers);
  keys_ = std::make_unique<assist::quality::RefactoringKeys>(std::move(parts));
  auto* keys = keys_.get();
  popup_->set_keys({[keys] { keys->_refactoring_navigate_up(); }, [keys] { keys->_refactoring_navigate_down(); },
                    [keys] { keys->_refactoring_select(); }, [keys] { keys->_close_refactoring_popup(); }});
}

EditorRefactoringController::~EditorRefactoringController() { destroy(); }

void EditorRefactoringController::show_suggestions() {
  if (!destroyed_) keys_->_show_refactoring_suggestions();
}

void EditorRefactoringController::apply_quick() {
  if (!destroyed_) keys_->_apply_quick_refactoring();
}

void EditorRefactoringController::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // The handlers capture the keys' raw pointer, so they are emptied before the keys shut down.
  popup_->set_keys({});
  keys_->destroy();
}

}  // namespace zelo::ui::controllers
