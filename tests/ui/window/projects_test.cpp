// Projects in the real window: start-up projects under the (redirected)
// home folder, switching projects with their stored chats, Open and Close
// Folder, and a folder whose name is shell syntax.
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QTest>
#include <future>
#include <thread>

#include "core/config/recent_manager.h"
#include "core/terminal/terminal.h"
#include "ui/chat/chat_transcript.h"
#include "ui/controllers/controller_facade.h"
#include "core/engine/ai_engine.h"
#include "core/terminal/terminal.h"
#include "ui/dialogs/startup_project_dialog.h"
#include "ui/window/menu_bar.h"
#include "project_fixture.h"

namespace zelo::test::window {
namespace {

// Drives the real window through creating, opening, switching and closing projects, with the empty
// folders alpha and beta made anew for each test. A test may put stored chats into the fixture's
// session, then acts through the window or its dialogs and compares the root, the transcript, the
// chat history and the recorded session writes. Opening a project has two stages: the call settles
// the root, and the stored chat is shown later, so the chat checks mostly follow opened() or
// shown(). The transcript and the history are checked apart because they differ on purpose: a line
// such as "Project opened" is shown but is no message of the history.
class ProjectsTest : public ProjectWindowTest {
 protected:
  QString projects_root() const { return user_home.file(QStringLiteral("ZeloAiEditorProject")); }
  QString terminal_folder() const {
    return window->services().ai_engine().terminal().get_working_directory();
  }
  // Opened, and its stored chat shown (its lines are made off the UI thread).
  bool opened(const QString& folder) {
    // A refused opening returns false without waiting, because the second half is then skipped;
    // SwitchingAsksBeforeDroppingUnsavedEdits relies on that for its Cancel.
    return window->open_recent_item(folder, QStringLiteral("folder")) && shown();
  }
  // Needed on its own after _open_folder(), which returns before the stored chat is on screen.
  bool shown() { return run_until([&] { return !window->chat_loading(); }); }

  // The two temporary folders stay declared above the paths: members are initialised in order of
  // declaration, and project_a and project_b call file() on them.
  TempDir a_dir;
  TempDir b_dir;
  QString project_a = a_dir.file(QStringLiteral("alpha"));
  QString project_b = b_dir.file(QStringLiteral("beta"));

  // The folders are made here and not in a constructor because ASSERT_TRUE returns from the
  // function it stands in, which a constructor does not allow.
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(project_a));
    ASSERT_TRUE(QDir().mkpath(project_b));
  }
};

TEST_F(ProjectsTest, CreateMakesTheNextNumberedProjectUnderTheHomeFolder) {
  auto& w = make_window();
  advance_to(850);  // the dialog, 350 ms after the session load
  auto* dialog = w.startup_project_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->name_entry()->text(), "Proje1");
  dialog->create_project();

  const QString project = QDir(projects_root()).filePath(QStringLiteral("Proje1"));
  EXPECT_TRUE(QFileInfo(project).isDir());
  EXPECT_EQ(root(), project);
  EXPECT_EQ(w.startup_project_dialog(), nullptr) << "closed after the create";
  EXPECT_TRUE(chat_text().endsWith(QStringLiteral("System: New project created - Proje1"))) << text(chat_text());
  EXPECT_EQ(w.services().recent_manager()->get_recent_folders().front().path, project);
  EXPECT_EQ(terminal_folder(), project);
  // The suggested number is worked out again on each call: Proje1 before the create, Proje2 after
  // it.
  EXPECT_EQ(w._get_next_startup_project_name(), "Proje2");
  w._show_startup_project_dialog_if_needed();
  EXPECT_EQ(w.startup_project_dialog(), nullptr) << "once per run";
}

TEST_F(ProjectsTest, CreateRefusesWhatItCannotMakeAndMakesNothing) {
  auto& w = ready_window();
  // Gives the first refusal a name to clash with, and makes the projects folder exist, so that the
  // listing has one entry to compare.
  ASSERT_TRUE(QDir().mkpath(QDir(projects_root()).filePath(QStringLiteral("demo"))));
  const auto listing = [&] { return QDir(projects_root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); };
  const QStringList before = listing();

  // Leading spaces and trailing dots and spaces are cut before the name is compared: "  demo. ."
  // becomes "demo", which exists, and the error quotes the cut name.
  const auto taken = w._create_startup_project(QStringLiteral("  demo. ."));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "A project named 'demo' already exists.");
  // Lower case on purpose: the reserved device names are matched without regard to case.
  EXPECT_EQ(w._create_startup_project(QStringLiteral("con")).error(), "Project name is reserved by Windows.");
  EXPECT_EQ(w._create_startup_project(QStringLiteral("a/b")).error(), "Project name contains invalid characters.");
  // Nothing is left of "..." once its dots are cut, so the message is the one for a missing name,
  // not for invalid characters.
  EXPECT_EQ(w._create_startup_project(QStringLiteral("...")).error(), "Project name is required.");
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(root(), std::nullopt);

  // A file where the projects folder should be.
  ASSERT_TRUE(QDir(projects_root()).removeRecursively());
  // With a plain file at that path the folder cannot be made; the real folder had to be removed
  // first to free the name.
  user_home.write(QStringLiteral("ZeloAiEditorProject"), "not a folder");
  const auto blocked = w._create_startup_project(QStringLiteral("Proje1"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().startsWith(QStringLiteral("Could not prepare project folder: [Errno 17] File exists")))
      << text(blocked.error());
  EXPECT_EQ(root(), std::nullopt);
}

TEST_F(ProjectsTest, CreateErrorsShowInTheDialog) {
  auto& w = make_window();
  advance_to(850);
  // Made while the dialog is already up, so the clash can only be found by a check at the moment
  // of the create.
  ASSERT_TRUE(QDir().mkpath(QDir(projects_root()).filePath(QStringLiteral("taken"))));
  auto* dialog = w.startup_project_dialog();
  ASSERT_NE(dialog, nullptr);
  dialog->name_entry()->setText(QStringLiteral("taken"));
  dialog->create_project();
  EXPECT_EQ(w.startup_project_dialog(), dialog) << "stays open";
  EXPECT_EQ(dialog->feedback_label()->text(), "A project named 'taken' already exists.");
}

// The old project's chat is saved under its own project first, and never
// follows into a project that has none stored.
TEST_F(ProjectsTest, SwitchingToAProjectWithoutStoredChatClearsTheChat) {
  auto& w = ready_window();
  ASSERT_TRUE(opened(project_a));
  chat_exchange(QStringLiteral("question for A"), QStringLiteral("answer of A"));
  // Drops the writes of the steps so far, so that the count below is of the switch alone.
  session->writes.clear();

  ASSERT_TRUE(opened(project_b));
  ASSERT_EQ(session->writes.size(), 1u) << "the old project is saved first";
  EXPECT_EQ(session->writes[0].project, project_a);
  EXPECT_EQ(session->writes[0].chat.size(), 2u);
  // The history is empty although the transcript has a line: "Project opened" is display text,
  // which is why the save below writes no message for beta.
  EXPECT_EQ(history_roles(), "");
  EXPECT_EQ(chat_text(), "System: Project opened - beta");

  w.save_session();
  EXPECT_EQ(session->writes.back().project, project_b);
  EXPECT_TRUE(session->writes.back().chat.empty()) << "B's file receives nothing of A";
  EXPECT_EQ(terminal_folder(), project_b);
  // One read for each opening, in order; saving does not read the stored chat again.
  EXPECT_EQ(session->project_chat_loads, (QStringList{project_a, project_b}));
}

TEST_F(ProjectsTest, TheFirstProjectOpenedKeepsTheChatOfNoProject) {
  ready_window();
  chat_exchange(QStringLiteral("before any project"), QStringLiteral("reply"));
  ASSERT_TRUE(opened(project_a));
  // One letter for each message in order: u for the user, a for the assistant, and s for a system
  // message in later tests.
  EXPECT_EQ(history_roles(), "ua");
  EXPECT_TRUE(chat_text().startsWith(QStringLiteral("You: before any project"))) << text(chat_text());
  EXPECT_EQ(session->saves, 0) << "no project was open to save";
}

TEST_F(ProjectsTest, AStoredChatIsReplayedWithRestoreButtons) {
  auto& w = ready_window();
  // Held in a variable because its message_key is compared with the restore keys at the end.
  const auto user = session::ChatMessage::user_turn(QStringLiteral("hello B"), "chat", "", {}, {}, 1);
  session->stored_chats[project_b] = {user, session::ChatMessage::assistant_reply(QStringLiteral("hi from B"), 2)};
  ASSERT_TRUE(opened(project_a));
  // Gives alpha a chat of its own, so that the checks below also show that the replay replaces it
  // and does not append to it.
  chat_exchange(QStringLiteral("question for A"), QStringLiteral("answer of A"));

  ASSERT_TRUE(opened(project_b));
  EXPECT_EQ(w.chat_messages()->snapshot(), session->stored_chats[project_b]);
  // Only the user's line has the restore mark, which matches the single key checked next.
  EXPECT_EQ(chat_text(), "↺ You: hello B\n\nAI: hi from B\n\nSystem: Project opened - beta") << text(chat_text());
  EXPECT_EQ(w.chat_history->restore_keys(), QStringList{user.message_key});
}

TEST_F(ProjectsTest, OpenFolderWithHistoryResetStartsANewThread) {
  auto& w = ready_window();
  session->stored_chats[project_b] = {session::ChatMessage::user_turn(QStringLiteral("old"), "chat", "", {}, {}, 1),
                                      session::ChatMessage::assistant_reply(QStringLiteral("reply"), 2)};
  ASSERT_TRUE(opened(project_a));
  chat_exchange(QStringLiteral("question for A"), QStringLiteral("answer of A"));

  dialogs->chosen = project_b;
  ASSERT_TRUE(w._open_folder(/*reset_history=*/true) && shown());
  EXPECT_EQ(history_roles(), "uas") << "the stored threads stay, a new-chat marker follows";
  EXPECT_EQ(w.chat_messages()->snapshot().back().content, "New chat started.");
  // The history holds three messages, yet the transcript starts over with this one line; the old
  // thread is kept but not shown.
  EXPECT_EQ(chat_text(), "System: Project changed to beta. History cleared.");

  // A folder without a stored chat: nothing to keep, no marker.
  dialogs->chosen = project_a;
  // The switch away from alpha may have stored its chat, so the entry is removed to make this
  // opening find none.
  session->stored_chats.erase(project_a);
  ASSERT_TRUE(w._open_folder());
  EXPECT_EQ(history_roles(), "");
}

// The transcript's copy of a stored chat comes with it from the reading
// thread; whether it is shown or not, its entries are freed off the UI
// thread, where freeing tens of thousands of them is one long slice.
TEST_F(ProjectsTest, TheTranscriptsCopyOfAStoredChatIsFreedOffTheUiThread) {
  // The transcript column leaves out the restore marks, which are removed from the shown text
  // before the comparison.
  struct Case {
    const char* road;
    bool reset_history;
    const char* transcript;
  };
  const Case cases[] = {
      {"opened: the copy is shown", false, "You: hello B\n\nAI: hi from B\n\nSystem: Project opened - beta"},
      {"opened with the history reset: the copy is not shown", true,
       "System: Project changed to beta. History cleared."},
  };
  auto& w = ready_window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    const std::vector<session::ChatMessage> stored = {
        session::ChatMessage::user_turn(QStringLiteral("hello B"), "chat", "", {}, {}, 1),
        session::ChatMessage::assistant_reply(QStringLiteral("hi from B"), 2)};
    session->stored_chats[project_b] = stored;
    // Made anew in each pass, since a promise can be fulfilled only once.
    std::promise<std::thread::id> freed_on;
    // The deleter runs on whichever thread drops the last reference, and that is how the test
    // learns where the entries are freed. It holds freed_on by reference, so the promise must
    // outlive the entries; the wait below sees to that. The thread is reported after the delete,
    // so a ready future means the freeing is over.
    session->stored_shown[project_b] = std::shared_ptr<const std::vector<session::ChatMessage>>(
        new std::vector<session::ChatMessage>(stored), [&](const std::vector<session::ChatMessage>* entries) {
          delete entries;
          freed_on.set_value(std::this_thread::get_id());
        });
    // In the second pass the window still has beta open from the first; going back to alpha makes
    // the next opening a real switch.
    ASSERT_TRUE(opened(project_a));
    dialogs->chosen = project_b;
    ASSERT_TRUE(w._open_folder(c.reset_history) && shown());
    EXPECT_EQ(chat_text().remove(QStringLiteral("↺ ")), QString::fromUtf8(c.transcript)) << text(chat_text());
    std::future<std::thread::id> freed = freed_on.get_future();
    // The limit turns a copy that is never freed into a failure; get() alone would block for good.
    ASSERT_EQ(freed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The test body runs on the UI thread, so its own id is the one that must not come back.
    EXPECT_NE(freed.get(), std::this_thread::get_id());
  }
}

TEST_F(ProjectsTest, OpenFolderCancelledOrRefusedChangesNothing) {
  auto& w = ready_window();
  ASSERT_TRUE(opened(project_a));
  const QString before = chat_text();
  dialogs->chosen.reset();
  EXPECT_FALSE(w._open_folder());
  EXPECT_EQ(chat_text(), before) << "no line for a cancelled chooser";
  EXPECT_EQ(root(), project_a);

  dialogs->chosen = a_dir.write(QStringLiteral("plain.txt"), "a file, not a folder");
  EXPECT_FALSE(w._open_folder());
  // Unlike a cancelled chooser, a path that is refused gets a line in the chat; alpha stays open
  // in both cases.
  EXPECT_TRUE(chat_text().endsWith(QStringLiteral("System Error: Could not change project folder.")));
  EXPECT_EQ(root(), project_a);
}

TEST_F(ProjectsTest, CloseFolderSavesClearsAndThenWritesItsLines) {
  auto& w = ready_window();
  ASSERT_TRUE(opened(project_b));
  chat_exchange(QStringLiteral("question"), QStringLiteral("answer"));
  const QString file = QDir(project_b).filePath(QStringLiteral("main.py"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("print(1)\n");
  f.close();
  w._on_file_select(file);
  ASSERT_EQ(editor_text(), "print(1)\n");
  session->writes.clear();

  w.window_commands()._close_folder();
  ASSERT_EQ(session->writes.size(), 1u);
  EXPECT_EQ(session->writes[0].project, project_b);
  // Both messages are in the write, so the save ran before the chat was cleared.
  EXPECT_EQ(session->writes[0].chat.size(), 2u);
  EXPECT_EQ(root(), std::nullopt);
  EXPECT_EQ(history_roles(), "");
  EXPECT_EQ(chat_text(), "System: Project 'beta' closed.\nSystem: No active project. History cleared.");
  EXPECT_EQ(editor_text(), "");
  EXPECT_EQ(w.current_file(), std::nullopt);
  EXPECT_EQ(w.sidebar->header->text(), "Explorer");
  EXPECT_EQ(text(w.menu_bar->title()), "Zelo AI Agent - v2.0 (Beta)");
  EXPECT_EQ(terminal_folder(), project_b) << "the terminal keeps its folder";
  EXPECT_FALSE(w.services().recent_manager()->get_recent_folders().empty()) << "recent items stay";

  w.window_commands()._close_folder();  // no project: nothing
  // The count is still one: a second close with no project open saves nothing.
  EXPECT_EQ(session->writes.size(), 1u);
}

TEST_F(ProjectsTest, SwitchingAsksBeforeDroppingUnsavedEdits) {
  auto& w = ready_window();
  ASSERT_TRUE(opened(project_a));
  // Sent as key presses because setting the plain text of a Qt editor leaves its document
  // unmodified, and there would be nothing to ask about.
  QTest::keyClicks(w.editor_text, QStringLiteral("typed, never saved"));
  ASSERT_TRUE(w.editor_text->document()->isModified());

  dialogs->save_choice = ui::dialogs::SaveChoice::Cancel;
  EXPECT_FALSE(opened(project_b));
  EXPECT_EQ(root(), project_a);
  EXPECT_EQ(editor_text(), "typed, never saved");
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, "Unsaved Changes");

  dialogs->save_choice = ui::dialogs::SaveChoice::Discard;
  EXPECT_TRUE(opened(project_b));
  EXPECT_EQ(editor_text(), "");
}

// The folder name is shell syntax: the terminal takes it as a folder, and
// nothing in it ever runs.
TEST_F(ProjectsTest, AFolderNamedLikeShellCodeOpensAndRunsNothing) {
  auto& w = ready_window();
  // The quote is the trap: if the path were pasted between single quotes, the one after "a" would
  // end the string and $(touch pwned) would run as a command.
  const QString hostile = a_dir.file(QStringLiteral("a'$(touch pwned)b"));
  ASSERT_TRUE(QDir().mkpath(hostile));
  ASSERT_TRUE(opened(hostile));
  EXPECT_EQ(root(), hostile);
  EXPECT_EQ(terminal_folder(), hostile);
  // Runs a real command in the folder, so a badly quoted name would be expanded here at the
  // latest.
  const auto pwd = w.services().ai_engine().terminal().execute_command(QStringLiteral("pwd"));
  ASSERT_TRUE(pwd.has_value());
  EXPECT_TRUE(pwd->contains(hostile)) << text(*pwd);
  // touch with a bare name writes to the current folder of its shell, so each folder that could
  // have been current is searched with its subfolders.
  for (const QString& folder : {hostile, a_dir.path(), home.path(), QDir::currentPath()}) {
    QDirIterator it(folder, {QStringLiteral("pwned")}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext()) << text(folder);
  }
  EXPECT_TRUE(chat_text().endsWith(QStringLiteral("System: Project opened - a'$(touch pwned)b")));
}

// A stored chat that cannot be read counts as none: the other project's
// chat is cleared and the window goes on.
TEST_F(ProjectsTest, AnUnreadableStoredChatCountsAsNone) {
  auto& w = ready_window();
  ASSERT_TRUE(opened(project_a));
  chat_exchange(QStringLiteral("question for A"), QStringLiteral("answer of A"));
  // Set only after alpha is open, so that the read for beta is the one that throws.
  session->load_project_chat_throws = true;
  ASSERT_TRUE(opened(project_b));
  EXPECT_EQ(history_roles(), "");
  EXPECT_EQ(chat_text(), "System: Project opened - beta");
  w.save_session();
  // The failed read must not leave alpha's messages behind to be saved under beta.
  EXPECT_TRUE(session->writes.back().chat.empty());
}

}  // namespace
}  // namespace zelo::test::window
