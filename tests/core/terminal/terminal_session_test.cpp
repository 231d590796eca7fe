// The terminal session against real bash in temporary project folders.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/terminal/terminal.h"
#include "support/fake_clock.h"
#include "support/process_table.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zelo::terminal {
namespace {

using namespace std::chrono_literals;

using test::wait_until;

// Whether a process named `name` runs below this test's process (the shell
// the terminal started, and what the shell started): a command has begun
// once its program runs, which the terminal itself cannot tell.
bool descendant_runs(const QString& name) {
  const auto processes = test::process_table();
  const pid_t self = ::getpid();
  for (const auto& [pid, entry] : processes) {
    if (entry.name != name) continue;
    for (auto up = processes.find(entry.parent); up != processes.end(); up = processes.find(up->second.parent)) {
      if (up->first == self) return true;
      if (up->first <= 1) break;
    }
  }
  return false;
}

// Lines seen by the callbacks, safe to read from the test thread.
struct LineLog {
  std::mutex mutex;
  QStringList out;
  QStringList err;

  void attach(Terminal& t) {
    t.set_callbacks(
        [this](const QString& l) {
          std::lock_guard lock(mutex);
          out.push_back(l);
        },
        [this](const QString& l) {
          std::lock_guard lock(mutex);
          err.push_back(l);
        });
  }
  QStringList outputs() {
    std::lock_guard lock(mutex);
    return out;
  }
  QStringList errors() {
    std::lock_guard lock(mutex);
    return err;
  }
};

std::string s(const std::optional<QString>& text) { return text ? text->toStdString() : "<no value>"; }

class TerminalTest : public test::TempProjectTest {
 protected:
  void SetUp() override { terminal = std::make_unique<Terminal>(project.path()); }
  void TearDown() override { terminal.reset(); }

  // Waits for the completion record of a command sent without waiting.
  std::optional<CommandCompletion> completion_of(const QString& command, std::chrono::milliseconds limit = test::kHangGuard) {
    std::optional<CommandCompletion> record;
    wait_until([&] { return (record = terminal->consume_completed_command_metadata(command)).has_value(); }, limit);
    return record;
  }

  std::unique_ptr<Terminal> terminal;
};

TEST_F(TerminalTest, ExitCodesAreRecordedAndConsumedOnce) {
  EXPECT_FALSE(terminal->is_running());
  EXPECT_EQ(terminal->execute_command("false"), "[exit_code=1] [Command failed with exit code 1]");
  EXPECT_TRUE(terminal->is_running());
  EXPECT_EQ(terminal->execute_command("true"), "[exit_code=0] [Command executed successfully]");
  EXPECT_EQ(terminal->consume_completed_command_metadata("false"), (CommandCompletion{1, ""}));
  EXPECT_EQ(terminal->consume_completed_command_metadata("false"), std::nullopt);
  EXPECT_EQ(terminal->consume_completed_command_metadata(" true "), (CommandCompletion{0, ""}));
  EXPECT_EQ(terminal->consume_completed_command_metadata("true"), std::nullopt);
  EXPECT_EQ(terminal->current_command(), std::nullopt);
}

TEST_F(TerminalTest, QuickResultFormatting) {
  struct Case {
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {"printf 'one\\n\\n  \\ntwo\\n'; (exit 2)", "[exit_code=2] one\ntwo"},
      {"(exit 2)", "[exit_code=2] [Command failed with exit code 2]"},
      {"echo out; echo oops >&2; sleep 0.3", "[exit_code=0] out\nSTDERR: oops"},
      {"printf 'no newline'", "[exit_code=0] no newline"},
      {"echo \"$PYTHONIOENCODING\"", "[exit_code=0] utf-8"},
      {"echo 'ğüşİ ✓'", "[exit_code=0] ğüşİ ✓"},
      {"pwd", nullptr},  // the root, checked below
  };
  for (const auto& c : cases) {
    const auto result = terminal->execute_command(QString::fromUtf8(c.command), true, 30.0);
    ASSERT_TRUE(result) << c.command;
    const QString expected = c.expected ? QString::fromUtf8(c.expected) : "[exit_code=0] " + project.path();
    EXPECT_EQ(*result, expected) << c.command << " gave " << s(result);
  }
}

// The two-second limit is measured on the terminal's clock.
TEST_F(TerminalTest, UnfinishedCommandIsReportedAsStillRunning) {
  test::FakeClock clock;
  Terminal timed(project.path(), host_shell_platform(), clock);
  auto waiting = std::async(std::launch::async, [&] { return timed.execute_command("echo early; sleep 30", true, 30.0); });
  while (waiting.wait_for(20ms) != std::future_status::ready) clock.advance(500ms);
  const auto result = waiting.get();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->contains("[Command still running after ")) << s(result);
  EXPECT_FALSE(result->contains("successfully")) << s(result);
  // The real code arrives later as the command's record.
  timed.interrupt_command();
  std::optional<CommandCompletion> record;
  ASSERT_TRUE(wait_until([&] { return (record = timed.consume_completed_command_metadata("echo early; sleep 30")).has_value(); }));
  EXPECT_EQ(record->exit_code, 130);
}

TEST_F(TerminalTest, OutputStreamsLineByLineAndMarkersStayHidden) {
  LineLog log;
  log.attach(*terminal);
  const QString command =
      "for i in 1 2 3; do echo line$i; sleep 0.1; done; echo __CMD_DONE_fake__x; echo; echo e >&2";
  EXPECT_EQ(terminal->execute_command(command, false), std::nullopt);
  EXPECT_TRUE(completion_of(command));
  EXPECT_TRUE(wait_until([&] { return log.errors().size() == 1; }));
  EXPECT_EQ(log.outputs(), (QStringList{"line1", "line2", "line3", ""}));
  EXPECT_EQ(log.errors(), QStringList{"e"});
  for (const auto& line : log.outputs()) EXPECT_FALSE(line.contains("__CMD_DONE_"));
}

TEST_F(TerminalTest, InterruptStopsTheCommandAndKeepsTheShell) {
  EXPECT_EQ(terminal->execute_command("sleep 30", false), std::nullopt);
  EXPECT_TRUE(wait_until([&] { return terminal->current_command() == "sleep 30"; }));
  ASSERT_TRUE(wait_until([] { return descendant_runs(QStringLiteral("sleep")); })) << "sleep never started";
  terminal->interrupt_command();
  EXPECT_EQ(completion_of("sleep 30"), (CommandCompletion{130, ""}));
  EXPECT_TRUE(terminal->_is_command_running());
  EXPECT_EQ(terminal->execute_command("echo alive"), "[exit_code=0] alive");
}

// A command reading its input gets end of file: it can never swallow the
// next command line, and every command gets its completion record.
TEST_F(TerminalTest, CommandsThatReadInputGetEndOfFile) {
  const char* readers[] = {"read x", "cat", "head -1", "python3 -c 'input()'"};
  for (const char* reader : readers) {
    const auto result = terminal->execute_command(reader, true, 30.0);
    ASSERT_TRUE(result) << reader;
    // The quick wait ends after two seconds; on a busy machine a slow starter
    // (python) may still be loading then. Its end of file shows as the
    // completion record that follows.
    const bool answered = result->startsWith("[exit_code=");
    if (!answered) {
      EXPECT_TRUE(result->contains("still running")) << reader << " gave " << s(result);
      EXPECT_TRUE(completion_of(reader, 30s)) << reader;
    }
    EXPECT_EQ(terminal->execute_command("echo next"), "[exit_code=0] next") << reader;
    if (answered) {
      EXPECT_TRUE(terminal->consume_completed_command_metadata(reader)) << reader;
    }
    EXPECT_TRUE(terminal->consume_completed_command_metadata("echo next")) << reader;
  }
  // The same without waiting, as the terminal panel sends them.
  for (const char* reader : readers) {
    terminal->execute_command(reader, false);
    terminal->execute_command("echo next", false);
  }
  for (const char* reader : readers) {
    EXPECT_TRUE(completion_of(reader)) << reader;
    EXPECT_EQ(completion_of("echo next"), (CommandCompletion{0, ""})) << reader;
  }
}

// What a command does to its shell does not outlive it: each reports its own
// status, and the next command runs in the root with complete output.
TEST_F(TerminalTest, CommandsCannotKillMuteOrWedgeTheSession) {
  const struct {
    const char* command;
    const char* result;  // the whole quick result, or a prefix ending in "*"
  } rows[] = {
      {"set -e; false; echo not-reached", "[exit_code=1] [Command failed with exit code 1]"},
      {"set -u; echo \"$ZELO_SURELY_UNSET\"", "[exit_code=1] STDERR: *"},
      {"exec >/dev/null; echo hidden", "[exit_code=0] [Command executed successfully]"},
      {"exec 2>&1; echo merged >&2; false", "[exit_code=1] merged"},
      {"exec 2>/dev/null; false", "[exit_code=1] [Command failed with exit code 1]"},
      {"trap 'echo trapped' EXIT", "[exit_code=0] trapped"},
      {"trap 'echo debug' DEBUG; shopt -s extdebug; trap false DEBUG", "[exit_code=*"},
      {"ulimit -f 0", "[exit_code=0] [Command executed successfully]"},
      {"ulimit -n 8", "[exit_code=0] [Command executed successfully]"},
      {"set -n", "[exit_code=0] [Command executed successfully]"},
      {"exit 3", "[exit_code=3] [Command failed with exit code 3]"},
      {"mkdir -p sub && cd sub && export ZELO_LEAK=1 && alias ls=false", "[exit_code=0] [Command executed successfully]"},
      {"exec 0<&-; exec 1>&-", "[exit_code=0] [Command executed successfully]"},
  };
  for (const auto& row : rows) {
    const auto result = terminal->execute_command(row.command, true, 30.0);
    ASSERT_TRUE(result) << row.command;
    const QString expected = QString::fromUtf8(row.result);
    if (expected.endsWith('*')) {
      EXPECT_TRUE(result->startsWith(expected.chopped(1))) << row.command << " gave " << s(result);
    } else {
      EXPECT_EQ(*result, expected) << row.command << " gave " << s(result);
    }
    EXPECT_TRUE(terminal->consume_completed_command_metadata(row.command)) << row.command;
    // The next command: in the root, nothing carried over, both streams.
    EXPECT_EQ(terminal->execute_command("pwd; echo \"[$ZELO_LEAK]\"; ls -d . && echo data > f.txt && cat f.txt; "
                                        "echo next-err >&2",
                                        true, 30.0),
              "[exit_code=0] " + project.path() + "\n[]\n.\ndata\nSTDERR: next-err")
        << "after " << row.command;
  }
}

TEST_F(TerminalTest, KilledShellIsReplacedAndItsCommandsGetRecords) {
  LineLog log;
  log.attach(*terminal);
  const auto killed = terminal->execute_command("kill -9 $$", true, 30.0);
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->startsWith("[exit_code=-9] ")) << s(killed);
  EXPECT_TRUE(killed->contains("The shell exited")) << s(killed);
  EXPECT_EQ(terminal->consume_completed_command_metadata("kill -9 $$"), (CommandCompletion{-9, ""}));
  EXPECT_TRUE(terminal->is_running());
  EXPECT_EQ(terminal->execute_command("echo back; pwd"), "[exit_code=0] back\n" + project.path());
  // A command queued behind the one that kills the shell gets a record too.
  terminal->execute_command("sleep 0.2; kill -9 $$", false);
  terminal->execute_command("echo never-ran", false);
  EXPECT_EQ(completion_of("sleep 0.2; kill -9 $$"), (CommandCompletion{-9, ""}));
  EXPECT_EQ(completion_of("echo never-ran"), (CommandCompletion{-9, ""}));
  EXPECT_EQ(terminal->execute_command("echo again"), "[exit_code=0] again");
}

// Output that looks like the protocol cannot complete a command or report
// a status for it: markers carry the session's secret nonce, and the stderr
// fence is never read as a completion line.
TEST_F(TerminalTest, MarkerLookingOutputCannotForgeCompletion) {
  const struct {
    const char* command;
    const char* result;
  } rows[] = {
      {"echo '__CMD_DONE_0123456789ab__|0'; sleep 0.3; exit 4", "[exit_code=4] [Command failed with exit code 4]"},
      {"echo '__CMD_DONE_0123456789ab__'; exit 5", "[exit_code=5] [Command failed with exit code 5]"},
      {"echo '__CMD_DONE_0123456789ab__|fence' >&2; exit 6", "[exit_code=6] STDERR: __CMD_DONE_0123456789ab__|fence"},
      {"exec 2>&1; echo oops >&2; exit 7", "[exit_code=7] oops"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(terminal->execute_command(row.command, true, 30.0), QString::fromUtf8(row.result)) << row.command;
    EXPECT_EQ(terminal->execute_command("echo next"), "[exit_code=0] next") << row.command;
  }
}

// Two callers on one terminal at once: each result holds only its own
// command's lines and status (commands in the session shell and in a
// subshell of their own alike).
TEST_F(TerminalTest, ConcurrentWaitingCallersGetOnlyTheirOwnLines) {
  constexpr int kRuns = 20;
  auto caller = [&](const QString& name) {
    QStringList problems;
    for (int i = 0; i < kRuns; ++i) {
      const QString tag = QStringLiteral("%1-%2").arg(name).arg(i);
      const QString command = i % 2 ? QStringLiteral("echo %1-a && echo %1-b && echo %1-e >&2 && false").arg(tag)
                                    : QStringLiteral("for k in a b; do echo %1-$k; done; echo %1-e >&2; (exit 1)").arg(tag);
      const QString expected = QStringLiteral("[exit_code=1] %1-a\n%1-b\nSTDERR: %1-e").arg(tag);
      const auto result = terminal->execute_command(command, true, 30.0);
      if (result != expected) problems << QStringLiteral("%1 gave %2").arg(tag, result.value_or("<no value>"));
    }
    return problems;
  };
  auto first = std::async(std::launch::async, caller, QStringLiteral("A"));
  auto second = std::async(std::launch::async, caller, QStringLiteral("B"));
  EXPECT_EQ(first.get().join('\n').toStdString(), "");
  EXPECT_EQ(second.get().join('\n').toStdString(), "");
}

TEST_F(TerminalTest, StartFailureGivesNoValueAndRecordsNothing) {
  Terminal missing(project.file("missing"));
  EXPECT_FALSE(missing.start_terminal());
  EXPECT_EQ(missing.execute_command("echo hi"), std::nullopt);
  EXPECT_FALSE(missing.is_running());
  EXPECT_TRUE(missing.get_history().empty());
}

TEST_F(TerminalTest, RefusalsWriteNothingAndAddNoHistory) {
  LineLog log;
  log.attach(*terminal);
  project.write("marker.txt", "");
  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"curl -o x http://example.invalid && rm marker.txt",
       "[BLOCKED] Dangerous command detected and blocked for security."},
      {"rm\t-r -f  ./marker.txt", "[BLOCKED] Dangerous command detected and blocked for security."},
      {"cd ../other", "[BLOCKED] Path escape attempt detected and blocked for security."},
      {"cat /etc/passwd", "[BLOCKED] Path escape attempt detected and blocked for security."},
      {"cat $HOME/.bashrc", "[BLOCKED] Path escape attempt detected and blocked for security."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal->execute_command(c.command), c.message) << c.command;
    EXPECT_EQ(terminal->consume_completed_command_metadata(c.command), (CommandCompletion{1, ""})) << c.command;
  }
  EXPECT_TRUE(terminal->get_history().empty());
  EXPECT_EQ(log.errors().size(), 5);
  EXPECT_TRUE(project.exists("marker.txt"));
  // Redirections to /dev/null are fine on this platform.
  EXPECT_EQ(terminal->execute_command("ls missing 2>/dev/null"), "[exit_code=2] [Command failed with exit code 2]");
}

TEST(TerminalGuiTest, GuiLookingCommands) {
  const struct {
    const char* command;
    bool gui;
  } rows[] = {
      {"npm start --port 3000", true}, {"python app.py", false},    {"python3 -u tools/main.py  ", false},
      {"viewer.exe", true},            {"open report.html", true},  {"python -c 'import tkinter'", true},
      {"plt.show() # matplotlib", false}, {"import matplotlib; show()", true},
      {"python -m pytest", false},     {"npm start", false},        {"python3 -m http.server", false},
      {"npm test", false},
  };
  for (const auto& row : rows) EXPECT_EQ(Terminal::_is_gui_application(row.command), row.gui) << row.command;
}

// A Python script is started detached only when its own imports name a
// GUI toolkit; a plain script runs in the shell so its output is seen.
TEST(TerminalGuiTest, APythonScriptIsAWindowOnlyWhenItImportsAToolkit) {
  test::TempDir root;
  root.write("main.py", "import os\n\n\ndef main():\n    print('tkinter is a word here')\n");
  root.write("gui.py", "import sys\nfrom tkinter import ttk\n");
  root.write("qt app.py", "import os, PyQt5.QtWidgets\n");
  root.write("game.py", "   import pygame\n");
  root.write("wide.py", "import wxpython_helpers\n");  // a longer name is no toolkit
  const QString gui_abs = root.file("gui.py");
  const struct {
    QString command;
    bool gui;
  } rows[] = {
      {"python3 main.py", false},
      {"python3 gui.py", true},
      {"python -u gui.py", true},
      {"python3 'qt app.py'", true},
      {"python3 game.py", true},
      {"python3 wide.py", false},
      {"python3 missing.py", false},
      {"'/root/.pyenv/versions/3.11.4/bin/python' '" + gui_abs + "'", true},
      {"/usr/bin/python3 " + root.file("main.py"), false},
      {"python3 main.py && python3 gui.py", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Terminal::_is_gui_application(row.command, root.path()), row.gui) << row.command.toStdString();
}

// A window program is started detached, outside the shell's history; its
// launch is a run of its own whose output is the notice, so the panel and a
// caller waiting on the command both learn of it.
TEST_F(TerminalTest, GuiCommandStartsDetachedAndReportsItsLaunch) {
  QStringList lines;
  terminal->set_callbacks([&](const QString& line) { lines << line; });
  const QString command = "touch gui_started.txt; echo start done";
  const QString notice = QString::fromUtf8("[GUI Application Launched] Program arka planda başlatıldı. GUI penceresi açık.");
  EXPECT_EQ(terminal->execute_command(command), notice);
  EXPECT_TRUE(wait_until([&] { return project.exists("gui_started.txt"); }));
  EXPECT_TRUE(terminal->get_history().empty());
  EXPECT_EQ(terminal->consume_completed_command_metadata(command), (CommandCompletion{0, ""}));
  terminal->set_callbacks();
  EXPECT_EQ(lines, QStringList{notice});
}

// A root whose name would run code if it were ever expanded by the shell,
// and commands that would break a naive "...; echo marker" line.
TEST(TerminalInjectionTest, HostileRootAndAwkwardCommands) {
  test::TempDir base;
  const QString root = base.path() + "/a$(touch pwned)b'`touch pwned2`";
  ASSERT_TRUE(QDir().mkpath(root));
  Terminal terminal(root);

  EXPECT_EQ(terminal.execute_command("pwd"), "[exit_code=0] " + root);
  const auto background = terminal.execute_command("sleep 0.1 &");
  ASSERT_TRUE(background);
  EXPECT_TRUE(background->startsWith("[exit_code=0]")) << s(background);
  EXPECT_EQ(terminal.execute_command("echo kept # trailing comment"), "[exit_code=0] kept");
  const auto unclosed = terminal.execute_command("echo \"unclosed; sleep 0.2");
  ASSERT_TRUE(unclosed);
  EXPECT_TRUE(unclosed->startsWith("[exit_code=2] ")) << s(unclosed);
  EXPECT_EQ(terminal.execute_command("echo 'it'\\''s' \"$((1+1))\""), "[exit_code=0] it's 2");
  // Several lines in one command arrive as one envelope.
  EXPECT_EQ(terminal.execute_command("echo one\necho two"), "[exit_code=0] one\ntwo");
  EXPECT_EQ(terminal.execute_command("echo still here"), "[exit_code=0] still here");
  EXPECT_TRUE(terminal._is_command_running());

  QDirIterator it(base.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) ADD_FAILURE() << "unexpected file " << it.next().toStdString();
  EXPECT_FALSE(QFile::exists(QDir::current().filePath("pwned")));
}

TEST_F(TerminalTest, ChangeDirectoryRestartsAndDropsBookkeeping) {
  ASSERT_EQ(terminal->execute_command("true"), "[exit_code=0] [Command executed successfully]");
  terminal->execute_command("sleep 30", false);
  EXPECT_FALSE(terminal->change_directory(project.file("missing")));
  EXPECT_EQ(terminal->current_command(), "sleep 30");
  EXPECT_TRUE(terminal->_is_command_running());

  EXPECT_TRUE(terminal->change_directory(project.path()));
  EXPECT_EQ(terminal->current_command(), std::nullopt);
  EXPECT_EQ(terminal->consume_completed_command_metadata("true"), std::nullopt);
  EXPECT_EQ(terminal->consume_completed_command_metadata("sleep 30"), std::nullopt);
  EXPECT_TRUE(terminal->is_running());

  const QString sub = project.path() + "/sub";
  ASSERT_TRUE(QDir().mkpath(sub));
  EXPECT_TRUE(terminal->set_working_directory(sub + "/../sub/"));
  EXPECT_EQ(terminal->root_path(), sub);
  EXPECT_EQ(terminal->execute_command("pwd"), "[exit_code=0] " + sub);
  EXPECT_EQ(terminal->get_history().size(), 3u);  // history survives root changes
}

TEST_F(TerminalTest, StopAndRestartRules) {
  terminal->stop_terminal();  // stopped: nothing happens
  EXPECT_FALSE(terminal->is_running());
  EXPECT_TRUE(terminal->restart_terminal());
  EXPECT_TRUE(terminal->is_running());
  EXPECT_TRUE(terminal->start_terminal());
  terminal->execute_command("sleep 5", false);
  EXPECT_TRUE(wait_until([&] { return terminal->current_command().has_value(); }));
  terminal->stop_terminal();
  EXPECT_FALSE(terminal->is_running());
  EXPECT_FALSE(terminal->_is_command_running());
  EXPECT_EQ(terminal->current_command(), std::nullopt);
  EXPECT_EQ(terminal->consume_completed_command_metadata("sleep 5"), std::nullopt);
}

TEST_F(TerminalTest, HistoryKeepsTrimmedCommandsOldestFirst) {
  terminal->execute_command("  echo a  ", false);
  terminal->execute_command("echo b", false);
  terminal->execute_command("echo c", true);
  const auto all = terminal->get_history();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].command, "echo a");
  EXPECT_EQ(all[0].translated_command, "");
  EXPECT_EQ(all[0].working_dir, project.path());
  EXPECT_GT(all[0].timestamp, 1.7e9);
  EXPECT_LE(all[0].timestamp, all[2].timestamp);
  const auto last_two = terminal->get_history(2);
  ASSERT_EQ(last_two.size(), 2u);
  EXPECT_EQ(last_two[0].command, "echo b");
  terminal->clear_history();
  EXPECT_TRUE(terminal->get_history().empty());
}

TEST_F(TerminalTest, ConcurrentCallersEachGetTheirOwnCompletion) {
  constexpr int kThreads = 6;
  constexpr int kEach = 8;
  auto command_of = [](int t, int i) {
    return QStringLiteral("(exit %1) # %2_%3").arg((t * kEach + i) % 5).arg(t).arg(i);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) terminal->execute_command(command_of(t, i), false);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const auto record = completion_of(command_of(t, i));
      ASSERT_TRUE(record) << command_of(t, i).toStdString();
      EXPECT_EQ(record->exit_code, (t * kEach + i) % 5) << command_of(t, i).toStdString();
    }
  }
  EXPECT_EQ(terminal->current_command(), std::nullopt);
}

TEST_F(TerminalTest, FullQueueDropsOldestAndKeepsFlowing) {
  terminal->execute_command("seq 1 2500", false);
  ASSERT_TRUE(completion_of("seq 1 2500"));
  const auto lines = terminal->take_output_lines();
  ASSERT_EQ(static_cast<size_t>(lines.size()), terminal->queue_capacity());
  EXPECT_EQ(lines.back(), "2500");
  EXPECT_EQ(lines.front(), QString::number(2500 - terminal->queue_capacity() + 1));
  // A waiting caller is told how many earlier lines it does not see.
  const auto result = terminal->execute_command("seq 1 2500", true, 30.0);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->startsWith(QStringLiteral("[exit_code=0] [%1 earlier lines not shown]\n%2\n")
                                     .arg(2500 - terminal->queue_capacity())
                                     .arg(2500 - terminal->queue_capacity() + 1)))
      << s(result).substr(0, 80);
}

TEST_F(TerminalTest, UndecodableBytesAreReplaced) {
  EXPECT_EQ(terminal->execute_command("printf '\\377 ok\\n'"), QString::fromUtf8("[exit_code=0] \xEF\xBF\xBD ok"));
}

TEST_F(TerminalTest, ProgressCallbackSeesStartAndResult) {
  std::vector<std::pair<double, QString>> seen;
  terminal->execute_command("echo hi", true, 5.0, [&](double f, const QString& text) { seen.emplace_back(f, text); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 0.5);
  EXPECT_TRUE(seen[0].second.startsWith(QString::fromUtf8("🚀 Running: cd -- '"))) << seen[0].second.toStdString();
  EXPECT_EQ(seen[1].first, 1.0);
  EXPECT_EQ(seen[1].second, QString::fromUtf8("✅ [exit_code=0] hi"));
  // A failing callback changes nothing.
  EXPECT_EQ(terminal->execute_command("echo ok", true, 5.0,
                                      [](double, const QString&) { throw std::runtime_error("boom"); }),
            "[exit_code=0] ok");
}

}  // namespace
}  // namespace zelo::terminal

namespace zelo::terminal {

// Standard error is read on its own thread; a command's error lines must be
// reported with that command, never with the next one.
TEST(TerminalStderrTest, ErrorLinesStayWithTheirCommand) {
  test::TempDir root;
  Terminal terminal(root.path());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(terminal.execute_command(QStringLiteral("echo out; echo bad %1 >&2; false").arg(i)),
              QStringLiteral("[exit_code=1] out\nSTDERR: bad %1").arg(i));
    EXPECT_EQ(terminal.execute_command("echo clean"), "[exit_code=0] clean");
  }
  // Error text without a final line feed still comes out before the fence.
  EXPECT_EQ(terminal.execute_command("printf partial >&2"), "[exit_code=0] STDERR: partial");
}

}  // namespace zelo::terminal
