/*
 * Runs real programs, mostly short bash scripts, and checks what their parent sees of them. A test
 * fills in ChildProcessOptions, often through bash(), hands them to start(), reads the pipes by
 * line, count or whole, and collects the exit status with wait() or terminate(). Reads and waits
 * carry a time limit: the long hang guard where an answer must come, a few milliseconds where none
 * is expected. Scripts print a word such as "ready" when the test must not act before they reach a
 * certain point. Descriptor ownership, which the pipes rest on, is tested near the end.
 */
#include "core/common/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <thread>

#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace zelo::common {
namespace {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;
using Status = ChildProcess::ReadStatus;

ChildProcessOptions bash(const std::string& script) {
  ChildProcessOptions o;
  o.argv = {"/bin/bash", "-c", script};
  return o;
}

// Alive and not a zombie waiting for its new parent to reap it.
bool process_alive(pid_t pid) {
  // Signal 0 is not delivered, it only asks whether the pid exists. A zombie still passes, so the
  // state in /proc has to be read too.
  if (::kill(pid, 0) != 0) return false;
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // The program name stands in parentheses and may itself hold a ")", so the last one is searched
  // for. In "12 (a) b) Z 1" the state letter is two characters after it: "Z".
  const int close = text.lastIndexOf(')');
  return close < 0 || text.mid(close + 2, 1) != "Z";
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = zelo::test::kHangGuard) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, so a condition met during the final sleep still counts, and
  // a limit of zero still checks once.
  return cond();
}

TEST(ChildProcessTest, SeparatesStreamsAndReportsExitCode) {
  ChildProcess p;
  ASSERT_TRUE(p.start(bash("echo out1; echo err1 >&2; printf 'out2'; exit 3")));
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "out1");
  // The last line has no line feed and still counts as a line at the end.
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "out2");
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).status, Status::Eof);
  EXPECT_EQ(p.read_line(Stream::Stderr, zelo::test::kHangGuard).data, "err1");
  EXPECT_EQ(p.wait(zelo::test::kHangGuard), 3);
  EXPECT_FALSE(p.running());
  EXPECT_EQ(p.exit_code(), 3);
}

// A normal exit gives its code, 0 to 255; death by a signal gives the signal's number negated, so
// the two ranges cannot overlap. "$$" is the shell itself, which makes the signal hit the process
// being waited for.
TEST(ChildProcessTest, ExitStatusTable) {
  struct Case {
    const char* script;
    int expected;
  };
  const Case cases[] = {
      {"true", 0},
      {"false", 1},
      {"exit 255", 255},
      {"kill -KILL $$", -SIGKILL},
      {"kill -TERM $$", -SIGTERM},
  };
  for (const auto& c : cases) {
    ChildProcess p;
    ASSERT_TRUE(p.start(bash(c.script))) << c.script;
    EXPECT_EQ(p.wait(zelo::test::kHangGuard), c.expected) << c.script;
  }
}

TEST(ChildProcessTest, StdinRoundTripAndEndOfInput) {
  ChildProcessOptions o;
  o.argv = {"cat"};
  ChildProcess p;
  ASSERT_TRUE(p.start(o));
  EXPECT_TRUE(p.running());
  ASSERT_TRUE(p.write_stdin("hello\nwörld\n"));
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "hello");
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "wörld");
  // cat still has its input open and may write more, so silence is a Timeout here and becomes Eof
  // only once close_stdin() has let cat finish.
  EXPECT_EQ(p.read_line(Stream::Stdout, 100ms).status, Status::Timeout);
  p.close_stdin();
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).status, Status::Eof);
  EXPECT_EQ(p.wait(zelo::test::kHangGuard), 0);
  EXPECT_FALSE(p.write_stdin("late\n"));
}

TEST(ChildProcessTest, WriteToExitedChildFailsCleanly) {
  ChildProcess p;
  ASSERT_TRUE(p.start(bash("exit 0")));
  // Waiting first makes sure the child is gone before the write, so the result does not depend on
  // which of the two is faster.
  ASSERT_EQ(p.wait(zelo::test::kHangGuard), 0);
  // The read end is gone: EPIPE, not a dead test process.
  EXPECT_FALSE(p.write_stdin(std::string(200000, 'x')));
}

TEST(ChildProcessTest, WriteTimesOutWhenChildDoesNotRead) {
  ChildProcess p;
  ASSERT_TRUE(p.start(bash("sleep 30")));
  // 4 << 20 is 4 MiB, far more than a pipe holds by default, so the write fills the pipe and then
  // has to give up at its own limit of 200 ms.
  EXPECT_FALSE(p.write_stdin(std::string(4 << 20, 'x'), 200ms));
  p.terminate(1s);
}

TEST(ChildProcessTest, WorkingFolderAndEnvironment) {
  test::TempDir dir;
  ::setenv("ZELO_CP_INHERITED", "yes", 1);
  ::setenv("ZELO_CP_REMOVED", "present", 1);
  // "${NAME-unset}" gives "unset" only for a variable that does not exist; one that is merely
  // empty would print nothing. That tells a removed variable from an emptied one.
  ChildProcessOptions o = bash("pwd; echo \"$ZELO_CP_INHERITED|$ZELO_CP_SET|${ZELO_CP_REMOVED-unset}\"");
  o.working_dir = dir.path().toStdString();
  o.env_overrides["ZELO_CP_SET"] = "set";
  // nullopt takes the variable out of the child's environment; a string sets it.
  o.env_overrides["ZELO_CP_REMOVED"] = std::nullopt;
  ChildProcess p;
  ASSERT_TRUE(p.start(o));
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, dir.path().toStdString());
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "yes|set|unset");
  EXPECT_EQ(p.wait(zelo::test::kHangGuard), 0);

  ChildProcessOptions only = bash("echo \"${ZELO_CP_INHERITED-none}\"");
  // A given environment replaces the inherited one entirely, so the variable still set in this
  // process is missing in the child.
  only.environment = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
  ChildProcess q;
  ASSERT_TRUE(q.start(only));
  EXPECT_EQ(q.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "none");
  q.wait(zelo::test::kHangGuard);
  ::unsetenv("ZELO_CP_INHERITED");
  ::unsetenv("ZELO_CP_REMOVED");
}

TEST(ChildProcessTest, StartFailuresSayWhy) {
  test::TempDir dir;
  ChildProcessOptions missing;
  missing.argv = {"zelo-no-such-program-xyz"};
  ChildProcess a;
  const auto ra = a.start(missing);
  EXPECT_FALSE(ra);
  EXPECT_TRUE(ra.error().contains("not found")) << ra.error().toStdString();
  EXPECT_FALSE(a.running());
  // With no child started there is no status to report, so the result is the same nullopt as for a
  // wait that ran out of time.
  EXPECT_EQ(a.wait(10ms), std::nullopt);

  ChildProcessOptions bad_dir = bash("true");
  bad_dir.working_dir = dir.file("missing").toStdString();
  ChildProcess b;
  const auto rb = b.start(bad_dir);
  EXPECT_FALSE(rb);
  EXPECT_TRUE(rb.error().contains("working folder")) << rb.error().toStdString();

  ChildProcess c;
  ASSERT_TRUE(c.start(bash("true")));
  // One object starts one child. The refused second start leaves the first child in place, to be
  // waited for as usual.
  EXPECT_FALSE(c.start(bash("true")));
  c.wait(zelo::test::kHangGuard);

  ChildProcess d;
  EXPECT_FALSE(d.start(ChildProcessOptions{}));
}

TEST(ChildProcessTest, OwnProcessGroupAndDefaultSignals) {
  // SIGPIPE is ignored in this process; the child must still get the default,
  // so `yes` dies of SIGPIPE (status 141) instead of looping on EPIPE.
  ChildProcess p;
  // The shell reports death by a signal as 128 plus its number: 128 + 13 for SIGPIPE is 141.
  ASSERT_TRUE(p.start(bash("yes | head -n1 >/dev/null; echo ${PIPESTATUS[0]}; sleep 5")));
  EXPECT_EQ(::getpgid(p.pid()), p.pid());
  EXPECT_EQ(::getsid(p.pid()), p.pid());
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "141");
  p.terminate(1s);

  ChildProcessOptions same = bash("sleep 5");
  // The child now shares this test's process group, so a signal meant for it must go to its pid
  // alone: one sent to the group would hit the test as well.
  same.new_session = false;
  ChildProcess q;
  ASSERT_TRUE(q.start(same));
  EXPECT_EQ(::getpgid(q.pid()), ::getpgrp());
  EXPECT_EQ(q.terminate(1s), -SIGTERM);
}

TEST(ChildProcessTest, TerminateEndsTheWholeGroup) {
  // A background job keeps the stdout pipe open; terminating the shell must
  // end it too, so a reader sees the end of the stream.
  ChildProcess p;
  ASSERT_TRUE(p.start(bash("sleep 60 & echo $!; wait")));
  const auto line = p.read_line(Stream::Stdout, zelo::test::kHangGuard);
  ASSERT_TRUE(line.ok());
  const pid_t background = static_cast<pid_t>(std::stol(line.data));
  ASSERT_TRUE(process_alive(background));
  EXPECT_EQ(p.terminate(2s), -SIGTERM);
  EXPECT_FALSE(p.running());
  // The background sleep inherited the stdout pipe, and the stream ends only when the last write
  // end closes. Had the job survived, this read would run into its time limit.
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).status, Status::Eof);
  // The job is the shell's child, not ours, so its end cannot be waited for directly and is polled
  // instead.
  EXPECT_TRUE(wait_until([&] { return !process_alive(background); }));
  // A second terminate only reports the stored status.
  EXPECT_EQ(p.terminate(1s), -SIGTERM);
  EXPECT_FALSE(p.signal(SIGTERM));
}

TEST(ChildProcessTest, TerminateKillsAfterGraceWhenTermIsIgnored) {
  ChildProcess p;
  // "ready" is printed after the trap is set, so SIGTERM cannot arrive while it would still kill
  // the shell. Ignored signals are inherited, so the short sleeps survive it too.
  ASSERT_TRUE(p.start(bash("trap '' TERM; echo ready; while :; do sleep 0.05; done")));
  ASSERT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "ready");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.terminate(300ms), -SIGKILL);
  // Shows that the grace period was really granted; 250 ms instead of 300 leaves some room for
  // timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(ChildProcessTest, SignalGroupReachesChildren) {
  ChildProcess p;
  // "ready" comes once the trap is set and the child started.
  ASSERT_TRUE(p.start(bash("trap 'echo got-int' INT; sleep 30 & echo ready; wait; echo after")));
  ASSERT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "ready");
  // bash's wait returns as soon as a trapped signal arrives, so "got-int" is printed without
  // waiting for the 30 second sleep.
  EXPECT_TRUE(p.signal_group(SIGINT));
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "got-int");
  p.terminate(1s);
}

TEST(ChildProcessTest, HeaderThenExactBody) {
  // The framing of the language-server protocol: header lines, then a body
  // of a given length that need not end with a line feed.
  ChildProcess p;
  ASSERT_TRUE(p.start(bash("printf 'Content-Length: 5\\r\\n\\r\\nabcdeREST'")));
  // Only the line feed is removed; the carriage return stays, so the blank line that ends the
  // header reads as "\r", not as an empty string.
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "Content-Length: 5\r");
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "\r");
  EXPECT_EQ(p.read_exact(Stream::Stdout, 5, zelo::test::kHangGuard).data, "abcde");
  // Ten bytes are asked for and four are left: the status is Eof, and the four bytes are still
  // handed over.
  const auto rest = p.read_exact(Stream::Stdout, 10, zelo::test::kHangGuard);
  EXPECT_EQ(rest.status, Status::Eof);
  EXPECT_EQ(rest.data, "REST");
  p.wait(zelo::test::kHangGuard);
}

TEST(ChildProcessTest, LargeOutputOnBothStreamsReadConcurrently) {
  // 2 MB on each stream: each reader must keep draining its own pipe or the
  // child would block.
  ChildProcess p;
  ASSERT_TRUE(p.start(bash("head -c 2000000 /dev/zero | tr '\\0' a; head -c 2000000 /dev/zero | tr '\\0' b >&2 & "
                           "wait")));
  std::string err;
  // Reading stdout to its end first would hang: the shell keeps stdout open until the stderr
  // writer is done, and that writer blocks once its pipe is full. err may be looked at only after
  // the join.
  std::thread t([&] { err = p.read_all(Stream::Stderr, 20s).data; });
  const auto out = p.read_all(Stream::Stdout, 20s);
  t.join();
  EXPECT_EQ(out.status, Status::Ok);
  EXPECT_EQ(out.data.size(), 2000000u);
  EXPECT_EQ(err.size(), 2000000u);
  EXPECT_EQ(p.wait(zelo::test::kHangGuard), 0);
}

TEST(ChildProcessTest, RedirectModes) {
  ChildProcessOptions merged = bash("echo a; echo b >&2");
  merged.merge_stderr = true;
  ChildProcess p;
  ASSERT_TRUE(p.start(merged));
  const auto all = p.read_all(Stream::Stdout, zelo::test::kHangGuard);
  EXPECT_EQ(all.data, "a\nb\n");
  // A merged stderr has no pipe of its own, so reading it is an Error and not a Timeout or Eof.
  EXPECT_EQ(p.read_line(Stream::Stderr, 10ms).status, Status::Error);
  p.wait(zelo::test::kHangGuard);

  ChildProcessOptions quiet = bash("cat; echo done");
  // cat finds the end of its input at once, so "done" comes without close_stdin(), and there is no
  // pipe for write_stdin() to use.
  quiet.stdin_mode = ChildProcessOptions::Redirect::Null;
  ChildProcess q;
  ASSERT_TRUE(q.start(quiet));
  EXPECT_EQ(q.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "done");
  EXPECT_FALSE(q.write_stdin("x"));
  q.wait(zelo::test::kHangGuard);
}

TEST(ChildProcessTest, WaitTimesOutWhileRunning) {
  ChildProcess p;
  ASSERT_TRUE(p.start(bash("sleep 30")));
  // Running out of time leaves the child alone: it goes on running, without an exit code, until
  // the destructor ends it.
  EXPECT_EQ(p.wait(50ms), std::nullopt);
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.exit_code(), std::nullopt);
}

TEST(ChildProcessTest, DestructorEndsARunningChild) {
  pid_t pid = -1;
  {
    ChildProcess p;
    ASSERT_TRUE(p.start(bash("sleep 30")));
    pid = p.pid();
  }
  // Checked without polling: the child must already be dead when the destructor returns.
  EXPECT_FALSE(process_alive(pid));
}

TEST(ChildProcessTest, DetachedLaunchOutlivesAndIsNotOurChild) {
  test::TempDir dir;
  // The script records its parent's pid, which would be this test's own if the program were
  // started as a direct child.
  ChildProcessOptions o = bash("echo $PPID > parent.txt; echo started");
  o.working_dir = dir.path().toStdString();
  ASSERT_TRUE(ChildProcess::launch_detached(o));
  // The shell creates the file before it writes to it, so the wait is for content, not for
  // existence.
  ASSERT_TRUE(wait_until([&] { return dir.read("parent.txt").trimmed().size() > 0; }));
  EXPECT_NE(dir.read("parent.txt").trimmed().toLong(), static_cast<long>(::getpid()));

  ChildProcessOptions missing;
  missing.argv = {"zelo-no-such-program-xyz"};
  EXPECT_FALSE(ChildProcess::launch_detached(missing));

  ChildProcessOptions not_exec;
  not_exec.argv = {dir.write("script.sh", "#!/bin/sh\n").toStdString()};
  EXPECT_FALSE(ChildProcess::launch_detached(not_exec));

  ChildProcessOptions bad_dir = bash("true");
  bad_dir.working_dir = dir.file("missing").toStdString();
  const auto r = ChildProcess::launch_detached(bad_dir);
  EXPECT_FALSE(r);
  EXPECT_TRUE(r.error().contains("working folder"));
}

// Descriptors the application holds without close-on-exec (a library's, or
// one made before a fork elsewhere) must not reach a program it starts.
TEST(ChildProcessTest, ChildrenInheritOnlyTheirStandardStreams) {
  test::TempDir dir;
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // deliberately without O_CLOEXEC
  // "$$" lists the shell's descriptors, not those of ls. The rename makes fds.txt appear complete,
  // so waiting for its existence cannot catch a half-written list.
  const std::string listing = "ls /proc/$$/fd > fds.tmp && mv fds.tmp fds.txt; echo done";

  ChildProcessOptions detached = bash(listing);
  detached.working_dir = dir.path().toStdString();
  ASSERT_TRUE(ChildProcess::launch_detached(detached));
  ASSERT_TRUE(wait_until([&] { return dir.exists("fds.txt"); }));
  EXPECT_EQ(dir.read("fds.txt"), "0\n1\n2\n");

  // Without this, the second half could pass on the list left by the first.
  QFile::remove(dir.file("fds.txt"));
  ChildProcessOptions started = bash(listing);
  started.working_dir = dir.path().toStdString();
  ChildProcess p;
  ASSERT_TRUE(p.start(started));
  EXPECT_EQ(p.read_line(Stream::Stdout, zelo::test::kHangGuard).data, "done");
  EXPECT_EQ(p.wait(zelo::test::kHangGuard), 0);
  EXPECT_EQ(dir.read("fds.txt"), "0\n1\n2\n");
  ::close(leaked[0]);
  ::close(leaked[1]);
}

TEST(UniqueFdTest, OwnsClosesAndHandsOn) {
  common::UniquePipe pipe = common::make_pipe(O_CLOEXEC);
  ASSERT_TRUE(pipe.read && pipe.write);
  const int raw = pipe.write.get();
  common::UniqueFd moved = std::move(pipe.write);
  EXPECT_FALSE(pipe.write);
  EXPECT_EQ(moved.get(), raw);
  // F_GETFD fails on a closed descriptor, which makes it a test of whether the number is still
  // open.
  EXPECT_NE(::fcntl(raw, F_GETFD), -1);
  moved.reset();
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed
  // With every write end closed the reader sees end of file.
  char c;
  // This read would block if a write end were still open, so it has to come after moved.reset().
  EXPECT_EQ(::read(pipe.read.get(), &c, 1), 0);
  // After release() the caller owns the descriptor and has to close it.
  const int kept = pipe.read.release();
  EXPECT_FALSE(pipe.read);
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);  // released, not closed
  ::close(kept);
}

TEST(ChildProcessTest, ShellArgvRunsACommandText) {
  ChildProcessOptions o;
  // "&&" means something only to a shell; given as plain arguments it would be printed as text.
  o.argv = ChildProcess::shell_argv("echo one && echo two");
  ChildProcess p;
  ASSERT_TRUE(p.start(o));
  EXPECT_EQ(p.read_all(Stream::Stdout, zelo::test::kHangGuard).data, "one\ntwo\n");
  EXPECT_EQ(p.wait(zelo::test::kHangGuard), 0);
}

}  // namespace
}  // namespace zelo::common
