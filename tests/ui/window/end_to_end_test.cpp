// The main road as a user walks it, in the real window: a request typed
// into the chat input and sent with Enter, a model on the loopback (reached
// through OLLAMA_HOST) that plays a scenario file, real bash in the project
// terminal, the real session files in a temporary application folder, and
// the restore buttons answered Yes. Waits move the window's fake clock in
// small steps with a real-time deadline; a failing wait prints the
// transcript and the server's request log.
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QUrl>
#include <sys/stat.h>

#include "core/engine/ai_engine.h"
#include "core/engine/ollama_client.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/engine/http/http_transport.h"
#include "core/session/chat_history.h"
#include "core/session/session_manager.h"
#include "core/workspace/file_manager.h"
#include "support/model_scenario_server.h"
#include "ui/panels/terminal_panel.h"
#include "ui/panels/todo_list_widget.h"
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
    qputenv("OLLAMA_HOST", QByteArray::fromStdString(model.base_url()));
    // The window's own engine road; only the idle time-out of a chat is
    // shortened so that a stalled server is given up on within the test.
    options.engines.optimized = [this](const QString& name,
                                       workspace::FileManager* files) -> std::unique_ptr<engine::AIEngine> {
      engine::EngineDependencies deps;
      auto client = std::make_shared<engine::OllamaClient>(engine::http::default_http_transport());
      client->chat_idle_timeout_ms = idle_timeout_ms;
      deps.ollama = client;
      deps.model_limits = [](const QString&, int64_t, int64_t) { return std::pair<int64_t, int64_t>{32768, 4096}; };
      return engine::create_optimized_engine(name, files, nullptr, deps);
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
      EXPECT_TRUE(w._activate_project_root(root));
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

  // Types `text` into the chat input and presses Enter.
  void send(const QString& text) {
    window->chat_entry->set_input_text(text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(window->chat_entry, &enter);
  }

  bool busy() const { return window->_chat_input_locked || !window->stop_chat_btn->isHidden(); }

  // Moves time on until the turn and every follow-up it scheduled are over:
  // the input is back and stays back through five quiet seconds of the
  // window's time.
  ::testing::AssertionResult settle() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int quiet_ms = 0;
    size_t requests = model.chat_count();
    while (quiet_ms < 5000) {
      if (std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure() << "the turn never settled" << context();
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

  ModelScenarioServer model;
  long idle_timeout_ms = 600000;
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
      {"Create from scratch the page half.html", "Error: transfer closed"},
      {"Start and then stall", "Error: Read timed out: no data for 1500 ms"},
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

  send(QStringLiteral("Say hello properly"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(transcript().contains(QStringLiteral("Everything works again."))) << context();
  QDir project(root);
  EXPECT_EQ(project.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList()) << context();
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

}  // namespace
}  // namespace zelo::test::window
