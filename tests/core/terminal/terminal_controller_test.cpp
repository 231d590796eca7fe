// The terminal controller over a recording panel and window, with real bash
// in temporary projects: the order of accepted commands, the repeat guard on
// a fake clock, the root sync that spares a shell already at the root, the
// run command quoted for names a model or a cloned repository may bring,
// and the messages of each failure.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/terminal/run_file_command.h"
#include "core/terminal/terminal.h"
#include "core/terminal/terminal_controller.h"
#include "core/terminal/written_file_trackers.h"
#include "core/terminal/terminal_panel_port.h"
#include "core/terminal/terminal_workbench_port.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/terminal_fakes.h"
#include "support/wait_until.h"
#include "support/temp_dir.h"

namespace zelo::terminal {
namespace {

using namespace std::chrono_literals;
using test::FakePanel;
using test::FakeWorkbench;
using test::wait_until;

// Builds a controller over whichever parts a test asks for and keeps the shells, the panel and the
// window as members, so a test can act on them directly and compare what the controller did.
class TerminalControllerTest : public test::TempProjectTest {
 protected:
  // Parts to leave out for the failure cases; by default a test gets a shell, a panel and a
  // project.
  struct Setup {
    bool shell = true;
    bool panel = true;
    bool project = true;
  };

  TerminalController& make(Setup setup) {
    // Without a shell the pointer handed over below is null, which is how the controller learns
    // that no terminal is available.
    if (setup.shell) shell = std::make_unique<Terminal>(project.path());
    TerminalControllerDeps deps;
    // A borrowed pointer: the fixture owns the shell, so the controller has to be destroyed before
    // it.
    deps.terminal = shell.get();
    // Looked up at the moment of the call, so a test may create the shared terminal after the
    // controller; until then the answer is null.
    deps.shared_terminal = [this] { return shared.get(); };
    // The flag is copied into the lambda, because setup is a parameter and is gone when the
    // controller asks later.
    deps.project_root = [this, with_project = setup.project]() -> std::optional<QString> {
      if (!with_project) return std::nullopt;
      return project.path();
    };
    deps.workbench = workbench;
    deps.clock = &clock;
    controller = std::make_unique<TerminalController>(std::move(deps));
    if (setup.panel) controller->attach_panel(panel);
    return *controller;
  }

  // Waits for the completion record of a command sent without waiting.
  std::optional<CommandCompletion> completion_of(Terminal& t, const QString& command) {
    std::optional<CommandCompletion> record;
    // Reading a record also removes it, so the successful try must store it right away. If the
    // wait runs out, the result stays empty and the caller's comparison fails.
    wait_until([&] { return (record = t.consume_completed_command_metadata(command)).has_value(); });
    return record;
  }

  // The controller goes first because it points into the shell. Tests also call this halfway to
  // build a second setup; the run at the end then resets again, which does no harm on empty
  // pointers.
  void TearDown() override {
    controller.reset();
    shell.reset();
    shared.reset();
  }

  test::FakeClock clock;
  // Holds work posted to the UI thread until run_all, so a test can look at the state before and
  // after that work.
  test::ScopedRecordingPoster poster;
  std::shared_ptr<FakeWorkbench> workbench = std::make_shared<FakeWorkbench>();
  std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();
  std::unique_ptr<Terminal> shell;
  std::unique_ptr<Terminal> shared;
  std::unique_ptr<TerminalController> controller;
};

// Time moves only by the steps below, so the quarter second is tested to the millisecond without
// real waiting.
TEST_F(TerminalControllerTest, RepeatGuardDropsTheSameTextWithinAQuarterSecondOnly) {
  auto& c = make({.shell = false});
  struct Step {
    int advance_ms;
    const char* command;
    bool accepted;
    const char* why;
  };
  // The steps build on each other. "ls" is accepted at 0 ms and dropped at 100 and 249; at 250 it
  // runs again. A dropped repeat must not restart the period: counted from 249, the try at 250
  // would be only 1 ms old and would be dropped too.
  const std::vector<Step> steps = {
      {0, "ls", true, "the first command runs"},
      {100, "ls", false, "the same text 0.1 s later is a repeat"},
      {149, "ls", false, "0.249 s after the accepted one: still a repeat"},
      {1, "ls", true, "0.25 s after the accepted one it runs again"},
      {0, "pwd", true, "a different text always runs"},
      {0, "ls", true, "the guard remembers only the last accepted text"},
      {0, " ls ", false, "the trimmed text is what counts"},
      {0, "   ", false, "a blank command does nothing"},
  };
  QStringList expected_echoes;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.why);
    clock.advance(std::chrono::milliseconds(step.advance_ms));
    EXPECT_EQ(c.execute_command(QString::fromLatin1(step.command)), step.accepted);
    // Echoes carry the trimmed text. Four steps are accepted, so the list ends as ls, ls, pwd, ls,
    // and its size is the count expected for the hooks and errors below.
    if (step.accepted) expected_echoes << QString::fromLatin1(step.command).trimmed();
  }
  EXPECT_EQ(panel->echoes(), expected_echoes) << "one echo per accepted command";
  poster->run_all();
  EXPECT_EQ(workbench->calls_of("diagnostics").size(), expected_echoes.size()) << "one after-command hook each";
  // Accepting a command and sending it are separate steps, so the error lines are counted only
  // after the queue has drained.
  ASSERT_TRUE(c.wait_until_sent(test::kHangGuard));
  EXPECT_EQ(panel->shown().count(QStringLiteral("ERROR: ❌ Terminal not available.\n")), expected_echoes.size())
      << "without a shell each send says so";
}

TEST_F(TerminalControllerTest, CommandsAcceptedFromTwoThreadsReachTheShellInAcceptanceOrder) {
  auto& c = make({});
  constexpr int kPerThread = 25;
  std::atomic<bool> go{false};
  // Both threads spin until the flag is set, so they accept commands at the same time; otherwise
  // the first could be done before the second has started.
  auto accept_range = [&](int first) {
    while (!go) std::this_thread::yield();
    for (int i = first; i < first + kPerThread; ++i) {
      // The number makes the texts differ, so the repeat guard drops none of them although the
      // fake clock stands still.
      ASSERT_TRUE(c.execute_command(QStringLiteral("echo %1 >> order.txt").arg(i)));
    }
  };
  std::thread a(accept_range, 1);
  std::thread b(accept_range, 1 + kPerThread);
  go = true;
  a.join();
  b.join();
  // This wait covers only handing the commands to the shell, not their completion, hence the extra
  // command after it.
  ASSERT_TRUE(c.wait_until_sent(test::kHangGuard));
  // The shell runs its lines one after another: once this one is done, so
  // are the fifty before it.
  ASSERT_TRUE(shell->execute_command("true", true, 5.0)->startsWith("[exit_code=0]"));

  // Rebuilds the command text from each number in the file, so the order in which they ran can be
  // compared directly with the echoes.
  QStringList landed;
  for (const QString& line : QString::fromUtf8(project.read("order.txt")).split('\n', Qt::SkipEmptyParts)) {
    landed << QStringLiteral("echo %1 >> order.txt").arg(line);
  }
  EXPECT_EQ(landed.size(), 2 * kPerThread) << "every accepted command ran once";
  EXPECT_EQ(landed, panel->echoes()) << "the shell ran them in the order they were accepted and echoed";
  // Each thread's own commands kept their order.
  int last_a = 0, last_b = kPerThread;
  for (const QString& line : QString::fromUtf8(project.read("order.txt")).split('\n', Qt::SkipEmptyParts)) {
    const int n = line.toInt();
    // Numbers up to 25 belong to the first thread and the rest to the second. They may interleave:
    // after 3 may come 27, but the next one of the first thread must be 4.
    int& last = n <= kPerThread ? last_a : last_b;
    EXPECT_EQ(n, last + 1);
    last = n;
  }
}

TEST_F(TerminalControllerTest, RootSyncSparesAShellAtTheRootAndMovesOnesElsewhere) {
  auto& c = make({});
  // A finished command whose record the turn has not read yet.
  shell->execute_command("exit 7", false);
  ASSERT_EQ(completion_of(*shell, "exit 7"), (CommandCompletion{7, ""}));
  // This record is left unread on purpose. A restart would drop it, so finding it after the sync
  // shows that the shell was spared.
  shell->execute_command("exit 9", false);
  // Watches for the command to end without asking for its record, since asking would remove it.
  ASSERT_TRUE(wait_until([&] { return !shell->current_command().has_value(); }));

  test::TempDir elsewhere;
  shared = std::make_unique<Terminal>(elsewhere.path());
  EXPECT_TRUE(c.sync_workspace_root());
  EXPECT_TRUE(c.sync_workspace_root()) << "a second sync in a row changes nothing";
  EXPECT_EQ(shell->consume_completed_command_metadata("exit 9"), (CommandCompletion{9, ""}))
      << "the shell at the root was not restarted: its record survived";
  // Compared as folders, not as text, so a different spelling of the same path does not matter.
  EXPECT_EQ(QDir(shared->root_path()), QDir(project.path())) << "the shared terminal elsewhere was moved";
  EXPECT_TRUE(shared->is_running()) << "moving starts the shell in its new folder";

  // Without a project there is no root to keep.
  TearDown();
  // The fixture was torn down just before, so this controller starts with a new shell and no
  // shared terminal.
  auto& no_project = make({.project = false});
  EXPECT_FALSE(no_project.sync_workspace_root());
}

// The root sync starts the shared shell in the project; closing the window
// must not leave it running behind the window.
TEST_F(TerminalControllerTest, ShutdownStopsTheSharedShellAsWellAsItsOwn) {
  auto& c = make({});
  ASSERT_TRUE(shell->start_terminal());
  test::TempDir elsewhere;
  shared = std::make_unique<Terminal>(elsewhere.path());
  ASSERT_TRUE(c.sync_workspace_root());
  // Makes sure that the shared shell really runs; otherwise the last check would also pass for one
  // that was never started.
  ASSERT_TRUE(shared->is_running());
  c.shutdown();
  EXPECT_FALSE(shell->is_running());
  EXPECT_FALSE(shared->is_running());
}

TEST_F(TerminalControllerTest, SetTerminalDirectoryMovesBothShellsOnlyToAnExistingFolder) {
  auto& c = make({});
  ASSERT_TRUE(shell->start_terminal());
  const QString file = project.write("notes.txt", "x");
  test::TempDir other;
  shared = std::make_unique<Terminal>(project.path());
  // Null, blank, a plain file and a missing folder are refused, and a refusal must leave the
  // running shell alone.
  for (const QString& bad : {QString(), QStringLiteral("   "), file, project.file("missing")}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_FALSE(c.set_terminal_directory(bad));
    EXPECT_EQ(QDir(shell->root_path()), QDir(project.path())) << "the shell stays where it was";
    EXPECT_TRUE(shell->is_running());
  }
  // Spaces around the path are trimmed before the folder is looked up.
  EXPECT_TRUE(c.set_terminal_directory(QStringLiteral("  %1  ").arg(other.path())));
  EXPECT_EQ(QDir(shell->root_path()), QDir(other.path()));
  EXPECT_EQ(QDir(shared->root_path()), QDir(other.path()));
  EXPECT_TRUE(shell->is_running());

  // Opening the same folder again still moves (a fresh shell, old records gone).
  shell->execute_command("exit 4", false);
  // The command has to be finished first; otherwise the missing record at the end would say
  // nothing about the restart.
  ASSERT_TRUE(wait_until([&] { return !shell->current_command().has_value(); }));
  EXPECT_TRUE(c.set_terminal_directory(other.path()));
  EXPECT_EQ(shell->consume_completed_command_metadata("exit 4"), std::nullopt);
}

// The same text runs twice with different outcomes: without the file "test -f" exits with 1, with
// it 0. The exit codes therefore tell which record came out first.
TEST_F(TerminalControllerTest, CompletionRecordsOfOneCommandTextComeOutOldestFirstOnce) {
  auto& c = make({});
  const QString command = QStringLiteral("test -f flag");
  shell->execute_command(command, false);
  // The file may only appear after the first run has ended, or both runs could exit with 0.
  ASSERT_TRUE(wait_until([&] { return !shell->current_command().has_value(); }));
  project.write("flag", "");
  shell->execute_command(command, false);
  ASSERT_TRUE(wait_until([&] { return !shell->current_command().has_value(); }));
  EXPECT_EQ(c.consume_completed_command_metadata(command), (CommandCompletion{1, ""}));
  EXPECT_EQ(c.consume_completed_command_metadata(command), (CommandCompletion{0, ""}));
  // Both records have been handed out, so a third request finds nothing instead of repeating the
  // last one.
  EXPECT_EQ(c.consume_completed_command_metadata(command), std::nullopt);
  EXPECT_FALSE(c.has_active_command());
  EXPECT_EQ(c.get_active_command(), QString());
}

TEST_F(TerminalControllerTest, RunningTheOpenFileWithoutEditorFileOrSaveSendsNothing) {
  make({});
  // Writing a file inside it creates the folder that one of the rows uses as a path.
  project.write("folder/keep", "");
  struct Row {
    const char* why;
    bool editor;
    std::optional<QString> file;
    const char* message;
    // Defaults to true, so only the row about the cancelled save has to set it.
    bool save_succeeds = true;
  };
  const std::vector<Row> rows = {
      {"no editor", false, project.file("a.py"), "status|Editor bulunamadı|error"},
      // Cancel at one of the save's questions: what would run is not what
      // the editor shows.
      {"its save did not happen", true, project.write("run.py", "print(1)\n"),
       "status|Çalıştırma iptal edildi: dosya kaydedilmedi|warning", false},
      {"no open file", true, std::nullopt, "status|Geçerli dosya yok|error"},
      {"the open file is gone from disk", true, project.file("gone.py"), "status|Geçerli dosya yok|error"},
      {"the path names a folder", true, project.file("folder"), "status|Geçerli dosya yok|error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    workbench->editor = row.editor;
    workbench->file = row.file;
    workbench->save_succeeds = row.save_succeeds;
    controller->run_file_with_selected_interpreter();
    // Checked before run_all: the message must still be waiting, not shown directly from the
    // caller.
    EXPECT_TRUE(workbench->calls_of("status").isEmpty()) << "messages are posted to the UI thread";
    poster->run_all();
    // value(0) gives an empty string when there is no message, so that case is a failed comparison
    // and not a crash.
    EXPECT_EQ(workbench->calls_of("status").value(0), QString::fromUtf8(row.message));
    EXPECT_TRUE(panel->echoes().isEmpty());
    // Checked along with the echoes and the shell state, because a rejected run must neither send
    // a command nor start a shell.
    EXPECT_TRUE(shell->get_history().empty()) << "nothing reached the shell";
    EXPECT_FALSE(shell->is_running());
    TearDown();
    // A new window for the next row, otherwise the first status message would still be the one
    // from this row.
    workbench = std::make_shared<FakeWorkbench>();
    make({});
  }
}

// A file name from a model or a cloned repository must never turn Run into
// another command: each name reaches one start of the interpreter as one
// argument, and nothing else runs.
TEST_F(TerminalControllerTest, RunCommandQuotesHostileNamesForRealBash) {
  auto& c = make({});
  // The interpreter records each start and its arguments, NUL-separated.
  const QString recorder = project.write(
      "tools dir/rec'i.sh", "#!/bin/sh\nprintf 'start\\0' >> \"$(dirname \"$0\")/calls.log\"\n"
                            "printf '%s\\0' \"$@\" >> \"$(dirname \"$0\")/calls.log\"\n");
  // The script is started directly as the interpreter, so it needs the execute permission.
  ASSERT_TRUE(QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  workbench->interpreter = recorder;
  // Unquoted, these names would be split at spaces or line breaks, expand a variable, run the
  // command inside $( ) or backticks, or start a second command after the semicolon.
  const std::vector<QString> names = {
      "a b.py", "it's.py", "say \"hi\".py", "a$(touch pwned).py", "b`touch pwned2`.py", "$HOME.py",
      "-rf.py", "line\nbreak.py", "semi;colon && echo pwned3.py",
  };
  const QString log_path = project.file("tools dir/calls.log");
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    // Starts a new log for this name, so a second start of the interpreter would show up as extra
    // entries.
    QFile::remove(log_path);
    const QString file = project.write(name, "print('hi')\n");
    workbench->file = file;
    clock.advance(1s);  // past the repeat guard
    c.run_file_with_selected_interpreter();
    ASSERT_TRUE(c.wait_until_sent(test::kHangGuard));
    // Builds the same text the controller should have sent, because completion records are looked
    // up by command text.
    const QString command = run_file_command(ShellPlatform::Linux, recorder, file);
    // Waits until the command has ended, so the log is complete before it is read.
    ASSERT_EQ(completion_of(*shell, command), (CommandCompletion{0, ""}));
    QFile log(log_path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    // NUL separates the entries because a file name can hold a line break but never a NUL. The
    // size is passed along so that the conversion does not stop at the first one.
    QStringList record = QString::fromUtf8(bytes.constData(), bytes.size()).split(QChar(0));
    // The log ends with a separator, so splitting leaves an empty last element: "start", the path,
    // "". Removing it leaves the two real entries.
    if (!record.isEmpty() && record.back().isEmpty()) record.removeLast();
    EXPECT_EQ(record, (QStringList{"start", QFileInfo(file).absoluteFilePath()}))
        << "one start with exactly the file as its argument";
  }
  for (const char* planted : {"pwned", "pwned2", "pwned3", "tools dir/pwned"}) {
    EXPECT_FALSE(project.exists(QString::fromLatin1(planted))) << planted << " was created: a name ran as code";
  }
  poster->run_all();
  // One save for each name run, since the interpreter reads the file from disk and not from the
  // editor.
  EXPECT_EQ(workbench->calls_of("save").size(), names.size()) << "the file is saved before each run";
  EXPECT_TRUE(workbench->calls_of("status").contains(
      QStringLiteral("status|Dosya çalıştırılıyor: %1|info").arg(project.file("a b.py"))));
}

TEST_F(TerminalControllerTest, RunCommandTable) {
  struct Row {
    ShellPlatform platform;
    const char* interpreter;
    const char* file;
    const char* command;
  };
  // For Linux an apostrophe closes the quotes, is escaped and reopens them, so it's becomes
  // 'it'\''s'; $, backticks and double quotes need nothing inside single quotes. PowerShell
  // doubles the apostrophe instead, and needs the leading & because a quoted string alone is a
  // value, not a command.
  const std::vector<Row> rows = {
      {ShellPlatform::Linux, "python3", "/p/a b.py", "'python3' '/p/a b.py'"},
      {ShellPlatform::Linux, "/venv/bin/python", "/p/it's.py", "'/venv/bin/python' '/p/it'\\''s.py'"},
      {ShellPlatform::Linux, "python3", "/p/$(x)`y`\".py", "'python3' '/p/$(x)`y`\".py'"},
      {ShellPlatform::Windows, "C:\\Py\\python.exe", "C:\\p\\it's $x.py", "& 'C:\\Py\\python.exe' 'C:\\p\\it''s $x.py'"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(run_file_command(row.platform, QString::fromUtf8(row.interpreter), QString::fromUtf8(row.file)),
              QString::fromUtf8(row.command));
  }
}

TEST_F(TerminalControllerTest, InterpreterSwitchAndResetReportWhatTheyDid) {
  {
    // With neither shell nor panel there is nothing to switch or reset, and both results stay at
    // their defaults.
    auto& none = make({.shell = false, .panel = false});
    EXPECT_EQ(none.apply_python_interpreter("/venv/bin/python"), InterpreterApplyResult{});
    EXPECT_EQ(none.reset_terminal_session(true), TerminalResetState{});
    TearDown();
  }
  auto& c = make({});
  const auto first = c.apply_python_interpreter("/venv/bin/python");
  EXPECT_EQ(first, (InterpreterApplyResult{true, std::nullopt, true, std::nullopt}));
  EXPECT_TRUE(shell->is_running()) << "the shell restarted";
  // The second switch reports the interpreter set by the first, so the controller remembers the
  // current one between calls.
  EXPECT_EQ(c.apply_python_interpreter("/other/python").old_python, QStringLiteral("/venv/bin/python"));

  // Puts an entry into the history, so that finding it empty after the reset means something.
  shell->execute_command("true", true, 5.0);
  ASSERT_FALSE(shell->get_history().empty());
  panel->entry = QString();  // an empty entry still counts as cleared
  EXPECT_EQ(c.reset_terminal_session(true), (TerminalResetState{true, true, true}));
  EXPECT_TRUE(shell->get_history().empty());
  EXPECT_EQ(panel->shown().back(), QStringLiteral("<clear>"));
  panel->entry = QStringLiteral("draft");
  // With false the draft in the entry is kept and the last flag says so, while the other two are
  // still reported as done.
  EXPECT_EQ(c.reset_terminal_session(false), (TerminalResetState{true, true, false}));
  EXPECT_EQ(panel->entry, QStringLiteral("draft"));
}

TEST_F(TerminalControllerTest, OwnTrackersRecordWrittenFilesOnceAndYieldToTheWindowsTracker) {
  auto& c = make({.shell = false});
  struct Row {
    const char* why;
    const char* command;
    QStringList added;
    QStringList lines;
  };
  // The rows share one controller and run in order: the second row adds nothing only because the
  // first has already recorded that file.
  const std::vector<Row> rows = {
      {"Set-Content with -Path: the path and the line as written (a Linux name keeps its case)",
       "Set-Content -Path 'Site/Index.HTML' -Value 'x'", {"Site/Index.HTML"},
       {"📄 File tracked from Set-Content: Site/Index.HTML\n"}},
      {"the same command again adds nothing", "Set-Content -Path 'Site/Index.HTML' -Value 'x'", {}, {}},
      {"value first, then -Path", "Set-Content -Value \"a\" -Path \"notes.md\"", {"notes.md"},
       {"📄 File tracked from Set-Content: notes.md\n"}},
      {"Out-File with -FilePath", "Get-Date | Out-File -FilePath 'log.txt'", {"log.txt"},
       {"📄 File tracked from Out-File: log.txt\n"}},
      {"New-Item with -Path", "New-Item -Path 'src/app.py' -ItemType File", {"src/app.py"},
       {"📄 File tracked from New-Item: src/app.py\n"}},
      {"New-Item without -Path is not tracked", "New-Item 'other.py'", {}, {}},
      {"a path without a dot does not count", "Set-Content 'Makefile' 'x'", {}, {}},
      {"a bash command is not read", "echo hi > out.txt", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The window collects entries over all rows, so the size before the call marks where this
    // row's own entries begin.
    const QStringList before = workbench->written;
    const auto chat_before = workbench->calls_of("chat").size();
    // Only the text of the command is examined here; nothing is run, and the files named need not
    // exist.
    c._track_written_files_from_command(QString::fromUtf8(row.command));
    poster->run_all();
    EXPECT_EQ(workbench->written.mid(before.size()), row.added);
    QStringList lines;
    // A chat entry has the form "chat|text|kind", and the middle part is the line that the user
    // sees.
    for (const QString& call : workbench->calls_of("chat").mid(chat_before)) lines << call.section('|', 1, 1);
    EXPECT_EQ(lines, row.lines);
  }
  // The Windows rule, where names ignore case, keeps one key per file.
  EXPECT_EQ(written_file_key(QStringLiteral(" Site/Index.HTML "), /*windows=*/true), "site/index.html");
  // Spaces around the name are dropped under both rules, but here the capitals stay, so two names
  // that differ only in case remain two files.
  EXPECT_EQ(written_file_key(QStringLiteral(" Site/Index.HTML "), /*windows=*/false), "Site/Index.HTML");

  // A window with its own tracker: only that one runs.
  QStringList seen;
  // Returning true tells the controller that the window has dealt with the command, so its own
  // trackers stay out.
  workbench->window_tracker = [&](const QString& command) {
    seen << command;
    return true;
  };
  c._track_written_files_from_command("Set-Content -Path 'fresh.txt' -Value 'x'");
  EXPECT_EQ(seen, QStringList{"Set-Content -Path 'fresh.txt' -Value 'x'"});
  EXPECT_FALSE(workbench->written.contains("fresh.txt"));
}

TEST_F(TerminalControllerTest, PaneWorkIsPostedToTheUiThreadAndToggleComesBack) {
  auto& c = make({.shell = false});
  std::thread worker([&] {
    c.toggle_terminal();
    c.show_active_terminal();
  });
  worker.join();
  EXPECT_TRUE(workbench->calls().isEmpty()) << "nothing touched the window from the worker";
  poster->run_all();
  // The pane starts visible, so the toggle hides it and reports that; showing the active terminal
  // brings it back without a status message.
  EXPECT_EQ(workbench->calls(), (QStringList{"pane|0", "status|Terminal: Hidden|info", "pane|1"}));
  EXPECT_EQ(panel->focus_calls, 1);

  // Both toggles are queued before either has touched the pane. If both chose their target from
  // the state seen now, both would hide it.
  c.toggle_terminal();
  c.toggle_terminal();
  poster->run_all();
  EXPECT_TRUE(workbench->pane_visible) << "twice toggled: back where it was";
  EXPECT_EQ(workbench->calls().mid(3), (QStringList{"pane|0", "status|Terminal: Hidden|info", "pane|1",
                                                    "status|Terminal: Visible|info"}));
}

// The messages in the box are compared as one list at the end, so their order counts as well as
// their text.
TEST_F(TerminalControllerTest, PanelStartStopAndNewShellReportInTheBox) {
  auto& c = make({});
  EXPECT_TRUE(c.start_terminal());
  EXPECT_TRUE(c.start_terminal()) << "a running shell starts at once";
  EXPECT_EQ(panel->running(), true);
  c.stop_terminal();
  EXPECT_FALSE(shell->is_running());
  EXPECT_EQ(panel->running(), false);
  // Clears the box before announcing the new session, which is why "<clear>" stands between the
  // stop message and the next one.
  EXPECT_TRUE(c.create_new_terminal());
  EXPECT_TRUE(shell->is_running());
  c.split_terminal();
  EXPECT_EQ(panel->shown(), (QStringList{"[SYSTEM] Terminal started...\n", "[SYSTEM] Terminal started...\n",
                                         "[SYSTEM] Terminal durduruldu.\n", "<clear>",
                                         "[SYSTEM] New terminal session started.\n",
                                         "WARNING: Split terminal is not available in the current layout.\n"}));
  EXPECT_TRUE(c.append_problem_output("boom"));
  // The level is printed in brackets as it was given and also selects the kind of line; without a
  // level the line is an error.
  EXPECT_TRUE(c.append_problem_output("meh", "warning"));
  EXPECT_EQ(panel->shown().mid(6), (QStringList{"ERROR: [ERROR] boom\n", "WARNING: [warning] meh\n"}));
}

TEST_F(TerminalControllerTest, FailuresBecomeTheirMessages) {
  {
    // With no shell and no panel the status bar is the only place left for the failure, and the
    // queries answer with false or an empty text.
    auto& c = make({.shell = false, .panel = false});
    c.execute_terminal_command("ls");
    EXPECT_FALSE(c.start_terminal()) << "without a shell Start shows nothing";
    EXPECT_FALSE(c.ensure_terminal_running());
    EXPECT_FALSE(c.append_output("x"));
    EXPECT_EQ(c.get_command_draft(), QString());
    poster->run_all();
    EXPECT_EQ(workbench->calls_of("status"), QStringList{"status|Komut hatası: Terminal backend unavailable|error"});
    TearDown();
  }
  // Replaces the window so that its record starts empty for the second part, which has a panel but
  // still no shell.
  workbench = std::make_shared<FakeWorkbench>();
  auto& c = make({.shell = false});
  EXPECT_FALSE(c.create_new_terminal());
  EXPECT_EQ(panel->shown(), QStringList{"ERROR: Terminal not available.\n"});
  // Makes the tracker throw on its next use. Both handlers must turn the exception into a chat
  // line, each with its own wording, and not let it escape.
  workbench->tracker_throws = true;
  c.on_terminal_command_approved("ls");
  c.on_terminal_command_executed("pwd");
  poster->run_all();
  EXPECT_EQ(workbench->calls_of("chat"),
            (QStringList{"chat|[ERROR] Failed to execute approved command: tracker broke\n|error",
                         "chat|[ERROR] Failed to handle terminal command: tracker broke\n|error"}));
  // Tracking comes before sending, so an exception there leaves the command unsent.
  EXPECT_TRUE(panel->echoes().isEmpty()) << "a failed approval runs nothing";
}

TEST_F(TerminalControllerTest, TaskOperationsNeedTheWindowsRunnerAndStopStopsTheShell) {
  auto& c = make({});
  // No runner is set yet, so this call must pass without a message; the same call below is
  // reported once there is one.
  c.run_build_task();
  poster->run_all();
  EXPECT_TRUE(workbench->calls_of("status").isEmpty()) << "no task runner: nothing runs, nothing is said";

  QStringList ran;
  workbench->task_runner = [&](const QString& name) {
    ran << name;
    // An exception from the runner must end up as a status message and must not prevent the stop
    // that follows.
    if (name == QLatin1String("broken")) throw std::runtime_error("no such task");
    return true;
  };
  c.run_build_task();
  c.run_task("broken");
  // Started by hand because the task runner is a plain callback and never touches the shell; the
  // stop needs a running one to prove itself on.
  ASSERT_TRUE(shell->start_terminal());
  c.stop_running_task();
  poster->run_all();
  EXPECT_EQ(ran, (QStringList{"build", "broken"}));
  EXPECT_FALSE(shell->is_running());
  EXPECT_EQ(panel->shown().back(), QStringLiteral("[SYSTEM] Terminal durduruldu.\n"));
  EXPECT_EQ(workbench->calls_of("status"),
            (QStringList{"status|Görev çalıştırıldı: build|info", "status|Görev hatası: no such task|error",
                         "status|Görev durduruldu|info"}));
}

TEST_F(TerminalControllerTest, ApprovedModelCommandsAreTrackedEchoedAndShown) {
  auto& c = make({});
  // Hidden at first, so the pane being visible at the end can only come from the approved command.
  workbench->pane_visible = false;
  // Only displays the request: the command appears in the box as a question and is missing from
  // the echoes below.
  EXPECT_TRUE(c.show_command_approval("rm -r build"));
  // Two commands on one line: the tracker has to find the file name in the first although more
  // text follows it.
  c.on_terminal_command_approved("Set-Content -Path 'out.txt' -Value 'x'; echo done");
  ASSERT_TRUE(c.wait_until_sent(test::kHangGuard));
  poster->run_all();
  EXPECT_EQ(panel->echoes(), QStringList{"Set-Content -Path 'out.txt' -Value 'x'; echo done"});
  // The name is taken from the command text, so it is recorded although bash has no Set-Content
  // and creates no file.
  EXPECT_EQ(workbench->written, QStringList{"out.txt"});
  EXPECT_TRUE(workbench->pane_visible) << "the pane is shown for a model command";
  EXPECT_EQ(panel->focus_calls, 1);
  EXPECT_EQ(panel->shown().front(), QStringLiteral("<approval:rm -r build>"));
}

}  // namespace
}  // namespace zelo::terminal
