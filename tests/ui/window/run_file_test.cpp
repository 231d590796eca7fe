// Running a Python file from the real window into the real bash shell of
// the terminal panel: Run Without Debugging with an interpreter outside the
// project, the explorer's Run on a machine without a terminal emulator, a
// plain script typed in the panel, and a script that opens a window.
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/terminal/terminal_controller.h"
#include "project_fixture.h"
#include "ui/controllers/controller_facade.h"
#include "ui/panels/terminal_panel.h"

namespace zelo::test::window {
namespace {

class RunFileTest : public ProjectWindowTest {
 protected:
  QString panel() const { return window->terminal_panel->output_text(); }
  bool panel_shows(const QString& text) {
    return advance_until([&] { return panel().contains(text); });
  }
  // Makes `path` the window's interpreter and waits for the terminal's
  // restart that comes with it.
  // The chat says so once per change: a second change waits for its own
  // line, not the first change's.
  void use_interpreter(const QString& path) {
    const QString done = QStringLiteral("💡 All Python operations will use this interpreter");
    const qsizetype before = chat_text().count(done);
    window->_apply_python_interpreter({path, QStringLiteral("python3"), QStringLiteral("3")});
    ASSERT_TRUE(run_until([&] { return chat_text().count(done) > before; }));
  }
  terminal::TerminalController& terminal() { return window->controller_facade().terminal_controller(); }

  TempDir tools;
};

// The interpreter the window chose lies outside the project (a version
// manager's folder, /usr/bin): it runs the open file, and its output shows.
TEST_F(RunFileTest, RunWithoutDebuggingPrintsTheOpenFilesOutput) {
  auto& w = ready_window();
  const QString pyenv_style = tools.write(QStringLiteral(".pyenv/versions/3.11.4/bin/python"),
                                          "#!/bin/bash\nexec /usr/bin/python3 \"$@\"\n");
  QFile::setPermissions(pyenv_style, QFile::permissions(pyenv_style) | QFileDevice::ExeOwner);
  const struct {
    const char* why;
    QString interpreter;
    QString marker;
  } cases[] = {
      {"a version manager's interpreter", pyenv_style, "hello from pyenv"},
      {"the system interpreter", QStringLiteral("/usr/bin/python3"), "hello from usr bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    use_interpreter(c.interpreter);
    open_project_file(QStringLiteral("main.py"), QStringLiteral("print('%1')\n").arg(c.marker).toUtf8());
    w.window_commands().run_no_debug();
    ASSERT_TRUE(panel_shows(c.marker + "\n")) << text(panel());
    EXPECT_FALSE(panel().contains("[BLOCKED]")) << text(panel());
  }
  // The script is still held to the project: one outside it is refused.
  TempDir outside;
  const QString foreign = outside.write(QStringLiteral("x.py"), "print('foreign ran')\n");
  terminal().execute_terminal_command(QStringLiteral("'/usr/bin/python3' '%1'").arg(foreign));
  ASSERT_TRUE(panel_shows(QStringLiteral("[BLOCKED] Path escape attempt"))) << text(panel());
  EXPECT_FALSE(panel().contains("foreign ran"));
}

// Without a terminal emulator the explorer's Run goes to the project
// terminal panel instead of an error box.
TEST_F(RunFileTest, ExplorerRunWithoutATerminalEmulatorRunsInThePanel) {
  for (const char* emulator : {"x-terminal-emulator", "gnome-terminal"}) {
    if (!QStandardPaths::findExecutable(QLatin1String(emulator)).isEmpty())
      GTEST_SKIP() << emulator << " is installed here";
  }
  const QByteArray saved = qgetenv("TERMINAL");
  qunsetenv("TERMINAL");
  auto& w = ready_window();
  use_interpreter(QStringLiteral("/usr/bin/python3"));
  const QString file = open_project_file(QStringLiteral("main.py"), "print('ran from the explorer')\n");
  ASSERT_TRUE(w.sidebar->select_path(file));
  w.sidebar->run_selected();
  EXPECT_TRUE(panel_shows(QStringLiteral("ran from the explorer\n"))) << text(panel());
  EXPECT_TRUE(dialogs->boxes.empty()) << text(dialogs->boxes.front().text);
  if (!saved.isNull()) qputenv("TERMINAL", saved);
}

// A plain script typed into the panel runs in the shell with its output; one
// that imports a GUI toolkit starts detached and the panel says so.
TEST_F(RunFileTest, APlainScriptShowsItsOutputAWindowScriptItsLaunchNotice) {
  ready_window();
  open_project_file(QStringLiteral("main.py"), "import os\n\n\ndef main():\n    print('plain output')\n\n\nmain()\n");
  terminal().execute_terminal_command(QStringLiteral("python3 main.py"));
  ASSERT_TRUE(panel_shows(QStringLiteral("plain output\n"))) << text(panel());

  project.write(QStringLiteral("gui.py"), "open('gui_started', 'w').write('1')\nimport tkinter\n");
  terminal().execute_terminal_command(QStringLiteral("python3 gui.py"));
  ASSERT_TRUE(panel_shows(QStringLiteral("[GUI Application Launched]"))) << text(panel());
  EXPECT_TRUE(advance_until([&] { return project.exists(QStringLiteral("gui_started")); })) << "it did start";
}

}  // namespace
}  // namespace zelo::test::window
