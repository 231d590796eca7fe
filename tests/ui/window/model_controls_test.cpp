// The toolbar's model controls of the real window, offscreen: the model
// menu from a loopback local model server (found through OLLAMA_HOST), the
// start-up Auto Model resolution, the limit menus, the temperature slider,
// the Profile tooltip, the "/context" dump and opening the file the agent
// changed last.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>

#include "core/turn/agent_ui_port.h"
#include "core/agent/window_mirror.h"
#include "core/config/provider_settings.h"
#include "core/config/saved_profile_session_store.h"
#include "core/config/settings_manager.h"
#include "core/engine/account_client.h"
#include "core/engine/ai_engine.h"
#include "core/session/chat_history.h"
#include "core/workspace/file_manager.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/settings_controller.h"
#include "support/fake_auto_model_service.h"
#include "support/loopback_http_server.h"
#include "support/qt_text.h"
#include "ui/chat/chat_input.h"
#include "ui/dialogs/profile_dialog.h"
#include "ui/window/store_profile_session_source.h"
#include "ui/window/temperature_slider.h"
#include "ui/window/toolbar_model_state.h"
#include "ui/window/value_menu_button.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

const QString kAuto = QStringLiteral("Auto Model");

// Each model gets its name under both "model" and "name", so a reader of either key finds it:
// tags({"a"}) gives {"models":[{"model":"a","name":"a"}]}.
std::string tags(const std::vector<std::string>& names) {
  // Starting from an explicit array makes an empty list of names dump as [] and not as null.
  ordered_json models = ordered_json::array();
  for (const auto& name : names) models.push_back({{"model", name}, {"name", name}});
  return ordered_json{{"models", models}}.dump();
}

// Chooses `value` from a value menu as a click on its entry does.
void choose(ui::window::ValueMenuButton* menu, const QString& value) {
  for (QAction* action : menu->menu()->actions()) {
    if (action->text() == value) {
      action->trigger();
      // Only the first entry with this exact text is triggered; leaving here also keeps the
      // failure below for a text that no entry has.
      return;
    }
  }
  // A non-fatal failure: the calling test goes on with nothing chosen, so its later checks may
  // fail as well.
  ADD_FAILURE() << "no entry " << value.toStdString();
}

// The entries marked in a value menu.
QStringList marked(ui::window::ValueMenuButton* menu) {
  // The texts come in menu order, and the list is empty when no entry is checked.
  QStringList out;
  for (QAction* action : menu->menu()->actions())
    if (action->isChecked()) out << action->text();
  return out;
}

// `at` is in the widget's own coordinates. A release reports no button as still held, as a real
// one does, while the other types report the left button down.
void send_mouse(QWidget* widget, QEvent::Type type, QPoint at) {
  QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers at once and does not take ownership, so the event can live on the stack and
  // the caller can check the effect on its next line.
  QApplication::sendEvent(widget, &event);
}

// Hands out whatever `session` holds at the moment of the call. A test keeps the shared pointer,
// assigns a new session while the window is running, and then asks the window to sync.
class FixedProfileSessions final : public ui::window::ProfileSessionSource {
 public:
  ui::window::SavedProfileSession load_saved_profile_session() override { return session; }
  ui::window::SavedProfileSession session;
};

// The constructor fills `options` and the environment before a test makes its window. A test that
// needs other options must therefore change them before it calls make_window() or ready_window().
class ModelControlsTest : public WindowTest {
 protected:
  ModelControlsTest() {
    // The settings manager is shared by the whole process, so values left by an earlier test are
    // cleared before the window reads them.
    reset_settings();
    server.route("GET", "/api/tags", ScriptedReply::json(tags({"qwen3:8b", "llama3:8b", "kimi-k2.5"})));
    // Set before the window exists, so its first look for a local server already finds the
    // loopback one.
    qputenv("OLLAMA_HOST", QByteArray::fromStdString(server.base_url()));
    options.auto_model_service = service;
    options.profile_sessions = sessions;
  }
  ~ModelControlsTest() override {
    // The window goes first. It belongs to the base class and would otherwise outlive this class's
    // members, among them the server; it also must not run on while the settings are being reset.
    window.reset();
    qunsetenv("OLLAMA_HOST");
    reset_settings();
  }
  static void reset_settings() {
    EXPECT_TRUE(config::get_settings_manager().reset_to_defaults());
    config::clear_runtime_provider_api_keys();
  }

  // The window after start-up: the list arrived and "Auto Model" resolved.
  ui::window::MainWindow& ready_window() {
    auto& w = make_window();
    // The argument is an absolute time on the test's clock, not a step: a delay of 100 started
    // after this call ends at 600.
    advance_to(500);
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
    // timeout the failure is recorded and the window is returned all the same.
    EXPECT_TRUE(run_until([&] {
      // The menu can show "Auto Model" before the resolved model is known, so the chat label must
      // have left "Loading..." too.
      return w.model_menu->text() == kAuto && w.model_menu->isEnabled() &&
             w.chat_model_label->text() != QStringLiteral("Loading...");
    }));
    return w;
  }

  // Picks `model` from the model menu and waits until the change ended.
  void pick(ui::window::MainWindow& w, const QString& model) {
    choose(w.model_menu, model);
    // The menu is enabled again when the change has ended, so the engine's model and the limit
    // menus can be read after this.
    EXPECT_TRUE(run_until([&] { return w.model_menu->isEnabled(); }));
  }

  // `map` names a setting that holds an object from model name to limit. A model without an entry
  // gives 0, which a caller cannot tell from a stored 0.
  static int64_t stored(const char* map, const QString& model) {
    // The local keeps the object alive for as long as the iterator into it is used.
    const ordered_json m = config::get_setting(map);
    const auto it = m.find(model.toStdString());
    return it == m.end() ? 0 : it->get<int64_t>();
  }

  LoopbackHttpServer server;
  // Held here as well as in `options`, so a test can change the answers and count the requests
  // after the window was built.
  std::shared_ptr<FakeAutoModelService> service = std::make_shared<FakeAutoModelService>();
  std::shared_ptr<FixedProfileSessions> sessions = std::make_shared<FixedProfileSessions>();
};

TEST_F(ModelControlsTest, TheMenuListsTheLocalServersModelsAndAutoModelIsResolvedAtStartUp) {
  // Models of a configured provider follow the local ones in the menu and carry the provider's
  // name as a prefix: "deepseek:deepseek-chat".
  config::set_provider_models(QStringLiteral("deepseek"), ordered_json::array({"deepseek-chat"}));
  // A limit stored under the Auto Model name must not show: the menu is expected to say 16k
  // further down, not 32k.
  config::set_model_context_length(kAuto, 32768);
  auto& w = make_window();
  // The clock has not moved yet, so the caption is still the placeholder.
  EXPECT_EQ(w.model_menu->text(), QStringLiteral("Loading..."));
  advance_to(500);
  ASSERT_TRUE(run_until([&] { return w.model_menu->isEnabled() && w.model_menu->text() == kAuto; }));
  EXPECT_EQ(texts(w.model_menu->values()),
            texts({"Auto Model", "qwen3:8b", "llama3:8b", "kimi-k2.5", "deepseek:deepseek-chat"}));
  EXPECT_EQ(texts(w.available_models()), texts(w.model_menu->values()));
  EXPECT_EQ(texts(marked(w.model_menu)), texts({"Auto Model"}));
  // The resolved model reaches the label separately from the menu's caption, so it gets a wait of
  // its own.
  ASSERT_TRUE(run_until([&] { return w.chat_model_label->text() == QStringLiteral("(qwen3.5:2b)"); }));
  EXPECT_EQ(w.services().ai_engine().model_name(), QStringLiteral("qwen3.5:2b")) << "no configuration: local";
  EXPECT_EQ(service->config_requests(), 1);
  // Under Auto Model the limits come from the service: shown, not chosen.
  EXPECT_FALSE(w.ctx_len_menu->isEnabled());
  EXPECT_FALSE(w.max_tokens_menu->isEnabled());
  EXPECT_EQ(w.ctx_len_menu->property("tooltip_text").toString(),
            QStringLiteral("Disabled for Auto Model (uses website context length)"));
  EXPECT_EQ(w.ctx_len_menu->text(), QStringLiteral("Context Length: 16k")) << "the local model's own limits";
  EXPECT_FALSE(w.temperature_slider->isEnabled());
  // The mirror holds what the user chose, not the model it resolved to.
  EXPECT_EQ(w.window_mirror()->model(), kAuto);
}

// The limits are stored under a made-up model name and applied by that name, so no model has to be
// picked and only the rounding to a label is tested.
TEST_F(ModelControlsTest, LimitMenusShowTheNearestLabelOfWhatIsStored) {
  auto& w = ready_window();
  struct Row {
    int64_t context;
    int64_t max_tokens;
    const char* context_text;
    const char* max_text;
  };
  // With k as 1024, 200000 is 62144 below 256k but 68928 above 128k, so 256k shows. 3000 is 952
  // above 2k and 1096 below 4k, so 2k shows. 3072 is as far from 2048 as from 4096 and shows the
  // lower label.
  const Row rows[] = {
      {16000, 6000, "Context Length: 16k", "Max tokens: 4k"},
      {3072, 512, "Context Length: 2k", "Max tokens: 512"},
      {200000, 3000, "Context Length: 256k", "Max tokens: 2k"},
      {128000, 256, "Context Length: 128k", "Max tokens: 256"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.context);
    config::set_model_context_length(QStringLiteral("m1"), row.context);
    config::set_model_max_tokens(QStringLiteral("m1"), row.max_tokens);
    w._apply_context_selector_for_model(QStringLiteral("m1"));
    w._apply_max_tokens_selector_for_model(QStringLiteral("m1"));
    EXPECT_EQ(w.ctx_len_menu->text(), QLatin1String(row.context_text));
    EXPECT_EQ(w.max_tokens_menu->text(), QLatin1String(row.max_text));
  }
}

TEST_F(ModelControlsTest, ChoosingALimitStoresItForTheModelAndSaysSo) {
  auto& w = ready_window();
  // A named model has to be picked first, since the limit menus are disabled under Auto Model.
  pick(w, QStringLiteral("qwen3:8b"));
  EXPECT_EQ(w.services().ai_engine().model_name(), QStringLiteral("qwen3:8b"));
  EXPECT_TRUE(w.ctx_len_menu->isEnabled());
  // set_value changes the caption without running the change of model. The engine stays on
  // qwen3:8b, and the checks below show that a limit is stored under the name in the caption.
  w.model_menu->set_value(QStringLiteral("qwen3.5:2b"));  // the stored model of the session
  choose(w.ctx_len_menu, QStringLiteral("Context Length: 256k"));
  // The label counts in units of 1024: 256 * 1024 = 262144.
  EXPECT_EQ(stored("model_context_lengths", "qwen3.5:2b"), 262144);
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Context length set to 256k for qwen3.5:2b")));
  choose(w.max_tokens_menu, QStringLiteral("Max tokens: 2k"));
  EXPECT_EQ(stored("model_max_tokens", "qwen3.5:2b"), 2048);
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Max tokens set to 2k for qwen3.5:2b")));
  EXPECT_EQ(w.ctx_len_menu->text(), QStringLiteral("Context Length: 256k"));
  EXPECT_EQ(texts(marked(w.ctx_len_menu)), texts({"Context Length: 256k"}));
  EXPECT_EQ(texts(marked(w.model_menu)), texts({})) << "a text that is no entry marks none";
}

// The settings controller's older handler takes a bare label ("32K") down
// the same road as the menu, and the menu then shows what was stored.
TEST_F(ModelControlsTest, TheControllersOlderHandlerChoosesAsTheMenuDoes) {
  auto& w = ready_window();
  pick(w, QStringLiteral("qwen3:8b"));
  auto& settings = w.controller_facade().settings_controller();
  settings.on_context_length_change_combined(QStringLiteral("32K"));
  // 32 * 1024 = 32768. The chat line repeats the label as it was passed, "32K", while the menu
  // shows its own spelling, "32k".
  EXPECT_EQ(stored("model_context_lengths", "qwen3:8b"), 32768);
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Context length set to 32K for qwen3:8b")));
  EXPECT_EQ(w.ctx_len_menu->text(), QStringLiteral("Context Length: 32k"));
  settings.on_max_tokens_change_combined(QStringLiteral("512"));
  // A label without a suffix is taken as the plain number.
  EXPECT_EQ(stored("model_max_tokens", "qwen3:8b"), 512);
  EXPECT_EQ(w.max_tokens_menu->text(), QStringLiteral("Max tokens: 512"));
}

TEST_F(ModelControlsTest, UnderAutoModelAChoiceStoresNothingAndTheMenusStayDisabled) {
  auto& w = ready_window();
  // The whole map is kept, so a value stored under any model name would show as a difference.
  const ordered_json before = config::get_setting("model_context_lengths");
  const QString shown = w.ctx_len_menu->text();
  w.ctx_len_menu->set_value(QStringLiteral("Context Length: 256k"));  // as the menu shows a choice
  // The handler is called directly because the menu is disabled here; the handler itself must
  // refuse the choice.
  w._on_context_length_change_combined(QStringLiteral("Context Length: 256k"));
  EXPECT_EQ(config::get_setting("model_context_lengths"), before);
  EXPECT_EQ(w.ctx_len_menu->text(), shown) << "the stored value shows again";
  EXPECT_FALSE(w.ctx_len_menu->isEnabled());
  EXPECT_FALSE(w.max_tokens_menu->isEnabled());
  EXPECT_FALSE(transcript().contains(QStringLiteral("set to 256k")));
}

TEST_F(ModelControlsTest, KimiModelsHoldTheSliderAtOneAndAReleaseStoresNothing) {
  // A value away from 1.00, so the checks can tell the temperature shown for Kimi from the one the
  // user stored.
  config::set_setting("ai_temperature", 0.3);
  auto& w = ready_window();
  // Position 20 stands for 1.00, as one slider step is 0.05. The commit is called on purpose while
  // 1.00 shows: the stored 0.3 must survive it, and the label must not fall back to 0.30.
  const auto expect_kimi = [&](const char* why) {
    SCOPED_TRACE(why);
    EXPECT_EQ(w.temperature_slider->value(), 20);
    EXPECT_FALSE(w.temperature_slider->isEnabled());
    EXPECT_EQ(w.temp_label->text(), QStringLiteral("Temp 1.00"));
    EXPECT_EQ(w.temperature_slider->property("tooltip_text").toString(),
              QStringLiteral("Disabled for Kimi (uses Kimi Default Temperature)"));
    w._commit_temperature_setting();
    EXPECT_EQ(config::get_setting("ai_temperature"), 0.3);
    EXPECT_EQ(w.temp_label->text(), QStringLiteral("Temp 1.00"));
  };
  pick(w, QStringLiteral("kimi-k2.5"));
  expect_kimi("a Kimi model from the menu");

  // This name is not in the menu, so choose() could not find it; setting the caption and calling
  // the handler takes its place.
  w.model_menu->set_value(QStringLiteral("MOONSHOT-v1-8k"));
  w._on_model_change(QStringLiteral("MOONSHOT-v1-8k"));
  ASSERT_TRUE(run_until([&] { return w.model_menu->isEnabled(); }));
  expect_kimi("a Moonshot model in capitals");

  // The answer must be in place before Auto Model is picked, because the pick sends the request.
  service->set(FakeAutoModelService::Answer{ordered_json{{"default_model", "KIMI-K2.5"}}, false, nullptr});
  pick(w, kAuto);
  // The caption reads only "Auto Model", so the engine's model name is what tells that the new
  // answer was applied.
  ASSERT_TRUE(run_until([&] { return w.services().ai_engine().model_name() == QStringLiteral("KIMI-K2.5"); }));
  w._refresh_temperature_control_state();
  expect_kimi("a Kimi model behind Auto Model");
}

TEST_F(ModelControlsTest, AStoredZeroSurvivesDisplayAndCommitAndOnlyTheMouseMovesTheSlider) {
  // Zero is a real temperature here and must not be taken for a missing value that a default
  // replaces.
  config::set_setting("ai_temperature", 0);
  auto& w = ready_window();
  pick(w, QStringLiteral("qwen3:8b"));
  auto* slider = w.temperature_slider;
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_EQ(slider->value(), 0);
  EXPECT_EQ(w.temp_label->text(), QStringLiteral("Temp 0.00"));

  // Wheel and keys do nothing.
  QWheelEvent wheel(QPointF(5, 5), slider->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(slider, &wheel);
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(slider, &right);
  QKeyEvent page(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
  QApplication::sendEvent(slider, &page);
  EXPECT_EQ(slider->value(), 0);
  // With this policy neither a click nor Tab gives the slider the keyboard.
  EXPECT_EQ(slider->focusPolicy(), Qt::NoFocus);

  // A drag previews; the release stores what shows.
  config::set_setting("ai_temperature", 0.5);
  w._refresh_temperature_control_state();
  // 0.5 * 20 = 10.
  EXPECT_EQ(slider->value(), 10);
  // Moving the value without a mouse release updates the label only; the setting keeps 0.5 until
  // the release below.
  slider->setValue(0);  // the handle dragged to the left end
  EXPECT_EQ(w.temp_label->text(), QStringLiteral("Temp 0.00"));
  EXPECT_EQ(config::get_setting("ai_temperature"), 0.5) << "nothing stored while moving";
  send_mouse(slider, QEvent::MouseButtonRelease, QPoint(1, slider->height() / 2));
  EXPECT_EQ(config::get_setting("ai_temperature"), 0.0);

  // A click on the groove moves by a page at the press; its release stores.
  slider->resize(95, 20);
  // The handle stands at 0, the left end, and x = 90 of 95 is far to its right, so the press lands
  // on the groove.
  send_mouse(slider, QEvent::MouseButtonPress, QPoint(90, 10));
  send_mouse(slider, QEvent::MouseButtonRelease, QPoint(90, 10));
  // The size of the page step is left open; the checks that follow compare the setting and the
  // label with whatever position came out.
  EXPECT_GT(slider->value(), 0);
  EXPECT_DOUBLE_EQ(config::get_setting("ai_temperature").get<double>(), slider->value() / 20.0);
  EXPECT_EQ(w.temp_label->text(), ui::window::temperature_label_text(slider->value() / 20.0));
}

TEST_F(ModelControlsTest, NoOtherChoiceWhileAutoModelResolves) {
  auto& w = ready_window();
  // Picked first so that a local model is stored, which the end of the test expects as the
  // fallback.
  pick(w, QStringLiteral("llama3:8b"));
  auto gate = std::make_shared<Gate>();
  // The gate holds the service's answer back until it is opened, which keeps the resolution under
  // way for as long as the test needs. The empty answer means no configuration.
  service->queue(FakeAutoModelService::Answer{std::nullopt, false, gate});
  // choose() and not pick(): pick() waits for the menu to be enabled, which cannot happen while
  // the gate is shut.
  choose(w.model_menu, kAuto);
  // Once the caller stands at the gate the request is certainly under way, so the checks below do
  // not race with its start.
  ASSERT_TRUE(gate->wait_for_caller());
  EXPECT_FALSE(w.model_menu->isEnabled());
  // A choice that arrives anyway does not take, and the menu says so.
  w.model_menu->set_value(QStringLiteral("qwen3:8b"));
  w._on_model_change(QStringLiteral("qwen3:8b"));
  EXPECT_EQ(w.model_menu->text(), kAuto);
  EXPECT_EQ(w.window_mirror()->model(), kAuto);
  gate->open();
  ASSERT_TRUE(run_until([&] { return w.model_menu->isEnabled(); }));
  EXPECT_EQ(w.services().ai_engine().model_name(), QStringLiteral("llama3:8b")) << "ai_model is the local fallback";
}

TEST_F(ModelControlsTest, ProfileTooltipFollowsTheSavedSessionAndASignInRefreshesAutoModel) {
  auto& w = ready_window();
  EXPECT_EQ(w.profile_btn->property("tooltip_text").toString(), QStringLiteral("Open profile to sign in to ZeloNet"));
  sessions->session = {ordered_json{{"username", "deniz"}}, QStringLiteral("token")};
  service->set(FakeAutoModelService::Answer{ordered_json{{"default_model", "phi4"}}, false, nullptr});
  // Counted before the sync, so the last check proves that the sign-in caused exactly one more
  // request.
  const int asked = service->config_requests();
  w._queue_profile_session_sync();
  ASSERT_TRUE(run_until([&] { return w.services().ai_engine().model_name() == QStringLiteral("phi4"); }));
  EXPECT_EQ(w.profile_btn->property("tooltip_text").toString(), QStringLiteral("Signed in to ZeloNet as deniz"));
  EXPECT_EQ(service->config_requests(), asked + 1);
}

// The Profile button's whole road: the account dialog signs in against the
// account service, the session lands in the store the caption and the
// model-configuration client read, Auto Model is resolved again for the new
// account, and Logout undoes it.
TEST_F(ModelControlsTest, ProfileButtonSignsInAndOutThroughTheAccountDialog) {
  // One store serves both the window's session source and the account dialog, so a session the
  // dialog saves is the one the window reads.
  auto store = std::make_shared<config::SavedProfileSessionStore>(home.path());
  options.profile_sessions = std::make_shared<ui::window::StoreProfileSessionSource>(store);
  engine::AccountServiceOptions account_options;
  account_options.url = QString::fromStdString(server.base_url()) + "/api/auth.php";
  options.account = std::make_shared<ui::dialogs::AccountServices>();
  options.account->store = store;
  options.account->client = std::make_shared<engine::AccountClient>(account_options);
  options.account->app_dir = home.path();
  server.route("POST", "/api/auth.php",
               ScriptedReply::json(R"({"success":true,"user":{"username":"deniz"},"token":"tok-d3"})"));
  auto& w = ready_window();
  // Set only after start-up, so the change to phi4 can come only from the resolution that follows
  // the sign-in.
  service->set(FakeAutoModelService::Answer{ordered_json{{"default_model", "phi4"}}, false, nullptr});
  const int asked = service->config_requests();

  w.profile_btn->click();
  // The click returns with the dialog still open, so the test can find it and fill it in.
  const auto shown = open_dialogs<ui::dialogs::ProfileDialog>();
  ASSERT_EQ(shown.size(), 1u);
  ui::dialogs::ProfileDialog* dialog = shown.front();
  dialog->username_entry->setText("deniz");
  dialog->password_entry->setText("pw-1234");
  dialog->login_button->click();
  // The dialog's reply comes back through Qt's event queue.
  ASSERT_TRUE(run_until([&] {
    QCoreApplication::processEvents();
    return w.services().ai_engine().model_name() == QStringLiteral("phi4");
  }));
  EXPECT_EQ(w.profile_btn->property("tooltip_text").toString(), QStringLiteral("Signed in to ZeloNet as deniz"));
  EXPECT_EQ(service->config_requests(), asked + 1);
  EXPECT_EQ(config::get_setting_string("remote_api_token", QString()), "tok-d3");

  // Stops the test here if there is no button, since the next line would otherwise crash the whole
  // test program.
  ASSERT_NE(dialog->logout_button, nullptr);
  dialog->logout_button->click();
  ASSERT_TRUE(run_until([&] {
    return w.profile_btn->property("tooltip_text").toString() == QStringLiteral("Open profile to sign in to ZeloNet");
  }));
  EXPECT_EQ(config::get_setting_string("remote_api_token", QString("x")), "");
  // Logging out also removes the saved session's file, not just the token in the settings.
  EXPECT_FALSE(home.exists("user_session.json"));
  dialog->close_button->click();
}

TEST_F(ModelControlsTest, TheContextCommandShowsWhatTheModelWillBeGiven) {
  auto& w = ready_window();
  w.editor_text->setPlainText(QStringLiteral("print('hi')"));
  w.editor_text->selectAll();
  // The command is recognised despite the spaces around it and the capitals.
  w.chat_entry->set_input_text(QStringLiteral("  /CONTEXT "));
  w._send_chat();
  const QString text = transcript();
  EXPECT_TRUE(text.contains(QStringLiteral("🔍 AI CONTEXT DEBUG - AI'ın göreceği her şey")));
  // Both names are given: the choice in the menu and the model it stands for now.
  EXPECT_TRUE(text.contains(QStringLiteral("  Model: Auto Model (effective: qwen3.5:2b)")));
  EXPECT_TRUE(text.contains(QStringLiteral("  Context tokens: 16000")));
  EXPECT_TRUE(text.contains(QStringLiteral("  Current file: (yok)")));
  // The selection is shown with its length: print('hi') has 11 characters.
  EXPECT_TRUE(text.contains(QStringLiteral("  print('hi') (11 chars)")));
  EXPECT_TRUE(text.contains(QStringLiteral("  include_problems_in_ai_context: False")));
  EXPECT_EQ(w.services().chat_history().size(), 0u) << "nothing is sent";
}

TEST_F(ModelControlsTest, TheAgentsLastFileOpensInTheProjectWithoutTakingTheFocus) {
  TempDir project;
  TempDir outside;
  project.write("src/app.js", "console.log(1);\n");
  // The same file name as in the project, so a lookup by name alone would not be noticed as wrong
  // without the full path compared below.
  outside.write("app.js", "x");
  auto& w = make_window();
  advance_to(500);
  ASSERT_TRUE(w.file_manager()->set_root_path(project.path()));
  w.chat_entry->setFocus();
  // The delay starts at 500, so the file is due at 600: still closed at 599, open at 600. The
  // relative path is resolved against the project's root.
  w.agent_ui().open_last_modified_file(QStringLiteral("src/app.js"), 100);
  advance_to(599);
  EXPECT_FALSE(w.open_document().path().has_value()) << "after its delay";
  advance_to(600);
  ASSERT_TRUE(w.open_document().path().has_value());
  EXPECT_EQ(*w.open_document().path(), project.file("src/app.js"));
  EXPECT_EQ(w.editor_text->toPlainText(), QStringLiteral("console.log(1);\n"));
  EXPECT_EQ(w.editor_text->textCursor().blockNumber(), 0) << "at its first line";
  EXPECT_FALSE(w.editor_text->hasFocus());

  // Two ways out of the project are tried, an absolute path and a relative one that climbs with
  // "..". Both must leave the open document as it was.
  w._open_last_modified_file(outside.file("app.js"));
  w._open_last_modified_file(QStringLiteral("../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/app.js"));
  EXPECT_EQ(*w.open_document().path(), project.file("src/app.js")) << "never a file outside the project";
}

TEST_F(ModelControlsTest, CleanUpRemovesTheProjectsEmptyFolders) {
  TempDir project;
  // Only `b` is empty at first; `a` becomes empty once `b` is gone, so the clean-up has to work
  // from the inside out to reach its count of 2.
  ASSERT_TRUE(QDir().mkpath(project.file("a/b")));
  // Also a chain of empty folders, but under .git, where the clean-up must remove nothing.
  ASSERT_TRUE(QDir().mkpath(project.file(".git/refs/heads")));
  auto& w = make_window();
  // Without a project root there is nothing to walk, and the count is 0.
  EXPECT_EQ(w._cleanup_empty_dirs(), 0) << "no project";
  ASSERT_TRUE(w.file_manager()->set_root_path(project.path()));
  EXPECT_EQ(w._cleanup_empty_dirs(), 2);
  EXPECT_FALSE(project.exists("a"));
  EXPECT_TRUE(project.exists(".git/refs/heads"));
}

}  // namespace
}  // namespace zelo::test::window
