// Session load and save over a recording window, with real files in a
// temporary application folder.
#include "core/session/session_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QRegularExpression>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <thread>
#include <unistd.h>

#include "core/agent/executor_fixture.h"
#include "core/agent/terminal_result_collector.h"
#include "core/config/app_instance_lock.h"
#include "core/session/project_snapshot.h"
#include "core/session/kept_versions.h"
#include "core/session/restore_journal.h"

#include "core/common/held_secrets.h"
#include "core/common/json_io.h"
#include "core/common/process_mark.h"
#include "core/session/created_files_log.h"
#include "core/session/session_naming.h"
#include "core/workspace/file_manager.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "support/terminal_fakes.h"
#include "support/wait_until.h"
#include "core/terminal/terminal.h"
#include "core/terminal/terminal_controller.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

class RecordingSessionWindow final : public SessionWindowPort {
 public:
  explicit RecordingSessionWindow(test::FakeScheduler& scheduler) : scheduler_(scheduler) {}

  common::UiScheduler& scheduler() override { return scheduler_; }
  SessionUiState read_ui_state() override { return state; }
  std::vector<ChatMessage> chat_copy() override {
    std::lock_guard lock(chat_mutex);
    return chat;
  }
  json divider_setting() override { return setting; }
  void store_divider_setting(const json& dividers) override { setting = dividers; }
  void write_line(const QString& text, const QString& tag) override { lines << tag + "|" + text; }
  void write_entry(const ReplayLine& line) override {
    const QString role = line.tag == "ai" ? "assistant" : line.tag;
    transcript << role + ":" + line.text;
  }
  void tell(const QString& line) override {
    told << line;
    lines << "told|" + line;
  }
  bool turn_running() override { return turn; }
  bool turn_settling() override { return settling; }
  void clear_transcript() override { transcript.clear(); }
  void clear_problems() override { calls << "clear_problems"; }
  bool set_project_root(const QString& root) override {
    state.project_root = root;
    calls << "root";
    return true;
  }
  void clear_chat_state() override {
    std::lock_guard lock(chat_mutex);
    chat.clear();
    transcript.clear();
  }
  void set_chat(std::vector<ChatMessage> messages, ChatReplay replay,
                std::shared_ptr<const std::vector<ChatMessage>> shown) override {
    std::lock_guard lock(chat_mutex);
    // The list for the transcript, when given, is the chat itself.
    if (shown) {
      EXPECT_EQ(shown->size(), messages.size());
      for (size_t i = 0; i < std::min(shown->size(), messages.size()); ++i)
        EXPECT_EQ((*shown)[i].message_key, messages[i].message_key);
    }
    chat = std::move(messages);
    if (replay == ChatReplay::KeepTranscript) return;
    for (const ChatMessage& m : chat) transcript << chat_role_name(m.role) + ":" + m.content;
    restore_buttons = replay == ChatReplay::WithRestoreButtons;
  }
  void edit_chat(const std::function<void(std::vector<ChatMessage>&)>& change) override {
    std::lock_guard lock(chat_mutex);
    change(chat);
  }
  std::optional<QString> project_file_path(const QString& relative) override {
    const QString full = QDir(*state.project_root).absoluteFilePath(relative);
    if (!QDir::cleanPath(full).startsWith(*state.project_root + "/")) return std::nullopt;
    return QDir::cleanPath(full);
  }
  bool restore_open_file(const QString& path) override {
    state.current_file = path;
    return true;
  }
  void clear_missing_current_file_state(const std::optional<QString>&) override { calls << "clear_missing"; }
  void restore_todo(const std::optional<json>& todo) override { this->todo = todo; }
  void restore_todo_from_chat(const std::vector<ChatMessage>&) override { calls << "todo_from_chat"; }
  common::Result<void> set_cursor(const QString& pos) override {
    state.cursor_pos = pos;
    return common::Ok();
  }
  common::Result<void> set_scroll(double fraction) override {
    state.scroll_pos = fraction;
    return common::Ok();
  }
  common::Result<void> set_sidebar_width(int width) override {
    state.sidebar_width = width;
    return common::Ok();
  }
  void apply_model(const QString& model) override { state.last_model = model; }
  void set_chat_draft(const QString& draft) override { state.chat_draft = draft; }
  void set_role_selection(const QString& label) override { state.chat_role_selection = label; }
  void refresh_chat_input_footer() override {}
  void set_terminal_draft(const QString& draft) override { state.terminal_draft = draft; }
  void validate_problems() override { calls << "validate_problems"; }
  bool confirm_startup_snapshot_restore(const QString& question) override {
    calls << "confirm restore";
    questions << question;
    if (on_startup_question) on_startup_question();
    return agree_to_restore;
  }
  void complete_startup_snapshot_restore(const QString& skipped) override {
    calls << "restored";
    startup_skipped = skipped;
  }
  void startup_snapshot_restore_failed(const QString& error) override { calls << "restore failed: " + error; }
  bool confirm_restore_to_message() override {
    calls << "confirm message restore";
    return agree_to_restore;
  }
  bool ask_restore(const QString& question) override {
    calls << "ask restore";
    questions << question;
    return answer_further ? *answer_further : agree_to_restore;
  }
  void refresh_after_restore() override { calls << "refresh after restore"; }
  void request_turn_stop() override { calls << "stop turn"; }
  void set_restore_running(bool running) override { calls << (running ? "input locked" : "input unlocked"); }
  void rebuild_chat_after_restore(size_t end_index, const QString& prompt, const QString& line, bool clear_todo) override {
    std::lock_guard lock(chat_mutex);
    if (chat.size() > end_index) chat.resize(end_index);
    // The window empties the transcript and shows the kept chat again.
    transcript.clear();
    for (const ChatMessage& m : chat) transcript << chat_role_name(m.role) + ":" + m.content;
    rebuilt_line = line;
    input = prompt;
    todo_cleared = clear_todo;
  }
  void item_deleted(const QString& path, bool) override { deleted << path; }
  std::mutex* turn_lock() override { return &turn_mutex; }
  std::chrono::milliseconds turn_lock_wait() override { return lock_wait; }
  std::optional<QString> project_root() override { return state.project_root; }
  qint64 max_snapshot_file_bytes() override { return max_file_bytes; }
  void place_sash(const QString& key, int position) override { calls << QStringLiteral("sash %1 %2").arg(key).arg(position); }
  void set_chat_frame_width(int width) override { calls << QStringLiteral("chat width %1").arg(width); }
  void apply_default_dividers() override { calls << "default dividers"; }
  void reveal_window() override { calls << "reveal"; }
  void dismiss_splash() override { calls << "dismiss"; }
  void apply_startup_window_state() override { calls << "maximise"; }
  void show_startup_project_dialog_if_needed() override { calls << "project dialog"; }
  void schedule_terminal_start() override { calls << "terminal"; }
  void load_finished() override { calls << "loaded"; }

  // Everything recorded and every answer back as built.
  void reset() {
    std::lock_guard lock(chat_mutex);
    state = {};
    chat.clear();
    transcript.clear();
    restore_buttons = agree_to_restore = todo_cleared = turn = false;
    answer_further.reset();
    on_startup_question = nullptr;
    lock_wait = std::chrono::milliseconds(5000);
    for (QStringList* list : {&questions, &deleted, &lines, &calls, &told}) list->clear();
    rebuilt_line.clear();
    input.clear();
    startup_skipped.clear();
    setting = json();
    todo.reset();
  }

  SessionUiState state;
  std::mutex chat_mutex;
  std::vector<ChatMessage> chat;
  QStringList transcript;
  bool restore_buttons = false;
  bool agree_to_restore = false;
  // The answer to the further questions (an older point, a restore cut
  // short); the first answer when not set.
  std::optional<bool> answer_further;
  QStringList questions;
  // Runs while the start-up question is open (after the point was chosen).
  std::function<void()> on_startup_question;
  std::mutex turn_mutex;
  std::chrono::milliseconds lock_wait{5000};
  qint64 max_file_bytes = 1024 * 1024;
  QString rebuilt_line;
  QString input;
  bool todo_cleared = false;
  QStringList deleted;
  QString startup_skipped;
  json setting;
  std::optional<json> todo;
  QStringList lines;
  QStringList calls;
  // What the chat's owner told of changes that wait or were refused.
  QStringList told;
  // A request or its follow-ups are on their way.
  bool turn = false;
  // A turn's tail: the input is back, its last message still to land.
  bool settling = false;

 private:
  test::FakeScheduler& scheduler_;
};

class SessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = QDir(dir.path()).filePath("app");
    project = QDir(dir.path()).filePath("projects/demo");
    QDir().mkpath(app);
    QDir().mkpath(project);
  }

  std::unique_ptr<SessionManager> make() { return std::make_unique<SessionManager>(window, app); }

  json read(const QString& path) {
    auto parsed = common::read_json_file(path);
    EXPECT_TRUE(parsed) << path.toStdString();
    return parsed ? *parsed : json();
  }
  QString project_file() const { return project_session_file_path(app, project); }
  // The start-up load: its files are read on the loader thread and applied
  // by the calls it posts.
  void load(SessionManager& sessions) {
    sessions.load_session();
    ASSERT_TRUE(pump_until([&] { return !sessions.reading(); }));
  }
  // A copy of the application on `home` whose folder claim is `lock`, its
  // start-up load done.
  std::unique_ptr<SessionManager> copy_on_folder(RecordingSessionWindow& w, const QString& home,
                                                 config::AppInstanceLock& lock) {
    auto sessions = std::make_unique<SessionManager>(w, home);
    sessions->set_folder_claim(std::shared_ptr<config::AppFolderClaim>(&lock, [](config::AppFolderClaim*) {}));
    sessions->load_session();
    EXPECT_TRUE(pump_until([&] { return !sessions->reading(); }));
    return sessions;
  }
  // The Chat History dialog's list, read on the history thread.
  HistoryListing listed(SessionManager& sessions) {
    std::optional<HistoryListing> got;
    sessions.list_history([&](HistoryListing listing) { got = std::move(listing); });
    EXPECT_TRUE(pump_until([&] { return got.has_value(); }));
    return got.value_or(HistoryListing{});
  }
  DeleteThreadOutcome deleted(SessionManager& sessions, const ChatThread& thread) {
    std::optional<DeleteThreadOutcome> got;
    sessions.delete_thread(message_keys(thread.messages), [&](DeleteThreadOutcome outcome) { got = std::move(outcome); });
    EXPECT_TRUE(pump_until([&] { return got.has_value(); }));
    return got.value_or(DeleteThreadOutcome{DeleteThreadOutcome::Kind::Error, QStringLiteral("no answer")});
  }
  // Runs the UI calls that workers post until `done` holds.
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + test::kHangGuard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      scheduler.wait_for_pending(scheduler.pending() + 1, std::chrono::milliseconds(50));
      scheduler.advance(std::chrono::milliseconds(0));
    }
    return true;
  }
  static QByteArray bytes_of(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
  }
  void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  // The project's chat of one request whose snapshot is the first id,
  // saved by an earlier run an hour ago; the second id is a snapshot no
  // chat names.
  std::pair<QString, QString> save_chat_with_a_kept_and_an_orphan_snapshot() {
    window.state.project_root = project;
    write(project + "/a.txt", "a");
    auto sessions = make();
    const auto kept = sessions->store_project_snapshot();
    const auto orphan = sessions->store_project_snapshot();
    EXPECT_TRUE(kept && orphan);
    window.chat = {ChatMessage::user_turn("q", "builder", "", kept, {}, 1700000000.5)};
    sessions->save_now();
    sessions->close();
    for (const auto& id : {kept, orphan}) {
      QFile file(sessions->snapshots_dir() + "/" + id.value_or(QString()) + ".json");
      EXPECT_TRUE(file.open(QIODevice::ReadWrite));
      EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    return {kept.value_or(QString()), orphan.value_or(QString())};
  }
  // A start after that chat was saved, its load (and start-up prune) done.
  struct StartedAfterTheChat {
    std::unique_ptr<SessionManager> sessions;
    QString kept;
    QString orphan;
  };
  StartedAfterTheChat started_after_a_chat_with_a_kept_and_an_orphan_snapshot() {
    const auto [kept, orphan] = save_chat_with_a_kept_and_an_orphan_snapshot();
    write(QDir(app).filePath("session.json"), json{{"last_project", project.toStdString()}}.dump().c_str());
    window.chat.clear();
    auto sessions = make();
    load(*sessions);
    return {std::move(sessions), kept, orphan};
  }

  test::TempDir dir;
  QString app;
  QString project;
  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  RecordingSessionWindow window{scheduler};
};

ChatMessage user(const QString& text) { return ChatMessage::user_turn(text, "builder", "", {}, {}, 1700000000.5); }
ChatMessage reply(const QString& text) { return ChatMessage::assistant_reply(text, 1700000001); }

TEST_F(SessionManagerTest, AProjectComesBackAfterARestart) {
  window.state.project_root = project;
  window.state.chat_draft = "yarım kalan 🚀";
  window.state.terminal_draft = "ls -la";
  window.state.last_model = "qwen3.5:2b";
  window.state.chat_role_selection = "Chat";
  window.state.window_geometry = "1200x800+10+20";
  window.state.sidebar_width = 240;
  window.state.dividers.main_paned_0 = std::array<int, 2>{300, 0};
  window.state.dividers.center_panel = std::array<int, 2>{0, 600};
  window.state.dividers.chat_frame_width = 529;
  QDir(project).mkpath("src");
  write(project + "/src/app.js", "x\ny\n");
  window.state.current_file = project + "/src/app.js";
  window.state.cursor_pos = "2.0";
  window.state.scroll_pos = 0.25;
  window.state.todo_data = json::parse(R"({"id":"list_1","title":"İşler","items":[]})");
  window.chat = {user("Merhaba, çalışıyor mu? 😀"), reply("Evet<thought>plan</thought> çalışıyor.")};
  {
    auto sessions = make();
    sessions->save_now();
    sessions->close();
  }
  const json stored = read(project_file());
  EXPECT_EQ(stored["current_file"], "src/app.js");
  EXPECT_EQ(stored["chat_messages"].size(), 2u);
  QFile raw(project_file());
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  const QByteArray text = raw.readAll();
  EXPECT_TRUE(text.contains("Merhaba, çalışıyor mu? 😀")) << "non-ASCII is written as it is";
  EXPECT_TRUE(text.startsWith("{\n    \"last_project\"")) << "indent 4";

  // A new window.
  const std::vector<ChatMessage> before = window.chat;
  window.state = SessionUiState{};
  window.chat.clear();
  auto sessions = make();
  load(*sessions);
  scheduler.advance(std::chrono::milliseconds(600));
  EXPECT_EQ(window.state.project_root, project);
  ASSERT_EQ(window.chat.size(), 2u);
  EXPECT_EQ(window.chat[0].content, before[0].content);
  EXPECT_EQ(window.chat[0].message_key, before[0].message_key) << "the message key survives";
  EXPECT_EQ(window.chat[1].content, QStringLiteral("Evet çalışıyor."));
  EXPECT_TRUE(window.restore_buttons);
  EXPECT_EQ(window.state.chat_draft, QStringLiteral("yarım kalan 🚀"));
  EXPECT_EQ(window.state.terminal_draft, "ls -la");
  EXPECT_EQ(window.state.last_model, "qwen3.5:2b");
  EXPECT_EQ(window.state.current_file, project + "/src/app.js");
  EXPECT_EQ(window.state.cursor_pos, "2.0");
  EXPECT_EQ(window.state.scroll_pos, 0.25);
  EXPECT_EQ(window.state.sidebar_width, 240);
  ASSERT_TRUE(window.todo);
  EXPECT_EQ((*window.todo)["title"], "İşler");
  EXPECT_TRUE(window.lines.contains("system|System: Project 'demo' restored from session."));
  for (const char* call : {"sash main_paned_0 300", "sash center_panel 600", "chat width 529", "reveal", "dismiss",
                           "terminal", "project dialog", "validate_problems"})
    EXPECT_TRUE(window.calls.contains(call)) << call << " " << window.calls.join(", ").toStdString();
  EXPECT_FALSE(window.calls.contains("maximise")) << "a stored geometry skips the extra maximise";
}

TEST_F(SessionManagerTest, WithoutASessionFileTheFirstStartRoadIsTaken) {
  auto sessions = make();
  load(*sessions);
  ASSERT_TRUE(window.calls.contains("terminal"));
  EXPECT_EQ(window.calls.indexOf("loaded"), window.calls.indexOf("terminal") + 1) << "the terminal ends the load";
  scheduler.advance(std::chrono::milliseconds(400));
  for (const char* call : {"clear_problems", "reveal", "default dividers", "dismiss", "maximise", "project dialog"})
    EXPECT_TRUE(window.calls.contains(call)) << call;
  EXPECT_FALSE(window.state.project_root);
}

TEST_F(SessionManagerTest, HostileGlobalFilesGiveTheErrorLinesAndAreKeptAside) {
  struct Case {
    QByteArray bytes;
    bool error_lines;
  };
  const Case cases[] = {
      {"{not json", true},
      {"{\"last_project\": \"/x\"", true},  // truncated
      {"{\"chat_draft\": \"\xff\xfe\"}", true},  // not UTF-8
      {"[1, 2]", false},                       // a list reads as an empty record
      {R"({"last_project": 5, "chat_draft": [], "last_model": {}, "sidebar_width": true, "divider_positions": "x"})", false},
  };
  for (const Case& c : cases) {
    window.lines.clear();
    window.calls.clear();
    window.state = SessionUiState{};
    const QString global = QDir(app).filePath("session.json");
    QDir(app).removeRecursively();
    QDir().mkpath(app);
    write(global, c.bytes);
    auto sessions = make();
    load(*sessions);
    scheduler.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(!window.lines.filter("Oturum yükleme hatası").isEmpty(), c.error_lines) << c.bytes.constData();
    EXPECT_TRUE(window.calls.contains("reveal")) << "the window is always shown";
    EXPECT_TRUE(window.calls.contains("terminal"));
    EXPECT_FALSE(window.state.project_root);
    EXPECT_EQ(window.state.chat_role_selection, "Auto");
    const QStringList kept = QDir(app).entryList({"session.json.unreadable-*"}, QDir::Files);
    if (c.error_lines || c.bytes.startsWith(QByteArrayLiteral("["))) {
      EXPECT_EQ(kept.size(), 1) << "the user's bytes are kept";
    }
  }
}

TEST_F(SessionManagerTest, ALinkedSessionFileIsSetAsideAndItsTargetUntouched) {
  write(dir.file("elsewhere.json"), R"({"last_project": null})");
  ASSERT_TRUE(QFile::link(dir.file("elsewhere.json"), QDir(app).filePath("session.json")));
  auto sessions = make();
  load(*sessions);
  EXPECT_FALSE(window.lines.filter("symbolic link").isEmpty());
  sessions->save_now();
  sessions->close();
  EXPECT_EQ(read(dir.file("elsewhere.json")).dump(), R"({"last_project":null})") << "never written through the link";
  EXPECT_FALSE(QFileInfo(QDir(app).filePath("session.json")).isSymLink());
}

TEST_F(SessionManagerTest, OnlyTheLegacyFileIsReadAndTheHashedOneWritten) {
  const QString legacy = project_session_file_path(app, project, /*legacy=*/true);
  write(legacy, R"({"chat_messages": [{"role": "user", "content": "eski"}], "chat_draft": "d"})");
  write(QDir(app).filePath("session.json"), json{{"last_project", project.toStdString()}}.dump().c_str());
  auto sessions = make();
  load(*sessions);
  ASSERT_EQ(window.chat.size(), 1u);
  EXPECT_EQ(window.state.chat_draft, "d");
  sessions->save_now();
  sessions->close();
  EXPECT_EQ(read(project_file())["chat_messages"][0]["content"], "eski");
  EXPECT_TRUE(QFileInfo::exists(legacy)) << "the legacy file stays";
}

TEST_F(SessionManagerTest, StoredPathsStayInsideTheProject) {
  write(project_file(), json::parse(R"({"current_file": "../../etc/passwd", "cursor_pos": "3.1",
                                          "chat_messages": [{"role": "user", "content": "q", "snapshot_id": "../../x"}]})")
                            .dump()
                            .c_str());
  write(QDir(app).filePath("session.json"), json{{"last_project", project.toStdString()}}.dump().c_str());
  auto sessions = make();
  load(*sessions);
  EXPECT_FALSE(window.state.current_file) << "a file outside the project is never opened";
  EXPECT_FALSE(window.state.cursor_pos) << "no cursor without an open file";
  EXPECT_TRUE(window.calls.contains("clear_missing"));
  ASSERT_EQ(window.chat.size(), 1u);
  EXPECT_EQ(window.chat[0].snapshot(), QStringLiteral("../../x")) << "kept as text, never a path";
}

// A project's stored chat of megabytes: three replies of 1 Mi characters
// (what a flooded model leaves), written as the application writes it.
class StoredFloodTest : public SessionManagerTest {
 protected:
  void SetUp() override {
    SessionManagerTest::SetUp();
    window.state.project_root = project;
    for (int i = 0; i < 3; ++i) {
      window.chat.push_back(user(QStringLiteral("taşkın %1").arg(i)));
      window.chat.push_back(reply(QString(1024 * 1024, QChar(u'ğ'))));
    }
    stored_chat = window.chat;
    auto sessions = make();
    sessions->save_now();
    sessions->close();
    window.chat.clear();
    window.state = SessionUiState{};
    global_bytes = bytes_of(QDir(app).filePath("session.json"));
    stored_list = stored_chat_list();
  }
  // The stored chat in its canonical form (a load may write back the
  // normalised list: the same chat).
  json stored_chat_list() { return normalize_session_chat_messages(read(project_file())["chat_messages"]); }
  std::vector<ChatMessage> stored_chat;
  QByteArray global_bytes;
  json stored_list;
};

TEST_F(StoredFloodTest, TheFilesAreReadOffTheCallingThreadAndTheChatArrivesWhole) {
  auto sessions = make();
  sessions->load_session();
  // Nothing is read or applied on the thread that asked: the window shows
  // (its global steps) while the chat is read.
  EXPECT_TRUE(sessions->reading());
  EXPECT_TRUE(window.chat.empty());
  EXPECT_FALSE(window.state.project_root);
  ASSERT_TRUE(pump_until([&] { return !sessions->reading(); }));
  EXPECT_EQ(window.state.project_root, project);
  ASSERT_EQ(window.chat.size(), stored_chat.size());
  for (size_t i = 0; i < stored_chat.size(); ++i) {
    EXPECT_EQ(window.chat[i].content, stored_chat[i].content) << i;
    EXPECT_EQ(window.chat[i].message_key, stored_chat[i].message_key) << i;
  }
  EXPECT_EQ(window.calls.filter("loaded").size(), 1);
  EXPECT_TRUE(window.lines.contains("system|System: Loading the chat of project 'demo'..."));
  EXPECT_TRUE(window.lines.contains("system|System: Project 'demo' restored from session."));
}

// A stop while the stored chat is read: nothing read is applied, and the
// exit's save and prune wait for a chat that never comes, so the stored
// files keep what they held (the global record byte for byte).
TEST_F(StoredFloodTest, ACloseDuringTheReadWritesNothingAndAppliesNothing) {
  for (bool posted : {false, true}) {
    SCOPED_TRACE(posted ? "the read posted, not applied" : "the read under way");
    window.calls.clear();
    window.chat.clear();
    window.state = SessionUiState{};
    auto sessions = make();
    sessions->load_session();
    // Read to its end and posted, or stopped in the middle.
    if (posted) {
      ASSERT_TRUE(scheduler.wait_for_pending(2));
    }
    window.state.chat_draft = "typed while it loaded";
    sessions->save_now();
    sessions->prune_orphan_snapshots("exit");
    sessions->close();
    scheduler.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(window.chat.empty());
    EXPECT_FALSE(window.calls.contains("loaded"));
    EXPECT_EQ(bytes_of(QDir(app).filePath("session.json")), global_bytes);
    EXPECT_TRUE(stored_chat_list() == stored_list) << "the stored chat whole";
  }
}

// A copy without the folder's lock says so once, after the stored chat it
// loads (the load clears the transcript before the chat goes in), and
// writes nothing over the stored files.
TEST_F(StoredFloodTest, TheNoticeOfAFolderNotHeldFollowsTheLoadedChat) {
  class NotHeld final : public config::AppFolderClaim {
   public:
    bool claim() override { return false; }
    QString why_not_held() const override { return QStringLiteral("instance.lock is another copy's"); }
  };
  auto sessions = make();
  sessions->set_folder_claim(std::make_shared<NotHeld>());
  sessions->load_session();
  scheduler.advance(std::chrono::milliseconds(0));
  EXPECT_TRUE(window.lines.filter("does not hold the application folder").isEmpty()) << "held back during the load";
  ASSERT_TRUE(pump_until([&] { return !sessions->reading(); }));
  scheduler.advance(std::chrono::milliseconds(0));
  ASSERT_EQ(window.chat.size(), stored_chat.size());
  const QStringList notices = window.lines.filter("does not hold the application folder");
  ASSERT_EQ(notices.size(), 1);
  EXPECT_GT(window.lines.indexOf(notices[0]), window.lines.indexOf("system|System: Project 'demo' restored from session."));
  sessions->save_now();
  sessions->close();
  EXPECT_EQ(window.lines.filter("does not hold the application folder").size(), 1) << "said once";
  EXPECT_EQ(bytes_of(QDir(app).filePath("session.json")), global_bytes);
}

TEST_F(StoredFloodTest, ASaveAskedForDuringTheReadIsMadeOnceTheChatIsIn) {
  auto sessions = make();
  sessions->load_session();
  sessions->save_now();
  sessions->flush();
  EXPECT_EQ(bytes_of(QDir(app).filePath("session.json")), global_bytes) << "held while the chat is read";
  ASSERT_TRUE(pump_until([&] { return !sessions->reading(); }));
  sessions->flush();
  const json stored = read(project_file());
  ASSERT_EQ(stored["chat_messages"].size(), stored_chat.size()) << "the chat read, whole";
  EXPECT_EQ(stored["chat_messages"][5]["content"].get<std::string>().size(), 1024u * 1024 * 2);
}

// The stored chat of a project being opened: read on the loader thread,
// dropped when another project is opened (or the project closed) before it
// arrives, and no save writes a chat that was not read meanwhile.
TEST_F(StoredFloodTest, AProjectsChatIsHandedOverOnlyWhileItIsStillTheOpenOne) {
  auto sessions = make();
  window.state.project_root = project;
  std::optional<size_t> got;
  // The window makes it the chat in memory; a save held meanwhile follows.
  // The transcript's copy of the chat comes with it, made off the UI thread.
  bool shown_matches = false;
  sessions->load_project_chat(project, [&](std::optional<ReadChat> chat) {
    got = chat ? chat->messages.size() : 0;
    if (!chat) return;
    shown_matches = chat->shown && chat->shown->size() == chat->messages.size() &&
                    chat->shown->back().content == chat->messages.back().content;
    window.chat = chat->messages;
  });
  EXPECT_TRUE(sessions->reading());
  sessions->save_now();
  ASSERT_TRUE(pump_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, stored_chat.size());
  EXPECT_TRUE(shown_matches);
  EXPECT_FALSE(sessions->reading());

  // Closed before its file was read: nothing is handed over.
  got.reset();
  sessions->load_project_chat(project, [&](std::optional<ReadChat>) { got = 1; });
  window.state.project_root.reset();
  ASSERT_TRUE(pump_until([&] { return !sessions->reading(); }));
  EXPECT_FALSE(got);
  sessions->close();
  EXPECT_EQ(read(project_file())["chat_messages"].size(), stored_chat.size());
}

TEST_F(SessionManagerTest, ASavedFileOutsideTheRootIsNotMadeRelative) {
  window.state.project_root = project;
  write(dir.file("outside.txt"), "o");
  window.state.current_file = dir.file("outside.txt");
  auto sessions = make();
  sessions->save_now();
  sessions->flush();
  EXPECT_TRUE(read(project_file())["current_file"].is_null());
}

TEST_F(SessionManagerTest, DividerSettingFollowsUserDragsUnlessClearAllDataRan) {
  window.state.dividers.main_paned_0 = std::array<int, 2>{310, 0};
  window.state.dividers_user_modified = true;
  auto sessions = make();
  sessions->save_now();
  sessions->flush();
  EXPECT_EQ(window.setting.dump(), R"({"main_paned_0":[310,0]})");
  window.setting = json::object({{"kept", 1}});
  window.state.skip_divider_save = true;
  sessions->save_now();
  sessions->flush();
  EXPECT_EQ(window.setting.dump(), R"({"kept":1})") << "the setting is not touched";
  EXPECT_TRUE(read(QDir(app).filePath("session.json"))["divider_positions"].empty());
}

TEST_F(SessionManagerTest, StoredDividersAndWidthsAreAppliedFromTheirThresholds) {
  struct Case {
    json global;
    json setting;
    QStringList present;
    QStringList absent;
  };
  const Case cases[] = {
      {json::parse(R"({"sidebar_width": 149, "divider_positions": {"chat_frame_width": 249, "main_paned_0": [120]}})"),
       nullptr, {}, {"chat width 249", "sash main_paned_0 120"}},
      {json::parse(R"({"sidebar_width": "150", "divider_positions": {"chat_frame_width": 250, "left_panel": [0, 590]}})"),
       nullptr, {"chat width 250", "sash left_panel 590"}, {"default dividers"}},
      {json::parse(R"({"divider_positions": {}})"), json::parse(R"({"main_paned_1": [1387, 0]})"),
       {"sash main_paned_1 1387"}, {"default dividers"}},
      {json::parse(R"({"divider_positions": {}})"), nullptr, {"default dividers"}, {}},
  };
  for (const Case& c : cases) {
    window.calls.clear();
    window.state = SessionUiState{};
    window.setting = c.setting;
    write(QDir(app).filePath("session.json"), c.global.dump().c_str());
    auto sessions = make();
    load(*sessions);
    scheduler.advance(std::chrono::milliseconds(300));
    for (const QString& call : c.present) EXPECT_TRUE(window.calls.contains(call)) << call.toStdString();
    for (const QString& call : c.absent) EXPECT_FALSE(window.calls.contains(call)) << call.toStdString();
    EXPECT_EQ(window.state.sidebar_width.has_value(), c.global.value("sidebar_width", json()) == "150");
  }
}

TEST_F(SessionManagerTest, ASessionsFolderThatIsAFileFailsTheSaveLoudlyAndKeepsTheChat) {
  write(QDir(app).filePath("sessions"), "in the way");
  window.state.project_root = project;
  window.chat = {user("kaybolmasın")};
  auto sessions = make();
  sessions->save_now();
  sessions->flush();
  scheduler.advance(std::chrono::milliseconds(0));
  EXPECT_EQ(window.lines.filter("error|").size(), 2) << window.lines.join("\n").toStdString();
  EXPECT_EQ(window.lines.filter("Oturum kaydetme hatası").size(), 1);
  EXPECT_EQ(window.chat.size(), 1u);
  QFile::remove(QDir(app).filePath("sessions"));
  sessions->save_now();
  sessions->flush();
  EXPECT_EQ(read(project_file())["chat_messages"][0]["content"], "kaybolmasın");
}

TEST_F(SessionManagerTest, ALoadedConversationIsSavedBackIntoItsPlace) {
  window.state.project_root = project;
  window.chat = {user("ilk"), reply("1"), ChatMessage::new_chat_marker(2), user("ikinci"), reply("2"),
                 ChatMessage::new_chat_marker(3), user("üçüncü")};
  auto sessions = make();
  HistoryListing listing = listed(*sessions);
  ASSERT_EQ(listing.state, HistoryListing::State::Threads);
  ASSERT_EQ(listing.threads.size(), 3u);
  ASSERT_TRUE(sessions->load_thread(listing.threads[1].messages));
  EXPECT_TRUE(window.lines.contains("system|System: Chat loaded. You can continue."));
  EXPECT_FALSE(window.restore_buttons);
  ASSERT_EQ(window.chat.size(), 3u);
  // A request and its reply, each saved as their roads do: what the first
  // save put after the conversation is its own, never written twice.
  window.chat.push_back(user("devam"));
  sessions->save_now();
  window.chat.push_back(reply("devam cevap"));
  sessions->save_now();
  sessions->close();
  QStringList contents;
  const json stored = read(project_file());
  for (const json& m : stored["chat_messages"]) contents << QString::fromStdString(m["content"]);
  EXPECT_EQ(contents.join(" | ").toStdString(),
            QStringList({"ilk", "1", "New chat started.", "ikinci", "2", "devam", "devam cevap", "New chat started.",
                         "üçüncü"})
                .join(" | ")
                .toStdString());
}

TEST_F(SessionManagerTest, DeletingTheFirstOfTwoConversationsRenumbersTheUserIds) {
  window.state.project_root = project;
  window.chat = {user("a"), reply("b"), ChatMessage::new_chat_marker(2), user("c"), reply("d")};
  auto sessions = make();
  const HistoryListing listing = listed(*sessions);
  ASSERT_EQ(listing.threads.size(), 2u);
  const DeleteThreadOutcome outcome = deleted(*sessions, listing.threads[0]);
  EXPECT_EQ(outcome.kind, DeleteThreadOutcome::Kind::Deleted) << outcome.text.toStdString();
  sessions->flush();
  const json stored = read(project_file())["chat_messages"];
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1]["content"], "c");
  EXPECT_EQ(stored[1]["id"], 1);
  EXPECT_EQ(window.chat.size(), 3u);
  EXPECT_TRUE(window.lines.contains("system|System: Chat thread deleted from history."));
  // The conversation is gone from the stored chat: a listing that still
  // shows it is stale, and nothing is deleted.
  const DeleteThreadOutcome again = deleted(*sessions, listing.threads[0]);
  EXPECT_EQ(again.kind, DeleteThreadOutcome::Kind::Stale) << again.text.toStdString();
  EXPECT_EQ(read(project_file())["chat_messages"].size(), 3u);
}

// Load this chat from a list older than the chat: a conversation the chat
// holds is loaded as it is now (a reply that landed since included); one
// whose entries this window took out since the listing (Undo here) is
// refused with a line, the chat as it was.
TEST_F(SessionManagerTest, LoadThisChatFromAnOlderListTakesTheConversationAsItIsNow) {
  window.state.project_root = project;
  window.chat = {user("a"), reply("b"), ChatMessage::new_chat_marker(2), user("c"), reply("d")};
  auto sessions = make();
  const HistoryListing listing = listed(*sessions);
  ASSERT_EQ(listing.threads.size(), 2u);
  const auto contents = [&] {
    QStringList out;
    for (const ChatMessage& m : window.chat) out << m.content;
    return out;
  };

  window.chat.push_back(user("e"));
  window.chat.push_back(reply("f"));
  bool stale = true;
  auto loaded = sessions->load_thread(listing.threads[1].messages, listing.normalised, &stale);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, ChatVerdict::Apply);
  EXPECT_FALSE(stale);
  EXPECT_EQ(contents(), QStringList({"New chat started.", "c", "d", "e", "f"}));
  EXPECT_EQ(window.chat[3].id, 3) << "user ids are indexes in the conversation";

  // Undo takes e and f out, then c and d: the listed conversation is no
  // longer in the chat.
  ASSERT_TRUE(sessions->drop_last_exchange());
  ASSERT_TRUE(sessions->drop_last_exchange());
  window.lines.clear();
  loaded = sessions->load_thread(listing.threads[1].messages, listing.normalised, &stale);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, ChatVerdict::Refuse);
  EXPECT_TRUE(stale);
  EXPECT_EQ(contents(), QStringList({"New chat started."}));
  EXPECT_EQ(window.lines.filter("told|The chat was not loaded: the conversation changed since the list was made").size(),
            1)
      << window.lines.join("\n").toStdString();
  sessions->close();
}

// The dialog's file is read off the UI thread: the window may leave the
// project before the answer comes. Saves asked for meanwhile keep the state
// of their moment, and neither a list nor a cut reaches the other project;
// the deletion the user confirmed is told it was not made.
TEST_F(SessionManagerTest, AProjectLeftWhileItsHistoryIsReadKeepsItsSavesAndGetsNoAnswer) {
  const QString other = QDir(dir.path()).filePath("projects/other");
  QDir().mkpath(other);
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete" : "list");
    window.state.project_root = project;
    window.chat = {user("a"), reply("b"), ChatMessage::new_chat_marker(2), user("c"), reply("d")};
    auto sessions = make();
    sessions->save_now();
    bool answered = false;
    std::optional<DeleteThreadOutcome> told;
    if (deleting)
      sessions->delete_thread(message_keys({window.chat[0], window.chat[1]}),
                              [&](DeleteThreadOutcome outcome) { told = outcome; });
    else
      sessions->list_history([&](HistoryListing) { answered = true; });
    // Before the answer: the chat grows, then the window saves and leaves.
    window.chat.push_back(user("son"));
    sessions->save_now();
    window.state.project_root = other;
    window.chat = {user("öteki")};
    sessions->save_now();
    ASSERT_TRUE(pump_until([&] {
      sessions->flush();
      return QFileInfo::exists(project_session_file_path(app, other)) &&
             read(project_file())["chat_messages"].size() == 6u;
    }));
    EXPECT_EQ(read(project_file())["chat_messages"][5]["content"], "son");
    EXPECT_EQ(read(project_session_file_path(app, other))["chat_messages"][0]["content"], "öteki");
    sessions->close();
    EXPECT_FALSE(answered);
    if (deleting) {
      ASSERT_TRUE(told);
      EXPECT_EQ(told->kind, DeleteThreadOutcome::Kind::Error);
      EXPECT_TRUE(told->text.endsWith("nothing was deleted.")) << told->text.toStdString();
    }
    EXPECT_EQ(window.chat.size(), 1u) << "nothing of the old project's file became the chat";
    QFile::remove(project_file());
    QFile::remove(project_session_file_path(app, other));
  }
}

TEST_F(SessionManagerTest, TheHistoryListTellsWhyItIsEmpty) {
  auto sessions = make();
  EXPECT_EQ(listed(*sessions).state, HistoryListing::State::NoProject);
  window.chat = {user("geçici")};
  const HistoryListing temporary = listed(*sessions);
  EXPECT_EQ(temporary.state, HistoryListing::State::Threads);
  EXPECT_TRUE(temporary.temporary);

  window.state.project_root = project;
  window.chat = {ChatMessage::new_chat_marker(1)};
  EXPECT_EQ(listed(*sessions).state, HistoryListing::State::NoThreads);
  window.chat.clear();
  EXPECT_EQ(listed(*sessions).state, HistoryListing::State::NoStoredChat);
  EXPECT_FALSE(sessions->load_thread({}));
}

TEST_F(SessionManagerTest, SavesFromManyThreadsAlwaysLeaveCompleteFiles) {
  window.state.project_root = project;
  auto sessions = make();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      for (const QString& path : {project_file(), QDir(app).filePath("session.json")}) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        if (!common::parse_json(f.readAll().toStdString())) ++bad;
      }
    }
  });
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) sessions->request_save();
  });
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(window.chat_mutex);
      window.chat.push_back(user(QStringLiteral("mesaj %1 — ğüşiöç").arg(i)));
    }
    sessions->request_save();
  }
  worker.join();
  ASSERT_TRUE(scheduler.wait_for_pending(1) || scheduler.pending() == 0);
  while (scheduler.pending() > 0) scheduler.advance(std::chrono::milliseconds(0));
  sessions->flush();
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(read(project_file())["chat_messages"].size(), 100u) << "the last save wins";
}

}  // namespace
}  // namespace zelo::session

namespace zelo::session {
namespace {

TEST_F(SessionManagerTest, TheStartUpOfferRestoresTheNewestSnapshotWithFilesOnlyAfterYes) {
  write(project + "/a.txt", "eski");
  window.state.project_root = project;
  auto sessions = make();
  const auto old_id = sessions->store_project_snapshot();
  ASSERT_TRUE(old_id);
  ChatMessage asked = user("ilk");
  asked.snapshot_id.emplace(*old_id);
  ChatMessage answered = reply("tamam");
  answered.post_snapshot_id = QStringLiteral("00000000-0000-4000-8000-000000000000");  // its file is gone
  ChatMessage hostile = user("kötü");
  hostile.snapshot_id.emplace(QStringLiteral("../../x"));
  // The newest snapshot was cut short: it is passed over for the one before.
  const auto broken_id = sessions->store_project_snapshot();
  ASSERT_TRUE(broken_id);
  write(sessions->snapshots_dir() + "/" + *broken_id + ".json", R"({"_snapshot_format": 2, "files": {"a.txt": {"k)");
  ChatMessage broken = user("yarım");
  broken.snapshot_id.emplace(*broken_id);
  window.chat = {asked, answered, hostile, broken};
  sessions->save_now();
  sessions->close();
  write(project + "/a.txt", "yeni");
  write(project + "/later.txt", "sonra");

  for (bool agree : {false, true}) {
    window.state = SessionUiState{};
    window.calls.clear();
    window.agree_to_restore = agree;
    write(QDir(app).filePath("session.json"), json{{"last_project", project.toStdString()}}.dump().c_str());
    auto again = make();
    load(*again);
    EXPECT_FALSE(window.calls.contains("terminal")) << "the terminal waits for the snapshot choice";
    // The snapshots are read on a worker; the offer comes back to the UI.
    ASSERT_TRUE(pump_until([&] { return window.calls.contains("confirm restore"); }));
    // It names the moment it goes back to and the newer points it passed
    // over: never an older one in silence.
    const QString question = window.questions.value(window.questions.size() - 1);
    EXPECT_TRUE(question.contains("• the moment before “yarım” was sent (")) << question.toStdString();
    EXPECT_TRUE(question.contains("could not be read (")) << question.toStdString();
    EXPECT_TRUE(question.contains("• the moment after the reply to “ilk” (")) << question.toStdString();
    EXPECT_TRUE(question.contains(") is missing\n")) << question.toStdString();
    EXPECT_TRUE(question.contains("The newest usable one is the moment before “ilk” was sent (")) << question.toStdString();
    if (!agree) {
      EXPECT_TRUE(window.calls.contains("terminal")) << "the terminal starts as without a snapshot";
      QFile kept(project + "/a.txt");
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_EQ(kept.readAll(), "yeni") << "a declined restore changes nothing";
      continue;
    }
    EXPECT_FALSE(window.calls.contains("terminal")) << "the restore starts it when it ends";
    ASSERT_TRUE(pump_until([&] { return window.calls.contains("restored"); }));
    QFile restored(project + "/a.txt");
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), "eski");
    EXPECT_FALSE(QFileInfo::exists(project + "/later.txt"));
    EXPECT_TRUE(window.startup_skipped.isEmpty());
  }
}

// The start-up restore writes project files only while it holds the turn
// lock, with the input locked: a turn that keeps the lock past the wait
// leaves the files alone and says so; one that lets go lets it run.
TEST_F(SessionManagerTest, TheStartUpRestoreWaitsForTheTurnLockWithTheInputLocked) {
  write(project + "/a.txt", "eski");
  window.state.project_root = project;
  auto sessions = make();
  ChatMessage asked = user("ilk");
  asked.snapshot_id.emplace(*sessions->store_project_snapshot());
  window.chat = {asked};
  sessions->save_now();
  sessions->close();
  const auto file_text = [&] {
    QFile f(project + "/a.txt");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  };
  window.agree_to_restore = true;
  for (const bool let_go : {false, true}) {
    SCOPED_TRACE(let_go ? "the turn lets go" : "the turn keeps its lock");
    write(project + "/a.txt", "yeni");
    window.state = SessionUiState{};
    window.calls.clear();
    window.lock_wait = let_go ? std::chrono::milliseconds(20000) : std::chrono::milliseconds(100);
    write(QDir(app).filePath("session.json"), json{{"last_project", project.toStdString()}}.dump().c_str());
    std::unique_lock turn(window.turn_mutex);
    auto again = make();
    load(*again);
    ASSERT_TRUE(pump_until([&] { return window.calls.contains("input locked"); }));
    EXPECT_TRUE(again->restore_running());
    if (let_go) {
      EXPECT_EQ(file_text(), "yeni") << "nothing is written while the turn holds the lock";
      turn.unlock();
    }
    ASSERT_TRUE(pump_until([&] { return window.calls.contains("input unlocked"); }));
    if (turn.owns_lock()) turn.unlock();
    EXPECT_FALSE(again->restore_running());
    if (let_go) {
      EXPECT_TRUE(window.calls.contains("restored"));
      EXPECT_EQ(file_text(), "eski");
    } else {
      EXPECT_TRUE(window.calls.contains("restore failed: a turn was running; nothing was changed")) << window.calls.join("\n").toStdString();
      EXPECT_EQ(file_text(), "yeni");
    }
    again->close();
  }
}

// A project session file that cannot be read is set aside at load; the
// snapshots its chat names stay through the prunes, so the chat can still
// be rolled back once the file is mended.
TEST_F(SessionManagerTest, SnapshotsOfASetAsideSessionAreKeptByThePrune) {
  const auto [kept, orphan] = save_chat_with_a_kept_and_an_orphan_snapshot();
  // The file is cut short (a full disk, another program): it no longer parses.
  QFile stored(project_file());
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  const QByteArray bytes = stored.readAll();
  stored.close();
  write(project_file(), bytes.left(bytes.indexOf(kept.toUtf8()) + 40));
  write(QDir(app).filePath("session.json"), json{{"last_project", project.toStdString()}}.dump().c_str());
  window.chat.clear();
  window.state = SessionUiState{};
  auto again = make();
  load(*again);
  EXPECT_EQ(QDir(QDir(app).filePath("sessions")).entryList({"*.unreadable-*"}, QDir::Files).size(), 1)
      << "set aside, not deleted";
  again->prune_orphan_snapshots("exit");
  again->close();
  auto third = make();
  load(*third);
  EXPECT_TRUE(QFileInfo::exists(third->snapshots_dir() + "/" + kept + ".json"));
  EXPECT_FALSE(QFileInfo::exists(third->snapshots_dir() + "/" + orphan + ".json"));
}

// The set-aside folders restores of earlier versions left in the snapshot
// folder go at start; a file that merely looks like an unfinished snapshot
// stays (what a crash of this version left is swept by its record:
// leftover_temporaries).
TEST_F(SessionManagerTest, StartUpRemovesTheSetAsideFoldersOfEarlierRestoresOnly) {
  const QString dir = QDir(app).filePath(QStringLiteral("session_snapshots"));
  write(dir + "/.snapshot-0123456789ab.tmp", "unrecorded");
  write(dir + "/.set-aside-x1/replaced", "a replaced file");
  write(dir + "/notes.tmp", "not ours");
  auto sessions = make();
  ASSERT_EQ(sessions->snapshots_dir(), dir);
  load(*sessions);
  EXPECT_TRUE(QFileInfo::exists(dir + "/.snapshot-0123456789ab.tmp"));
  EXPECT_FALSE(QFileInfo::exists(dir + "/.set-aside-x1"));
  EXPECT_TRUE(QFileInfo::exists(dir + "/notes.tmp"));
}

TEST_F(SessionManagerTest, StartUpPrunesSnapshotsNoChatRefersTo) {
  const auto [kept, orphan] = save_chat_with_a_kept_and_an_orphan_snapshot();
  window.chat.clear();
  auto again = make();
  load(*again);
  EXPECT_TRUE(QFileInfo::exists(again->snapshots_dir() + "/" + kept + ".json"));
  EXPECT_FALSE(QFileInfo::exists(again->snapshots_dir() + "/" + orphan + ".json"));
}

// An application folder on a file system of its own that can be filled
// (a small tmpfs whose inodes run out: no file can be made), then given
// room again. Mounting needs a right the machine may not give; without it
// the test says so and is skipped.
class FillableFolder {
 public:
  FillableFolder() : path_(base_.file(QStringLiteral("mnt"))) {
    QDir().mkpath(path_);
    mounted_ = ::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", 0, "size=16m,nr_inodes=128") == 0;
  }
  ~FillableFolder() {
    if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const QString& path() const { return path_; }
  // Takes every free inode.
  void fill() {
    for (int i = 0;; ++i) {
      const QByteArray name = QFile::encodeName(path_) + "/.fill-" + QByteArray::number(i);
      const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) break;
      ::close(fd);
      fills_ << name;
    }
  }
  void free_room() {
    for (const QByteArray& name : fills_) ::unlink(name.constData());
    fills_.clear();
  }

 private:
  test::TempDir base_;
  QString path_;
  bool mounted_ = false;
  QList<QByteArray> fills_;
};

// Two copies started while the application folder is full (neither can
// make its lock file), then room again: the copy that takes the lock at its
// next save writes the session and prunes; the other says so and writes
// nothing until it can take it; no prune deletes a restore point the other
// copy's chat names. One chat and every snapshot of both chats survive both
// exits, whichever copy ends first.
TEST_F(SessionManagerTest, TwoCopiesStartedOnAFullFolderKeepEachOthersRestorePoints) {
  for (const bool holder_ends_first : {true, false}) {
    SCOPED_TRACE(holder_ends_first ? "the copy holding the lock ends first" : "the copy without it ends first");
    FillableFolder folder;
    if (!folder.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here, so no folder can be filled";
    const QString home = folder.path();
    QDir().mkpath(home + "/session_snapshots");
    QDir().mkpath(home + "/sessions");
    write(project + "/a.txt", "a");
    folder.fill();
    config::AppInstanceLock lock_a(home);
    config::AppInstanceLock lock_b(home);
    ASSERT_EQ(lock_a.acquire(), config::AppInstanceLock::State::Unavailable);
    ASSERT_EQ(lock_b.acquire(), config::AppInstanceLock::State::Unavailable);
    RecordingSessionWindow window_a{scheduler};
    RecordingSessionWindow window_b{scheduler};
    window_a.state.project_root = window_b.state.project_root = project;
    const auto copy_on = [&](RecordingSessionWindow& window, config::AppInstanceLock& lock) {
      auto sessions = std::make_unique<SessionManager>(window, home);
      sessions->set_folder_claim(std::shared_ptr<config::AppFolderClaim>(&lock, [](config::AppFolderClaim*) {}));
      load(*sessions);
      return sessions;
    };
    auto a = copy_on(window_a, lock_a);
    auto b = copy_on(window_b, lock_b);

    folder.free_room();
    // Each copy's first request: its restore point, the chat naming it, the
    // save that comes with a send.
    const auto request = [](SessionManager& sessions, RecordingSessionWindow& window, const QString& text) {
      const std::optional<QString> point = sessions.store_project_snapshot();
      EXPECT_TRUE(point);
      window.chat = {ChatMessage::user_turn(text, "builder", "", point, {}, 1700000000.5)};
      sessions.save_now();
      sessions.flush();
      return point.value_or(QString());
    };
    const QString point_a = request(*a, window_a, QStringLiteral("from a"));
    const QString point_b = request(*b, window_b, QStringLiteral("from b"));
    EXPECT_EQ(lock_a.state(), config::AppInstanceLock::State::Held) << "taken at its first save once there was room";
    EXPECT_EQ(lock_b.state(), config::AppInstanceLock::State::HeldByOther);
    scheduler.advance(std::chrono::milliseconds(0));
    EXPECT_EQ(window_b.lines.filter("This window does not hold the application folder").size(), 1) << "said once";

    const auto end = [](SessionManager& sessions, config::AppInstanceLock& lock) {
      sessions.save_now();
      sessions.flush();
      sessions.prune_orphan_snapshots(QStringLiteral("exit"));
      sessions.close();
      lock.release();
    };
    if (holder_ends_first) {
      end(*a, lock_a);
      end(*b, lock_b);
      scheduler.advance(std::chrono::milliseconds(0));
      EXPECT_EQ(window_b.lines.filter("holds the application folder now").size(), 1);
    } else {
      end(*b, lock_b);
      end(*a, lock_a);
    }
    const QString snapshots = home + "/session_snapshots/";
    EXPECT_TRUE(QFileInfo::exists(snapshots + point_a + ".json"));
    EXPECT_TRUE(QFileInfo::exists(snapshots + point_b + ".json"));
    const json stored = read(project_session_file_path(home, project));
    QStringList contents;
    for (const json& m : stored["chat_messages"]) contents << QString::fromStdString(m["content"]);
    // The copy that takes the lock last finds the other's chat stored and
    // keeps it, its own after it; one that never takes it saves nothing.
    if (holder_ends_first)
      EXPECT_EQ(contents, QStringList({"from a", "New chat started.", "from b"}));
    else
      EXPECT_EQ(contents, QStringList({"from a"}));
    a.reset();
    b.reset();
  }
}

// Two copies that could not take the lock at start, both with the chat an
// earlier run stored; then room again. B takes the lock at its first save,
// saves two turns and exits; A, whose chat was read before B's turns and
// has a request of its own, takes the lock at its exit: B's chat stays
// whole, A's follows it as another conversation (the window says so), and
// the next start prunes no restore point of either.
TEST_F(SessionManagerTest, ACopyThatFindsTheStoredChatChangedKeepsBothChats) {
  FillableFolder folder;
  if (!folder.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here, so no folder can be filled";
  const QString home = folder.path();
  QDir().mkpath(home + "/session_snapshots");
  write(project + "/a.txt", "a");
  const std::vector<ChatMessage> earlier = {user("önceki"), reply("önceki cevap")};
  json record = {{"last_project", project.toStdString()}};
  record["chat_messages"] = normalize_session_chat_messages(stored_chat_messages(earlier));
  ASSERT_TRUE(write_session_file(project_session_file_path(home, project), record));
  ASSERT_TRUE(write_session_file(home + "/session.json", json{{"last_project", project.toStdString()}}));
  folder.fill();
  config::AppInstanceLock lock_a(home);
  config::AppInstanceLock lock_b(home);
  ASSERT_EQ(lock_a.acquire(), config::AppInstanceLock::State::Unavailable);
  ASSERT_EQ(lock_b.acquire(), config::AppInstanceLock::State::Unavailable);
  RecordingSessionWindow window_a{scheduler};
  RecordingSessionWindow window_b{scheduler};
  const auto copy_on = [&](RecordingSessionWindow& w, config::AppInstanceLock& lock) {
    return copy_on_folder(w, home, lock);
  };
  auto a = copy_on(window_a, lock_a);
  auto b = copy_on(window_b, lock_b);
  ASSERT_EQ(window_a.chat.size(), 2u);
  ASSERT_EQ(window_b.chat.size(), 2u);
  folder.free_room();

  // A turn: its restore point, the request naming it and the reply, saved.
  const auto turn = [](SessionManager& sessions, RecordingSessionWindow& w, const QString& text) {
    const std::optional<QString> point = sessions.store_project_snapshot();
    EXPECT_TRUE(point);
    {
      std::lock_guard lock(w.chat_mutex);
      w.chat.push_back(ChatMessage::user_turn(text, "builder", "", point, {}, 1700000100));
      w.chat.push_back(reply(text + " cevap"));
    }
    sessions.save_now();
    sessions.flush();
    return point.value_or(QString());
  };
  const QString point_b1 = turn(*b, window_b, QStringLiteral("b bir"));
  EXPECT_EQ(lock_b.state(), config::AppInstanceLock::State::Held);
  const QString point_b2 = turn(*b, window_b, QStringLiteral("b iki"));
  const QString point_a = turn(*a, window_a, QStringLiteral("a"));  // not saved: B holds the folder
  const auto end = [](SessionManager& sessions, config::AppInstanceLock& lock) {
    sessions.save_now();
    sessions.flush();
    sessions.prune_orphan_snapshots(QStringLiteral("exit"));
    sessions.close();
    lock.release();
  };
  end(*b, lock_b);
  const auto stored_contents = [&] {
    QStringList out;
    const json file = read(project_session_file_path(home, project));
    for (const json& m : file["chat_messages"]) out << QString::fromStdString(m["content"]);
    return out;
  };
  EXPECT_EQ(stored_contents(), QStringList({"önceki", "önceki cevap", "b bir", "b bir cevap", "b iki", "b iki cevap"}));

  end(*a, lock_a);
  scheduler.advance(std::chrono::milliseconds(0));
  EXPECT_EQ(stored_contents(), QStringList({"önceki", "önceki cevap", "b bir", "b bir cevap", "b iki", "b iki cevap",
                                   "New chat started.", "a", "a cevap"}));
  EXPECT_EQ(window_a.lines.filter("changed this project's stored chat").size(), 1) << window_a.lines.join("\n").toStdString();
  EXPECT_EQ(window_a.chat.size(), 9u) << "the chat in memory holds both, as stored";

  // The next start prunes by that stored chat: every restore point stays.
  RecordingSessionWindow window_c{scheduler};
  auto c = std::make_unique<SessionManager>(window_c, home);
  c->load_session();
  ASSERT_TRUE(pump_until([&] { return !c->reading(); }));
  for (const QString& point : {point_b1, point_b2, point_a})
    EXPECT_TRUE(QFileInfo::exists(home + "/session_snapshots/" + point + ".json")) << point.toStdString();
  EXPECT_EQ(window_c.chat.size(), 9u);
  c->close();
  a.reset();
  b.reset();
}

// What a close writes: nothing when the loaded chat and the window's state
// are as they were read (the files keep their bytes and times); after one
// more message the stored chat holds it after every earlier entry, each
// with the bytes it had.
TEST_F(SessionManagerTest, AnUnchangedChatIsNotWrittenAgainAndAChangedOneKeepsWhatStayed) {
  window.state.project_root = project;
  window.state.last_model = QStringLiteral("llama3:8b");
  QString long_reply;
  for (int i = 0; i < 2000; ++i) long_reply += QStringLiteral("satır %1 ğüş\n").arg(i);
  window.chat = {user("soru"), reply(long_reply + "son"), ChatMessage::new_chat_marker(3), user("ikinci")};
  auto first = make();
  first->save_now();
  first->close();
  first.reset();

  const QString files[] = {QDir(app).filePath("session.json"), project_file()};
  struct Stored {
    QByteArray bytes;
    QDateTime modified;
  };
  const auto stored_now = [&] {
    std::vector<Stored> out;
    for (const QString& f : files) out.push_back({bytes_of(f), QFileInfo(f).lastModified()});
    return out;
  };
  const auto closed = [&](SessionManager& sessions) {
    sessions.save_now();
    sessions.flush();
    sessions.prune_orphan_snapshots(QStringLiteral("exit"));
    sessions.close();
  };

  // A start normalises the stored chat (written back at once); the next
  // one reads it as it stays.
  window.chat.clear();
  auto normalising = make();
  load(*normalising);
  normalising->close();
  normalising.reset();
  // A write would show in the files' times whatever the clock's step.
  for (const QString& f : files) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  }

  window.chat.clear();
  auto second = make();
  const std::vector<Stored> before = stored_now();
  load(*second);
  ASSERT_EQ(window.chat.size(), 4u);
  closed(*second);
  const std::vector<Stored> after = stored_now();
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].bytes, before[i].bytes) << files[i].toStdString();
    EXPECT_EQ(after[i].modified, before[i].modified) << files[i].toStdString();
  }
  second.reset();

  window.chat.clear();
  auto third = make();
  load(*third);
  const std::vector<ChatMessage> loaded = window.chat;
  const json stored_before = read(project_file())["chat_messages"];
  window.chat.push_back(reply("bir mesaj daha"));
  closed(*third);
  // The entries that stayed keep what the file held; the new one follows.
  const json stored = read(project_file())["chat_messages"];
  ASSERT_EQ(stored.size(), 5u);
  for (size_t i = 0; i < loaded.size(); ++i) EXPECT_EQ(stored[i], stored_before[i]) << i;
  EXPECT_EQ(normalize_session_chat_messages(stored),
            normalize_session_chat_messages(stored_chat_messages(window.chat)));
  EXPECT_EQ(stored[4]["content"], "bir mesaj daha");
  EXPECT_EQ(QString::fromStdString(stored[1]["content"]), long_reply + "son");
  third.reset();

  // What a save wrote (every member of each message) is read back as it
  // is: the start after it writes nothing either.
  for (const QString& f : files) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  }
  window.chat.clear();
  auto fourth = make();
  const std::vector<Stored> saved = stored_now();
  load(*fourth);
  ASSERT_EQ(window.chat.size(), 5u);
  closed(*fourth);
  const std::vector<Stored> reread = stored_now();
  for (size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(reread[i].bytes, saved[i].bytes) << files[i].toStdString();
    EXPECT_EQ(reread[i].modified, saved[i].modified) << files[i].toStdString();
  }
}

// The exit's prune reads every stored chat: after an unchanged load it
// would judge by what the start-up prune judged by, so it reads nothing
// and deletes nothing; a saved change or a snapshot of this copy's makes
// it prune again.
TEST_F(SessionManagerTest, TheExitPruneRunsOnlyWhenAChatWasWrittenOrASnapshotMadeSinceTheLastOne) {
  auto [sessions, kept, orphan] = started_after_a_chat_with_a_kept_and_an_orphan_snapshot();
  const QString snapshots = sessions->snapshots_dir();
  ASSERT_TRUE(QFileInfo::exists(snapshots + "/" + kept + ".json"));
  ASSERT_FALSE(QFileInfo::exists(snapshots + "/" + orphan + ".json")) << "the start-up prune";
  // A snapshot no chat names, older than this start, appears after the
  // start-up prune: only a prune that runs deletes it.
  const QString stray = snapshots + "/stray.json";
  const auto put_stray = [&] {
    ASSERT_TRUE(QFile::copy(snapshots + "/" + kept + ".json", stray));
    QFile file(stray);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  };
  put_stray();
  sessions->save_now();
  sessions->prune_orphan_snapshots(QStringLiteral("exit"));
  EXPECT_TRUE(QFileInfo::exists(stray)) << "unchanged since the start-up prune: skipped";

  // A snapshot of this copy's that no chat names.
  const std::optional<QString> own = sessions->store_project_snapshot();
  ASSERT_TRUE(own);
  sessions->prune_orphan_snapshots(QStringLiteral("exit"));
  EXPECT_FALSE(QFileInfo::exists(stray));
  EXPECT_FALSE(QFileInfo::exists(snapshots + "/" + *own + ".json"));
  EXPECT_TRUE(QFileInfo::exists(snapshots + "/" + kept + ".json"));

  // The chat changes: the request naming `kept` goes, and its snapshot with
  // the next prune.
  put_stray();
  window.chat = {user("yeni sohbet")};
  sessions->save_now();
  sessions->prune_orphan_snapshots(QStringLiteral("exit"));
  EXPECT_FALSE(QFileInfo::exists(stray));
  EXPECT_FALSE(QFileInfo::exists(snapshots + "/" + kept + ".json"));
  sessions->close();
}

// The exit after one more message judges by the chat the writer has just
// written (from its record of the file: every point the chat names stays,
// a snapshot no chat names goes); once another copy has written the
// stored chat in its place, the file is read again and a point only that
// chat names stays too.
TEST_F(SessionManagerTest, TheExitPruneJudgesByTheChatJustWrittenAndReadsAStoredChatChangedSince) {
  auto [sessions, kept, orphan] = started_after_a_chat_with_a_kept_and_an_orphan_snapshot();
  const QString snapshots = sessions->snapshots_dir();
  // Snapshot files older than this start (none of them this copy's).
  const auto made_before_the_start = [&](const QString& id) {
    const QString file = snapshots + "/" + id + ".json";
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(snapshots + "/" + kept + ".json", file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  };
  const auto present = [&](const QString& id) { return QFileInfo::exists(snapshots + "/" + id + ".json"); };
  const QString reply_point = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  const QString stray = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  const QString others_point = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  for (const QString& id : {reply_point, stray, others_point}) made_before_the_start(id);

  ChatMessage more = reply("bir cevap daha");
  more.post_snapshot_id = reply_point;
  {
    std::lock_guard lock(window.chat_mutex);
    window.chat.push_back(more);
  }
  sessions->save_now();
  sessions->prune_orphan_snapshots(QStringLiteral("exit"));
  EXPECT_TRUE(present(kept)) << "a request of the chat names it";
  EXPECT_TRUE(present(reply_point)) << "the message added names it";
  EXPECT_FALSE(present(stray));
  EXPECT_FALSE(present(others_point));

  // Another copy stores its chat in the file's place, naming its point.
  made_before_the_start(stray);
  made_before_the_start(others_point);
  json stored = read(project_file());
  stored["chat_messages"].push_back(
      ChatMessage::user_turn("öteki", "builder", "", others_point, {}, 1700000200).to_json());
  ASSERT_TRUE(write_session_file(project_file(), stored));
  // A snapshot of this copy's makes the next prune run.
  ASSERT_TRUE(sessions->store_project_snapshot());
  sessions->prune_orphan_snapshots(QStringLiteral("exit"));
  EXPECT_TRUE(present(others_point)) << "the stored chat was read again";
  EXPECT_TRUE(present(kept));
  EXPECT_TRUE(present(reply_point));
  EXPECT_FALSE(present(stray));
  sessions->close();
}

// A stored chat read back is kept as the history keeps what a turn adds:
// a key the application holds only since the chat was stored is masked in
// every entry but the user's typed words, whichever road reads the chat
// (the start-up load, a project being opened, Load this chat). The stored
// file keeps its bytes until the chat changes.
TEST_F(SessionManagerTest, AStoredChatReadBackHasTheKeysHeldNowMasked) {
  const QString key = QStringLiteral("sk-stored-before-held-7f3a9c");
  const QString masked(key.size(), QChar(u'*'));
  window.state.project_root = project;
  ChatMessage result = user("[TERMINAL_RESULT] export API_KEY=" + key);
  result.is_tool_output = true;
  window.chat = {user("anahtarım " + key + " mi?"), reply("Evet, anahtar: " + key), result,
                 ChatMessage::new_chat_marker(3), user("ikinci"), reply("yine " + key)};
  {
    auto sessions = make();
    sessions->save_now();
    sessions->close();
  }
  // The first start writes the normalised chat back; from then on the
  // file is as a load finds it.
  window.chat.clear();
  {
    auto sessions = make();
    load(*sessions);
    sessions->close();
  }
  const QByteArray stored_bytes = bytes_of(project_file());
  ASSERT_TRUE(stored_bytes.contains(key.toUtf8()));

  common::HeldSecretShare held;
  held.publish({key});
  const auto expect_masked = [&](const std::vector<ChatMessage>& chat, const char* road) {
    SCOPED_TRACE(road);
    for (const ChatMessage& m : chat) {
      if (m.role == ChatRole::User && !m.is_tool_result()) continue;
      EXPECT_FALSE(m.content.contains(key)) << m.content.toStdString();
    }
  };
  const auto stored_unchanged = [&](const char* road) {
    EXPECT_EQ(bytes_of(project_file()), stored_bytes) << road;
  };

  // The start-up load.
  window.chat.clear();
  window.state = SessionUiState{};
  {
    auto sessions = make();
    load(*sessions);
    ASSERT_EQ(window.chat.size(), 6u);
    expect_masked(window.chat, "start-up load");
    EXPECT_EQ(window.chat[0].content, "anahtarım " + key + " mi?") << "the user's words stay as typed";
    EXPECT_EQ(window.chat[1].content, "Evet, anahtar: " + masked);
    sessions->save_now();
    sessions->close();
  }
  stored_unchanged("start-up load and its exit");

  // A project being opened.
  {
    auto sessions = make();
    std::optional<std::vector<ChatMessage>> got;
    bool done = false;
    sessions->load_project_chat(project, [&](std::optional<ReadChat> chat) {
      if (chat) got = std::move(chat->messages);
      done = true;
    });
    ASSERT_TRUE(pump_until([&] { return done; }));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 6u);
    expect_masked(*got, "project opened");
    window.chat = *got;
    sessions->save_now();
    sessions->close();
  }
  stored_unchanged("project opened");

  // Load this chat from Chat History, then one more message: the file is
  // written now, with the chat as the window holds it.
  {
    auto sessions = make();
    load(*sessions);
    const HistoryListing listing = listed(*sessions);
    ASSERT_EQ(listing.threads.size(), 2u);
    for (const ChatThread& thread : listing.threads) expect_masked(thread.messages, "listing");
    ASSERT_TRUE(sessions->load_thread(listing.threads[0].messages, listing.normalised));
    expect_masked(window.chat, "load this chat");
    EXPECT_EQ(window.chat[2].content, "[TERMINAL_RESULT] export API_KEY=" + masked) << "a tool's result is masked";
    sessions->flush();
    stored_unchanged("Load this chat");
    window.chat.push_back(reply("devam"));
    sessions->save_now();
    sessions->close();
  }
  const json written = read(project_file())["chat_messages"];
  ASSERT_EQ(written.size(), 7u);
  EXPECT_EQ(written[1]["content"], ("Evet, anahtar: " + masked).toStdString());
  EXPECT_EQ(written[3]["content"], "devam");
}

// After Load this chat the file holds the conversation where the listing
// found it: a close with nothing changed writes nothing (bytes and time as
// they were, however large the chat), and an exchange added to it lands in
// that conversation's place, once, by the bytes of the entries that stay
// (each conversation loaded in turn: the first's added entries move the
// user ids of those after it). A restart reads what was written.
TEST_F(SessionManagerTest, AfterLoadThisChatTheCloseWritesOnlyWhatChanged) {
  window.state.project_root = project;
  const std::vector<ChatMessage> stored = {user("a"), reply("b"), ChatMessage::new_chat_marker(2),
                                           user("c"), reply("d"), ChatMessage::new_chat_marker(3),
                                           user("e"), reply("f")};
  for (const size_t picked : {size_t(0), size_t(1), size_t(2)}) {
    SCOPED_TRACE(picked);
    QFile::remove(project_file());
    window.chat = stored;
    {
      auto sessions = make();
      sessions->save_now();
      sessions->close();
    }
    window.chat.clear();
    window.state = SessionUiState{};
    window.state.project_root = project;
    // Unchanged: nothing is written.
    {
      auto sessions = make();
      load(*sessions);
      const HistoryListing listing = listed(*sessions);
      ASSERT_EQ(listing.threads.size(), 3u);
      const QByteArray bytes = bytes_of(project_file());
      const QDateTime time = QFileInfo(project_file()).lastModified();
      const StoredIdentity identity = stored_identity(project_file());
      ASSERT_TRUE(sessions->load_thread(listing.threads[picked].messages, listing.normalised));
      sessions->save_now();
      sessions->close();
      EXPECT_EQ(bytes_of(project_file()), bytes);
      EXPECT_EQ(QFileInfo(project_file()).lastModified(), time);
      EXPECT_TRUE(stored_identity(project_file()) == identity) << "the file was put in place again";
    }
    // One more exchange: in the conversation's place, once.
    const ChatMessage asked = user("g");
    const ChatMessage answered = reply("h");
    {
      auto sessions = make();
      load(*sessions);
      const HistoryListing listing = listed(*sessions);
      ASSERT_EQ(listing.threads.size(), 3u);
      ASSERT_TRUE(sessions->load_thread(listing.threads[picked].messages, listing.normalised));
      {
        std::lock_guard lock(window.chat_mutex);
        ChatMessage request = asked;
        request.id = static_cast<int>(window.chat.size());
        window.chat.push_back(request);
        window.chat.push_back(answered);
      }
      sessions->save_now();
      sessions->close();
    }
    std::vector<ChatMessage> expected = stored;
    const size_t after = picked == 0 ? 2 : picked == 1 ? 5 : 8;
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(after), {asked, answered});
    // Entries that stayed keep the member order they were stored in: the
    // list is compared in its normal form, and is in it (user ids their
    // places).
    const json written = read(project_file())["chat_messages"];
    EXPECT_EQ(normalize_session_chat_messages(written), normalize_session_chat_messages(stored_chat_messages(expected)));
    EXPECT_FALSE(normalised_chat_differs(normalize_session_chat_messages(written), written));
    window.chat.clear();
    window.state = SessionUiState{};
    {
      auto sessions = make();
      load(*sessions);
      ASSERT_EQ(window.chat.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(window.chat[i].message_key, expected[i].message_key) << i;
      sessions->close();
    }
  }
}

// A chat the window holds since before a key was saved (a reply quoted it,
// and the history kept it as it came) is written with the keys held at the
// write: the file has the key masked in every entry but the user's typed
// words.
TEST_F(SessionManagerTest, AChatWrittenAfterAKeyWasSavedHoldsItMasked) {
  const QString key = QStringLiteral("sk-written-after-held-4e2b1d");
  window.state.project_root = project;
  window.chat = {user("anahtarım " + key), reply("Evet, anahtar: " + key)};
  common::HeldSecretShare held;
  held.publish({key});
  {
    auto sessions = make();
    sessions->save_now();
    sessions->close();
  }
  const json written = read(project_file())["chat_messages"];
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["content"], ("anahtarım " + key).toStdString()) << "the user's words stay as typed";
  EXPECT_EQ(written[1]["content"], ("Evet, anahtar: " + QString(key.size(), u'*')).toStdString());
}

// Chat History › Delete reads the stored list on the history thread; a
// request and its reply that land meanwhile stay, in memory and on disk,
// and the deleted conversation is in neither, whether the chat in memory
// is the whole stored chat or a conversation loaded from it. When the
// conversation deleted is the one on screen, what was sent in it meanwhile
// starts the new conversation; it never joins the one before. While the
// deletion may still land, a restore (which cuts by position) waits.
TEST_F(SessionManagerTest, ADeletionLandsOnTheChatAsItIsWhenTheReadEnds) {
  for (const bool loaded : {false, true})
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(loaded ? "a loaded conversation" : "the whole chat");
    SCOPED_TRACE(shown ? "the conversation on screen deleted" : "the other conversation deleted");
    window.state.project_root = project;
    window.chat = {user("a"), reply("b"), ChatMessage::new_chat_marker(2), user("c"), reply("d")};
    window.lines.clear();
    auto sessions = make();
    HistoryListing listing = listed(*sessions);
    ASSERT_EQ(listing.threads.size(), 2u);
    if (loaded) {
      ASSERT_TRUE(sessions->load_thread(listing.threads[1].messages, listing.normalised));
    }
    std::optional<DeleteThreadOutcome> outcome;
    sessions->delete_thread(message_keys(listing.threads[shown ? 1 : 0].messages),
                            [&](DeleteThreadOutcome o) { outcome = o; });
    // Before its answer: a request is sent and its reply ends; both save.
    {
      std::lock_guard lock(window.chat_mutex);
      window.chat.push_back(user("yeni"));
    }
    sessions->request_save();
    {
      std::lock_guard lock(window.chat_mutex);
      window.chat.push_back(reply("yeni cevap"));
    }
    sessions->request_save();
    window.agree_to_restore = true;
    sessions->restore_to_message(window.chat.back().message_key);
    EXPECT_EQ(window.lines.filter("Nothing was restored: a conversation is being deleted").size(), 1);
    ASSERT_TRUE(pump_until([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind, DeleteThreadOutcome::Kind::Deleted) << outcome->text.toStdString();
    sessions->flush();
    QStringList in_memory;
    for (const ChatMessage& m : window.chat) in_memory << m.content;
    QStringList on_disk;
    const json file = read(project_file());
    for (const json& m : file["chat_messages"]) on_disk << QString::fromStdString(m["content"]);
    const QStringList expected = shown ? QStringList{"a", "b", "New chat started.", "yeni", "yeni cevap"}
                                       : QStringList{"New chat started.", "c", "d", "yeni", "yeni cevap"};
    EXPECT_EQ(in_memory, expected);
    EXPECT_EQ(on_disk, expected);
    EXPECT_EQ(window.chat[3].id, 3) << "user ids follow the new indexes";
    sessions->close();
    QFile::remove(project_file());
  }
}

// A deletion while a conversation from the middle of the stored list is
// loaded keeps that conversation the chat, as it is in memory, between the
// stored ones around it on disk; a second deletion right after the first
// works on what the first left. User ids are indexes each time.
TEST_F(SessionManagerTest, DeletionsAroundALoadedConversationKeepEveryOtherEntry) {
  const auto contents = [](const std::vector<ChatMessage>& chat) {
    QStringList out;
    for (const ChatMessage& m : chat) out << m.content;
    return out;
  };
  const QString marker = "New chat started.";
  // The loaded conversation stays the chat in memory (what the model is
  // sent and the transcript shows); the stored list loses what went.
  const auto check = [&](const QStringList& expected) {
    EXPECT_EQ(contents(window.chat), QStringList({marker, "b", "2", "devam"}));
    QStringList on_disk;
    const json stored = read(project_file())["chat_messages"];
    for (size_t i = 0; i < stored.size(); ++i) {
      on_disk << QString::fromStdString(stored[i]["content"]);
      if (stored[i]["role"] == "user") {
        EXPECT_EQ(stored[i]["id"], i) << "on disk";
      }
    }
    EXPECT_EQ(on_disk, expected);
    for (size_t i = 0; i < window.chat.size(); ++i) {
      if (window.chat[i].role == ChatRole::User) {
        EXPECT_EQ(window.chat[i].id, static_cast<int>(i)) << "in memory";
      }
    }
  };
  struct Case {
    const char* first;  // the content of the conversation deleted first
    QStringList after_first;
  };
  const Case cases[] = {
      {"a", {marker, "b", "2", "devam", marker, "c", "3"}},
      {"c", {"a", "1", marker, "b", "2", "devam"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    window.state.project_root = project;
    window.chat = {user("a"),      reply("1"),      ChatMessage::new_chat_marker(2), user("b"), reply("2"),
                   ChatMessage::new_chat_marker(3), user("c"), reply("3")};
    window.lines.clear();
    auto sessions = make();
    const auto thread_with = [&](const HistoryListing& listing, const QString& text) -> const ChatThread* {
      for (const ChatThread& thread : listing.threads)
        for (const ChatMessage& m : thread.messages)
          if (m.content == text) return &thread;
      return nullptr;
    };
    HistoryListing listing = listed(*sessions);
    ASSERT_EQ(listing.threads.size(), 3u);
    const ChatThread* middle = thread_with(listing, "b");
    ASSERT_NE(middle, nullptr);
    ASSERT_TRUE(sessions->load_thread(middle->messages, listing.normalised));
    window.chat.push_back(user("devam"));
    const ChatThread* first = thread_with(listing, c.first);
    ASSERT_NE(first, nullptr);
    DeleteThreadOutcome outcome = deleted(*sessions, *first);
    ASSERT_EQ(outcome.kind, DeleteThreadOutcome::Kind::Deleted) << outcome.text.toStdString();
    sessions->flush();
    check(c.after_first);

    listing = listed(*sessions);
    ASSERT_EQ(listing.threads.size(), 2u);
    const ChatThread* other = thread_with(listing, QString(c.first) == "a" ? "c" : "a");
    ASSERT_NE(other, nullptr);
    outcome = deleted(*sessions, *other);
    ASSERT_EQ(outcome.kind, DeleteThreadOutcome::Kind::Deleted) << outcome.text.toStdString();
    sessions->flush();
    check({marker, "b", "2", "devam"});
    sessions->close();
    QFile::remove(project_file());
  }
}

// The window closes while a deletion the user confirmed reads the stored
// chat. A read that ends lands at the close, before its save, without its
// posted answer (the close does not run the event loop): the conversation
// is gone from memory and disk. A read that fails, or one a stop signal's
// close cannot wait for, changes nothing in memory, and the second leaves
// the stored file's bytes as they were; what became of it is told either
// way.
TEST_F(SessionManagerTest, ACloseFinishesADeletionUnderWayOrChangesNothing) {
  using Kind = DeleteThreadOutcome::Kind;
  enum class Read { Ends, Fails, Held };
  struct Case {
    const char* why;
    Read read;
    std::optional<std::chrono::milliseconds> limit;
    Kind kind;
  };
  const Case cases[] = {
      {"the user's close waits for the read and applies it", Read::Ends, std::nullopt, Kind::Deleted},
      {"a stop signal's close applies a read over in its time", Read::Ends, test::kHangGuard, Kind::Deleted},
      {"a read that fails deletes nothing and says so", Read::Fails, std::nullopt, Kind::Error},
      {"a read the stop cannot wait for is stopped: nothing changes", Read::Held, std::chrono::milliseconds(0),
       Kind::Error},
  };
  const QStringList whole = {"a", "b", QString(kNewChatMarkerText), "c", "d"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QDir(app).removeRecursively();
    window.reset();
    window.state.project_root = project;
    window.chat = {user("a"), reply("b"), ChatMessage::new_chat_marker(2), user("c"), reply("d")};
    auto sessions = make();
    const HistoryListing listing = listed(*sessions);
    ASSERT_EQ(listing.threads.size(), 2u);
    sessions->flush();
    const QByteArray stored_before = bytes_of(project_file());
    std::atomic<bool> go{false};
    sessions->set_history_read_hook([&, read = c.read](const common::StopEvent& stop) {
      const auto end = std::chrono::steady_clock::now() + test::kHangGuard;
      // Held until the test lets it go, or (held for good) until stopped.
      while (!(read == Read::Held ? stop.is_set() : go.load()) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
      if (read == Read::Fails) {
        QFile file(project_file());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write("{ not json");
      }
    });
    std::optional<DeleteThreadOutcome> told;
    sessions->delete_thread(message_keys(listing.threads[0].messages), [&](DeleteThreadOutcome o) { told = o; });
    ASSERT_EQ(sessions->chat_state(), ChatState::DeleteRead);
    go = true;
    const std::optional<DeleteThreadOutcome> outcome = sessions->finish_deletion(c.limit);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, c.kind) << outcome->text.toStdString();
    ASSERT_TRUE(told) << "its own answer was told";
    EXPECT_EQ(told->kind, c.kind);
    EXPECT_NE(sessions->chat_state(), ChatState::DeleteRead);
    EXPECT_FALSE(sessions->finish_deletion(std::nullopt)) << "nothing is under way any more";
    if (c.read == Read::Held) {
      EXPECT_EQ(bytes_of(project_file()), stored_before) << "the stored file is as it was";
    }
    // The close's save.
    sessions->save_now();
    sessions->close();
    scheduler.advance(std::chrono::milliseconds(0));
    const QStringList left = c.kind == Kind::Deleted ? QStringList{QString(kNewChatMarkerText), "c", "d"} : whole;
    QStringList in_memory;
    for (const ChatMessage& m : window.chat) in_memory << m.content;
    EXPECT_EQ(in_memory, left);
    QStringList on_disk;
    const json stored_now = read(project_file());
    for (const json& m : stored_now["chat_messages"]) on_disk << QString::fromStdString(m["content"]);
    EXPECT_EQ(on_disk, left);
    if (c.read == Read::Held) {
      EXPECT_EQ(bytes_of(project_file()), stored_before) << "and the close wrote nothing over it";
    }
  }
}

}  // namespace
}  // namespace zelo::session

namespace zelo::session {
namespace {

class RestoreToMessageTest : public SessionManagerTest {
 protected:
  void SetUp() override {
    SessionManagerTest::SetUp();
    window.state.project_root = project;
    window.agree_to_restore = true;
  }
  QByteArray file(const QString& rel) {
    QFile f(project + "/" + rel);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // Runs the restore's UI step.
  void finish(SessionManager& sessions) {
    const auto end = std::chrono::steady_clock::now() + test::kHangGuard;
    while (sessions.restore_running() && std::chrono::steady_clock::now() < end) {
      scheduler.wait_for_pending(1, std::chrono::milliseconds(50));
      scheduler.advance(std::chrono::milliseconds(0));
    }
  }
  ChatMessage asked(const QString& text, const std::optional<QString>& snapshot) {
    ChatMessage m = user(text);
    m.snapshot_id.emplace(snapshot);
    return m;
  }
};

class KnownCreated final : public CreatedFilesRecord {
 public:
  explicit KnownCreated(QStringList paths) : paths_(std::move(paths)) {}
  bool created_since(const QString& path, double) const override {
    for (const QString& p : paths_)
      if (path.endsWith("/" + p)) return true;
    return false;
  }

 private:
  QStringList paths_;
};

TEST_F(RestoreToMessageTest, NoChangesNothing) {
  window.agree_to_restore = false;
  write(project + "/a.txt", "a");
  auto sessions = make();
  window.chat = {asked("ilk", sessions->store_project_snapshot())};
  write(project + "/a.txt", "b");
  sessions->restore_to_message(window.chat[0].message_key);
  EXPECT_FALSE(sessions->restore_running());
  EXPECT_EQ(file("a.txt"), "b");
  EXPECT_EQ(window.chat.size(), 1u);
}

TEST_F(RestoreToMessageTest, TheMessagesOwnSnapshotSetsFilesAndChatBack) {
  write(project + "/a.txt", "önce");
  auto sessions = make();
  window.chat = {asked("ilk", sessions->store_project_snapshot()),
                 reply(R"(<call name="TERMINAL"><parameter name="command">mkdir -p web/css</parameter></call>)")};
  write(project + "/a.txt", "sonra");
  write(project + "/new.txt", "yeni");
  QDir().mkpath(project + "/web/css");
  sessions->restore_to_message(window.chat[0].message_key);
  EXPECT_TRUE(window.calls.contains("stop turn")) << "a running turn is stopped first";
  EXPECT_TRUE(window.calls.contains("input locked"));
  finish(*sessions);
  EXPECT_EQ(file("a.txt"), "önce");
  EXPECT_EQ(file("new.txt"), "<missing>");
  EXPECT_FALSE(QFileInfo::exists(project + "/web")) << "the empty folder the reply made goes";
  EXPECT_TRUE(window.chat.empty()) << "cut before the message";
  EXPECT_EQ(window.input, "ilk");
  EXPECT_TRUE(window.todo_cleared);
  EXPECT_EQ(window.rebuilt_line, "System: Restored to previous state.");
  EXPECT_TRUE(window.lines.contains("system|System: Restoring previous state..."));
  EXPECT_TRUE(window.calls.contains("input unlocked"));
}

// The message's own snapshot is damaged: the nearest earlier one would take
// back more than asked, so it is used only after a question that names the
// message and moment it goes back to. "No" changes nothing.
TEST_F(RestoreToMessageTest, ABrokenOwnSnapshotIsReplacedByAnOlderOneOnlyAfterTheQuestion) {
  write(project + "/a.txt", "bir");
  auto sessions = make();
  const auto first = sessions->store_project_snapshot();
  write(project + "/a.txt", "iki");
  const auto second = sessions->store_project_snapshot();
  // The second message's snapshot is truncated.
  write(sessions->snapshots_dir() + "/" + *second + ".json", R"({"_snapshot_format": 2, "files": {"a)");
  ChatMessage answer = reply("cevap");
  answer.post_snapshot_id = first;
  const QString reply_time = QDateTime::fromSecsSinceEpoch(1700000001).toLocalTime().toString("yyyy-MM-dd HH:mm");
  for (const bool agree : {false, true}) {
    SCOPED_TRACE(agree ? "yes" : "no");
    window.lines.clear();
    window.questions.clear();
    window.answer_further = agree;
    window.chat = {asked("ilk", std::nullopt), answer, asked("ikinci", second)};
    write(project + "/a.txt", "üç");
    sessions->restore_to_message(window.chat[2].message_key);
    finish(*sessions);
    ASSERT_EQ(window.questions.size(), 1) << window.lines.join("\n").toStdString();
    const QString question = window.questions.first();
    EXPECT_TRUE(question.contains("the moment before “ikinci” was sent")) << question.toStdString();
    EXPECT_TRUE(question.contains("could not be read (Invalid JSON: line 1 column 37 (char 36))")) << question.toStdString();
    EXPECT_TRUE(question.contains("The nearest earlier one is the moment after the reply to “ilk” (" + reply_time + ")"))
        << question.toStdString();
    ASSERT_EQ(window.lines.filter("[ERROR] Snapshot okuma hatası:").size(), 1);
    EXPECT_EQ(window.lines.filter("[ERROR] Snapshot okuma hatası:").first().toStdString(),
              "error|[ERROR] Snapshot okuma hatası: Invalid JSON: line 1 column 37 (char 36)")
        << "by position only";
    if (!agree) {
      EXPECT_EQ(file("a.txt"), "üç");
      EXPECT_EQ(window.chat.size(), 3u);
      EXPECT_TRUE(window.lines.contains("system|System: Restore cancelled. Nothing was changed."));
      EXPECT_TRUE(window.calls.contains("input unlocked"));
      continue;
    }
    const int error_at = window.lines.indexOf(window.lines.filter("[ERROR] Snapshot okuma hatası:").first());
    EXPECT_EQ(window.lines.indexOf("system|System: Restoring nearest available snapshot..."), error_at + 1)
        << "the error line, then the heading";
    EXPECT_EQ(file("a.txt"), "bir");
    EXPECT_EQ(window.chat.size(), 1u) << "cut before the reply that held the snapshot";
    EXPECT_EQ(window.input, "ikinci");
    EXPECT_EQ(window.rebuilt_line, "System: Restored to nearest available snapshot.");
    EXPECT_FALSE(window.todo_cleared);
  }
}

// A request whose snapshot could not be stored has no restore point of its
// own: the question says so before the older one is used.
TEST_F(RestoreToMessageTest, AMessageWhoseSnapshotFailedAsksBeforeAnOlderPoint) {
  write(project + "/a.txt", "bir");
  auto sessions = make();
  window.chat = {asked("ilk", sessions->store_project_snapshot()), reply("tamam"), asked("ikinci", std::nullopt)};
  write(project + "/a.txt", "iki");
  window.answer_further = false;
  sessions->restore_to_message(window.chat[2].message_key);
  finish(*sessions);
  ASSERT_EQ(window.questions.size(), 1);
  EXPECT_TRUE(window.questions.first().contains(
      "The restore point of this message, the moment before “ikinci” was sent ("))
      << window.questions.first().toStdString();
  EXPECT_TRUE(window.questions.first().contains("was never made")) << window.questions.first().toStdString();
  EXPECT_TRUE(window.questions.first().contains("The nearest earlier one is the moment before “ilk” was sent"));
  EXPECT_EQ(file("a.txt"), "iki");
  EXPECT_EQ(window.chat.size(), 3u);
}

TEST_F(RestoreToMessageTest, WithoutSnapshotsOnlyFilesKnownToBeCreatedAreRemoved) {
  write(project + "/kept.txt", "was there before");
  auto sessions = make();
  sessions->set_created_files_record(std::make_shared<KnownCreated>(QStringList{"new.txt"}));
  window.chat = {asked("ilk", std::nullopt),
                 reply(R"(<call name="WRITE_FILE"><parameter name="file_path">new.txt</parameter></call>
<call name="WRITE_FILE"><parameter name="file_path">kept.txt</parameter></call>
<call name="WRITE_FILE"><parameter name="file_path">../outside.txt</parameter></call>
<call name="TERMINAL"><parameter name="command">mkdir out2</parameter></call>)")};
  write(project + "/new.txt", "n");
  write(dir.file("outside.txt"), "o");
  QDir().mkpath(project + "/out2");
  sessions->restore_to_message(window.chat[0].message_key);
  finish(*sessions);
  EXPECT_EQ(file("new.txt"), "<missing>");
  EXPECT_EQ(file("kept.txt"), "was there before") << "it may have existed before";
  EXPECT_TRUE(QFileInfo::exists(dir.file("outside.txt")));
  EXPECT_FALSE(QFileInfo::exists(project + "/out2"));
  EXPECT_EQ(window.rebuilt_line, "System: Chat cleared. Removed: 1 (e.g., new.txt)");
  EXPECT_TRUE(window.todo_cleared) << "the list of the removed replies goes with them";

  window.chat = {asked("ikinci", std::nullopt)};
  sessions->restore_to_message(window.chat[0].message_key);
  finish(*sessions);
  EXPECT_EQ(window.rebuilt_line, "System: Chat cleared.");
}

// A project that cannot take every file back (shown with a folder where a
// file was, since tests run as root): nothing changes, not even the files
// that could be written, the line names the file and why, the chat is not
// cut, and what is saved and pruned afterwards keeps every restore point,
// so the restore can be run again once the cause is gone.
TEST_F(RestoreToMessageTest, AFileThatCannotBeWrittenChangesNothingAndKeepsTheChat) {
  write(project + "/a.txt", "a");
  write(project + "/b.txt", "b");
  auto sessions = make();
  const auto first = sessions->store_project_snapshot();
  write(project + "/b.txt", "changed");
  const auto second = sessions->store_project_snapshot();
  window.chat = {asked("ilk", first), reply("tamam"), asked("ikinci", second), reply("bitti")};
  QFile::remove(project + "/a.txt");
  write(project + "/a.txt/inner.txt", "the model made a folder here");
  write(project + "/later.txt", "made later");
  sessions->restore_to_message(window.chat[0].message_key);
  finish(*sessions);
  EXPECT_EQ(window.lines.filter("warning|").join("\n").toStdString(),
            "warning|[WARNING] Snapshot restore failed: could not write a.txt (target is a folder: " +
                (project + "/a.txt").toStdString() + "). Nothing was changed.");
  EXPECT_TRUE(window.rebuilt_line.isEmpty()) << "never the success line";
  EXPECT_EQ(window.chat.size(), 4u) << "the chat is not cut";
  EXPECT_EQ(file("b.txt"), "changed") << "all or nothing: not set back on its own";
  EXPECT_EQ(file("later.txt"), "made later") << "not removed either";
  EXPECT_FALSE(QFileInfo::exists(QDir(app).filePath(kRestoreJournalFileName))) << "the outcome was shown";
  EXPECT_TRUE(QDir(QDir(app).filePath(kKeptVersionsFolderName)).isEmpty()) << "nothing is kept for nothing changed";

  // Saved and pruned as at exit: the chat and both snapshots stay.
  sessions->save_now();
  sessions->flush();
  sessions->prune_orphan_snapshots("exit");
  EXPECT_EQ(read(project_file())["chat_messages"].size(), 4u);
  EXPECT_TRUE(QFileInfo::exists(sessions->snapshots_dir() + "/" + *first + ".json"));
  EXPECT_TRUE(QFileInfo::exists(sessions->snapshots_dir() + "/" + *second + ".json"));

  // The cause mended, the same button finishes the restore.
  QDir(project + "/a.txt").removeRecursively();
  sessions->restore_to_message(window.chat[0].message_key);
  finish(*sessions);
  EXPECT_EQ(file("a.txt"), "a");
  EXPECT_EQ(file("b.txt"), "b");
  EXPECT_EQ(file("later.txt"), "<missing>");
  EXPECT_EQ(window.rebuilt_line, "System: Restored to previous state.");
  EXPECT_TRUE(window.chat.empty());
}

// Without a snapshot the files known to be created later are removed; one
// that cannot be removed changes nothing and leaves the chat, too.
TEST_F(RestoreToMessageTest, WithoutASnapshotAFileThatCannotBeRemovedLeavesTheChat) {
  auto sessions = make();
  sessions->set_created_files_record(std::make_shared<KnownCreated>(QStringList{"made", "other.txt"}));
  window.chat = {asked("ilk", std::nullopt),
                 reply(R"(<call name="WRITE_FILE"><parameter name="file_path">other.txt</parameter></call>
<call name="WRITE_FILE"><parameter name="file_path">made</parameter></call>)")};
  write(project + "/other.txt", "the reply's file");
  write(project + "/made/inner.txt", "a folder stands where the reply wrote a file");
  sessions->restore_to_message(window.chat[0].message_key);
  finish(*sessions);
  EXPECT_EQ(window.chat.size(), 2u);
  EXPECT_TRUE(window.rebuilt_line.isEmpty());
  EXPECT_EQ(file("other.txt"), "the reply's file") << "none is removed unless all are";
  EXPECT_EQ(window.lines.filter("warning|").join("\n").toStdString(),
            "warning|[WARNING] Restore failed: could not remove made (it is a folder, not the file a reply wrote). "
            "Nothing was changed.");
}

TEST_F(RestoreToMessageTest, ASnapshotUnreadableOnlyAtRestoreTimeChangesNothingAndSaysSo) {
  write(project + "/a.txt", "önce");
  auto sessions = make();
  window.chat = {asked("ilk", sessions->store_project_snapshot())};
  write(project + "/a.txt", "sonra");
  // The turn holds its lock while the snapshot file is replaced by a folder
  // between the choice and the restore.
  std::unique_lock turn(window.turn_mutex);
  sessions->restore_to_message(window.chat[0].message_key);
  ASSERT_TRUE(pump_until([&] { return window.lines.contains("system|System: Restoring previous state..."); }));
  const QString snapshot = sessions->snapshots_dir() + "/" + *window.chat[0].snapshot() + ".json";
  ASSERT_TRUE(QFile::remove(snapshot));
  ASSERT_TRUE(QDir().mkpath(snapshot));
  turn.unlock();
  finish(*sessions);
  EXPECT_EQ(file("a.txt"), "sonra");
  EXPECT_EQ(window.chat.size(), 1u) << "the chat is left as it is";
  EXPECT_EQ(window.lines.filter("warning|[WARNING] Snapshot restore failed:").size(), 1) << window.lines.join("\n").toStdString();
}

TEST_F(RestoreToMessageTest, ATurnThatKeepsItsLockMakesTheRestoreRefuseAndChangeNothing) {
  write(project + "/a.txt", "önce");
  auto sessions = make();
  window.chat = {asked("ilk", sessions->store_project_snapshot())};
  write(project + "/a.txt", "sonra");
  window.lock_wait = std::chrono::milliseconds(100);
  std::unique_lock turn(window.turn_mutex);
  sessions->restore_to_message(window.chat[0].message_key);
  finish(*sessions);
  turn.unlock();
  EXPECT_EQ(file("a.txt"), "sonra");
  EXPECT_EQ(window.chat.size(), 1u);
  EXPECT_EQ(window.lines.filter("warning|[WARNING] Restore refused").size(), 1);
  EXPECT_TRUE(window.calls.contains("input unlocked"));
}

// A crash after a restore wrote the files but before the chat was cut (the
// window gone before the restore's outcome was shown), with a file changed
// again since: the next start asks whether to finish it. Yes sets the
// files back and cuts the chat; no puts back the versions the restore
// replaced and removed, so the files are as they were before it.
TEST_F(RestoreToMessageTest, ARestoreCutShortIsFinishedOrUndoneAtTheNextStart) {
  for (const bool finish_it : {true, false}) {
    SCOPED_TRACE(finish_it ? "finished" : "undone");
    window.agree_to_restore = true;
    window.answer_further.reset();
    window.state = SessionUiState{};
    window.state.project_root = project;
    window.calls.clear();
    window.lines.clear();
    window.questions.clear();
    window.rebuilt_line.clear();
    write(project + "/a.txt", "önce");
    QFile::remove(project + "/new.txt");
    // Each round's copy starts on a folder without the last round's chat
    // (a copy that finds a chat it never read keeps it beside its own).
    QFile::remove(project_file());
    {
      auto sessions = make();
      window.chat = {asked("ilk", sessions->store_project_snapshot()), reply("tamam")};
      sessions->save_now();
      sessions->flush();
      write(project + "/a.txt", "sonra");
      write(project + "/new.txt", "yeni");
      sessions->restore_to_message(window.chat[0].message_key);
      // The files are written; the outcome, posted to the UI, never runs.
      const auto end = std::chrono::steady_clock::now() + test::kHangGuard;
      while (file("new.txt") != "<missing>" && std::chrono::steady_clock::now() < end)
        scheduler.wait_for_pending(scheduler.pending() + 1, std::chrono::milliseconds(20));
      EXPECT_EQ(file("a.txt"), "önce");
      EXPECT_TRUE(QFileInfo::exists(QDir(app).filePath(kRestoreJournalFileName))) << "noted while unfinished";
    }
    scheduler.advance(std::chrono::milliseconds(0));  // the window was gone: nothing runs
    EXPECT_EQ(window.chat.size(), 2u) << "the chat was never cut";
    write(project + "/a.txt", "sonra");  // files of two moments

    window.state = SessionUiState{};
    window.calls.clear();
    window.agree_to_restore = false;  // no other question is answered yes
    window.answer_further = finish_it;
    auto again = make();
    load(*again);
    ASSERT_TRUE(pump_until([&] { return window.calls.contains("ask restore"); }));
    EXPECT_FALSE(window.calls.contains("confirm restore")) << "the finish replaces the start-up offer";
    const QString question = window.questions.value(0);
    EXPECT_TRUE(question.startsWith("A restore of this project was cut short (")) << question.toStdString();
    EXPECT_TRUE(question.contains("partly from the moment before “ilk” was sent (")) << question.toStdString();
    EXPECT_TRUE(question.contains("No puts those versions back")) << question.toStdString();
    finish(*again);
    EXPECT_TRUE(window.calls.contains("terminal"));
    EXPECT_FALSE(QFileInfo::exists(QDir(app).filePath(kRestoreJournalFileName)));
    if (finish_it) {
      EXPECT_EQ(file("a.txt"), "önce");
      EXPECT_EQ(file("new.txt"), "<missing>");
      EXPECT_TRUE(window.chat.empty());
      EXPECT_EQ(window.input, "ilk");
      EXPECT_EQ(window.rebuilt_line, "System: Restored to previous state.");
    } else {
      EXPECT_EQ(file("a.txt"), "sonra");
      EXPECT_EQ(file("new.txt"), "yeni") << "the file the restore removed is back";
      EXPECT_EQ(window.chat.size(), 2u);
      EXPECT_TRUE(window.lines.contains("system|System: The restore was undone: 2 file(s) put back as they were before it."))
          << window.lines.join("\n").toStdString();
    }
    EXPECT_TRUE(pump_until([&] {
      return QDir(QDir(app).filePath(kKeptVersionsFolderName)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
    })) << "the kept versions are released once nothing needs them";
    again->close();
  }
}

// A note of another project, or one that cannot be read, is reported.
TEST_F(RestoreToMessageTest, ARestoreCutShortElsewhereIsReported) {
  const struct {
    const char* note;
    const char* line;
  } cases[] = {
      {R"({"kind":"message","project":"/nowhere/else","snapshot_id":null,"message_key":"k","message_text":"sayfa",
          "point":"the moment before “sayfa” was sent","started":0})",
       "warning|[WARNING] A restore was cut short in /nowhere/else: its files may be partly from the moment before "
       "“sayfa” was sent and partly newer. Press ↺ on “sayfa” in that project's chat to finish it."},
      {"{\"kind\": ", "warning|[WARNING] A restore was cut short: a project's files may be partly from a restore point "
                      "and partly newer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    window.lines.clear();
    write(QDir(app).filePath(kRestoreJournalFileName), c.note);
    write(QDir(app).filePath("session.json"), json{{"last_project", project.toStdString()}}.dump().c_str());
    auto sessions = make();
    load(*sessions);
    EXPECT_EQ(window.lines.filter("A restore was cut short"), QStringList{QString::fromUtf8(c.line)});
    EXPECT_FALSE(QFileInfo::exists(QDir(app).filePath(kRestoreJournalFileName)));
  }

  // One that kept versions of the other project's files: named, and the
  // note stays until a start with that project open offers them.
  const common::Result<KeptVersions> kept = KeptVersions::create(app);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->write_steps("/nowhere/else", {{KeptStep::Kind::Replace, "a.txt"}}));
  RestoreJournalEntry note;
  note.project = "/nowhere/else";
  note.point = "the moment before “sayfa” was sent";
  note.kept = QStringList{kept->name()};
  ASSERT_TRUE(RestoreJournal(app).begin(note));
  for (int start = 0; start < 2; ++start) {
    window.lines.clear();
    auto sessions = make();
    load(*sessions);
    const QStringList warned = window.lines.filter("A restore was cut short");
    ASSERT_EQ(warned.size(), 1);
    EXPECT_TRUE(warned.first().endsWith("The versions it replaced or removed are kept in " + kept->path() + "."))
        << warned.first().toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(app).filePath(kRestoreJournalFileName)));
    EXPECT_TRUE(QFileInfo::exists(kept->path()));
  }
}

TEST_F(RestoreToMessageTest, AMessageGoneFromTheChatDoesNothing) {
  auto sessions = make();
  sessions->restore_to_message(new_message_key());
  EXPECT_FALSE(sessions->restore_running());
  EXPECT_FALSE(window.calls.contains("stop turn"));
}

// Another copy read this window's request from the file, answered on top
// of it and wrote the file; this window's next save keeps that chat beside
// its own. Then this window restores to that request: the restore cuts
// this window's conversation from the request on, in memory and in the
// file, also where the other copy's chat kept beside holds it, whether
// this window's chat took the kept shape before the restore (it was idle
// when the change was found: the other copy's exchange, after the request
// in that shape, goes with the cut) or after it (a reply was on its way:
// the other copy's exchange stays). The project's file is set back.
TEST_F(RestoreToMessageTest, ARestoreAfterAnotherCopysChatWasKeptBesideCutsThisWindowsConversation) {
  for (const bool turn_running : {false, true}) {
    SCOPED_TRACE(turn_running ? "kept beside once the restore is over" : "kept beside before the restore");
    QDir(app).removeRecursively();
    window.reset();
    window.state.project_root = project;
    window.agree_to_restore = true;
    write(project + "/a.txt", "önce");
    json record = {{"last_project", project.toStdString()}};
    record["chat_messages"] =
        normalize_session_chat_messages(stored_chat_messages({user("önceki"), reply("önceki cevap")}));
    ASSERT_TRUE(write_session_file(project_file(), record));
    ASSERT_TRUE(write_session_file(QDir(app).filePath("session.json"), json{{"last_project", project.toStdString()}}));
    auto a = make();
    load(*a);
    // This window's request, with its restore point, and the reply that
    // changed the file, saved.
    const std::optional<QString> point = a->store_project_snapshot();
    ASSERT_TRUE(point);
    write(project + "/a.txt", "sonra");
    const ChatMessage own = asked("a soru", point);
    {
      std::lock_guard lock(window.chat_mutex);
      window.chat.insert(window.chat.end(), {own, reply("a cevap")});
    }
    a->save_now();
    a->flush();
    // The other copy reads it and answers on top of it.
    RecordingSessionWindow window_b{scheduler};
    auto b = std::make_unique<SessionManager>(window_b, app);
    b->load_session();
    ASSERT_TRUE(pump_until([&] { return !b->reading(); }));
    ASSERT_EQ(window_b.chat.size(), 4u);
    {
      std::lock_guard lock(window_b.chat_mutex);
      window_b.chat.insert(window_b.chat.end(), {user("b soru"), reply("b cevap")});
    }
    b->save_now();
    b->flush();
    // This window goes on and saves: the other copy's chat is kept beside.
    {
      std::lock_guard lock(window.chat_mutex);
      window.chat.insert(window.chat.end(), {user("a iki"), reply("a iki cevap")});
    }
    window.turn = turn_running;
    a->save_now();
    a->flush();
    scheduler.advance(std::chrono::milliseconds(0));
    EXPECT_EQ(window.lines.filter("[WARNING] Another window").size(), turn_running ? 0 : 1);

    a->restore_to_message(own.message_key);
    finish(*a);
    // The reply ends: what waited for it lands at the owner's next look.
    window.turn = false;
    scheduler.advance(std::chrono::milliseconds(300));
    ASSERT_EQ(a->chat_state(), ChatState::Idle);
    a->save_now();
    a->flush();

    QStringList kept = {"önceki", "önceki cevap"};
    if (turn_running) kept << "b soru" << "b cevap";
    QStringList in_memory;
    for (const ChatMessage& m : window.chat)
      if (!is_new_chat_marker_message(m)) in_memory << m.content;
    QStringList on_disk;
    const json stored_now = read(project_file());
    for (const json& m : stored_now["chat_messages"])
      if (m["role"] != "system") on_disk << QString::fromStdString(m["content"]);
    EXPECT_EQ(in_memory, kept);
    EXPECT_EQ(on_disk, kept);
    EXPECT_EQ(file("a.txt"), "önce");
    b->close();
    a->close();
  }
}

}  // namespace
}  // namespace zelo::session

namespace zelo::session {
namespace {

TEST_F(SessionManagerTest, AProjectFileOfWrongTypesGivesDefaultsAndLosesNothingElse) {
  write(project_file(), R"({"last_project": 7, "chat_messages": "not a list", "current_file": 5, "last_model": 3,
                            "chat_role_selection": [], "chat_draft": {}, "terminal_draft": null, "todo_data": "x",
                            "cursor_pos": [1], "scroll_pos": true})");
  write(QDir(app).filePath("session.json"),
        json{{"last_project", project.toStdString()}, {"last_model", "global-model"}, {"chat_draft", "genel"}}.dump().c_str());
  window.chat = {user("bellekte")};
  auto sessions = make();
  load(*sessions);
  EXPECT_EQ(window.state.project_root, project);
  EXPECT_TRUE(window.chat.empty()) << "a file with chat_messages gives its (empty) chat";
  EXPECT_EQ(window.state.last_model, "global-model") << "a number is no model";
  EXPECT_EQ(window.state.chat_draft, "genel");
  EXPECT_EQ(window.state.chat_role_selection, "Auto");
  EXPECT_FALSE(window.state.current_file);
  EXPECT_FALSE(window.state.scroll_pos);
  EXPECT_TRUE(window.lines.filter("error|").isEmpty());
}

}  // namespace
}  // namespace zelo::session

namespace zelo::session {
namespace {

// A project opened through a link: the executor records the files it
// creates under their resolved path while the restore asks under the root
// as opened; both name one file, also after a restart.
TEST_F(RestoreToMessageTest, AProjectOpenedThroughALinkRollsBackWhatTheModelCreatedAlsoAfterARestart) {
  const QString real = project;
  const QString via = dir.file("via");
  ASSERT_TRUE(QFile::link(real, via));
  window.state.project_root = via;
  const QString store = QDir(app).filePath("sessions/created_files.index");
  const auto write_reply = [] {
    return reply(R"(<call name="WRITE_FILE"><parameter name="file_path">new.txt</parameter></call>)");
  };
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "after a restart" : "in the same run");
    write(real + "/new.txt", "made by the model");
    auto log = std::make_shared<CreatedFilesLog>(store);
    // What the executor records: the path the file service resolved.
    log->record(*workspace::FileManager(via).resolve_workspace_path("new.txt"), 1700000001);
    auto sessions = make();
    if (restart) {
      sessions.reset();
      log = std::make_shared<CreatedFilesLog>(store);
      sessions = make();
    }
    sessions->set_created_files_record(log);
    window.chat = {asked("ilk", std::nullopt), write_reply()};
    sessions->restore_to_message(window.chat[0].message_key);
    finish(*sessions);
    EXPECT_FALSE(QFileInfo::exists(real + "/new.txt"));
    EXPECT_EQ(window.rebuilt_line, "System: Chat cleared. Removed: 1 (e.g., new.txt)");
  }
}

// The restore sweeps with the limit the capture used (the setting for a
// snapshot that does not record it): a file over it survives, whether it
// was there at the message or came later.
TEST_F(RestoreToMessageTest, FilesOverTheSizeLimitSurviveTheRestoreInBothSnapshotForms) {
  window.max_file_bytes = 100;
  const QByteArray big(200, 'b');
  for (const bool older_form : {false, true}) {
    SCOPED_TRACE(older_form ? "a snapshot without the limit" : "a snapshot of this writer");
    QDir(project).removeRecursively();
    write(project + "/small.txt", "s");
    write(project + "/before.bin", big);
    auto sessions = make();
    std::optional<QString> id = sessions->store_project_snapshot();
    ASSERT_TRUE(id);
    if (older_form)
      write(sessions->snapshots_dir() + "/" + *id + ".json",
            R"({"_snapshot_format":2,"files":{"small.txt":{"kind":"bytes","encoding":"base64","content_b64":"cw=="}}})");
    window.chat = {asked("ilk", id)};
    write(project + "/after.bin", big);
    write(project + "/later.txt", "l");
    sessions->restore_to_message(window.chat[0].message_key);
    finish(*sessions);
    EXPECT_EQ(window.rebuilt_line, "System: Restored to previous state.");
    EXPECT_TRUE(QFileInfo::exists(project + "/before.bin"));
    EXPECT_TRUE(QFileInfo::exists(project + "/after.bin"));
    EXPECT_FALSE(QFileInfo::exists(project + "/later.txt"));
  }
}

// A snapshot file must end after its object: NUL bytes after it make it
// unreadable, with the error line, as any other trailing bytes do.
TEST_F(RestoreToMessageTest, NulBytesAfterTheSnapshotObjectAreAReadFailure) {
  write(project + "/a.txt", "önce");
  auto sessions = make();
  const auto id = sessions->store_project_snapshot();
  ASSERT_TRUE(id);
  const QString snapshot = sessions->snapshots_dir() + "/" + *id + ".json";
  const QByteArray text = bytes_of(snapshot);
  write(snapshot, text + QByteArray(4, '\0'));
  window.chat = {asked("ilk", id)};
  write(project + "/a.txt", "sonra");
  sessions->restore_to_message(window.chat[0].message_key);
  finish(*sessions);
  // The snapshot is ASCII: its byte count is the column before the NUL.
  EXPECT_EQ(window.lines.filter("error|").join("\n").toStdString(),
            QStringLiteral("error|[ERROR] Snapshot okuma hatası: Invalid JSON: line 1 column %1 (char %2)")
                .arg(text.size() + 1)
                .arg(text.size())
                .toStdString());
  EXPECT_EQ(file("a.txt"), "sonra");
  EXPECT_EQ(window.rebuilt_line, "System: Chat cleared.");
}

}  // namespace
}  // namespace zelo::session

namespace zelo::session {
namespace {

// Seeded sequences of what happens to a project between messages: the
// model writes files and edits them by search/replace, the user adds files
// with odd names (backslashes, a leading colon), turns lines to CR LF,
// deletes, renames and makes files executable, the application restarts,
// the size-limit setting changes, and the user restores to an earlier
// message. The project is opened through a link and the snapshot size limit
// is low, so files come and go across it. After every step the files on
// disk (bytes and permission bits) are exactly what the model of the test
// says: an edit changes only the line it targets, a restore gives back the
// snapshot (keeping files over the capture's limit) or, without snapshots,
// removes exactly the files later replies are known to have created.
class RestoreSequenceTest : public test::ExecutorFixture {
 protected:
  struct File {
    QByteArray bytes;
    unsigned mode = 0;
    bool operator==(const File& other) const { return bytes == other.bytes && mode == other.mode; }
  };
  using Files = std::map<QString, File>;
  // What a user message leaves for a later restore to check against.
  struct Asked {
    double time = 0;
    Files files;           // the snapshot's content (ours); everything then (no snapshots)
    QStringList skipped;   // over the capture's limit
    qint64 limit = 0;
  };

  QString real() const { return project.file("real"); }
  QString via() const { return project.file("via"); }
  QString full(const QString& rel) const { return real() + "/" + rel; }

  unsigned mode_of(const QString& rel) const {
    struct stat st {};
    return ::stat(QFile::encodeName(full(rel)).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
  }
  Files disk() const {
    Files out;
    for (const QString& rel : list_snapshot_files(real(), kDefaultSnapshotFileLimit).files) {
      QFile f(full(rel));
      EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << rel.toStdString();
      out[rel] = {f.readAll(), mode_of(rel)};
    }
    return out;
  }
  void put(const QString& rel, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(full(rel)).path());
    QFile f(full(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    files_[rel] = {bytes, mode_of(rel)};
  }
  // Waits for the wall clock to pass a millisecond, so "before" and "after"
  // a message never share one.
  static double next_instant() {
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    while (QDateTime::currentMSecsSinceEpoch() == start) std::this_thread::yield();
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  }
  void start_run() {
    log_ = std::make_shared<CreatedFilesLog>(QDir(app_.path()).filePath("sessions/created_files.index"));
    agent::ExecutorServices s = services();
    s.created_files = log_.get();
    model_ = std::make_unique<agent::AtomicReplyExecutor>(s);
    sessions_ = std::make_unique<SessionManager>(window_, app_.path());
    sessions_->set_created_files_record(log_);
  }
  void restart() {
    sessions_.reset();
    model_.reset();
    log_.reset();
    start_run();
  }
  QString token() { return QStringLiteral("T%1").arg(++tokens_, 6, 10, QLatin1Char('0')); }
  // The model's reply: executed, then kept in the chat as the turn keeps it.
  void model_reply(const QString& reply) {
    request("adım");
    model_->execute_atomic_file_operations(reply, false);
    window_.chat.push_back(ChatMessage::assistant_reply(reply, next_instant()));
  }

  void finish() {
    const auto end = std::chrono::steady_clock::now() + test::kHangGuard;
    while (sessions_->restore_running() && std::chrono::steady_clock::now() < end) {
      scheduler.wait_for_pending(1, std::chrono::milliseconds(50));
      scheduler.advance(std::chrono::milliseconds(0));
    }
  }

  void run_sequence(unsigned seed, bool with_snapshots);

  test::TempDir app_;
  RecordingSessionWindow window_{scheduler};
  std::shared_ptr<CreatedFilesLog> log_;
  std::unique_ptr<agent::AtomicReplyExecutor> model_;
  std::unique_ptr<SessionManager> sessions_;
  Files files_;
  std::map<QString, double> created_at_;  // the model's latest creation of each file
  std::vector<Asked> asked_;              // parallel to the user messages of the chat
  int tokens_ = 0;
};

void RestoreSequenceTest::run_sequence(unsigned seed, bool with_snapshots) {
  std::mt19937 rng(seed);
  const auto pick = [&](const QStringList& from) { return from[static_cast<int>(rng() % from.size())]; };
  const QStringList model_names = {"m1.txt", "dir/m2.txt", "dir/sub/m3.md", "run.sh"};
  const QStringList user_names = {"a\\b.txt", "pair\\x.txt", "pair/x.txt", "\\\\", "\\/in.txt", ":colon.txt", "x\\\\y.bin"};
  const QRegularExpression token_line(QStringLiteral("^T\\d{6}$"));
  // A text as lines with their endings ("\n", "\r\n", or none for the last).
  struct Line {
    QByteArray body;
    QByteArray end;
  };
  const auto lines_of = [](const QByteArray& bytes) {
    std::vector<Line> lines;
    const QList<QByteArray> pieces = bytes.split('\n');
    for (int i = 0; i < pieces.size(); ++i) {
      const bool last = i + 1 == pieces.size();
      if (last && pieces[i].isEmpty()) break;
      if (last) lines.push_back({pieces[i], {}});
      else if (pieces[i].endsWith('\r')) lines.push_back({pieces[i].chopped(1), "\r\n"});
      else lines.push_back({pieces[i], "\n"});
    }
    return lines;
  };
  const auto join = [](const std::vector<Line>& lines) {
    QByteArray out;
    for (const Line& line : lines) out += line.body + line.end;
    return out;
  };
  // A text file of the model: token lines only.
  const auto token_file = [&](const QString& rel) {
    if (!files_.count(rel)) return false;
    const std::vector<Line> lines = lines_of(files_[rel].bytes);
    for (const Line& line : lines)
      if (!token_line.match(QString::fromUtf8(line.body)).hasMatch()) return false;
    return !lines.empty();
  };
  // One of the model's text files, or nothing when there is none.
  const auto pick_text_file = [&]() -> QString {
    QStringList texts;
    for (const QString& rel : model_names)
      if (token_file(rel)) texts << rel;
    return texts.isEmpty() ? QString() : pick(texts);
  };
  const auto existing = [&](const QStringList& names) {
    QStringList out;
    for (const QString& n : names)
      if (files_.count(n)) out << n;
    return out;
  };

  for (int step = 0; step < 80; ++step) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
    unsigned op = rng() % 13;
    if (op == 12) op = 5;  // mixed line endings come often
    if (op == 0 || asked_.empty()) {
      // A user message, with the snapshot the send stores first.
      Asked a;
      next_instant();
      a.time = next_instant();
      a.limit = window_.max_file_bytes;
      std::optional<QString> id;
      if (with_snapshots) {
        id = sessions_->store_project_snapshot();
        ASSERT_TRUE(id);
        for (const auto& [rel, file] : files_) {
          if (file.bytes.size() > a.limit) a.skipped << rel;
          else a.files[rel] = file;
        }
      } else {
        a.files = files_;
      }
      window_.chat.push_back(ChatMessage::user_turn(QStringLiteral("istek %1").arg(step), "builder", "", id, {}, a.time));
      asked_.push_back(a);
      next_instant();
      request(QStringLiteral("istek %1").arg(step));
    } else if (op == 1 || op == 2) {
      // The model writes a file of token lines (a written text loses its
      // last line break; over a file it takes that file's line breaks).
      const QString rel = pick(model_names);
      QStringList content;
      for (unsigned n = 1 + rng() % 8; n > 0; --n) content << token();
      const bool existed = files_.count(rel) > 0;
      model_reply(write_call(rel, content.join("\n") + "\n"));
      const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
      if (!existed) created_at_[rel] = now;  // recorded at the write, no later than this
      QByteArray written = content.join("\n").toUtf8();
      if (existed) {
        QFile on_disk(full(rel));
        ASSERT_TRUE(on_disk.open(QIODevice::ReadOnly));
        const QByteArray bytes = on_disk.readAll();
        EXPECT_EQ(QByteArray(bytes).replace("\r\n", "\n"), written) << rel.toStdString();
        written = bytes;
      }
      files_[rel] = {written, mode_of(rel)};
      if (!existed) {
        EXPECT_EQ(files_[rel].mode, 0644u);
      }
    } else if (op == 3) {
      // The model edits one line of a text file by search/replace: only that
      // line's bytes change, and its ending serves the new lines.
      const QString rel = pick_text_file();
      if (rel.isEmpty()) continue;
      std::vector<Line> lines = lines_of(files_[rel].bytes);
      const size_t target = rng() % lines.size();
      const QByteArray body = lines[target].body;
      QStringList fresh;
      for (unsigned n = 1 + rng() % 3; n > 0; --n) fresh << token();
      const QString sep = rng() % 2 ? "\r\n" : "\n";
      // The new lines take the ending of the line they replace; the last
      // line, which has none, lends the one of the line before it.
      const QByteArray within = !lines[target].end.isEmpty() ? lines[target].end
                                : target > 0                 ? lines[target - 1].end
                                                             : QByteArray("\n");
      lines[target].body = fresh.join(QString::fromLatin1(within)).toUtf8();
      model_reply(sr_call(rel, QString::fromUtf8(body), fresh.join(sep)));
      files_[rel].bytes = join(lines);
    } else if (op == 4) {
      // The user saves a file with an odd name: any bytes, sometimes past the limit.
      QByteArray bytes;
      for (unsigned n = rng() % 140; n > 0; --n) bytes.append(static_cast<char>(rng() & 0xff));
      put(pick(user_names), bytes);
    } else if (op == 5) {
      // The user's editor turns some LF line ends of a text file to CR LF.
      const QString rel = pick_text_file();
      if (rel.isEmpty()) continue;
      std::vector<Line> lines = lines_of(files_[rel].bytes);
      for (Line& line : lines)
        if (line.end == "\n" && rng() % 2) line.end = "\r\n";
      const QByteArray mixed = join(lines);
      const unsigned mode = files_[rel].mode;
      put(rel, mixed);
      ASSERT_EQ(mode_of(rel), mode);
    } else if (op == 6) {
      const QStringList present = existing(model_names + user_names);
      if (present.isEmpty()) continue;
      const QString rel = pick(present);
      ASSERT_TRUE(QFile::remove(full(rel)));
      files_.erase(rel);
    } else if (op == 7) {
      // A rename within the same kind of names, onto a free name.
      const bool model = rng() % 2;
      const QStringList& pool = model ? model_names : user_names;
      const QStringList present = existing(pool);
      if (present.isEmpty()) continue;
      const QString from = pick(present);
      const QString to = pick(pool);
      if (files_.count(to)) continue;
      QDir().mkpath(QFileInfo(full(to)).path());
      ASSERT_TRUE(QFile::rename(full(from), full(to)));
      files_[to] = files_[from];
      files_.erase(from);
    } else if (op == 8) {
      const QStringList present = existing(model_names + user_names);
      if (present.isEmpty()) continue;
      const QString rel = pick(present);
      const unsigned mode = rng() % 2 ? 0755 : 0600;
      ASSERT_EQ(::chmod(QFile::encodeName(full(rel)).constData(), mode), 0);
      files_[rel].mode = mode;
    } else if (op == 9) {
      restart();
    } else if (op == 10) {
      window_.max_file_bytes = window_.max_file_bytes == 48 ? 96 : 48;
    } else {
      // Restore to a user message.
      std::vector<size_t> users;
      for (size_t i = 0; i < window_.chat.size(); ++i)
        if (window_.chat[i].role == ChatRole::User) users.push_back(i);
      const size_t which = rng() % users.size();
      const size_t at = users[which];
      const Asked& a = asked_[which];
      // Files later replies named and are known to have created since.
      std::set<QString> named;
      for (size_t i = at; i < window_.chat.size(); ++i) {
        static const QRegularExpression path(QStringLiteral(R"(name="file_path">([^<]+)<)"));
        for (auto it = path.globalMatch(window_.chat[i].content); it.hasNext();) named.insert(it.next().captured(1));
      }
      Files expected;
      if (with_snapshots) {
        expected = a.files;
        for (const auto& [rel, file] : files_)
          if (!a.files.count(rel) && (a.skipped.contains(rel) || file.bytes.size() > a.limit)) expected[rel] = file;
      } else {
        expected = files_;
      }
      for (const QString& rel : named) {
        const bool held = with_snapshots && (a.files.count(rel) || a.skipped.contains(rel));
        if (!held && created_at_.count(rel) && created_at_[rel] >= a.time) expected.erase(rel);
      }
      sessions_->restore_to_message(window_.chat[at].message_key);
      finish();
      ASSERT_FALSE(sessions_->restore_running());
      ASSERT_EQ(window_.chat.size(), at) << window_.lines.join("\n").toStdString();
      asked_.resize(which);
      files_ = expected;
      if (asked_.empty()) continue;  // the next step asks again
    }
    const Files now = disk();
    ASSERT_TRUE(now == files_) << [&] {
      std::string diff;
      for (const auto& [rel, file] : now) {
        if (files_.count(rel) && files_.at(rel) == file) continue;
        diff += " disk:" + rel.toStdString() + QStringLiteral(" %1 %2").arg(file.mode, 0, 8).arg(QString::fromLatin1(file.bytes.toPercentEncoding())).toStdString();
        if (files_.count(rel))
          diff += QStringLiteral(" expected %1 %2").arg(files_.at(rel).mode, 0, 8).arg(QString::fromLatin1(files_.at(rel).bytes.toPercentEncoding())).toStdString();
      }
      for (const auto& [rel, file] : files_)
        if (!now.count(rel)) diff += " missing:" + rel.toStdString();
      return diff;
    }();
  }
}

TEST_F(RestoreSequenceTest, RandomSequencesEndEveryRestoreByteForByte) {
  for (const unsigned seed : {11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u}) {
    const bool with_snapshots = seed % 2 != 0;
    QDir(real()).removeRecursively();
    QFile::remove(via());
    QDir(app_.path()).removeRecursively();
    QDir().mkpath(app_.path());
    QDir().mkpath(real());
    project.link(real(), "via");
    ASSERT_TRUE(files.set_root_path(via()));
    window_.state.project_root = via();
    window_.agree_to_restore = true;
    window_.max_file_bytes = 48;
    window_.chat.clear();
    files_.clear();
    created_at_.clear();
    asked_.clear();
    // One small file that is never touched: a snapshot always holds a file.
    put("keep.txt", "k");
    start_run();
    run_sequence(seed, with_snapshots);
    sessions_.reset();
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zelo::session

namespace zelo::session {
namespace {

// Every project file by its digest (folders as "/"), so that large files
// compare cheaply.
std::map<QString, QByteArray> digests_of(const QString& root) {
  std::map<QString, QByteArray> files;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QByteArray digest("/");
    if (!it.fileInfo().isDir()) {
      QFile f(path);
      QCryptographicHash hash(QCryptographicHash::Sha1);
      EXPECT_TRUE(f.open(QIODevice::ReadOnly) && hash.addData(&f)) << path.toStdString();
      digest = hash.result().toHex();
    }
    files[QDir(root).relativeFilePath(path)] = digest;
  }
  return files;
}

class AllOrNothingRestoreTest : public RestoreToMessageTest {
 protected:
  QString kept_root() const { return QDir(app).filePath(kKeptVersionsFolderName); }
  bool nothing_kept() const { return QDir(kept_root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }
  bool note_left() const { return QFileInfo::exists(QDir(app).filePath(kRestoreJournalFileName)); }
  // The start-up road: the project's chat saved, the window started again
  // with the given answer; runs until the restore (or the choice) ended.
  void start_again(bool agree) {
    window.state = SessionUiState{};
    window.calls.clear();
    window.agree_to_restore = agree;
    write(QDir(app).filePath("session.json"), nlohmann::json{{"last_project", project.toStdString()}}.dump().c_str());
    restarted = make();
    load(*restarted);
    // The window starts the terminal once the choice or the restore ended.
    ASSERT_TRUE(pump_until([&] {
      return window.calls.contains("terminal") || window.calls.contains("restored") ||
             !window.calls.filter("restore failed: ").isEmpty();
    })) << window.calls.join("\n").toStdString();
    ASSERT_TRUE(pump_until([&] { return !restarted->restore_running(); }));
  }
  std::unique_ptr<SessionManager> restarted;
};

// Three files of 36 MB (each larger than half of the former 64 MiB restore
// batch), the snapshot cut at 85 % after the point was chosen: on either
// road every project file stays byte-equal to what it was, no newer
// version is lost, no file made since is removed, and the line says so.
TEST_F(AllOrNothingRestoreTest, ASnapshotCutAfterThePointWasChosenChangesNoFileOnEitherRoad) {
  window.max_file_bytes = 64LL * 1024 * 1024;
  for (int i = 0; i < 3; ++i) {
    QByteArray big(36 * 1024 * 1024, static_cast<char>('a' + i));
    for (int at = 0; at < big.size(); at += 4096) big[at] = static_cast<char>(at / 4096 + i);
    write(project + QStringLiteral("/big%1.bin").arg(i), big);
  }
  auto sessions = make();
  const auto id = sessions->store_project_snapshot();
  ASSERT_TRUE(id);
  window.chat = {asked("ilk", id), reply("tamam")};
  sessions->save_now();
  sessions->flush();
  const QString snapshot = sessions->snapshots_dir() + "/" + *id + ".json";
  ASSERT_TRUE(QFile::copy(snapshot, snapshot + ".whole"));
  const qint64 cut_at = QFileInfo(snapshot).size() * 85 / 100;
  for (int i = 0; i < 3; ++i) {
    QFile f(project + QStringLiteral("/big%1.bin").arg(i));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("newer");
  }
  write(project + "/later.txt", "made since");
  const std::map<QString, QByteArray> before = digests_of(project);

  for (const bool startup : {false, true}) {
    SCOPED_TRACE(startup ? "the start-up restore" : "the restore to a message");
    QFile::remove(snapshot);
    ASSERT_TRUE(QFile::copy(snapshot + ".whole", snapshot));
    window.lines.clear();
    const auto cut = [&] { ASSERT_TRUE(QFile(snapshot).resize(cut_at)); };
    if (startup) {
      sessions->close();
      window.on_startup_question = cut;
      start_again(true);
      window.on_startup_question = nullptr;
      const QStringList failed = window.calls.filter("restore failed: ");
      ASSERT_EQ(failed.size(), 1) << window.calls.join("\n").toStdString();
      EXPECT_TRUE(failed.first().startsWith("restore failed: the snapshot could not be read to its end (Invalid JSON"))
          << failed.first().toStdString();
      EXPECT_TRUE(failed.first().endsWith(". Nothing was changed.")) << failed.first().toStdString();
      restarted->close();
    } else {
      // The point is chosen (its index read) while the turn holds its lock;
      // then the file is cut.
      std::unique_lock turn(window.turn_mutex);
      sessions->restore_to_message(window.chat[0].message_key);
      ASSERT_TRUE(pump_until([&] { return window.lines.contains("system|System: Restoring previous state..."); }));
      cut();
      turn.unlock();
      finish(*sessions);
      const QStringList warned = window.lines.filter("warning|");
      ASSERT_EQ(warned.size(), 1) << window.lines.join("\n").toStdString();
      EXPECT_TRUE(warned.first().startsWith(
          "warning|[WARNING] Snapshot restore failed: the snapshot could not be read to its end (Invalid JSON"))
          << warned.first().toStdString();
      EXPECT_TRUE(warned.first().endsWith(". Nothing was changed.")) << warned.first().toStdString();
      EXPECT_EQ(window.chat.size(), 2u) << "the chat is not cut";
    }
    EXPECT_EQ(digests_of(project), before) << "every file as it was";
    EXPECT_TRUE(nothing_kept());
    EXPECT_FALSE(note_left());
  }
}

// An entry of the snapshot that can never be written back is named and
// left as it is; every other file is restored and the chat is cut.
TEST_F(AllOrNothingRestoreTest, ADamagedEntryIsSkippedAndNamedAndTheRestCompletes) {
  write(project + "/a.txt", "a önce");
  write(project + "/b.txt", "b önce");
  auto sessions = make();
  const auto id = sessions->store_project_snapshot();
  ASSERT_TRUE(id);
  const QString snapshot = sessions->snapshots_dir() + "/" + *id + ".json";
  QByteArray text = bytes_of(snapshot);
  // b.txt's data no longer decodes.
  const QByteArray b64 = QByteArray("b önce").toBase64();
  ASSERT_TRUE(text.contains(b64));
  write(snapshot, text.replace(b64, "!!" + b64.mid(2)));
  window.chat = {asked("ilk", id), reply("tamam")};
  write(project + "/a.txt", "a sonra");
  write(project + "/b.txt", "b sonra");
  write(project + "/later.txt", "since");
  sessions->restore_to_message(window.chat[0].message_key);
  finish(*sessions);
  EXPECT_EQ(file("a.txt"), "a önce");
  EXPECT_EQ(file("b.txt"), "b sonra") << "left as it is";
  EXPECT_EQ(file("later.txt"), "<missing>");
  EXPECT_EQ(window.rebuilt_line, "System: Restored to previous state.");
  EXPECT_TRUE(window.chat.empty()) << "the chat is cut";
  EXPECT_EQ(window.lines.filter("warning|").join("\n").toStdString(),
            "warning|[WARNING] 1 file(s) of the restore point could not be restored and were left as they are: b.txt "
            "(its data is damaged).");
  EXPECT_FALSE(note_left());
  EXPECT_TRUE(pump_until([&] { return nothing_kept(); })) << "released once the chat is cut";
}

// The application folder cannot take the restore's note or the versions it
// would replace (a folder where the note goes, a file where the versions'
// folder goes: structural faults, since tests run as root). The restore
// does not start: nothing changes and the line says why.
TEST_F(AllOrNothingRestoreTest, AnApplicationFolderThatCannotTakeTheNoteStartsNoRestore) {
  const struct {
    const char* why;
    QString in_the_way;
    bool as_folder;
    const char* reason;
  } cases[] = {
      {"a folder where the note goes", QString::fromLatin1(kRestoreJournalFileName), true,
       "the note that lets the next start finish or undo a restore could not be written ("},
      {"a file where the kept versions go", QString::fromLatin1(kKeptVersionsFolderName), false,
       "the application folder cannot keep the files a restore replaces ("},
  };
  write(project + "/a.txt", "önce");
  auto sessions = make();
  const auto id = sessions->store_project_snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    window.lines.clear();
    window.rebuilt_line.clear();
    window.chat = {asked("ilk", id), reply("tamam")};
    write(project + "/a.txt", "sonra");
    write(project + "/later.txt", "since");
    const QString in_the_way = QDir(app).filePath(c.in_the_way);
    QDir(in_the_way).removeRecursively();
    if (c.as_folder) ASSERT_TRUE(QDir().mkpath(in_the_way + "/x"));
    else write(in_the_way, "in the way");
    sessions->restore_to_message(window.chat[0].message_key);
    finish(*sessions);
    EXPECT_EQ(file("a.txt"), "sonra");
    EXPECT_EQ(file("later.txt"), "since");
    EXPECT_EQ(window.chat.size(), 2u);
    EXPECT_TRUE(window.rebuilt_line.isEmpty());
    const QStringList warned = window.lines.filter("warning|");
    ASSERT_EQ(warned.size(), 1) << window.lines.join("\n").toStdString();
    EXPECT_TRUE(warned.first().startsWith(QStringLiteral("warning|[WARNING] Snapshot restore failed: ") + c.reason))
        << warned.first().toStdString();
    EXPECT_TRUE(warned.first().endsWith("). Nothing was changed.")) << warned.first().toStdString();
    if (c.as_folder) QDir(in_the_way).removeRecursively();
    else QFile::remove(in_the_way);
  }
}

// The project's volume fills while a restore stages the changed files and
// would remove those made since: every file stays as it was and none of
// the files made since is removed.
TEST_F(AllOrNothingRestoreTest, AVolumeThatFillsDuringTheRestoreRemovesNoFileMadeSince) {
  for (int i = 0; i < 4; ++i) write(project + QStringLiteral("/f%1.txt").arg(i), "önce");
  auto sessions = make();
  const auto id = sessions->store_project_snapshot();
  sessions->set_created_files_record(std::make_shared<KnownCreated>(QStringList{"made.txt"}));
  window.chat = {asked("ilk", id),
                 reply(R"(<call name="WRITE_FILE"><parameter name="file_path">made.txt</parameter></call>)")};
  for (int i = 0; i < 4; ++i) write(project + QStringLiteral("/f%1.txt").arg(i), "sonra");
  write(project + "/made.txt", "the model's");
  write(project + "/other.txt", "made since by hand");
  const std::map<QString, QByteArray> before = digests_of(project);
  std::atomic<int> asked_room{0};
  RestoreOptions options;
  options.free_space = [&](const QString&) -> std::optional<uint64_t> {
    return ++asked_room <= 2 ? std::optional<uint64_t>(1ULL << 40) : std::optional<uint64_t>(0);
  };
  sessions->set_restore_options(options);
  sessions->restore_to_message(window.chat[0].message_key);
  finish(*sessions);
  EXPECT_EQ(digests_of(project), before);
  EXPECT_EQ(window.chat.size(), 2u);
  const QStringList warned = window.lines.filter("warning|");
  ASSERT_EQ(warned.size(), 1) << window.lines.join("\n").toStdString();
  EXPECT_EQ(warned.first().toStdString(),
            "warning|[WARNING] Snapshot restore failed: could not write f2.txt (no space left on the project's disk (0 "
            "MB free, 17 MB needed)). Nothing was changed.");
  EXPECT_TRUE(nothing_kept());
}

// A step fails and putting back fails too: "Restore incomplete" names which
// file is at which state, the chat stays, and the note with the kept
// versions stays for the next start, which offers to put them back; "no"
// to finishing puts every file back as it was before the restore.
TEST_F(AllOrNothingRestoreTest, AnIncompleteRestoreIsOfferedAgainAtTheNextStart) {
  for (const char* rel : {"a.txt", "b.txt", "c.txt"}) write(project + "/" + rel, "önce");
  auto sessions = make();
  const auto id = sessions->store_project_snapshot();
  window.chat = {asked("ilk", id), reply("tamam")};
  sessions->save_now();
  for (const char* rel : {"a.txt", "b.txt", "c.txt"}) write(project + "/" + rel, QByteArray("sonra ") + rel);
  write(project + "/later.txt", "since");
  const std::map<QString, QByteArray> before = digests_of(project);
  int seen_a = 0;
  RestoreOptions options;
  const auto block = [&](const QString& rel) {
    QFile::remove(project + "/" + rel);
    QDir().mkpath(project + "/" + rel + "/x");
  };
  options.before_change = [&](const QString& path) {
    if (path == "c.txt") block("c.txt");
    if (path == "a.txt" && ++seen_a == 2) block("a.txt");
  };
  sessions->set_restore_options(options);
  sessions->restore_to_message(window.chat[0].message_key);
  finish(*sessions);
  const QStringList warned = window.lines.filter("warning|");
  ASSERT_EQ(warned.size(), 1) << window.lines.join("\n").toStdString();
  EXPECT_TRUE(warned.first().startsWith("warning|[WARNING] Restore incomplete: could not write c.txt (")) << warned.first().toStdString();
  EXPECT_TRUE(warned.first().contains("Still at the restore point's version: a.txt. Put back as they were: b.txt. "
                                      "Their own versions are kept in " + kept_root()))
      << warned.first().toStdString();
  EXPECT_EQ(window.chat.size(), 2u);
  EXPECT_TRUE(window.calls.contains("refresh after restore"));
  EXPECT_TRUE(note_left());
  EXPECT_EQ(file("later.txt"), "since");
  sessions->close();

  // The causes mended (the folders gone, c.txt as it was), the next start.
  QDir(project + "/a.txt").removeRecursively();
  QDir(project + "/c.txt").removeRecursively();
  write(project + "/c.txt", "sonra c.txt");
  window.answer_further = false;
  start_again(false);
  ASSERT_EQ(window.questions.filter("could not finish").size(), 1) << window.questions.join("\n---\n").toStdString();
  EXPECT_TRUE(window.questions.last().contains("No puts those versions back")) << window.questions.last().toStdString();
  EXPECT_EQ(digests_of(project), before);
  EXPECT_TRUE(window.lines.contains("system|System: The restore was undone: 1 file(s) put back as they were before it."))
      << window.lines.join("\n").toStdString();
  EXPECT_FALSE(note_left());
  EXPECT_TRUE(pump_until([&] { return nothing_kept(); }));
  restarted->close();
}

// A follow-up prompt of the system and a tool result are stored with the
// user's role; after a restart the start-up offer goes back to the newest
// point that exists and names no failed snapshot.
TEST_F(AllOrNothingRestoreTest, TheStartUpOfferNamesNoFailedSnapshotForTheSystemsFollowUps) {
  write(project + "/a.txt", "önce");
  auto sessions = make();
  const auto id = sessions->store_project_snapshot();
  ChatMessage follow_up;
  follow_up.content = "Terminal command executed. Continue.";
  follow_up.is_tool_output = true;
  ChatMessage result = user("[TERMINAL_RESULT] ok");
  result.is_tool_output = true;
  window.chat = {asked("Road five", id), reply("Running it."), result, follow_up, reply("Done.")};
  sessions->save_now();
  sessions->close();
  start_again(false);
  ASSERT_EQ(window.questions.size(), 1);
  const QString question = window.questions.first();
  EXPECT_FALSE(question.contains("never made")) << question.toStdString();
  EXPECT_FALSE(question.contains("cannot be used")) << question.toStdString();
  EXPECT_TRUE(question.contains("The newest is the moment before “Road five” was sent (")) << question.toStdString();
  restarted->close();
}

}  // namespace
}  // namespace zelo::session

namespace zelo::session {
namespace {

// Every change of the chat through every state of its owner. The project's
// stored chat is two conversations ("c1 …", then a marker and "c2 …"); the
// first word of an entry names the conversation it belongs to. Each pair
// starts from that stored chat, puts the owner into the state for real (a
// read whose answer is posted but not yet applied, a restore waiting for
// the turn's lock, a turn on its way), makes the change, lets the state
// end and saves. Then: the chat in memory and the stored file hold the
// entries expected, each once, every conversation of one kind of entry;
// a change that waited or was refused said so; the transcript's last
// conversation is what the model is sent.
class ChatOwnerWalkTest : public SessionManagerTest {
 protected:
  void SetUp() override {
    SessionManagerTest::SetUp();
    project_b = QDir(dir.path()).filePath("projects/beta");
  }

  static QStringList contents_of(const std::vector<ChatMessage>& chat) {
    QStringList out;
    for (const ChatMessage& m : chat) out << m.content;
    return out;
  }
  QStringList stored_contents(const QString& root) {
    QStringList out;
    const json file = read(project_session_file_path(app, root));
    for (const json& m : file.value("chat_messages", json::array())) out << QString::fromStdString(m["content"]);
    return out;
  }
  static json stored_record(const QString& root, const std::vector<ChatMessage>& chat) {
    json record = {{"last_project", root.toStdString()}};
    record["chat_messages"] = normalize_session_chat_messages(stored_chat_messages(chat));
    return record;
  }

  // A fresh application folder with both projects' stored chats; the
  // second request of project A has a restore point.
  void reset_files() {
    QDir(app).removeRecursively();
    QDir().mkpath(app);
    QDir().mkpath(project_b);
    write(project + "/a.txt", "a");
    window.state.project_root = project;
    {
      auto snapshots = make();
      point = snapshots->store_project_snapshot().value_or(QString());
      snapshots->close();
    }
    ASSERT_FALSE(point.isEmpty());
    base = {ChatMessage::user_turn("c1 soru", "builder", "", {}, {}, 1700000000), reply("c1 cevap"),
            ChatMessage::new_chat_marker(1700000002),
            ChatMessage::user_turn("c2 soru", "builder", "", point, {}, 1700000003), reply("c2 cevap")};
    ASSERT_TRUE(write_session_file(project_file(), stored_record(project, base)));
    base = chat_messages_from_normalised(read(project_file())["chat_messages"]);
    ASSERT_TRUE(write_session_file(project_session_file_path(app, project_b),
                                   stored_record(project_b, {user("b soru"), reply("b cevap")})));
    ASSERT_TRUE(write_session_file(QDir(app).filePath("session.json"), json{{"last_project", project.toStdString()}}));
  }

  // Another copy of the application wrote project A's file: its chat is the
  // stored one and a request of its own in the second conversation.
  void another_copy_writes() {
    std::vector<ChatMessage> theirs = base;
    theirs.push_back(user("c2 öteki soru"));
    theirs.push_back(reply("c2 öteki cevap"));
    ASSERT_TRUE(write_session_file(project_file(), stored_record(project, theirs)));
  }

  // The window's roads, as the window hands them to the chat's owner.
  void append_live(const ChatMessage& message) {
    {
      std::lock_guard lock(window.chat_mutex);
      window.chat.push_back(message);
    }
    window.transcript << chat_role_name(message.role) + ":" + message.content;
  }

  // Runs what the workers post until the owner is idle and the reads,
  // restores and turn watches are over.
  void settle(SessionManager& sessions) {
    for (int round = 0; round < 4; ++round) {
      ASSERT_TRUE(pump_until([&] {
        const ChatState state = sessions.chat_state();
        return !sessions.restore_running() && !sessions.startup_restore_running() &&
               (state == ChatState::Idle || state == ChatState::NotLoaded);
      }));
      sessions.flush();
      scheduler.advance(std::chrono::milliseconds(300));
    }
  }

  // The walk of one pair; the entries expected in project A's file.
  void walk(ChatState state, ChatChange change, const QStringList& expected_stored) {
    SCOPED_TRACE(QStringLiteral("%1 in state %2").arg(chat_change_name(change), chat_state_name(state)).toStdString());
    window.reset();
    reset_files();
    window.lock_wait = test::kHangGuard;
    window.state.project_root = project;
    auto sessions = make();
    const std::vector<ChatThread> threads = organize_chat_threads(base);
    ASSERT_EQ(threads.size(), 2u);

    // 1. What comes before the state.
    if (state == ChatState::NotLoaded) {
      // Before the start-up load: the window holds the chat this copy
      // saved.
      window.chat = base;
      for (const ChatMessage& m : base) window.transcript << chat_role_name(m.role) + ":" + m.content;
      sessions->save_now();
      sessions->flush();
    } else if (state != ChatState::LoadingAtStart && state != ChatState::RestoreOffered) {
      // The start-up offer of the newest restore point is declined.
      load(*sessions);
      ASSERT_TRUE(pump_until([&] { return !sessions->startup_restore_running(); }));
      ASSERT_EQ(window.chat.size(), base.size());
    }
    window.agree_to_restore = true;
    if (state == ChatState::DeleteRead) {
      ASSERT_EQ(listed(*sessions).threads.size(), 2u);
    }
    // Another copy's change is found by a save now and lands in the state.
    if (change == ChatChange::KeptBeside && state != ChatState::RestoreOffered) {
      another_copy_writes();
      sessions->save_now();
      sessions->flush();
    }
    if (state == ChatState::ReadingProject) {
      sessions->submit(ChatChange::ProjectSwitch, [&] {
        sessions->save_now();
        window.state.project_root.reset();
        window.clear_chat_state();
      });
    }

    // 2. The state begins; its answer is posted and waits to be applied.
    std::optional<DeleteThreadOutcome> state_deleted;
    std::unique_lock<std::mutex> turn_lock(window.turn_mutex, std::defer_lock);
    const size_t pending = scheduler.pending();
    switch (state) {
      case ChatState::NotLoaded:
      case ChatState::Idle:
        break;
      case ChatState::TurnRunning:
        window.turn = true;
        append_live(ChatMessage::user_turn("c2 sürüyor", "builder", "", {}, {}, 1700000010));
        sessions->save_now();
        break;
      case ChatState::TurnSettling:
        // The input is back; the turn still holds its lock and has its
        // last message to write.
        window.settling = true;
        turn_lock.lock();
        append_live(ChatMessage::user_turn("c2 sürüyor", "builder", "", {}, {}, 1700000010));
        sessions->save_now();
        break;
      case ChatState::LoadingAtStart:
        // The start-up offer of the newest restore point is declined.
        window.agree_to_restore = false;
        sessions->load_session();
        ASSERT_TRUE(scheduler.wait_for_pending(pending + 2));
        break;
      case ChatState::RestoreOffered:
        // The start-up load offers the newest restore point; the change is
        // made while the question is open, and the offer is declined.
        window.agree_to_restore = false;
        sessions->load_session();
        break;
      case ChatState::ReadingProject:
        window.state.project_root = project;
        sessions->load_project_chat(project, [&](std::optional<ReadChat> read) {
          if (read) window.set_chat(std::move(read->messages), ChatReplay::WithRestoreButtons, read->shown);
        });
        ASSERT_TRUE(scheduler.wait_for_pending(pending + 1));
        break;
      case ChatState::DeleteRead:
        sessions->delete_thread(message_keys(threads[0].messages),
                                [&](DeleteThreadOutcome outcome) { state_deleted = outcome; });
        ASSERT_TRUE(scheduler.wait_for_pending(pending + 1));
        break;
      case ChatState::Restoring:
        // The restore waits for the turn's lock off the UI thread.
        turn_lock.lock();
        sessions->restore_to_message(base[3].message_key);
        break;
    }
    if (state != ChatState::RestoreOffered) {
      ASSERT_EQ(sessions->chat_state(), state);
    }

    // 3. The change (for the start-up offer, made while its question is
    // open).
    const ChatDecision decision = decide_chat_change(state, change);
    qsizetype told_before = window.told.size();
    bool listing_shown = false;
    std::optional<DeleteThreadOutcome> change_deleted;
    std::optional<common::Result<ChatVerdict>> loaded;
    const auto make_change = [&] {
      told_before = window.told.size();
      switch (change) {
        case ChatChange::Send:
          sessions->submit(change, [&] {
            append_live(ChatMessage::user_turn("c2 istek", "builder", "", {}, {}, 1700000020));
            sessions->save_now();
          });
          break;
        case ChatChange::TurnMessages: {
          // On the turn's thread, through the owner's door, which answers in
          // the activity under way (else a turn running: the message comes
          // from one).
          bool let_in = false;
          ChatState door_state = ChatState::Idle;
          std::thread turn([&] {
            door_state = sessions->chat_door()->state();
            let_in = sessions->chat_door()->lets_in();
          });
          turn.join();
          const bool activity = state != ChatState::NotLoaded && state != ChatState::Idle &&
                                state != ChatState::TurnRunning && state != ChatState::TurnSettling &&
                                state != ChatState::RestoreOffered;
          EXPECT_EQ(door_state, activity ? state : ChatState::TurnRunning);
          EXPECT_EQ(let_in, decision.verdict == ChatVerdict::Apply);
          if (let_in) {
            append_live(reply("c2 ara cevap"));
            sessions->request_save();
          }
          break;
        }
        case ChatChange::NewChat:
          sessions->submit(change, [&] {
            sessions->save_now();
            window.transcript.clear();
            append_live(ChatMessage::new_chat_marker(1700000030));
            sessions->save_now();
          });
          break;
        case ChatChange::Clear:
          sessions->submit(change, [&] { window.clear_chat_state(); });
          break;
        case ChatChange::DropLastExchange:
          sessions->drop_last_exchange();
          break;
        case ChatChange::ListHistory:
          sessions->list_history([&](HistoryListing) { listing_shown = true; });
          break;
        case ChatChange::Delete:
          sessions->delete_thread(message_keys(threads[0].messages),
                                  [&](DeleteThreadOutcome outcome) { change_deleted = outcome; });
          break;
        case ChatChange::LoadThread:
          loaded = sessions->load_thread(threads[0].messages, true);
          break;
        case ChatChange::RestoreToMessage:
          sessions->restore_to_message(base[3].message_key);
          break;
        case ChatChange::ProjectSwitch:
          sessions->submit(change, [&] {
            sessions->save_now();
            window.state.project_root = project_b;
            window.clear_chat_state();
            sessions->load_project_chat(project_b, [&](std::optional<ReadChat> read) {
              if (read) window.set_chat(std::move(read->messages), ChatReplay::WithRestoreButtons, read->shown);
            });
          });
          break;
        case ChatChange::StartupLoad:
          window.agree_to_restore = false;
          sessions->load_session();
          break;
        case ChatChange::KeptBeside:
          // Found by a save before the state began; in the offer's
          // question, found now.
          if (state == ChatState::RestoreOffered) {
            another_copy_writes();
            sessions->save_now();
            sessions->flush();
          }
          break;
      }
      // A change that waits or is refused says so at once.
      if (change != ChatChange::KeptBeside) {
        if (decision.verdict == ChatVerdict::Apply) {
          EXPECT_EQ(window.told.size(), told_before) << window.told.join("\n").toStdString();
        } else {
          EXPECT_TRUE(window.told.mid(told_before).contains(decision.line)) << decision.line.toStdString();
        }
      }
    };
    if (state == ChatState::RestoreOffered) {
      bool asked = false;
      window.on_startup_question = [&] {
        EXPECT_EQ(sessions->chat_state(), state) << "the question is open";
        asked = true;
        make_change();
      };
      ASSERT_TRUE(pump_until([&] { return asked; }));
      window.on_startup_question = nullptr;
    } else {
      make_change();
    }

    // 4. What was posted meanwhile lands in the state (another copy's chat
    // found before it began); the state ends, and what the change started
    // is over.
    scheduler.advance(std::chrono::milliseconds(0));
    window.turn = false;
    if (state == ChatState::TurnSettling) {
      // The turn's last message lands where the turn's conversation is now
      // (the owner let nothing replace it), the turn ends and lets go of its
      // lock, and its last post tells the owner.
      append_live(reply("c2 geç cevap"));
      sessions->request_save();
      window.settling = false;
      turn_lock.unlock();
      sessions->turn_over();
    }
    if (turn_lock.owns_lock()) turn_lock.unlock();
    settle(*sessions);
    const bool started = decision.verdict != ChatVerdict::Refuse;
    if (change == ChatChange::ListHistory && started) {
      ASSERT_TRUE(pump_until([&] { return listing_shown; }));
    }
    if (change == ChatChange::Delete) {
      ASSERT_TRUE(pump_until([&] { return change_deleted.has_value(); }));
    }
    if (state == ChatState::DeleteRead) {
      ASSERT_TRUE(pump_until([&] { return state_deleted.has_value(); }));
    }
    settle(*sessions);
    sessions->save_now();
    sessions->flush();
    if (change == ChatChange::KeptBeside && decision.verdict == ChatVerdict::Wait) {
      EXPECT_TRUE(window.told.contains(decision.line)) << "the waiting change said so";
    }
    if (state == ChatState::DeleteRead) {
      ASSERT_TRUE(state_deleted);
      EXPECT_EQ(state_deleted->kind, DeleteThreadOutcome::Kind::Deleted) << "the deletion under way completes";
    }

    // 5. What the chat and the files hold.
    const bool applied = decision.verdict != ChatVerdict::Refuse;
    if (change == ChatChange::ListHistory) {
      EXPECT_EQ(listing_shown, applied);
    }
    if (change == ChatChange::Delete) {
      ASSERT_TRUE(change_deleted);
      EXPECT_EQ(change_deleted->kind, applied ? DeleteThreadOutcome::Kind::Deleted : DeleteThreadOutcome::Kind::Refused);
    }
    if (change == ChatChange::LoadThread) {
      ASSERT_TRUE(loaded && *loaded);
      EXPECT_EQ(**loaded, decision.verdict);
    }
    EXPECT_EQ(stored_contents(project).join(" | ").toStdString(), expected_stored.join(" | ").toStdString());
    QStringList expected_memory = expected_stored;
    QString memory_root = project;
    if (change == ChatChange::LoadThread && applied) expected_memory = QStringList{"c1 soru", "c1 cevap"};
    if (change == ChatChange::ProjectSwitch && applied) {
      expected_memory = QStringList{"b soru", "b cevap"};
      memory_root = project_b;
      EXPECT_EQ(stored_contents(project_b).join(" | ").toStdString(), expected_memory.join(" | ").toStdString());
    }
    const std::vector<ChatMessage> chat = window.chat;
    EXPECT_EQ(contents_of(chat).join(" | ").toStdString(), expected_memory.join(" | ").toStdString());
    // Each entry once, each conversation of one kind (its first word).
    QSet<QString> keys;
    QString conversation;
    for (const ChatMessage& m : chat) {
      EXPECT_FALSE(keys.contains(m.message_key)) << m.content.toStdString();
      keys.insert(m.message_key);
      if (is_new_chat_marker_message(m)) {
        conversation.clear();
        continue;
      }
      const QString word = m.content.section(' ', 0, 0);
      if (conversation.isEmpty()) conversation = word;
      EXPECT_EQ(word, conversation) << m.content.toStdString();
    }
    QSet<QString> stored_keys;
    const json memory_file = read(project_session_file_path(app, memory_root));
    for (const json& m : memory_file["chat_messages"]) {
      const QString key = QString::fromStdString(m["key"]);
      EXPECT_FALSE(stored_keys.contains(key));
      stored_keys.insert(key);
    }
    for (const QString& key : keys) EXPECT_TRUE(stored_keys.contains(key)) << "the chat in memory is stored";
    // The transcript's last conversation is the one the model is sent.
    QStringList shown = window.transcript;
    const qsizetype last_marker = shown.lastIndexOf(QStringLiteral("system:") + kNewChatMarkerText);
    if (last_marker >= 0) shown = shown.mid(last_marker + 1);
    QStringList sent;
    for (const ChatMessage& m : get_active_thread_messages(chat)) sent << chat_role_name(m.role) + ":" + m.content;
    // Undo leaves the transcript as it is: the exchange it took out is still
    // shown after the conversation the model is sent.
    if (change == ChatChange::DropLastExchange && applied) sent << "user:c2 soru" << "assistant:c2 cevap";
    EXPECT_EQ(shown.join(" | ").toStdString(), sent.join(" | ").toStdString());
    sessions->close();
  }

  QString project_b;
  QString point;
  std::vector<ChatMessage> base;
};

TEST_F(ChatOwnerWalkTest, EveryChangeInEveryStateKeepsEachMessageOnceInItsConversation) {
  const QString marker = kNewChatMarkerText;
  const QStringList stored = {"c1 soru", "c1 cevap", marker, "c2 soru", "c2 cevap"};
  const QStringList theirs = stored + QStringList{"c2 öteki soru", "c2 öteki cevap"};
  const auto without_c1 = [](QStringList list) {
    list.removeAll("c1 soru");
    list.removeAll("c1 cevap");
    return list;
  };
  const auto cut = [](const QStringList& list) { return list.mid(0, list.indexOf("c2 soru")); };
  for (const ChatState state : kChatStates) {
    for (const ChatChange change : kChatChanges) {
      const ChatVerdict verdict = decide_chat_change(state, change).verdict;
      const bool now = verdict == ChatVerdict::Apply;
      const bool waits = verdict == ChatVerdict::Wait;
      const bool settling = state == ChatState::TurnSettling;
      QStringList expected = stored;
      if (state == ChatState::TurnRunning || settling) expected << "c2 sürüyor";
      // What the change does when it is applied in the state.
      if (change == ChatChange::Send && now) expected << "c2 istek";
      if (change == ChatChange::TurnMessages) expected << "c2 ara cevap";
      if (change == ChatChange::NewChat && now) expected << marker;
      if (change == ChatChange::Clear && now) expected.clear();
      // The last request and its reply.
      if (change == ChatChange::DropLastExchange && now) expected = expected.mid(0, expected.size() - 2);
      if (change == ChatChange::Delete && now) expected = without_c1(expected);
      // A restore waits for the turn's lock: a turn's tail lands first.
      if (settling) expected << "c2 geç cevap";
      if (change == ChatChange::RestoreToMessage && now) expected = cut(expected);
      // What the state's own work does when it lands.
      if (state == ChatState::DeleteRead) expected = without_c1(expected);
      if (state == ChatState::Restoring) expected = cut(expected);
      // In a turn's tail what waits follows the turn's last message.
      if (settling && waits && change == ChatChange::Send) expected << "c2 istek";
      if (settling && waits && change == ChatChange::NewChat) expected << marker;
      if (settling && waits && change == ChatChange::Clear) expected.clear();
      // Another copy's chat stays whole, this one's entries it lacks follow
      // it as another conversation; what this window deleted or cut stays
      // out.
      if (change == ChatChange::KeptBeside) {
        expected = theirs;
        if (state == ChatState::TurnRunning) expected << marker << "c2 sürüyor";
        if (settling) expected << marker << "c2 sürüyor" << "c2 geç cevap";
        if (state == ChatState::DeleteRead) expected = without_c1(expected);
        // Nor does what this window's restore cut come back with it.
        if (state == ChatState::Restoring) expected = cut(expected) + theirs.mid(stored.size());
      }
      walk(state, change, expected);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace zelo::session

namespace zelo::session {
namespace {

// Waits until the kernel's coarse clock (the one file times take) has moved
// past the file's change time, so that a change made now moves it.
void wait_past_change_time(const QString& path) {
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
  const auto end = std::chrono::steady_clock::now() + test::kHangGuard;
  for (;;) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) return;
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::yield();
  }
}

// A backup or sync tool moves the stored session's times (a mode set again,
// a touch, a hard link, an extended attribute) and leaves its bytes: the
// file is still this copy's. The user's change that follows (Undo of the
// exchange that held a password, its conversation deleted, a restore to
// before it) stands in memory and on disk, and no warning is written.
// Another copy's write of other bytes still keeps both chats, without what
// the user took out (that copy had read it from this one).
TEST_F(SessionManagerTest, AMovedFileTimeKeepsTheUsersChangeAndOnlyChangedBytesKeepBothChats) {
  enum class Touch { SameMode, Touched, HardLink, Attribute, OtherCopy };
  enum class Road { Undo, Delete, Restore };
  const QString password = QStringLiteral("parolam hunter2-ğüş");
  for (const Touch touch : {Touch::SameMode, Touch::Touched, Touch::HardLink, Touch::Attribute, Touch::OtherCopy}) {
    for (const Road road : {Road::Undo, Road::Delete, Road::Restore}) {
      SCOPED_TRACE(QStringLiteral("touch %1, road %2").arg(static_cast<int>(touch)).arg(static_cast<int>(road)).toStdString());
      QDir(app).removeRecursively();
      window.reset();
      window.state.project_root = project;
      write(project + "/a.txt", "a");
      std::optional<QString> point;
      {
        auto snapshots = make();
        point = snapshots->store_project_snapshot();
        snapshots->close();
      }
      ASSERT_TRUE(point);
      const std::vector<ChatMessage> stored = {user("ilk"), reply("ilk cevap"), ChatMessage::new_chat_marker(2),
                                               ChatMessage::user_turn(password, "builder", "", point, {}, 1700000003),
                                               reply("tamam")};
      json record = {{"last_project", project.toStdString()}};
      record["chat_messages"] = normalize_session_chat_messages(stored_chat_messages(stored));
      ASSERT_TRUE(write_session_file(project_file(), record));
      ASSERT_TRUE(write_session_file(QDir(app).filePath("session.json"), json{{"last_project", project.toStdString()}}));
      auto sessions = make();
      // The start-up offer of the restore point is declined.
      load(*sessions);
      ASSERT_TRUE(pump_until([&] { return !sessions->startup_restore_running(); }));
      window.agree_to_restore = true;
      ASSERT_EQ(window.chat.size(), 5u);
      const HistoryListing listing = listed(*sessions);
      ASSERT_EQ(listing.threads.size(), 2u);
      sessions->flush();

      const QByteArray native = QFile::encodeName(project_file());
      const StoredIdentity before = stored_identity(project_file());
      wait_past_change_time(project_file());
      const QString link = project_file() + ".backup-link";
      switch (touch) {
        case Touch::SameMode: {
          struct stat st {};
          ASSERT_EQ(::stat(native.constData(), &st), 0);
          ASSERT_EQ(::chmod(native.constData(), st.st_mode & 07777), 0);
          break;
        }
        case Touch::Touched:
          ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), nullptr, 0), 0);
          break;
        case Touch::HardLink:
          ASSERT_EQ(::link(native.constData(), QFile::encodeName(link).constData()), 0);
          break;
        case Touch::Attribute:
          if (::setxattr(native.constData(), "user.zelo.backup", "1", 1, 0) != 0) {
            // The file system keeps no such attributes: a mode set again
            // stands in for it.
            struct stat st {};
            ASSERT_EQ(::stat(native.constData(), &st), 0);
            ASSERT_EQ(::chmod(native.constData(), st.st_mode & 07777), 0);
          }
          break;
        case Touch::OtherCopy: {
          std::vector<ChatMessage> theirs = chat_messages_from_normalised(record["chat_messages"]);
          theirs.push_back(user("öteki pencere"));
          json changed = record;
          changed["chat_messages"] = normalize_session_chat_messages(stored_chat_messages(theirs));
          ASSERT_TRUE(write_session_file(project_file(), changed));
          break;
        }
      }
      ASSERT_NE(stored_identity(project_file()), before) << "the file's identity moved";

      // The user's change: the exchange that held the password goes.
      switch (road) {
        case Road::Undo:
          ASSERT_TRUE(sessions->drop_last_exchange());
          ASSERT_EQ(window.chat.size(), 3u);
          break;
        case Road::Delete:
          ASSERT_EQ(deleted(*sessions, listing.threads[1]).kind,
                    DeleteThreadOutcome::Kind::Deleted);
          break;
        case Road::Restore:
          sessions->restore_to_message(window.chat[3].message_key);
          ASSERT_TRUE(pump_until([&] { return !sessions->restore_running(); }));
          break;
      }
      sessions->save_now();
      sessions->flush();
      scheduler.advance(std::chrono::milliseconds(0));
      sessions->save_now();
      sessions->flush();
      const QByteArray bytes = bytes_of(project_file());
      const bool kept_both = touch == Touch::OtherCopy;
      EXPECT_EQ(window.lines.filter("Another window of Zelo AI Agent changed").size(), kept_both ? 1 : 0)
          << window.lines.join("\n").toStdString();
      QStringList in_memory;
      for (const ChatMessage& m : window.chat) in_memory << m.content;
      if (kept_both && road == Road::Delete) {
        // That copy's entry joined the conversation the user deleted: a
        // deletion takes the conversation whole, as stored when it runs.
        EXPECT_FALSE(bytes.contains("öteki pencere"));
        EXPECT_FALSE(in_memory.contains("öteki pencere"));
      } else if (kept_both) {
        // That copy's chat stays, but for the exchange it had read from
        // this one, which the user took out.
        EXPECT_TRUE(bytes.contains("öteki pencere"));
        EXPECT_TRUE(in_memory.contains("öteki pencere"));
      }
      EXPECT_FALSE(bytes.contains(password.toUtf8())) << "the user's change stands on disk";
      EXPECT_FALSE(in_memory.contains(password)) << "and in memory";
      EXPECT_TRUE(in_memory.contains("ilk cevap"));
      sessions->close();
      QFile::remove(link);
    }
  }
}

// Two copies started on a full application folder (neither could make its
// lock): X's exchange, made while the folder is full, is stored nowhere,
// and its close would say so. Room again: Y takes the lock and saves two
// turns; X, closed first, keeps its chat in a file of its own; the next
// start takes it in as another conversation after Y's, says so, and the
// file goes. Nothing of either chat is lost.
TEST_F(SessionManagerTest, TheChatOfACopyWithoutTheFolderIsTakenInAtTheNextStart) {
  FillableFolder folder;
  if (!folder.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here, so no folder can be filled";
  const QString home = folder.path();
  QDir().mkpath(home + "/sessions");
  json record = {{"last_project", project.toStdString()}};
  record["chat_messages"] = normalize_session_chat_messages(stored_chat_messages({user("önceki"), reply("önceki cevap")}));
  ASSERT_TRUE(write_session_file(project_session_file_path(home, project), record));
  ASSERT_TRUE(write_session_file(home + "/session.json", json{{"last_project", project.toStdString()}}));
  folder.fill();
  config::AppInstanceLock lock_x(home);
  config::AppInstanceLock lock_y(home);
  ASSERT_EQ(lock_x.acquire(), config::AppInstanceLock::State::Unavailable);
  ASSERT_EQ(lock_y.acquire(), config::AppInstanceLock::State::Unavailable);
  RecordingSessionWindow window_x{scheduler};
  RecordingSessionWindow window_y{scheduler};
  auto x = copy_on_folder(window_x, home, lock_x);
  auto y = copy_on_folder(window_y, home, lock_y);
  ASSERT_EQ(window_x.chat.size(), 2u);

  const auto turn = [](SessionManager& sessions, RecordingSessionWindow& w, const QString& text) {
    {
      std::lock_guard lock(w.chat_mutex);
      w.chat.push_back(user(text));
      w.chat.push_back(reply(text + " cevap"));
    }
    sessions.save_now();
    sessions.flush();
  };
  turn(*x, window_x, QStringLiteral("x soru"));
  const std::optional<QString> lost = x->chat_not_stored();
  ASSERT_TRUE(lost) << "a full folder: the chat is on disk nowhere, and the close says so";
  EXPECT_TRUE(lost->contains("No space left on device")) << lost->toStdString();

  folder.free_room();
  turn(*y, window_y, QStringLiteral("y bir"));
  EXPECT_EQ(lock_y.state(), config::AppInstanceLock::State::Held);
  turn(*y, window_y, QStringLiteral("y iki"));
  // X closes first, without the lock.
  x->save_now();
  EXPECT_FALSE(x->chat_not_stored()) << "kept in a file of its own";
  x->close();
  const SessionFiles files(home);
  ASSERT_EQ(files.kept_paths(project).size(), 1);
  y->save_now();
  y->close();
  lock_y.release();
  lock_x.release();

  RecordingSessionWindow window_z{scheduler};
  auto z = std::make_unique<SessionManager>(window_z, home);
  z->load_session();
  ASSERT_TRUE(pump_until([&] { return !z->reading(); }));
  QStringList in_memory;
  for (const ChatMessage& m : window_z.chat) in_memory << m.content;
  const QStringList expected = {"önceki", "önceki cevap", "y bir", "y bir cevap", "y iki", "y iki cevap",
                                QString(kNewChatMarkerText), "x soru", "x soru cevap"};
  EXPECT_EQ(in_memory, expected);
  QStringList on_disk;
  const json stored_now = read(project_session_file_path(home, project));
  for (const json& m : stored_now["chat_messages"]) on_disk << QString::fromStdString(m["content"]);
  EXPECT_EQ(on_disk, expected);
  EXPECT_EQ(window_z.lines.filter("could not save was found and kept as another conversation").size(), 1);
  EXPECT_TRUE(files.kept_paths(project).isEmpty()) << "taken in, the file goes";
  z->close();
  x.reset();
  y.reset();
}

// A copy without the folder that still runs writes its own file again at
// each save: the holder's load leaves that file where it is (taking it in
// now would split that copy's conversation or add it twice) and takes it in
// once that copy has ended. A file named in an older form is taken in.
TEST_F(SessionManagerTest, AChatKeptByACopyThatStillRunsIsTakenInOnlyOnceItEnds) {
  json record = {{"last_project", project.toStdString()}};
  record["chat_messages"] = normalize_session_chat_messages(stored_chat_messages({user("önceki"), reply("önceki cevap")}));
  ASSERT_TRUE(write_session_file(project_file(), record));
  ASSERT_TRUE(write_session_file(app + "/session.json", json{{"last_project", project.toStdString()}}));
  QProcess other_copy;
  other_copy.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(other_copy.waitForStarted(static_cast<int>(test::kHangGuard.count() * 1000)));
  const std::optional<common::ProcessMark> mark = common::ProcessMark::of(other_copy.processId());
  ASSERT_TRUE(mark);
  QString stem = QFileInfo(project_file()).fileName();
  stem.chop(5);
  const QString folder = QFileInfo(project_file()).path() + "/";
  const QString live = folder + stem + ".kept-" + mark->name_part() + "-0a1b2c3d.json";
  const QString older = folder + stem + ".kept-1b2c3d4e-5f6a.json";
  const auto keep = [](const QString& path, const QString& text) {
    json kept;
    kept["chat_messages"] = normalize_session_chat_messages(stored_chat_messages({user(text), reply(text + " cevap")}));
    ASSERT_TRUE(write_session_file(path, kept));
  };
  keep(live, QStringLiteral("çalışan kopya"));
  keep(older, QStringLiteral("eski biçim"));
  const auto chat_of = [](const RecordingSessionWindow& w) {
    QStringList texts;
    for (const ChatMessage& m : w.chat) texts << m.content;
    return texts;
  };

  auto sessions = make();
  load(*sessions);
  EXPECT_TRUE(chat_of(window).contains("eski biçim")) << chat_of(window).join("|").toStdString();
  EXPECT_FALSE(chat_of(window).contains("çalışan kopya")) << "that copy still runs";
  EXPECT_TRUE(QFileInfo::exists(live));
  EXPECT_FALSE(QFileInfo::exists(older)) << "taken in, the file goes";
  sessions->close();
  sessions.reset();

  other_copy.kill();
  ASSERT_TRUE(other_copy.waitForFinished(static_cast<int>(test::kHangGuard.count() * 1000)));
  RecordingSessionWindow next{scheduler};
  auto again = std::make_unique<SessionManager>(next, app);
  load(*again);
  const QStringList texts = chat_of(next);
  EXPECT_EQ(texts.count("eski biçim"), 1) << texts.join("|").toStdString();
  EXPECT_EQ(texts.count("çalışan kopya"), 1) << texts.join("|").toStdString();
  EXPECT_FALSE(QFileInfo::exists(live)) << "that copy ended: its chat is in the project's file now";
  again->close();
}

// A terminal command's result belongs to the conversation that was the chat
// when the command started. Real bash runs `cat gate` on a fifo the test
// writes to once the chat has (or has not) become another conversation, so
// the result comes after the change and never by a timing chance.
class TerminalResultConversationTest : public SessionManagerTest {
 protected:
  void SetUp() override {
    SessionManagerTest::SetUp();
    window.state.project_root = project;
    sessions = make();
    load(*sessions);
    history.set_door(sessions->chat_door());
    shell = std::make_unique<terminal::Terminal>(project);
    controller = test::make_project_terminal_controller(shell.get(), project, workbench, clock);
    agent::TerminalResultCollectorDeps deps;
    deps.scheduler = &scheduler;
    deps.history = &history;
    deps.clock = &clock;
    deps.tell = [this](const QString& line) { told << line; };
    collector = std::make_unique<agent::TerminalResultCollector>(std::move(deps));
    controller->configure_run_callback([this](const terminal::TerminalRunEvent& e) {
      collector->add_run_event(e);
      std::lock_guard lock(runs_mutex);
      if (e.kind == terminal::TerminalRunEvent::Kind::Started) ++started;
      if (e.kind == terminal::TerminalRunEvent::Kind::Finished) ++finished;
    });
    collector->_schedule_terminal_output_queue_poll();
    ASSERT_EQ(::mkfifo(QDir(project).filePath("gate").toLocal8Bit().constData(), 0600), 0);
  }
  void TearDown() override {
    controller->shutdown();
    collector.reset();
    controller.reset();
    shell.reset();
    sessions.reset();
  }
  int count(const int& n) {
    std::lock_guard lock(runs_mutex);
    return n;
  }
  // Starts `command` (it reads the fifo), waits until the terminal has
  // reported its start, runs `change`, then lets the command print and end
  // and the collector make its result.
  void run_across(const QString& command, const std::function<void()>& change) {
    const int before = count(started);
    ASSERT_TRUE(controller->execute_command(command));
    ASSERT_TRUE(test::wait_until([&] { return count(started) > before; }, std::chrono::seconds(30)));
    change();
    {
      QFile gate(QDir(project).filePath("gate"));
      ASSERT_TRUE(gate.open(QIODevice::WriteOnly));  // the reader has it open: cat is running
      gate.write("done\n");
    }
    ASSERT_TRUE(test::wait_until([&] { return count(finished) > before; }, std::chrono::seconds(30)));
    while (collector->queued_events() > 0) scheduler.advance(std::chrono::milliseconds(50));
    scheduler.advance(std::chrono::milliseconds(agent::TerminalResultCollector::kIdleFinalizeMs));
  }
  QStringList results() const {
    QStringList out;
    for (const ChatMessage& m : history.snapshot())
      if (m.content.startsWith("[TERMINAL_RESULT]")) out << m.content;
    return out;
  }

  std::unique_ptr<SessionManager> sessions;
  ChatHistory history;
  std::shared_ptr<test::FakeWorkbench> workbench = std::make_shared<test::FakeWorkbench>();
  std::unique_ptr<terminal::Terminal> shell;
  std::unique_ptr<terminal::TerminalController> controller;
  std::unique_ptr<agent::TerminalResultCollector> collector;
  std::mutex runs_mutex;
  int started = 0;
  int finished = 0;
  QStringList told;
};

// A follow-up of a conversation (one waiting for a command's end, say) is
// kept from starting in the chat that replaced it or took its exchange out;
// a request sent in the same conversation keeps it.
TEST_F(SessionManagerTest, AChangeThatReplacesTheConversationKeepsItsScheduledFollowUpFromStarting) {
  auto sessions = make();
  load(*sessions);
  struct Case {
    const char* why;
    std::function<void()> change;
    bool stops;
  };
  const std::vector<Case> cases = {
      {"a request is sent", [&] { sessions->submit(ChatChange::Send, [] {}); }, false},
      {"New Chat", [&] { sessions->submit(ChatChange::NewChat, [] {}); }, true},
      {"Clear", [&] { sessions->submit(ChatChange::Clear, [] {}); }, true},
      {"Load this chat", [&] { ASSERT_TRUE(sessions->load_thread({user("an older question")})); }, true},
      {"Undo of the last exchange",
       [&] {
         window.chat.push_back(user("the question"));
         window.chat.push_back(reply("its reply"));
         ASSERT_TRUE(sessions->drop_last_exchange());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    window.calls.clear();
    c.change();
    EXPECT_EQ(window.calls.contains("stop turn"), c.stops) << window.calls.join(" | ").toStdString();
  }
}

TEST_F(TerminalResultConversationTest, AResultThatComesAfterTheChatBecameAnotherConversationIsNotAdded) {
  struct Case {
    const char* why;
    std::function<void()> change;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"nothing changes", [] {}, false},
      {"a request is sent meanwhile", [&] { sessions->submit(ChatChange::Send, [] {}); }, false},
      {"New Chat", [&] { sessions->submit(ChatChange::NewChat, [] {}); }, true},
      {"Clear", [&] { sessions->submit(ChatChange::Clear, [] {}); }, true},
      {"Load this chat", [&] { ASSERT_TRUE(sessions->load_thread({user("an older question")})); }, true},
      {"Undo of the last exchange",
       [&] {
         window.chat.push_back(user("the question that ran it"));
         window.chat.push_back(reply("its reply"));
         ASSERT_TRUE(sessions->drop_last_exchange());
       },
       true},
      {"a project switch reads the project's chat",
       [&] {
         bool read = false;
         sessions->load_project_chat(project, [&](std::optional<ReadChat>) { read = true; });
         ASSERT_TRUE(pump_until([&] { return read && !sessions->reading(); }));
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const QString command = QStringLiteral("cat gate # %1").arg(++n);
    history.clear();
    told.clear();
    run_across(command, c.change);
    if (c.replaced) {
      EXPECT_TRUE(results().isEmpty());
      EXPECT_EQ(told, QStringList{QStringLiteral("The result of `%1` came after another chat was shown; it was not "
                                                 "added to this chat.")
                                      .arg(command)});
    } else {
      EXPECT_EQ(results(), QStringList{QStringLiteral("[TERMINAL_RESULT] %1\n[status] ok (exit_code=0)\n```\ndone\n```")
                                           .arg(command)});
      EXPECT_TRUE(told.isEmpty());
    }
  }
}

}  // namespace
}  // namespace zelo::session
