/*
 * Checks how a file's extension becomes a plan for running it, and what happens when that plan is
 * launched. The plan tests compare argument lists, working folders and messages, and start
 * nothing. The launch tests use small shell scripts in place of the terminal and the interpreter;
 * these report the arguments they were given, through a FIFO or standard output. What matters most
 * is that a path travels as one argument from the plan to the interpreter, even with spaces,
 * quotes or $(x) in it.
 */
#include "core/workspace/explorer_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

using zelo::workspace::RunPlan;
using zelo::workspace::RunTools;

namespace {

const RunTools kTools{"xterm", "/usr/bin/python3", "node", "xdg-open"};

TEST(ExplorerRun, ExtensionAsRunReadsIt) {
  // The last dot of the file name decides, and the result is lower-cased. Dots that lead the name
  // do not count, so .bashrc and ..x have no extension while .env.js has .js; a dot in a folder
  // name (/p.d/noext) is ignored, and a trailing dot gives ".".
  const struct {
    const char* file;
    const char* ext;
  } cases[] = {
      {"/p/a.py", ".py"},     {"/p/A.PY", ".py"},      {"/p/Makefile", ""},   {"/p/.bashrc", ""},
      {"/p/..x", ""},         {"/p/a.tar.gz", ".gz"},  {"/p/a.", "."},        {"/p.d/noext", ""},
      {"/p/.env.js", ".js"},  {"/p/x.Html", ".html"},
  };
  for (const auto& c : cases) EXPECT_EQ(zelo::workspace::run_extension(c.file), c.ext) << c.file;
}

TEST(ExplorerRun, PlanByExtension) {
  const auto py = zelo::workspace::plan_run("/p/dir/a b'$(x).py", kTools);
  ASSERT_EQ(py.kind, RunPlan::Kind::Launch);
  EXPECT_EQ(py.argv.front(), "xterm");
  // Only the last three are compared here, since what precedes them depends on the terminal. The
  // file name stays one unquoted element with its space, quote and $(x).
  EXPECT_EQ(py.argv.mid(py.argv.size() - 3), (QStringList{"/p/dir", "/usr/bin/python3", "/p/dir/a b'$(x).py"}));
  EXPECT_EQ(py.working_dir, "/p/dir");

  const auto js = zelo::workspace::plan_run("/p/app.js", kTools);
  EXPECT_EQ(js.argv, (QStringList{"node", "/p/app.js"}));
  EXPECT_EQ(js.working_dir, "/p");
  for (const char* page : {"/p/i.html", "/p/i.HTM"}) {
    EXPECT_EQ(zelo::workspace::plan_run(page, kTools).argv, (QStringList{"xdg-open", page}));
  }
  const struct {
    const char* file;
    const char* info;
  } infos[] = {
      {"/p/s.css", "CSS files open in a browser."},
      {"/p/README", "Files of type '' can't be run."},
      {"/p/notes.TXT", "Files of type '.txt' can't be run."},
  };
  for (const auto& c : infos) {
    const auto plan = zelo::workspace::plan_run(c.file, kTools);
    EXPECT_EQ(plan.kind, RunPlan::Kind::Info);
    EXPECT_EQ(plan.info, c.info);
  }
}

TEST(ExplorerRun, TerminalArgumentSyntax) {
  // The terminal is recognised by its file name, since a full path still gets the gnome-terminal
  // form with -- in place of -e.
  const auto gnome = zelo::workspace::terminal_run_argv("/usr/bin/gnome-terminal", "/d", "py", "/d/f.py");
  EXPECT_EQ(gnome.mid(0, 4), (QStringList{"/usr/bin/gnome-terminal", "--", "bash", "-c"}));
  const auto xterm = zelo::workspace::terminal_run_argv("xterm", "/d", "py", "/d/f.py");
  EXPECT_EQ(xterm.mid(0, 4), (QStringList{"xterm", "-e", "bash", "-c"}));
  // Index 4, the script text, is skipped. After bash -c and the script, the next word becomes $0,
  // so the second bash fills that place and /d, py and /d/f.py arrive as $1, $2 and $3.
  EXPECT_EQ(xterm.mid(5), (QStringList{"bash", "/d", "py", "/d/f.py"}));
}

TEST(ExplorerRun, TerminalProgramChoice) {
  // These stand in for the lookup of installed programs, so the choice does not depend on the
  // machine.
  const auto none = [](const QString&) { return false; };
  const auto only_gnome = [](const QString& p) { return p == "gnome-terminal"; };
  const auto both = [](const QString&) { return true; };
  EXPECT_EQ(zelo::workspace::terminal_program(QString("kitty"), both), "kitty");
  EXPECT_EQ(zelo::workspace::terminal_program(QString("  "), only_gnome), "gnome-terminal");
  EXPECT_EQ(zelo::workspace::terminal_program(std::nullopt, both), "x-terminal-emulator");
  EXPECT_EQ(zelo::workspace::terminal_program(std::nullopt, none), "") << "no emulator: none is made up";
}

// Without a terminal emulator a Python file runs in the project terminal
// panel; the other types do not depend on one.
TEST(ExplorerRun, WithoutATerminalEmulatorPythonGoesToTheProjectTerminal) {
  RunTools tools = kTools;
  tools.terminal.clear();
  const auto py = zelo::workspace::plan_run("/p/dir/main.py", tools);
  EXPECT_EQ(py.kind, RunPlan::Kind::ProjectTerminal);
  EXPECT_EQ(py.argv, (QStringList{"/usr/bin/python3", "/p/dir/main.py"}));
  EXPECT_EQ(py.working_dir, "/p/dir");
  EXPECT_FALSE(zelo::workspace::launch_run_plan(py)) << "nothing is started detached for it";
  EXPECT_EQ(zelo::workspace::plan_run("/p/app.js", tools).kind, RunPlan::Kind::Launch);
  EXPECT_EQ(zelo::workspace::plan_run("/p/a.css", tools).kind, RunPlan::Kind::Info);
}

TEST(ExplorerRun, InterpreterChoiceOrder) {
  zelo::test::TempDir dir;
  const QString active = dir.write("active/python", "#!/bin/sh\n");
  const QString fallback = dir.write("default/python3", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(QFile::encodeName(active).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(fallback).constData(), 0755), 0);
  const QString project = dir.file("project");
  ASSERT_TRUE(QDir().mkpath(project));
  using zelo::workspace::choose_python_interpreter;
  EXPECT_EQ(choose_python_interpreter(active, project, fallback, "python"), active);
  EXPECT_EQ(choose_python_interpreter("", project, fallback, "python"), fallback);
  // A chosen interpreter that does not exist is passed over, and with no project environment and
  // no default the last argument is the answer.
  EXPECT_EQ(choose_python_interpreter(dir.file("gone"), project, "", "python"), "python");
  // A project environment comes before the default, in the order .venv,
  // venv, env, .env; the Windows layout is its own.
  dir.write("project/env/bin/python", "");
  dir.write("project/venv/bin/python", "");
  dir.write("project/.env/Scripts/python.exe", "");
  // env and venv both exist, and venv wins. With windows set, bin/python is not looked for, so
  // .env is the one match although it comes last in the order.
  EXPECT_EQ(choose_python_interpreter("", project, fallback, "python"), project + "/venv/bin/python");
  EXPECT_EQ(choose_python_interpreter("", project, fallback, "python", /*windows=*/true),
            project + "/.env/Scripts/python.exe");
  EXPECT_EQ(choose_python_interpreter(active, project, fallback, "python"), active);
  EXPECT_EQ(choose_python_interpreter("", std::nullopt, "", "python3"), "python3");
}

class ExplorerLaunchTest : public ::testing::Test {
 protected:
  // A script that writes its arguments, NUL-terminated, into the FIFO.
  QString recording_script(const QString& fifo) {
    // NUL ends each argument because it is the one byte an argument cannot hold, so spaces, quotes
    // and newlines survive the trip.
    const QString script = dir.write(
        "record.sh", QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$@\" > '%1'\n").arg(fifo).toUtf8());
    EXPECT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
    return script;
  }
  // Reads what the writer of the FIFO wrote once it has closed it, waiting at
  // most 30 s for that event.
  static QByteArray read_fifo(int fd) {
    QByteArray data;
    pollfd p{fd, POLLIN, 0};
    for (;;) {
      // On Linux a FIFO reports POLLHUP only after a writer has come and gone, so poll sleeps
      // until the script starts. A read of 0 without POLLHUP, or EAGAIN, means going round again;
      // a timeout returns what was gathered.
      if (::poll(&p, 1, 30000) <= 0) return data;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) data.append(buf, static_cast<int>(n));
      else if (n == 0 && (p.revents & POLLHUP)) return data;
      else if (n < 0 && errno != EAGAIN) return data;
    }
  }
  zelo::test::TempDir dir;
};

// The terminal receives the file's folder, the interpreter and the file as
// separate arguments; nothing in a name is run.
TEST_F(ExplorerLaunchTest, PythonRunReachesTheTerminalAsSeparateArguments) {
  const QString fifo = dir.file("args.fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The read end opens before the launch, and O_NONBLOCK lets it do so with no writer yet; a
  // blocking open would wait here for a script that has not started.
  const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const QString file = dir.write("proj/a b'$(x).py", "print(1)\n");
  RunTools tools = kTools;
  tools.terminal = recording_script(fifo);
  const auto plan = zelo::workspace::plan_run(file, tools);
  const auto launched = zelo::workspace::launch_run_plan(plan);
  ASSERT_TRUE(launched) << launched.error().toStdString();
  const QList<QByteArray> args = read_fifo(fd).split('\0');
  ::close(fd);
  ASSERT_EQ(args.size(), 9);  // eight arguments and the empty tail after the last NUL
  EXPECT_EQ(args[0], "-e");
  EXPECT_EQ(args[1], "bash");
  EXPECT_EQ(args[5], QFile::encodeName(dir.file("proj")));
  EXPECT_EQ(args[6], "/usr/bin/python3");
  EXPECT_EQ(args[7], QFile::encodeName(file));
}

// The script the terminal runs hands the file to the interpreter whole, and a
// command substitution in the name never runs.
TEST_F(ExplorerLaunchTest, TerminalScriptRunsOnlyTheInterpreter) {
  const QString marker = dir.file("x-ran");
  const QString bin = dir.file("bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  const QString x = dir.write("bin/x", QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
  // Prints argument count, working folder and arguments, each followed by |, so one whole file
  // argument gives 1|folder|file|.
  const QString interp =
      dir.write("bin/interp", QStringLiteral("#!/bin/sh\nprintf '%s|' \"$#\" \"$PWD\" \"$@\"\n").toUtf8());
  for (const QString& p : {x, interp}) ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0755), 0);
  const QString file = dir.write("-proj/a b'$(x).py", "");
  const QStringList argv = zelo::workspace::terminal_run_argv("xterm", dir.file("-proj"), interp, file);
  QProcess bash;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PATH", bin + ":" + env.value("PATH"));
  bash.setProcessEnvironment(env);
  bash.setStandardInputFile(QProcess::nullDevice());
  // Skips xterm and -e and runs the bash command the terminal would have run.
  bash.start(argv.at(2), argv.mid(3));
  ASSERT_TRUE(bash.waitForFinished(30000));
  const QString out = QString::fromUtf8(bash.readAllStandardOutput());
  EXPECT_TRUE(out.startsWith(QStringLiteral("1|%1|%2|").arg(dir.file("-proj"), file))) << out.toStdString();
  EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(ExplorerLaunchTest, MissingProgramIsReported) {
  RunTools tools = kTools;
  tools.terminal = "no-such-terminal-program";
  tools.opener = dir.file("missing-opener");
  const QString file = dir.write("a.py", "");
  const auto terminal = zelo::workspace::launch_run_plan(zelo::workspace::plan_run(file, tools));
  ASSERT_FALSE(terminal);
  EXPECT_TRUE(terminal.error().contains("no-such-terminal-program")) << terminal.error().toStdString();
  const auto opener = zelo::workspace::launch_run_plan(zelo::workspace::plan_open(dir.write("i.html", ""), tools.opener));
  ASSERT_FALSE(opener);
  // A default plan has nothing to start and is refused too.
  EXPECT_FALSE(zelo::workspace::launch_run_plan(RunPlan{}));
}

}  // namespace
