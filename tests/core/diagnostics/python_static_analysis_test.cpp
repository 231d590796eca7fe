// The ruff and pyright runners: parsing, severities, the missing-module
// notice, time-outs and clean-up against a fake checker (a bash script that
// stands in for `python`), hostile output and folders, and the real checkers
// from npm when they are installed.
#include "core/diagnostics/python_static_analysis.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/common/stop_event.h"
#include "core/diagnostics/problem_dedupe.h"
#include "support/qt_text.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zelo::diagnostics {
namespace {

using namespace std::chrono_literals;

QStringList describe(const ProblemList& rows) {
  QStringList out;
  for (const ProblemEntry& r : rows)
    out << QStringLiteral("%1|%2|%3|%4|%5").arg(r.severity, r.message, r.file, QString::number(r.line), r.source);
  return out;
}

// A fake checker: a bash script that records how it was run (arguments,
// working folder, the copy it was given and its mode) and then prints the
// prepared output. `body` runs last and may print, sleep or exit.
class FakeChecker {
 public:
  explicit FakeChecker(const QString& name = QStringLiteral("python")) {
    path_ = dir.file(name);
    QFile::remove(path_);
    write_script("exit 0");
  }
  void write_script(const QString& body) {
    const QString script = QStringLiteral(
                               "#!/bin/bash\n"
                               "log='%1'\n"
                               "printf '%s\\n' \"$@\" > \"$log/args\"\n"
                               "pwd > \"$log/cwd\"\n"
                               "last=\"${@: -1}\"\n"
                               "echo \"$last\" > \"$log/copy_path\"\n"
                               "cp \"$last\" \"$log/copy\" 2>/dev/null\n"
                               "stat -c %a \"$last\" > \"$log/copy_mode\" 2>/dev/null\n")
                               .arg(dir.path()) +
                           body + QLatin1Char('\n');
    dir.write(QFileInfo(path_).fileName(), script.toUtf8());
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // Prints `out` (a file, so any bytes), `err`, then exits with `code`.
  void answer(const QByteArray& out, const QByteArray& err = {}, int code = 0) {
    dir.write("out", out);
    dir.write("err", err);
    write_script(QStringLiteral("cat \"$log/out\"; cat \"$log/err\" >&2; exit %1").arg(code));
  }
  QStringList args() const { return QString::fromUtf8(dir.read("args")).split('\n', Qt::SkipEmptyParts); }
  QString recorded(const char* name) const { return QString::fromUtf8(dir.read(name)).trimmed(); }
  const QString& path() const { return path_; }

  test::TempDir dir;

 private:
  QString path_;
};

std::optional<QString> existing(const QString& path) {
  return QFileInfo(path).isFile() ? std::optional<QString>(path) : std::nullopt;
}

// Only the fake: the module road runs `python`, no program road unless set.
CheckerTools fake_tools(const FakeChecker& python, std::optional<QString> program = std::nullopt) {
  CheckerTools tools;
  tools.python_programs = QStringList{python.path()};
  tools.find_on_path = existing;
  tools.find_program = [program](const QString&) { return program; };
  return tools;
}

// A fake that answers gets the hang guard's time to do so; a test that
// means to run into the time-out gives its own.
CheckerOptions quick(int max_items = 80, std::chrono::milliseconds timeout = test::kHangGuard) {
  return {timeout, max_items};
}

class CheckerTest : public test::TempProjectTest {
 protected:
  QString file() const { return project.file("pkg/app.py"); }
  void SetUp() override { project.write("pkg/app.py", "import os\n"); }
  FakeChecker python;
};

TEST_F(CheckerTest, RunsTheModuleOnAPrivateCopyAndRowsCarryTheRealFile) {
  python.answer(R"([{"code": "F401", "message": "`os` imported but unused", "location": {"row": 1, "column": 8}}])",
                {}, 1);
  const auto rows = ruff_diagnostics(file(), "import os\nçay = 1\n", quick(), fake_tools(python));
  ASSERT_TRUE(rows);
  EXPECT_EQ(describe(*rows), QStringList({"WARNING|F401: `os` imported but unused|" + file() + "|1|ruff"}));
  // -P: the project folder is not put on the import path.
  const QStringList args = python.args();
  ASSERT_EQ(args.size(), 8);
  EXPECT_EQ(args.mid(0, 7), QStringList({"-P", "-m", "ruff", "check", "--output-format", "json", "--no-cache"}));
  const QString copy = python.recorded("copy_path");
  EXPECT_EQ(args[7], copy);
  EXPECT_TRUE(QFileInfo(copy).fileName().startsWith("zeloai_")) << copy.toStdString();
  EXPECT_TRUE(copy.endsWith(".py"));
  EXPECT_EQ(QFileInfo(copy).absolutePath(), QDir::tempPath());
  EXPECT_EQ(python.dir.read("copy"), QByteArray("import os\nçay = 1\n"));
  EXPECT_EQ(python.recorded("copy_mode"), "600");
  EXPECT_FALSE(QFile::exists(copy));
  // The real file's folder is the working folder (the project's config).
  EXPECT_EQ(python.recorded("cwd"), project.file("pkg"));

  python.answer(R"({"generalDiagnostics": []})");
  ASSERT_TRUE(pyright_diagnostics(file(), "x = 1\n", quick(), fake_tools(python)));
  EXPECT_EQ(python.args().mid(0, 4), QStringList({"-P", "-m", "pyright", "--outputjson"}));
}

TEST_F(CheckerTest, OnlyPythonFilesAreChecked) {
  python.answer("[]");
  const struct {
    QString path;
    bool runs;
  } cases[] = {{"", false}, {project.file("notes.md"), false}, {project.file("a.pyw"), false},
               {project.file("UPPER.PY"), true}};
  for (const auto& c : cases) {
    QFile::remove(python.dir.file("args"));
    ASSERT_TRUE(ruff_diagnostics(c.path, "x = 1\n", quick(), fake_tools(python)));
    EXPECT_EQ(python.dir.exists("args"), c.runs) << c.path.toStdString();
  }
}

TEST(RuffSeverity, MapsRuleCodes) {
  const struct {
    const char* code;
    const char* severity;
  } cases[] = {{"F841", "WARNING"}, {"F401", "WARNING"}, {" f401 ", "WARNING"}, {"F821", "ERROR"},
               {"F811", "ERROR"},   {"E999", "ERROR"},   {"E902", "ERROR"},     {"E501", "WARNING"},
               {"W291", "WARNING"}, {"", "WARNING"},     {"I001", "WARNING"}};
  for (const auto& c : cases) EXPECT_EQ(map_severity_from_ruff(c.code), c.severity) << c.code;
}

TEST(RuffOutput, ParsesFindingsAndSkipsUnreadableOnes) {
  const struct {
    const char* why;
    QString output;
    std::optional<QStringList> rows;
  } cases[] = {
      {"a clean file", "[]", QStringList()},
      {"no code: the message alone, a warning",
       R"([{"code": null, "message": "SyntaxError: Expected an expression", "location": {"row": 4}}])",
       QStringList({"WARNING|SyntaxError: Expected an expression|/p/a.py|4|ruff"})},
      {"no location: line 0", R"([{"code": "F821", "message": "Undefined name `x`"}])",
       QStringList({"ERROR|F821: Undefined name `x`|/p/a.py|0|ruff"})},
      {"a finding that cannot be read is skipped",
       R"([{"code": 7, "message": "m"}, "text", {"code": "E501", "message": "Line too long", "location": {"row": "x"}},
           {"code": "E501", "message": "Line too long", "location": {"row": 2}}])",
       QStringList({"WARNING|E501: Line too long|/p/a.py|2|ruff"})},
      {"not an array: no rows", R"({"a": 1})", QStringList()},
      {"not JSON", "Traceback (most recent call last):", std::nullopt},
      {"cut off half-way", R"([{"code": "F401", "message": "x", "loc)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rows = parse_ruff_output(c.output, "/p/a.py", 80);
    ASSERT_EQ(rows.has_value(), c.rows.has_value()) << c.why;
    if (rows) {
      EXPECT_EQ(describe(*rows), *c.rows) << c.why;
    }
  }
}

TEST(PyrightOutput, ParsesFindings) {
  const QString output = R"({"generalDiagnostics": [
      {"severity": "error", "message": " \"x\" is not defined ", "range": {"start": {"line": 0, "character": 0}}},
      {"severity": "warning", "message": "w", "range": {"start": {"line": 4}}},
      {"severity": "information", "message": "i"},
      {"severity": 3, "message": "unreadable"},
      {"severity": "Error", "message": "upper", "range": {"start": {"line": 9}}}]})";
  const auto rows = parse_pyright_output(output, "/p/a.py", 120);
  ASSERT_TRUE(rows);
  EXPECT_EQ(describe(*rows), QStringList({"ERROR|\"x\" is not defined|/p/a.py|1|pyright",
                                          "WARNING|w|/p/a.py|5|pyright", "INFO|i|/p/a.py|1|pyright",
                                          "ERROR|upper|/p/a.py|10|pyright"}));
  // A top level that is not an object fails the call; text that is not
  // JSON, or an object without findings, gives no rows.
  EXPECT_FALSE(parse_pyright_output("[1, 2]", "/p/a.py", 120));
  EXPECT_TRUE(parse_pyright_output("not json", "/p/a.py", 120)->empty());
  EXPECT_TRUE(parse_pyright_output(R"({"summary": {}})", "/p/a.py", 120)->empty());
}

TEST_F(CheckerTest, RowsAreCappedInTheCheckersOrder) {
  QByteArray many = "[";
  for (int i = 1; i <= 100; ++i)
    many += QStringLiteral(R"(%1{"code": "E501", "message": "m%2", "location": {"row": %2}})")
                .arg(i > 1 ? "," : "")
                .arg(i)
                .toUtf8();
  python.answer(many + "]");
  const auto ruff = ruff_diagnostics(file(), "x\n", kRuffDefaults, fake_tools(python));
  ASSERT_EQ(ruff->size(), 80u);
  EXPECT_EQ(ruff->back().line, 80);

  QByteArray found = R"({"generalDiagnostics": [)";
  for (int i = 0; i < 130; ++i) found += QStringLiteral(R"(%1{"severity": "error", "message": "e"})").arg(i ? "," : "").toUtf8();
  python.answer(found + "]}");
  EXPECT_EQ(pyright_diagnostics(file(), "x\n", kPyrightDefaults, fake_tools(python))->size(), 120u);
}

TEST_F(CheckerTest, TheNoticeShowsOnlyWhenTheModuleIsMissingAndNothingElseRan) {
  const QByteArray missing = "/usr/bin/python: No module named ruff";
  struct Case {
    const char* why;
    QByteArray err;
    int code;
    bool program;
    QStringList rows;
  };
  const QString notice = "INFO|Ruff is enabled but not installed. Install with: pip install ruff||0|ruff";
  const Case cases[] = {
      {"module missing, no other road", missing, 1, false, {notice}},
      {"module missing but the program ran (and printed nothing)", missing, 1, true, {}},
      {"the exit status was 0", missing, 0, false, {}},
      {"another failure", "Traceback: ImportError", 1, false, {}},
  };
  FakeChecker program(QStringLiteral("ruff"));
  for (const Case& c : cases) {
    python.answer({}, c.err, c.code);
    const auto rows = ruff_diagnostics(file(), "x\n", quick(),
                                       fake_tools(python, c.program ? std::optional(program.path()) : std::nullopt));
    ASSERT_TRUE(rows) << c.why;
    EXPECT_EQ(describe(*rows), c.rows) << c.why;
  }
  python.answer({}, "No module named pyright", 1);
  EXPECT_EQ(describe(*pyright_diagnostics(file(), "x\n", quick(), fake_tools(python))),
            QStringList({"INFO|Pyright is enabled but not installed. Install with: pip install pyright||0|pyright"}));

  // No python at all and no program: nothing, and no notice.
  CheckerTools none = fake_tools(python);
  none.python_programs = QStringList{python.dir.file("no-such-python")};
  EXPECT_TRUE(ruff_diagnostics(file(), "x\n", quick(), none)->empty());
}

TEST_F(CheckerTest, TheProgramRunsWhenTheModuleRoadPrintsNothing) {
  python.answer({}, "No module named pyright", 1);
  FakeChecker program(QStringLiteral("pyright"));
  program.answer(R"({"generalDiagnostics": [{"severity": "error", "message": "boom", "range": {"start": {"line": 2}}}]})",
                 {}, 1);
  const auto rows = pyright_diagnostics(file(), "x\n", quick(), fake_tools(python, program.path()));
  EXPECT_EQ(describe(*rows), QStringList({"ERROR|boom|" + file() + "|3|pyright"}));
  EXPECT_EQ(program.args().mid(0, 1), QStringList({"--outputjson"}));
}

TEST_F(CheckerTest, HostileOutputGivesTheRowsItHoldsOrNone) {
  const struct {
    const char* why;
    QByteArray out;
    int rows;
  } cases[] = {
      {"not JSON", "\x01\x02 garbage {", 0},
      {"truncated", R"([{"code": "F401", "message": "x", "location": {"row": 1}}, {"code": "F)", 0},
      {"invalid UTF-8 inside a message",
       QByteArray(R"([{"code": "F821", "message": "Undefined name `)") + "\xff\xfe" +
           R"(`", "location": {"row": 2}}])",
       1},
      {"nested past any sane depth", QByteArray(100000, '[') + QByteArray(100000, ']'), 0},
  };
  for (const auto& c : cases) {
    python.answer(c.out);
    const auto rows = ruff_diagnostics(file(), "x\n", quick(), fake_tools(python));
    ASSERT_TRUE(rows) << c.why;
    EXPECT_EQ(static_cast<int>(rows->size()), c.rows) << c.why;
  }
  // Ten megabytes of findings: read whole, capped at the limit.
  QByteArray big = "[";
  for (int i = 0; big.size() < 10 * 1024 * 1024; ++i)
    big += QStringLiteral(R"(%1{"code": "E501", "message": "%2", "location": {"row": %3}})")
               .arg(i ? "," : "", QString(200, 'x'))
               .arg(i + 1)
               .toUtf8();
  python.answer(big + "]");
  const auto rows = ruff_diagnostics(file(), "x\n", quick(), fake_tools(python));
  EXPECT_EQ(rows->size(), 80u);
}

// The processes (zombies aside, which run nothing) whose command line or
// environment holds `marker`.
QStringList processes_holding(const QString& marker) {
  QStringList out;
  const QByteArray needle = marker.toUtf8();
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    pid.toInt(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    if (line.mid(line.lastIndexOf(')') + 2, 1) == "Z") continue;
    for (const char* part : {"cmdline", "environ"}) {
      QFile f(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(part)));
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) {
        out << pid;
        break;
      }
    }
  }
  return out;
}

TEST_F(CheckerTest, AHungCheckerWithAGrandchildIsEndedWithNothingLeft) {
  // The checker starts a grandchild that holds its output open, as pyright's
  // node workers do, and both hang. Each carries the fake's folder in its
  // command line or environment, so what is left is found however far the
  // fake got before its time-out ended it.
  python.write_script("export ZELO_FAKE_CHECKER=\"$log/\"; sleep 300 & sleep 300");
  const auto start = std::chrono::steady_clock::now();
  const auto rows = ruff_diagnostics(file(), "x\n", quick(80, 1s), fake_tools(python));
  // No answer is no result, not "no rows": the caller keeps what it had.
  ASSERT_FALSE(rows);
  EXPECT_TRUE(rows.error().contains("Ruff was stopped")) << rows.error().toStdString();
  // Ended by its time-out, not by the hung programs (300 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kHangGuard);
  EXPECT_TRUE(test::wait_until([&] { return processes_holding(python.dir.path() + "/").isEmpty(); }))
      << processes_holding(python.dir.path() + "/").join(' ').toStdString();
  EXPECT_FALSE(QFile::exists(python.recorded("copy_path")));
}

TEST_F(CheckerTest, ACancelEndsTheCheckerAtOnce) {
  python.write_script("sleep 300");
  common::StopEvent cancel;
  std::thread canceller([&] {
    test::wait_until([&] { return python.dir.exists("copy_path"); });
    cancel.set();
  });
  CheckerOptions options = quick(80, 60s);
  options.cancel = &cancel;
  const auto rows = ruff_diagnostics(file(), "x\n", options, fake_tools(python));
  canceller.join();
  EXPECT_TRUE(rows->empty());
  EXPECT_FALSE(QFile::exists(python.recorded("copy_path")));
}

TEST(CheckerHostileFolder, AQuotedFolderAndADashFileRunNothingElse) {
  test::TempDir project;
  const QString folder = project.file("a'$(touch x)");
  const QString path = project.write("a'$(touch x)/-x.py", "y = 1\n");
  FakeChecker python;
  python.answer("[]");
  const QString before = QDir::currentPath();
  QDir::setCurrent(project.path());
  const auto rows = ruff_diagnostics(path, "y = 1\n", quick(), fake_tools(python));
  QDir::setCurrent(before);
  ASSERT_TRUE(rows);
  EXPECT_EQ(python.recorded("cwd"), folder);
  // The folder's name reached no shell: no "x" anywhere.
  EXPECT_FALSE(project.exists("x"));
  EXPECT_FALSE(project.exists("a'$(touch x)/x"));
  EXPECT_FALSE(python.dir.exists("x"));
}

// The real Python: a module planted in the project folder is never imported
// by the module road, whether it stands for the checker or for a module of
// the standard library.
TEST(CheckerPlantedModules, AreNeverRun) {
  const CheckerTools real = default_checker_tools();
  bool have_python = false;
  for (const QString& p : real.python_programs) have_python = have_python || real.find_on_path(p).has_value();
  if (!have_python) GTEST_SKIP() << "no python on PATH";
  test::TempDir project;
  const QString marker = project.file("ran");
  for (const char* module : {"ruff.py", "pyright.py", "json.py", "runpy.py", "os.py"})
    project.write(module, QStringLiteral("open(%1, 'w').close()\n").arg("'" + marker + "'").toUtf8());
  const QString path = project.write("app.py", "x = 1\n");
  CheckerTools module_only = real;
  module_only.find_program = [](const QString&) { return std::nullopt; };
  (void)ruff_diagnostics(path, "x = 1\n", quick(), module_only);
  (void)pyright_diagnostics(path, "x = 1\n", quick(), module_only);
  EXPECT_FALSE(QFile::exists(marker));
}

// The real checkers from npm: one undefined name gives a row from each at
// its line, which the de-duplication folds into the ruff row.
TEST(RealCheckers, AnUndefinedNameGivesARowFromEachFoldedToRuff) {
  const CheckerTools tools = default_checker_tools();
  test::TempDir project;
  const QString path = project.write("app.py", "");
  const QString code = "import sys\n\nprint(sys.argv)\nprint(undefined_helper)\n";
  ProblemList all;
  bool ran = false;
  for (const bool ruff : {true, false}) {
    // The real checkers under the sanitizers on a busy machine can outlast
    // the product's time-outs (which then fail the run by design); here a
    // time-out only stops a hung run.
    const auto rows = ruff ? ruff_diagnostics(path, code, quick(kRuffDefaults.max_items, test::kHangGuard), tools)
                           : pyright_diagnostics(path, code, quick(kPyrightDefaults.max_items, test::kHangGuard), tools);
    ASSERT_TRUE(rows);
    if (rows->size() == 1 && rows->front().severity == "INFO" && rows->front().file.isEmpty()) continue;
    if (rows->empty()) continue;  // the checker is not installed here
    ran = true;
    ASSERT_EQ(rows->size(), 1u) << test::texts(describe(*rows)).front();
    EXPECT_EQ(rows->front().severity, "ERROR");
    EXPECT_EQ(rows->front().line, 4);
    EXPECT_EQ(rows->front().file, path);
    EXPECT_TRUE(rows->front().message.contains("undefined_helper")) << rows->front().message.toStdString();
    all.insert(all.end(), rows->begin(), rows->end());
  }
  if (!ran) GTEST_SKIP() << "neither ruff nor pyright is installed";
  if (all.size() == 2) {
    const ProblemList kept = dedupe_problem_entries(all);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().source, "ruff");
  }
}

}  // namespace
}  // namespace zelo::diagnostics
