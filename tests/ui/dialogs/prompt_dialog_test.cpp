/*
 * Drives the prompt dialog through its widgets and checks where an edit goes: from the editor or a
 * row box into the dialog's own copy of the prompts, and from there to the overrides file on Save.
 * Each test makes a manager over a temporary folder, opens a dialog on it, then compares three
 * places: the copy, the manager it was given and the file. Prompts are selected by id, while the
 * row boxes are looked up by display name. Questions and error boxes go to a recorder that answers
 * them, so no test waits for a user.
 */
#include "ui/dialogs/prompt_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/recording_dialogs.h"
#include "support/temp_dir.h"

namespace {

using zelo::config::HostPlatform;
using zelo::config::PromptManager;
using zelo::ui::dialogs::PromptDialog;

// Display names in the order the list must show them. It is also the expected list after a filter
// is cleared or everything is reset, so a new built-in prompt has to be added here at its place.
const QStringList kBuiltinNames{"Main System Prompt",         "Continuation Execution Mode",
                                "Chat System Prompt",         "Continuation Prompt",
                                "Context Manager System Prompt", "Terminal Instructions",
                                "Search/Replace Instructions", "File Creation Instructions"};

// A prompt manager on files in a temporary folder, and dialogs over it.
class PromptDialogTest : public ::testing::Test {
 protected:
  // The platform is fixed so that prompt texts do not depend on the machine running the tests.
  // Neither file exists unless a test writes it first, which leaves the built-in prompts.
  PromptManager make_manager() {
    return PromptManager(dir.file("user/prompt_overrides.json"), true, dir.file("app/prompt_config.json"),
                         HostPlatform::linux);
  }
  // The dialog takes the manager by reference, so tests declare the manager first and it is
  // destroyed last. The callback only counts its calls.
  std::unique_ptr<PromptDialog> open(PromptManager& m) {
    return std::make_unique<PromptDialog>(nullptr, m, dialogs, [this] { ++saved_callbacks; });
  }
  // Setting the text from code works even on a read-only box, since Qt's read-only flag stops the
  // user's typing alone. Tests use this to reach the dialog's own check.
  void type_content(PromptDialog& d, const QString& text) { d.content_text->setPlainText(text); }
  // Reads the file and not the dialog, so it shows what was really saved. Call it only after a
  // save that had something to write.
  nlohmann::json overrides() const {
    return nlohmann::json::parse(dir.read("user/prompt_overrides.json").toStdString())["prompts"];
  }

  zelo::test::TempDir dir;
  // Keeps the boxes and questions the dialog raised, and answers yes/no questions with
  // yes_no_answer, which a test sets before the click that asks.
  zelo::test::RecordingDialogs dialogs;
  int saved_callbacks = 0;
};

TEST_F(PromptDialogTest, OpensWithTheBuiltinsInOrderAndTheirCategories) {
  PromptManager m = make_manager();
  auto d = open(m);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->title(), "Prompt Management");
  EXPECT_EQ(d->shown_prompt_names(), kBuiltinNames);
  QStringList choices;
  // The order of the choices is compared too, with "All Categories" first.
  for (int i = 0; i < d->category_menu->count(); ++i) choices << d->category_menu->itemText(i);
  EXPECT_EQ(choices, QStringList({"All Categories", "System", "Execution", "Continuation", "Terminal", "Tools"}));
  EXPECT_TRUE(d->content_text->isReadOnly());  // nothing selected yet
}

TEST_F(PromptDialogTest, SearchAndCategoryShowOnlyTheirRowsEachOnce) {
  PromptManager m = make_manager();
  // A word only one prompt holds (the built-in texts mention files often).
  m.get_prompt("file_creation")->description += " zebra";
  auto d = open(m);
  // Blanks around the search are dropped and case is ignored, so this finds "zebra" in the
  // description. The word was added before the dialog opened, because the dialog works on a copy
  // taken at that time.
  d->search_entry->setText("  ZeBRA ");
  EXPECT_EQ(d->shown_prompt_names(), QStringList({"File Creation Instructions"}));
  EXPECT_EQ(d->prompt_checkboxes.size(), 1u);  // no box of the earlier full list is left behind
  d->search_entry->setText("");
  EXPECT_EQ(d->shown_prompt_names(), kBuiltinNames);

  d->category_menu->setCurrentText("Tools");
  // Called by hand after the menu is set, so the expected rows do not depend on which signal of
  // the combo box the dialog listens to.
  d->on_category_filter("Tools");
  EXPECT_EQ(d->shown_prompt_names(), QStringList({"Search/Replace Instructions", "File Creation Instructions"}));
  d->on_category_filter("All Categories");
  EXPECT_EQ(d->shown_prompt_names(), kBuiltinNames);
}

TEST_F(PromptDialogTest, RowBoxAndEditorBoxStayInStep) {
  PromptManager m = make_manager();
  auto d = open(m);
  d->select_prompt("chat_system");
  EXPECT_EQ(d->editor_title->text(), "Editing: Chat System Prompt");
  EXPECT_EQ(d->content_text->toPlainText(), m.get_prompt("chat_system")->content);

  // This is the dialog's copy. Checks on edits look here, while m shows whether the original was
  // touched.
  PromptManager& edited = d->prompt_manager();
  // A click toggles, and the built-in prompt starts active, so this turns it off in the copy and
  // must take the editor's box along.
  d->prompt_checkboxes.at("Chat System Prompt")->click();  // row box off
  EXPECT_FALSE(edited.get_prompt("chat_system")->is_active);
  EXPECT_FALSE(d->active_check->isChecked());

  d->active_check->click();  // editor box on
  EXPECT_TRUE(edited.get_prompt("chat_system")->is_active);
  EXPECT_TRUE(d->prompt_checkboxes.at("Chat System Prompt")->isChecked());

  // A row of another prompt leaves the editor's box alone.
  d->prompt_checkboxes.at("Continuation Prompt")->click();
  EXPECT_FALSE(edited.get_prompt("continuation")->is_active);
  EXPECT_TRUE(d->active_check->isChecked());
  EXPECT_TRUE(m.get_prompt("continuation")->is_active) << "the manager given is never edited";
}

TEST_F(PromptDialogTest, ReadOnlyPromptCannotBeEditedAndTheNextOneCan) {
  PromptManager m = make_manager();
  // Changed before the dialog opens so that its copy carries the flag.
  m.get_prompt("terminal_instructions")->is_editable = false;
  const QString original = m.get_prompt("terminal_instructions")->content;
  auto d = open(m);
  d->select_prompt("terminal_instructions");
  EXPECT_TRUE(d->content_text->isReadOnly());
  // The text does reach the box, so the content below stays unchanged only if the dialog itself
  // refuses edits to such a prompt.
  type_content(*d, "forced");
  EXPECT_EQ(d->prompt_manager().get_prompt("terminal_instructions")->content, original);

  d->select_prompt("continuation");
  // Read-only is set anew for each selection; left over from the earlier prompt, it would lock
  // this one as well.
  EXPECT_FALSE(d->content_text->isReadOnly());
  EXPECT_EQ(d->content_text->toPlainText(), m.get_prompt("continuation")->content);
  // Selecting filled the box: that is not an edit of the earlier prompt.
  EXPECT_EQ(d->prompt_manager().get_prompt("terminal_instructions")->content, original);
}

// The dialog edits a copy: until Save, what it is given (the prompts the
// chat engine renders from) does not change, and Cancel drops the edits.
TEST_F(PromptDialogTest, EditsStayInTheDialogUntilSaveAndCancelDropsThem) {
  PromptManager m = make_manager();
  const QString original = m.get_prompt("continuation")->content;
  auto d = open(m);
  d->select_prompt("continuation");
  // The copy stores the text without the blanks and line end around it, so "  typed text \n"
  // becomes "typed text".
  type_content(*d, "  typed text \n");
  d->prompt_checkboxes.at("Chat System Prompt")->click();
  EXPECT_EQ(d->prompt_manager().get_prompt("continuation")->content, "typed text");
  EXPECT_EQ(m.get_prompt("continuation")->content, original);
  EXPECT_TRUE(m.get_prompt("chat_system")->is_active);
  d->cancel_button->click();
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(saved_callbacks, 0);
  // Cancel writes nothing, not even an empty overrides file.
  EXPECT_FALSE(dir.exists("user/prompt_overrides.json"));
  // A new dialog copies the manager again, so the old text here shows that the cancelled edit did
  // not leak into it.
  auto again = open(m);
  again->select_prompt("continuation");
  EXPECT_EQ(again->content_text->toPlainText(), original);
}

TEST_F(PromptDialogTest, SaveWritesOnlyTheDifferences) {
  PromptManager m = make_manager();
  {
    auto d = open(m);
    // Saving with no edits still closes the dialog and calls back, but leaves no file, because
    // there is no difference from the built-ins to record.
    d->save_button->click();
    EXPECT_FALSE(dir.exists("user/prompt_overrides.json"));
    EXPECT_EQ(saved_callbacks, 1);
    EXPECT_FALSE(d->isVisible());
  }
  auto d = open(m);
  d->select_prompt("search_replace");
  type_content(*d, "new rules");
  d->save_button->click();
  const auto written = overrides();
  // One entry for one changed prompt: the others are left out, so they keep following the built-in
  // texts.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written["search_replace"]["content"], "new rules");
  EXPECT_EQ(saved_callbacks, 2);
}

TEST_F(PromptDialogTest, FailedSaveKeepsTheDialogAndTheEdit) {
  // A plain file named "user" blocks the folder of that name, so the overrides file cannot be
  // created and the save must fail.
  dir.write("user", "a file where the folder should be");
  PromptManager m(dir.file("user/prompt_overrides.json"), true, std::nullopt, HostPlatform::linux);
  auto d = open(m);
  d->select_prompt("chat_system");
  type_content(*d, "keep me");
  // Captures what the failing save prints, to keep it out of the test output. Each capture has to
  // be ended by the matching Get call before another one starts.
  testing::internal::CaptureStdout();
  d->save_button->click();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(saved_callbacks, 0);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_FALSE(dialogs.boxes[0].text.isEmpty());
  EXPECT_EQ(d->prompt_manager().get_prompt("chat_system")->content, "keep me");
  // The manager given must not take the edit when the save fails, or the running prompts would
  // differ from the file.
  EXPECT_NE(m.get_prompt("chat_system")->content, "keep me");
  EXPECT_EQ(d->content_text->toPlainText(), "keep me");
}

TEST_F(PromptDialogTest, ResetAllAskedNoChangesNothingYesRestoresTheBuiltins) {
  dir.write("app/prompt_config.json", R"({"prompts": {}})");
  PromptManager m = make_manager();
  m.get_prompt("chat_system")->content = "mine";
  // Saved so that an overrides file exists for the reset to remove, and so that the dialog opens
  // on a changed prompt.
  ASSERT_TRUE(m.save_config());
  dir.write("app/prompt_config.json", R"({"prompts": {}})");  // a legacy file left behind
  auto d = open(m);
  d->select_prompt("chat_system");
  // The search and the category are narrowed first, so that their return to the full list after
  // the reset can be seen.
  d->search_entry->setText("chat");
  d->category_menu->setCurrentText("System");

  // With No, the copy, both files and the callback count have to stay as they are; the same click
  // is then repeated with Yes.
  dialogs.yes_no_answer = false;
  d->reset_button->click();
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0].title, "Reset Prompts");
  EXPECT_EQ(dialogs.questions[0].text,
            "This will reset all prompt settings to defaults.\n\nThis action cannot be undone.\n\n"
            "Do you want to continue?");
  EXPECT_EQ(d->prompt_manager().get_prompt("chat_system")->content, "mine");
  EXPECT_TRUE(dir.exists("user/prompt_overrides.json"));
  EXPECT_EQ(saved_callbacks, 0);

  dialogs.yes_no_answer = true;
  d->reset_button->click();
  PromptManager& edited = d->prompt_manager();
  // Compared with the default and not with m's current prompt, whose content was set to "mine"
  // above.
  EXPECT_EQ(edited.get_prompt("chat_system")->content, m.get_default_prompt("chat_system")->content);
  EXPECT_FALSE(dir.exists("user/prompt_overrides.json"));
  EXPECT_FALSE(dir.exists("app/prompt_config.json"));
  EXPECT_TRUE(d->search_entry->text().isEmpty());
  EXPECT_EQ(d->category_menu->currentText(), "All Categories");
  EXPECT_EQ(d->shown_prompt_names(), kBuiltinNames);
  // The selection is dropped with the reset, so the editor no longer points at a prompt whose text
  // has been replaced.
  EXPECT_FALSE(d->selected_prompt_id());
  // The overrides are gone: the callback has the engine reload at once.
  EXPECT_EQ(saved_callbacks, 1);
  EXPECT_TRUE(d->isVisible()) << "a reset keeps the dialog open";
  // Typing now edits nothing: no prompt is selected.
  type_content(*d, "stray");
  EXPECT_EQ(edited.get_prompt("chat_system")->content, m.get_default_prompt("chat_system")->content);
}

// Each dialog edits its own copy: a reset in one leaves the other's edits
// as they are, and the last Save is what the file holds.
TEST_F(PromptDialogTest, ResetInOneDialogWhileAnotherEditsTheSamePrompt) {
  PromptManager m = make_manager();
  auto first = open(m);
  auto second = open(m);
  second->select_prompt("main_system");
  type_content(*second, "before reset");
  dialogs.yes_no_answer = true;
  first->reset_button->click();
  type_content(*second, "after reset");
  // The editor's box and then the row's box are clicked, two toggles of one flag. Had the first
  // click not reached the row's box, the second would leave the two out of step.
  second->active_check->click();
  second->prompt_checkboxes.at("Main System Prompt")->click();
  EXPECT_EQ(second->prompt_manager().get_prompt("main_system")->content, "after reset");
  EXPECT_EQ(second->prompt_manager().get_prompt("main_system")->is_active, second->active_check->isChecked());
  // The reset in the first dialog does not stop this save: the second dialog's copy still differs
  // from the built-in, so its override is written.
  second->save_button->click();
  EXPECT_EQ(overrides()["main_system"]["content"], "after reset");
}

TEST_F(PromptDialogTest, SinglePromptResetRestoresTheBuiltin) {
  PromptManager m = make_manager();
  auto d = open(m);
  d->reset_selected_prompt();  // nothing selected: nothing happens
  d->select_prompt("file_creation");
  type_content(*d, "changed");
  // Turns the prompt off, so the reset has both a changed text and a changed flag to restore, and
  // the two editor widgets have to follow.
  d->active_check->click();
  d->reset_selected_prompt();
  EXPECT_EQ(d->prompt_manager().get_prompt("file_creation")->content, m.get_default_prompt("file_creation")->content);
  EXPECT_TRUE(d->prompt_manager().get_prompt("file_creation")->is_active);
  EXPECT_TRUE(d->active_check->isChecked());
  EXPECT_EQ(d->content_text->toPlainText(), m.get_default_prompt("file_creation")->content);
}

TEST_F(PromptDialogTest, NamesFromTheOverridesFileShowAsPlainText) {
  // The id "x" belongs to no built-in prompt, so it is added as a new one and listed after them.
  // The markup in its name would show as bold if a label took it for rich text.
  dir.write("user/prompt_overrides.json",
            R"({"prompts": {"x": {"name": "<b>bold</b>", "description": "<i>d</i>", "category": "Mine",
               "content": "c"}}})");
  PromptManager m = make_manager();
  auto d = open(m);
  EXPECT_EQ(d->shown_prompt_names().last(), "<b>bold</b>");
  d->select_prompt("x");
  EXPECT_EQ(d->name_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(d->editor_title->textFormat(), Qt::PlainText);
  EXPECT_EQ(d->name_label->text(), "<b>bold</b>");
}

}  // namespace
