// Clear All Data in the real window on a temporary application folder with
// its own services (settings, keys and token in an in-memory protected
// store), and the restart that follows.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <mutex>

#include "core/turn/agent_state.h"
#include "core/config/recent_manager.h"
#include "core/workspace/file_manager.h"
#include "ui/window/window_commands.h"
#include "core/config/in_memory_secret_store.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_access.h"
#include "core/config/settings_manager.h"
#include "core/services/app_services.h"
#include "support/own_app_services.h"
#include "support/refusing_secret_store.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

// Drives the window's clear and restart commands against a throwaway home folder and checks what
// is left on disk, in the secret store and in the transcript. The constructor seeds two provider
// keys, a token and one non-default setting, so each test can tell a reset from an untouched
// state. Tests fill `options` first, then call ready(), then trigger the command. Process starts
// are recorded rather than carried out, and time moves only through advance_to or run_until, so a
// delayed restart can be observed from both sides.
class ClearAllDataTest : public WindowTest {
 protected:
  ClearAllDataTest() : own(std::make_unique<OwnAppServices>(home.path(), store)) {
    auto& settings = config::get_settings_manager();
    settings.set_setting("provider_api_keys", {{"openai", "sk-1"}, {"anthropic", "ant-2"}});
    settings.set_setting("remote_api_token", "account-token");
    settings.set_setting("auto_apply", false);
    // Records the arguments before it looks at start_error, so a failed attempt is counted too.
    // start_error is read at call time, which lets a test set it after the window has been built.
    options.start_process = [this](const QStringList& argv) -> common::Result<void> {
      starts.push_back(argv);
      if (start_error) return common::Err(*start_error);
      return common::Ok();
    };
  }
  ~ClearAllDataTest() override {
    // The window goes first because it still uses the services that `own` holds.
    window.reset();
    own.reset();
  }

  ui::window::MainWindow& ready() {
    auto& w = make_window();
    // Lets the start-up timers run out, then empties the transcript, so that lines() holds only
    // what the test itself causes.
    advance_to(800);
    w.chat_history->clear_transcript();
    return w;
  }
  // Blank lines inside the transcript stay as empty entries. An empty transcript gives one empty
  // string, so last() is valid on the result.
  QStringList lines() const { return transcript().trimmed().split('\n'); }

  // Must stay declared before `own`: members are initialised in declaration order and the
  // constructor passes this store on. The test keeps its own share to look at the entries
  // directly.
  std::shared_ptr<config::InMemorySecretStore> store = std::make_shared<config::InMemorySecretStore>();
  std::unique_ptr<OwnAppServices> own;
  std::vector<QStringList> starts;
  // Unset means that the start succeeds.
  std::optional<QString> start_error;
};

TEST_F(ClearAllDataTest, NoWritesOnlyTheCancelLineAndTouchesNothing) {
  auto& w = ready();
  home.write("device_id.txt", "id");
  dialogs->yes_no_answer = false;
  w.window_commands().clear_all_data();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("Clear All Data"));
  EXPECT_TRUE(dialogs->questions[0].text.startsWith("⚠️ WARNING: This will delete all your data:\n\n• Session files"));
  EXPECT_TRUE(dialogs->questions[0].text.endsWith("This action cannot be undone.\n\nDo you want to continue?"));
  EXPECT_EQ(lines(), QStringList{"System: Clear all data canceled."});
  EXPECT_TRUE(home.exists("device_id.txt"));
  // The seeded keys and token are still there, so a refusal leaves the secrets alone as well as
  // the files.
  EXPECT_FALSE(store->entry_names().empty());
  EXPECT_FALSE(w.restart_pending());
}

TEST_F(ClearAllDataTest, AConfirmedRunResetsEverythingAndRestartsTwoHundredMillisecondsLater) {
  auto& w = ready();
  w._update_chat("an earlier line", "system");
  w.services().recent_manager()->add_recent(home.write("notes.txt", "x"));
  home.write("old.bak", "x");
  dialogs->yes_no_answer = true;
  w.clear_all_data();
  // The empty entry is the blank line printed before the closing message.
  EXPECT_EQ(lines(), (QStringList{"✅ Cleared current chat", "✅ Cleared intent orchestration state", "",
                                  "🎉 All application data cleared successfully.",
                                  "The app has been reset. Restarting now..."}))
      << "the chat is emptied half way, so only the last lines show";
  EXPECT_TRUE(w.skip_divider_save());
  EXPECT_FALSE(home.exists("old.bak"));
  EXPECT_EQ(w.file_manager()->root_path(), std::nullopt);
  // Defaults, an empty recent list, and no key or token kept anywhere.
  EXPECT_TRUE(home.exists("editor_settings.json"));
  // The settings file exists again after the run, so its content has to be checked for the old
  // key, not just its presence.
  EXPECT_FALSE(home.read("editor_settings.json").contains("sk-1"));
  EXPECT_TRUE(config::get_settings_manager().settings()->auto_apply) << "the default again";
  // Whitespace is stripped so that the check doesn't depend on how the JSON is laid out.
  EXPECT_EQ(QString::fromUtf8(home.read("recent_items.json")).remove(QRegularExpression("\\s")),
            QStringLiteral("[]"));
  EXPECT_TRUE(store->entry_names().empty());

  ASSERT_TRUE(w.restart_pending());
  // Stops one millisecond short of the delay: nothing may have started at 199 ms, and the next
  // step reaches 200.
  advance_to(now_ms + 199);
  EXPECT_TRUE(starts.empty());
  advance_to(now_ms + 1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], QStringList{QCoreApplication::applicationFilePath()}) << "the executable alone";
  EXPECT_TRUE(w.runtime_shutdown_complete()) << "the services are stopped once";
  EXPECT_EQ(tooltips->stop_calls, 1);
  // A session saved during the restart would put old data back into the folder just emptied.
  EXPECT_EQ(session->saves, 0);
  EXPECT_EQ(session->prunes, 0);
  w.quit_app();
  EXPECT_EQ(session->saves, 0) << "the close that follows saves nothing";
  EXPECT_EQ(tooltips->stop_calls, 1);
}

TEST_F(ClearAllDataTest, AFolderThatCannotBeRemovedStopsTheRunWithoutRestart) {
  home.write("sessions/p.json", "x");
  home.write("device_id.txt", "id");
  home.write("session.json", "{}");
  dialogs->yes_no_answer = true;
  // Tests run as root: the failure is injected.
  options.remove_app_folder = [](const std::filesystem::path& p) {
    // Only the folder whose last path component is `sessions` fails; any other one is really
    // removed.
    if (p.filename() == "sessions") {
      throw std::filesystem::filesystem_error("cannot remove", p, std::make_error_code(std::errc::device_or_resource_busy));
    }
    std::filesystem::remove_all(p);
  };
  auto& again = ready();
  again._update_chat("an earlier line", "system");
  again.clear_all_data();
  // Compares just the start of the line, since the rest comes from the exception's own text.
  EXPECT_TRUE(lines().last().startsWith("❌ Clear all data error: filesystem error: cannot remove")) << lines().last().toStdString();
  EXPECT_TRUE(lines().contains("an earlier line")) << "the chat was not cleared";
  // Together with the next check this pins the order: session.json goes before the sessions folder
  // and device_id.txt after it. Deletions already made are not rolled back.
  EXPECT_FALSE(home.exists("session.json")) << "the item before it is gone";
  EXPECT_TRUE(home.exists("device_id.txt")) << "later items stay";
  EXPECT_FALSE(store->entry_names().empty()) << "the settings reset comes later and did not run";
  EXPECT_FALSE(again.restart_pending());
  // Far beyond the 200 ms restart delay, so a restart wrongly scheduled would show up here.
  advance_to(now_ms + 1000);
  EXPECT_TRUE(starts.empty());
}

TEST_F(ClearAllDataTest, AFailedRestartWarnsAndALaterCloseSavesNothing) {
  auto& w = ready();
  start_error = QStringLiteral("exec format error");
  // Called directly, without clearing anything, so that only the restart's failure path is
  // exercised.
  w._restart_application();
  EXPECT_EQ(lines().last(), QStringLiteral("⚠️ Restart failed: exec format error"));
  EXPECT_FALSE(w.runtime_shutdown_complete()) << "the window stays open";
  w.quit_app();
  EXPECT_EQ(session->saves, 0);
  // The close still prunes, although it skips the save.
  EXPECT_EQ(session->prunes, 1);
}

TEST_F(ClearAllDataTest, ARunningTurnThatNeverEndsIsStoppedAndNothingIsDeleted) {
  // Short, so the wait runs out quickly while the test holds the lock.
  options.clear_data_turn_wait = std::chrono::milliseconds(200);
  auto& w = ready();
  home.write("device_id.txt", "id");
  dialogs->yes_no_answer = true;
  // Declared after the window is made, so it is released at the end of the test body, before the
  // fixture destroys the window.
  std::unique_lock turn(w.turn_lock());  // a turn that never ends
  w.clear_all_data();
  EXPECT_TRUE(w.agent_state()->manual_stop_latched()) << "stopped as Stop does";
  // The error arrives only while events are being run: clear_all_data has already returned by
  // then.
  ASSERT_TRUE(run_until([&] { return transcript().contains("❌ Clear all data error"); }));
  EXPECT_EQ(lines().last(), QStringLiteral("❌ Clear all data error: the running turn did not end"));
  EXPECT_TRUE(home.exists("device_id.txt"));
  EXPECT_FALSE(w.restart_pending());
}

TEST_F(ClearAllDataTest, ClearingWaitsForARunningTurnToEnd) {
  // Long enough that the unlock below, not the time limit, ends the wait. The lock is held by the
  // calling thread, so clear_all_data has to return without blocking for the turn.
  options.clear_data_turn_wait = std::chrono::seconds(20);
  auto& w = ready();
  home.write("device_id.txt", "id");
  dialogs->yes_no_answer = true;
  std::unique_lock turn(w.turn_lock());
  w.clear_all_data();
  EXPECT_TRUE(home.exists("device_id.txt")) << "nothing before the turn has ended";
  turn.unlock();
  ASSERT_TRUE(run_until([&] { return transcript().contains("Restarting now..."); }));
  EXPECT_FALSE(home.exists("device_id.txt"));
}

// The same window over a protected store that can refuse a removal or wait
// for its user, as a keyring does while it is locked or its prompt is open.
class ClearAllDataKeyringTest : public WindowTest {
 protected:
  ClearAllDataKeyringTest() : own(std::make_unique<OwnAppServices>(home.path(), keyring)) {
    auto& settings = config::get_settings_manager();
    settings.set_setting("provider_api_keys", {{"openai", "sk-1"}, {"anthropic", "ant-2"}});
    settings.set_setting("remote_api_token", "account-token");
    options.start_process = [this](const QStringList& argv) -> common::Result<void> {
      starts.push_back(argv);
      return common::Ok();
    };
  }
  ~ClearAllDataKeyringTest() override {
    window.reset();
    own.reset();
  }

  ui::window::MainWindow& ready() {
    auto& w = make_window();
    advance_to(800);
    w.chat_history->clear_transcript();
    dialogs->yes_no_answer = true;
    return w;
  }
  QString last_line() const { return transcript().trimmed().split('\n').last(); }

  // Its `inner` store holds the actual entries, so tests read them there to see what was really
  // removed.
  std::shared_ptr<RefusingSecretStore> keyring = std::make_shared<RefusingSecretStore>();
  std::unique_ptr<OwnAppServices> own;
  std::vector<QStringList> starts;
};

// A key the store refuses to remove: the run ends with the error naming
// whose key it still holds and why, never with the success line, and the
// application does not restart.
TEST_F(ClearAllDataKeyringTest, AKeyTheStoreStillHoldsIsReportedAndThereIsNoRestart) {
  auto& w = ready();
  // Refuses a single entry by its store name, while the message below shows the provider's display
  // name.
  keyring->refuse_removal_of = QStringList{"provider_api_key:openai"};
  w.clear_all_data();
  EXPECT_EQ(last_line(), QStringLiteral("❌ Clear all data error: the protected store still holds the saved secrets of "
                                        "OpenAI (The keyring is locked); run Clear All Data again, the application "
                                        "was not restarted"));
  EXPECT_FALSE(transcript().contains("All application data cleared successfully")) << transcript().toStdString();
  EXPECT_FALSE(w.restart_pending());
  advance_to(now_ms + 1000);
  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(keyring->inner.read("provider_api_key:openai"), "sk-1");
  // One refusal doesn't end the loop over the secrets: the other key and the token are still
  // removed.
  EXPECT_EQ(keyring->inner.read("provider_api_key:anthropic"), std::nullopt) << "the others are gone";
  EXPECT_EQ(keyring->inner.read("remote_api_token"), std::nullopt);
}

// Clear All Data while the keyring waits for its user, with a key's write
// still unanswered: the run says which keys are not removed yet and does
// not restart (this process carries the removals out); when the keyring
// answers, no key, no token and no index is left, in the store or the
// running settings, and the late write never brings its key back.
TEST_F(ClearAllDataKeyringTest, KeysTheKeyringHasNotAnsweredForAreNotClaimedClearedAndGoWhenItAnswers) {
  auto& w = ready();
  // Set after ready(), so the fixture's own secrets are already stored and only later requests are
  // left waiting.
  keyring->hold_answers = true;
  ASSERT_TRUE(config::secret_store_not_answered_yet(config::set_provider_api_key("kimi", "sk-kimi-late")));
  w.clear_all_data();
  // Kimi is listed although its write was never confirmed, because that write could still land.
  EXPECT_EQ(last_line(), QStringLiteral("❌ Clear all data error: not removed from the keyring yet: Anthropic, OpenAI, "
                                        "Kimi, the account token (it has not answered yet — finish its prompt); run "
                                        "Clear All Data again, the application was not restarted"));
  EXPECT_FALSE(w.restart_pending());

  // The answers have to come in before settle_late_secret_answers() can apply them to the running
  // settings.
  keyring->answer_held();  // the user finished the keyring's prompt
  config::get_settings_manager().settle_late_secret_answers();
  EXPECT_TRUE(keyring->inner.entry_names().empty());
  for (const char* provider : {"openai", "anthropic", "kimi"}) {
    // An absent key and an empty one count the same here.
    EXPECT_EQ(config::get_provider_api_key(provider).value_or(QString()), QString()) << provider;
  }
  EXPECT_EQ(config::get_settings_manager().settings()->remote_api_token, QString());
}

}  // namespace
}  // namespace zelo::test::window
