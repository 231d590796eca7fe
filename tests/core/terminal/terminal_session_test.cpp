// The terminal session against real bash in temporary project folders.
#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/terminal/terminal.h"
#include "support/temp_dir.h"

namespace zelo::terminal {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// Lines seen by the callbacks, safe to read from the test thread.
struct LineLog {
  std::mutex mutex;
  std::vector<std::string> out;
  std::vector<std::string> err;

  void attach(Terminal& t) {
    t.set_callbacks(
        [this](const std::string& l) {
          std::lock_guard lock(mutex);
          out.push_back(l);
        },
        [this](const std::string& l) {
          std::lock_guard lock(mutex);
          err.push_back(l);
        });
  }
  std::vector<std::string> outputs() {
    std::lock_guard lock(mutex);
    return out;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex);
    return err;
  }
};

class TerminalTest : public test::TempProjectTest {
 protected:
  void SetUp() override { terminal = std::make_unique<Terminal>(project.path().toStdString()); }
  void TearDown() override { terminal.reset(); }

  // Waits for the completion record of a command sent without waiting.
  std::optional<CommandCompletion> completion_of(const std::string& command, std::chrono::milliseconds limit = 10s) {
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
      {"pwd", nullptr},  // the root, checked below
  };
  for (const auto& c : cases) {
    const auto result = terminal->execute_command(c.command, true, 30.0);
    ASSERT_TRUE(result) << c.command;
    const std::string expected = c.expected ? c.expected : "[exit_code=0] " + project.path().toStdString();
    EXPECT_EQ(*result, expected) << c.command;
  }
}

TEST_F(TerminalTest, UnfinishedCommandIsReportedAsStillRunning) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = terminal->execute_command("sleep 2.5", true, 30.0);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rfind("[Command still running", 0), 0u) << *result;
  EXPECT_EQ(result->find("successfully"), std::string::npos);
  EXPECT_LT(waited, 2400ms);
  EXPECT_GE(waited, 1900ms);
  // The real code arrives later as the command's record.
  EXPECT_EQ(completion_of("sleep 2.5"), (CommandCompletion{0, ""}));

  // A shorter time-out shortens the wait; output already seen is kept.
  const auto early = terminal->execute_command("echo early; sleep 1", true, 0.3);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->rfind("early\n[Command still running", 0), 0u) << *early;
  EXPECT_TRUE(completion_of("echo early; sleep 1"));
}

TEST_F(TerminalTest, OutputStreamsLineByLineAndMarkersStayHidden) {
  LineLog log;
  log.attach(*terminal);
  EXPECT_EQ(terminal->execute_command(
                "for i in 1 2 3; do echo line$i; sleep 0.1; done; echo __CMD_DONE_fake__x; echo; echo e >&2", false),
            std::nullopt);
  EXPECT_TRUE(completion_of("for i in 1 2 3; do echo line$i; sleep 0.1; done; echo __CMD_DONE_fake__x; echo; echo e >&2"));
  EXPECT_TRUE(wait_until([&] { return log.errors().size() == 1; }));
  EXPECT_EQ(log.outputs(), (std::vector<std::string>{"line1", "line2", "line3", ""}));
  EXPECT_EQ(log.errors(), std::vector<std::string>{"e"});
  for (const auto& line : log.outputs()) EXPECT_EQ(line.find("__CMD_DONE_"), std::string::npos);
}

TEST_F(TerminalTest, InterruptStopsTheCommandAndKeepsTheShell) {
  EXPECT_EQ(terminal->execute_command("sleep 30", false), std::nullopt);
  EXPECT_TRUE(wait_until([&] { return terminal->current_command() == "sleep 30"; }));
  std::this_thread::sleep_for(200ms);
  terminal->interrupt_command();
  EXPECT_EQ(completion_of("sleep 30", 5s), (CommandCompletion{130, ""}));
  EXPECT_TRUE(terminal->_is_command_running());
  EXPECT_EQ(terminal->execute_command("echo alive"), "[exit_code=0] alive");
}

TEST_F(TerminalTest, ShellThatExitsGivesNoValueUntilRestart) {
  EXPECT_EQ(terminal->execute_command("exit 3", false), std::nullopt);
  EXPECT_TRUE(wait_until([&] { return !terminal->_is_command_running(); }));
  EXPECT_TRUE(terminal->is_running());
  EXPECT_EQ(terminal->execute_command("echo x"), std::nullopt);
  EXPECT_TRUE(terminal->restart_terminal());
  EXPECT_EQ(terminal->consume_completed_command_metadata("echo x"), std::nullopt);
  EXPECT_EQ(terminal->current_command(), std::nullopt);
  EXPECT_EQ(terminal->execute_command("echo back"), "[exit_code=0] back");
}

TEST_F(TerminalTest, StartFailureGivesNoValueAndRecordsNothing) {
  Terminal missing(project.file("missing").toStdString());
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
      {"cd ../other", "[BLOCKED] Path escape attempt detected and blocked for security."},
      {"cat /etc/passwd", "[BLOCKED] Path escape attempt detected and blocked for security."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal->execute_command(c.command), c.message) << c.command;
    EXPECT_EQ(terminal->consume_completed_command_metadata(c.command), (CommandCompletion{1, ""})) << c.command;
  }
  EXPECT_TRUE(terminal->get_history().empty());
  EXPECT_EQ(log.errors().size(), 3u);
  EXPECT_TRUE(project.exists("marker.txt"));
  // Redirections to /dev/null are fine on this platform.
  EXPECT_EQ(terminal->execute_command("ls missing 2>/dev/null"), "[exit_code=2] [Command failed with exit code 2]");
}

TEST(TerminalGuiTest, GuiLookingCommands) {
  const struct {
    const char* command;
    bool gui;
  } rows[] = {
      {"npm start --port 3000", true}, {"python app.py", true},     {"python3 -u tools/main.py  ", true},
      {"viewer.exe", true},            {"open report.html", true},  {"python -c 'import tkinter'", true},
      {"plt.show() # matplotlib", false}, {"import matplotlib; show()", true},
      {"python -m pytest", false},     {"npm start", false},        {"python3 -m http.server", false},
      {"npm test", false},
  };
  for (const auto& row : rows) EXPECT_EQ(Terminal::_is_gui_application(row.command), row.gui) << row.command;
}

TEST_F(TerminalTest, GuiCommandStartsDetachedWithoutBookkeeping) {
  const std::string command = "touch gui_started.txt; echo start done";
  EXPECT_EQ(terminal->execute_command(command),
            "[GUI Application Launched] Program arka planda başlatıldı. GUI penceresi açık.");
  EXPECT_TRUE(wait_until([&] { return project.exists("gui_started.txt"); }));
  EXPECT_TRUE(terminal->get_history().empty());
  EXPECT_EQ(terminal->consume_completed_command_metadata(command), std::nullopt);
}

// A root whose name would run code if it were ever expanded by the shell,
// and commands that would break a naive "...; echo marker" line.
TEST(TerminalInjectionTest, HostileRootAndAwkwardCommands) {
  test::TempDir base;
  const QString root = base.path() + "/a$(touch pwned)b'`touch pwned2`";
  ASSERT_TRUE(QDir().mkpath(root));
  Terminal terminal(root.toStdString());

  EXPECT_EQ(terminal.execute_command("pwd"), "[exit_code=0] " + root.toStdString());
  const auto background = terminal.execute_command("sleep 0.1 &");
  ASSERT_TRUE(background);
  EXPECT_EQ(background->rfind("[exit_code=0]", 0), 0u) << *background;
  EXPECT_EQ(terminal.execute_command("echo kept # trailing comment"), "[exit_code=0] kept");
  const auto unclosed = terminal.execute_command("echo \"unclosed; sleep 0.2");
  ASSERT_TRUE(unclosed);
  EXPECT_EQ(unclosed->rfind("[exit_code=2] ", 0), 0u) << *unclosed;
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
  terminal->_track_command_marker("__CMD_DONE_aaaaaaaaaaaa__", "pending");
  EXPECT_FALSE(terminal->change_directory(project.file("missing").toStdString()));
  EXPECT_EQ(terminal->current_command(), "pending");
  EXPECT_TRUE(terminal->_is_command_running());

  EXPECT_TRUE(terminal->change_directory(project.path().toStdString()));
  EXPECT_EQ(terminal->current_command(), std::nullopt);
  EXPECT_EQ(terminal->consume_completed_command_metadata("true"), std::nullopt);
  EXPECT_TRUE(terminal->is_running());

  const QString sub = project.path() + "/sub";
  ASSERT_TRUE(QDir().mkpath(sub));
  EXPECT_TRUE(terminal->set_working_directory((sub + "/../sub/").toStdString()));
  EXPECT_EQ(terminal->root_path(), sub.toStdString());
  EXPECT_EQ(terminal->execute_command("pwd"), "[exit_code=0] " + sub.toStdString());
  EXPECT_EQ(terminal->get_history().size(), 2u);  // history survives root changes
}

TEST_F(TerminalTest, StopAndRestartRules) {
  terminal->stop_terminal();  // stopped: nothing happens
  EXPECT_FALSE(terminal->is_running());
  EXPECT_TRUE(terminal->restart_terminal());
  EXPECT_TRUE(terminal->is_running());
  EXPECT_TRUE(terminal->start_terminal());
  terminal->execute_command("sleep 5", false);
  EXPECT_TRUE(wait_until([&] { return terminal->current_command().has_value(); }));
  const auto start = std::chrono::steady_clock::now();
  terminal->stop_terminal();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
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
  EXPECT_EQ(all[0].working_dir, project.path().toStdString());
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
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        terminal->execute_command("(exit " + std::to_string((t * kEach + i) % 5) + ") # " + std::to_string(t) + "_" +
                                      std::to_string(i),
                                  false);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const std::string command =
          "(exit " + std::to_string((t * kEach + i) % 5) + ") # " + std::to_string(t) + "_" + std::to_string(i);
      const auto record = completion_of(command);
      ASSERT_TRUE(record) << command;
      EXPECT_EQ(record->exit_code, (t * kEach + i) % 5) << command;
    }
  }
  EXPECT_EQ(terminal->current_command(), std::nullopt);
}

TEST_F(TerminalTest, FullQueueDropsOldestAndKeepsFlowing) {
  terminal->execute_command("seq 1 2500", false);
  ASSERT_TRUE(completion_of("seq 1 2500"));
  const auto lines = terminal->take_output_lines();
  ASSERT_EQ(lines.size(), terminal->queue_capacity());
  EXPECT_EQ(lines.back(), "2500");
  EXPECT_EQ(lines.front(), std::to_string(2500 - terminal->queue_capacity() + 1));
}

TEST_F(TerminalTest, UndecodableBytesAreReplaced) {
  EXPECT_EQ(terminal->execute_command("printf '\\377 ok\\n'"), "[exit_code=0] \xEF\xBF\xBD ok");
}

TEST_F(TerminalTest, ProgressCallbackSeesStartAndResult) {
  std::vector<std::pair<double, std::string>> seen;
  terminal->execute_command("echo hi", true, 5.0,
                            [&](double f, const std::string& text) { seen.emplace_back(f, text); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 0.5);
  EXPECT_EQ(seen[0].second.rfind("🚀 Running: cd -- '", 0), 0u) << seen[0].second;
  EXPECT_EQ(seen[1].first, 1.0);
  EXPECT_EQ(seen[1].second, "✅ [exit_code=0] hi");
  // A failing callback changes nothing.
  EXPECT_EQ(terminal->execute_command("echo ok", true, 5.0,
                                      [](double, const std::string&) { throw std::runtime_error("boom"); }),
            "[exit_code=0] ok");
}

}  // namespace
}  // namespace zelo::terminal

namespace zelo::terminal {

// Standard error is read on its own thread; a command's error lines must be
// reported with that command, never with the next one.
TEST(TerminalStderrTest, ErrorLinesStayWithTheirCommand) {
  test::TempDir root;
  Terminal terminal(root.path().toStdString());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(terminal.execute_command("echo out; echo bad " + std::to_string(i) + " >&2; false"),
              "[exit_code=1] out\nSTDERR: bad " + std::to_string(i));
    EXPECT_EQ(terminal.execute_command("echo clean"), "[exit_code=0] clean");
  }
  // Error text without a final line feed still comes out before the fence.
  EXPECT_EQ(terminal.execute_command("printf partial >&2"), "[exit_code=0] STDERR: partial");
}

}  // namespace zelo::terminal
