// The project-aware hooks of the real window: they understand the project
// the explorer has open (not the application's folder), Apply in their
// window edits the editor, and applying the settings drops what they
// learned, so a changed project is read again at once.
#include <QPushButton>

#include "core/assist/project/intelligent_suggestion_hooks.h"
#include "core/config/settings_manager.h"
#include "ui/dialogs/intelligent_suggestions_popup.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/themed_toplevel.h"
#include "project_fixture.h"

namespace zelo::test::window {
namespace {

class ProjectSuggestionsWindowTest : public ProjectWindowTest {
 protected:
  ~ProjectSuggestionsWindowTest() override { EXPECT_TRUE(config::get_settings_manager().reset_to_defaults()); }
};

TEST_F(ProjectSuggestionsWindowTest, TheOpenProjectIsUnderstoodAndSettingsDropIt) {
  auto& w = ready_window();
  auto* hooks = w.suggestion_hooks();
  ASSERT_NE(hooks, nullptr);
  // No project open yet: nothing to understand.
  EXPECT_EQ(hooks->_get_project_context(), nullptr);

  project.write("requirements.txt", "django\n");
  open_project_file("shop/catalog.py", "class Product:\n    pass\n");
  auto context = hooks->_get_project_context();
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(context->technology_stack.contains("django"));
  EXPECT_EQ(context->project_structure.project_path, project.path());

  // Within five minutes the held context stands, changed files or not.
  project.write("requirements.txt", "flask\n");
  EXPECT_TRUE(hooks->_get_project_context()->technology_stack.contains("django"));

  // Applying a change of the project-context settings drops it.
  w.settings_btn->click();
  ASSERT_NE(w.settings_dialog(), nullptr);
  w.settings_dialog()->pages()->balanced_preset_button()->click();
  w.settings_dialog()->button(QStringLiteral("apply"))->click();
  context = hooks->_get_project_context();
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(context->technology_stack.contains("flask"));
  EXPECT_FALSE(context->technology_stack.contains("django"));
  w.settings_dialog()->button(QStringLiteral("close"))->click();
}

TEST_F(ProjectSuggestionsWindowTest, ApplyInTheSuggestionsWindowEditsTheEditor) {
  auto& w = ready_window();
  open_project_file("app.py", "import os\n");
  auto* hooks = w.suggestion_hooks();
  assist::project::IntelligentSuggestion completion;
  completion.suggestion_type = "completion";
  completion.title = "Complete: path";
  completion.suggested_code = "path";
  assist::project::IntelligentSuggestion refactoring = completion;
  refactoring.suggestion_type = "refactoring";
  refactoring.title = "Extract method";
  hooks->_show_intelligent_suggestions_popup({completion, refactoring});
  ui::dialogs::ThemedToplevel* popup = nullptr;
  for (auto* t : w.findChildren<ui::dialogs::ThemedToplevel*>())
    if (t->title() == QStringLiteral("🏗️ Intelligent Suggestions")) popup = t;
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->isVisible());
  const auto buttons = popup->findChildren<QPushButton*>(QStringLiteral("apply_suggestion"));
  ASSERT_EQ(buttons.size(), 1) << "the refactoring has no Apply";
  QTextCursor cursor = w.editor_text->textCursor();
  cursor.movePosition(QTextCursor::End);
  w.editor_text->setTextCursor(cursor);
  buttons.front()->click();
  EXPECT_EQ(editor_text(), "import os\npath");
  EXPECT_FALSE(popup->isVisible());
  EXPECT_TRUE(chat_text().contains("🏗️ Applied intelligent suggestion: Complete: path"));
}

}  // namespace
}  // namespace zelo::test::window
