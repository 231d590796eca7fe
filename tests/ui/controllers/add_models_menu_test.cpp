// The "Add Models" popup and its dialogs, offscreen, against a fake window
// and the real engine listing from loopback stand-ins of the providers: the
// popup's entries, the key dialogs (masked fields, what Save stores, Test on
// the saved key), the work on the window's workers with its lines in order,
// the pull prompt, and a Kimi chat that uses what its dialog stored.
#include "ui/controllers/add_models_menu.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "core/agent/worker_threads.h"
#include "core/config/provider_settings.h"
#include "core/config/secret_store.h"
#include "core/config/settings_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/providers/hosted_provider_router.h"
#include "core/engine/providers/kimi_provider.h"
#include "core/engine/providers/openai_provider.h"
#include "core/engine/providers/provider_listings.h"
#include "support/fake_ui.h"
#include "support/loopback_http_server.h"
#include "ui/controllers/provider_menu_port.h"
#include "ui/dialogs/provider_form_dialog.h"

namespace zelo::ui::controllers {
namespace {

using engine::providers::FormAction;
using nlohmann::ordered_json;
using test::LoopbackHttpServer;
using test::ScriptedReply;

// The window as the popup sees it: what it shows is recorded, posted calls
// wait until the test runs them on its own (the UI) thread.
class FakeProviderMenu final : public ProviderMenuPort {
 public:
  FakeProviderMenu() { button.resize(130, 30); }
  // Stops the threads while the log and poster they post to are still alive; members are destroyed
  // only after this body ends.
  ~FakeProviderMenu() override { workers.stop_all(); }

  // The port's getter is const but hands out a mutable widget. The cast is sound because button
  // itself is not declared const.
  QWidget* add_models_button() const override { return const_cast<QWidget*>(&button); }
  // Stands in for the blocking popup: no nested event loop runs, and choose acts as the user's
  // pick before this returns. With choose unset the popup is only recorded.
  void exec_popup(QMenu& menu) override {
    popups << &menu;
    if (choose) choose(menu);
  }
  std::optional<QString> ask_text(const dialogs::TextPromptRequest& request) override {
    calls << "ask|" + request.title + "|" + request.prompt + "|" + request.confirm_text;
    return answer;
  }
  QStringList available_models() const override { return models; }
  // Replaces the whole list and logs it joined with commas, so an empty list is logged as
  // "models|".
  void set_available_models(const QStringList& list) override {
    models = list;
    calls << "models|" + list.join(',');
  }
  void reload_model_menu() override { calls << "reload"; }
  void write_chat_line(const QString& text, const QString& tag) override { calls << tag + "|" + text; }
  void show_status(const QString& text, turn::MessageType type) override {
    calls << "status:" + turn::message_type_name(type) + "|" + text;
  }
  // Nothing is executed; the command is logged and success is reported, so the caller goes on to
  // whatever follows a started command.
  bool run_in_terminal(const QString& command) override {
    calls << "terminal|" + command;
    return true;
  }
  void refresh_explorer_burst() override { calls << "burst"; }
  void post_to_window(std::function<void()> fn) override { poster.post(std::move(fn)); }
  // The name is logged before the start, on the caller's thread. The log has no lock, so a worker
  // body must go through post_to_window to reach any method here that writes to it.
  bool start_worker(const std::string& name, common::OwnedThread::Body body) override {
    calls << QStringLiteral("worker|%1").arg(QString::fromStdString(name));
    return workers.start(name, std::move(body));
  }

  // The chat lines, without the warning that keys are kept in memory only
  // (this test process has no system store).
  QStringList lines() const {
    // Keeps the "system|" and "error|" entries in their logged order. Status, model and terminal
    // entries are dropped along with the warnings, so counts taken from this list cover chat lines
    // only.
    QStringList out;
    for (const QString& c : calls)
      if (c.startsWith("system|") || c.startsWith("error|")) out << c;
    return out;
  }

  QWidget button;
  // One log for every kind of call, so a test can check the order between, say, a model update and
  // the chat line about it.
  QStringList calls;
  // Two entries that exist before any provider adds its own; tests skip them with mid(2) to see
  // just what was added.
  QStringList models{"Auto Model", "qwen3.5:2b"};
  // No value means the prompt was cancelled.
  std::optional<QString> answer;
  std::function<void(QMenu&)> choose;
  QList<QMenu*> popups;
  test::RecordingUiPoster poster;
  // Declared last, so it is destroyed before the other members that a running body may still use.
  agent::WorkerThreads workers;
};

// The action at "Provider/Entry" (or a top-level entry) of the popup.
QAction* action_at(QMenu& menu, const QString& path) {
  // "OpenAI/Discover Models" gives two parts: the first pass finds the OpenAI entry and steps into
  // its submenu, the second returns the action there. An entry whose own text holds a slash cannot
  // be reached this way.
  const QStringList parts = path.split('/');
  QMenu* current = &menu;
  for (int i = 0; i < parts.size(); ++i) {
    QAction* found = nullptr;
    for (QAction* a : current->actions())
      if (a->text() == parts[i]) found = a;
    // A missing entry gives null, as does a path that goes on below an entry without a submenu.
    if (!found) return nullptr;
    if (i + 1 == parts.size()) return found;
    current = found->menu();
    if (!current) return nullptr;
  }
  // Not reached in practice: split yields at least one part, and the pass for the last part always
  // returns.
  return nullptr;
}

// Wires the real menu to a real engine whose OpenAI and Kimi adapters call the loopback server.
// The settings manager is shared by the whole process, so it is reset both before and after each
// test to keep keys and models from leaking between them.
class AddModelsMenuTest : public ::testing::Test {
 protected:
  AddModelsMenuTest() {
    reset();
    const QString base = QString::fromStdString(server.base_url());
    auto router = std::make_shared<engine::providers::HostedProviderRouter>();
    // The base address replaces the provider's own, so requests for this provider end at the
    // scripted routes.
    router->add_adapter(std::make_shared<engine::providers::OpenAIProvider>(engine::providers::ProviderServices{}, base));
    router->add_adapter(std::make_shared<engine::providers::KimiProvider>(engine::providers::ProviderServices{}, base));
    engine::EngineDependencies deps;
    deps.provider_router = router;
    engine = std::make_unique<engine::AIEngine>(QStringLiteral("qwen3.5:2b"), nullptr, nullptr, deps);
    menu = std::make_unique<AddModelsMenu>(window, std::make_shared<engine::providers::EngineProviderListings>(engine.get()));
  }
  ~AddModelsMenuTest() override {
    // The order matters: first no worker may still run, then the menu goes while the window and
    // engine it was given still exist, and last the settings are put back.
    window.workers.stop_all();
    menu.reset();
    reset();
  }
  static void reset() {
    EXPECT_TRUE(config::get_settings_manager().reset_to_defaults());
    config::get_settings_manager().remove_stored_secrets();
  }
  // Runs posted calls until the window has seen `count` chat lines.
  bool lines_arrive(int count) {
    // Counts all lines since the log was last cleared, not those since the previous wait: after
    // one line from Test, waiting for a line from Save means asking for 2. More lines than asked
    // also end the wait, so tests compare the full list afterwards.
    return window.poster.run_until([&] { return window.lines().size() >= count; });
  }

  // Members are destroyed in reverse order, so the server outlives the engine that calls it, and
  // the window outlives the menu.
  LoopbackHttpServer server;
  std::unique_ptr<engine::AIEngine> engine;
  FakeProviderMenu window;
  std::unique_ptr<AddModelsMenu> menu;
};

TEST_F(AddModelsMenuTest, ThePopupListsEveryProviderThenTheTwoClears) {
  // Built without a parent, so the test owns the popup and must delete it.
  std::unique_ptr<QMenu> popup(menu->build_add_models_menu(nullptr));
  QStringList top;
  for (QAction* a : popup->actions()) top << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(top, (QStringList{"Anthropic", "DeepSeek", "OpenAI", "Kimi", "xAI", "Google", "OpenRouter", "Azure",
                              "Ollama", "-", "Clear APIs", "Clear Discoveries"}));
  const auto entries = [&](const QString& provider) {
    QStringList out;
    for (QAction* a : action_at(*popup, provider)->menu()->actions()) out << a->text();
    return out;
  };
  EXPECT_EQ(entries("OpenAI"), (QStringList{"API Key...", "Discover Models"}));
  EXPECT_EQ(entries("Azure"), (QStringList{"API Settings...", "Discover Deployments"}));
  EXPECT_EQ(entries("Ollama"), (QStringList{"Pull Model...", "Discover Models", "Test"}));
  EXPECT_FALSE(popup->isTearOffEnabled());

  // Showing it again takes the earlier one down.
  window.choose = [](QMenu&) {};
  menu->show_add_models_menu();
  // A QPointer turns null when its object is deleted, which is how the test sees the old popup go.
  QPointer<QMenu> first = menu->models_menu();
  menu->show_add_models_menu();
  EXPECT_NE(menu->models_menu(), first.data());
  // deleteLater takes effect only when its event is delivered. No event loop runs here, so the
  // pending deletes are delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(menu->models_menu()->parentWidget(), &window.button);
}

TEST_F(AddModelsMenuTest, DiscoveryRunsOnAWorkerAndItsLinesArriveInOrder) {
  server.route("GET", "/v1/models", ScriptedReply::json(R"({"data": [{"id": "gpt-4o"}, {"id": "o3"}]})"));
  ASSERT_TRUE(config::set_provider_api_key("openai", "sk-open"));
  // trigger() runs the entry's handler at once, inside show_add_models_menu, so the worker has
  // been asked for by the time that call returns.
  window.choose = [](QMenu& popup) { action_at(popup, "OpenAI/Discover Models")->trigger(); };
  menu->show_add_models_menu();
  EXPECT_TRUE(window.calls.contains("worker|discover_openai"));
  EXPECT_TRUE(window.lines().isEmpty()) << "nothing is shown until the UI thread runs it";
  ASSERT_TRUE(lines_arrive(2));
  EXPECT_EQ(window.lines(), (QStringList{"system|System: openai models added to model menu.\n",
                                         "system|System: OpenAI models discovered: 2\n"}));
  // Both ids from the reply get the "openai:" prefix and go after the entries already there, in
  // the order of the reply.
  EXPECT_EQ(window.models, (QStringList{"Auto Model", "qwen3.5:2b", "openai:gpt-4o", "openai:o3"}));
  // The menu changed before the line that says so.
  EXPECT_LT(window.calls.indexOf("models|Auto Model,qwen3.5:2b,openai:gpt-4o,openai:o3"),
            window.calls.indexOf("system|System: openai models added to model menu.\n"));
}

TEST_F(AddModelsMenuTest, ThePlainKeyDialogMasksSavesAndTestsTheSavedKey) {
  server.route("GET", "/v1/models", ScriptedReply::json(R"({"data": [{"id": "gpt-4o"}]})"));
  ASSERT_TRUE(config::set_provider_api_key("openai", "sk-saved"));
  menu->_open_provider_api_dialog("OpenAI");
  QPointer<dialogs::ProviderFormDialog> dialog = menu->open_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "OpenAI: API Key");
  QLineEdit* key = dialog->text_field("api_key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  EXPECT_EQ(key->text(), "sk-saved");
  // What the field draws: one "*" per character of the saved key.
  EXPECT_EQ(key->displayText(), QString(8, '*'));

  // Test runs on the saved key, not on what is typed.
  key->setText("sk-typed");
  dialog->button(FormAction::Test)->click();
  ASSERT_TRUE(lines_arrive(1));
  EXPECT_EQ(window.lines(), QStringList{"system|System: OpenAI key OK. Models: 1\n"});
  // The header the server received shows which key was used: the saved one, although the field
  // held "sk-typed" at the click.
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer sk-saved");
  EXPECT_TRUE(dialog) << "Test leaves the dialog open";

  // Enter saves the cleaned key and closes the dialog.
  key->setText("  \"Bearer sk-new\" ");
  QTest::keyClick(key, Qt::Key_Return);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull());
  ASSERT_TRUE(lines_arrive(2));
  EXPECT_EQ(window.lines().mid(1), QStringList{"system|System: OpenAI models added to model menu.\n"});
  EXPECT_EQ(config::get_provider_api_key("openai"), "sk-new");
  // This process keeps keys in memory only: one line says so, and nothing
  // says "saved".
  EXPECT_EQ(window.calls.filter("API key").size(), 1) << window.calls.join("").toStdString();
  EXPECT_TRUE(window.calls.contains(
      "warning|System: OpenAI API key kept until the application closes: no system credential store is available.\n"));
  // The server lists only gpt-4o, so the second name shows that Save adds a built-in list and not
  // the discovered one.
  EXPECT_EQ(window.models.mid(2), (QStringList{"openai:gpt-4o", "openai:gpt-4.1-mini"})) << "the suggestions";
  // The new key may not appear in anything the window was given to show or run.
  for (const QString& call : window.calls) EXPECT_FALSE(call.contains("sk-new")) << call.toStdString();
}

TEST_F(AddModelsMenuTest, AnthropicAndAzureDialogsStoreTheirRecords) {
  ASSERT_TRUE(config::set_provider_api_key("anthropic", "sk-ant"));
  menu->_open_provider_api_dialog("Anthropic");
  dialogs::ProviderFormDialog* dialog = menu->open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Anthropic: API + Advanced");
  dialog->text_field("api_key")->clear();
  // Values outside the allowed range are moved to its lower limit instead of being refused: 10 is
  // stored as 32 below, and -5 as 0. The text fields after them are stored in lower case, the mode
  // also without its leading space.
  dialog->text_field("cache_min_chars")->setText("10");
  dialog->text_field("cache_max_user_messages")->setText("-5");
  dialog->text_field("cache_mode")->setText(" AUTO");
  dialog->text_field("cache_ttl")->setText("5M");
  dialog->check_box("cache_system")->setChecked(false);
  // Enter in another field than the key does not save.
  QTest::keyClick(dialog->text_field("cache_ttl"), Qt::Key_Return);
  EXPECT_EQ(menu->open_dialog(), dialog);
  dialog->button(FormAction::Save)->click();
  // One line only: with the key field empty, Save reports the advanced settings and adds no line
  // about models.
  ASSERT_TRUE(lines_arrive(1));
  EXPECT_EQ(window.lines(), QStringList{"system|System: Anthropic advanced settings saved.\n"});
  EXPECT_EQ(config::get_provider_api_key("anthropic"), "sk-ant") << "an empty key field keeps the saved key";
  const ordered_json record = config::get_provider_config("anthropic");
  EXPECT_EQ(record["cache_min_chars"], 32);
  EXPECT_EQ(record["cache_max_user_messages"], 0);
  EXPECT_EQ(record["cache_mode"], "auto");
  EXPECT_EQ(record["cache_ttl"], "5m");
  EXPECT_EQ(record["cache_system"], false);

  // Starts the line count at zero again, so the wait below counts Azure's lines alone.
  window.calls.clear();
  menu->_open_provider_api_dialog("Azure");
  dialog = menu->open_dialog();
  EXPECT_EQ(dialog->windowTitle(), "Azure: API Settings");
  // A widget has focus only in an active window, and an offscreen window may never become active;
  // the focus is checked just when it can be.
  EXPECT_TRUE(dialog->text_field("endpoint")->hasFocus() || !dialog->isActiveWindow());
  dialog->text_field("api_key")->setText("az-key");
  QTest::keyClick(dialog->text_field("endpoint"), Qt::Key_Return);  // Enter saves in any field
  ASSERT_TRUE(lines_arrive(2));
  EXPECT_EQ(window.lines(), (QStringList{"system|System: Azure settings saved.\n",
                                         "system|System: azure models added to model menu.\n"}));
  EXPECT_TRUE(window.calls.contains("warning|System: Azure API key kept until the application closes: no system "
                                    "credential store is available.\n"));
  // Compares the whole record, so it also proves that the key is not stored among the plain
  // settings, and that an empty endpoint is accepted and kept.
  EXPECT_EQ(config::get_provider_config("azure"), (ordered_json{{"endpoint", ""}, {"api_version", "2024-02-15-preview"}}));
  EXPECT_TRUE(window.models.contains("azure:openai-gpt-4o"));
}

// A provider's dialog holds the provider's settings as they were when it
// opened: a second one open beside it would write that stale copy back over
// the first one's Save. The menu raises the open one instead; another
// provider's dialog is a window of its own.
TEST_F(AddModelsMenuTest, OneKeyDialogPerProviderAtATime) {
  menu->_open_provider_api_dialog("Azure");
  QPointer<dialogs::ProviderFormDialog> first = menu->open_dialog();
  ASSERT_TRUE(first);
  // Unsaved text marks this dialog: it must survive the second press, and must be gone from a
  // dialog opened after closing.
  first->text_field("endpoint")->setText("https://typed.example");
  menu->_open_provider_api_dialog("Azure");
  EXPECT_EQ(menu->open_dialog(), first.data());
  EXPECT_EQ(first->text_field("endpoint")->text(), "https://typed.example") << "what was typed stays";
  int azure_dialogs = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // topLevelWidgets also returns hidden windows and those of other kinds, so only visible forms
    // for this provider are counted.
    if (auto* d = qobject_cast<dialogs::ProviderFormDialog*>(w); d && d->isVisible() && d->form().provider_id == "azure")
      ++azure_dialogs;
  }
  EXPECT_EQ(azure_dialogs, 1);

  menu->_open_provider_api_dialog("OpenAI");
  QPointer<dialogs::ProviderFormDialog> other = menu->open_dialog();
  ASSERT_TRUE(other);
  EXPECT_NE(other.data(), first.data());
  EXPECT_TRUE(first->isVisible());

  // Closed, the next press opens a new one.
  first->close();
  // Delivers the pending delete, so the closed dialog is really gone before the provider is opened
  // again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  menu->_open_provider_api_dialog("Azure");
  ASSERT_TRUE(menu->open_dialog());
  EXPECT_EQ(menu->open_dialog()->form().provider_id, "azure");
  // Closing is not saving: the new form is filled from the settings, not from what was typed
  // earlier.
  EXPECT_NE(menu->open_dialog()->text_field("endpoint")->text(), "https://typed.example");
  menu->open_dialog()->close();
  other->close();
}

TEST_F(AddModelsMenuTest, AKimiChatUsesWhatItsDialogStored) {
  server.route("POST", "/v1/chat/completions",
               ScriptedReply::json(R"({"choices": [{"message": {"role": "assistant", "content": "merhaba"}}]})"));
  menu->_open_provider_api_dialog("Kimi");
  dialogs::ProviderFormDialog* dialog = menu->open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->text_field("base_url")->text(), "https://api.moonshot.ai");
  dialog->text_field("api_key")->setText("'sk-kimi'");
  // Both trailing slashes must be dropped before storing; the record below equals the bare server
  // address, to which the request path is then added.
  dialog->text_field("base_url")->setText(QString::fromStdString(server.base_url()) + "//");
  dialog->text_field("api_flavor")->setText("OPENAI_RESPONSES");
  // Text that is not a number does not block Save; the temperature is stored as 1.0.
  dialog->text_field("default_temperature")->setText("abc");
  dialog->button(FormAction::Save)->click();
  ASSERT_TRUE(lines_arrive(1));
  EXPECT_EQ(window.lines(), QStringList{"system|System: Kimi advanced settings saved.\n"});
  EXPECT_TRUE(window.calls.contains("warning|System: Kimi API key kept until the application closes: no system "
                                    "credential store is available.\n"));
  const ordered_json record = config::get_provider_config("kimi");
  EXPECT_EQ(record["base_url"], server.base_url());
  EXPECT_EQ(record["api_flavor"], "openai_responses");
  EXPECT_EQ(record["default_temperature"], 1.0);

  const engine::ModelMessages messages{engine::ModelMessage::user("selam")};
  // The part before the colon picks the provider; only "moonshot-v1-8k" is sent as the model.
  engine->set_model_name("kimi:moonshot-v1-8k");
  EXPECT_EQ(engine->chat_text(messages), "merhaba");
  // Kept in a local because sent refers into it.
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  const auto& sent = requests.back();
  // The stored flavour does not change the path: the request still goes to chat completions, and
  // the difference checked below is the name of the token limit.
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-kimi");
  const ordered_json body = ordered_json::parse(sent.body);
  EXPECT_EQ(body["model"], "moonshot-v1-8k");
  EXPECT_TRUE(body.contains("max_completion_tokens")) << "the responses flavour names its limit so";
  EXPECT_FALSE(body.contains("max_tokens"));
}

TEST_F(AddModelsMenuTest, ThePullAsksForANameAndHandsItToTheTerminal) {
  window.answer = QStringLiteral("qwen2.5:latest");
  window.choose = [](QMenu& popup) { action_at(popup, "Ollama/Pull Model...")->trigger(); };
  menu->show_add_models_menu();
  window.poster.run_all();
  // The whole log is compared, so this also proves that no worker is started. The name is quoted
  // for the shell in the command, but not in the chat line.
  EXPECT_EQ(window.calls, (QStringList{"ask|Ollama: Pull Model|Model name (e.g. qwen2.5:latest)|Pull",
                                      "system|System: ollama pull qwen2.5:latest\n",
                                      "terminal|ollama pull 'qwen2.5:latest'", "burst"}));

  window.calls.clear();
  // A shell would expand this text, so the name is refused with an error line before any command
  // is built for the terminal.
  window.answer = QStringLiteral("$(touch x)");
  menu->_open_ollama_pull_dialog();
  window.poster.run_all();
  ASSERT_EQ(window.lines().size(), 1);
  EXPECT_TRUE(window.lines()[0].startsWith("error|System: \"$(touch x)\" is not a valid model name"));
  EXPECT_FALSE(window.calls.join('\n').contains("terminal|"));

  window.calls.clear();
  window.answer.reset();  // cancelled
  menu->_open_ollama_pull_dialog();
  // Only the prompt itself is logged: cancelling gives no chat line, no error and no command.
  EXPECT_EQ(window.calls.size(), 1);
}

TEST_F(AddModelsMenuTest, ClearDiscoveriesEmptiesTheMenuAndReloadsIt) {
  // The model is put both in the stored settings and in the window's list, since clearing has to
  // empty the two of them.
  config::set_provider_models("openai", ordered_json::array({"gpt-4o"}));
  window.models << "openai:gpt-4o";
  menu->_clear_all_discoveries();
  ASSERT_TRUE(lines_arrive(1));
  // Skips the first logged call and fixes the order of the rest: the list is emptied completely,
  // "Auto Model" included, then the menu is reloaded, and only then is the result reported.
  EXPECT_EQ(window.calls.mid(1), (QStringList{"models|", "reload", "system|System: All discovered models cleared\n"}));
  EXPECT_TRUE(config::get_provider_models("openai").empty());
}

}  // namespace
}  // namespace zelo::ui::controllers
