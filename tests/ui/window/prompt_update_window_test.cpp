// The prompt and update roads of the real window: the toolbar's Prompts
// button opens one prompt dialog (a second press raises it) and Save
// reloads every prompt user; the account dialog is one window the same way;
// Check for Updates runs the window's checker on a worker and shows its
// result in the update dialog, whose Retry asks the same checker.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>

#include "core/config/prompt_manager.h"
#include "core/config/saved_profile_session_store.h"
#include "core/engine/account_client.h"
#include "core/engine/update_checker.h"
#include "ui/controllers/settings_window_port.h"
#include "ui/dialogs/profile_dialog.h"
#include "ui/dialogs/prompt_dialog.h"
#include "ui/dialogs/update_dialog.h"
#include "project_fixture.h"

namespace zelo::test::window {
namespace {

// Answers each check with the next scripted result (the last one repeats).
class ScriptedUpdateChecker final : public engine::UpdateChecker {
 public:
  ScriptedUpdateChecker(QString app_dir, std::vector<nlohmann::ordered_json> results)
      : UpdateChecker(std::move(app_dir)), results_(std::move(results)) {}
  nlohmann::ordered_json check_for_updates(const common::StopEvent*) override {
    const size_t n = calls++;
    return results_[std::min(n, results_.size() - 1)];
  }
  std::atomic<size_t> calls{0};

 private:
  std::vector<nlohmann::ordered_json> results_;
};

class PromptUpdateWindowTest : public ProjectWindowTest {};

// Each prompt dialog edits a copy taken when it opened and Save writes the
// whole copy: two open at once, the second's Save undid the first's. A
// second press raises the open one (with its unsaved text), and a Save
// keeps what an earlier Save stored.
TEST_F(PromptUpdateWindowTest, PromptsIsOneDialogAndASaveKeepsAnEarlierSavedEdit) {
  auto& w = ready_window();
  w.prompts_btn->click();
  ASSERT_EQ(open_dialogs<ui::dialogs::PromptDialog>().size(), 1u);
  ui::dialogs::PromptDialog* dialog = open_dialogs<ui::dialogs::PromptDialog>().front();
  dialog->select_prompt("chat_system");
  dialog->content_text->setPlainText("Chat with care.");
  dialog->on_content_change();
  w.prompts_btn->click();
  ASSERT_EQ(open_dialogs<ui::dialogs::PromptDialog>().size(), 1u) << "the second press raised the first";
  EXPECT_EQ(w.prompt_dialog(), dialog);
  EXPECT_EQ(dialog->content_text->toPlainText(), "Chat with care.");
  dialog->save_button->click();
  EXPECT_EQ(status_text(), "Prompt configuration updated");
  EXPECT_TRUE(open_dialogs<ui::dialogs::PromptDialog>().empty());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A later dialog edits another prompt and saves: both edits stay, in the
  // file and in what the engine renders.
  w.prompts_btn->click();
  ASSERT_EQ(open_dialogs<ui::dialogs::PromptDialog>().size(), 1u);
  ui::dialogs::PromptDialog* later = open_dialogs<ui::dialogs::PromptDialog>().front();
  later->select_prompt("continuation");
  later->content_text->setPlainText("Carry on.");
  later->on_content_change();
  later->save_button->click();
  const QString saved = QString::fromUtf8(home.read("user/prompt_overrides.json"));
  EXPECT_TRUE(saved.contains("Chat with care.")) << saved.toStdString();
  EXPECT_TRUE(saved.contains("Carry on.")) << saved.toStdString();
  config::PromptManager* prompts = w.settings_window()->prompt_manager();
  ASSERT_NE(prompts, nullptr);
  EXPECT_EQ(prompts->get_prompt("chat_system")->content, "Chat with care.");
  EXPECT_EQ(prompts->get_prompt("continuation")->content, "Carry on.");
}

// The account dialog shows and changes the one saved session: one window.
TEST_F(PromptUpdateWindowTest, ProfilePressedTwiceShowsOneAccountDialog) {
  options.account = std::make_shared<ui::dialogs::AccountServices>();
  options.account->store = std::make_shared<config::SavedProfileSessionStore>(home.path());
  options.account->client = std::make_shared<engine::AccountClient>();
  options.account->app_dir = home.path();
  auto& w = ready_window();
  w.profile_btn->click();
  w.profile_btn->click();
  ASSERT_EQ(open_dialogs<ui::dialogs::ProfileDialog>().size(), 1u);
  EXPECT_EQ(w.profile_dialog(), open_dialogs<ui::dialogs::ProfileDialog>().front());
  w.profile_dialog()->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w.profile_dialog(), nullptr);
  w.profile_btn->click();
  EXPECT_EQ(open_dialogs<ui::dialogs::ProfileDialog>().size(), 1u) << "a closed dialog opens anew";
  w.profile_dialog()->close();
}

TEST_F(PromptUpdateWindowTest, CheckForUpdatesShowsTheResultAndRetryAsksAgain) {
  auto checker = std::make_shared<ScriptedUpdateChecker>(
      home.path(), std::vector<nlohmann::ordered_json>{
                       {{"success", false}, {"error", "Connection timeout. Please try again."}},
                       {{"success", true}, {"has_update", false}, {"current_version", "2.0"}}});
  options.update_checker = checker;
  auto& w = ready_window();
  w.open_update_dialog();
  ASSERT_TRUE(advance_until([] { return !open_dialogs<ui::dialogs::UpdateDialog>().empty(); }));
  ui::dialogs::UpdateDialog* dialog = open_dialogs<ui::dialogs::UpdateDialog>().front();
  EXPECT_EQ(dialog->view().error, "Connection timeout. Please try again.");
  dialog->retry_button->click();
  ASSERT_TRUE(advance_until([&] { return dialog->view().kind == ui::dialogs::UpdateView::Kind::UpToDate; }));
  EXPECT_EQ(open_dialogs<ui::dialogs::UpdateDialog>().size(), 1u);
  EXPECT_EQ(checker->calls.load(), 2u);
  dialog->close_button->click();
  EXPECT_TRUE(open_dialogs<ui::dialogs::UpdateDialog>().empty());
}

}  // namespace
}  // namespace zelo::test::window
