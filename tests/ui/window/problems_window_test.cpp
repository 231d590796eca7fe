// The Problems list in the real window: the open file's compile error shows
// once and follows the editor, typing past the checked length, closing the
// file, the explorer's Refresh and the checkers' rows.
#include <QFile>
#include <QTest>

#include "core/common/stop_event.h"
#include "core/config/settings_access.h"
#include "core/diagnostics/hunspell_table.h"
#include "core/diagnostics/spellcheck_availability.h"
#include "project_fixture.h"
#include "ui/panels/panel_manager.h"
#include "ui/panels/problems_view.h"

namespace zelo::test::window {
namespace {

using diagnostics::ProblemEntry;

class ProblemsWindowTest : public ProjectWindowTest {
 protected:
  ui::panels::PanelManager& panels() { return *window->bottom_panel_manager(); }
  QStringList rows() {
    QStringList out;
    for (const ProblemEntry& r : panels().problems())
      out << QStringLiteral("%1 %2:%3 %4").arg(r.source, QFileInfo(r.file).fileName()).arg(r.line).arg(r.message);
    return out;
  }
  bool shows(int count) {
    return advance_until([&] { return static_cast<int>(panels().problems().size()) == count; });
  }
};

TEST_F(ProblemsWindowTest, TheOpenFilesCompileErrorFollowsTheEditor) {
  ready_window();
  EXPECT_EQ(panels().tab_text("problems"), "Problems");
  open_project_file("app.py", "x = 1\nprint((x\n");
  ASSERT_TRUE(shows(1)) << test::texts(rows()).size();
  EXPECT_EQ(rows(), QStringList({"diagnostics app.py:2 '(' was never closed"}));
  EXPECT_EQ(panels().tab_text("problems"), "Problems (1)");

  // Fixed in the editor: the key release's pass empties the list.
  window->editor_text->setPlainText("x = 1\nprint((x))\n");
  QTest::keyRelease(window->editor_text, Qt::Key_ParenLeft);
  ASSERT_TRUE(shows(0));

  // Only the first 200,000 characters are checked: an error past them
  // never shows.
  window->editor_text->setPlainText(QStringLiteral("# %1\n").arg(QString(200000, 'a')) + "print((\n");
  QTest::keyRelease(window->editor_text, Qt::Key_A);
  advance_to(now_ms + 2000);
  EXPECT_TRUE(run_until([&] { return !window->diagnostics_controller().checks_running(); }));
  advance_to(now_ms + 100);
  EXPECT_EQ(rows(), QStringList());

  // A Markdown file is never compiled as Python.
  open_project_file("notes.md", "print((\n");
  advance_to(now_ms + 2000);
  EXPECT_TRUE(run_until([&] { return !window->diagnostics_controller().checks_running(); }));
  EXPECT_EQ(rows(), QStringList());
}

TEST_F(ProblemsWindowTest, ClosingTheFileAndRemovingItDropItsRows) {
  ready_window();
  const QString file = open_project_file("broken.py", "def f(:\n");
  ASSERT_TRUE(shows(1));
  window->_clear_active_editor_file_state();
  ASSERT_TRUE(shows(0));

  // A runtime row of a file that is gone goes at the explorer's Refresh.
  panels().add_problem("ERROR", "crashed", project.file("gone.py"), 3);
  panels().add_problem("ERROR", "still here", file, 1);
  window->sidebar->refresh_from_button();
  EXPECT_EQ(rows(), QStringList({"runtime broken.py:1 still here"}));
  QFile::remove(file);
  window->_on_item_deleted(file, false);
  EXPECT_EQ(rows(), QStringList());
}

// With spell checking on, a misspelt word of a note is a warning row of its
// own (correct Turkish and English around it pass), and the fix in the
// editor takes it away.
TEST_F(ProblemsWindowTest, ATyposRowFollowsTheNoteUntilItIsFixed) {
  if (!diagnostics::hunspell_dictionaries_present(diagnostics::default_hunspell_folder()))
    GTEST_SKIP() << "the Turkish and English dictionaries are not installed";
  // The application installs this probe at start; the settings switch spell
  // checking off while no probe says the dictionaries are there.
  diagnostics::set_spellcheck_availability_probe(
      [] { return diagnostics::hunspell_dictionaries_present(diagnostics::default_hunspell_folder()); });
  const bool was_on = config::get_setting_bool("spellcheck_enabled", false);
  config::set_setting("spellcheck_enabled", true);
  struct Restore {
    bool on;
    ~Restore() {
      config::set_setting("spellcheck_enabled", on);
      diagnostics::set_spellcheck_availability_probe({});
    }
  } restore{was_on};
  ASSERT_TRUE(config::get_setting_bool("spellcheck_enabled", false));
  ready_window();
  open_project_file("notes.md", "Merhaba dünya, bu bir deneme.\nWe recieve the files.\n");
  ASSERT_TRUE(shows(1)) << rows().join(QStringLiteral("; ")).toStdString();
  EXPECT_EQ(rows(), QStringList({"spelling notes.md:2 Possible typo: 'recieve'"}));
  EXPECT_EQ(panels().problems().front().severity, "WARNING");

  window->editor_text->setPlainText("Merhaba dünya, bu bir deneme.\nWe receive the files.\n");
  QTest::keyRelease(window->editor_text, Qt::Key_E);
  ASSERT_TRUE(shows(0)) << rows().join(QStringLiteral("; ")).toStdString();
}

// The checkers' rows of the open file join the compile rows, once each.
class CheckerRowsWindowTest : public ProblemsWindowTest {
 protected:
  CheckerRowsWindowTest() {
    options.diagnostics_checks = [](lsp::LSPManager* lsp) {
      diagnostics::DiagnosticsChecks checks = diagnostics::standard_diagnostics_checks(lsp);
      checks.ruff = [](const QString& file, const QString&, const common::StopEvent&) -> common::Result<diagnostics::ProblemList> {
        return diagnostics::ProblemList{{"ERROR", "F821: Undefined name `helper`", file, 2, "ruff"}};
      };
      checks.pyright = [](const QString& file, const QString&, const common::StopEvent&) -> common::Result<diagnostics::ProblemList> {
        return diagnostics::ProblemList{{"ERROR", "\"helper\" is not defined", file, 2, "pyright"},
                                        {"WARNING", "Import \"os\" is not accessed", file, 1, "pyright"}};
      };
      return checks;
    };
  }
};

TEST_F(CheckerRowsWindowTest, TheUndefinedNameShowsOnceAsTheRuffRow) {
  ready_window();
  open_project_file("app.py", "import os\nhelper()\n");
  ASSERT_TRUE(shows(2));
  EXPECT_EQ(rows(), QStringList({"ruff app.py:2 F821: Undefined name `helper`",
                                 "pyright app.py:1 Import \"os\" is not accessed"}));
  // A double-click on the first row opens its line.
  window->editor_text->moveCursor(QTextCursor::Start);
  panels().open_problem(panels().problems_view->model()->index(0, 0));
  EXPECT_EQ(window->editor_text->textCursor().blockNumber(), 1);
}

}  // namespace
}  // namespace zelo::test::window
