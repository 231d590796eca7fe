// The prompt and update roads of the real window: the toolbar's Prompts
// button opens a new prompt dialog each time and Save reloads every prompt
// user; Check for Updates runs the window's checker on a worker and shows
// its result in the update dialog, whose Retry asks the same checker.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>

#include "core/engine/update_checker.h"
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

TEST_F(PromptUpdateWindowTest, PromptsButtonOpensANewDialogAndSaveReloads) {
  auto& w = ready_window();
  w.prompts_btn->click();
  w.prompts_btn->click();
  auto shown = open_dialogs<ui::dialogs::PromptDialog>();
  ASSERT_EQ(shown.size(), 2u);
  ui::dialogs::PromptDialog* dialog = shown.front();
  dialog->select_prompt("chat_system");
  dialog->content_text->setPlainText("Chat with care.");
  dialog->save_button->click();
  EXPECT_EQ(status_text(), "Prompt configuration updated");
  EXPECT_TRUE(home.exists("user/prompt_overrides.json"));
  EXPECT_EQ(open_dialogs<ui::dialogs::PromptDialog>().size(), 1u);
  for (auto* d : open_dialogs<ui::dialogs::PromptDialog>()) d->close();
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
