// The Problems list in the real window: the open file's compile error shows
// once and follows the editor, a long text is compiled whole, closing the
// file, the explorer's Refresh, the checkers' rows, a save by the keys, rows
// that never outlive their file, rows that stay through a re-run, and rows
// of older text marked as such.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTextBlock>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <condition_variable>
#include <mutex>

#include "core/common/stop_event.h"
#include "core/config/settings_access.h"
#include "core/diagnostics/hunspell_table.h"
#include "core/config/spellcheck_availability.h"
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

  // The whole text is compiled: an error past its first 200,000
  // characters shows at its line.
  window->editor_text->setPlainText(QStringLiteral("# %1\n").arg(QString(200000, 'a')) + "print((\n");
  QTest::keyRelease(window->editor_text, Qt::Key_A);
  ASSERT_TRUE(shows(1));
  EXPECT_EQ(rows(), QStringList({"diagnostics app.py:2 '(' was never closed"}));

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

// The refresh the model's writes and a restore ask for also drops the rows
// of files deleted outside the app; rows of files still there and notices
// without a file stay.
TEST_F(ProblemsWindowTest, TheSafeRefreshDropsTheRowsOfFilesDeletedOutside) {
  ready_window();
  const QString kept = project.write("kept.py", "x = 1\n");
  const QString gone = project.write("sub/gone.py", "y = 1\n");
  panels().add_problem("ERROR", "in gone", gone, 2);
  panels().add_problem("ERROR", "in kept", kept, 1);
  panels().add_problem("WARNING", "no file");
  ASSERT_EQ(rows().size(), 3);
  ASSERT_TRUE(QDir(project.file("sub")).removeRecursively());
  window->_refresh_sidebar_safe();
  EXPECT_EQ(rows(), QStringList({"runtime kept.py:1 in kept", "runtime :0 no file"}));
}

// With spell checking on, a misspelt word of a note is a warning row of its
// own (correct Turkish and English around it pass), and the fix in the
// editor takes it away.
TEST_F(ProblemsWindowTest, ATyposRowFollowsTheNoteUntilItIsFixed) {
  if (!diagnostics::hunspell_dictionaries_present(diagnostics::default_hunspell_folder()))
    GTEST_SKIP() << "the Turkish and English dictionaries are not installed";
  // The application installs this probe at start; the settings switch spell
  // checking off while no probe says the dictionaries are there.
  config::set_spellcheck_availability_probe(
      [] { return diagnostics::hunspell_dictionaries_present(diagnostics::default_hunspell_folder()); });
  const bool was_on = config::get_setting_bool("spellcheck_enabled", false);
  config::set_setting("spellcheck_enabled", true);
  struct Restore {
    bool on;
    ~Restore() {
      config::set_setting("spellcheck_enabled", on);
      config::set_spellcheck_availability_probe({});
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

// The real ruff (without pyright) and the default switches: typing runs no
// checker, saving does.
class RealRuffWindowTest : public ProblemsWindowTest {
 protected:
  RealRuffWindowTest() { options.diagnostics_checks = checks_with_real_ruff; }
  void SetUp() override {
    if (!real_ruff_available()) GTEST_SKIP() << "ruff is not installed";
    was_on_type_ = config::get_setting_bool("python_analysis_on_type", false);
    config::set_setting("python_analysis_on_type", false);
    config::set_setting("python_analysis_on_save", true);
  }
  void TearDown() override { config::set_setting("python_analysis_on_type", was_on_type_); }
  // A checker run that started after `seq` is over and its rows are shown.
  bool checked_after(int seq) {
    diagnostics::DiagnosticsController& c = window->diagnostics_controller();
    if (!advance_until([&] {
          return c.python_analysis_seq() > seq && !c.tools_pass_pending() && !c.buffer_pass_pending() &&
                 !c.checks_running();
        }))
      return false;
    advance_to(now_ms + 50);  // the result the worker posted last
    return true;
  }
  bool was_on_type_ = false;
};

// A fix typed into the editor and saved with Ctrl+S: the release of the
// chord is no edit, so the checkers the save scheduled run on the saved text
// and the fixed row goes.
TEST_F(RealRuffWindowTest, AFixSavedWithCtrlSClearsItsUndefinedNameRow) {
  auto& w = ready_window();
  QApplication::setActiveWindow(&w);
  const QString file = open_project_file("app.py", "def total(values):\n    result = sum(values)\n    return reslt\n");
  // The undefined name, and the unused variable it leaves.
  const QString undefined = QStringLiteral("ruff app.py:3 F821: Undefined name `reslt`");
  ASSERT_TRUE(advance_until([&] { return rows().contains(undefined); })) << rows().join("; ").toStdString();
  EXPECT_EQ(rows().size(), 2) << rows().join("; ").toStdString();

  // "u" typed after "res" makes "result".
  QTextCursor cursor = w.editor_text->document()->find(QStringLiteral("reslt"));
  cursor.setPosition(cursor.selectionStart() + 3);
  w.editor_text->setFocus();
  w.editor_text->setTextCursor(cursor);
  QTest::keyClick(w.editor_text, Qt::Key_U);
  advance_to(now_ms + 2000);
  EXPECT_TRUE(rows().contains(undefined)) << "typing runs no checker";

  const int seq = w.diagnostics_controller().python_analysis_seq();
  QTest::keyPress(w.editor_text, Qt::Key_Control);
  QTest::keyClick(w.editor_text, Qt::Key_S, Qt::ControlModifier);
  QTest::keyRelease(w.editor_text, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_EQ(project.read("app.py"), QByteArray("def total(values):\n    result = sum(values)\n    return result\n"));
  ASSERT_TRUE(checked_after(seq)) << "the save's checkers never ran";
  EXPECT_EQ(rows(), QStringList());
}

// A valid module of 210 KB: no compile row (a cut text would read as an
// unterminated string), and the checkers run on the whole text.
TEST_F(RealRuffWindowTest, AValidModuleOf210KbGetsNoCompileRowAndItsRuffRows) {
  QByteArray text = "import os\n\n\nDOC = \"\"\"\n";
  const QByteArray line = QByteArray(70, 'x') + " text of the long docstring\n";
  while (text.size() < 210000) text += line;
  text += "\"\"\"\n\n\nprint(\n    DOC,\n    undefined_at_the_end,\n)\n";
  const int last_lines = static_cast<int>(text.count('\n'));
  ready_window();
  open_project_file("big.py", text);
  ASSERT_TRUE(advance_until([&] { return rows().size() == 2; })) << rows().join("; ").toStdString();
  EXPECT_EQ(rows(), QStringList({"ruff big.py:1 F401: `os` imported but unused",
                                 QStringLiteral("ruff big.py:%1 F821: Undefined name `undefined_at_the_end`").arg(last_lines - 1)}));
}

// Rows of a file never show while another is open, nor reach the model:
// a checker held on the new file shows how long the old rows could linger.
class HeldCheckerWindowTest : public ProblemsWindowTest {
 protected:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    QSet<QString> held;
  };
  HeldCheckerWindowTest() {
    options.diagnostics_checks = [gate = gate_](lsp::LSPManager* lsp) {
      diagnostics::DiagnosticsChecks checks = diagnostics::standard_diagnostics_checks(lsp);
      checks.pyright = nullptr;
      checks.ruff = [gate](const QString& file, const QString&,
                           const common::StopEvent& cancel) -> common::Result<diagnostics::ProblemList> {
        const QString name = QFileInfo(file).fileName();
        std::unique_lock lock(gate->mutex);
        while (gate->held.contains(name) && !cancel.is_set()) gate->changed.wait_for(lock, std::chrono::milliseconds(2));
        return diagnostics::ProblemList{{"ERROR", QStringLiteral("F821: Undefined name `in_%1`").arg(name), file, 1, "ruff"}};
      };
      return checks;
    };
  }
  ~HeldCheckerWindowTest() override { release_all(); }
  void hold(const QString& name) {
    std::lock_guard lock(gate_->mutex);
    gate_->held.insert(name);
  }
  void release_all() {
    std::lock_guard lock(gate_->mutex);
    gate_->held.clear();
    gate_->changed.notify_all();
  }
  // Moves time on for `ms` while `name`'s checker is held, checking at every
  // step that no row and nothing for the model names `gone`.
  ::testing::AssertionResult watch_while_held(const QStringList& gone, int ms) {
    for (int t = 0; t < ms; t += 50) {
      advance_to(now_ms + 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (const QString& name : gone) {
        if (rows().join(" ").contains(name) || panels().get_problems_for_ai().contains(name))
          return ::testing::AssertionFailure() << name.toStdString() << "'s rows shown " << t << " ms in: "
                                               << rows().join("; ").toStdString();
      }
    }
    return ::testing::AssertionSuccess();
  }
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(HeldCheckerWindowTest, AnotherFilesRowsNeverShow) {
  auto& w = ready_window();
  open_project_file("a.py", "x = 1\n");
  ASSERT_TRUE(advance_until([&] { return rows() == QStringList({"ruff a.py:1 F821: Undefined name `in_a.py`"}); }));

  // b.py's checker is held: a.py's row goes the moment b.py opens.
  hold("b.py");
  open_project_file("b.py", "y = 2\n");
  EXPECT_EQ(rows(), QStringList());
  EXPECT_TRUE(watch_while_held({"a.py"}, 3000));
  EXPECT_TRUE(w.diagnostics_controller().checks_running()) << "b.py's checker is still held";
  release_all();
  ASSERT_TRUE(advance_until([&] { return rows() == QStringList({"ruff b.py:1 F821: Undefined name `in_b.py`"}); }));

  // a.py again, then closed: nothing of it stays; d.py's held checker shows
  // nothing of a.py or b.py meanwhile.
  open_project_file("a.py", "x = 1\n");
  ASSERT_TRUE(advance_until([&] { return rows().size() == 1 && rows().front().contains("a.py"); }));
  w._clear_active_editor_file_state();
  EXPECT_EQ(rows(), QStringList()) << "closing drops the rows at once";
  hold("d.py");
  open_project_file("d.py", "z = 3\n");
  EXPECT_TRUE(watch_while_held({"a.py", "b.py"}, 3000));
  release_all();
  ASSERT_TRUE(advance_until([&] { return rows() == QStringList({"ruff d.py:1 F821: Undefined name `in_d.py`"}); }));
}

// A checker run held over a file with errors: the rows stay while it runs,
// an empty list says "Checking…" and never "No problems.", and deleting the
// line a row names marks the rows as from the last check at once, until
// the save's checkers have read the new text.
TEST_F(HeldCheckerWindowTest, ARerunKeepsTheRowsAndAnEditMarksThemAtOnce) {
  const ScopedBoolSetting typing_runs_no_checker("python_analysis_on_type", false);
  auto& w = ready_window();
  ui::panels::ProblemsView& list = *panels().problems_view;
  const auto checking = [&] { return w.diagnostics_controller().state().checking; };
  // The list as the user sees it: its rows, or the text of the empty list.
  const auto seen = [&] { return rows().isEmpty() ? list.placeholder() : rows().join("; "); };

  hold("a.py");
  open_project_file("a.py", "undefined_thing\nx = 1\n");
  ASSERT_TRUE(advance_until(checking));
  EXPECT_EQ(seen(), QStringLiteral("Checking…"));
  release_all();
  const QString row = QStringLiteral("ruff a.py:1 F821: Undefined name `in_a.py`");
  ASSERT_TRUE(advance_until([&] { return seen() == row && !checking(); }));

  // A terminal command runs the checks again; the checker is held.
  hold("a.py");
  w._refresh_diagnostics_after_ai();
  ASSERT_TRUE(advance_until(checking));
  for (int t = 0; t < 3000; t += 50) {
    advance_to(now_ms + 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(seen(), row) << t << " ms into the re-run";
  }
  release_all();
  ASSERT_TRUE(advance_until([&] { return !checking(); }));
  EXPECT_EQ(seen(), row);
  EXPECT_TRUE(panels().stale_note()->isHidden());

  // The row's line deleted: marked at once, before any check.
  QTextCursor cursor(w.editor_text->document()->firstBlock());
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  QTest::keyRelease(w.editor_text, Qt::Key_Delete);
  EXPECT_FALSE(panels().stale_note()->isHidden());
  EXPECT_EQ(panels().stale_note()->text(), QStringLiteral("From the last check — edited since"));
  EXPECT_EQ(seen(), row);
  // The pause's compile check leaves the checker's row of the old text
  // marked; the save's checkers read the new text.
  advance_to(now_ms + 2000);
  ASSERT_TRUE(advance_until([&] { return !checking(); }));
  EXPECT_FALSE(panels().stale_note()->isHidden());
  w._editor_save();
  ASSERT_TRUE(advance_until([&] { return !checking() && panels().stale_note()->isHidden(); }));
  EXPECT_EQ(project.read("a.py"), QByteArray("x = 1\n"));
  EXPECT_EQ(seen(), row);
}

}  // namespace
}  // namespace zelo::test::window
