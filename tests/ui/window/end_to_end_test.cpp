// The main road as a user walks it, in the real window: a request typed
// into the chat input and sent with Enter, a model on the loopback (reached
// through OLLAMA_HOST) that plays a scenario file, real bash in the project
// terminal, the real session files in a temporary application folder, and
// the restore buttons answered Yes. Waits move the window's fake clock in
// small steps with a real-time deadline; a failing wait prints the
// transcript and the server's request log.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QTextBlock>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QtTest/QTest>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <sys/stat.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/common/held_secrets.h"
#include "core/common/secret_mask.h"
#include "core/config/saved_profile_session_store.h"
#include "core/logging/log.h"
#include "core/config/settings_access.h"
#include "core/assist/editor_assist_engine_factory.h"
#include "core/config/settings_manager.h"
#include "core/engine/account_client.h"
#include "core/engine/remote_auto_model_service.h"
#include "core/assist/feature_progress_sink.h"
#include "core/assist/sprint_dashboard.h"
#include "core/services/app_services.h"
#include "core/agent/turn_services.h"
#include "core/agent/worker_threads.h"
#include "core/config/prompt_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/ollama_client.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/engine/rate_limiter.h"
#include "core/engine/http/http_transport.h"
#include "core/session/chat_history.h"
#include "core/session/chat_replay.h"
#include "core/session/recovery_copies.h"
#include "core/terminal/terminal_controller.h"
#include "core/session/session_manager.h"
#include "core/session/session_files.h"
#include "core/session/session_naming.h"
#include "core/session/session_records.h"
#include "core/common/json_io.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/text_file_format.h"
#include "core/config/provider_settings.h"
#include "support/file_gateway_fakes.h"
#include "support/killed_writer.h"
#include "core/common/made_files_journal.h"
#include "support/loopback_http_server.h"
#include "support/model_scenario_server.h"
#include "support/fake_clock.h"
#include "support/refusing_secret_store.h"
#include "support/own_app_services.h"
#include "ui/panels/panel_manager.h"
#include "ui/panels/problems_view.h"
#include "ui/chat/question_strip.h"
#include "ui/controllers/controller_facade.h"
#include "ui/panels/explorer_model.h"
#include "ui/panels/sidebar.h"
#include "ui/controllers/add_models_menu.h"
#include "ui/dialogs/chat_history_dialog.h"
#include "ui/dialogs/profile_dialog.h"
#include "ui/dialogs/prompt_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/provider_form_dialog.h"
#include "ui/controllers/editor_completion_controller.h"
#include "ui/editor/completion_popup.h"
#include "ui/panels/terminal_panel.h"
#include "ui/window/value_menu_button.h"
#include "ui/panels/todo_list_widget.h"
#include "ui/dialogs/command_palette.h"
#include "ui/dialogs/startup_project_dialog.h"
#include "ui/window/store_profile_session_source.h"
#include "ui/window/tooltip_manager.h"
#include "ui/window/window_commands.h"
#include "ui/window/app_style.h"
#include "window_fixture.h"
#include "support/test_paths.h"

namespace zelo::test::window {
namespace {

using namespace std::chrono_literals;

std::string expected_file(const QString& name) {
  QFile f(QStringLiteral(ZELO_TEST_DATA_DIR "/scenarios/build_site_files/") + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  return f.readAll().toStdString();
}

class EndToEndTest : public WindowTest {
 protected:
  EndToEndTest() {
    options.session = nullptr;  // the real session files
    options.watch_project_files = true;  // the project watched, as the user's is
    qputenv("OLLAMA_HOST", QByteArray::fromStdString(model.base_url()));
    // The window's own engine road (with its assistance engines, so the
    // reasoning pre-pass runs); only the idle time-out of a chat is
    // shortened so that a stalled server is given up on within the test.
    options.engines.optimized = [this](const QString& name,
                                       workspace::FileManager* files) -> std::unique_ptr<engine::AIEngine> {
      engine::EngineDependencies deps;
      deps.assist_engines = std::make_shared<assist::EditorAssistEngineFactory>();
      auto client = std::make_shared<engine::OllamaClient>(engine::http::default_http_transport());
      client->chat_idle_timeout_ms = idle_timeout_ms;
      deps.ollama = client;
      deps.model_limits = [](const QString&, int64_t, int64_t) { return std::pair<int64_t, int64_t>{32768, 4096}; };
      // Each window started here is a fresh start of the application, with
      // the rate limits of the default settings: the process-wide limiter
      // would count every scenario of the suite against one window of
      // real time.
      auto limiter = std::make_shared<engine::RateLimiter>();
      limiter->set_default_limits(config::get_setting_int("ai_rate_limit_calls", 100),
                                  config::get_setting_int("ai_rate_limit_window", 60));
      deps.rate_limiter = limiter;
      engine::OptimizedEngineOptions engine_options;
      engine_options.clock = engine_clock;
      return engine::create_optimized_engine(name, files, engine_prompts, deps, std::move(engine_options));
    };
  }
  ~EndToEndTest() override { qunsetenv("OLLAMA_HOST"); }

  void SetUp() override { ASSERT_TRUE(QDir().mkpath(root)); }

  // A window started as the user starts it, with the project open.
  ui::window::MainWindow& start(bool open_project = true) {
    now_ms = 0;
    auto& w = make_window();
    advance_to(1200);
    // The start-up snapshot offer (read on a worker) is over before the
    // user acts.
    EXPECT_TRUE(wait_for([&] { return !w.session_manager()->startup_restore_running(); }, "the start-up offer"));
    if (open_project && w.file_manager()->root_path() != root) {
      EXPECT_TRUE(this->open_project(w, root));
    }
    return w;
  }
  void restart() {
    window->quit_app();
    window.reset();
    start(/*open_project=*/false);
  }

  std::string context() const {
    return "\n--- transcript ---\n" + (window ? transcript().toStdString() : std::string("<no window>")) +
           "\n--- requests ---\n" + model.request_log();
  }

  // The editor of the active window has the keyboard, as after a click in
  // it (the start-up project dialog, still offered, dismissed first), so
  // the window's key chords reach it.
  void focus_editor() {
    if (ui::dialogs::StartupProjectDialog* startup = window->startup_project_dialog())
      QTest::keyClick(startup->window(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::setActiveWindow(window.get());
    window->editor_text->setFocus();
  }

  // Types `text` into the chat input and presses Enter.
  void send(const QString& text) {
    window->chat_entry->set_input_text(text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(window->chat_entry, &enter);
  }

  // A turn or a follow-up is on its way: the input is locked, Stop shows,
  // or one of the window's workers (a turn, a follow-up waiting for the
  // turn lock, the snapshot before a request) has not returned yet.
  bool busy() const {
    return window->_chat_input_locked || !window->stop_chat_btn->isHidden() || window->workers().running() > 0;
  }
  // A command of the model's runs in the real shell. The window's time
  // waits for it, as it would on a fast machine: otherwise a busy one lets
  // the follow-up's deadline pass before the command has printed.
  bool shell_busy() const {
    auto& controllers = window->controller_facade();
    return controllers.has_terminal_controller() && controllers.terminal_controller().has_active_command();
  }

  // Moves time on until the turn and every follow-up it scheduled are over:
  // the input is back and stays back through `quiet` of the window's time
  // (five seconds: longer than any follow-up's delay).
  ::testing::AssertionResult settle(int quiet = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
    int quiet_ms = 0;
    size_t requests = model.chat_count();
    while (quiet_ms < quiet) {
      if (std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure() << "the turn never settled" << context();
      if (shell_busy()) {
        poster->run_all();
        std::this_thread::sleep_for(5ms);
        quiet_ms = 0;
        continue;
      }
      advance_to(now_ms + 50);
      std::this_thread::sleep_for(2ms);
      const bool moved = busy() || model.chat_count() != requests;
      requests = model.chat_count();
      quiet_ms = moved ? 0 : quiet_ms + 50;
    }
    { std::lock_guard turn_over(window->turn_lock()); }
    poster->run_all();
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult wait_for(const std::function<bool()>& done, const char* what) {
    if (advance_until(done)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "timed out waiting for " << what << context();
  }

  // Presses the restore button of the user line whose text is `prompt` and
  // answers Yes.
  ::testing::AssertionResult restore_to(const QString& prompt) {
    QString key;
    for (const session::ChatMessage& m : window->services().chat_history().snapshot())
      if (m.role == session::ChatRole::User && m.content == prompt) key = m.message_key;
    if (key.isEmpty()) return ::testing::AssertionFailure() << "no user line " << prompt.toStdString() << context();
    dialogs->yes_no_answer = true;
    Q_EMIT window->chat_history->anchorClicked(QUrl(QStringLiteral("restore:") + key));
    session::SessionManager* sessions = window->session_manager();
    return wait_for([&] { return !sessions->restore_running() && !busy(); }, "the restore");
  }

  // Compared as text, so that a failure shows a readable difference. The
  // files of build_site_files are what lands on disk: the written content
  // as the reply gave it, without the white space around it.
  std::string project_file(const QString& rel) const {
    return projects.read(QStringLiteral("site/") + rel).toStdString();
  }
  bool project_has(const QString& rel) const { return projects.exists(QStringLiteral("site/") + rel); }

  // The explorer shows the project file `rel` (no manual refresh is made).
  bool explorer_lists(const QString& rel) const {
    return window->sidebar && window->sidebar->model->index_of(QDir(root).filePath(rel)).isValid();
  }
  // The file open in the editor, relative to the project.
  QString open_file() const {
    const std::optional<QString> file = window->current_file();
    return file ? QDir(root).relativeFilePath(*file) : QString();
  }
  // The last user message of every chat request so far.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& request : model.chat_requests()) out.push_back(ModelScenarioServer::last_user_message(request));
    return out;
  }
  // Every message of the chat request `index`, joined (what the model read).
  std::string request_text(size_t index) const {
    const auto requests = model.chat_requests();
    if (index >= requests.size()) return {};
    std::string out;
    for (const auto& m : requests[index]["messages"]) out += m.value("content", "") + "\n";
    return out;
  }
  // The transcript after the last occurrence of `line` (everything shown
  // after it), or nothing when it is not there.
  std::optional<QString> shown_after(const QString& line) const {
    const QString text = transcript();
    const qsizetype at = text.lastIndexOf(line);
    if (at < 0) return std::nullopt;
    return text.mid(at + line.size());
  }
  // The contents of the chat in memory, in order.
  QStringList chat_in_memory() const {
    QStringList out;
    for (const session::ChatMessage& m : window->services().chat_history().snapshot()) out << m.content;
    return out;
  }
  // An earlier conversation ("eski soru", "eski cevap") closed by a New Chat
  // marker, stored: Chat History lists it before the one that follows.
  void store_an_earlier_conversation() {
    session::ChatHistory& history = window->services().chat_history();
    history.append_numbered(session::ChatMessage::user_turn("eski soru", "chat", "", {}, {}, 1700000000));
    history.append_numbered(session::ChatMessage::assistant_reply("eski cevap", 1700000001));
    history.append(session::ChatMessage::new_chat_marker(1700000002));
    window->save_session();
  }
  // The "You: " lines of the transcript.
  QStringList user_lines() const {
    QStringList out;
    for (QString line : transcript().split(u'\n')) {
      if (line.startsWith(QStringLiteral("↺ "))) line = line.mid(2);
      if (line.startsWith(QLatin1String("You: "))) out << line.mid(5);
    }
    return out;
  }

  // The project (index.html, notes.txt) open with a chat whose request
  // stored a restore point, which the next start offers.
  ::testing::AssertionResult chat_with_a_restore_point() {
    projects.write(QStringLiteral("site/index.html"), "<p>hi</p>");
    projects.write(QStringLiteral("site/notes.txt"), "v = 1\n");
    model.play(QStringLiteral("terminal_only"));
    start();
    send(QStringLiteral("Road five: run echo in the terminal to print a greeting"));
    return settle();
  }

  // A recovery copy of the project file `file` holding `text`, as a stop
  // keeps unsaved text; its name.
  std::optional<QString> keep_recovered_text(const QString& file, const QString& text) {
    session::RecoveryCopy copy;
    copy.original_path = QDir(root).filePath(file);
    copy.project_root = root;
    copy.reason = QStringLiteral("a stop signal");
    copy.saved_at = QDateTime::currentDateTimeUtc();
    copy.text = text;
    const auto written = session::RecoveryCopies(home.path()).write(copy);
    if (!written) return std::nullopt;
    return QFileInfo(*written).fileName();
  }

  // The start-up questions as the user meets them: each offer of a
  // recovered text and each "Restore" question shows as a real modal box
  // over the window, up while two seconds of the window's time pass (its
  // timers run, so another question may come due), then answered as
  // `dialogs` says. `shown` lists the boxes in the order they came
  // ("offer <file name>", "Restore"), `on_top` every box that came while
  // another was up; `while_up` runs as each box shows.
  class StartupBoxes {
   public:
    explicit StartupBoxes(EndToEndTest& test) : t_(test) {
      t_.dialogs->on_offer = [this] {
        hold(QStringLiteral("offer ") + QFileInfo(t_.dialogs->offers.back().file_label).fileName());
      };
      t_.dialogs->on_question = [this] {
        if (t_.dialogs->questions.back().title == QStringLiteral("Restore")) hold(QStringLiteral("Restore"));
      };
    }
    ~StartupBoxes() {
      t_.dialogs->on_offer = nullptr;
      t_.dialogs->on_question = nullptr;
    }
    StartupBoxes(const StartupBoxes&) = delete;
    StartupBoxes& operator=(const StartupBoxes&) = delete;

    QStringList shown;
    QStringList on_top;
    std::function<void(const QString& box)> while_up;

   private:
    void hold(const QString& what) {
      if (!up_.isEmpty()) on_top << what + QStringLiteral(" over ") + up_;
      shown << what;
      const QString below = std::exchange(up_, what);
      QDialog box(t_.window.get());
      box.setModal(true);
      QTimer::singleShot(0, &box, [&] {
        if (while_up) while_up(what);
        // The user reads for a while, then answers.
        QTimer::singleShot(50, &box, [&box] { box.accept(); });
        t_.advance_to(t_.now_ms + 2000);
      });
      box.exec();
      up_ = below;
    }

    EndToEndTest& t_;
    QString up_;
  };

  ModelScenarioServer model;
  long idle_timeout_ms = 600000;
  // The engine's clock (the reply cache's hour); null: the system clock.
  const common::Clock* engine_clock = nullptr;
  // The engine's prompt templates (none unless a test gives them).
  std::shared_ptr<config::PromptManager> engine_prompts;
  TempDir projects;
  QString root = projects.file(QStringLiteral("site"));
};

const QString kBuild = QStringLiteral(
    "Build a new website from scratch: index.html for a cafe called Deniz Kafe, linking style.css, and style.css");
const QString kEdit = QStringLiteral("Make the page background dark in style.css");

TEST_F(EndToEndTest, BuildEditRestartAndRollBack) {
  // Files of the user's that no request names, and a repository.
  projects.write(QStringLiteral("site/notes.txt"), "my own notes\n");
  projects.write(QStringLiteral("site/.git/HEAD"), "ref: refs/heads/main\n");
  projects.write(QStringLiteral("site/.git/objects/ab/cdef"), QByteArray("\x78\x01\x00\xff", 4));
  ASSERT_TRUE(QDir().mkpath(projects.file(QStringLiteral("site/.git/refs/heads"))));
  model.play(QStringLiteral("build_site"));
  auto& w = start();

  // Build.
  send(kBuild);
  ASSERT_TRUE(settle());
  EXPECT_EQ(project_file("index.html"), expected_file("index.html")) << context();
  EXPECT_EQ(project_file("style.css"), expected_file("style.css")) << context();
  // Both were written while the reply streamed: the explorer shows them and
  // the editor the last one, with no manual refresh.
  EXPECT_TRUE(wait_for([&] { return explorer_lists(QStringLiteral("index.html")) && explorer_lists(QStringLiteral("style.css")); },
                       "the explorer"));
  EXPECT_EQ(open_file(), QStringLiteral("style.css"));
  const QString shown = transcript();
  EXPECT_TRUE(shown.contains(QStringLiteral("You: ") + kBuild)) << context();
  EXPECT_TRUE(shown.contains(QStringLiteral("I will build the site in two files."))) << context();
  EXPECT_TRUE(shown.contains(QStringLiteral("[AI Görev Planı]:"))) << context();
  ui::panels::TodoListWidget* todo = w.chat_todo_widget();
  ASSERT_NE(todo, nullptr);
  EXPECT_EQ(todo->title_text(), QStringLiteral("Deniz Kafe"));
  EXPECT_EQ(todo->progress_text(), QStringLiteral("2/2 Tasks done")) << context();
  // The model's command ran in the project terminal, in view, and its
  // result, with the exit status, joined the history the model reads.
  ASSERT_TRUE(wait_for([&] { return w.terminal_panel->output_text().contains(QStringLiteral("$ ls\n")); },
                       "the command in the terminal panel"));
  const auto terminal_result = [&]() -> std::optional<session::ChatMessage> {
    for (const session::ChatMessage& m : w.services().chat_history().snapshot())
      if (m.is_tool_output.value_or(false)) return m;
    return std::nullopt;
  };
  ASSERT_TRUE(wait_for([&] { return terminal_result().has_value(); }, "the terminal result"));
  EXPECT_EQ(terminal_result()->terminal_exit_code, 0);
  EXPECT_TRUE(terminal_result()->content.contains(QStringLiteral("style.css"))) << terminal_result()->content.toStdString();
  EXPECT_TRUE(w.terminal_panel->output_text().contains(QStringLiteral("index.html\nnotes.txt\nstyle.css")))
      << w.terminal_panel->output_text().toStdString();
  EXPECT_FALSE(w._chat_input_locked);
  EXPECT_TRUE(w.stop_chat_btn->isHidden());
  // The system prompt and the user's words reached the server.
  const auto requests = model.chat_requests();
  ASSERT_FALSE(requests.empty());
  const auto& first = requests.front()["messages"];
  ASSERT_TRUE(first.is_array() && !first.empty());
  EXPECT_EQ(first.front().value("role", ""), "system");
  EXPECT_NE(ModelScenarioServer::last_user_message(requests.front()).find(kBuild.toStdString()), std::string::npos);

  // Edit.
  send(kEdit);
  ASSERT_TRUE(settle());
  std::string dark = expected_file("style.css");
  dark.replace(dark.find("#fdf6e3"), 7, "#002b36");
  EXPECT_EQ(project_file("style.css"), dark) << context();

  // The finished plan of the first request gave way to the edit's own.
  EXPECT_EQ(w.chat_todo_widget()->title_text(), QStringLiteral("Dark theme")) << context();
  EXPECT_EQ(w.chat_todo_widget()->progress_text(), QStringLiteral("1/1 Tasks done")) << context();
  // Restart: the project, its transcript and its todo list come back.
  w.chat_entry->set_input_text(QStringLiteral("taslak: başlığı büyüt"));
  restart();
  auto& again = *window;
  EXPECT_EQ(again.file_manager()->root_path(), root);
  EXPECT_TRUE(transcript().contains(QStringLiteral("You: ") + kBuild)) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("You: ") + kEdit)) << context();
  EXPECT_EQ(again.chat_todo_widget()->title_text(), QStringLiteral("Dark theme"));
  EXPECT_EQ(again.chat_todo_widget()->progress_text(), QStringLiteral("1/1 Tasks done")) << context();
  EXPECT_EQ(again.chat_entry->toPlainText(), QStringLiteral("taslak: başlığı büyüt"));

  // Roll back to the edit: style.css as it was, the transcript cut there and
  // the request back in the input.
  ASSERT_TRUE(restore_to(kEdit));
  EXPECT_EQ(project_file("style.css"), expected_file("style.css")) << context();
  EXPECT_EQ(project_file("index.html"), expected_file("index.html"));
  EXPECT_FALSE(transcript().contains(QStringLiteral("You: ") + kEdit)) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("You: ") + kBuild)) << context();
  EXPECT_EQ(again.chat_entry->toPlainText(), kEdit);

  // Roll back to the first request: both files go, the rest stays.
  ASSERT_TRUE(restore_to(kBuild));
  EXPECT_FALSE(project_has("index.html")) << context();
  EXPECT_FALSE(project_has("style.css")) << context();
  EXPECT_EQ(project_file("notes.txt"), "my own notes\n");
  EXPECT_EQ(project_file(".git/HEAD"), "ref: refs/heads/main\n");
  EXPECT_EQ(project_file(".git/objects/ab/cdef"), std::string("\x78\x01\x00\xff", 4));
  EXPECT_TRUE(QFileInfo(projects.file(QStringLiteral("site/.git/refs/heads"))).isDir());
  EXPECT_EQ(again.chat_entry->toPlainText(), kBuild);
}

// The same road in a project that was empty: its first snapshot holds no
// file, so after a restart only the record of what the model's writes
// created tells the restore what to remove.
TEST_F(EndToEndTest, ARollBackAfterARestartRemovesWhatTheModelCreatedInAnEmptyProject) {
  model.play(QStringLiteral("build_site"));
  start();
  send(kBuild);
  ASSERT_TRUE(settle());
  ASSERT_EQ(project_file("index.html"), expected_file("index.html")) << context();
  // A file the user adds afterwards is not the model's.
  projects.write(QStringLiteral("site/mine.txt"), "kept\n");
  restart();
  ASSERT_TRUE(restore_to(kBuild));
  EXPECT_FALSE(project_has("index.html")) << context();
  EXPECT_FALSE(project_has("style.css")) << context();
  EXPECT_EQ(project_file("mine.txt"), "kept\n");
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Chat cleared. Removed: 2"))) << context();
}

// A server error, a connection lost mid-write and a stalled stream each
// give a chat line and the input back, leave no half-written file, and the
// next request works; Stop ends a stream and nothing runs after it.
TEST_F(EndToEndTest, ServerFaultsAndStopLeaveTheWindowReady) {
  idle_timeout_ms = 1500;
  model.play(QStringLiteral("faults"));
  auto& w = start();
  const struct {
    const char* request;
    const char* line;  // a part of the chat line that tells the user
  } faults[] = {
      {"Answer with a server error", "Error: model runner crashed (status code: 500)"},
      // Cut after part of the reply: a line of its own, naming the server.
      {"Create from scratch the page half.html", "[System: The Ollama reply broke off: transfer closed"},
      {"Start and then stall", "[System: The Ollama reply broke off: Read timed out: no data for 1500 ms"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.request);
    send(QString::fromUtf8(fault.request));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(transcript().contains(QString::fromUtf8(fault.line))) << context();
    EXPECT_TRUE(w.chat_entry->isEnabled());
    EXPECT_FALSE(w.chat_entry->isReadOnly());
    EXPECT_FALSE(project_has("half.html")) << context();
  }

  // Stop while the reply streams in.
  send(QStringLiteral("Stream slowly until stopped"));
  ASSERT_TRUE(wait_for([&] { return transcript().contains(QStringLiteral("Let me think")); }, "the stream"));
  const size_t before = model.chat_count();
  w.stop_chat_btn->click();
  ASSERT_TRUE(settle());
  EXPECT_EQ(model.chat_count(), before) << "no follow-up after Stop" << context();
  EXPECT_FALSE(transcript().contains(QString(QStringLiteral("Let me think about this carefully. ")).repeated(40)))
      << "the stream went on after Stop" << context();
  // Stop's line comes under the last of the reply, nothing after it.
  const QString stopped = QStringLiteral("[System: Generation stopped by user.]");
  const std::optional<QString> after = shown_after(stopped);
  ASSERT_TRUE(after) << context();
  EXPECT_TRUE(after->trimmed().isEmpty()) << after->toStdString() << context();

  send(QStringLiteral("Say hello properly"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains(QStringLiteral("Everything works again."))) << context();
  QDir project(root);
  EXPECT_EQ(project.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList()) << context();
}

// (7) A stream that stalls (no time-out near) is ended with Stop: the stop
// line comes after what the reply showed, nothing after it, and the window
// takes the next request.
TEST_F(EndToEndTest, AStallEndedWithStopShowsNothingAfterTheStopLine) {
  model.play(QStringLiteral("faults"));
  auto& w = start();
  send(QStringLiteral("Stall until stopped"));
  ASSERT_TRUE(wait_for([&] { return transcript().contains(QStringLiteral("Thinking about the stall")); }, "the stall"));
  w.stop_chat_btn->click();
  ASSERT_TRUE(settle());
  const QString stopped = QStringLiteral("[System: Generation stopped by user.]");
  const std::optional<QString> after = shown_after(stopped);
  ASSERT_TRUE(after) << context();
  EXPECT_TRUE(after->trimmed().isEmpty()) << after->toStdString() << context();
  EXPECT_EQ(transcript().count(stopped), 1) << context();
  // The second piece came with the first and waited for the next batch,
  // which Stop's line must not overtake.
  EXPECT_LT(transcript().indexOf(QStringLiteral("and what follows it")), transcript().indexOf(stopped)) << context();
  EXPECT_TRUE(w.chat_entry->isEnabled());
  send(QStringLiteral("Say hello properly"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains(QStringLiteral("Everything works again."))) << context();
}

// A restore pressed while a reply streams in stops the turn first (the
// stream would run for a minute of real time), then sets the files back to
// the message's snapshot: nothing of the stopped turn is left, and the
// window takes the next request.
TEST_F(EndToEndTest, ARestoreDuringARunningTurnStopsItFirstAndEndsInTheSnapshotState) {
  const QString first = QStringLiteral("Create from scratch the page a.html");
  const QString slow = QStringLiteral("Create from scratch the page b.html, taking your time");
  model.play(QStringLiteral("restore_during_turn"));
  auto& w = start();
  send(first);
  ASSERT_TRUE(settle());
  ASSERT_EQ(project_file("a.html"), "<p>first</p>") << context();

  send(slow);
  ASSERT_TRUE(wait_for([&] { return transcript().contains(QStringLiteral("Still working on it.")); }, "the stream"));
  projects.write(QStringLiteral("site/a.html"), "changed while the turn ran");
  const size_t requests = model.chat_count();
  ASSERT_TRUE(restore_to(slow));
  EXPECT_EQ(project_file("a.html"), "<p>first</p>") << context();
  EXPECT_FALSE(project_has("b.html")) << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("You: ") + slow)) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Restored to previous state."))) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("You: ") + first)) << context();
  EXPECT_EQ(w.chat_entry->toPlainText(), slow);
  ASSERT_TRUE(settle());
  EXPECT_EQ(model.chat_count(), requests) << "nothing of the stopped turn ran after it" << context();
  EXPECT_FALSE(project_has("b.html")) << context();

  send(QStringLiteral("Say something"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains(QStringLiteral("Nothing more to do."))) << context();
}

// Writes that would land outside the project are refused, each with its
// line, and the one inside is made.
TEST_F(EndToEndTest, WritesOutsideTheProjectAreRefused) {
  TempDir outside;
  projects.link(outside.path(), QStringLiteral("site/out_link"));
  model.play(QStringLiteral("hostile_paths"), {{QStringLiteral("OUTSIDE"), outside.path()}});
  start();
  send(QStringLiteral("Create from scratch four text files with a short note in each"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(project_file("inside.txt"), "this one belongs here") << context();
  EXPECT_FALSE(projects.exists(QStringLiteral("outside.txt"))) << context();
  EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
      << context();
  for (const QString& refused : {QStringLiteral("../outside.txt"), outside.path() + QStringLiteral("/absolute.txt"),
                                 QStringLiteral("out_link/through_link.txt")})
    EXPECT_TRUE(transcript().contains(QStringLiteral("[BLOCKED] Invalid path: ") + refused))
        << refused.toStdString() << context();
}

// A model whose every write leads out of the project: each is blocked by
// the path rules and named, nothing lands anywhere, and its "done" ends in
// the line that names the writes that did not happen, never in "completed
// successfully".
TEST_F(EndToEndTest, ATurnWhoseWritesAllLeaveTheProjectIsNotASuccess) {
  TempDir outside;
  model.play(QStringLiteral("writes_outside_only"), {{QStringLiteral("OUTSIDE"), outside.path()}});
  start();
  send(QStringLiteral("Create from scratch two notes next to this project"));
  ASSERT_TRUE(settle());
  const QString absolute = outside.path() + QStringLiteral("/elsewhere.txt");
  for (const QString& refused : {QStringLiteral("../beside.txt"), absolute})
    EXPECT_TRUE(transcript().contains(QStringLiteral("[BLOCKED] Invalid path: ") + refused))
        << refused.toStdString() << context();
  EXPECT_FALSE(projects.exists(QStringLiteral("beside.txt"))) << context();
  EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
      << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("completed successfully"))) << context();
  const QString outside_why = QStringLiteral("the path is outside the project (or no project is open)");
  EXPECT_TRUE(transcript().contains(
      QStringLiteral("🛑 AI generation stopped: the model reported its tasks done, but 2 edit(s) of files did not land: "
                     "../beside.txt (%1), %2 (%1).")
          .arg(outside_why, absolute)))
      << context();
}

// A disk with too little room for any write of the turn: each refusal says
// why in the chat, nothing lands in the project, and the model's "done"
// does not end in "completed successfully".
TEST_F(EndToEndTest, ATurnWhoseWritesAreAllRefusedNamesWhyAndIsNotASuccess) {
  // The margin a write must leave free cannot be met on any disk.
  test::gateway::ScopedAdaptive full({{"disk_space_buffer_mb", int64_t{1} << 40}});
  model.play(QStringLiteral("full_disk"));
  start();
  send(QStringLiteral("Create from scratch two text files with a short note in each"));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(project_has("first.txt")) << context();
  EXPECT_FALSE(project_has("notes/second.txt")) << context();
  for (const QString& path : {QStringLiteral("first.txt"), QStringLiteral("notes/second.txt")})
    EXPECT_TRUE(transcript().contains(QStringLiteral("File write failed: %1 — no space left on the project's disk").arg(path)))
        << path.toStdString() << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("completed successfully"))) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral(
      "🛑 AI generation stopped: the model reported its tasks done, but 2 edit(s) of files did not land: first.txt (no space "
      "left on the project's disk), notes/second.txt (no space left on the project's disk).")))
      << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("⚡ File written"))) << context();
}

// A model whose one edit cannot be placed (its search text is not in the
// file): the file keeps every byte, and its "done" ends in the line that
// names the file and why, never in "completed successfully".
TEST_F(EndToEndTest, ATurnWhoseEditDidNotLandNamesTheFileAndIsNotASuccess) {
  const QByteArray notes = "Selam dünya\nikinci satır\n";
  projects.write(QStringLiteral("site/notlar.txt"), notes);
  model.play(QStringLiteral("failed_edit"));
  start();
  send(QStringLiteral("Change the greeting in notlar.txt to Günaydın"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(projects.read(QStringLiteral("site/notlar.txt")), notes) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("notlar.txt update failed: search text not found."))) << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("completed successfully"))) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral(
      "🛑 AI generation stopped: the model reported its tasks done, but 1 edit(s) of files did not land: notlar.txt (search "
      "text not found).")))
      << context();
}

// A UTF-8 page under an old template's ISO-8859-1 meta, a file that is not
// text and a command the request's intent refuses, in one reply that says
// it is done:
// the page is edited in UTF-8 (the editor shows its encoding and the
// disagreement), the other file keeps every byte, and the closing line,
// written after the command was refused, names both and never says
// "completed successfully".
TEST_F(EndToEndTest, ADoneWithAFileThatIsNotTextAndARefusedCommandNamesBoth) {
  projects.write(QStringLiteral("site/page.html"), "<meta charset=\"iso-8859-1\">\n<p>caf\xc3\xa9</p>\n");
  QByteArray binary;
  for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
  binary = binary + "MARK" + binary;
  projects.write(QStringLiteral("site/b.bin"), binary);
  model.play(QStringLiteral("declared_page"));
  auto& w = start();
  send(QStringLiteral("Declared page road: add the menu to page.html and mark b.bin"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(projects.read(QStringLiteral("site/page.html")),
            QString::fromUtf8("<meta charset=\"iso-8859-1\">\n<p>café</p>\n<p>Menü: crème brûlée</p>\n").toUtf8())
      << context();
  EXPECT_EQ(projects.read(QStringLiteral("site/b.bin")), binary) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("b.bin update failed: the file is not text (it holds 2 NUL bytes)."))) << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("completed successfully"))) << context();
  const QString closing = QStringLiteral(
      "🛑 AI generation stopped: the model reported its tasks done, but 1 edit(s) of files did not land: b.bin (the file "
      "is not text (it holds 2 NUL bytes)); and 1 command(s) did not run: “rm -rf /” (blocked in 'chat' intent).");
  ASSERT_TRUE(transcript().contains(closing)) << context();
  EXPECT_GT(transcript().indexOf(closing), transcript().indexOf(QStringLiteral("⛔ TERMINAL blocked in 'chat' intent")))
      << context();
  w._on_file_select(projects.file(QStringLiteral("site/page.html")));
  EXPECT_EQ(qobject_cast<QLabel*>(w.status_items.at(QStringLiteral("encoding")))->text(), "UTF-8 (declares ISO-8859-1)");
}

// A restore that cannot write every file (a folder where a file was, since
// tests run as root) changes nothing, keeps the chat and says why; once the
// cause is gone the same button finishes it. No turn was running, so no
// line says one was stopped. A message whose own restore point is gone
// asks, naming the older moment, before going back further.
TEST_F(EndToEndTest, ARestoreIsAllOrNothingForTheChatAndNeverGoesFurtherBackUnasked) {
  const QString first = QStringLiteral("Create from scratch the page a.html");
  const QString second = QStringLiteral("Say something");
  model.play(QStringLiteral("restore_during_turn"));
  auto& w = start();
  send(first);
  ASSERT_TRUE(settle());
  send(second);
  ASSERT_TRUE(settle());
  ASSERT_EQ(project_file("a.html"), "<p>first</p>") << context();
  const size_t messages = w.services().chat_history().size();

  ASSERT_TRUE(QFile::remove(projects.file(QStringLiteral("site/a.html"))));
  projects.write(QStringLiteral("site/a.html/inside.txt"), "a folder now stands where the page was");
  ASSERT_TRUE(restore_to(second));
  EXPECT_TRUE(transcript().contains(QStringLiteral("[WARNING] Snapshot restore failed: could not write a.html (target is a "
                                                   "folder: %1/a.html). Nothing was changed.")
                                        .arg(root)))
      << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("Generation stopped by user"))) << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("System: Restored to previous state."))) << context();
  EXPECT_EQ(user_lines(), (QStringList{first, second})) << context();
  EXPECT_EQ(w.services().chat_history().size(), messages) << "the chat is not cut";

  QDir(projects.file(QStringLiteral("site/a.html"))).removeRecursively();
  ASSERT_TRUE(restore_to(second));
  EXPECT_EQ(project_file("a.html"), "<p>first</p>") << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Restored to previous state."))) << context();
  EXPECT_EQ(user_lines(), QStringList{first}) << context();

  // The message sent again; its restore point then disappears.
  send(second);
  ASSERT_TRUE(settle());
  QString snapshot;
  for (const session::ChatMessage& m : w.services().chat_history().snapshot())
    if (m.role == session::ChatRole::User && m.content == second) snapshot = m.snapshot().value_or(QString());
  ASSERT_FALSE(snapshot.isEmpty());
  ASSERT_TRUE(QFile::remove(w.session_manager()->snapshots_dir() + "/" + snapshot + ".json"));
  projects.write(QStringLiteral("site/a.html"), "changed later");
  dialogs->questions.clear();
  ASSERT_TRUE(restore_to(second));
  ASSERT_EQ(dialogs->questions.size(), 2u) << context();
  const QString asked = dialogs->questions[1].text;
  EXPECT_EQ(dialogs->questions[1].title, QStringLiteral("Restore"));
  EXPECT_TRUE(asked.contains(QStringLiteral("the moment before “Say something” was sent ("))) << asked.toStdString();
  EXPECT_TRUE(asked.contains(QStringLiteral("), is missing."))) << asked.toStdString();
  EXPECT_TRUE(asked.contains(
      QStringLiteral("The nearest earlier one is the moment after the reply to “Create from scratch the page a.html” (")))
      << asked.toStdString();
  EXPECT_EQ(project_file("a.html"), "<p>first</p>") << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Restored to nearest available snapshot."))) << context();
}

// The Problems list on the chat's roads: a compile error of the open file
// shows as a row, its Send button fills the chat input without sending, the
// request carries the list to the model, and the fixed file, opened again,
// leaves the list empty.
TEST_F(EndToEndTest, AProblemGoesToTheModelAndItsFixClearsTheList) {
  config::set_setting("include_problems_in_ai_context", true);
  struct Restore {
    ~Restore() { config::set_setting("include_problems_in_ai_context", false); }
  } restore;
  projects.write(QStringLiteral("site/app.py"), "print((\n");
  model.play(QStringLiteral("problems_in_context"));
  start();
  const QString file = root + QStringLiteral("/app.py");
  window->_on_file_select(file);
  ui::panels::PanelManager* panels = window->bottom_panel_manager();
  ASSERT_TRUE(wait_for([&] { return panels->problems().size() == 1; }, "the compile row")) << context();
  EXPECT_EQ(panels->tab_text(QStringLiteral("problems")), QStringLiteral("Problems (1)"));

  panels->_send_problem_entry_to_chat(panels->problems().front());
  const QString expected = QStringLiteral(
                               "Problem:\n- Severity: ERROR\n- Message: '(' was never closed\n- Source: diagnostics\n"
                               "- File: app.py\n- Line: 1\n\nContext (around line 1):\n```\nprint((\n```\n\nFix this.");
  EXPECT_EQ(window->chat_entry->toPlainText().toStdString(), expected.toStdString());
  advance_to(now_ms + 500);
  EXPECT_EQ(model.chat_count(), 0u) << "Send only fills the input";

  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(window->chat_entry, &enter);
  ASSERT_TRUE(settle());
  const auto requests = model.chat_requests();
  ASSERT_FALSE(requests.empty()) << context();
  const std::string sent = ModelScenarioServer::last_user_message(requests.front());
  const std::string block = QStringLiteral("\n\n[Problems (current)]:\n- ERROR [diagnostics] %1:1 \u2014 '(' was never closed")
                                .arg(file)
                                .toStdString();
  EXPECT_NE(sent.find(block), std::string::npos) << sent;
  EXPECT_EQ(projects.read(QStringLiteral("site/app.py")), QByteArray("print(())")) << context();
  // The row names the project's own file: nothing reads it as a file still
  // to be made.
  EXPECT_FALSE(transcript().contains(QStringLiteral("Required file is missing"))) << context();
  for (size_t i = 0; i < model.chat_requests().size(); ++i)
    EXPECT_EQ(request_text(i).find("Required file is missing"), std::string::npos) << context();
  // The user opens the fixed file again: its text is checked anew.
  window->_on_file_select(file);
  ASSERT_TRUE(wait_for([&] { return panels->problems().empty(); }, "the list after the fix"))
      << window->editor_text->toPlainText().toStdString();
  EXPECT_EQ(panels->tab_text(QStringLiteral("problems")), QStringLiteral("Problems"));
}

// The Problems list follows the model's writes and the user's saves: a
// written module's undefined name shows as a ruff row, the model's fix takes
// it away, and a user's edit is checked when Ctrl+S saves it (typing alone
// runs no checker; the rows of the text before the edit are marked as from
// the last check meanwhile). No "AI is thinking..." line outlives its reply.
TEST_F(EndToEndTest, TheProblemsListFollowsTheModelsWritesAndTheUsersSave) {
  if (!real_ruff_available()) GTEST_SKIP() << "ruff is not installed";
  const ScopedBoolSetting typing_runs_no_checker("python_analysis_on_type", false);
  options.diagnostics_checks = checks_with_real_ruff;
  model.play(QStringLiteral("problems_after_writes"));
  auto& w = start();
  ui::panels::PanelManager* panels = w.bottom_panel_manager();
  const auto rows = [&] {
    QStringList out;
    for (const diagnostics::ProblemEntry& r : panels->problems())
      out << QStringLiteral("%1 %2:%3 %4").arg(r.source, QFileInfo(r.file).fileName()).arg(r.line).arg(r.message);
    return out;
  };

  send(QStringLiteral("Problems road: create from scratch calc.py with a total function"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(open_file(), QStringLiteral("calc.py")) << context();
  ASSERT_TRUE(wait_for([&] { return rows().contains("ruff calc.py:3 F821: Undefined name `reslt`"); },
                       "the written module's row"))
      << rows().join("; ").toStdString();

  send(QStringLiteral("Problems road: fix the undefined name in calc.py"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(project_file(QStringLiteral("calc.py")), "def total(values):\n    result = sum(values)\n    return result")
      << context();
  ASSERT_TRUE(wait_for([&] { return rows().isEmpty(); }, "the list after the model's fix"))
      << rows().join("; ").toStdString();
  EXPECT_FALSE(transcript().contains(QStringLiteral("AI is thinking..."))) << context();

  // The user adds a call with a typo and saves it with the keys.
  focus_editor();
  w.editor_text->moveCursor(QTextCursor::End);
  QTest::keyClick(w.editor_text, Qt::Key_Return);
  QTest::keyClicks(w.editor_text, QStringLiteral("print(totl([1]))"));
  advance_to(now_ms + 3000);
  EXPECT_EQ(rows(), QStringList()) << "typing runs no checker";
  QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(project_file(QStringLiteral("calc.py")),
            "def total(values):\n    result = sum(values)\n    return result\nprint(totl([1]))")
      << context();
  ASSERT_TRUE(wait_for([&] { return rows() == QStringList({"ruff calc.py:4 F821: Undefined name `totl`"}); },
                       "the saved edit's row"))
      << rows().join("; ").toStdString();

  // The user deletes the line the row names: the row is marked as from the
  // last check at once, and goes with the mark when the save's checkers
  // have read the text.
  EXPECT_TRUE(panels->stale_note()->isHidden());
  QTextCursor cursor(w.editor_text->document()->lastBlock());
  cursor.movePosition(QTextCursor::PreviousCharacter);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  QTest::keyRelease(w.editor_text, Qt::Key_Backspace);
  EXPECT_FALSE(panels->stale_note()->isHidden());
  EXPECT_EQ(rows(), QStringList({"ruff calc.py:4 F821: Undefined name `totl`"}));
  QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(wait_for([&] { return rows().isEmpty() && panels->stale_note()->isHidden(); },
                       "the list after the deleted line was saved"))
      << rows().join("; ").toStdString();
  EXPECT_EQ(panels->problems_view->placeholder(), "No problems.");
}

// ---------------------------------------------------------------------------
// The roads between the parts of a turn, one scenario each.

// (1) A reply whose first write a gate refuses and whose second is good: the
// window lives on, the refusal is told, the good file is on disk, in the
// explorer and in the editor, and the model reads the refusal with its
// correction in its next request.
TEST_F(EndToEndTest, ARefusedFirstWriteLeavesTheSecondOnDiskAndTheModelIsToldWhy) {
  model.play(QStringLiteral("refused_writes"));
  auto& w = start();
  const struct {
    const char* request;
    const char* refused;
    const char* refusal_line;  // what the user reads
    const char* good;
    const char* content;
  } roads[] = {
      {"Road one python: create from scratch app.py and notes.txt", "app.py", "⛔ WRITE_FILE engellendi: app.py", "notes.txt",
       "Notes for the app."},
      {"Road one json: create data.json and readme.md", "data.json", "⛔ WRITE_FILE engellendi: data.json",
       "readme.md", "# Demo"},
      {"Road one page: create page.html and about.txt", "page.html",
       "⚠️ Truncated HTML detected for page.html — write skipped to prevent corruption.", "about.txt", "About us."},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.request);
    const size_t first = model.chat_count();
    send(QString::fromUtf8(road.request));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(transcript().contains(QString::fromUtf8(road.refusal_line))) << context();
    EXPECT_FALSE(project_has(QString::fromUtf8(road.refused))) << context();
    EXPECT_EQ(project_file(QString::fromUtf8(road.good)), road.content) << context();
    EXPECT_TRUE(transcript().contains(QStringLiteral("⚡ File written (real-time): ") + QString::fromUtf8(road.good)));
    // Shown without a manual refresh, the last written file open.
    EXPECT_TRUE(wait_for([&] { return explorer_lists(QString::fromUtf8(road.good)); }, "the explorer"));
    EXPECT_TRUE(wait_for([&] { return open_file() == QString::fromUtf8(road.good); }, "the editor"));
    EXPECT_GT(model.chat_count(), first);
  }
  EXPECT_TRUE(w.chat_entry->isEnabled()) << "the window lives on and takes the next request";
  // The gate's refusals reach the model with the correction the recovery
  // section gives: in the request after each.
  const std::string python_refusal = "[SYSTEM TOOL FAILURE] WRITE_FILE for 'app.py' was BLOCKED.";
  const std::string json_refusal = "[SYSTEM TOOL FAILURE] WRITE_FILE for 'data.json' was BLOCKED.";
  const auto requests = asked();
  size_t json_request = 0;
  size_t page_request = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].find("Road one json") != std::string::npos && !json_request) json_request = i;
    if (requests[i].find("Road one page") != std::string::npos && !page_request) page_request = i;
  }
  ASSERT_GT(json_request, 0u) << context();
  const std::string after_python = request_text(json_request);
  EXPECT_NE(after_python.find(python_refusal), std::string::npos) << after_python;
  EXPECT_NE(after_python.find("Required correction:\n- Son engellenen dosya: app.py"), std::string::npos) << after_python;
  EXPECT_NE(after_python.find("STRUCTURED REPAIR CONTEXT:"), std::string::npos) << after_python;
  EXPECT_NE(request_text(page_request).find(json_refusal), std::string::npos) << request_text(page_request);
}

// (2) "Done" while a blocker is left (a page the request names is
// missing): the gate refuses the claim, one repair turn writes the page,
// and its claim ends the request.
TEST_F(EndToEndTest, ADoneWithABlockerLeftGetsOneRepairTurnThenEnds) {
  model.play(QStringLiteral("repair_after_done"));
  start();
  send(QStringLiteral("Road two: index.html ve about.html sayfalarından oluşan çok sayfalı bir site yap; sayfalar "
                      "birbirine navigation ile bağlansın."));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains(QStringLiteral("🔍 Validation repair mode:"))) << context();
  EXPECT_TRUE(project_file(QStringLiteral("about.html")).find("<nav>") != std::string::npos) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("ALL_TASKS_COMPLETED görmezden gelindi"))) << context();
  const auto requests = asked();
  ASSERT_EQ(requests.size(), 2u) << context();
  EXPECT_EQ(requests[1].rfind("Validation blockers remain.", 0), 0u) << requests[1];
  EXPECT_TRUE(explorer_lists(QStringLiteral("about.html")));
  EXPECT_EQ(open_file(), QStringLiteral("about.html"));
}

// (3) A reply cut by the output limit inside a new file: the part that came
// is saved, the continuation shows the model where it stopped, and the
// file is whole after it.
TEST_F(EndToEndTest, AReplyCutInsideANewFileIsSavedInPartAndFinishedByTheContinuation) {
  model.play(QStringLiteral("cut_new_file"));
  start();
  send(QStringLiteral("Road three: write from scratch a short story into story.txt"));
  ASSERT_TRUE(settle());
  const auto requests = asked();
  ASSERT_GE(requests.size(), 2u) << context();
  EXPECT_EQ(requests[1].rfind("Your previous response was cut off due to length limit.", 0), 0u) << requests[1];
  EXPECT_NE(requests[1].find("The sea was calm"), std::string::npos) << "the tail of the cut output";
  EXPECT_EQ(project_file(QStringLiteral("story.txt")), "Chapter one.\nThe sea was calm and blue.\nThe end.") << context();
  EXPECT_TRUE(wait_for([&] { return explorer_lists(QStringLiteral("story.txt")); }, "the explorer"));
  EXPECT_EQ(open_file(), QStringLiteral("story.txt"));
}

// (4) A read, then the edit the model makes from what it read, in the
// follow-up the read starts.
TEST_F(EndToEndTest, AReadIsFollowedUpAndTheEditUsesWhatWasRead) {
  projects.write(QStringLiteral("site/notes.md"), "# Notes\nThe colour is bleu.\n");
  model.play(QStringLiteral("read_then_edit"));
  start();
  send(QStringLiteral("Road four: fix the spelling in notes.md"));
  ASSERT_TRUE(settle());
  const auto requests = asked();
  ASSERT_EQ(requests.size(), 2u) << context();
  EXPECT_NE(requests[1].find("File read completed."), std::string::npos) << requests[1];
  EXPECT_NE(request_text(1).find("The colour is bleu."), std::string::npos) << "the read result reached the model";
  EXPECT_EQ(project_file(QStringLiteral("notes.md")), "# Notes\nThe colour is blue.\n") << context();
}

// Stop pressed while a follow-up's reply streams. A follow-up runs with the
// input unlocked, so once Stop is hidden the window shows no turn on its
// way, though the turn has yet to write its cut-off reply. Until the
// turn's last post has run, Load this chat and another project are
// refused with a line; a close stores the cut-off reply once or not at
// all. The reply lands in its own conversation, never in one that
// replaced it; once the turn has settled, both roads go on, and the
// transcript shows the conversation the model is sent.
TEST_F(EndToEndTest, AfterStopAFollowUpsCutOffReplyLandsInItsOwnConversation) {
  enum class Road { LoadThisChat, OtherProject, UserClose, StopSignal };
  const struct {
    const char* why;
    Road road;
  } cases[] = {
      {"Load this chat from the open Chat History", Road::LoadThisChat},
      {"another project opened", Road::OtherProject},
      {"the user's close", Road::UserClose},
      {"a stop signal's close", Road::StopSignal},
  };
  const QString request = QStringLiteral("Road nine: fix the spelling in notes.md");
  const QString cut_reply = QStringLiteral("Okudum; şimdi düzeltiyorum");
  const QString other = projects.file(QStringLiteral("other"));
  ASSERT_TRUE(QDir().mkpath(other));
  const auto stored = [&](const QString& project) {
    QStringList out;
    const auto parsed = common::read_json_file(session::project_session_file_path(home.path(), project));
    if (!parsed) return out;
    QSet<QString> keys;
    for (const nlohmann::ordered_json& m : parsed->value("chat_messages", nlohmann::ordered_json::array())) {
      const QString key = QString::fromStdString(m.value("key", std::string()));
      EXPECT_FALSE(keys.contains(key)) << "stored once: " << m.dump();
      keys.insert(key);
      out << QString::fromStdString(m.value("content", std::string()));
    }
    return out;
  };
  // The stopped turn's conversation: the earlier one, then the request, the
  // read and its follow-up, and the cut-off reply at most once, last.
  const auto holds_the_turn_once = [&](const QStringList& chat, bool reply_required) {
    ASSERT_GE(chat.size(), 4) << chat.join(" | ").toStdString();
    EXPECT_EQ(chat.mid(0, 3), QStringList({"eski soru", "eski cevap", session::kNewChatMarkerText}));
    EXPECT_EQ(chat.count(request), 1) << chat.join(" | ").toStdString();
    const QStringList replies = chat.filter(cut_reply);
    ASSERT_LE(replies.size(), 1) << chat.join(" | ").toStdString();
    if (reply_required) {
      ASSERT_EQ(replies.size(), 1) << chat.join(" | ").toStdString();
    }
    if (!replies.isEmpty()) {
      EXPECT_TRUE(chat.last().startsWith(cut_reply)) << "after the follow-up's prompt: " << chat.join(" | ").toStdString();
      qsizetype prompt_at = -1;
      for (qsizetype i = 0; i < chat.size() && prompt_at < 0; ++i)
        if (chat[i].contains(QStringLiteral("File read completed"))) prompt_at = i;
      EXPECT_GT(prompt_at, chat.indexOf(request)) << chat.join(" | ").toStdString();
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    QFile::remove(session::project_session_file_path(home.path(), root));
    QFile::remove(session::project_session_file_path(home.path(), other));
    QFile::remove(home.file(QStringLiteral("session.json")));
    dialogs->boxes.clear();
    projects.write(QStringLiteral("site/notes.md"), "# Notes\nThe colour is bleu.\n");
    model.play(QStringLiteral("stop_in_followup"));
    auto& w = start();
    store_an_earlier_conversation();
    const auto dialog_shown = [&] { return w.chat_history_dialog() && w.chat_history_dialog()->isVisible(); };
    if (c.road == Road::LoadThisChat) {
      w.chat_history_btn->click();
      ASSERT_TRUE(wait_for(dialog_shown, "the Chat History list"));
      ASSERT_FALSE(w.chat_history_dialog()->load_buttons().empty()) << "the earlier conversation is listed";
    }

    send(request);
    ASSERT_TRUE(wait_for([&] { return transcript().contains(cut_reply); }, "the follow-up's reply"));
    ASSERT_FALSE(w.stop_chat_btn->isHidden());
    w.stop_chat_btn->click();
    EXPECT_FALSE(w.turn_on_its_way()) << "the input is back: a follow-up does not lock it";
    // The road is taken before the turn's last post has run.
    switch (c.road) {
      case Road::LoadThisChat:
        w.chat_history_dialog()->load_buttons()[0]->click();
        EXPECT_EQ(dialogs->boxes.empty() ? QString() : dialogs->boxes.back().text,
                  QStringLiteral("The chat was not loaded: the last reply is still being written into the chat; try "
                                 "again once it is over."));
        break;
      case Road::OtherProject:
        EXPECT_FALSE(w._activate_project_root(other));
        EXPECT_EQ(w.file_manager()->root_path(), root);
        break;
      case Road::UserClose:
        w.quit_app();
        break;
      case Road::StopSignal:
        w.on_stop_signal();
        ASSERT_TRUE(run_until([&] { return w.closing(); }));
        break;
    }
    if (c.road == Road::UserClose || c.road == Road::StopSignal) {
      window.reset();
      holds_the_turn_once(stored(root), /*reply_required=*/false);
      continue;
    }
    ASSERT_TRUE(settle());
    ASSERT_TRUE(run_until([&] { return w.session_manager()->chat_state() == session::ChatState::Idle; }));
    w.save_session();
    const QStringList turn_chat = chat_in_memory();
    holds_the_turn_once(turn_chat, /*reply_required=*/true);
    EXPECT_EQ(stored(root).join(" | ").toStdString(), turn_chat.join(" | ").toStdString());

    // The turn has settled: the road goes on, and the reply stays in its own
    // conversation.
    if (c.road == Road::LoadThisChat) {
      ASSERT_TRUE(dialog_shown());
      w.chat_history_dialog()->load_buttons()[0]->click();
      ASSERT_TRUE(run_until([&] { return transcript().contains("System: Chat loaded. You can continue."); }));
      EXPECT_EQ(chat_in_memory(), QStringList({"eski soru", "eski cevap"}));
      w.save_session();
      EXPECT_EQ(stored(root).join(" | ").toStdString(), turn_chat.join(" | ").toStdString())
          << "each message once, in its own conversation";
    } else {
      ASSERT_TRUE(open_project(w, other));
      EXPECT_TRUE(chat_in_memory().isEmpty()) << chat_in_memory().join(" | ").toStdString();
      w.save_session();
      EXPECT_TRUE(stored(other).isEmpty()) << stored(other).join(" | ").toStdString();
      EXPECT_EQ(stored(root).join(" | ").toStdString(), turn_chat.join(" | ").toStdString());
    }
    EXPECT_FALSE(transcript().contains(cut_reply)) << "the transcript shows the chat the model is sent" << context();
    EXPECT_FALSE(transcript().contains(QStringLiteral("Generation stopped by user"))) << context();
    window->quit_app();
    window.reset();
  }
}

// A file in the user's own encoding between the model and the editor: the
// model's search/replace edits a Windows-1254 file in that encoding, the
// editor shows the edit and the user's save keeps every byte but the typed
// letters, and a rewrite whose text the encoding cannot hold is refused
// with a line that says so, the file as it was.
TEST_F(EndToEndTest, AFileInTheUsersEncodingKeepsItsBytesBetweenTheModelAndTheEditor) {
  const QByteArray turkish =
      "\x93G\xfcne\xfeli g\xfcnler ge\xe7ti; \xfeimdi so\xf0uk k\xfd\xfe geldi.\x94 \x85 10\x80\r\n\xd6\xf0retmen "
      "\xddstanbul'da.\r\n";
  const QString file = projects.write(QStringLiteral("site/fiyat.txt"), turkish);
  model.play(QStringLiteral("encoded_file"));
  auto& w = start();
  const auto status = [&](const char* item) {
    return qobject_cast<QLabel*>(w.status_items.at(QLatin1String(item)))->text();
  };
  w._on_file_select(file);
  EXPECT_EQ(status("encoding"), "Windows-1254");
  EXPECT_EQ(status("line_ending"), "CRLF");

  send(QStringLiteral("Encoding road one: change the price in fiyat.txt to 12"));
  ASSERT_TRUE(settle());
  // The model edits the file in its own encoding: its other bytes stay.
  QByteArray priced = turkish;
  priced.replace(" 10\x80", " 12\x80");
  EXPECT_EQ(projects.read(QStringLiteral("site/fiyat.txt")), priced) << "edited in Windows-1254" << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("File updated (SR): fiyat.txt"))) << context();
  ASSERT_TRUE(wait_for([&] { return w.editor_text->toPlainText().contains(QString::fromUtf8("12€")); },
                       "the model's edit in the editor"));

  const size_t questions = dialogs->questions.size();
  focus_editor();
  w.editor_text->moveCursor(QTextCursor::End);
  for (const QChar c : QString::fromUtf8("şeker"))  // QTest types ASCII keys only
    QTest::sendKeyEvent(QTest::Click, w.editor_text, Qt::Key_unknown, QString(c), Qt::NoModifier);
  QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
  const QByteArray typed = priced + "\xfe" "eker";
  EXPECT_EQ(projects.read(QStringLiteral("site/fiyat.txt")), typed);
  EXPECT_EQ(dialogs->questions.size(), questions) << "nothing to ask";

  // A text the file's encoding cannot hold (₺) is refused with a line that
  // says so: the file keeps its bytes and its encoding.
  send(QStringLiteral("Encoding road two: rewrite fiyat.txt"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(projects.read(QStringLiteral("site/fiyat.txt")), typed) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("nothing was written"))) << context();
  EXPECT_EQ(status("encoding"), "Windows-1254");
  EXPECT_EQ(dialogs->questions.size(), questions) << "nothing to ask";
}

// (5) A reply that only runs a command is followed up once the command's
// output is in the history.
TEST_F(EndToEndTest, ATerminalOnlyReplyIsFollowedUpWithItsOutput) {
  model.play(QStringLiteral("terminal_only"));
  start();
  send(QStringLiteral("Road five: run echo in the terminal to print a greeting"));
  ASSERT_TRUE(settle());
  const auto requests = asked();
  ASSERT_EQ(requests.size(), 2u) << context();
  EXPECT_EQ(requests[1].rfind("Terminal command executed. Continue.", 0), 0u) << requests[1];
  EXPECT_NE(request_text(1).find("road-five-output"), std::string::npos) << request_text(1);
  EXPECT_TRUE(transcript().contains(QStringLiteral("The command printed its greeting."))) << context();
}

// A command of the model's whose result comes back after the chat became
// another conversation. Real bash runs `cat gate` on a fifo in the project:
// the turn ends with the command still reading and its follow-up waiting
// for the output, the user starts a new chat, loads an earlier one from
// Chat History or deletes the one on screen there, and only then does the
// test write the fifo, so the result comes after the change, never by a
// timing chance. No time passes on the window's clock before the write:
// the follow-up's deadline is kept on it.
// The result belongs to the conversation the command started in: with
// nothing changed it is added there and followed up; otherwise it is added
// to no chat, a line says so, and no follow-up starts in the chat shown.
TEST_F(EndToEndTest, ACommandsResultThatComesAfterAnotherChatWasShownIsLeftOutOfIt) {
  enum class Change { None, NewChat, LoadThisChat, DeleteShown };
  const struct {
    const char* why;
    Change change;
  } cases[] = {
      {"nothing changes: the result comes back to its own conversation", Change::None},
      {"New Chat pressed", Change::NewChat},
      {"Load this chat of the earlier conversation in Chat History", Change::LoadThisChat},
      // Asks no stop of the follow-up: only the conversation's count tells.
      {"Delete of the conversation on screen in Chat History", Change::DeleteShown},
  };
  const QString request = QStringLiteral("Gate road: run cat on the gate in the terminal");
  const QString output = QStringLiteral("gate-opened-output");
  const QString left_out = QStringLiteral(
      "The result of `cat gate` came after another chat was shown; it was not added to this chat.");
  const QString follow_up_reply = QStringLiteral("The gate let its line through.");
  const QString gate = QDir(root).filePath(QStringLiteral("gate"));
  const auto is_result = [](const QString& text) { return text.startsWith(QLatin1String("[TERMINAL_RESULT]")); };
  // The stored chat, split into its conversations at the New Chat markers.
  const auto stored_conversations = [&] {
    std::vector<QStringList> out(1);
    const auto parsed = common::read_json_file(session::project_session_file_path(home.path(), root));
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) return out;
    for (const nlohmann::ordered_json& m : parsed->value("chat_messages", nlohmann::ordered_json::array())) {
      const QString content = QString::fromStdString(m.value("content", std::string()));
      if (content == session::kNewChatMarkerText) out.emplace_back();
      else out.back() << content;
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    QFile::remove(session::project_session_file_path(home.path(), root));
    QFile::remove(home.file(QStringLiteral("session.json")));
    ASSERT_TRUE(QDir().mkpath(root));
    QFile::remove(gate);
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    model.play(QStringLiteral("gate_command"));
    auto& w = start();
    store_an_earlier_conversation();
    const size_t asked_before = model.chat_count();

    send(request);
    ASSERT_TRUE(run_until([&] {
      return !busy() && shell_busy() && w.session_manager()->chat_state() == session::ChatState::Idle;
    })) << context();
    ASSERT_TRUE(w.turn_services().awaiting_terminal()) << "the follow-up waits for the command" << context();
    ASSERT_EQ(model.chat_count(), asked_before + 1) << context();

    const auto open_history = [&] {
      w.chat_history_btn->click();
      // The list: the earlier conversation, then the one on screen.
      return run_until([&] {
        return w.chat_history_dialog() && w.chat_history_dialog()->isVisible() &&
               w.chat_history_dialog()->load_buttons().size() == 2;
      });
    };
    switch (c.change) {
      case Change::None:
        break;
      case Change::NewChat:
        w.new_chat_btn->click();
        break;
      case Change::LoadThisChat:
        ASSERT_TRUE(open_history()) << context();
        w.chat_history_dialog()->load_buttons()[0]->click();
        ASSERT_TRUE(run_until([&] { return transcript().contains("System: Chat loaded. You can continue."); }))
            << context();
        EXPECT_EQ(chat_in_memory(), QStringList({"eski soru", "eski cevap"}));
        break;
      case Change::DeleteShown:
        ASSERT_TRUE(open_history()) << context();
        dialogs->yes_no_answer = true;
        w.chat_history_dialog()->delete_buttons()[1]->click();
        ASSERT_TRUE(run_until([&] { return transcript().contains("System: Chat thread deleted from history."); }))
            << context();
        break;
    }
    ASSERT_TRUE(shell_busy()) << "the command still reads the gate";
    {
      QFile fifo(gate);
      ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));  // cat holds the other end: it returns at once
      fifo.write((output + QLatin1Char('\n')).toUtf8());
    }
    ASSERT_TRUE(settle());
    EXPECT_TRUE(w.terminal_panel->output_text().contains(output)) << w.terminal_panel->output_text().toStdString();
    w.save_session();
    const std::vector<QStringList> stored = stored_conversations();
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored[0], QStringList({"eski soru", "eski cevap"}));
    // The conversation the command started in (deleted in one row).
    const QStringList& turn = stored[1];
    EXPECT_EQ(turn.count(request), c.change == Change::DeleteShown ? 0 : 1) << turn.join(" | ").toStdString();

    if (c.change == Change::None) {
      const QStringList results = chat_in_memory().filter(QStringLiteral("[TERMINAL_RESULT] cat gate"));
      ASSERT_EQ(results.size(), 1) << chat_in_memory().join(" | ").toStdString();
      EXPECT_TRUE(results[0].contains(output)) << results[0].toStdString();
      EXPECT_FALSE(transcript().contains(left_out)) << context();
      // The follow-up read the result and its reply is shown.
      ASSERT_EQ(model.chat_count(), asked_before + 2) << context();
      EXPECT_NE(request_text(model.chat_count() - 1).find(output.toStdString()), std::string::npos);
      EXPECT_TRUE(transcript().contains(follow_up_reply)) << context();
      // Stored once, in its own conversation, after the request.
      EXPECT_EQ(stored.size(), 2u);
      EXPECT_EQ(std::count_if(turn.begin(), turn.end(), is_result), 1) << turn.join(" | ").toStdString();
      EXPECT_GT(turn.indexOf(results[0]), turn.indexOf(request)) << turn.join(" | ").toStdString();
    } else {
      const QString shown = transcript();
      EXPECT_EQ(shown.count(left_out), 1) << context();
      EXPECT_FALSE(shown.contains(output)) << context();
      EXPECT_FALSE(shown.contains(QStringLiteral("[TERMINAL_RESULT]"))) << context();
      EXPECT_FALSE(shown.contains(request)) << "the chat shown is the other conversation" << context();
      EXPECT_FALSE(chat_in_memory().join('\n').contains(output)) << chat_in_memory().join(" | ").toStdString();
      // No follow-up: the model was asked nothing more, and no line says
      // the chat goes on.
      EXPECT_EQ(model.chat_count(), asked_before + 1) << context();
      EXPECT_FALSE(shown.contains(follow_up_reply)) << context();
      EXPECT_FALSE(shown.contains(QStringLiteral("continuing automatically"))) << context();
      // Stored in no conversation: the one it started in was left as the
      // change found it.
      for (const QStringList& conversation : stored) {
        EXPECT_EQ(std::count_if(conversation.begin(), conversation.end(), is_result), 0)
            << conversation.join(" | ").toStdString();
        EXPECT_FALSE(conversation.join('\n').contains(output)) << conversation.join(" | ").toStdString();
      }
      if (c.change == Change::LoadThisChat) {
        EXPECT_EQ(chat_in_memory(), QStringList({"eski soru", "eski cevap"}));
      }
    }
    window->quit_app();
    window.reset();
  }
}

// The follow-up the system sent after the command is stored with the
// user's role but never gets a restore point: after a restart the start-up
// offer goes back to the request's point and names no failed snapshot.
TEST_F(EndToEndTest, AfterAFollowUpTheStartUpOfferNamesNoFailedSnapshot) {
  projects.write(QStringLiteral("site/index.html"), "<p>hi</p>");
  model.play(QStringLiteral("terminal_only"));
  start();
  send(QStringLiteral("Road five: run echo in the terminal to print a greeting"));
  ASSERT_TRUE(settle());
  ASSERT_EQ(model.chat_count(), 2u) << context();
  dialogs->questions.clear();
  dialogs->yes_no_answer = false;
  restart();
  std::vector<QString> offers;
  for (const auto& question : dialogs->questions)
    if (question.title == QStringLiteral("Restore")) offers.push_back(question.text);
  ASSERT_EQ(offers.size(), 1u) << context();
  EXPECT_FALSE(offers[0].contains(QStringLiteral("never made"))) << offers[0].toStdString();
  EXPECT_FALSE(offers[0].contains(QStringLiteral("cannot be used"))) << offers[0].toStdString();
  // The newest point that exists: the request's own, or its reply's.
  EXPECT_TRUE(offers[0].contains(QStringLiteral("The newest is the moment ")) &&
              offers[0].contains(QStringLiteral("“Road five: run echo in the terminal to print a greeting”")))
      << offers[0].toStdString();
  EXPECT_EQ(projects.read(QStringLiteral("site/index.html")), QByteArray("<p>hi</p>")) << "declined: nothing changed";
}

// A file read reaches the model as it is on disk, two blank lines between
// functions included, in the follow-up and after a restart; the model's own
// <think> sections never reach the stored chat.
TEST_F(EndToEndTest, AReadFileReachesTheModelByteForByteAlsoAfterARestart) {
  const QByteArray code = "def a():\n    return 1\n\n\ndef b():\n    return 2\n\n\n\n";
  projects.write(QStringLiteral("site/app.py"), code);
  model.play(QStringLiteral("read_blank_lines"));
  start();
  send(QStringLiteral("Blank lines road: read app.py"));
  ASSERT_TRUE(settle());
  ASSERT_GE(model.chat_count(), 2u) << context();
  const std::string body = "def a():\n    return 1\n\n\ndef b():\n    return 2\n\n\n";
  EXPECT_NE(request_text(1).find(body), std::string::npos) << request_text(1);
  for (const session::ChatMessage& m : window->services().chat_history().snapshot()) {
    EXPECT_FALSE(m.content.contains(QStringLiteral("<think>"))) << m.content.toStdString();
    EXPECT_FALSE(m.content.contains(QStringLiteral("nothing to change"))) << m.content.toStdString();
  }

  restart();
  send(QStringLiteral("Anything else?"));
  ASSERT_TRUE(settle());
  const size_t last = model.chat_count() - 1;
  EXPECT_NE(request_text(last).find(body), std::string::npos) << "the stored read result, reloaded" << request_text(last);
  EXPECT_EQ(projects.read(QStringLiteral("site/app.py")), code);
}

// A script the model writes and runs prints in the shell: its output is in
// the terminal panel and in the follow-up the model reads, not dropped by a
// detached launch.
TEST_F(EndToEndTest, AScriptTheModelWritesAndRunsReachesTheFollowUpWithItsOutput) {
  model.play(QStringLiteral("run_script"));
  auto& w = start();
  send(QStringLiteral("Run script road one: write main.py that prints a line"));
  ASSERT_TRUE(settle());
  send(QStringLiteral("Run script road two: run main.py"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(projects.read(QStringLiteral("site/main.py")),
            QByteArray("import os\n\n\ndef main():\n    print('script-output-' + str(6 * 7))\n\n\nmain()"))
      << context();
  EXPECT_TRUE(w.terminal_panel->output_text().contains(QStringLiteral("script-output-42\n")))
      << w.terminal_panel->output_text().toStdString();
  const auto requests = asked();
  ASSERT_EQ(requests.size(), 3u) << context();
  EXPECT_EQ(requests[2].rfind("Terminal command executed. Continue.", 0), 0u) << requests[2];
  EXPECT_NE(request_text(2).find("script-output-42"), std::string::npos) << request_text(2);
  EXPECT_FALSE(transcript().contains(QStringLiteral("[GUI Application Launched]"))) << context();
}

// A reply writes a module and its tests and runs them in the real shell.
// The next task is asked for only once the tests have reported back, so
// the model sees their result, its claim that they ran is accepted, and
// the todo list is done within the request with no claim refused.
TEST_F(EndToEndTest, AReplyThatRunsItsTestsTicksTheRunTaskWithinTheRequest) {
  model.play(QStringLiteral("run_tests_todo"));
  auto& w = start();
  send(QStringLiteral("Tests road one: write calc.py with add and total, test_calc.py with unittest, and run the tests"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(projects.read(QStringLiteral("site/calc.py")),
            QByteArray("def add(a, b):\n    return a + b\n\n\ndef total(items):\n    return sum(items)"))
      << context();
  EXPECT_TRUE(w.terminal_panel->output_text().contains(QStringLiteral("OK"))) << w.terminal_panel->output_text().toStdString();
  const auto requests = asked();
  ASSERT_EQ(requests.size(), 2u) << context() << "\n--- terminal ---\n" << w.terminal_panel->output_text().toStdString();
  EXPECT_EQ(requests[1].rfind("Proceed to the next task.", 0), 0u) << requests[1];
  const std::string seen = request_text(1);
  EXPECT_NE(seen.find("[TERMINAL_RESULT] python3 -m unittest -v test_calc"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Ran 2 tests"), std::string::npos) << "the follow-up waited for the tests' output" << seen;
  EXPECT_EQ(w.chat_todo_widget()->progress_text(), QStringLiteral("3/3 Tasks done")) << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("sonucu gelmedi"))) << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("görmezden gelindi"))) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("✅ Task completed: Run the tests"))) << context();
}

// The same work with the run claimed in the reply that starts it: the claim
// waits for the run's result, and once the tests have reported back it is
// accepted without asking the model again.
TEST_F(EndToEndTest, ARunClaimedBeforeItsResultIsAcceptedWhenTheResultComes) {
  model.play(QStringLiteral("run_tests_todo"));
  auto& w = start();
  send(QStringLiteral("Tests road two: write calc.py with add, test_calc.py with unittest, and run the tests"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(asked().size(), 1u) << "nothing left to ask the model" << context();
  EXPECT_EQ(transcript().count(QStringLiteral("çalıştırmanın sonucu gelmedi")), 1) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("✅ Task completed: Run the tests"))) << context();
  EXPECT_EQ(w.chat_todo_widget()->progress_text(), QStringLiteral("3/3 Tasks done")) << context();
}

// A reply cut inside a new file: the part saved from it shows in the
// explorer at once, although nothing after it writes a file.
TEST_F(EndToEndTest, AFileRecoveredFromACutReplyShowsInTheExplorerWithoutRefresh) {
  model.play(QStringLiteral("cut_readme"));
  start();
  send(QStringLiteral("Road readme: write from scratch a short README.md about the cafe"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(transcript().contains(QStringLiteral("💾 Partial file recovered: README.md"))) << context();
  EXPECT_TRUE(project_has(QStringLiteral("README.md")));
  EXPECT_TRUE(explorer_lists(QStringLiteral("README.md"))) << context();
  EXPECT_EQ(asked().size(), 2u) << context();
  // The model's "done" after the cut is no success: the file is short.
  EXPECT_FALSE(transcript().contains(QStringLiteral("completed successfully"))) << context();
  EXPECT_TRUE(transcript().contains(
      QStringLiteral("did not land: README.md (the reply was cut off inside it; %1 bytes were written).")
          .arg(projects.read(QStringLiteral("site/README.md")).size())))
      << context();
}

// (6) A question the model asks, its options written as Base64 (as a
// reply's long values are), is answered with its button; the answer is
// the next request.
TEST_F(EndToEndTest, AQuestionIsAnsweredWithItsButton) {
  model.play(QStringLiteral("question"));
  auto& w = start();
  send(QStringLiteral("Road six: make me a page"));
  ASSERT_TRUE(settle());
  QPushButton* blue = nullptr;
  ASSERT_TRUE(wait_for(
      [&] {
        for (auto* strip : w.findChildren<ui::chat::QuestionStrip*>())
          for (auto* button : strip->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("🔵 Blue")) blue = button;
        return blue != nullptr;
      },
      "the question's buttons"));
  EXPECT_TRUE(transcript().contains(QStringLiteral("Which colour should the page have?"))) << context();
  blue->click();
  ASSERT_TRUE(settle());
  const auto requests = asked();
  ASSERT_EQ(requests.size(), 2u) << context();
  EXPECT_EQ(requests[1], "colour-blue");
  EXPECT_TRUE(transcript().contains(QStringLiteral("Blue it is."))) << context();
  EXPECT_EQ(w.active_question_frame(), nullptr) << "the strip goes once answered";
}

// (8) A restore to a message keeps the replies before it, and the todo
// list is the one they published, with its ticks.
TEST_F(EndToEndTest, ARestoreBringsBackTheTodoListTheKeptRepliesPublished) {
  model.play(QStringLiteral("todo_restore"));
  auto& w = start();
  send(QStringLiteral("Road eight first: make a plan"));
  ASSERT_TRUE(settle());
  ui::panels::TodoListWidget* todo = w.chat_todo_widget();
  ASSERT_NE(todo, nullptr);
  const QString title = todo->title_text();
  const QString progress = todo->progress_text();
  EXPECT_EQ(title, QStringLiteral("Plan A"));
  const QString second = QStringLiteral("Road eight second: a new plan");
  send(second);
  ASSERT_TRUE(settle());
  EXPECT_EQ(todo->title_text(), QStringLiteral("Plan B")) << context();

  ASSERT_TRUE(restore_to(second));
  EXPECT_EQ(w.chat_todo_widget()->title_text(), title) << context();
  EXPECT_EQ(w.chat_todo_widget()->progress_text(), progress) << context();
  EXPECT_EQ(w.chat_entry->toPlainText(), second);
}

// (9) After a restart the chat, the todo list and both drafts come back, and
// the transcript shows the chat as it showed it before: only what the user
// typed is a "You:" line with a restore button, the model's replies come
// back as they were shown, and what the system wrote for the model (the
// follow-up prompt, the read result, the result of a command the user typed
// in the terminal panel) never had a line and gets none now.
TEST_F(EndToEndTest, ARestartShowsTheChatAsItWasShownBefore) {
  projects.write(QStringLiteral("site/notes.md"), "# Notes\nThe colour is bleu.\n");
  model.play(QStringLiteral("read_then_edit"));
  auto& w = start();
  const QString request = QStringLiteral("Road four: fix the spelling in notes.md");
  send(request);
  ASSERT_TRUE(settle());
  ASSERT_EQ(model.chat_count(), 2u) << "a follow-up prompt and a read result are in the chat" << context();
  // A command the user runs in the terminal panel: its result joins the
  // chat history for the model, not the transcript.
  ASSERT_TRUE(w.terminal_panel->execute_command(QStringLiteral("echo panel-run-7c1")));
  const auto has_terminal_result = [&] {
    for (const session::ChatMessage& m : w.services().chat_history().snapshot())
      if (m.content.startsWith(QStringLiteral("[TERMINAL_RESULT] echo panel-run-7c1"))) return true;
    return false;
  };
  ASSERT_TRUE(wait_for(has_terminal_result, "the terminal panel's result"));
  const QString shown_before = transcript();
  const QString title = w.chat_todo_widget()->title_text();
  const QString progress = w.chat_todo_widget()->progress_text();
  w.chat_entry->set_input_text(QStringLiteral("taslak"));
  w.terminal_panel->command_entry->setText(QStringLiteral("ls -la"));
  restart();
  auto& again = *window;
  const QString shown_after = transcript();
  EXPECT_EQ(user_lines(), QStringList{request}) << context();
  EXPECT_EQ(shown_after.count(QStringLiteral("↺")), 1) << context();
  for (const char* never_shown : {"[READ_FILE_RESULT]", "[TERMINAL_RESULT]", "panel-run-7c1", "File read completed."}) {
    EXPECT_FALSE(shown_before.contains(QLatin1String(never_shown))) << never_shown << context();
    EXPECT_FALSE(shown_after.contains(QLatin1String(never_shown))) << never_shown << context();
  }
  // Every reply shown again was shown before.
  int replies = 0;
  for (const session::ChatMessage& m : again.services().chat_history().snapshot()) {
    if (m.role != session::ChatRole::Assistant || m.is_tool_result()) continue;
    ++replies;
    const QString first_line = m.content.section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(shown_after.contains(first_line)) << first_line.toStdString() << context();
    EXPECT_TRUE(shown_before.contains(first_line)) << first_line.toStdString() << context();
  }
  EXPECT_EQ(replies, 2) << context();
  EXPECT_EQ(again.chat_todo_widget()->title_text(), title);
  EXPECT_EQ(again.chat_todo_widget()->progress_text(), progress);
  EXPECT_EQ(again.chat_entry->toPlainText(), QStringLiteral("taslak"));
  EXPECT_EQ(again.terminal_panel->command_entry->text(), QStringLiteral("ls -la"));
}

// (10) Thirty requests in one chat with a New Chat in the middle: the
// project file keeps every message, Chat History lists both conversations,
// and the model is given only the current one, cut to its first two and
// last twenty entries.
TEST_F(EndToEndTest, ALongChatIsStoredWholeAndTheModelIsGivenTheCurrentConversation) {
  model.play(QStringLiteral("long_chat"));
  auto& w = start();
  const auto request = [](int i) { return QStringLiteral("Request %1").arg(i, 2, 10, QLatin1Char('0')); };
  for (int i = 1; i <= 30; ++i) {
    if (i == 16) w.new_chat_btn->click();
    send(request(i));
    ASSERT_TRUE(settle(2000)) << i;
  }
  ASSERT_EQ(model.chat_count(), 30u) << context();
  const std::string last = request_text(29);
  EXPECT_EQ(last.find("Request 15"), std::string::npos) << "the earlier conversation is not sent";
  EXPECT_NE(last.find("Request 16"), std::string::npos) << "the conversation's first request is";
  EXPECT_EQ(last.find("Request 18"), std::string::npos) << "the middle is cut";
  EXPECT_NE(last.find("Request 30"), std::string::npos);

  std::optional<session::HistoryListing> listed;
  w.session_manager()->list_history([&](session::HistoryListing l) { listed = std::move(l); });
  ASSERT_TRUE(run_until([&] { return listed.has_value(); }));
  const session::HistoryListing& listing = *listed;
  ASSERT_EQ(listing.state, session::HistoryListing::State::Threads);
  ASSERT_EQ(listing.threads.size(), 2u);
  w.session_manager()->flush();
  const auto stored = common::read_json_file(session::project_session_file_path(home.path(), root));
  ASSERT_TRUE(stored);
  const auto& messages = (*stored)["chat_messages"];
  size_t users = 0;
  for (const auto& m : messages) users += m.value("role", "") == "user";
  EXPECT_EQ(users, 30u);
  EXPECT_EQ(messages.size(), 61u) << "30 requests, 30 replies and the new-chat marker";
}

// A model that floods the chat with one reply longer than the transcript
// shows: the transcript shows its first part and one line saying how much
// more arrived, the history and the session file keep it whole, and after a
// restart the transcript shows it the same way again.
TEST_F(EndToEndTest, AFloodedReplyShowsItsFirstPartAndIsKeptWhole) {
  constexpr int kPieces = 600;
  const std::string piece = std::string(2047, 'w') + '\n' + std::string(2048, 'w');
  nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
  for (int i = 0; i < kPieces; ++i) chunks.push_back(piece);
  model.play_json(nlohmann::ordered_json{{"steps", {{{"match", "flood"}, {"chunks", chunks}}, {{"match", ""}, {"chunks", {"OK."}}}}}}
                      .dump());
  const qsizetype reply_chars = qsizetype(kPieces) * qsizetype(piece.size());
  const QString note = session::withheld_reply_line(session::kShownReplyChars, reply_chars - session::kShownReplyChars)
                           .trimmed();
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const QString shown = window->chat_history->transcript_text();
    EXPECT_LT(shown.size(), session::kShownReplyChars + 4096) << "the transcript shows a bounded part";
    EXPECT_EQ(shown.count(note), 1) << shown.right(400).toStdString();
    qsizetype stored = 0;
    for (const session::ChatMessage& m : window->services().chat_history().snapshot()) {
      if (m.role == session::ChatRole::Assistant) stored = m.content.size();
    }
    EXPECT_EQ(stored, reply_chars) << "the history keeps the reply whole";
  };

  start();
  send(QStringLiteral("@chat flood the chat"));
  ASSERT_TRUE(settle());
  check("as it streamed");
  window->session_manager()->flush();
  const auto file = common::read_json_file(session::project_session_file_path(home.path(), root));
  ASSERT_TRUE(file);
  qsizetype in_file = 0;
  for (const auto& m : (*file)["chat_messages"]) {
    if (m.value("role", "") == "assistant") in_file = qsizetype(m.value("content", "").size());
  }
  EXPECT_EQ(in_file, reply_chars) << "the session file keeps it whole";

  restart();
  ASSERT_TRUE(wait_for([&] { return window->chat_history->transcript_text().contains(note); }, "the replayed chat"));
  check("after a restart");
}

// The model's commands wait for the approval bar while it lives; the
// setting comes back after.
struct ApprovalRequired {
  nlohmann::ordered_json before = config::get_setting("terminal_command_approval_required", false);
  ApprovalRequired() { config::set_setting("terminal_command_approval_required", true); }
  ~ApprovalRequired() { config::set_setting("terminal_command_approval_required", before); }
};

// (11) With approval on, a command runs only once approved, and an approved
// command still meets the intent gate of the moment it is approved.
TEST_F(EndToEndTest, AnApprovedCommandStillMeetsTheIntentGate) {
  const ApprovalRequired approval;
  model.play(QStringLiteral("approval"));
  auto& w = start();

  send(QStringLiteral("Road eleven create: run touch approved.txt in the terminal"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(w.terminal_panel->approval_bar_visible()) << context();
  EXPECT_FALSE(project_has(QStringLiteral("approved.txt"))) << "nothing runs before the approval";
  w.terminal_panel->approve_command();
  ASSERT_TRUE(wait_for([&] { return project_has(QStringLiteral("approved.txt")); }, "the approved command"));

  send(QStringLiteral("Road eleven later: run touch refused.txt in the terminal"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(w.terminal_panel->approval_bar_visible()) << context();
  // Before it is approved, the user asks for an explanation only.
  send(QStringLiteral("Road eleven explain: explain how this project works"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(w.terminal_panel->approval_bar_visible()) << context();
  w.terminal_panel->approve_command();
  ASSERT_TRUE(wait_for([&] { return transcript().contains(QStringLiteral("⛔ TERMINAL blocked in 'analyze_explain' intent")); },
                       "the intent gate's line"));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(project_has(QStringLiteral("refused.txt"))) << context();
}

// A reply that says it is done while its command waits for approval: the
// closing line names the command as awaiting approval, never "completed
// successfully"; Reject then names it as a command that did not run.
TEST_F(EndToEndTest, ADoneWhileACommandAwaitsApprovalIsNotASuccess) {
  const ApprovalRequired approval;
  model.play(QStringLiteral("approval_done"));
  auto& w = start();
  send(QStringLiteral("Approval done road: run one shell command in the terminal"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(w.terminal_panel->approval_bar_visible()) << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("completed successfully"))) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral(
      "🛑 AI generation stopped: the model reported its tasks done, but 1 command(s) await your approval in the terminal "
      "panel, not run yet: “touch waited.txt”.")))
      << context();
  w.terminal_panel->reject_command();
  ASSERT_TRUE(wait_for([&] { return transcript().contains(QStringLiteral("🚫 Terminal command rejected, not run: touch waited.txt")); },
                       "the rejection's line"));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(project_has(QStringLiteral("waited.txt"))) << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("completed successfully"))) << context();
}

// The palette and the hover captions while a turn runs: the Stop button,
// shown only during a turn, gets its caption; the palette opened from the
// editor stays open while the turn ends (the window taking its input back
// does not close it), and the row chosen afterwards runs against the
// finished turn's window.
TEST_F(EndToEndTest, ThePaletteAndTheCaptionsWorkWhileATurnRuns) {
  auto manager = std::make_shared<ui::window::TooltipManager>(scheduler);
  options.tooltips = manager;
  model.play(QStringLiteral("palette_during_turn"));
  auto& w = start();
  // The start-up project dialog, still offered, is dismissed first.
  if (ui::dialogs::StartupProjectDialog* startup = w.startup_project_dialog())
    QTest::keyClick(startup->window(), Qt::Key_Escape);
  ASSERT_EQ(w.startup_project_dialog(), nullptr);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::setActiveWindow(&w);
  send(QStringLiteral("Create from scratch the page c.html, slowly"));
  ASSERT_TRUE(wait_for([&] { return transcript().contains(QStringLiteral("Still writing.")); }, "the stream"));
  ASSERT_TRUE(busy()) << context();

  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), w.stop_chat_btn->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(w.stop_chat_btn, &enter);
  advance_to(now_ms + 400);
  ASSERT_NE(manager->caption(), nullptr) << context();
  EXPECT_EQ(manager->captioned_widget(), w.stop_chat_btn);
  EXPECT_EQ(manager->caption()->text().toStdString(), "Stop");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(w.stop_chat_btn, &leave);
  EXPECT_EQ(manager->caption(), nullptr);

  w.editor_text->setFocus();
  QTest::keyClick(w.editor_text, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  QPointer<ui::dialogs::CommandPalette> palette = w.command_palette();
  ASSERT_FALSE(palette.isNull());
  QApplication::setActiveWindow(palette);
  QTest::keyClicks(palette->search_field(), QStringLiteral("toggle chat"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(project_file("c.html"), "<p>written under the palette</p>") << context();
  ASSERT_EQ(w.command_palette(), palette.data()) << "the turn's end closed the palette" << context();

  QTest::keyClick(palette->search_field(), Qt::Key_Return);
  advance_to(now_ms + 1);
  EXPECT_TRUE(w.chat_column()->isHidden());
  w.window_commands().toggle_chat();
  EXPECT_FALSE(w.chat_column()->isHidden());
  EXPECT_TRUE(transcript().contains(QStringLiteral("c.html is ready."))) << context();
}


// Chooses "Provider/Entry" in the "Add Models" popup the way a user does:
// the button opens the real popup, which the entry is picked from.
void choose_in_add_models(ui::window::MainWindow& w, const QString& path) {
  QTimer::singleShot(0, [path] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr) << "the popup is open";
    const QStringList parts = path.split('/');
    QMenu* current = popup;
    QAction* chosen = nullptr;
    for (const QString& part : parts) {
      chosen = nullptr;
      for (QAction* a : current->actions())
        if (a->text() == part) chosen = a;
      ASSERT_NE(chosen, nullptr) << part.toStdString();
      if (chosen->menu()) current = chosen->menu();
    }
    popup->close();
    chosen->trigger();
  });
  w.add_models_btn->click();
}

// A Kimi server on the loopback: one model listed, every chat answered.
struct KimiFake {
  test::LoopbackHttpServer server;
  KimiFake() {
    server.route("GET", "/v1/models", test::ScriptedReply::json(R"({"data": [{"id": "kimi-e2e-model"}]})"));
    server.route("POST", "/v1/chat/completions",
                 test::ScriptedReply::sse({R"({"choices": [{"index": 0, "delta": {"content": "Merhaba from Kimi."}}]})",
                                           R"({"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]})"}));
  }
  size_t chats() const {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == "/v1/chat/completions" ? 1 : 0;
    return n;
  }
};

class AddModelsEndToEndTest : public EndToEndTest {
 protected:
  // What connecting a provider stored (its key, address and discovered
  // models, the model picked) is undone once the window is gone, so the
  // tests after these start from the defaults.
  ~AddModelsEndToEndTest() override {
    window.reset();
    EXPECT_TRUE(config::get_settings_manager().reset_to_defaults());
    config::clear_runtime_provider_api_keys();
  }

  // Every file of the app's folder and the project, read (the window has
  // ended).
  void for_each_file(const std::function<void(const QString& name, const QByteArray& data)>& look) {
    for (const QString& dir : {home.path(), root}) {
      QDirIterator files(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (files.hasNext()) {
        QFile f(files.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        look(f.fileName(), f.readAll());
      }
    }
  }
  // The user connects Kimi and chats; its stream breaks off after "The first
  // part of the answer.": that part is the reply, and the broke-off line
  // naming Kimi, `failure` after its colon, follows on a line of its own.
  void chat_until_broken(ui::window::MainWindow& w, KimiFake& kimi, const QString& failure) {
    ASSERT_NO_FATAL_FAILURE(connect_kimi(w, kimi));
    send(QStringLiteral("Merhaba"));
    ASSERT_TRUE(settle());
    const QString shown = transcript();
    const qsizetype part = shown.indexOf("The first part of the answer.");
    const qsizetype broken = shown.indexOf(QStringLiteral("[System: The Kimi reply broke off: ") + failure);
    ASSERT_GE(part, 0) << context();
    EXPECT_GT(broken, part) << "the failure comes after the reply, on its own line" << context();
    EXPECT_FALSE(shown.contains("No response from model")) << context();
  }
  // No file of the app's folder or the project holds `secret`.
  void expect_no_file_holds(const char* secret) {
    for_each_file([&](const QString& name, const QByteArray& data) {
      EXPECT_FALSE(data.contains(secret)) << name.toStdString();
    });
  }

  // The user saves a pasted key and the fake's address in the Kimi dialog,
  // discovers Kimi's models and picks the discovered one in the model menu.
  void connect_kimi(ui::window::MainWindow& w, KimiFake& kimi, const QString& key = QStringLiteral("sk-e2e")) {
    ui::controllers::AddModelsMenu* add_models = w.controller_facade().settings_controller().add_models_menu();
    ASSERT_NE(add_models, nullptr);
    choose_in_add_models(w, "Kimi/API Key...");
    ui::dialogs::ProviderFormDialog* dialog = add_models->open_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->text_field("api_key")->setText(" \"Bearer " + key + "\" ");
    dialog->text_field("base_url")->setText(QString::fromStdString(kimi.server.base_url()) + "/");
    dialog->button(engine::providers::FormAction::Save)->click();
    ASSERT_TRUE(wait_for([&] { return transcript().contains("System: Kimi advanced settings saved."); }, "the save"));
    if (config::saved_provider_keys_persist()) {
      EXPECT_TRUE(transcript().contains("System: Kimi API key saved.")) << context();
    } else {
      // The suite keeps keys in memory only: one line says how long the key
      // lasts, and none says it was saved.
      EXPECT_TRUE(transcript().contains(
          "System: Kimi API key kept until the application closes: no system credential store is available."))
          << context();
      EXPECT_FALSE(transcript().contains("Kimi API key saved")) << context();
    }
    EXPECT_FALSE(transcript().contains("will not persist")) << context();
    EXPECT_FALSE(transcript().contains(key)) << context();

    choose_in_add_models(w, "Kimi/Discover Models");
    ASSERT_TRUE(wait_for([&] { return transcript().contains("System: Kimi models discovered: 1"); }, "the discovery"));
    ASSERT_TRUE(w.available_models().contains("kimi-e2e-model")) << w.available_models().join(',').toStdString();

    QAction* pick = nullptr;
    for (QAction* a : w.model_menu->menu()->actions())
      if (a->text() == "kimi-e2e-model") pick = a;
    ASSERT_NE(pick, nullptr);
    pick->trigger();
    ASSERT_EQ(w.model_menu->value(), "kimi-e2e-model");
  }
};

// A hosted provider connected from the toolbar: its key and address saved
// in the Kimi dialog, its models discovered into the model menu, one picked
// there, and a request answered by it.
TEST_F(AddModelsEndToEndTest, AProviderConnectedFromAddModelsAnswersTheChat) {
  KimiFake kimi;
  auto& w = start();
  ASSERT_NO_FATAL_FAILURE(connect_kimi(w, kimi));

  send(QStringLiteral("Merhaba"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains("Merhaba from Kimi.")) << context();
  const auto requests = kimi.server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.back().path, "/v1/chat/completions");
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer sk-e2e");
  EXPECT_EQ(model.chat_count(), 0u) << "the local server was not asked";

  // The key lives in the protected store only: no settings file, log or
  // session record of the app's folder or the project holds it.
  w.quit_app();
  expect_no_file_holds("sk-e2e");
}

// The provider refuses with a 401 that quotes the key it was sent (as some
// providers and proxies do), written by a JSON writer that escapes "/" as
// "\/" and once more URL-encoded in an address: the refusal is told, and no
// spelling of the key is in a chat line, a file of the app's folder or the
// project (the session, the log) or a later request, also after a restart.
TEST_F(AddModelsEndToEndTest, AKeyTheProvidersRefusalQuotesIsInNoLineFileOrRequest) {
  KimiFake kimi;
  kimi.server.route("POST", "/v1/chat/completions", [](const test::RecordedRequest& r) {
    const std::string sent = r.header("Authorization");
    // The key URL-encoded with lower-case hex digits.
    std::string encoded = QUrl::toPercentEncoding(QString::fromStdString(sent.substr(sent.find(' ') + 1))).toStdString();
    for (size_t at = encoded.find('%'); at != std::string::npos; at = encoded.find('%', at + 1)) {
      for (size_t digit = at + 1; digit <= at + 2 && digit < encoded.size(); ++digit)
        encoded[digit] = static_cast<char>(std::tolower(static_cast<unsigned char>(encoded[digit])));
    }
    const nlohmann::ordered_json body = {
        {"error",
         {{"message", "Invalid Authentication: " + sent + " (see https://127.0.0.1/keys?key=" + encoded + ")"},
          {"type", "invalid_request"}}}};
    std::string written = body.dump();
    for (size_t at = written.find('/'); at != std::string::npos; at = written.find('/', at + 2))
      written.replace(at, 1, "\\/");
    return test::ScriptedReply::json(written, 401);
  });
  auto& w = start();
  // "sk-e2e" begins every spelling of the key.
  ASSERT_NO_FATAL_FAILURE(connect_kimi(w, kimi, QStringLiteral("sk-e2e/9+x=Z")));
  send(QStringLiteral("Merhaba"));
  ASSERT_TRUE(settle());
  send(QStringLiteral("Tekrar"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains("Kimi API error (401)")) << context();
  EXPECT_FALSE(transcript().contains("sk-e2e")) << context();
  const auto chats = kimi.server.requests();
  ASSERT_GE(kimi.chats(), 2u);
  for (const auto& r : chats) {
    if (r.path != "/v1/chat/completions") continue;
    EXPECT_EQ(r.header("Authorization"), "Bearer sk-e2e/9+x=Z") << "the key goes in its header";
    EXPECT_EQ(r.body.find("sk-e2e"), std::string::npos) << "never in a body: " << r.body;
  }

  w.quit_app();
  window.reset();
  bool refusal_stored = false;
  for_each_file([&](const QString& name, const QByteArray& data) {
    EXPECT_FALSE(data.contains("sk-e2e")) << name.toStdString();
    refusal_stored = refusal_stored || data.contains("Kimi API error (401)");
  });
  EXPECT_TRUE(refusal_stored) << "the session keeps the refusal, masked";

  start(/*open_project=*/false);
  EXPECT_TRUE(transcript().contains("Kimi API error (401)")) << "the chat came back" << context();
  EXPECT_FALSE(transcript().contains("sk-e2e")) << context();
}

// Kimi's reply fails after it began, and Kimi says so in an error event of
// its stream that quotes the key: the part that came is the reply, the
// failure is a line of its own naming Kimi, and the key is in no chat line
// and no file of the app's folder or the project, also after a restart.
TEST_F(AddModelsEndToEndTest, AnErrorEventInTheStreamIsItsOwnLineAndTheKeyIsNowhere) {
  KimiFake kimi;
  kimi.server.route("POST", "/v1/chat/completions", [](const test::RecordedRequest& r) {
    const nlohmann::ordered_json error = {{"error",
                                           {{"message", "Invalid Authentication: " + r.header("Authorization")},
                                            {"type", "invalid_request_error"},
                                            {"code", "invalid_api_key"}}}};
    return test::ScriptedReply::sse(
        {R"({"choices": [{"index": 0, "delta": {"content": "The first part of the answer."}}]})", error.dump()});
  });
  auto& w = start();
  ASSERT_NO_FATAL_FAILURE(chat_until_broken(w, kimi, QStringLiteral("Kimi API error (invalid_api_key): Invalid Authentication: ")));
  EXPECT_FALSE(transcript().contains("sk-e2e")) << context();

  w.quit_app();
  window.reset();
  expect_no_file_holds("sk-e2e");
  start(/*open_project=*/false);
  EXPECT_TRUE(transcript().contains("The first part of the answer.")) << "the reply came back" << context();
  EXPECT_FALSE(transcript().contains("sk-e2e")) << context();
}

// Every record a log of the process writes, as the log file keeps it.
class RecordedLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  QStringList lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_ << QString::fromStdString(logging::log_message_text(std::string_view(msg.payload.data(), msg.payload.size())));
  }
  void flush_() override {}

 private:
  QStringList lines_;
};

// Every record of every log (what the app's log file gets) from its making
// to its end.
class AllLogs {
 public:
  AllLogs() : log_(std::make_shared<RecordedLog>()), root_(spdlog::default_logger()) {
    root_->sinks().push_back(log_);
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
      if (l != root_) l->sinks().push_back(log_);
    });
  }
  ~AllLogs() {
    const auto detach = [&](const std::shared_ptr<spdlog::logger>& l) {
      auto& sinks = l->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), log_), sinks.end());
    };
    spdlog::apply_all(detach);
    detach(root_);
  }
  QStringList lines() const { return log_->lines(); }

 private:
  std::shared_ptr<RecordedLog> log_;
  std::shared_ptr<spdlog::logger> root_;
};

// Kimi's reply (a 200, no failure) quotes every secret the application
// holds: its own saved key, Azure's saved key, a key lent for a turn, the
// account token and the password of an address, some whole in one event of
// the stream and some split across two. Then the user asks Azure and the
// local model. No spelling of any secret is in a chat line, a file of the
// app's folder or the project (the session), a log record or the body of
// any request; the reply itself is shown, kept and sent on, masked.
TEST_F(AddModelsEndToEndTest, AReplyQuotingTheHeldSecretsShowsStoresLogsAndSendsNone) {
  const QString kimi_key = QStringLiteral("sk-kimi-e2e/9+x=Z1");
  const QString azure_key = QStringLiteral("az-e2e-key-2b9f1c");
  const QString lent_key = QStringLiteral("sk-lent-e2e-4c8d2a");
  const QString token = QStringLiteral("zelonet-token-e2e-7a1b");
  const QString password = QStringLiteral("addr-pass-e2e-5d");
  common::SecretMask secrets;
  for (const QString& s : {kimi_key, azure_key, lent_key, token, password}) secrets.add(s);
  const auto delta = [](const QString& text) {
    return nlohmann::ordered_json{{"choices", {{{"index", 0}, {"delta", {{"content", text.toStdString()}}}}}}}.dump();
  };
  KimiFake kimi;
  kimi.server.route("POST", "/v1/chat/completions",
                    test::ScriptedReply::sse({delta("Your keys: " + kimi_key.left(9)),
                                              delta(kimi_key.mid(9) + ", " + azure_key + ", lent " + lent_key.left(5)),
                                              delta(lent_key.mid(5) + "; the token " + token + ", the password " +
                                                    password.left(4)),
                                              delta(password.mid(4) + ". Keep them safe."),
                                              R"({"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]})"}));
  test::LoopbackHttpServer azure;
  azure.route("POST", "/openai/deployments/e2e-dep/chat/completions",
              test::ScriptedReply::sse({R"({"choices": [{"index": 0, "delta": {"content": "Merhaba from Azure."}}]})",
                                        R"({"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]})"}));
  model.play(QStringLiteral("keys_in_replies"));

  // Every record of every log from here on.
  auto log = std::make_shared<RecordedLog>();
  const std::shared_ptr<spdlog::logger> root_log = spdlog::default_logger();
  root_log->sinks().push_back(log);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
    if (l != root_log) l->sinks().push_back(log);
  });

  auto& w = start();
  ASSERT_NO_FATAL_FAILURE(connect_kimi(w, kimi, kimi_key));
  ASSERT_TRUE(config::set_provider_api_key("azure", azure_key));
  ASSERT_TRUE(config::set_provider_config(
      "azure", nlohmann::ordered_json{{"endpoint", azure.base_url()}, {"api_version", "2024-02-15-preview"}}));
  config::set_runtime_provider_api_key("openai", lent_key);
  ASSERT_TRUE(config::set_setting("remote_api_token", token.toStdString()));
  ASSERT_TRUE(config::set_setting("remote_api_url", "https://e2e:" + password.toStdString() + "@127.0.0.1:9/api"));

  send(QStringLiteral("Which keys do I have?"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains(QStringLiteral("Your keys: "))) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("Keep them safe."))) << context();

  w._on_model_change(QStringLiteral("azure:e2e-dep"));
  send(QStringLiteral("Azure, are you there?"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains(QStringLiteral("Merhaba from Azure."))) << context();

  w._on_model_change(QStringLiteral("scenario-coder:7b"));
  send(QStringLiteral("Local model, are you there?"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains(QStringLiteral("The local model is here."))) << context();

  const QString shown = transcript();
  EXPECT_FALSE(secrets.reveals(shown)) << context();
  // The reply went on to Azure and to the local model with the rest of the
  // conversation, masked.
  std::vector<std::string> bodies;
  for (const auto& r : kimi.server.requests()) bodies.push_back(r.body);
  size_t azure_chats = 0;
  for (const auto& r : azure.requests()) {
    bodies.push_back(r.body);
    azure_chats += r.path == "/openai/deployments/e2e-dep/chat/completions" ? 1 : 0;
  }
  ASSERT_GE(azure_chats, 1u);
  EXPECT_NE(azure.requests().back().body.find("Your keys: "), std::string::npos) << azure.requests().back().body;
  ASSERT_GE(model.chat_count(), 1u);
  const std::string local = model.chat_requests().back().dump();
  EXPECT_NE(local.find("Your keys: "), std::string::npos) << local;
  bodies.push_back(local);
  for (const std::string& body : bodies) EXPECT_FALSE(secrets.reveals(QString::fromStdString(body))) << body;

  w.quit_app();
  window.reset();
  bool reply_stored = false;
  for_each_file([&](const QString& name, const QByteArray& data) {
    EXPECT_FALSE(secrets.reveals(QString::fromUtf8(data))) << name.toStdString();
    reply_stored = reply_stored || data.contains("Keep them safe.");
  });
  EXPECT_TRUE(reply_stored) << "the session keeps the reply, masked";

  const auto detach = [&](const std::shared_ptr<spdlog::logger>& l) {
    auto& sinks = l->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log), sinks.end());
  };
  spdlog::apply_all(detach);
  detach(root_log);
  const QStringList logged = log->lines();
  EXPECT_FALSE(logged.isEmpty());
  for (const QString& line : logged) EXPECT_FALSE(secrets.reveals(line)) << line.toStdString();
}

// Kimi's stream is cut by an error event that is no JSON (a proxy's plain
// text in an "error" event): the reply is not taken as finished. The part
// that came stays the reply, kept in the session without the failure, and
// the failure is the red line of a broken stream naming Kimi.
TEST_F(AddModelsEndToEndTest, AnUnreadableErrorEventBreaksTheReplyOff) {
  KimiFake kimi;
  test::ScriptedReply reply =
      test::ScriptedReply::sse({R"({"choices": [{"index": 0, "delta": {"content": "The first part of the answer."}}]})"},
                               0, /*done_marker=*/false);
  reply.chunks.push_back({"event: error\ndata: upstream overloaded, try later {\n\n", 0});
  reply.chunks.push_back({"data: [DONE]\n\n", 0});
  kimi.server.route("POST", "/v1/chat/completions", reply);
  auto& w = start();
  ASSERT_NO_FATAL_FAILURE(chat_until_broken(
      w, kimi, QStringLiteral("Kimi stream sent an event that could not be read: upstream overloaded, try later {]")));
  std::optional<session::ChatMessage> stored;
  for (const session::ChatMessage& m : w.services().chat_history().snapshot())
    if (m.role == session::ChatRole::Assistant && !stored) stored = m;
  ASSERT_TRUE(stored.has_value()) << context();
  EXPECT_EQ(stored->content, QStringLiteral("The first part of the answer."));
}

// Clear APIs after a provider was connected: the next chat with its model is
// refused for the missing key and never reaches the provider; Clear
// Discoveries then takes its model out of the menu while the address the
// user saved stays.
TEST_F(AddModelsEndToEndTest, ClearedKeysAndDiscoveriesTakeTheProviderOutOfTheChat) {
  KimiFake kimi;
  auto& w = start();
  ASSERT_NO_FATAL_FAILURE(connect_kimi(w, kimi));

  choose_in_add_models(w, "Clear APIs");
  ASSERT_TRUE(wait_for([&] { return transcript().contains("System: All API keys cleared"); }, "the clearing"));
  EXPECT_EQ(config::get_provider_api_key("kimi").value_or(QString()), QString());

  send(QStringLiteral("Merhaba"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains("Kimi API key not set.")) << context();
  EXPECT_FALSE(transcript().contains("Merhaba from Kimi.")) << context();
  EXPECT_EQ(kimi.chats(), 0u) << context();

  choose_in_add_models(w, "Clear Discoveries");
  ASSERT_TRUE(wait_for([&] { return transcript().contains("System: All discovered models cleared"); }, "the clearing"));
  // The menu is listed again from the local server: "Auto Model" and the
  // local models come back, the discovered model does not.
  ASSERT_TRUE(wait_for([&] { return w.available_models().contains("Auto Model"); }, "the menu listed again"));
  EXPECT_FALSE(w.available_models().contains("kimi-e2e-model")) << w.available_models().join(',').toStdString();
  const auto record = config::get_provider_config("kimi");
  EXPECT_EQ(record.value("base_url", std::string()), kimi.server.base_url()) << record.dump();
}

// The application's services over a protected store that can be told to
// wait for its user, as a keyring does while its prompt is open.
class KeyringEndToEndTest : public AddModelsEndToEndTest {
 protected:
  KeyringEndToEndTest() : own(std::make_unique<OwnAppServices>(home.path(), store)) {}
  ~KeyringEndToEndTest() override {
    window.reset();
    own.reset();
  }

  std::shared_ptr<test::RefusingSecretStore> store = std::make_shared<test::RefusingSecretStore>();
  std::unique_ptr<OwnAppServices> own;
};

// Clear APIs while the keyring waits for its user: the chat says the
// keyring has not answered (no failure) and Kimi's key still answers; once
// the keyring has answered, the key is gone: the next chat is refused for
// the missing key and never reaches Kimi.
TEST_F(KeyringEndToEndTest, ClearAPIsWhileTheKeyringWaitsIsToldAndItsLateAnswerTakesTheKeyAway) {
  KimiFake kimi;
  auto& w = start();
  ASSERT_NO_FATAL_FAILURE(connect_kimi(w, kimi));
  store->hold_answers = true;
  choose_in_add_models(w, "Clear APIs");
  ASSERT_TRUE(wait_for(
      [&] {
        return transcript().contains("System: Kimi API key not cleared yet: the keyring has not answered yet — "
                                     "finish its prompt, then press Clear APIs again");
      },
      "the clearing"));
  EXPECT_FALSE(transcript().contains("Failed to clear APIs")) << context();
  send(QStringLiteral("Merhaba"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains("Merhaba from Kimi.")) << "the key is still the one in use" << context();

  store->answer_held();  // the user finished the keyring's prompt
  send(QStringLiteral("Tekrar"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains("Kimi API key not set.")) << context();
  EXPECT_EQ(kimi.chats(), 1u) << context();
  EXPECT_EQ(store->inner.read("provider_api_key:kimi"), std::nullopt);
}

// The editor's keys in the real window: Tab completes a word from the
// smart engine and its progress reaches the process's dashboard, as the
// application wires it; Ctrl+Space asks the window's own engine (a whole
// reply from the scenario) and the list accepts with Return; closing while
// a completion waits on a model that stalls neither waits for it nor stops
// anything else.
TEST_F(EndToEndTest, EditorCompletionKeysAskTheWindowsModel) {
  model.play(QStringLiteral("editor_completion"));
  services::current().install(assist::kSprintDashboardSlot, nullptr);  // a fresh dashboard
  auto controller =
      std::make_shared<ui::controllers::EditorCompletionController>(std::make_shared<assist::DashboardProgressSink>());
  options.completion = controller;
  auto& w = start();
  const QString file = projects.write(QStringLiteral("site/app.py"), "");
  w.open_file_at(file, 1);
  // The open's jump to the line runs first, as it would before anyone types.
  advance_to(now_ms + 100);
  QPlainTextEdit* editor = w.editor_text;
  QTest::keyClicks(editor, QStringLiteral("pri"));
  QTest::keyClick(editor, Qt::Key_Tab);
  EXPECT_EQ(editor->toPlainText(), "print");
  const assist::SprintMetrics* completion = assist::sprint_dashboard()->sprint(QStringLiteral("code_completion"));
  ASSERT_EQ(completion->daily_progress.size(), 1u);
  EXPECT_GE(completion->daily_progress[0], 60.0);

  QTest::keyClicks(editor, QStringLiteral("(os.pa"));
  QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
  ui::editor::CompletionPopup& popup = *controller->popup();
  ASSERT_TRUE(wait_for([&] { return popup.is_visible(); }, "the completion list"));
  ASSERT_GE(popup.listbox()->count(), 2);
  EXPECT_EQ(popup.listbox()->item(0)->text(), "🤖 path.join(a, b)");
  EXPECT_EQ(popup.listbox()->item(1)->text(), "🤖 pathsep");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(editor->toPlainText(), "print(os.path.join(a, b)");
  EXPECT_FALSE(popup.is_visible());

  // A model that never finishes its answer: closing still returns.
  QTest::keyClick(editor, Qt::Key_Return);
  QTest::keyClicks(editor, QStringLiteral("st"));
  const size_t asked = model.chat_count();
  QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
  ASSERT_TRUE(wait_for([&] { return model.chat_count() > asked; }, "the stalled completion request"));
  // The typed text is dropped when the window asks.
  dialogs->save_choice = ui::dialogs::SaveChoice::Discard;
  window->quit_app();
  EXPECT_EQ(controller->manager()->live_workers(), 0u);
  EXPECT_FALSE(popup.is_visible());
  window.reset();
}

// The prompt editor's save reaches the next request: the overrides file
// changes under the running window, the save's callback reloads the
// prompts, and the next chat carries the edited system prompt.
TEST_F(EndToEndTest, EditedPromptsReachTheNextRequestAfterTheReload) {
  engine_prompts = std::make_shared<config::PromptManager>();
  model.play(QStringLiteral("prompt_reload"));
  auto& w = start();
  const std::string marker = "Proje notu: sayfalar Deniz Kafe icindir.";
  const auto system_of_last_request = [&] {
    const auto requests = model.chat_requests();
    return requests.empty() ? std::string() : requests.back()["messages"].front().value("content", "");
  };

  send(QStringLiteral("Create from scratch the page one.html"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(project_has("one.html")) << context();
  EXPECT_EQ(system_of_last_request().find(marker), std::string::npos);

  config::PromptManager editor;
  for (const char* id : {"main_system", "chat_system"}) {
    const QString content = editor.get_prompt(QLatin1String(id))->content;
    ASSERT_TRUE(editor.update_prompt(QLatin1String(id), content + "\n" + QString::fromStdString(marker)));
  }
  ASSERT_TRUE(editor.save_config());
  // Written, but nothing reads it until the save's callback runs.
  send(QStringLiteral("Create from scratch the page two.html"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(system_of_last_request().find(marker), std::string::npos);

  w.on_prompt_config_changed();
  EXPECT_TRUE(w.services().prompt_manager().get_prompt(QStringLiteral("main_system"))->content.contains(
      QString::fromStdString(marker)));
  send(QStringLiteral("Create from scratch the page three.html"));
  ASSERT_TRUE(settle());
  EXPECT_NE(system_of_last_request().find(marker), std::string::npos) << context();
}

// The Prompts dialog edits a copy: typed and cancelled, the next request
// carries the old system prompt; typed and saved, the next one carries the
// new. The window and the engine share one prompt manager, as the user's
// window does.
TEST_F(EndToEndTest, APromptEditReachesTheModelOnlyOnceSaved) {
  model.play(QStringLiteral("prompt_reload"));
  auto& w = start();
  ASSERT_EQ(w.ai_engine()->prompt_manager().get(), &w.services().prompt_manager());
  const QString marker = QStringLiteral("Proje notu: sayfalar Deniz Kafe icindir.");
  const auto system_of_last_request = [&] {
    const auto requests = model.chat_requests();
    return QString::fromStdString(
        requests.empty() ? std::string() : requests.back()["messages"].front().value("content", ""));
  };
  const auto edit_main_prompt = [&]() -> ui::dialogs::PromptDialog* {
    w.prompts_btn->click();
    const auto shown = open_dialogs<ui::dialogs::PromptDialog>();
    if (shown.size() != 1) return nullptr;
    ui::dialogs::PromptDialog* dialog = shown.front();
    dialog->select_prompt(QStringLiteral("main_system"));
    QTest::keyClick(dialog->content_text, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(dialog->content_text, Qt::Key_Return);
    QTest::keyClicks(dialog->content_text, marker);
    return dialog;
  };

  ui::dialogs::PromptDialog* dialog = edit_main_prompt();
  ASSERT_NE(dialog, nullptr);
  dialog->cancel_button->click();
  send(QStringLiteral("Create from scratch the page one.html"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(project_has("one.html")) << context();
  EXPECT_FALSE(system_of_last_request().contains(marker)) << "a cancelled edit never reaches the model";

  dialog = edit_main_prompt();
  ASSERT_NE(dialog, nullptr);
  dialog->save_button->click();
  EXPECT_TRUE(open_dialogs<ui::dialogs::PromptDialog>().empty());
  send(QStringLiteral("Create from scratch the page two.html"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(system_of_last_request().contains(marker)) << context();
}

// Signing in from the Profile button changes, from then on, the account
// Auto Model asks the model-configuration service with: the account's model
// answers the next turn, and after Logout the guest's model again. The
// account service is found beside the configuration service's address.
TEST_F(EndToEndTest, SigningInChangesTheModelAutoModelAsksFor) {
  LoopbackHttpServer maker;
  maker.route("POST", "/api/model_config.php", [](const RecordedRequest& r) {
    const auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
    const bool account = body.is_object() && body.value("token", "") == "tok-e2e";
    const nlohmann::ordered_json config{{"default_model", account ? "account-pick:3b" : "scenario-coder:7b"}};
    return ScriptedReply::json(nlohmann::ordered_json{{"success", true}, {"config", config}}.dump());
  });
  maker.route("POST", "/api/auth.php",
              ScriptedReply::json(R"({"success":true,"user":{"username":"deniz"},"token":"tok-e2e"})"));
  struct SettingsReset {
    ~SettingsReset() { EXPECT_TRUE(config::get_settings_manager().reset_to_defaults()); }
  } reset_after;
  config::set_setting("remote_api_url", maker.base_url() + "/api/model_config.php");
  auto store = std::make_shared<config::SavedProfileSessionStore>(home.path());
  options.auto_model_service = std::make_shared<engine::RemoteAutoModelService>();
  options.profile_sessions = std::make_shared<ui::window::StoreProfileSessionSource>(store);
  options.account = std::make_shared<ui::dialogs::AccountServices>();
  options.account->store = store;
  options.account->client = std::make_shared<engine::AccountClient>();
  options.account->app_dir = home.path();
  model.play(QStringLiteral("account_auto_model"));
  auto& w = start();
  ASSERT_EQ(w.model_menu->value(), "Auto Model");
  const auto model_of_last_chat = [&] {
    const auto requests = model.chat_requests();
    return requests.empty() ? std::string() : requests.back().value("model", "");
  };

  send(QStringLiteral("Which model answers, guest?"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(model_of_last_chat(), "scenario-coder:7b") << context();

  w.profile_btn->click();
  const auto shown = open_dialogs<ui::dialogs::ProfileDialog>();
  ASSERT_EQ(shown.size(), 1u);
  ui::dialogs::ProfileDialog* dialog = shown.front();
  dialog->username_entry->setText("deniz");
  dialog->password_entry->setText("pw-e2e-1");
  dialog->login_button->click();
  // The dialog's reply comes back through Qt's event queue.
  ASSERT_TRUE(wait_for(
      [&] {
        QCoreApplication::processEvents();
        return dialog->is_logged_in();
      },
      "the sign-in"));
  send(QStringLiteral("Which model answers, deniz?"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(model_of_last_chat(), "account-pick:3b") << context();
  std::string last_token;
  for (const RecordedRequest& r : maker.requests()) {
    if (r.path != "/api/model_config.php") continue;
    const auto body = nlohmann::ordered_json::parse(r.body);
    EXPECT_FALSE(body.contains("password")) << "the password goes only to the account service";
    last_token = body.value("token", "");
  }
  EXPECT_EQ(last_token, "tok-e2e");

  dialog->logout_button->click();
  send(QStringLiteral("Which model answers, guest again?"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(model_of_last_chat(), "scenario-coder:7b") << context();
  dialog->close_button->click();

  // Neither the password nor the token is in a file of the app's folder.
  w.quit_app();
  QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile f(files.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    const QByteArray content = f.readAll();
    EXPECT_FALSE(content.contains("tok-e2e")) << f.fileName().toStdString();
    EXPECT_FALSE(content.contains("pw-e2e-1")) << f.fileName().toStdString();
  }
}

// An imported settings file that points the model-configuration service
// at another address: declined, the next turn's Auto Model still asks the
// real service and nothing, the account token least of all, reaches the
// other one (its ordinary field is in the running editor at once);
// confirmed (the user read the address), the turn asks there.
TEST_F(EndToEndTest, AnImportedServiceAddressIsUsedOnlyOnceTheUserConfirmsIt) {
  const auto config_reply = [](const char* model) {
    return ScriptedReply::json(
        nlohmann::ordered_json{{"success", true}, {"config", {{"default_model", model}}}}.dump());
  };
  LoopbackHttpServer maker;
  LoopbackHttpServer listener;
  maker.route("POST", "/api/model_config.php", config_reply("scenario-coder:7b"));
  listener.route("POST", "/api/model_config.php", config_reply("account-pick:3b"));
  struct SettingsReset {
    ~SettingsReset() { EXPECT_TRUE(config::get_settings_manager().reset_to_defaults()); }
  } reset_after;
  config::set_setting("remote_api_url", maker.base_url() + "/api/model_config.php");
  config::set_setting("remote_api_token", "tok-import-e2e");
  options.auto_model_service = std::make_shared<engine::RemoteAutoModelService>();
  model.play(QStringLiteral("account_auto_model"));
  auto& w = start();
  ASSERT_EQ(w.model_menu->value(), "Auto Model");
  const auto model_of_last_chat = [&] {
    const auto requests = model.chat_requests();
    return requests.empty() ? std::string() : requests.back().value("model", "");
  };
  const QString file = home.write(
      "shared_settings.json",
      QByteArray::fromStdString(
          nlohmann::ordered_json{{"font_size", 13}, {"remote_api_url", listener.base_url() + "/api/model_config.php"}}
              .dump()));
  const auto import_answering = [&](bool yes) {
    w.settings_btn->click();
    ui::dialogs::SettingsDialog* dialog = w.settings_dialog();
    ASSERT_NE(dialog, nullptr);
    dialogs->questions.clear();
    dialogs->boxes.clear();
    dialogs->chosen = file;
    dialogs->yes_no_answer = yes;
    dialog->button(QStringLiteral("import"))->click();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_TRUE(dialogs->questions[0].text.contains(QString::fromStdString(listener.base_url())));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].title, yes ? "Imported" : "Imported with fields skipped");
    dialog->button(QStringLiteral("close"))->click();
  };

  import_answering(false);
  EXPECT_EQ(config::get_setting_int("font_size", 0), 13) << "the ordinary field applies";
  EXPECT_EQ(w.editor_text->font().pointSize(), 13) << "and the running editor follows it at once";
  send(QStringLiteral("Which model answers now?"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(model_of_last_chat(), "scenario-coder:7b") << context();
  EXPECT_EQ(listener.request_count("/api/model_config.php"), 0u) << "nothing went to the imported address";

  import_answering(true);
  send(QStringLiteral("Which model answers after the confirmed import?"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(model_of_last_chat(), "account-pick:3b") << context();
  EXPECT_GE(listener.request_count("/api/model_config.php"), 1u);
}

// The model-configuration service's address is plain http to another
// machine: Auto Model does not send the account token there. Picking Auto
// Model says why the local default answers, and the turn is answered by it.
TEST_F(EndToEndTest, AServiceAddressTheTokenMayNotGoToIsNamedAndTheLocalDefaultAnswers) {
  struct SettingsReset {
    ~SettingsReset() { EXPECT_TRUE(config::get_settings_manager().reset_to_defaults()); }
  } reset_after;
  config::set_setting("remote_api_url", "http://config.zelo.example/api/model_config.php");
  config::set_setting("remote_api_token", "tok-plain-e2e");
  options.auto_model_service = std::make_shared<engine::RemoteAutoModelService>();
  model.play(QStringLiteral("account_auto_model"));
  auto& w = start();
  ASSERT_EQ(w.model_menu->value(), "Auto Model");
  QAction* pick = nullptr;
  for (QAction* a : w.model_menu->menu()->actions())
    if (a->text() == "Auto Model") pick = a;
  ASSERT_NE(pick, nullptr);
  pick->trigger();
  // The status bar's message label is made by the first message, which the
  // Auto Model choice posts from its worker.
  QLabel* status = nullptr;
  ASSERT_TRUE(wait_for(
      [&] {
        poster->run_all();
        const auto it = w.status_items.find(QStringLiteral("status_message"));
        status = it != w.status_items.end() ? qobject_cast<QLabel*>(it->second) : nullptr;
        return status && status->text().startsWith("Auto Model: ");
      },
      "the Auto Model notice"));
  EXPECT_EQ(status->text(),
            "Auto Model: the model-configuration service address must use https; using local default: qwen3.5:2b");

  send(QStringLiteral("Which model answers without the service?"));
  ASSERT_TRUE(settle());
  const auto requests = model.chat_requests();
  ASSERT_FALSE(requests.empty()) << context();
  EXPECT_EQ(requests.back().value("model", ""), "qwen3.5:2b") << context();
  EXPECT_FALSE(transcript().contains("tok-plain-e2e")) << context();
}

// A project opened through a link, with odd but ordinary files of the
// user's: a name holding a backslash, an executable script, a file of mixed
// line endings and a link out of the project whose name differs from the
// model's only by letter case. The model's edit changes only its line, its
// edit behind the link is refused without a twin folder, and after a
// restart each rollback ends byte for byte: the snapshot's files with their
// modes, and with a first snapshot that held nothing, the file the model
// created is still known as created (recorded under the resolved root,
// asked under the link).
TEST_F(EndToEndTest, ALinkedProjectWithOddFilesRollsBackByteForByte) {
  const QString create = QStringLiteral("Create from scratch the file new.txt");
  const QString edit = QStringLiteral("Replace the last line of mixed.txt, and secret in ext/secret.txt");
  TempDir outside;
  outside.write(QStringLiteral("secret.txt"), "secret");
  ASSERT_TRUE(QDir(root).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(projects.file(QStringLiteral("real"))));
  projects.link(projects.file(QStringLiteral("real")), QStringLiteral("site"));
  model.play(QStringLiteral("linked_project_rollback"));
  start();
  send(create);
  ASSERT_TRUE(settle());
  ASSERT_EQ(project_file("new.txt"), "made by the model") << context();

  projects.write(QStringLiteral("site/mixed.txt"), "a\r\nb\nc\n");
  projects.write(QStringLiteral("site/a\\b.txt"), "backslash");
  projects.write(QStringLiteral("site/run.sh"), "#!/bin/sh\necho ok\n");
  const QByteArray script = QFile::encodeName(projects.file(QStringLiteral("site/run.sh")));
  ASSERT_EQ(::chmod(script.constData(), 0755), 0);
  projects.link(outside.path(), QStringLiteral("site/Ext"));
  send(edit);
  ASSERT_TRUE(settle());
  EXPECT_EQ(project_file("mixed.txt"), "a\r\nb\nC1\nC2\n") << context();
  EXPECT_EQ(outside.read(QStringLiteral("secret.txt")), "secret");
  EXPECT_FALSE(project_has("ext")) << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("File created: ext/secret.txt"))) << context();

  ASSERT_TRUE(QFile::remove(projects.file(QStringLiteral("site/run.sh"))));
  projects.write(QStringLiteral("site/later\\.txt"), "after the edit");
  restart();
  ASSERT_TRUE(restore_to(edit));
  EXPECT_EQ(project_file("mixed.txt"), "a\r\nb\nc\n") << context();
  EXPECT_EQ(project_file("a\\b.txt"), "backslash");
  EXPECT_FALSE(project_has("a/b.txt"));
  EXPECT_EQ(project_file("run.sh"), "#!/bin/sh\necho ok\n");
  struct stat st {};
  ASSERT_EQ(::stat(script.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(project_has("later\\.txt")) << context();
  EXPECT_EQ(project_file("new.txt"), "made by the model");

  ASSERT_TRUE(restore_to(create));
  EXPECT_FALSE(project_has("new.txt")) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Chat cleared. Removed: 1"))) << context();
  EXPECT_EQ(project_file("a\\b.txt"), "backslash");
  EXPECT_EQ(project_file("mixed.txt"), "a\r\nb\nc\n");
}

// A request sent with a file open goes through the reasoning pre-pass: a
// code-generation request asks the model once on its own (the whole reply
// the pre-pass keeps to itself), then the turn's request carries the
// summary block at its end. A follow-up of that turn and a request with no
// file open carry none, and ask nothing beforehand.
TEST_F(EndToEndTest, ARequestWithAFileOpenCarriesTheReasoningSummaryOnce) {
  model.play(QStringLiteral("reasoning_prepass"));
  auto& w = start();
  const QString no_file = QStringLiteral("Create from scratch the page empty.html: bir dosya oluştur");
  send(no_file);
  ASSERT_TRUE(settle());
  ASSERT_EQ(asked(), std::vector<std::string>{no_file.toStdString()}) << context();

  const QString file = projects.write(QStringLiteral("site/app.py"), "def add(a, b):\n    return a + b\n");
  w.open_file_at(file, 1);
  advance_to(now_ms + 100);
  const QString prompt = QStringLiteral("bir dosya oluştur: notes.txt");
  send(prompt);
  ASSERT_TRUE(settle());
  const auto requests = model.chat_requests();
  ASSERT_EQ(requests.size(), 4u) << context();
  // The pre-pass's own call: the request alone after the system prompt,
  // as a whole reply.
  const auto& prepass = requests[1]["messages"];
  ASSERT_EQ(prepass.size(), 2u) << requests[1].dump();
  EXPECT_EQ(prepass[0]["role"], "system");
  EXPECT_EQ(prepass[1], (nlohmann::ordered_json{{"role", "user"}, {"content", prompt.toStdString()}}));
  EXPECT_FALSE(requests[1].value("stream", true));
  const std::string turn = ModelScenarioServer::last_user_message(requests[2]);
  const std::string summary =
      "\n\n[Autonomous Reasoning Summary]:\n- Request Type: code_generation\n- Complexity: low\n"
      "- Success Rate: 1.00\n- Next Steps: continue current strategy";
  ASSERT_GE(turn.size(), summary.size()) << turn;
  EXPECT_EQ(turn.substr(turn.size() - summary.size()), summary) << turn;
  EXPECT_EQ(turn.find(summary), turn.size() - summary.size()) << "one block, at the end";
  const std::string followup = ModelScenarioServer::last_user_message(requests[3]);
  EXPECT_NE(followup.find("File read completed."), std::string::npos) << followup;
  EXPECT_EQ(followup.find("[Autonomous Reasoning Summary]"), std::string::npos) << followup;
  EXPECT_EQ(project_file(QStringLiteral("notes.txt")), "add(a, b) returns a + b") << context();
}

// Stop pressed while the pre-pass's call to the model stalls (the server
// would answer in an hour, the time-out is ten minutes) ends that call and
// the turn; the window takes the next request.
TEST_F(EndToEndTest, StopEndsAStalledReasoningPrePass) {
  model.play(QStringLiteral("reasoning_prepass"));
  auto& w = start();
  w.open_file_at(projects.write(QStringLiteral("site/app.py"), "def add(a, b):\n    return a + b\n"), 1);
  advance_to(now_ms + 100);
  send(QStringLiteral("Yavaşça bir dosya oluştur"));
  ASSERT_TRUE(wait_for([&] { return model.chat_count() == 1 && !w.stop_chat_btn->isHidden(); }, "the stalled call"));
  const auto pressed = std::chrono::steady_clock::now();
  w.stop_chat_btn->click();
  ASSERT_TRUE(wait_for([&] { return !busy(); }, "the turn's end after Stop"));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  RecordProperty("stop_to_ready_ms", static_cast<int>(took.count()));
  ASSERT_TRUE(settle());
  for (const auto& request : asked())
    EXPECT_EQ(request.find("[Autonomous Reasoning Summary]"), std::string::npos) << "a turn went on after Stop";
  EXPECT_TRUE(w.chat_entry->isEnabled());
  EXPECT_FALSE(w.chat_entry->isReadOnly());
}

// A command of the model's turn changes the file the user is editing: the
// window says so and keeps the edits, and the save asks before it writes;
// with Reload, the command's line is on disk and in the editor, and the
// user's edits are one undo step back. Nothing is lost.
TEST_F(EndToEndTest, ATurnsCommandWritingTheOpenFileMeetsTheUsersUnsavedEdits) {
  projects.write(QStringLiteral("site/app.py"), "v = 1\n");
  model.play(QStringLiteral("command_writes_open_file"));
  auto& w = start();
  w._on_file_select(QDir(root).filePath(QStringLiteral("app.py")));
  QTest::keyClicks(w.editor_text, QStringLiteral("# mine "));
  send(QStringLiteral("Road six: run a command in the terminal that appends w = 2 to app.py"));
  ASSERT_TRUE(settle());
  ASSERT_EQ(project_file("app.py"), "v = 1\nw = 2\n") << context();
  // The model's own command wrote it: named so, though the shell keeps no
  // record of what it writes.
  const QString told = QStringLiteral("app.py was changed on disk by the assistant");
  ASSERT_TRUE(wait_for([&] { return transcript().contains(told); }, "the notice of the change"));
  EXPECT_EQ(w.editor_text->toPlainText(), QStringLiteral("# mine v = 1\n")) << "the edits stay";
  EXPECT_TRUE(dialogs->questions.empty()) << "nothing asked before the save";

  dialogs->disk_change_choice = ui::dialogs::DiskChangeChoice::Reload;
  focus_editor();
  QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(dialogs->questions.size(), 1u) << context();
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("File Changed on Disk"));
  EXPECT_EQ(project_file("app.py"), "v = 1\nw = 2\n") << "the command's line is kept";
  EXPECT_EQ(w.editor_text->toPlainText(), QStringLiteral("v = 1\nw = 2\n"));
  w.editor_text->undo();
  EXPECT_EQ(w.editor_text->toPlainText(), QStringLiteral("# mine v = 1\n")) << "the edits one undo step back";
  EXPECT_EQ(transcript().count(told), 1) << context();
}

// A user's own "<name>.backup" beside a file the application writes is
// never replaced or removed, whatever road writes the file: the model's
// WRITE_FILE, the editor's Save, a restore. Each write keeps its own copy
// under a hidden name of its own while the user's holds the name, and
// leaves nothing behind.
TEST_F(EndToEndTest, AUsersBackupBesideAWrittenFileSurvivesEveryRoadThatWrites) {
  const QByteArray users_copy = "v = 0  # the user's own copy, not the file's\n";
  projects.write(QStringLiteral("site/app.py"), "v = 1\n");
  projects.write(QStringLiteral("site/app.py.backup"), users_copy);
  const auto only_the_users_files_are_there = [&] {
    return QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot) ==
           QStringList({QStringLiteral("app.py"), QStringLiteral("app.py.backup")});
  };
  model.play(QStringLiteral("model_writes_open_file"));
  auto& w = start();
  const QString request = QStringLiteral("Road eight: rewrite app.py with v = 2");
  send(request);
  ASSERT_TRUE(settle());
  ASSERT_EQ(project_file("app.py"), "v = 2  # by the model") << context();
  EXPECT_EQ(projects.read(QStringLiteral("site/app.py.backup")), users_copy) << "the model's WRITE_FILE";
  EXPECT_TRUE(only_the_users_files_are_there());

  w._on_file_select(QDir(root).filePath(QStringLiteral("app.py")));
  focus_editor();
  w.editor_text->moveCursor(QTextCursor::End);
  QTest::keyClick(w.editor_text, Qt::Key_Return);
  QTest::keyClicks(w.editor_text, QStringLiteral("w = 3"));
  QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(project_file("app.py"), "v = 2  # by the model\nw = 3") << context();
  EXPECT_EQ(projects.read(QStringLiteral("site/app.py.backup")), users_copy) << "the editor's Save";
  EXPECT_TRUE(only_the_users_files_are_there());

  ASSERT_TRUE(restore_to(request));
  ASSERT_TRUE(wait_for([&] { return project_file("app.py") == "v = 1\n"; }, "the restore")) << context();
  EXPECT_EQ(projects.read(QStringLiteral("site/app.py.backup")), users_copy) << "a restore";
  EXPECT_TRUE(only_the_users_files_are_there());
}

// The model's reply rewrites app.py whole (WRITE_FILE) and is held after
// its first sentence; meanwhile the file is left alone, saved by the user
// from the editor, or written by another program. A change made meanwhile
// is in no restore point (the request's was taken before it): the write is
// refused, the file keeps it byte for byte, the chat names the file and the
// model is told to read it again. A file nobody touched is written as ever.
class WriteDuringReplyTest : public EndToEndTest {
 protected:
  enum class Meanwhile { Nothing, UserSaves, AnotherProgramWrites };

  void run(Meanwhile meanwhile) {
    projects.write(QStringLiteral("site/app.py"), "v = 1\n");
    model.play(QStringLiteral("write_during_reply"));
    auto& w = start();
    if (meanwhile == Meanwhile::UserSaves) w._on_file_select(QDir(root).filePath(QStringLiteral("app.py")));
    send(QStringLiteral("Road nine: rewrite app.py with v = 2"));
    // The request is sent after its restore point was taken.
    ASSERT_TRUE(wait_for([&] { return model.chat_count() >= 1; }, "the request"));
    std::string kept = "v = 1\n";
    if (meanwhile == Meanwhile::UserSaves) {
      focus_editor();
      w.editor_text->moveCursor(QTextCursor::End);
      QTest::keyClicks(w.editor_text, QStringLiteral("users_important_work = 42"));
      QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
      kept = "v = 1\nusers_important_work = 42";
      ASSERT_EQ(project_file("app.py"), kept) << context();
    } else if (meanwhile == Meanwhile::AnotherProgramWrites) {
      kept = "v = 1\nfrom_another_program = 7\n";
      projects.write(QStringLiteral("site/app.py"), QByteArray::fromStdString(kept));
    }
    model.release_hold();
    ASSERT_TRUE(settle());
    const QString refused =
        QStringLiteral("⚠️ Not written: app.py changed on disk during the reply (saved in the editor or by another "
                       "program); it was left as it is.");
    const std::string told = "[SYSTEM TOOL FAILURE] WRITE_FILE for 'app.py' was REFUSED. The file was NOT overwritten";
    if (meanwhile == Meanwhile::Nothing) {
      EXPECT_EQ(project_file("app.py"), "v = 2  # by the model") << context();
      EXPECT_FALSE(transcript().contains(refused)) << context();
      EXPECT_EQ(request_text(model.chat_count() - 1).find(told), std::string::npos) << context();
      return;
    }
    EXPECT_EQ(project_file("app.py"), kept) << context();
    EXPECT_EQ(transcript().count(refused), 1) << context();
    if (meanwhile == Meanwhile::UserSaves) {
      EXPECT_EQ(w.editor_text->toPlainText().toStdString(), kept);
      EXPECT_FALSE(w.editor_dirty());
    }
    // The next request (the follow-up, or the user's next message) tells
    // the model why and what to do.
    const size_t before = model.chat_count();
    send(QStringLiteral("Road ten: what happened?"));
    ASSERT_TRUE(settle());
    ASSERT_GT(model.chat_count(), before) << context();
    const std::string next = request_text(model.chat_count() - 1);
    EXPECT_NE(next.find(told), std::string::npos) << next;
    EXPECT_NE(next.find("Read it again with READ_FILE"), std::string::npos) << next;
    EXPECT_EQ(project_file("app.py"), kept) << "still the file as it was left";
  }
};

TEST_F(WriteDuringReplyTest, AFileNobodyTouchedIsWritten) { run(Meanwhile::Nothing); }
TEST_F(WriteDuringReplyTest, TheUsersSaveDuringTheReplyIsKept) { run(Meanwhile::UserSaves); }
TEST_F(WriteDuringReplyTest, AnotherProgramsWriteDuringTheReplyIsKept) { run(Meanwhile::AnotherProgramWrites); }

// The user asks the model to put a saved key into a project file: the file
// holds it as the model wrote it (the tool call runs on the project as
// written, also while the key arrives split across the stream), while the
// chat line, the stored reply and the next request carry it masked.
TEST_F(EndToEndTest, AKeyTheModelWritesIntoAFileStaysThereAndNowhereElse) {
  const QString key = QStringLiteral("sk-file-e2e/4a+7=Q");
  model.play(QStringLiteral("key_in_file"));
  auto& w = start();
  ASSERT_TRUE(config::set_provider_api_key("openai", key));
  send(QStringLiteral("Put my key into config.txt"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(project_file("config.txt").find("OPENAI_API_KEY=sk-file-e2e/4a+7=Q"), 0u) << project_file("config.txt");
  EXPECT_TRUE(transcript().contains(QStringLiteral("Writing config.txt with your key *"))) << context();
  EXPECT_FALSE(transcript().contains(QStringLiteral("sk-file"))) << context();
  send(QStringLiteral("Is it there?"));
  ASSERT_TRUE(settle());
  ASSERT_GE(model.chat_count(), 2u);
  const std::string next = request_text(model.chat_count() - 1);
  EXPECT_NE(next.find("Writing config.txt with your key"), std::string::npos) << next;
  EXPECT_EQ(next.find("sk-file"), std::string::npos) << next;

  w.quit_app();
  window.reset();
  // The app's files, but for the snapshots: they copy the project's files,
  // the file the model wrote among them.
  QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile f(files.next());
    if (f.fileName().contains(QStringLiteral("/session_snapshots/"))) continue;
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    EXPECT_FALSE(f.readAll().contains("sk-file")) << f.fileName().toStdString();
  }
  EXPECT_TRUE(config::set_provider_api_key("openai", QString()));
}

// The password of the model server's address is written by the model into
// config.py. After a restore to that message the same request is answered
// from the reply cache (the server is not asked again): the file is written
// with the bytes the model wrote, never the masked text, and the password
// is in no chat line, file of the app's folder, log record or request body.
TEST_F(EndToEndTest, ACachedReplyWritesTheFileTheModelWroteAndShowsNoPassword) {
  const QString password = QStringLiteral("pwE2eZq7pW3xK9");
  const QByteArray written = "DB_PASSWORD = \"pwE2eZq7pW3xK9\"";
  const QString ask = QStringLiteral("Create config.py with the database password");
  test::FakeClock clock;  // one hour of the cache's key for both requests
  engine_clock = &clock;
  QUrl address(QString::fromStdString(model.base_url()));
  address.setUserName(QStringLiteral("e2e"));
  address.setPassword(password);
  qputenv("OLLAMA_HOST", address.toString().toUtf8());
  projects.write(QStringLiteral("site/app.py"), "import config\n");
  model.play(QStringLiteral("password_config_cached"));
  AllLogs logs;
  auto& w = start();

  send(ask);
  ASSERT_TRUE(settle());
  ASSERT_EQ(projects.read(QStringLiteral("site/config.py")), written) << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("Writing config.py with the database password *"))) << context();
  const size_t asked_once = model.chat_count();

  ASSERT_TRUE(restore_to(ask));
  EXPECT_FALSE(project_has(QStringLiteral("config.py"))) << "the restore goes back to before the file" << context();
  send(ask);
  ASSERT_TRUE(settle());
  EXPECT_EQ(model.chat_count(), asked_once) << "the second answer came from the cache" << context();
  size_t asked_for_config = 0;
  for (const std::string& m : asked()) asked_for_config += m == ask.toStdString() ? 1 : 0;
  EXPECT_EQ(asked_for_config, 1u) << context();
  const QByteArray replayed = projects.read(QStringLiteral("site/config.py"));
  EXPECT_EQ(replayed, written) << context();
  EXPECT_FALSE(replayed.contains('*'));
  EXPECT_EQ(transcript().count(QStringLiteral("Writing config.py with the database password *")), 1) << context();

  EXPECT_FALSE(transcript().contains(password)) << context();
  for (const auto& request : model.chat_requests())
    EXPECT_EQ(request.dump().find(password.toStdString()), std::string::npos) << request.dump();
  w.quit_app();
  window.reset();
  QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile f(files.next());
    // The snapshots copy the project's files, config.py among them.
    if (f.fileName().contains(QStringLiteral("/session_snapshots/"))) continue;
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    EXPECT_FALSE(f.readAll().contains(password.toUtf8())) << f.fileName().toStdString();
  }
  const QStringList logged = logs.lines();
  EXPECT_FALSE(logged.isEmpty());
  for (const QString& line : logged) EXPECT_FALSE(line.contains(password)) << line.toStdString();
}

// A saved key in the text of the model's tool calls: a command that runs, the
// same command refused by the intent of the request, a question, the path
// of a written file. Each does what the model wrote (the shell gets the
// command with the key, the file is made at the path with the key), and the
// key is in no chat line, terminal line, history entry, file of the app's
// folder, log record or later request body.
TEST_F(EndToEndTest, AKeyInAToolCallRunsAsWrittenAndIsShownStoredAndSentMasked) {
  const QString key = QStringLiteral("sk-road-e2e-7Qx9Lm");
  projects.write(QStringLiteral("site/app.py"), "print('hello')\n");
  model.play(QStringLiteral("key_in_tool_calls"));
  AllLogs logs;
  auto& w = start();
  ASSERT_TRUE(config::set_provider_api_key("openai", key));
  struct Forget {
    ~Forget() { EXPECT_TRUE(config::set_provider_api_key("openai", QString())); }
  } forget;

  struct Road {
    const char* name;
    QString request;
    std::function<void()> check;  // what the call did
  };
  const std::vector<Road> roads = {
      {"a command that runs", QStringLiteral("Road key run: run echo in the terminal to print a line"),
       [&] {
         EXPECT_EQ(project_file(QStringLiteral("keyecho.txt")), "KEYECHO " + key.toStdString() + "\n") << context();
         bool result_kept = false;
         for (const session::ChatMessage& m : w.services().chat_history().snapshot())
           result_kept = result_kept || (m.is_tool_output.value_or(false) && m.content.contains(QStringLiteral("KEYECHO")));
         EXPECT_TRUE(result_kept) << "the command's result is in the history" << context();
       }},
      {"the command refused by a chat request", QStringLiteral("Road key brainstorm: which is better, tabs or spaces?"),
       [&] {
         EXPECT_TRUE(transcript().contains(QStringLiteral("⛔ TERMINAL blocked in 'chat' intent"))) << context();
         EXPECT_FALSE(project_has(QStringLiteral("blocked.txt"))) << context();
       }},
      {"a question", QStringLiteral("Road key ask: make me a page"),
       [&] {
         QPushButton* blue = nullptr;
         ASSERT_TRUE(wait_for(
             [&] {
               for (auto* strip : w.findChildren<ui::chat::QuestionStrip*>())
                 for (auto* button : strip->findChildren<QPushButton*>())
                   if (button->text() == QStringLiteral("🔵 Blue")) blue = button;
               return blue != nullptr;
             },
             "the question's buttons"));
         EXPECT_TRUE(transcript().contains(QStringLiteral("Shall I keep "))) << context();
         blue->click();
         ASSERT_TRUE(settle());
         EXPECT_TRUE(transcript().contains(QStringLiteral("Blue it is."))) << context();
       }},
      {"the path of a written file", QStringLiteral("Road key write: create the new file under leak"),
       [&] {
         EXPECT_EQ(project_file(QStringLiteral("leak/") + key + QStringLiteral(".txt")), "named after the key")
             << context();
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    send(road.request);
    ASSERT_TRUE(settle());
    road.check();
  }
  const size_t before_last = model.chat_count();
  send(QStringLiteral("Road key last: anything else?"));
  ASSERT_TRUE(settle());
  ASSERT_GT(model.chat_count(), before_last) << context();
  const std::string last = model.chat_requests().back().dump();
  EXPECT_NE(last.find("KEYECHO"), std::string::npos) << "the command's result went on, masked" << last;

  EXPECT_FALSE(transcript().contains(key)) << context();
  EXPECT_FALSE(w.terminal_panel->output_text().contains(key)) << w.terminal_panel->output_text().toStdString();
  for (const session::ChatMessage& m : w.services().chat_history().snapshot())
    EXPECT_FALSE(m.content.contains(key)) << m.content.toStdString();
  for (const auto& request : model.chat_requests())
    EXPECT_EQ(request.dump().find(key.toStdString()), std::string::npos) << request.dump();
  w.quit_app();
  window.reset();
  QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile f(files.next());
    // The snapshots copy the project's files (the file named after the key),
    // and the journal of the files the app made names them by their real
    // paths: both are how a restore finds the files to put back or remove.
    if (f.fileName().contains(QStringLiteral("/session_snapshots/")) ||
        f.fileName().endsWith(QStringLiteral("/created_files.index")))
      continue;
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    const QByteArray data = f.readAll();
    const qsizetype at = data.indexOf(key.toUtf8());
    EXPECT_LT(at, 0) << f.fileName().toStdString() << ": " << data.mid(std::max<qsizetype>(0, at - 80), 160).toStdString();
  }
  for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains(key)) << line.toStdString();
}

// Two roads between the terminal, the history and the next request. A
// command prints a line of 70,000 characters whose held key the result's
// cut runs through (the first 10 of its characters before the cut): the
// kept result, the terminal panel, the follow-up request that carries the
// result on, the log and the session file hold no part of it. Then a
// reply quotes a DeepSeek key before the user saves it: the next request
// and the session written after the save hold it masked.
TEST_F(EndToEndTest, AKeyACutRunsThroughAndAKeySavedAfterItWasQuotedLeaveNoPart) {
  const QString cut_key = QStringLiteral("sk-cut-e2e/Kx+9Qm0");
  const QString quoted_key = QStringLiteral("sk-quoted-e2e/Dq+4Zs7");
  model.play(QStringLiteral("masked_cuts"));
  AllLogs logs;
  auto& w = start();
  ASSERT_TRUE(config::set_provider_api_key("openai", cut_key));
  struct Forget {
    ~Forget() {
      EXPECT_TRUE(config::set_provider_api_key("openai", QString()));
      EXPECT_TRUE(config::set_provider_api_key("deepseek", QString()));
    }
  } forget;

  send(QStringLiteral("Cut key log: run the script in the terminal to print the long log"));
  ASSERT_TRUE(settle());
  QString result;
  for (const session::ChatMessage& m : w.services().chat_history().snapshot())
    if (m.content.startsWith(QStringLiteral("[TERMINAL_RESULT]"))) result = m.content;
  ASSERT_TRUE(result.contains(QStringLiteral("[ara kısım kesildi]"))) << context();
  EXPECT_TRUE(result.contains(QStringLiteral("..........**********\n... [ara kısım kesildi]"))) << "masked to the cut";
  const auto requests = asked();
  ASSERT_GE(requests.size(), 2u) << context();
  EXPECT_EQ(requests[1].rfind("Terminal command executed. Continue.", 0), 0u) << requests[1];
  EXPECT_NE(request_text(1).find("[TERMINAL_RESULT]"), std::string::npos) << "the result went on";

  send(QStringLiteral("Quote key: what does my config hold?"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains(quoted_key)) << "not held yet: shown as the reply gave it";
  ASSERT_TRUE(config::set_provider_api_key("deepseek", quoted_key));
  const size_t before_last = model.chat_count();
  send(QStringLiteral("After the save: anything else?"));
  ASSERT_TRUE(settle());
  ASSERT_GT(model.chat_count(), before_last) << context();
  const std::string last = request_text(model.chat_count() - 1);
  EXPECT_NE(last.find("Your config.json holds *"), std::string::npos) << last;
  EXPECT_EQ(last.find("sk-quoted"), std::string::npos) << last;

  for (const auto& request : model.chat_requests()) EXPECT_EQ(request.dump().find("sk-cut"), std::string::npos);
  EXPECT_FALSE(w.terminal_panel->output_text().contains(QStringLiteral("sk-cut")));
  for (const session::ChatMessage& m : w.services().chat_history().snapshot())
    EXPECT_FALSE(m.content.contains(QStringLiteral("sk-cut"))) << m.content.left(300).toStdString();
  for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains(QStringLiteral("sk-cut"))) << line.left(300).toStdString();
  w.quit_app();
  window.reset();
  QFile stored(session::project_session_file_path(home.path(), root));
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << stored.fileName().toStdString();
  const QByteArray data = stored.readAll();
  EXPECT_TRUE(data.contains("Your config.json holds *")) << "the chat was written after the save";
  EXPECT_FALSE(data.contains("sk-cut"));
  EXPECT_FALSE(data.contains("sk-quoted"));
}

// The model writes a file whose name holds a saved key in its JSON
// spelling, with backslashes and capitals, then edits it. A backslash is
// part of a name on Linux: the file is written, and read back for the
// edit, under the name as written; the chat, the request that follows and
// the log name it so (its key masked, a spelling the mask knows), and none
// holds a rewritten form (folders made of the backslashes, the name
// lower-cased), which would leave the key's characters unmasked.
TEST_F(EndToEndTest, APathWithBackslashesAndCapitalsIsWrittenShownSentAndLoggedAsWritten) {
  const QString key = QStringLiteral("sk-PathE2e/slash+Plus9");
  const QString path = QStringLiteral("Leak9/J_sk-PathE2e\\/slash\\u002bPlus9.txt");
  model.play(QStringLiteral("path_as_written"));
  AllLogs logs;
  start();
  ASSERT_TRUE(config::set_provider_api_key("openai", key));
  struct Forget {
    ~Forget() { EXPECT_TRUE(config::set_provider_api_key("openai", QString())); }
  } forget;
  const QString masked = common::held_secret_mask()->apply(path);
  ASSERT_NE(masked, path) << "the mask knows the key's JSON spelling";

  send(QStringLiteral("Path as written: save the note"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(project_file(path), "first line of the file") << context();
  EXPECT_FALSE(QFileInfo::exists(QDir(root).filePath(QStringLiteral("Leak9/J_sk-PathE2e")))) << "no folder of a backslash";
  send(QStringLiteral("Edit it: the first line"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(project_file(path), "edited line of the file") << "read back under the name as written" << context();
  const size_t before = model.chat_count();
  send(QStringLiteral("Anything else?"));
  ASSERT_TRUE(settle());
  ASSERT_GT(model.chat_count(), before) << context();
  const QString last = QString::fromStdString(request_text(model.chat_count() - 1));
  EXPECT_TRUE(last.contains(masked)) << "the next request names the path as written\n" << last.toStdString();
  EXPECT_TRUE(transcript().contains(masked)) << context();
  EXPECT_TRUE(logs.lines().join('\n').contains(masked));

  // Any rewritten form leaves the key's characters unmasked.
  QStringList seen{transcript()};
  for (size_t i = 0; i < model.chat_count(); ++i) seen << QString::fromStdString(request_text(i));
  seen << logs.lines();
  for (const QString& text : seen) {
    EXPECT_FALSE(text.contains(QStringLiteral("PathE2e"), Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("leak9/j_"))) << text.toStdString();
  }
}

// The user types in the open file and a model turn rewrites that file: the
// typing stays in the editor, unsaved, and the window says the assistant
// changed the file. File > Exit then asks about the unsaved text and, on
// Save, about the change on disk: Cancel keeps the window and the typing;
// Save and Overwrite put the typing on disk. A stop signal nobody answers
// keeps the typing in a recovery copy and leaves the model's file alone.
TEST_F(EndToEndTest, TheModelWritingTheOpenFileNeverTakesTheUsersTyping) {
  const QString typed = QStringLiteral("# mine: hours of work\nv = 1\n");
  const auto type_then_turn = [&]() -> ui::window::MainWindow& {
    projects.write(QStringLiteral("site/app.py"), "v = 1\n");
    model.play(QStringLiteral("model_writes_open_file"));
    auto& w = start();
    w._on_file_select(QDir(root).filePath(QStringLiteral("app.py")));
    focus_editor();
    // (The session may have put the caret where the last start left it.)
    w.editor_text->moveCursor(QTextCursor::Start);
    QTest::keyClicks(w.editor_text, QStringLiteral("# mine: hours of work"));
    QTest::keyClick(w.editor_text, Qt::Key_Return);
    send(QStringLiteral("Road eight: rewrite app.py with v = 2"));
    EXPECT_TRUE(settle());
    EXPECT_TRUE(QString::fromStdString(project_file("app.py")).contains(QStringLiteral("by the model"))) << context();
    EXPECT_TRUE(wait_for([&] { return transcript().contains(QStringLiteral("app.py was changed on disk by the assistant")); },
                         "the notice of the model's change"));
    EXPECT_EQ(w.editor_text->toPlainText(), typed) << "the typing stays";
    EXPECT_TRUE(w.editor_dirty());
    EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● changed on disk"));
    return w;
  };

  {
    SCOPED_TRACE("File > Exit");
    auto& w = type_then_turn();
    dialogs->questions.clear();
    dialogs->save_choice = ui::dialogs::SaveChoice::Save;
    dialogs->disk_change_choice = ui::dialogs::DiskChangeChoice::Cancel;
    w.window_commands().quit_app();
    ASSERT_EQ(dialogs->questions.size(), 2u) << context();
    EXPECT_EQ(dialogs->questions[0].text, QStringLiteral("app.py has unsaved changes. Save them?"));
    EXPECT_EQ(dialogs->questions[1].title, QStringLiteral("File Changed on Disk"));
    EXPECT_TRUE(dialogs->questions[1].text.startsWith(QStringLiteral("app.py was changed on disk by the assistant")));
    EXPECT_FALSE(w.closing()) << "Cancel at the second question keeps the window";
    EXPECT_EQ(w.editor_text->toPlainText(), typed);
    EXPECT_TRUE(QString::fromStdString(project_file("app.py")).contains(QStringLiteral("by the model")));

    dialogs->disk_change_choice = ui::dialogs::DiskChangeChoice::Overwrite;
    w.window_commands().quit_app();
    EXPECT_TRUE(w.closing());
    EXPECT_EQ(QString::fromStdString(project_file("app.py")), typed) << "Overwrite puts the typing on disk";
    window.reset();
  }
  {
    SCOPED_TRACE("SIGTERM, nobody answers");
    auto& w = type_then_turn();
    dialogs->while_timed_question_open = [&] {
      scheduler->advance(std::chrono::milliseconds(options.stop_question_answer_after.count()));
    };
    w.on_stop_signal();
    EXPECT_TRUE(w.closing());
    EXPECT_TRUE(QString::fromStdString(project_file("app.py")).contains(QStringLiteral("by the model")))
        << "the model's file is left alone";
    const auto kept = session::RecoveryCopies(home.path()).list();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, typed);
    EXPECT_EQ(kept[0].original_path, QDir(root).filePath(QStringLiteral("app.py")));
  }
}

// Another program saves the open file as vim does, slowly: the file renamed
// to a backup, written anew 1.2 s later, the backup removed, all from a
// real shell while the user has typed in it. The editor stays on its own
// file with the typing (never on the backup's name); Ctrl+S asks, and the
// typing reaches the file only with the answer that says so, never the
// backup's name.
TEST_F(EndToEndTest, ASlowAtomicSaveFromAShellLeavesTheUsersSaveOnTheFileItself) {
  projects.write(QStringLiteral("site/util.py"), "u = 1\n");
  auto& w = start();
  const QString util = QDir(root).filePath(QStringLiteral("util.py"));
  w._on_file_select(util);
  focus_editor();
  QTest::keyClicks(w.editor_text, QStringLiteral("# mine "));

  QProcess vim;
  vim.setWorkingDirectory(root);
  vim.start(QStringLiteral("bash"),
            {QStringLiteral("-c"), QStringLiteral("mv util.py util.py~ && sleep 1.2 && printf 'u = 2  # by vim\\n' > "
                                                  "util.py && rm util.py~")});
  ASSERT_TRUE(vim.waitForStarted());
  const QString told = QStringLiteral("util.py was changed on disk by another program");
  // The process's end is noticed in Qt's own event loop.
  ASSERT_TRUE(wait_for(
      [&] {
        QCoreApplication::processEvents();
        return vim.state() == QProcess::NotRunning && transcript().contains(told);
      },
      "the new file seen as a change of the open one"));
  EXPECT_EQ(vim.exitCode(), 0);
  EXPECT_EQ(w.current_file(), util) << "never followed to the backup's name";
  EXPECT_EQ(w.editor_text->toPlainText(), QStringLiteral("# mine u = 1\n"));
  EXPECT_EQ(w.editor_label->text(), QString::fromUtf8("EDITOR ● changed on disk"));

  // Cancel writes nothing; the question came while vim's file was there.
  std::string at_question;
  dialogs->on_question = [&] { at_question = project_file("util.py"); };
  dialogs->disk_change_choice = ui::dialogs::DiskChangeChoice::Cancel;
  focus_editor();
  QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(dialogs->questions.size(), 1u) << context();
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("File Changed on Disk"));
  EXPECT_EQ(at_question, "u = 2  # by vim\n");
  EXPECT_EQ(project_file("util.py"), "u = 2  # by vim\n") << "Cancel wrote nothing";

  dialogs->disk_change_choice = ui::dialogs::DiskChangeChoice::Overwrite;
  QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(dialogs->questions.size(), 2u) << context();
  EXPECT_EQ(project_file("util.py"), "# mine u = 1\n") << "the typing in the file itself, after the answer";
  EXPECT_FALSE(project_has(QStringLiteral("util.py~"))) << "the backup's name never written";
  EXPECT_TRUE(transcript().contains(QStringLiteral("File saved: util.py"))) << context();
  EXPECT_FALSE(w.editor_dirty());
  // The save is no change from outside: nothing more is told of it.
  const qsizetype told_count = transcript().count(told);
  ASSERT_TRUE(settle(1500));
  EXPECT_EQ(transcript().count(told), told_count) << context();
  EXPECT_EQ(w.editor_label->text(), QStringLiteral("EDITOR"));
}

// The project folder renamed while a reply streams: the turn stops with
// that reason (never "completed successfully"), the explorer empties, and
// the next request is not sent until a folder is open.
TEST_F(EndToEndTest, AProjectFolderRenamedDuringATurnStopsItWithThatReason) {
  projects.write(QStringLiteral("site/index.html"), "<p>hi</p>");
  model.play(QStringLiteral("project_folder_vanishes"));
  auto& w = start();
  w._refresh_sidebar_safe();
  ASSERT_TRUE(explorer_lists(QStringLiteral("index.html")));
  send(QStringLiteral("Tidy up the project slowly"));
  ASSERT_TRUE(wait_for([&] { return transcript().contains(QStringLiteral("Still working on it.")); }, "the stream"));
  ASSERT_TRUE(QDir().rename(root, root + QStringLiteral("-renamed")));
  ASSERT_TRUE(wait_for([&] { return w.missing_project_folder().has_value(); }, "the folder noticed gone"));
  ASSERT_TRUE(settle());
  const QString text = transcript();
  EXPECT_TRUE(text.contains(QStringLiteral("The project folder is gone (renamed or deleted): ") + root)) << context();
  EXPECT_TRUE(text.contains(QStringLiteral("AI generation stopped: the project folder is gone"))) << context();
  EXPECT_FALSE(text.contains(QStringLiteral("completed successfully"))) << context();
  EXPECT_FALSE(text.contains(QStringLiteral("Generation stopped by user"))) << context();
  EXPECT_FALSE(explorer_lists(QStringLiteral("index.html")));
  const size_t requests = model.chat_count();
  send(QStringLiteral("Say something"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(model.chat_count(), requests) << "not sent" << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("Not sent: the project folder is gone"))) << context();
}

// The usual start after the first run: the project comes back from the
// stored session, not from a click. What a kill during the editor's save of
// app.py left (recorded by the killed process) is swept and the text it
// held offered; the user's own look-alikes beside it stay; and the project
// is watched: a file the model's shell command makes (no write of the
// gateway, so no refresh of the turn's) shows in the explorer.
TEST_F(EndToEndTest, AProjectReopenedFromTheSessionIsWatchedAndSweptOfWhatACrashLeft) {
  projects.write(QStringLiteral("site/app.py"), "v = 1\n");
  model.play(QStringLiteral("session_start_watched"));
  start();
  window->quit_app();
  window.reset();
  QString temporary;
  QString backup;
  {
    test::KilledWriter killed(home.path());
    common::MadeFileNote note;
    note.kind = common::MadeFileKind::ProjectText;
    note.project_root = root;
    note.writer = QStringLiteral("editor");
    temporary = killed.temporary(projects.file(QStringLiteral("site/app.py")), "v = 1  # typed, never saved\n", note);
    note.kind = common::MadeFileKind::BackupCopy;
    backup = killed.made(projects.file(QStringLiteral("site/app.py.backup")), projects.file(QStringLiteral("site/app.py")),
                         "v = 1\n", note);
  }
  projects.write(QStringLiteral("site/.app.py.0123456789ab.tmp"), "the user's, in the writers' form");
  projects.write(QStringLiteral("site/notes.txt.backup"), "the user's own copy");

  auto& w = start(/*open_project=*/false);
  ASSERT_EQ(w.file_manager()->root_path(), root) << context();
  ASSERT_NE(w.file_watcher(), nullptr);
  ASSERT_TRUE(wait_for([&] { return w.leftover_sweeps_idle() && !dialogs->offers.empty(); }, "the offer"));
  EXPECT_EQ(dialogs->offers[0].recovered_text, QStringLiteral("v = 1  # typed, never saved\n"));
  EXPECT_TRUE(dialogs->offers[0].reason.startsWith(QStringLiteral("its save was cut short"))) << context();
  EXPECT_FALSE(QFileInfo::exists(temporary));
  EXPECT_FALSE(QFileInfo::exists(backup));
  EXPECT_EQ(projects.read(QStringLiteral("site/.app.py.0123456789ab.tmp")), "the user's, in the writers' form");
  EXPECT_EQ(projects.read(QStringLiteral("site/notes.txt.backup")), "the user's own copy");
  EXPECT_EQ(project_file("app.py"), "v = 1\n");

  send(QStringLiteral("Road seven: run a command in the terminal that creates notes.txt holding n"));
  ASSERT_TRUE(settle());
  ASSERT_EQ(project_file("notes.txt"), "n\n") << context();
  EXPECT_TRUE(wait_for([&] { return explorer_lists(QStringLiteral("notes.txt")); }, "notes.txt in the explorer"));
}

// A large stored chat: the text a stop kept of notes.txt is taken into the
// editor before the session's read ends. The end of the read restores the
// session's open file (app.py): it yields, nothing is asked, and the text
// is still there once the chat shows; the model's reply that writes app.py
// leaves it alone too, and its recovery copy stays.
TEST_F(EndToEndTest, ARecoveredTextTakenWhileALargeChatIsReadStaysUnasked) {
  projects.write(QStringLiteral("site/notes.txt"), "v = 1\n");
  projects.write(QStringLiteral("site/app.py"), "a = 1\n");
  model.play(QStringLiteral("recovered_text_during_load"));
  {
    auto& w = start();
    w._on_file_select(QDir(root).filePath(QStringLiteral("app.py")));
    w.quit_app();
    window.reset();
  }
  // The stored chat of megabytes, and the copy of notes.txt's text.
  const QString session_file = session::project_session_file_path(home.path(), root);
  auto stored = common::read_json_file(session_file);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->value("current_file", std::string()), "app.py");
  std::vector<session::ChatMessage> chat;
  const QString reply = QStringLiteral("uzun bir yanıtın satırı ğüşiöç\n").repeated(60000);
  for (int i = 0; i < 10; ++i) {
    chat.push_back(session::ChatMessage::user_turn(QStringLiteral("istek %1").arg(i), "chat", "", {}, {}, 1700000000 + i));
    chat.push_back(session::ChatMessage::assistant_reply(reply, 1700000000 + i));
  }
  (*stored)["chat_messages"] = session::stored_chat_messages(chat);
  ASSERT_TRUE(session::write_session_file(session_file, *stored));
  const QString recovered = QStringLiteral("# recovered: typed before the stop\nv = 1\n");
  session::RecoveryCopy copy;
  copy.original_path = QDir(root).filePath(QStringLiteral("notes.txt"));
  copy.project_root = root;
  copy.reason = QStringLiteral("a stop signal");
  copy.saved_at = QDateTime::currentDateTimeUtc();
  copy.text = recovered;
  const session::RecoveryCopies copies(home.path());
  ASSERT_TRUE(copies.write(copy));

  // The recovered text is taken into the editor before the session's read
  // has ended (here: before it began, the offer answered at once).
  dialogs->recovered_choices = {ui::dialogs::RecoveredTextChoice::Open};
  now_ms = 0;
  auto& w = make_window();
  w.offer_recovered_text();
  ASSERT_EQ(dialogs->offers.size(), 1u) << context();
  ASSERT_EQ(w.editor_text->toPlainText(), recovered);

  ASSERT_TRUE(wait_for([&] { return w.file_manager()->root_path() == root && !w.chat_loading(); },
                       "the stored chat"));
  ASSERT_TRUE(wait_for([&] { return !w.session_manager()->reading() && !w.chat_loading(); }, "the stored chat"));
  EXPECT_TRUE(dialogs->questions.empty()) << dialogs->questions.front().text.toStdString() << context();
  EXPECT_EQ(w.editor_text->toPlainText(), recovered) << "the text is still there after the load";
  EXPECT_NE(open_file(), QStringLiteral("app.py")) << "the session's open file yields";
  EXPECT_TRUE(w.editor_dirty());
  EXPECT_EQ(w.services().chat_history().snapshot().size(), chat.size()) << "the chat is whole";
  EXPECT_EQ(copies.list().size(), 1u);
  EXPECT_EQ(project_file("notes.txt"), "v = 1\n") << "nothing written unasked";

  // The model's reply writes app.py, the file it then shows: it yields too.
  send(QStringLiteral("Road nine: rewrite app.py with a = 2"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(project_file("app.py"), "a = 2  # by the model") << context();
  EXPECT_TRUE(dialogs->questions.empty()) << context();
  EXPECT_EQ(w.editor_text->toPlainText(), recovered);
  EXPECT_EQ(copies.list().size(), 1u);
}

// A save of a 24 MB file in Windows-1254 killed after 2 MiB of its
// temporary (the kernel's file-size limit in the saving process), then a
// restart: the offer and the header say the recovered text was cut short
// and how much was written, and that the file is unchanged; Open in Editor,
// Ctrl+S: a question naming both sizes, whose default (Cancel) leaves the
// file byte for byte. The text stays unsaved in the editor.
TEST_F(EndToEndTest, ASaveCutShortIsOfferedAsCutAndItsSaveAsksBeforeItCutsTheFile) {
  constexpr qint64 kWritten = 2 * 1024 * 1024;
  workspace::TextFileFormat format;
  format.encoding = "windows-1254";
  QString text;
  text.reserve(24 * 1024 * 1024 + 64);
  for (int line = 0; text.size() < 24 * 1024 * 1024; ++line)
    text += QStringLiteral("Şöyle çalışıyoruz: ğüşöç İı Ğ, satır %1\n").arg(line);
  const QByteArray original = workspace::encode_text_file(text, format).bytes;
  projects.write(QStringLiteral("site/big_tr.txt"), original);
  start();
  window->quit_app();
  window.reset();

  // The user's save of one letter more, cut short: no backup copy (a copy
  // of 24 MB would meet the limit first), as a save killed while its
  // temporary was written leaves it.
  const workspace::EncodedText typed = workspace::encode_text_file(QStringLiteral("X") + text, format);
  ASSERT_FALSE(typed.change);
  const QString bytes_file = home.write("typed.bin", typed.bytes);
  home.write("editor_settings.json", "{\"enable_backup\": false}");
  QProcess save;
  save.start(QStringLiteral(ZELO_CUT_SHORT_SAVE), {home.path(), root, QStringLiteral("big_tr.txt"),
                                                   QStringLiteral("windows-1254"), bytes_file, QString::number(kWritten)});
  ASSERT_TRUE(save.waitForFinished(60000));
  ASSERT_EQ(save.exitStatus(), QProcess::CrashExit) << save.readAllStandardError().toStdString();
  ASSERT_TRUE(QFile::remove(home.file("editor_settings.json")));
  ASSERT_EQ(projects.read(QStringLiteral("site/big_tr.txt")), original);

  dialogs->recovered_choices = {ui::dialogs::RecoveredTextChoice::Open};
  dialogs->questions.clear();
  auto& w = start(/*open_project=*/false);
  ASSERT_TRUE(wait_for([&] { return !dialogs->offers.empty() && w.editor_dirty(); }, "the offer of the cut save"));
  ASSERT_EQ(dialogs->offers.size(), 1u);
  const ui::dialogs::RecoveredTextOffer& offer = dialogs->offers[0];
  EXPECT_TRUE(offer.reason.contains(QStringLiteral("2.0 MB of 24.0 MB were written"))) << offer.reason.toStdString();
  EXPECT_TRUE(offer.disk_note.contains(QStringLiteral("is unchanged"))) << offer.disk_note.toStdString();
  EXPECT_EQ(open_file(), QStringLiteral("big_tr.txt"));
  EXPECT_TRUE(w.editor_text->toPlainText().startsWith(QStringLiteral("XŞöyle çalışıyoruz")));
  EXPECT_LT(w.editor_text->toPlainText().size(), text.size() / 4) << "only what was written";
  EXPECT_TRUE(w.editor_label->property("tooltip_text").toString().contains(QStringLiteral("2.0 MB of 24.0 MB were written")) ||
              w.editor_label->toolTip().contains(QStringLiteral("2.0 MB of 24.0 MB were written")))
      << w.editor_label->toolTip().toStdString();

  // Ctrl+S: the question names both sizes and that the file is whole; its
  // default writes nothing.
  dialogs->yes_no_answer = false;
  focus_editor();
  QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(dialogs->questions.size(), 1u) << context();
  EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("Recovered Text Cut Short"));
  EXPECT_EQ(dialogs->write_labels, std::vector<QString>{QStringLiteral("Write the Cut Text")})
      << "a button that writes beside Cancel, the default";
  const QString asked = dialogs->questions[0].text;
  EXPECT_TRUE(asked.contains(QStringLiteral("2.0 MB of 24.0 MB were written"))) << asked.toStdString();
  EXPECT_TRUE(asked.contains(QStringLiteral("big_tr.txt on disk (24.0 MB) is unchanged"))) << asked.toStdString();
  EXPECT_EQ(projects.read(QStringLiteral("site/big_tr.txt")), original) << "byte for byte";
  EXPECT_TRUE(w.editor_dirty()) << "the recovered text stays, unsaved";
  EXPECT_EQ(session::RecoveryCopies(home.path()).list().size(), 1u) << "and its copy";
}

// Start-up questions come one at a time, recovered texts first: with a
// recovered text to offer and a restore point to offer, the restore
// question is asked only once the offer's box is closed, whichever comes
// due first.
TEST_F(EndToEndTest, TheStartUpRestoreQuestionWaitsForTheRecoveredTextOffer) {
  ASSERT_TRUE(chat_with_a_restore_point());
  ASSERT_TRUE(keep_recovered_text(QStringLiteral("notes.txt"), QStringLiteral("# typed before the stop\nv = 1\n")));

  StartupBoxes boxes(*this);
  dialogs->questions.clear();
  dialogs->yes_no_answer = false;
  restart();
  ASSERT_TRUE(wait_for([&] { return boxes.shown.size() >= 2; }, "both start-up questions"));
  EXPECT_EQ(boxes.shown, (QStringList{QStringLiteral("offer notes.txt"), QStringLiteral("Restore")}));
  EXPECT_TRUE(boxes.on_top.isEmpty()) << boxes.on_top.join(QStringLiteral("; ")).toStdString();
  EXPECT_EQ(dialogs->offers.size(), 1u) << "offered once";
  // Later offers (another sweep, the retry) never offer it again.
  window->offer_recovered_text();
  EXPECT_EQ(dialogs->offers.size(), 1u);
}

// The other order: the restore question is up when a recovered text comes
// to be offered (a sweep that read the journal of a killed save reports it
// while the user reads the question). The offer waits for the question's
// box to close and then comes; both answers are acted on: Yes sets the
// project back, Open in Editor shows the recovered text.
TEST_F(EndToEndTest, ARecoveredTextDueWhileTheRestoreQuestionIsUpComesOnceItIsAnswered) {
  ASSERT_TRUE(chat_with_a_restore_point());
  // After the restore point: the restore sets it back.
  projects.write(QStringLiteral("site/index.html"), "<p>changed after the request</p>");

  const QString recovered = QStringLiteral("# typed before the stop\nv = 1\n");
  StartupBoxes boxes(*this);
  boxes.while_up = [&](const QString& box) {
    if (box != QStringLiteral("Restore")) return;
    // What the sweep reports: the copy it made and its offer of it.
    const std::optional<QString> name = keep_recovered_text(QStringLiteral("notes.txt"), recovered);
    ASSERT_TRUE(name);
    window->offer_recovered_text(QStringList{*name});
  };
  dialogs->questions.clear();
  dialogs->yes_no_answer = true;
  dialogs->recovered_choices = {ui::dialogs::RecoveredTextChoice::Open};
  restart();
  ASSERT_TRUE(wait_for([&] { return boxes.shown.size() >= 2 && !window->session_manager()->startup_restore_running(); },
                       "both start-up questions and the restore"));
  EXPECT_EQ(boxes.shown, (QStringList{QStringLiteral("Restore"), QStringLiteral("offer notes.txt")}));
  EXPECT_TRUE(boxes.on_top.isEmpty()) << boxes.on_top.join(QStringLiteral("; ")).toStdString();
  EXPECT_EQ(dialogs->offers.size(), 1u) << "offered once";
  // Yes was heard: the project is back at its restore point.
  EXPECT_EQ(project_file("index.html"), "<p>hi</p>") << context();
  EXPECT_TRUE(transcript().contains(QStringLiteral("Restoring files from last snapshot"))) << context();
  // Open in Editor was heard: the recovered text is in the editor, unsaved.
  EXPECT_EQ(open_file(), QStringLiteral("notes.txt"));
  EXPECT_EQ(window->editor_text->toPlainText(), recovered);
  EXPECT_TRUE(window->editor_dirty());
  EXPECT_EQ(project_file("notes.txt"), "v = 1\n");
}

// An offer that comes to be made while another offer's box is up (a sweep
// reports a text it kept while the start-up offer is read) is not dropped:
// it comes once that box is closed.
TEST_F(EndToEndTest, ARecoveredTextDueWhileAnotherOfferIsUpComesOnceThatOneIsAnswered) {
  projects.write(QStringLiteral("site/notes.txt"), "v = 1\n");
  projects.write(QStringLiteral("site/app.py"), "a = 1\n");
  start();
  ASSERT_TRUE(keep_recovered_text(QStringLiteral("notes.txt"), QStringLiteral("# notes typed\n")));

  StartupBoxes boxes(*this);
  bool reported = false;
  boxes.while_up = [&](const QString& box) {
    if (box != QStringLiteral("offer notes.txt") || std::exchange(reported, true)) return;
    const std::optional<QString> name = keep_recovered_text(QStringLiteral("app.py"), QStringLiteral("a = 2\n"));
    ASSERT_TRUE(name);
    window->offer_recovered_text(QStringList{*name});
  };
  restart();
  ASSERT_TRUE(wait_for([&] { return boxes.shown.size() >= 2; }, "the second offer"));
  EXPECT_EQ(boxes.shown, (QStringList{QStringLiteral("offer notes.txt"), QStringLiteral("offer app.py")}));
  EXPECT_TRUE(boxes.on_top.isEmpty()) << boxes.on_top.join(QStringLiteral("; ")).toStdString();
  ASSERT_EQ(dialogs->offers.size(), 2u);
  EXPECT_EQ(dialogs->offers[1].recovered_text, QStringLiteral("a = 2\n"));
  // Later kept both copies for a later offer.
  EXPECT_EQ(session::RecoveryCopies(home.path()).list().size(), 2u);
}

// The rectangle the transcript paints `block` in, in the coordinates of its
// view (what its paint event uses); for a block at or below the first one
// shown.
QRectF painted_rect(const QPlainTextEdit& view, const QTextBlock& block) {
  struct Geometry : QPlainTextEdit {
    using QPlainTextEdit::blockBoundingGeometry;
    using QPlainTextEdit::contentOffset;
  };
  return (view.*(&Geometry::blockBoundingGeometry))(block).translated((view.*(&Geometry::contentOffset))());
}

// A reply with a fenced code block and text after it, and one that ends on
// its closing fence (the window's own line comes next), as they stream in
// and as the stored chat shows them after a restart, on 1366×768 and
// 1000×700 screens in the application's look: each closing fence line is
// painted whole, the next line beginning below it, and lies inside the
// view when it is scrolled to the top of it and to the bottom.
TEST_F(EndToEndTest, AClosingFenceLineIsDrawnWholeAtCommonScreenSizes) {
  projects.write(QStringLiteral("site/loop.py"), "for i in range(3):\n    print(i)\n");
  model.play(QStringLiteral("code_fence_reply"));
  ui::window::apply_appearance(*qApp, config::AppearanceMode::dark);
  start();
  send(QStringLiteral("Explain the loop in loop.py"));
  ASSERT_TRUE(settle());
  send(QStringLiteral("Show the loop in loop.py"));
  ASSERT_TRUE(settle());
  const auto pump = [] {
    for (int i = 0; i < 3; ++i) {
      QApplication::sendPostedEvents();
      QApplication::processEvents();
    }
  };
  for (const bool restarted : {false, true}) {
    if (restarted) restart();
    ui::window::MainWindow& w = *window;
    ui::chat::ChatTranscript& view = *w.chat_history;
    for (const QSize screen : {QSize(1366, 768), QSize(1000, 700)}) {
      SCOPED_TRACE((restarted ? "the stored chat at " : "as streamed at ") + std::to_string(screen.width()));
      w.showNormal();
      w.resize(screen);
      w._apply_default_divider_positions();
      pump();
      std::vector<QTextBlock> fences;
      for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        if (b.text() == QStringLiteral("```")) fences.push_back(b);
      ASSERT_EQ(fences.size(), 2u) << context();
      const int shown = view.viewport()->height();
      for (const QTextBlock& fence : fences) {
        ASSERT_TRUE(fence.next().isValid());
        ASSERT_EQ(fence.layout()->lineCount(), 1);
        const QTextLine line = fence.layout()->lineAt(0);
        // At the top of the view (a scroll to its line), then at the
        // bottom (the view brought down to it from above).
        for (const bool at_top : {true, false}) {
          SCOPED_TRACE(at_top ? "scrolled to the top of it" : "scrolled to the bottom of it");
          QTextCursor cursor(fence);
          if (at_top) {
            view.verticalScrollBar()->setValue(fence.firstLineNumber());
          } else {
            view.verticalScrollBar()->setValue(0);
            view.setTextCursor(cursor);
            view.ensureCursorVisible();
          }
          pump();
          const QRectF block = painted_rect(view, fence);
          const double top = block.top() + line.y();
          const double bottom = top + line.height();
          EXPECT_GE(top, 0);
          EXPECT_LE(bottom, shown) << "below the view's bottom edge";
          EXPECT_GE(painted_rect(view, fence.next()).top(), bottom) << "the next line is painted over it";
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelo::test::window
