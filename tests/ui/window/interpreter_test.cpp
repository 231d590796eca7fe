// The interpreter choice in the real window: discovery off the UI thread,
// the selection dialog, the apply sequence with the terminal's restart, the
// saved choice, running a file in the real bash shell, and virtual
// environments made by a stand-in interpreter.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/engine/ai_engine.h"
#include "core/python/python_interpreters.h"
#include "core/terminal/terminal.h"
#include "project_fixture.h"
#include "ui/dialogs/interpreter_dialog.h"
#include "ui/dialogs/venv_dialog.h"
#include "ui/panels/terminal_panel.h"
#include "ui/window/default_interpreter.h"

namespace zelo::test::window {
namespace {

using python::PythonInterpreterInfo;

// Runs the window's interpreter handling against small bash scripts that pose as Python, so the
// tests choose what is found and how it behaves. The fixture replaces discovery with a function
// returning a list the test fills; a test then goes through the dialogs or applies an interpreter
// directly. Discovery, applying and environment creation finish later, so each test waits for a
// line in the chat transcript or for a dialog to appear or go. What is checked afterwards is the
// transcript, the window's state, the saved setting and files on disk.
QString executable(const TempDir& dir, const QString& name, const QByteArray& body) {
  const QString path = dir.write(name, "#!/bin/bash\n" + body);
  // The execute bits are added to the permissions the file already has; without them the script
  // could not be started as a program.
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
  return path;
}

// "-m venv DIR" makes DIR/bin/python; pip fails as it does without a
// network; "--version" answers 3.99.0.
QString stand_in_python(const TempDir& dir) {
  // The script copies itself into the new environment, so the python made there answers like its
  // base. A failed mkdir or cp is passed on as the exit status, and any other arguments end with
  // 2.
  return executable(dir, QStringLiteral("stand_in_python"),
                    "if [ \"$1\" = -m ] && [ \"$2\" = venv ]; then mkdir -p \"$3/bin\" && cp \"$0\" \"$3/bin/python\"; exit $?; fi\n"
                    "if [ \"$1\" = -m ] && [ \"$2\" = pip ]; then echo 'ERROR: No matching distribution found for pip' >&2; exit 1; fi\n"
                    "if [ \"$1\" = --version ]; then echo 'Python 3.99.0'; exit 0; fi\n"
                    "exit 2\n");
}

class InterpreterWindowTest : public ProjectWindowTest {
 protected:
  // Name and version come from these records, not from running the scripts, so a body of "exit 0"
  // is enough. The discovery function is set here, before a test calls ready_window().
  InterpreterWindowTest() {
    first = {executable(tools, "py_a", "exit 0"), QStringLiteral("Python A"), QStringLiteral("3.10.1")};
    second = {executable(tools, "py_b", "exit 0"), QStringLiteral("Python B"), QStringLiteral("3.12.4")};
    // The list is read when discovery runs, not when the function is set, so a test may fill it
    // after the window is ready.
    options.discover_interpreters = [this](const common::StopEvent&) {
      ++discoveries;
      return found;
    };
  }

  // The selection dialog after the status bar's button.
  ui::dialogs::InterpreterSelectionDialog* open_selection() {
    auto* button = qobject_cast<QPushButton*>(window->status_items.at(QStringLiteral("interpreter")));
    button->click();
    EXPECT_TRUE(chat_text().contains("🔍 Searching for Python interpreters..."));
    EXPECT_TRUE(run_until([&] { return window->interpreter_dialog() != nullptr; }));
    return window->interpreter_dialog();
  }
  // Waits for the closing line of the apply sequence. The transcript keeps earlier runs, so a
  // second run needs times = 2 unless the transcript was cleared in between.
  bool applied(int times = 1) {
    return run_until([&] { return chat_text().count("💡 All Python operations will use this interpreter") >= times; });
  }

  TempDir tools;
  PythonInterpreterInfo first, second;
  // Fill this before discovery is started, since it is read off the UI thread.
  std::vector<PythonInterpreterInfo> found;
  std::atomic<int> discoveries{0};
};

TEST_F(InterpreterWindowTest, ChoosingAppliesEveryStepInOrderSavesAndRepeatsForTheSameChoice) {
  auto& w = ready_window();
  found = {first, second};
  auto* dialog = open_selection();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Python Interpreter"));
  ASSERT_EQ(dialog->select_buttons().size(), 2u);

  dialog->findChild<QPushButton*>("ok_btn")->click();
  EXPECT_TRUE(chat_text().trimmed().endsWith("⚠️ Please select an interpreter first")) << "OK with no selection keeps the dialog";
  EXPECT_TRUE(dialog->isVisible());

  // Choosing one entry has to set the other back to plain, so that a single one looks selected.
  dialog->select_buttons()[1]->click();
  EXPECT_EQ(dialog->select_buttons()[1]->property("role").toString(), QStringLiteral("accent"));
  EXPECT_EQ(dialog->select_buttons()[0]->property("role").toString(), QStringLiteral("plain"));
  // With the transcript emptied, the whole text can be compared line by line, which also fixes the
  // order of the steps.
  w.chat_history->clear_transcript();
  dialog->findChild<QPushButton*>("ok_btn")->click();
  ASSERT_TRUE(applied());
  const QString quoted = "'" + second.path + "'";
  // The old path reads "(default)" because no interpreter has been applied to the terminal yet;
  // the run command carries the path in single quotes.
  EXPECT_EQ(chat_text().trimmed().split('\n'),
            (QStringList{"✅ Python interpreter changed to: Python B", "📍 Path: " + second.path,
                         "🔄 Terminal Python path updated: (default) → " + second.path,
                         "🔄 Terminal restarted with new Python interpreter", "🤖 AI Engine Python path updated",
                         "📁 File Manager Python path updated", "🏃 Run command updated: " + quoted,
                         "🎨 Syntax highlighter updated", "🎉 New Python interpreter is now active!",
                         "💡 All Python operations will use this interpreter"}));
  // Once this is null the dialog pointer from above must not be used again.
  EXPECT_TRUE(run_until([&] { return w.interpreter_dialog() == nullptr; })) << "OK closes the dialog";
  EXPECT_EQ(status_item("python_version"), QStringLiteral("Python B"));
  EXPECT_EQ(w.selected_interpreter(), second.path);
  EXPECT_EQ(w.run_command(), quoted);
  EXPECT_EQ(w.ai_engine()->terminal().python_path(), second.path);
  EXPECT_EQ(w.file_manager()->python_path(), second.path);
  EXPECT_EQ(python::load_saved_python_interpreter_path(home.path()), second.path);

  // The same choice again runs the whole sequence again.
  w._apply_python_interpreter(second);
  // The transcript still holds the first run, hence the count of two. The old and new path are now
  // the same, which shows that an unchanged choice is not skipped.
  ASSERT_TRUE(applied(2));
  EXPECT_EQ(chat_text().count("🔄 Terminal restarted with new Python interpreter"), 2);
  EXPECT_TRUE(chat_text().contains("🔄 Terminal Python path updated: " + second.path + " → " + second.path));
}

TEST_F(InterpreterWindowTest, AFailedTerminalRestartWarnsAndTheChoiceIsStillSaved) {
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  // The shell's folder vanishes: the restart cannot start a shell there.
  ASSERT_TRUE(QDir(project.path()).removeRecursively());
  w.chat_history->clear_transcript();
  w._apply_python_interpreter(first);
  // The closing line still arrives, so a failed restart does not end the sequence early.
  ASSERT_TRUE(applied());
  EXPECT_TRUE(chat_text().contains("⚠️ Terminal restart failed: the terminal shell did not start"));
  // The success line must be missing as well; the warning starts differently and cannot match this
  // text.
  EXPECT_FALSE(chat_text().contains("🔄 Terminal restarted"));
  EXPECT_EQ(python::load_saved_python_interpreter_path(home.path()), first.path);
}

TEST_F(InterpreterWindowTest, TheActiveInterpreterSkipsChoicesWhoseFileIsGone) {
  auto& w = ready_window();
  const QString fallback = ui::window::find_default_interpreter();
  // An empty fallback would make the comparisons below prove nothing.
  ASSERT_FALSE(fallback.isEmpty()) << "python3 is on PATH on this machine";
  // A saved interpreter that was deleted since.
  ASSERT_TRUE(python::save_python_interpreter_setting(home.path(), {tools.file("deleted"), "gone", "1"}));
  EXPECT_EQ(w._get_active_python_interpreter_path(), fallback);
  // Falling back only answers the question; the default is not recorded as the user's choice.
  EXPECT_EQ(w.selected_interpreter(), std::nullopt);
  // One that exists is taken and kept.
  ASSERT_TRUE(python::save_python_interpreter_setting(home.path(), first));
  EXPECT_EQ(w._get_active_python_interpreter_path(), first.path);
  // Asking for the active path has a side effect here: a saved interpreter whose file exists
  // becomes the selected one.
  EXPECT_EQ(w.selected_interpreter(), first.path);
  // The chosen one wins until its file goes.
  w._apply_python_interpreter(second);
  ASSERT_TRUE(applied());
  EXPECT_EQ(w._get_active_python_interpreter_path(), second.path);
  QFile::remove(second.path);
  // With the chosen script and the saved setting both removed, the default is what remains.
  QFile::remove(home.file("python_interpreter.json"));
  EXPECT_EQ(w._get_active_python_interpreter_path(), fallback);
}

TEST_F(InterpreterWindowTest, FindMoreOffersNamesWithoutADotAndAppliesTheFileChosen) {
  ready_window();
  found = {first};
  auto* dialog = open_selection();
  ASSERT_NE(dialog, nullptr);
  const QString python3 = ui::window::find_default_interpreter();
  dialogs->chosen = QStringLiteral("/no/such/python");
  dialog->findChild<QPushButton*>("find_more_btn")->click();
  EXPECT_TRUE(chat_text().contains("📁 Browse for Python interpreter manually"));
  ASSERT_EQ(dialogs->open_file_requests.size(), 1u);
  EXPECT_EQ(dialogs->open_file_requests[0].title, QStringLiteral("Select Python Interpreter"));
  EXPECT_TRUE(dialogs->open_file_requests[0].text.endsWith(QStringLiteral("All files (*)")))
      << "'*.*' would hide python3";
  EXPECT_TRUE(dialog->isVisible()) << "a file that does not exist changes nothing";

  dialogs->chosen = python3;
  dialog->findChild<QPushButton*>("find_more_btn")->click();
  ASSERT_TRUE(applied());
  // A file picked by hand has no discovered name, so one is built from its file name: python3
  // gives "Python (python3)".
  EXPECT_TRUE(chat_text().contains("✅ Python interpreter changed to: Python (" + QFileInfo(python3).fileName() + ")"));
  EXPECT_EQ(window->selected_interpreter(), python3);
}

TEST_F(InterpreterWindowTest, AnEmptyDiscoveryIsReportedAndOpensNoDialog) {
  ready_window();
  // The click is repeated here because open_selection() expects a dialog, and an empty list must
  // not open one.
  auto* button = qobject_cast<QPushButton*>(window->status_items.at(QStringLiteral("interpreter")));
  button->click();
  ASSERT_TRUE(run_until([&] { return chat_text().contains("❌ No Python interpreters found"); }));
  EXPECT_EQ(window->interpreter_dialog(), nullptr);
}

TEST_F(InterpreterWindowTest, RunningAFileQuotesItsNameSoTheShellRunsNothingOfIt) {
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  // The project's own environment: the shell's command policy refuses
  // programs outside the project (a system interpreter would be refused
  // there as a path escape), and a version manager's shim would look for
  // its files under the test's own HOME.
  ASSERT_TRUE(QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable());
  // The wrapper hands its arguments on unchanged with "$@", so a file name with spaces or quotes
  // reaches Python as one argument.
  const QString python3 = executable(project, ".venv/bin/python", "exec /usr/bin/python3 \"$@\"\n");
  w._apply_python_interpreter({python3, "python3", "3"});
  ASSERT_TRUE(applied());
  struct Case {
    QString name;
    QString marker;
  };
  // The names mix both kinds of quotes with $( ), backticks and a variable. A single quote in the
  // name would end plain single quoting, so wrapping the name without escaping is not enough.
  for (const Case& c : {Case{"a\"$(touch x)\".py", "ran_a"}, Case{"it's `touch y` $(touch z).py", "ran_b"},
                        Case{"it's $HOME.py", "ran_c"}}) {
    SCOPED_TRACE(c.name.toStdString());
    // Each script writes its own marker by a relative path, so a marker left by an earlier case
    // cannot satisfy the wait.
    open_project_file(c.name, QStringLiteral("open('%1', 'w').write('ok')\n").arg(c.marker).toUtf8());
    w.run_file_with_selected_interpreter();
    ASSERT_TRUE(advance_until([&] { return project.exists(c.marker); })) << "the file itself ran";
  }
  // Had the shell expanded a name, its touch command would have left one of these files in the
  // project; the last check looks in the test's own working directory.
  EXPECT_FALSE(project.exists("y"));
  EXPECT_FALSE(project.exists("z"));
  EXPECT_FALSE(project.exists("x"));
  EXPECT_FALSE(project.exists("y"));
  EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("x")));
}

TEST_F(InterpreterWindowTest, AVirtualEnvironmentIsMadeWithItsBaseAndBecomesActive) {
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  const QString base = stand_in_python(tools);
  found = {{base, "Stand-in", "3.99.0"}, first, second, first, second, first, second};
  w._create_virtual_environment();
  ASSERT_TRUE(run_until([&] { return w.venv_dialog() != nullptr; }));
  auto* dialog = w.venv_dialog();
  EXPECT_EQ(dialog->base_buttons().size(), 5u) << "at most five bases";
  EXPECT_TRUE(dialog->base_buttons()[0]->isChecked());
  EXPECT_EQ(dialog->base_buttons()[0]->text(), QStringLiteral("Stand-in (3.99.0)"));
  EXPECT_EQ(dialog->location_entry()->text(), project.path());
  EXPECT_TRUE(dialog->upgrade_pip_box()->isChecked());
  EXPECT_FALSE(dialog->install_packages_box()->isChecked());

  // A name of blanks counts as no name, and the environment goes to .venv in the project.
  dialog->name_entry()->setText("  ");
  w.chat_history->clear_transcript();
  dialog->press_create();
  EXPECT_FALSE(dialog->create_button()->isEnabled()) << "one creation at a time";
  const QString venv = project.file(".venv");
  EXPECT_TRUE(chat_text().startsWith("🔨 Creating virtual environment at: " + venv + "\n🐍 Using Python: " + base));
  ASSERT_TRUE(run_until([&] { return chat_text().contains("🎉 Virtual environment is now active!"); })) << chat_text().toStdString();
  EXPECT_EQ(chat_text().count("⚠️ ERROR: No matching distribution found for pip"), 1) << "one warning, still made";
  EXPECT_TRUE(chat_text().contains("✅ Python interpreter changed to: .venv (virtual environment)"));
  // The apply sequence must be finished before the environment is announced as active.
  EXPECT_TRUE(chat_text().indexOf("💡 All Python operations") < chat_text().indexOf("🎉 Virtual environment is now active!"));
  EXPECT_EQ(w.selected_interpreter(), venv + "/bin/python");
  EXPECT_TRUE(run_until([&] { return w.venv_dialog() == nullptr; })) << "success closes the dialog";

  // The same name again: the folder exists.
  w._create_virtual_environment();
  ASSERT_TRUE(run_until([&] { return w.venv_dialog() != nullptr; }));
  // The first dialog is gone, so the pointer is fetched anew. Its name field is left as it opens,
  // which leads to the same .venv folder.
  dialog = w.venv_dialog();
  dialog->press_create();
  ASSERT_TRUE(run_until([&] { return chat_text().contains("❌ Error creating virtual environment: Virtual environment already exists: " + venv); }));
  // The button comes back after the failure, so another name can be tried in the same dialog.
  EXPECT_TRUE(dialog->create_button()->isEnabled());
  EXPECT_TRUE(dialog->isVisible()) << "a failure keeps the dialog";
}

}  // namespace
}  // namespace zelo::test::window
