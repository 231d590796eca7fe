/*
 * Builds the editor's completion parts in attach() and takes them out of use in destroy(). A Tab
 * press reaches the keys through the editor's handler and a completion request through its signal;
 * a choice in the popup goes to the manager, one in the own list back to the keys. These callbacks
 * hold raw pointers to parts this object owns, so destroy() unhooks the editor before it stops the
 * manager.
 */
#include "ui/controllers/editor_completion_controller.h"

#include "core/assist/autocomplete/ai_completion_engine.h"
#include "core/assist/autocomplete/completion_keys.h"
#include "core/assist/autocomplete/completion_manager.h"
#include "core/assist/feature_progress_sink.h"
#include "ui/editor/completion_popup.h"
#include "ui/editor/smart_completion_list.h"

namespace zelo::ui::controllers {

using namespace assist::autocomplete;

EditorCompletionController::EditorCompletionController(std::shared_ptr<assist::FeatureProgressSink> progress)
    : progress_(std::move(progress)) {}

EditorCompletionController::~EditorCompletionController() { destroy(); }

void EditorCompletionController::attach(const window::EditorCompletionSetup& setup) {
  // A second attach, one after destroy(), or one without editor, port or timers changes nothing.
  // The model is optional: without it ai_engine_ stays null and the manager is built all the same.
  if (destroyed_ || manager_ || !setup.editor || !setup.port || !setup.timers) return;
  editor_ = setup.editor;
  if (setup.model) ai_engine_ = std::make_shared<AICompletionEngine>(setup.model);
  popup_ = std::make_unique<editor::CompletionPopup>(setup.window, setup.editor, setup.timers);
  manager_ = std::make_unique<CompletionManager>(
      CompletionManagerParts{setup.port, popup_.get(), setup.timers, ai_engine_, setup.language_servers});
  popup_->set_accept_handler([manager = manager_.get()](const CompletionItem& item) {
    manager->_accept_completion(item);
  });
  popup_->set_completion_callback([manager = manager_.get()] { manager->_trigger_completion(); });
  keys_ = std::make_unique<CompletionKeys>(CompletionKeysParts{setup.port, progress_, manager_.get(), nullptr});
  own_list_ = std::make_unique<editor::SmartCompletionList>(
      setup.window, [keys = keys_.get()](const CompletionSuggestion& chosen,
                                         const std::vector<CompletionSuggestion>& suggestions) {
        keys->choose_suggestion(chosen, suggestions);
      });
  setup.editor->set_tab_handler([keys = keys_.get()] { return keys->_on_tab_pressed(); });
  QObject::connect(setup.editor, &editor::CodeEditor::completion_requested, popup_.get(),
                   [keys = keys_.get()] { keys->_show_completions(); });
}

void EditorCompletionController::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // editor_ is a QPointer: it reads null when attach() never ran or the editor was deleted first,
  // and then there is nothing to unhook.
  if (editor_) {
    editor_->set_tab_handler(nullptr);
    QObject::disconnect(editor_, &editor::CodeEditor::completion_requested, popup_.get(), nullptr);
  }
  if (manager_) manager_->destroy();
  if (own_list_) own_list_->_close_completion_popup();
}

}  // namespace zelo::ui::controllers
