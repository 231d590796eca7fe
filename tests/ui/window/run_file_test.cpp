// Running a Python file from the real window into the real bash shell of
// the terminal panel: Run Without Debugging with an interpreter outside the
// project, the explorer's Run on a machine without a terminal emulator, a
// plain script typed in the panel, and a script that opens a window.
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <QTextCursor>
#include <functional>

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

// Every road that runs the open file runs what the editor shows: typed in
// and changed on disk by another program, Run Without Debugging and the
// explorer's Run ask the save's question first; Cancel runs nothing (the
// disk's version would run) and says so. Answered Overwrite, the typed text
// is on disk and runs.
TEST_F(RunFileTest, ARunAfterACancelledSaveRunsNothing) {
  const QByteArray saved = qgetenv("TERMINAL");
  // No terminal emulator: the explorer's Run goes to the panel too.
  qputenv("TERMINAL", "/nonexistent/terminal");
  auto& w = ready_window();
  use_interpreter(QStringLiteral("/usr/bin/python3"));
  const QString file = open_project_file(QStringLiteral("main.py"), "print('from disk')\n");
  w.editor_text->moveCursor(QTextCursor::End);
  QTest::keyClicks(w.editor_text, QStringLiteral("print('typed')"));
  project.write(QStringLiteral("main.py"), "print('from disk')\nprint('by another program')\n");
  const struct {
    const char* why;
    std::function<void()> run;
  } roads[] = {
      {"Run Without Debugging", [&] { w.window_commands().run_no_debug(); }},
      {"the explorer's Run",
       [&] {
         ASSERT_TRUE(w.sidebar->select_path(file));
         w.sidebar->run_selected();
       }},
  };
  dialogs->disk_change_choice = ui::dialogs::DiskChangeChoice::Cancel;
  for (const auto& road : roads) {
    SCOPED_TRACE(road.why);
    dialogs->questions.clear();
    road.run();
    poster->run_all();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("File Changed on Disk"));
    EXPECT_TRUE(chat_text().contains(QStringLiteral("Run cancelled: main.py was not saved"))) << text(chat_text());
    EXPECT_FALSE(panel().contains(QStringLiteral("main.py"))) << "nothing ran: " << text(panel());
  }
  dialogs->disk_change_choice = ui::dialogs::DiskChangeChoice::Overwrite;
  w.window_commands().run_no_debug();
  EXPECT_TRUE(panel_shows(QStringLiteral("typed\n"))) << text(panel());
  EXPECT_EQ(project.read(QStringLiteral("main.py")), "print('from disk')\nprint('typed')") << "what ran is on disk";

  // The same after Cancel at the encoding's question: a typed character the
  // file's encoding cannot hold.
  const QString latin = open_project_file(QStringLiteral("latin.py"), "print('caf\xe9')\n");
  ASSERT_EQ(w.current_file(), latin);
  w.editor_text->moveCursor(QTextCursor::End);
  w.editor_text->insertPlainText(QString::fromUtf8("# 漢"));
  dialogs->questions.clear();
  dialogs->yes_no_answer = false;
  w.window_commands().run_no_debug();
  poster->run_all();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_TRUE(chat_text().contains(QStringLiteral("Run cancelled: latin.py was not saved"))) << text(chat_text());
  EXPECT_EQ(project.read(QStringLiteral("latin.py")), "print('caf\xe9')\n");
  EXPECT_FALSE(panel().contains(QStringLiteral("latin.py"))) << text(panel());
  if (saved.isNull()) qunsetenv("TERMINAL");
  else qputenv("TERMINAL", saved);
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
