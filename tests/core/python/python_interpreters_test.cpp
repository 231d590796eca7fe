// Interpreter discovery, version probes, the saved choice and virtual
// environments. Interpreters are stand-in bash scripts (real processes);
// no test makes a real environment (no package index is reachable).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

#include "core/python/python_interpreters.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace zelo::python {
namespace {

using ::testing::ElementsAre;

// An executable bash script in the folder.
QString script(const test::TempDir& dir, const QString& name, const QByteArray& body) {
  // The shebang must be the very first line, since the file is started directly as a program and
  // not handed to bash as an argument.
  const QString path = dir.write(name, "#!/bin/bash\n" + body);
  // Adds the execute bits to the permissions the file already has; without them the script could
  // not be started and each probe would end in its fallback.
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
  return path;
}

// A stand-in interpreter: "-m venv DIR" makes DIR/bin/python (a copy of
// itself), "-m pip ..." fails like pip without a network unless told
// otherwise, "--version" answers 3.99.0.
QString stand_in_python(const test::TempDir& dir, bool pip_fails = true, bool venv_fails = false) {
  // The file name below is fixed, so a second call on the same folder writes to the same path, and
  // a base path handed out earlier then has the new behaviour.
  QByteArray body;
  body += "if [ \"$1\" = -m ] && [ \"$2\" = venv ]; then\n";
  // The copy of $0 is what makes the new environment usable: its bin/python is this same script
  // and answers the later pip and --version calls. If mkdir or cp fails, control falls through to
  // the final exit 2.
  body += venv_fails ? "  echo 'Error: ensurepip is not available' >&2; exit 1\n"
                     : "  mkdir -p \"$3/bin\" && cp \"$0\" \"$3/bin/python\" && exit 0\n";
  body += "fi\n";
  body += "if [ \"$1\" = -m ] && [ \"$2\" = pip ]; then\n";
  // The message goes to the error stream and the exit code is 1; VenvTest expects this text back
  // as a warning.
  body += pip_fails ? "  echo 'ERROR: Could not find a version that satisfies the requirement pip' >&2; exit 1\n"
                    : "  exit 0\n";
  body += "fi\n";
  body += "if [ \"$1\" = --version ]; then echo 'Python 3.99.0'; exit 0; fi\n";
  // Reached by any call that the branches above did not answer, so an unexpected command line
  // shows up as a failure.
  body += "exit 2\n";
  return script(dir, QStringLiteral("stand_in_python"), body);
}

TEST(PythonVersionProbe, ReadsTheLastWordOfEitherStreamAndFallsBackOnAnyFailure) {
  test::TempDir dir;
  common::StopEvent stop;
  struct Row {
    const char* why;
    QByteArray body;
    QString expected;
    // Only the silent interpreter is meant to run into the probe's
    // time-out; one that answers gets the hang guard's time to do so.
    std::chrono::milliseconds timeout = test::kHangGuard;
  };
  // Only the last word of the output counts, so "Python 3.12.1" gives 3.12.1. The row with exit
  // code 3 prints a good version and still gets the fallback: the exit code decides before the
  // text.
  const std::vector<Row> rows = {
      {"standard output", "echo 'Python 3.12.1'", QStringLiteral("3.12.1")},
      {"an old interpreter prints on the error stream", "echo 'Python 2.7.18' >&2", QStringLiteral("2.7.18")},
      {"standard output wins over the error stream", "echo 'Python 3.11.2'; echo noise >&2",
       QStringLiteral("3.11.2")},
      {"a non-zero exit gives the fallback", "echo 'Python 3.12.1'; exit 3", QStringLiteral("3.11")},
      {"no output gives the fallback", "exit 0", QStringLiteral("3.11")},
      {"an interpreter that never answers gives the fallback", "sleep 30", QStringLiteral("3.11"),
       std::chrono::milliseconds(400)},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // A new file name for each row (py0, py1, ...) keeps every script separate from the one run
    // before it.
    const QString path = script(dir, QStringLiteral("py%1").arg(n++), row.body);
    // With no runner passed, the scripts run as real processes. The fallback 3.11 differs from
    // every version the scripts print, so the two cannot be confused.
    EXPECT_EQ(safe_python_version(nullptr, path, stop, QStringLiteral("3.11"), row.timeout), row.expected);
  }
  // Without a fallback argument the answer is "Unknown", here for a program that cannot be started
  // at all.
  EXPECT_EQ(safe_python_version(nullptr, dir.file("missing"), stop), QStringLiteral("Unknown"));
}

TEST(PythonVersionProbe, TheStopEventEndsAHangingInterpreterAtOnce) {
  test::TempDir dir;
  const QString path = script(dir, QStringLiteral("hang"), "sleep 30");
  common::StopEvent stop;
  // Set before the probe begins, so this is the case of a stop already requested. The caller
  // receives its fallback, as with any other failure.
  stop.set();
  EXPECT_EQ(safe_python_version(nullptr, path, stop, QStringLiteral("x"), std::chrono::minutes(5)), QStringLiteral("x"));
}

// Answers probes from a table instead of running anything.
ProcessRunner table_runner(std::map<QString, ProcessRun> answers, std::vector<QStringList>* calls = nullptr) {
  // The table is copied into the lambda and may go out of scope, but calls is a bare pointer: the
  // vector must outlive the runner and anything that holds a copy of it.
  return [answers, calls](const QStringList& argv, std::optional<std::chrono::milliseconds>, const common::StopEvent&) {
    // Recorded before the lookup, so programs missing from the table are counted too.
    if (calls) calls->push_back(argv);
    // Only the program path selects the answer; the arguments are not looked at. value(0) gives an
    // empty string for an empty list instead of failing.
    auto it = answers.find(argv.value(0));
    if (it != answers.end()) return it->second;
    ProcessRun failed;
    failed.start_error = QStringLiteral("not found");
    return failed;
  };
}

// A successful run: started, exit code 0 and the given text on standard output. The fields matter
// together, since a non-zero exit would turn the text into a fallback.
ProcessRun printed(const QString& out) {
  ProcessRun run;
  run.started = true;
  run.exit_code = 0;
  run.out = out;
  return run;
}

TEST(PythonDiscovery, UnixListsTheDefaultFirstThenTheFixedPathsOnceEach) {
  DiscoveryOptions options;
  options.platform = config::HostPlatform::linux;
  options.default_interpreter = QStringLiteral("/usr/bin/python3");
  // /usr/bin/python exists but has no answer in the runner's table. It must still be listed, with
  // version "Unknown" and its file name in the label.
  const std::set<QString> present = {"/usr/bin/python3", "/usr/bin/python", "/usr/local/bin/python3"};
  // Existence is answered from the set, so the Pythons installed on the test machine have no
  // influence on the result.
  options.exists = [present](const QString& p) { return present.count(p) > 0; };
  options.runner = table_runner({{"/usr/bin/python3", printed("Python 3.11.2")},
                                 {"/usr/local/bin/python3", printed("Python 3.12.0")}});
  common::StopEvent stop;
  const auto found = find_python_interpreters(options, stop);
  // The label depends on how an entry was found: the default keeps "Current Python" with its file
  // name although its version is known, whereas a fixed path is labelled with its version when the
  // probe succeeds.
  EXPECT_THAT(found, ElementsAre(PythonInterpreterInfo{"/usr/bin/python3", "Current Python (python3)", "3.11.2"},
                                 PythonInterpreterInfo{"/usr/bin/python", "Python (python)", "Unknown"},
                                 PythonInterpreterInfo{"/usr/local/bin/python3", "Python 3.12.0", "3.12.0"}))
      << "the default's path is listed once, with its first name";
}

TEST(PythonDiscovery, AMissingDefaultIsLeftOutAndRelativePathsBecomeAbsolute) {
  DiscoveryOptions options;
  options.platform = config::HostPlatform::linux;
  // Outer blanks are trimmed, bin/.. is folded away and the rest is resolved against the current
  // folder.
  options.default_interpreter = QStringLiteral("  bin/../bin/python3  ");
  const QString absolute = QDir::cleanPath(QDir::current().filePath(QStringLiteral("bin/python3")));
  // True for the cleaned absolute path alone, so the interpreter is found only if the path is
  // normalised before the existence check.
  options.exists = [absolute](const QString& p) { return p == absolute; };
  options.runner = table_runner({{absolute, printed("Python 3.10.0")}});
  common::StopEvent stop;
  EXPECT_THAT(find_python_interpreters(options, stop),
              ElementsAre(PythonInterpreterInfo{absolute, "Current Python (python3)", "3.10.0"}));
  // The same options with nothing on disk: even the configured default is then left out, and the
  // list is empty.
  options.exists = [](const QString&) { return false; };
  EXPECT_TRUE(find_python_interpreters(options, stop).empty());
}

class FakeRegistry final : public PythonRegistry {
 public:
  std::optional<QString> install_path(Root root, const QString& version) const override {
    // Stands for a registry key that cannot be read. It throws for either root, so the discovery
    // test also shows that one failing version does not end the search.
    if (version == QLatin1String("3.10")) throw std::runtime_error("access denied");
    auto it = paths.find({root, version});
    return it == paths.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  std::map<std::pair<Root, QString>, QString> paths;
};

TEST(PythonDiscovery, WindowsLauncherFixedFoldersAndRegistryInOrder) {
  FakeRegistry registry;
  // Found in a fixed folder already: listed once, with its first name.
  registry.paths[{PythonRegistry::Root::LocalMachine, "3.12"}] = "C:\\Python312";
  // The trailing backslash is deliberate: the expected path has a single separator before
  // python.exe, as it would for an install path without one.
  registry.paths[{PythonRegistry::Root::CurrentUser, "3.11"}] = "D:\\Tools\\Py311\\";
  DiscoveryOptions options;
  options.platform = config::HostPlatform::windows;
  options.system_root = QStringLiteral("C:\\WINDOWS");
  options.username = QStringLiteral("ayse");
  options.registry = &registry;
  const std::set<QString> present = {"C:\\WINDOWS\\py.exe", "C:\\Python312\\python.exe",
                                     "C:\\Users\\ayse\\AppData\\Local\\Programs\\Python\\Python311\\python.exe",
                                     "D:\\Tools\\Py311\\python.exe"};
  options.exists = [present](const QString& p) { return present.count(p) > 0; };
  // A process that starts but exits with 1. The version then comes from the folder name, so
  // C:\Python312 is listed as 3.12 instead of "Unknown".
  ProcessRun failing;
  failing.started = true;
  failing.exit_code = 1;
  std::vector<QStringList> calls;
  options.runner = table_runner({{"C:\\Python312\\python.exe", failing},
                                 {"C:\\Users\\ayse\\AppData\\Local\\Programs\\Python\\Python311\\python.exe",
                                  printed("Python 3.11.9")}},
                                &calls);
  common::StopEvent stop;
  const auto found = find_python_interpreters(options, stop);
  // Two entries of version 3.11 remain because duplicates are judged by path, not by version. The
  // registry entry takes its version from the key it was found under, and the launcher is given
  // "Multiple" in place of one version.
  EXPECT_THAT(found,
              ElementsAre(PythonInterpreterInfo{"C:\\WINDOWS\\py.exe", "Python Launcher (py.exe)", "Multiple"},
                          PythonInterpreterInfo{"C:\\Python312\\python.exe", "Python 3.12", "3.12"},
                          PythonInterpreterInfo{"C:\\Users\\ayse\\AppData\\Local\\Programs\\Python\\Python311\\python.exe",
                                                "Python 3.11.9", "3.11.9"},
                          PythonInterpreterInfo{"D:\\Tools\\Py311\\python.exe", "Python 3.11", "3.11"}));
  EXPECT_EQ(calls.size(), 2u) << "only the fixed folders are probed: not the launcher, not the registry";
}

TEST(PythonDiscovery, WindowsPlacesArePureFunctionsOfTheirInputs) {
  const QStringList candidates = windows_install_candidates(QString());
  // A fixed count, so adding or removing a version or a folder in the candidate list has to be
  // matched here. The first and last entries pin the order: 3.13 in the drive's root first, 3.10
  // in the user's folder last.
  EXPECT_EQ(candidates.size(), 19);
  EXPECT_EQ(candidates.first(), QStringLiteral("C:\\Python313\\python.exe"));
  EXPECT_EQ(candidates.last(), QStringLiteral("C:\\Users\\\\AppData\\Local\\Programs\\Python\\Python310\\python.exe"))
      << "an unset USERNAME stays empty";
  struct Row {
    const char* path;
    const char* version;
  };
  for (const Row& row : {Row{"C:\\Python313\\python.exe", "3.13"}, Row{"C:\\Program Files\\Python39\\python.exe", "3.9"},
                         Row{"C:\\Python311\\python.exe", "3.11"}, Row{"D:\\py\\python.exe", "Unknown"}}) {
    // Python313 gives 3.13 and Python39 gives 3.9, so the minor part may have one digit or two. A
    // folder without such a name gives "Unknown".
    EXPECT_EQ(version_default_from_path(QString::fromLatin1(row.path)), QString::fromLatin1(row.version)) << row.path;
  }
}

TEST(PythonInterpreterFile, SavedChoiceRoundTripsAndOddFilesGiveNothing) {
  test::TempDir app;
  EXPECT_EQ(load_saved_python_interpreter_path(app.path()), std::nullopt) << "no file";
  ASSERT_TRUE(save_python_interpreter_setting(app.path(), {"/home/ayşe/.venv/bin/python", "çalışma (virtual environment)", "3.12.1"}));
  // Compares the exact bytes: key order, two-space indent, letters outside ASCII written as they
  // are, and no line break at the end.
  EXPECT_EQ(QString::fromUtf8(app.read("python_interpreter.json")),
            QStringLiteral("{\n  \"path\": \"/home/ayşe/.venv/bin/python\",\n  \"name\": \"çalışma (virtual "
                           "environment)\",\n  \"version\": \"3.12.1\"\n}"));
  EXPECT_EQ(load_saved_python_interpreter_path(app.path()), QStringLiteral("/home/ayşe/.venv/bin/python"));
  // In turn: no path key, a path that is not a string, a root that is not an object, broken JSON
  // and an empty file. Each must read as no saved choice and not raise an error.
  for (const QByteArray& odd : {QByteArray("{\"name\": \"x\"}"), QByteArray("{\"path\": 3}"), QByteArray("[1]"),
                                QByteArray("{broken"), QByteArray("")}) {
    app.write("python_interpreter.json", odd);
    EXPECT_EQ(load_saved_python_interpreter_path(app.path()), std::nullopt) << odd.toStdString();
  }
  // The file has to go first, or mkdir could not make a folder under the same name.
  QFile::remove(app.file("python_interpreter.json"));
  QDir(app.path()).mkdir("python_interpreter.json");
  EXPECT_EQ(load_saved_python_interpreter_path(app.path()), std::nullopt) << "a folder at the path";
  EXPECT_FALSE(save_python_interpreter_setting(app.path(), {"/x", "x", "1"})) << "a folder cannot be replaced";
}

class VenvTest : public ::testing::Test {
 protected:
  // Copies base at the time of the call, so a test that changes base must do so before it asks for
  // a request.
  VenvRequest request(const QString& name) {
    VenvRequest r;
    r.name = name;
    r.location = location.path();
    r.base_python = base;
    r.platform = config::HostPlatform::linux;
    return r;
  }
  test::TempDir tools;
  test::TempDir location;
  // Must stay below tools: members are initialised in the order of declaration, and this one
  // writes its script into that folder.
  QString base = stand_in_python(tools);
  common::StopEvent stop;
};

TEST_F(VenvTest, ABlankNameMakesDotVenvAndAFailedPipUpgradeIsOneWarning) {
  const auto made = create_virtual_environment(request(QStringLiteral("   ")), nullptr, stop);
  ASSERT_TRUE(made) << made.error().toStdString();
  EXPECT_EQ(made->venv_path, location.file(".venv"));
  EXPECT_EQ(made->venv_python, location.file(".venv/bin/python"));
  EXPECT_TRUE(QFileInfo(made->venv_python).isExecutable());
  // The version is that of the new environment's interpreter, the copied script, and the label is
  // built from the folder name.
  EXPECT_EQ(made->interpreter,
            (PythonInterpreterInfo{location.file(".venv/bin/python"), ".venv (virtual environment)", "3.99.0"}));
  // A failed pip upgrade does not undo the environment: the result still holds a value, and the
  // error output is passed on as a warning.
  ASSERT_EQ(made->warnings.size(), 1);
  EXPECT_TRUE(made->warnings[0].startsWith("ERROR: Could not find a version that satisfies")) << made->warnings[0].toStdString();
}

TEST_F(VenvTest, RefusalsCarryTheirTexts) {
  location.write("taken/keep.txt", "mine");
  struct Row {
    const char* why;
    VenvRequest request;
    QString error;
  };
  VenvRequest no_location = request("env");
  no_location.location = QStringLiteral("  ");
  VenvRequest no_base = request("env");
  no_base.base_python.clear();
  VenvRequest broken_tool = request("env");
  // Writes to the same path as base, so from here on the venv step fails for the other requests as
  // well. The row for the existing folder still gets its own message, which shows that this check
  // comes before the tool is run.
  broken_tool.base_python = stand_in_python(tools, true, /*venv_fails=*/true);
  // A folder name of its own, so that the refusal can only come from the missing interpreter and
  // not from an env folder left by another request.
  VenvRequest no_program = request("env2");
  no_program.base_python = tools.file("no-such-python");
  const std::vector<Row> rows = {
      {"no location", no_location, "Virtual environment location is required"},
      {"no base interpreter", no_base, "Base Python interpreter is required"},
      {"an existing folder", request("taken"), "Virtual environment already exists: " + location.file("taken")},
      {"the venv module's error output", broken_tool, "Error: ensurepip is not available"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto made = create_virtual_environment(row.request, nullptr, stop);
    // error() may be read only when there is no value, so the test has to stop here if creation
    // succeeded.
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), row.error);
  }
  EXPECT_EQ(location.read("taken/keep.txt"), "mine") << "an existing folder is never touched";
  EXPECT_FALSE(create_virtual_environment(no_program, nullptr, stop)) << "an interpreter that is not there";
}

TEST_F(VenvTest, AVenvToolThatMakesNoInterpreterFails) {
  VenvRequest r = request("env");
  // Exits with 0 whatever it is asked, so the venv step looks successful though no file was made.
  // Creation must therefore look for the interpreter itself and not rely on the exit code.
  r.base_python = script(tools, "lazy", "exit 0");
  const auto made = create_virtual_environment(r, nullptr, stop);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Virtual environment created but python executable missing: " + location.file("env/bin/python"));
}

TEST_F(VenvTest, PackagesDefaultToTheCommonThreeAndAreInstalledAfterTheUpgrade) {
  std::vector<QStringList> calls;
  // Passes each command on to run_process after noting it, so the files are really made and the
  // later steps find the new interpreter.
  const ProcessRunner recording = [&calls](const QStringList& argv, std::optional<std::chrono::milliseconds> timeout,
                                          const common::StopEvent& stop) {
    calls.push_back(argv);
    return run_process(argv, timeout, stop);
  };
  // Replaced before request() copies it; with the fixture's default script the pip steps would
  // fail and leave warnings.
  base = stand_in_python(tools, /*pip_fails=*/false);
  VenvRequest r = request("env");
  r.install_packages = true;
  // Installation is asked for with an empty list, which selects the default packages and does not
  // mean that nothing is installed.
  r.packages = QStringList{};
  const auto made = create_virtual_environment(r, recording, stop);
  ASSERT_TRUE(made) << made.error().toStdString();
  EXPECT_TRUE(made->warnings.isEmpty());
  const QString py = location.file("env/bin/python");
  // Only the first command uses the base interpreter; the others run the environment's own, so
  // packages land there. The version is probed last, after pip is done.
  EXPECT_THAT(calls, ElementsAre(QStringList{base, "-m", "venv", location.file("env")},
                                 QStringList{py, "-m", "pip", "install", "--upgrade", "pip"},
                                 QStringList{py, "-m", "pip", "install", "requests", "numpy", "pandas"},
                                 QStringList{py, "--version"}));
}

TEST_F(VenvTest, WindowsEnvironmentsKeepTheirInterpreterUnderScripts) {
  std::vector<QStringList> calls;
  // Reports success for any command but makes nothing on disk, so the search for the interpreter
  // is what ends the creation.
  const ProcessRunner fake = [&calls](const QStringList& argv, std::optional<std::chrono::milliseconds>,
                                      const common::StopEvent&) {
    calls.push_back(argv);
    ProcessRun run;
    run.started = true;
    run.exit_code = 0;
    return run;
  };
  VenvRequest r = request("env");
  r.platform = config::HostPlatform::windows;
  r.location = QStringLiteral("C:\\work\\proj");
  const auto made = create_virtual_environment(r, fake, stop);
  ASSERT_FALSE(made) << "the interpreter does not exist on this machine";
  EXPECT_EQ(made.error(), "Virtual environment created but python executable missing: C:\\work\\proj\\env\\Scripts\\python.exe");
  // A single command: pip and the version probe are not started once the interpreter is found
  // missing. The folder is joined with backslashes because the request's platform decides, not the
  // machine running the test.
  EXPECT_THAT(calls, ElementsAre(QStringList{base, "-m", "venv", "C:\\work\\proj\\env"}));
}

}  // namespace
}  // namespace zelo::python
