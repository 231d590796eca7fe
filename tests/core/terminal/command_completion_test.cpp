/*
 * Checks how a shell command is wrapped, tracked and finished. A command line ends by printing a
 * marker with the exit code, and the Unix form also prints a fence on the error stream. The
 * tracker queues runs in the order sent, credits each output or error line to the oldest run whose
 * marker or fence is still due, and keeps one record per finished command for a later lookup by
 * text. The Terminal tests cover refusals that finish without reaching a shell, then the exact
 * command lines built for each platform.
 */
#include <gtest/gtest.h>

#include "core/terminal/command_completion_tracker.h"
#include "core/terminal/done_marker.h"
#include "core/terminal/terminal.h"
#include "support/fake_clock.h"

namespace zelo::terminal {
namespace {

// The size is the sum of the parts: 11 characters of prefix, 12 hex digits and 2 closing
// underscores make 25. That is why the loop reads 12 characters from index 11. Only lowercase hex
// is accepted there.
TEST(DoneMarkerTest, CreatesUniqueMarkersOfTheFixedShape) {
  const QString a = DoneMarker::create();
  const QString b = DoneMarker::create();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 25);
  EXPECT_TRUE(a.startsWith("__CMD_DONE_"));
  EXPECT_TRUE(a.endsWith("__"));
  for (QChar c : a.mid(11, 12)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a.toStdString();
  ASSERT_TRUE(DoneMarker::parse(a + "|7"));
  EXPECT_EQ(DoneMarker::parse(a + "|7")->marker, a);
}

// A session marker is the plain 25 characters plus the 16 of the nonce, 41 in all. Ownership is
// decided by the nonce, so a marker without one and a marker with a different one are both
// foreign. An empty nonce turns the check off and accepts a plain marker.
TEST(DoneMarkerTest, SessionMarkersCarryTheNonceAndFencesNeverParse) {
  const QString nonce = DoneMarker::create_nonce();
  ASSERT_EQ(nonce.size(), 16);
  EXPECT_NE(nonce, DoneMarker::create_nonce());
  const QString marker = DoneMarker::create(nonce);
  EXPECT_EQ(marker.size(), 25 + 16);
  EXPECT_TRUE(DoneMarker::belongs_to(marker, nonce));
  EXPECT_FALSE(DoneMarker::belongs_to(DoneMarker::create(), nonce));
  EXPECT_FALSE(DoneMarker::belongs_to(DoneMarker::create(DoneMarker::create_nonce()), nonce));
  EXPECT_TRUE(DoneMarker::belongs_to(DoneMarker::create(), QString()));
  // A fence that lands on standard output (a merged error stream) is never a
  // completion line, so it cannot report a made-up exit code 0.
  EXPECT_EQ(DoneMarker::parse(DoneMarker::fence(marker)), std::nullopt);
}

// The marker has to be the whole line once surrounding whitespace is trimmed, so a prompt in front
// or a word behind makes it ordinary output. A bare marker counts as exit code 0. After the bar
// only an ASCII integer that fits an int passes: -1 is accepted, while 99999999999 exceeds
// 2147483647 and is rejected rather than wrapped.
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
      {"__CMD_DONE_0a1b2c3d4e5f__|fence", false, 0},
      {"$ __CMD_DONE_0a1b2c3d4e5f__|0", false, 0},
      {"__CMD_DONE_0a1b2c3d4e5f__|0 extra", false, 0},
      {"__CMD_DONE___", false, 0},
      {"__CMD_DONE_x__|99999999999", false, 0},
      {"__CMD_DONE_x__|١٢", false, 0},  // digits of another script
      {"", false, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = DoneMarker::parse(QString::fromUtf8(c.line));
    EXPECT_EQ(parsed.has_value(), c.recognised) << c.line;
    // The guard keeps a wrongly rejected row from dereferencing an empty optional, so the loop
    // goes on and reports the remaining rows.
    if (parsed && c.recognised) {
      EXPECT_EQ(parsed->exit_code, c.exit_code) << c.line;
    }
  }
}

// Each test gets a fresh tracker with no session begun, so markers without a nonce are accepted
// until a test calls begin_session.
class TrackerTest : public ::testing::Test {
 protected:
  CommandCompletionTracker tracker;
};

// Records are looked up by trimmed command text, and equal texts are handed out oldest completion
// first, each one once. Here the first lookup gives exit code 1 and the second gives 0 with its
// translation. Blank text matches nothing.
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

// Completion is matched by marker, not by queue position. Finishing "second" leaves "first" and
// "third" pending with "first" still current, and finishing "first" then skips straight to
// "third".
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
  // A marker that matches nothing moves the current command to the oldest
  // queued one and records nothing.
  EXPECT_TRUE(tracker.advance("__CMD_DONE_dddddddddddd__|9"));
  EXPECT_EQ(tracker.current_command(), "third");
  // A line that does not parse changes nothing.
  EXPECT_FALSE(tracker.advance("__CMD_DONE_cccccccccccc__|x"));
  EXPECT_EQ(tracker.pending_count(), 1u);
}

// Lines belong to the command whose marker (output) or fence (errors) has
// not arrived yet and was sent first.
TEST_F(TrackerTest, LinesGoToTheCommandWhoseMarkerOrFenceFollowsThem) {
  // With true passed here a run ends only when both its marker and its fence have arrived. The two
  // streams are read separately, so either one may lag behind the other.
  tracker.begin_session("n0nce", true);
  const auto first = tracker.track("__CMD_DONE_n0nce111111111111__", "first");
  const auto second = tracker.track("__CMD_DONE_n0nce222222222222__", "second");
  tracker.add_output_line("out 1");
  tracker.add_error_line("err 1");
  tracker.advance("__CMD_DONE_n0nce111111111111__|0");
  // The first command's error stream is still open until its fence: output
  // lines now belong to the second, error lines still to the first.
  EXPECT_EQ(tracker.current_command(), "second");
  EXPECT_EQ(tracker.current_error_command(), "first");
  tracker.add_output_line("out 2");
  tracker.add_error_line("late err 1");
  // The exit code is already known at this point, but the run stays open, otherwise "late err 1"
  // could be missing from what a waiter reads.
  EXPECT_FALSE(first->ended());
  tracker.record_fence("__CMD_DONE_n0nce111111111111__");
  EXPECT_TRUE(first->ended());
  EXPECT_EQ(tracker.current_error_command(), "second");
  // A refusal's message belongs to the refused command while it is reported.
  const auto previous = tracker.begin_immediate("rm -rf /", 1, {});
  EXPECT_EQ(tracker.current_error_command(), "rm -rf /");
  // The value returned by begin_immediate has to be handed back here. Once the refusal is closed,
  // error lines go to "second" again, whose fence is still due.
  tracker.end_immediate("rm -rf /", previous);
  EXPECT_EQ(tracker.current_error_command(), "second");
  tracker.add_error_line("err 2");
  tracker.advance("__CMD_DONE_n0nce222222222222__|5");
  tracker.record_fence("__CMD_DONE_n0nce222222222222__");
  // Both runs have ended, so this line has no owner. It must not be appended to the last run,
  // which is why the output of "second" is still just "out 2" below.
  tracker.add_output_line("nobody's");

  const auto a = first->state();
  EXPECT_EQ(a.output, QStringList{"out 1"});
  EXPECT_EQ(a.errors, (QStringList{"err 1", "late err 1"}));
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_EQ(a.end, CommandRun::End::Completed);
  const auto b = second->state();
  EXPECT_EQ(b.output, QStringList{"out 2"});
  EXPECT_EQ(b.errors, QStringList{"err 2"});
  EXPECT_EQ(b.exit_code, 5);
}

// The nonce sits directly after the marker prefix. A marker without it is refused outright and
// advance returns nullopt, unlike an unmatched marker outside a session, which still returns a
// value. Output that merely looks like a completion therefore cannot end a run or leave a record.
TEST_F(TrackerTest, MarkersOfAnotherSessionChangeNothing) {
  tracker.begin_session("s3cret", true);
  const auto run = tracker.track("__CMD_DONE_s3cret0123456789ab__", "npm test");
  // A command printing a marker-looking line (it cannot know the nonce).
  EXPECT_EQ(tracker.advance("__CMD_DONE_0123456789ab__|0"), std::nullopt);
  tracker.record_fence("__CMD_DONE_0123456789ab__");
  EXPECT_FALSE(run->ended());
  EXPECT_EQ(tracker.current_command(), "npm test");
  EXPECT_EQ(tracker.consume_command_metadata("npm test"), std::nullopt);
  // A line sent for an earlier session registers nothing.
  const auto stale = tracker.track("__CMD_DONE_oldnonce0123456789ab__", "stale");
  // The caller still gets a usable run, already ended as Stopped, so code that waits on the result
  // does not hang. Only "npm test" counts as pending.
  EXPECT_EQ(stale->state().end, CommandRun::End::Stopped);
  EXPECT_EQ(tracker.pending_count(), 1u);
}

// Once the shell is gone no further marker or fence can arrive, so every open run must be closed
// here or its waiter would wait for nothing.
TEST_F(TrackerTest, ShellExitGivesEveryUnfinishedCommandItsRecord) {
  tracker.begin_session("n", true);
  const auto done_but_fence = tracker.track("__CMD_DONE_n111111111111__", "a");
  const auto running = tracker.track("__CMD_DONE_n222222222222__", "b");
  const auto queued = tracker.track("__CMD_DONE_n333333333333__", "c");
  tracker.advance("__CMD_DONE_n111111111111__|0");
  // "a" already has its exit code 0 and lacks only the fence, so it is closed with that code. "b"
  // and "c" have none and take the shell's -9, whether they were running or still queued.
  tracker.finish_shell_exited(-9);
  EXPECT_EQ(done_but_fence->state().exit_code, 0);  // its own code stays
  EXPECT_EQ(running->state().end, CommandRun::End::ShellExited);
  EXPECT_EQ(running->state().exit_code, -9);
  EXPECT_EQ(queued->state().exit_code, -9);
  EXPECT_EQ(tracker.consume_command_metadata("a"), (CommandCompletion{0, ""}));
  EXPECT_EQ(tracker.consume_command_metadata("b"), (CommandCompletion{-9, ""}));
  EXPECT_EQ(tracker.consume_command_metadata("c"), (CommandCompletion{-9, ""}));
  EXPECT_EQ(tracker.current_command(), std::nullopt);
  // A new session keeps the records and accepts only its own markers.
  tracker.track("__CMD_DONE_n444444444444__", "d");
  tracker.begin_session("m", true);
  // "d" was sent to the old session, whose markers no longer count, so it could not complete and
  // is dropped from the queue.
  EXPECT_EQ(tracker.pending_count(), 0u);
}

// Covers each kind of state the tracker can hold: a finished record, pending runs and a refusal
// still being reported. All of it goes, and the pending run is ended as Stopped because its caller
// still holds it.
TEST_F(TrackerTest, ClearDropsEverythingAndWakesWaiters) {
  const auto a = tracker.track("__CMD_DONE_aaaaaaaaaaaa__", "a");
  tracker.track("__CMD_DONE_bbbbbbbbbbbb__", "b");
  tracker.advance("__CMD_DONE_aaaaaaaaaaaa__|0");
  tracker.begin_immediate("c", 1, "");
  const auto pending = tracker.track("__CMD_DONE_cccccccccccc__", "c2");
  tracker.clear();
  EXPECT_EQ(tracker.current_command(), std::nullopt);
  EXPECT_EQ(tracker.pending_count(), 0u);
  EXPECT_EQ(tracker.consume_command_metadata("a"), std::nullopt);
  EXPECT_EQ(tracker.consume_command_metadata("c"), std::nullopt);
  EXPECT_EQ(pending->state().end, CommandRun::End::Stopped);
}

// The run is built to require a fence and to keep at most 3 lines. Adding 0 to 4 drops the two
// oldest, leaving 2, 3 and 4 with a dropped count of 2. Time comes from the fake clock, so no wait
// here depends on real time.
TEST(CommandRunTest, WaitEndsOnTheInjectedClockAndLinesAreBounded) {
  test::FakeClock clock;
  CommandRun run(PendingCommand{"m", "c", ""}, true, 3);
  const auto deadline = clock.steady_now() + std::chrono::seconds(2);
  // The deadline equals the current time, so the call gives up at once instead of blocking the
  // test.
  EXPECT_FALSE(run.wait_until(clock, clock.steady_now(), std::chrono::milliseconds(1)));
  for (int i = 0; i < 5; ++i) run.add_output(QString::number(i));
  EXPECT_EQ(run.state().output, (QStringList{"2", "3", "4"}));
  EXPECT_EQ(run.state().dropped_lines, 2u);
  run.set_exit_code(1);
  clock.advance(std::chrono::seconds(3));
  EXPECT_FALSE(run.wait_until(clock, deadline, std::chrono::milliseconds(1)));  // fence still missing
  run.set_fence();
  // The deadline passed a second ago on the fake clock, yet the result is true: a run that has
  // ended wins over an expired deadline.
  EXPECT_TRUE(run.wait_until(clock, deadline, std::chrono::milliseconds(1)));
}

// Refusals through the terminal, with the callback observing current_command.
TEST(ImmediateResultTest, CurrentCommandRulesAroundTheCallback) {
  Terminal terminal(QStringLiteral("/tmp"));
  std::vector<std::optional<QString>> seen;
  QStringList errors;
  QStringList outputs;
  terminal.set_callbacks([&](const QString& l) { outputs.push_back(l); },
                         [&](const QString& l) {
                           errors.push_back(l);
                           // The callback calls back into the terminal while a refusal is being
                           // reported. The terminal must therefore accept such calls and have set
                           // the refused text as current before it invokes the callback.
                           seen.push_back(terminal.current_command());
                         });

  // Nothing queued: the refused text while the callback runs, none after.
  EXPECT_EQ(terminal._record_immediate_command_result("  rm -rf / ", "[BLOCKED] x"), "[BLOCKED] x");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "rm -rf /");
  EXPECT_EQ(terminal.current_command(), std::nullopt);
  // No exit code was passed above, so the default of 1 is recorded. The text is stored trimmed,
  // which is why the lookup works without the spaces.
  EXPECT_EQ(terminal.consume_completed_command_metadata("rm -rf /"), (CommandCompletion{1, ""}));

  // A command is running: the refused text stays until its completion line.
  terminal._track_command_marker("__CMD_DONE_aaaaaaaaaaaa__", "npm run build");
  terminal._record_immediate_command_result("curl x", "[BLOCKED] y", 1, "tr");
  EXPECT_EQ(terminal.current_command(), "curl x");
  // The completion line belongs to "npm run build", not to the refused text. It empties the queue,
  // and with nothing left to run the current command is cleared as well.
  terminal._advance_command_marker("__CMD_DONE_aaaaaaaaaaaa__|0");
  EXPECT_EQ(terminal.current_command(), std::nullopt);
  EXPECT_EQ(terminal.consume_completed_command_metadata("curl x"), (CommandCompletion{1, "tr"}));

  // Exit code 0 goes to the output callback; an empty command records nothing.
  terminal._record_immediate_command_result("ok", "fine", 0);
  EXPECT_EQ(outputs, QStringList{"fine"});
  EXPECT_EQ(terminal._record_immediate_command_result("   ", "msg"), "msg");
  // The two errors are the blocked messages x and y. The message for the blank command was
  // returned to the caller but reached no error callback, and "fine" went to the output side.
  EXPECT_EQ(errors.size(), 2);
}

TEST(ImmediateResultTest, PreviousCurrentCommandIsRestoredWhenQueueEmpty) {
  Terminal terminal(QStringLiteral("/tmp"));
  // A refusal while another refused text is current (nothing queued) puts the
  // earlier one back afterwards.
  terminal.set_callbacks(nullptr, [&](const QString&) {
    // The inner refusal invokes this same callback again. By then the current command is "inner",
    // so the condition fails and the nesting stops after one level.
    if (terminal.current_command() == "outer") terminal._record_immediate_command_result("inner", "m2");
  });
  terminal._record_immediate_command_result("outer", "m1");
  EXPECT_EQ(terminal.current_command(), std::nullopt);
  EXPECT_TRUE(terminal.consume_completed_command_metadata("inner"));
}

// The root and the command are single-quoted, with each inner quote written as '\'' so that it
// closes, escapes and reopens the string. The command reaches eval as one word.
TEST(CommandEnvelopeTest, BashFormQuotesRootAndCommandAndReadsNothing) {
  const auto plain = Terminal::build_command_line(ShellPlatform::Linux, "/tmp/it's", "npm test 'x'",
                                                  "__CMD_DONE_0a1b2c3d4e5f__");
  EXPECT_EQ(plain.prefixed, "cd -- '/tmp/it'\\''s' && eval -- 'npm test '\\''x'\\'''");
  // Input comes from /dev/null because the command would otherwise read the session shell's own
  // input, where later command lines arrive. The marker is in double quotes so that $? expands to
  // the exit code, while the fence is fixed text sent to the error stream.
  EXPECT_EQ(plain.line, plain.prefixed +
                            " </dev/null; echo \"__CMD_DONE_0a1b2c3d4e5f__|$?\"; "
                            "echo '__CMD_DONE_0a1b2c3d4e5f__|fence' >&2");
  const auto own = Terminal::build_command_line(ShellPlatform::Linux, "/p", "set -e; false", "__CMD_DONE_x__");
  // The parentheses start a subshell. Without them "set -e; false" would end the session shell
  // before the marker is printed; with them only the subshell ends, and $? carries its code to the
  // echo.
  EXPECT_EQ(own.line, "( " + own.prefixed +
                          " </dev/null ); echo \"__CMD_DONE_x__|$?\"; echo '__CMD_DONE_x__|fence' >&2");
}

// Which commands could change the shell that runs them. A "false" row
// runs in the session shell, so it must be one that cannot.
TEST(CommandEnvelopeTest, CommandsThatCouldChangeTheShellGetTheirOwn) {
  // The check leans towards true, since a needless subshell costs little and a lost session shell
  // takes the queue with it. "echo $HOME" is harmless but still true, because the text alone does
  // not show what an expansion becomes. Builtin names count only where a command can start: "git
  // add ." is false, "npm test; . ./env.sh" is true.
  const struct {
    const char* command;
    bool own;
  } rows[] = {
      {"true", false},
      {"npm test", false},
      {"ls -la src | head -5 && git status; echo done", false},
      {"python3 -m pytest -q > out.txt 2>&1", false},
      {"cat <<EOF\nhello\nEOF", false},
      {"git add .", false},
      {"sleep 1 &", false},
      {"cat settings.py README.md reset.sh", false},  // names containing builtin words
      {"exit 3", true},
      {"set -e; false", true},
      {"exec >/dev/null", true},
      {"exec 2>&1; false", true},
      {"trap 'echo x' EXIT", true},
      {"ulimit -n 64", true},
      {"cd src && make", true},
      {"export PATH=/nope", true},
      {"FOO=1 npm test", true},              // an assignment
      {"source venv/bin/activate", true},
      {". venv/bin/activate", true},
      {"npm test; . ./env.sh", true},
      {"read x", true},
      {"kill -9 $$", true},
      {"echo $HOME", true},                  // an expansion
      {"$(printf ex)it 3", true},            // an expansion that names a builtin
      {"e?it 3", true},                      // a glob that could
      {"{ex,}it 3", true},                   // braces
      {"f() { exit; }; f", true},            // a function
      {"for i in 1 2; do echo $i; done", true},
      {"printf -v x hi", true},
      {"shopt -s extdebug", true},
      {"set -n", true},
      {"builtin exit 1", true},
      {"e'x'it 3", true},                    // quotes join what they touch
      {"\"ex\"it 3", true},
      {"'.' ./env.sh", true},
      {"command exit 1", true},
      {"ex\\it 3", true},                    // a backslash: bash reads it as "exit 3"
  };
  for (const auto& row : rows) EXPECT_EQ(Terminal::needs_own_shell(row.command), row.own) << row.command;
}

// PowerShell sets $LASTEXITCODE only when a native program runs, so it is cleared first or a
// cmdlet would report the previous program's code. If it is still not an int afterwards, $?
// decides between 0 and 1. This form prints no fence.
TEST(CommandEnvelopeTest, PowerShellFormClearsExitCodeAndUsesLiteralPath) {
  const auto line = Terminal::build_command_line(ShellPlatform::Windows, "C:/Users/o'neil/proj", "npm test",
                                                 "__CMD_DONE_0a1b2c3d4e5f__");
  // Slashes become backslashes and the quote in o'neil is doubled, which is how PowerShell escapes
  // it. -LiteralPath keeps brackets in a folder name from acting as wildcards.
  EXPECT_EQ(line.prefixed, "Set-Location -LiteralPath 'C:\\Users\\o''neil\\proj'; npm test");
  EXPECT_EQ(line.line,
            "$global:LASTEXITCODE = $null; Set-Location -LiteralPath 'C:\\Users\\o''neil\\proj'; npm test; "
            "$__zelo_exit = if ($LASTEXITCODE -is [int]) { [int]$LASTEXITCODE } elseif ($?) { 0 } else { 1 }; "
            "Write-Output \"__CMD_DONE_0a1b2c3d4e5f__|$($__zelo_exit)\"");
}

// For cmd.exe a command with a space is wrapped in quotes as a whole, one without a space is left
// alone, and one already in quotes is not quoted twice. On Linux the trailing & puts the program
// in the background, so sh returns without waiting for it.
TEST(CommandEnvelopeTest, GuiLaunchArguments) {
  EXPECT_EQ(Terminal::gui_launch_argv(ShellPlatform::Windows, "python app.py"),
            (QStringList{"cmd.exe", "/c", "\"python app.py\""}));
  EXPECT_EQ(Terminal::gui_launch_argv(ShellPlatform::Windows, "viewer.exe"), (QStringList{"cmd.exe", "/c", "viewer.exe"}));
  EXPECT_EQ(Terminal::gui_launch_argv(ShellPlatform::Windows, "\"my app.exe\""),
            (QStringList{"cmd.exe", "/c", "\"my app.exe\""}));
  EXPECT_EQ(Terminal::gui_launch_argv(ShellPlatform::Linux, "python app.py"),
            (QStringList{"/bin/sh", "-c", "python app.py &"}));
}

// The platform argument decides the shell, not the host the test runs on, so all three can be
// checked on one machine.
TEST(CommandEnvelopeTest, ShellPerPlatform) {
  EXPECT_EQ(Terminal(QStringLiteral("/tmp"), ShellPlatform::Linux).shell(), "/bin/bash");
  EXPECT_EQ(Terminal(QStringLiteral("/tmp"), ShellPlatform::MacOS).shell(), "/bin/zsh");
  EXPECT_EQ(Terminal(QStringLiteral("/tmp"), ShellPlatform::Windows).shell(), "powershell.exe");
}

}  // namespace
}  // namespace zelo::terminal
