#pragma once
// The editor's completion, as the window installs it: Tab completes from
// the smart engine, Ctrl+Space opens the list of model-assisted and
// language-server items under the cursor.
//
// Attached once the editor exists: it builds the list window over the
// editor, the model-assisted engine over the window's model, the manager
// and the keys, and gives the editor its Tab handler and Ctrl+Space.
// destroy() (the window's shutdown) takes the keys back, stops and joins
// every request and removes the list windows; nothing is shown afterwards.
// UI thread only.
#include <QPointer>
#include <memory>

#include "ui/editor/code_editor.h"
#include "ui/window/window_seams.h"

namespace zelo::assist {
class FeatureProgressSink;
}
namespace zelo::assist::autocomplete {
class AICompletionEngine;
class CompletionKeys;
class CompletionManager;
}
namespace zelo::ui::editor {
class CompletionPopup;
class SmartCompletionList;
}

namespace zelo::ui::controllers {

class EditorCompletionController final : public window::EditorCompletion {
 public:
  // `progress` receives the Tab road's "code_completion" values.
  explicit EditorCompletionController(std::shared_ptr<assist::FeatureProgressSink> progress);
  ~EditorCompletionController() override;

  void attach(const window::EditorCompletionSetup& setup) override;
  void destroy() override;

  // Null before attach().
  assist::autocomplete::CompletionManager* manager() const { return manager_.get(); }
  assist::autocomplete::CompletionKeys* keys() const { return keys_.get(); }
  assist::autocomplete::AICompletionEngine* ai_engine() const { return ai_engine_.get(); }
  editor::CompletionPopup* popup() const { return popup_.get(); }
  editor::SmartCompletionList* own_list() const { return own_list_.get(); }

 private:
  std::shared_ptr<assist::FeatureProgressSink> progress_;
  QPointer<editor::CodeEditor> editor_;
  std::shared_ptr<assist::autocomplete::AICompletionEngine> ai_engine_;
  std::unique_ptr<editor::CompletionPopup> popup_;
  std::unique_ptr<editor::SmartCompletionList> own_list_;
  std::unique_ptr<assist::autocomplete::CompletionManager> manager_;
  std::unique_ptr<assist::autocomplete::CompletionKeys> keys_;
  bool destroyed_ = false;
};

}  // namespace zelo::ui::controllers
