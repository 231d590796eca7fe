#include <gtest/gtest.h>


#include "core/terminal/command_completion_tracker.h"
#include "core/terminal/done_marker.h"
#include "core/terminal/terminal.h"

namespace zelo::terminal {
namespace {

TEST(DoneMarkerTest, CreatesUniqueMarkersOfTheFixedShape) {
  const std::string a = DoneMarker::create();
  const std::string b = DoneMarker::create();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 25u);
  EXPECT_EQ(a.rfind("__CMD_DONE_", 0), 0u);
  EXPECT_EQ(a.substr(23), "__");
  for (char c : a.substr(11, 12)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
  ASSERT_TRUE(DoneMarker::parse(a + "|7"));
  EXPECT_EQ(DoneMarker::parse(a + "|7")->marker, a);
}

TEST(DoneMarkerTest, ParseTable) {
  struct Case {
    const char* line;
    bool recognised;
    int exit_code;
  };
  const Case cases[] = {
      {"__CMD_DONE_0a1b2c3d4e5f__", true, 0},
      {"__CMD_DONE_0a1b2c3d4e5f__|-1", true, -1},
      {"__CMD_DONE_0a1b2c3d4e5f__|130", true, 130},
      {"  __CMD_DONE_0a1b2c3d4e5f__|2 \r", true, 2},
      {"__CMD_DONE_0a1b2c3d4e5f__|abc", false, 0},
      {"$ __CMD_DONE_0a1b2c3d4e5f__|0", false, 0},
      {"__CMD_DONE_0a1b2c3d4e5f__|0 extra", false, 0},
      {"__CMD_DONE___", false, 0},
      {"__CMD_DONE_x__|99999999999", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = DoneMarker::parse(c.line);
    EXPECT_EQ(parsed.has_value(), c.recognised) << c.line;
    if (parsed && c.recognised) {
      EXPECT_EQ(parsed->exit_code, c.exit_code) << c.line;
    }
  }
}

class TrackerTest : public ::testing::Test {
 protected:
  CommandCompletionTracker tracker;
};

TEST_F(TrackerTest, SameTextTwiceIsConsumedInOrderThenEmpty) {
  tracker.track("__CMD_DONE_aaaaaaaaaaaa__", "npm test");
  tracker.track("__CMD_DONE_bbbbbbbbbbbb__", "npm test", "translated");
  EXPECT_EQ(tracker.current_command(), "npm test");
  tracker.advance("__CMD_DONE_aaaaaaaaaaaa__|1");
  tracker.advance("__CMD_DONE_bbbbbbbbbbbb__|0");
  EXPECT_EQ(tracker.current_command(), std::nullopt);
  EXPECT_EQ(tracker.consume_command_metadata("npm test"), (CommandCompletion{1, ""}));
  EXPECT_EQ(tracker.consume_command_metadata("  npm test \n"), (CommandCompletion{0, "translated"}));
  EXPECT_EQ(tracker.consume_command_metadata("npm test"), std::nullopt);
  EXPECT_EQ(tracker.consume_command_metadata("   "), std::nullopt);
}

TEST_F(TrackerTest, OutOfOrderCompletionRemovesFromTheMiddle) {
  tracker.track("__CMD_DONE_aaaaaaaaaaaa__", "first");
  tracker.track("__CMD_DONE_bbbbbbbbbbbb__", "second");
  tracker.track("__CMD_DONE_cccccccccccc__", "third");
  tracker.advance("__CMD_DONE_bbbbbbbbbbbb__|4");
  EXPECT_EQ(tracker.pending_count(), 2u);
  EXPECT_EQ(tracker.current_command(), "first");
  EXPECT_EQ(tracker.consume_command_metadata("second")->exit_code, 4);
  tracker.advance("__CMD_DONE_aaaaaaaaaaaa__|0");
  EXPECT_EQ(tracker.current_command(), "third");
  // A marker that matches nothing still stores its code and moves the
  // current command to the oldest queued one.
  tracker.advance("__CMD_DONE_dddddddddddd__|9");
  EXPECT_EQ(tracker.current_command(), "third");
  EXPECT_EQ(tracker.consume_marker_exit_code("__CMD_DONE_dddddddddddd__"), 9);
  EXPECT_EQ(tracker.consume_marker_exit_code("__CMD_DONE_dddddddddddd__"), std::nullopt);
  // A line that does not parse changes nothing.
  EXPECT_FALSE(tracker.advance("__CMD_DONE_cccccccccccc__|x"));
  EXPECT_EQ(tracker.pending_count(), 1u);
}

TEST_F(TrackerTest, ClearDropsEverything) {
  tracker.track("__CMD_DONE_aaaaaaaaaaaa__", "a");
  tracker.track("__CMD_DONE_bbbbbbbbbbbb__", "b");
  tracker.advance("__CMD_DONE_aaaaaaaaaaaa__|0");
  tracker.begin_immediate("c", 1, "");
  tracker.clear();
  EXPECT_EQ(tracker.current_command(), std::nullopt);
  EXPECT_EQ(tracker.pending_count(), 0u);
  EXPECT_EQ(tracker.completed_marker_count(), 0u);
  EXPECT_EQ(tracker.consume_command_metadata("a"), std::nullopt);
  EXPECT_EQ(tracker.consume_command_metadata("c"), std::nullopt);
}

// Refusals through the terminal, with the callback observing current_command.
TEST(ImmediateResultTest, CurrentCommandRulesAroundTheCallback) {
  Terminal terminal(std::string("/tmp"));
  std::vector<std::optional<std::string>> seen;
  std::vector<std::string> errors;
  std::vector<std::string> outputs;
  terminal.set_callbacks([&](const std::string& l) { outputs.push_back(l); },
                         [&](const std::string& l) {
                           errors.push_back(l);
                           seen.push_back(terminal.current_command());
                         });

  // Nothing queued: the refused text while the callback runs, none after.
  EXPECT_EQ(terminal._record_immediate_command_result("  rm -rf / ", "[BLOCKED] x"), "[BLOCKED] x");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "rm -rf /");
  EXPECT_EQ(terminal.current_command(), std::nullopt);
  EXPECT_EQ(terminal.consume_completed_command_metadata("rm -rf /"), (CommandCompletion{1, ""}));

  // A command is running: the refused text stays until its completion line.
  terminal._track_command_marker("__CMD_DONE_aaaaaaaaaaaa__", "npm run build");
  terminal._record_immediate_command_result("curl x", "[BLOCKED] y", 1, "tr");
  EXPECT_EQ(terminal.current_command(), "curl x");
  terminal._advance_command_marker("__CMD_DONE_aaaaaaaaaaaa__|0");
  EXPECT_EQ(terminal.current_command(), std::nullopt);
  EXPECT_EQ(terminal.consume_completed_command_metadata("curl x"), (CommandCompletion{1, "tr"}));

  // Exit code 0 goes to the output callback; an empty command records nothing.
  terminal._record_immediate_command_result("ok", "fine", 0);
  EXPECT_EQ(outputs, std::vector<std::string>{"fine"});
  EXPECT_EQ(terminal._record_immediate_command_result("   ", "msg"), "msg");
  EXPECT_EQ(errors.size(), 2u);
}

TEST(ImmediateResultTest, PreviousCurrentCommandIsRestoredWhenQueueEmpty) {
  Terminal terminal(std::string("/tmp"));
  // A refusal while another refused text is current (nothing queued) puts the
  // earlier one back afterwards.
  terminal.set_callbacks(nullptr, [&](const std::string&) {
    if (terminal.current_command() == "outer") terminal._record_immediate_command_result("inner", "m2");
  });
  terminal._record_immediate_command_result("outer", "m1");
  EXPECT_EQ(terminal.current_command(), std::nullopt);
  EXPECT_TRUE(terminal.consume_completed_command_metadata("inner"));
}

TEST(CommandEnvelopeTest, BashFormQuotesRootAndCommand) {
  const auto line = Terminal::build_command_line(ShellPlatform::Linux, "/tmp/it's", "echo \"$HOME\" 'x'",
                                                 "__CMD_DONE_0a1b2c3d4e5f__");
  EXPECT_EQ(line.prefixed, "cd -- '/tmp/it'\\''s' && eval -- 'echo \"$HOME\" '\\''x'\\'''");
  EXPECT_EQ(line.line, line.prefixed +
                           "; __zelo_rc=$?; echo \"__CMD_DONE_0a1b2c3d4e5f__\" >&2; "
                           "echo \"__CMD_DONE_0a1b2c3d4e5f__|$__zelo_rc\"");
}

TEST(CommandEnvelopeTest, PowerShellFormClearsExitCodeAndUsesLiteralPath) {
  const auto line = Terminal::build_command_line(ShellPlatform::Windows, "C:/Users/o'neil/proj", "npm test",
                                                 "__CMD_DONE_0a1b2c3d4e5f__");
  EXPECT_EQ(line.prefixed, "Set-Location -LiteralPath 'C:\\Users\\o''neil\\proj'; npm test");
  EXPECT_EQ(line.line,
            "$global:LASTEXITCODE = $null; Set-Location -LiteralPath 'C:\\Users\\o''neil\\proj'; npm test; "
            "$__zelo_exit = if ($LASTEXITCODE -is [int]) { [int]$LASTEXITCODE } elseif ($?) { 0 } else { 1 }; "
            "Write-Output \"__CMD_DONE_0a1b2c3d4e5f__|$($__zelo_exit)\"");
}

TEST(CommandEnvelopeTest, GuiLaunchArguments) {
  EXPECT_EQ(Terminal::gui_launch_argv(ShellPlatform::Windows, "python app.py"),
            (std::vector<std::string>{"cmd.exe", "/c", "\"python app.py\""}));
  EXPECT_EQ(Terminal::gui_launch_argv(ShellPlatform::Windows, "viewer.exe"),
            (std::vector<std::string>{"cmd.exe", "/c", "viewer.exe"}));
  EXPECT_EQ(Terminal::gui_launch_argv(ShellPlatform::Windows, "\"my app.exe\""),
            (std::vector<std::string>{"cmd.exe", "/c", "\"my app.exe\""}));
  EXPECT_EQ(Terminal::gui_launch_argv(ShellPlatform::Linux, "python app.py"),
            (std::vector<std::string>{"/bin/sh", "-c", "python app.py &"}));
}

TEST(CommandEnvelopeTest, ShellPerPlatform) {
  EXPECT_EQ(Terminal(std::string("/tmp"), ShellPlatform::Linux).shell(), "/bin/bash");
  EXPECT_EQ(Terminal(std::string("/tmp"), ShellPlatform::MacOS).shell(), "/bin/zsh");
  EXPECT_EQ(Terminal(std::string("/tmp"), ShellPlatform::Windows).shell(), "powershell.exe");
}

}  // namespace
}  // namespace zelo::terminal
