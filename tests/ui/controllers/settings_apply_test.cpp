// The settings controller's side of the settings dialog against a fake
// window: which parts of the running system follow an applied-settings map
// (the appearance, the project-context caches, the model-configuration
// client with Auto Model asked of a loopback service, the language servers
// and diagnostics), in which order, and what a failing step leaves; the
// prompt reload, the theme commands, opening the dialog once.
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include "core/config/prompt_manager.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_form.h"
#include "core/config/settings_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/remote_auto_model_service.h"
#include "core/engine/remote_model_client.h"
#include "core/lsp/lsp_manager.h"
#include "core/workspace/file_manager.h"
#include "fake_model_controls.h"
#include "fake_window.h"
#include "support/loopback_http_server.h"
#include "support/recording_dialogs.h"
#include "support/temp_dir.h"
#include "ui/controllers/settings_controller.h"
#include "ui/controllers/settings_window_port.h"
#include "ui/dialogs/prompt_dialog.h"
#include "ui/dialogs/themed_toplevel.h"

namespace zelo::ui::controllers {
namespace {

using nlohmann::ordered_json;
using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;

constexpr const char* kServicePath = "/api/model_config.php";

// The window as the settings controller sees it: every call is recorded
// into the window's call list; a step can be made to fail.
class FakeSettingsWindow final : public SettingsWindowPort {
 public:
  explicit FakeSettingsWindow(QStringList& calls) : calls_(calls) {}

  dialogs::SettingsDialog* settings_dialog() const override { return held.data(); }
  void set_settings_dialog(dialogs::SettingsDialog* dialog) override { held = dialog; }
  dialogs::SettingsDialog* make_settings_dialog(dialogs::SettingsDialog::Callback on_settings_changed) override {
    calls_ << QStringLiteral("make_dialog");
    dialogs::SettingsDialog::Deps deps;
    deps.dialogs = std::make_shared<test::RecordingDialogs>();
    return new dialogs::SettingsDialog(&parent, std::move(deps), std::move(on_settings_changed),
                                       [this](dialogs::SettingsDialog* closed) {
                                         if (held == closed) held = nullptr;
                                         closed->deleteLater();
                                       });
  }
  void set_appearance_mode(config::AppearanceMode mode) override {
    calls_ << QStringLiteral("appearance|%1").arg(common::name_of(mode));
  }
  bool clear_project_context_caches() override {
    calls_ << QStringLiteral("context_caches");
    if (context_throws) throw std::runtime_error("engine gone");
    return true;
  }
  void refresh_profile_toolbar_state() override { calls_ << QStringLiteral("profile"); }
  lsp::LSPManager* lsp_manager() override { return servers.get(); }
  bool refresh_diagnostics_after_settings_change() override {
    // What the language servers use at this moment shows whether they were
    // refreshed before the diagnostics.
    calls_ << QStringLiteral("diagnostics|%1").arg(servers->server_configs()[lsp::LspLanguage::PYTHON].command);
    if (diagnostics_throw) throw std::runtime_error("checker crashed");
    return true;
  }
  config::PromptManager* prompt_manager() override { return prompts; }

  QWidget parent;
  QPointer<dialogs::SettingsDialog> held;
  std::unique_ptr<lsp::LSPManager> servers = std::make_unique<lsp::LSPManager>();
  config::PromptManager* prompts = nullptr;
  bool context_throws = false;
  bool diagnostics_throw = false;

 private:
  QStringList& calls_;
};

class SettingsApplyTest : public ::testing::Test {
 protected:
  SettingsApplyTest() {
    reset_settings();
    window.offers_status = true;
    server.route("POST", kServicePath, [this](const RecordedRequest&) {
      return ScriptedReply::json(R"({"success":true,"config":{"default_model":"llama3:8b",)"
                                 R"("default_context_length":8192,"default_max_tokens":1024,"default_temperature":0.2}})");
    });
    config::set_setting("remote_api_url", server.base_url() + kServicePath);
  }
  ~SettingsApplyTest() override {
    controls.workers.stop_all();
    reset_settings();
    engine::refresh_remote_client();
  }

  static void reset_settings() {
    EXPECT_TRUE(config::get_settings_manager().reset_to_defaults());
    config::clear_runtime_provider_api_keys();
  }

  // The calls that reached the window, without the status line.
  QStringList window_calls() const {
    QStringList out;
    for (const QString& call : window.calls)
      if (!call.startsWith(QLatin1String("status|"))) out << call;
    return out;
  }
  QStringList messages() const {
    QStringList out;
    for (const QString& call : window.calls)
      if (call.startsWith(QLatin1String("status|"))) out << call.mid(7);
    return out;
  }
  size_t service_requests() const { return server.request_count(kServicePath); }

  LoopbackHttpServer server;
  FakeWindow window;
  FakeSettingsWindow settings_window{window.calls};
  FakeModelControls controls;
  SettingsController controller{window, nullptr, &controls, &settings_window};
};

// ---------------------------------------------------------------------------
// Applied settings

TEST_F(SettingsApplyTest, TheThemeValueIsReadTrimmedWithoutCase) {
  const std::pair<ordered_json, const char*> cases[] = {
      {" Light", "light"}, {"DARK", "dark"}, {"system", "system"}, {"blue", "dark"}, {"", "dark"}, {3, "dark"}};
  for (const auto& [value, mode] : cases) {
    SCOPED_TRACE(value.dump());
    window.calls.clear();
    controller.on_settings_changed_full({{"theme", value}});
    EXPECT_EQ(window.calls, (QStringList{QStringLiteral("appearance|%1").arg(mode),
                                         "status|Settings applied successfully|info"}));
  }
}

TEST_F(SettingsApplyTest, AMapWithNoKnownKeyOnlyReportsSuccess) {
  controller.on_settings_changed_full({{"font_size", 14}, {"tab_size", 2}, {"word_wrap", true}});
  EXPECT_EQ(window.calls, QStringList{"status|Settings applied successfully|info"});
  controller.on_settings_changed_full(ordered_json::object());
  EXPECT_EQ(messages().size(), 2);
  EXPECT_TRUE(controls.calls.isEmpty());
}

// Settings the dialog could not store are in use but not saved: the closing
// line says so, as a warning in the dialog box's words, and never "applied
// successfully" (also after the language servers were refreshed on a
// worker).
TEST_F(SettingsApplyTest, SettingsThatWereNotSavedAreNeverReportedAsApplied) {
  const std::optional<QString> not_saved = QStringLiteral("Error saving settings: No space left on device");
  controller.on_settings_changed_full({{"theme", "dark"}}, not_saved);
  EXPECT_EQ(messages(),
            QStringList{"Settings applied but not saved: Error saving settings: No space left on device|warning"});
  window.calls.clear();
  config::set_setting("python_lsp", "jedi-language-server");
  controller.on_settings_changed_full({{"python_lsp", "jedi-language-server"}}, not_saved);
  ASSERT_TRUE(controls.poster.run_until([&] { return !messages().isEmpty(); }));
  EXPECT_EQ(messages(),
            QStringList{"Settings applied but not saved: Error saving settings: No space left on device|warning"});
}

TEST_F(SettingsApplyTest, ServiceKeysWithAHostedModelDropTheClientAndAskNothing) {
  controls.pick(QStringLiteral("deepseek:deepseek-chat"));
  const auto client_before = engine::get_remote_client();
  controller.on_settings_changed_full({{"remote_guest_mode_enabled", false}, {"remote_auto_model_temperature", 0.4}});
  EXPECT_NE(engine::get_remote_client(), client_before) << "the next request reads the new settings";
  EXPECT_EQ(controls.calls, QStringList{"controls|deepseek:deepseek-chat"});
  EXPECT_EQ(window_calls(), QStringList{"profile"});
  EXPECT_EQ(messages(), QStringList{"Settings applied successfully|info"});
  controls.workers.stop_all();
  EXPECT_EQ(service_requests(), 0u);
}

TEST_F(SettingsApplyTest, ServiceKeysWithAutoModelResolveItOnceWithTheNewSettings) {
  controls.real_service = std::make_shared<engine::RemoteAutoModelService>();
  controls.pick(QStringLiteral("Auto Model"));
  // What the dialog stored before it handed the map on.
  config::set_setting("remote_guest_token", "guest-after");
  controller.on_settings_changed_full({{"remote_guest_token", "guest-after"}});
  // The refresh runs on a worker and posts the toolbar's refresh back.
  ASSERT_TRUE(controls.poster.run_until([&] { return controls.calls.contains("limits|Auto Model"); }));
  controls.workers.stop_all();
  controls.poster.run_all();
  ASSERT_EQ(service_requests(), 1u);
  const auto body = ordered_json::parse(server.requests().at(0).body);
  EXPECT_EQ(body.value("token", ""), "guest-after");
  EXPECT_EQ(config::get_setting_string("ai_model", QString()), "llama3:8b");
  EXPECT_TRUE(controls.calls.contains("controls|Auto Model"));
}

TEST_F(SettingsApplyTest, AServerChoiceRefreshesTheLanguageServersBeforeTheDiagnostics) {
  config::set_setting("python_lsp", "jedi-language-server");
  controller.on_settings_changed_full({{"python_lsp", "jedi-language-server"}, {"ruff_enabled", true}});
  // The servers are refreshed on a worker; the diagnostics and the success
  // line follow on the UI thread, in that order.
  EXPECT_TRUE(messages().isEmpty());
  ASSERT_TRUE(controls.poster.run_until([&] { return !messages().isEmpty(); }));
  EXPECT_EQ(window_calls(), QStringList{"diagnostics|jedi-language-server"});
  EXPECT_EQ(window.calls.last(), "status|Settings applied successfully|info");

  // A checker switch alone leaves the language servers as they were.
  window.calls.clear();
  config::set_setting("python_lsp", "pylsp");
  controller.on_settings_changed_full({{"ruff_enabled", false}});
  EXPECT_EQ(window_calls(), QStringList{"diagnostics|jedi-language-server"});
}

TEST_F(SettingsApplyTest, ProjectContextKeysClearTheCachesAndAFailureThereOnlyLogs) {
  controller.on_settings_changed_full({{"project_context_max_content_analysis_mb", 4}});
  EXPECT_EQ(window.calls, (QStringList{"context_caches", "status|Settings applied successfully|info"}));
  window.calls.clear();
  settings_window.context_throws = true;
  controller.on_settings_changed_full({{"project_context_analyze_large_files", true}, {"theme", "light"}});
  EXPECT_EQ(window.calls, (QStringList{"appearance|light", "context_caches", "status|Settings applied successfully|info"}));
}

TEST_F(SettingsApplyTest, AFailingStepEndsTheRestAndKeepsTheStepsBeforeIt) {
  settings_window.diagnostics_throw = true;
  controls.pick(QStringLiteral("qwen3.5:2b"));
  const auto client_before = engine::get_remote_client();
  // The dialog hears the failure too, for its box.
  EXPECT_EQ(controller.follow_applied_settings({{"theme", "light"},
                                                {"remote_auto_model_enabled", false},
                                                {"spellcheck_mode", "all_text"},
                                                {"editor_font", {{"name", "Mono"}, {"size", 13}}}}),
            std::optional<QString>("checker crashed"));
  EXPECT_EQ(window_calls(), (QStringList{"appearance|light", "profile", "diagnostics|pylsp"}));
  EXPECT_NE(engine::get_remote_client(), client_before);
  EXPECT_EQ(messages(), (QStringList{"Yazı tipi: Mono 13pt|info", "Settings update error: checker crashed|error"}));
}

TEST_F(SettingsApplyTest, TheDialogsFullMapRunsEveryStepInOrder) {
  // What Apply hands on: every control's field (no guest token among them).
  ordered_json updates = ordered_json::object();
  for (const config::FormRow* row : config::settings_form_controls())
    updates[std::string(row->field)] = config::get_setting(std::string(row->field));
  controls.pick(QStringLiteral("qwen3.5:2b"));
  controller.on_settings_changed_full(updates);
  ASSERT_TRUE(controls.poster.run_until([&] { return !messages().isEmpty(); }));
  EXPECT_EQ(window_calls(), (QStringList{"appearance|dark", "context_caches", "profile", "diagnostics|pylsp"}));
  EXPECT_EQ(messages(), QStringList{"Settings applied successfully|info"});
}

TEST_F(SettingsApplyTest, AFailingDiagnosticsRefreshAfterTheServerRefreshIsReported) {
  settings_window.diagnostics_throw = true;
  controller.on_settings_changed_full({{"javascript_lsp", "typescript-language-server"}});
  ASSERT_TRUE(controls.poster.run_until([&] { return !messages().isEmpty(); }));
  EXPECT_EQ(window_calls(), QStringList{"diagnostics|pylsp"});
  EXPECT_EQ(messages(), QStringList{"Settings update error: checker crashed|error"});
}

// ---------------------------------------------------------------------------
// Themes

TEST_F(SettingsApplyTest, ThemeCommandsSwitchAndStoreTheAppearance) {
  struct Case {
    std::function<void()> run;
    const char* appearance;
    const char* stored;
    const char* message;
  };
  const Case cases[] = {
      {[&] { controller.toggle_light_theme(); }, "light", "light", "Light theme applied|info"},
      {[&] { controller.toggle_dark_theme(); }, "dark", "dark", "Dark theme applied|info"},
      {[&] { controller.apply_theme(QStringLiteral("system")); }, "system", "system", "Theme: system|info"},
      {[&] { controller.set_dark_theme_only(); }, "dark", "dark", "Dark theme locked|info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    window.calls.clear();
    c.run();
    EXPECT_EQ(window_calls(), QStringList{QStringLiteral("appearance|%1").arg(c.appearance)});
    EXPECT_EQ(config::get_setting_string("theme", QString()), c.stored);
    EXPECT_EQ(messages(), QStringList{c.message});
  }
  window.calls.clear();
  controller.apply_theme(QStringLiteral("solarized"));
  EXPECT_EQ(window.calls, QStringList{"status|Unknown theme: solarized|error"});
  EXPECT_EQ(config::get_setting_string("theme", QString()), "dark");
}

// ---------------------------------------------------------------------------
// Prompts

TEST_F(SettingsApplyTest, PromptReloadReadsTheOverridesAgainInTheWindowAndTheEngine) {
  test::TempDir home;
  const QString overrides = home.file("prompt_overrides.json");
  auto shared = std::make_shared<config::PromptManager>(overrides, true, home.file("legacy.json"));
  workspace::FileManager files;
  engine::AIEngine engine(QStringLiteral("qwen3.5:2b"), &files, shared);
  const QString original = shared->get_prompt("main_system")->content;

  config::PromptManager edited(overrides, true, home.file("legacy.json"));
  ASSERT_TRUE(edited.update_prompt("main_system", "Edited system prompt"));
  ASSERT_TRUE(edited.save_config());
  EXPECT_EQ(shared->get_prompt("main_system")->content, original) << "nothing reads the file by itself";

  // The window and the engine share one manager: reloaded once, by the
  // engine.
  settings_window.prompts = shared.get();
  SettingsController with_engine{window, &engine, &controls, &settings_window};
  with_engine.on_prompt_config_changed_full();
  EXPECT_EQ(shared->get_prompt("main_system")->content, "Edited system prompt");
  EXPECT_EQ(messages(), QStringList{"Prompt configuration updated|info"});

  // A window manager of its own is reloaded directly.
  config::PromptManager own(overrides, true, home.file("legacy.json"));
  ASSERT_TRUE(edited.update_prompt("main_system", "Edited again"));
  ASSERT_TRUE(edited.save_config());
  settings_window.prompts = &own;
  controller.on_prompt_config_changed_full();
  EXPECT_EQ(own.get_prompt("main_system")->content, "Edited again");
}

// The prompt dialog works on a copy and hands its result to the engine only
// through Save or a confirmed Reset, whose reload runs under the engine's
// prompt lock. A turn rendering the system prompt on its own thread
// meanwhile always gets the built-in or the saved text, never the fallback
// of a prompt missing while the set is replaced (ThreadSanitizer, `make
// tsan`, sees every change of the shared manager under the lock).
TEST_F(SettingsApplyTest, PromptSavesAndResetsWhileATurnRendersOnItsThread) {
  test::TempDir home;
  auto shared = std::make_shared<config::PromptManager>(home.file("prompt_overrides.json"), true,
                                                        home.file("legacy.json"));
  const QString builtin_head = shared->get_prompt("main_system")->content.left(30);
  workspace::FileManager files;
  engine::AIEngine engine(QStringLiteral("qwen3.5:2b"), &files, shared);
  settings_window.prompts = shared.get();
  SettingsController with_engine{window, &engine, &controls, &settings_window};
  test::RecordingDialogs boxes;
  boxes.yes_no_answer = true;

  std::atomic<bool> done{false};
  std::atomic<int> renders{0};
  std::atomic<int> unexpected{0};
  std::thread turn([&] {
    while (!done) {
      const QString prompt = engine.get_system_prompt(QStringLiteral("builder"));
      if (!prompt.startsWith(builtin_head) && !prompt.startsWith(QLatin1String("Edited system prompt"))) ++unexpected;
      ++renders;
    }
  });
  while (renders == 0) std::this_thread::yield();
  for (int round = 0; round < 10; ++round) {
    const auto edited_copy = with_engine.copy_prompts_for_editing();
    ASSERT_NE(edited_copy, nullptr);
    dialogs::PromptDialog editor(nullptr, *edited_copy, boxes, [&] { with_engine.on_prompt_config_changed_full(); });
    editor.select_prompt(QStringLiteral("main_system"));
    editor.content_text->setPlainText(QStringLiteral("Edited system prompt %1").arg(round));
    EXPECT_EQ(shared->get_prompt("main_system")->content.left(30), builtin_head) << "not before Save";
    editor.save_button->click();
    EXPECT_EQ(shared->get_prompt("main_system")->content, QStringLiteral("Edited system prompt %1").arg(round));

    const auto reset_copy = with_engine.copy_prompts_for_editing();
    dialogs::PromptDialog resetter(nullptr, *reset_copy, boxes, [&] { with_engine.on_prompt_config_changed_full(); });
    resetter.reset_button->click();
    EXPECT_EQ(shared->get_prompt("main_system")->content.left(30), builtin_head) << "at once after the reset";
  }
  done = true;
  turn.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(renders.load(), 0);
}

// ---------------------------------------------------------------------------
// The dialog

TEST_F(SettingsApplyTest, OpeningTwiceRaisesTheOneDialogAndAClosedWindowIsBuiltAgain) {
  controller.open_settings_dialog_full();
  dialogs::SettingsDialog* first = settings_window.held.data();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->dialog(), nullptr);
  EXPECT_TRUE(first->dialog()->isVisible());
  controller.open_settings_dialog_full();
  EXPECT_EQ(settings_window.held.data(), first);
  EXPECT_EQ(window.calls.count("make_dialog"), 1);

  // Apply reaches the controller's settings application.
  window.calls.clear();
  first->apply_settings();
  EXPECT_TRUE(controls.poster.run_until([&] { return window.calls.contains("status|Settings applied successfully|info"); }));

  // The window system closes the window: the next opening builds anew.
  first->dialog()->close();
  EXPECT_EQ(settings_window.held.data(), nullptr);
  controller.open_settings_dialog_full();
  EXPECT_NE(settings_window.held.data(), nullptr);
  EXPECT_EQ(window.calls.count("make_dialog"), 1) << "one more since the clear";

  // A held dialog whose window vanished is replaced, not raised.
  delete settings_window.held->dialog();
  controller.open_settings_dialog_full();
  ASSERT_NE(settings_window.held.data(), nullptr);
  EXPECT_NE(settings_window.held->dialog(), nullptr);
  EXPECT_EQ(window.calls.count("make_dialog"), 2);
  settings_window.held->close_dialog();
}

TEST_F(SettingsApplyTest, WithoutAWindowTheDialogCannotOpen) {
  SettingsController bare{window, nullptr, &controls};
  bare.open_settings_dialog_full();
  EXPECT_EQ(messages(), QStringList{"Settings dialog error: the window cannot show dialogs|error"});
  window.calls.clear();
  bare.open_settings_dialog();
  EXPECT_EQ(messages(), QStringList{"Ayarlar penceresi yok|info"});
}

}  // namespace
}  // namespace zelo::ui::controllers
