// The bottom notebook, offscreen: tab counts and placeholders, the Output
// and Debug consoles fed from any thread, their menus, the Problems rows
// (button, menu, double-click, send) and the tab registry.
#include "ui/panels/panel_manager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <thread>

#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "ui/panels/problem_row_delegate.h"
#include "ui/panels/problems_view.h"

namespace zelo::ui::panels {
namespace {

using namespace std::chrono_literals;
using diagnostics::ProblemEntry;

// Separators become "---", so one list comparison checks both the entries of a menu and where its
// dividing lines stand.
QStringList action_texts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
  return out;
}

// Builds a PanelManager on a fake scheduler, so queued console text moves only when a test
// advances the time. The callbacks record their arguments in opened, read and sent instead of
// acting, and the tests compare those lists.
class PanelManagerTest : public ::testing::Test {
 protected:
  PanelManagerTest() {
    host.resize(900, 400);
    ProblemActions actions;
    actions.open_file_at = [this](const QString& file, int line) { opened << QStringLiteral("%1:%2").arg(file).arg(line); };
    // Any path gives the same three lines, so the context block of a sent problem is known in
    // advance. The path is logged to show which file was asked for, and how often.
    actions.read_file = [this](const QString& path) -> std::optional<QString> {
      read << path;
      return QStringLiteral("a\nb\nc\n");
    };
    actions.fill_chat_input = [this](const QString& text) { sent << text; };
    panels = new PanelManager(&host, scheduler, std::move(actions));
    host.show();
  }
  // Runs the queue's drains until nothing is left to show.
  void drain() {
    // 100 steps of 50 ms are five seconds of fake time and no real waiting. The time goes in small
    // steps because a console that isn't visible takes only a slice per poll.
    for (int i = 0; i < 100; ++i) scheduler->advance(50ms);
  }

  // Declared before the scheduler, which is constructed from it: members are initialised in
  // declaration order and destroyed in reverse.
  test::FakeClock clock;
  std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
  QWidget host;
  PanelManager* panels = nullptr;
  QStringList opened;
  QStringList read;
  QStringList sent;
};

TEST_F(PanelManagerTest, AFreshNotebookShowsItsTabsAndPlaceholders) {
  ASSERT_EQ(panels->bottom_notebook->count(), 3);
  EXPECT_EQ(panels->tab_text("problems"), "Problems");
  EXPECT_EQ(panels->tab_text("output"), "Output");
  EXPECT_EQ(panels->tab_text("debug"), "Debug");
  EXPECT_EQ(panels->output_view->toPlainText(), "No output.\n");
  EXPECT_EQ(panels->debug_view->toPlainText(), "Debug console is empty.\n");
  EXPECT_EQ(panels->problems_view->model()->rowCount(), 0);
  EXPECT_EQ(panels->get_problems_for_ai(), "");
}

TEST_F(PanelManagerTest, OutputLinesReplaceThePlaceholderAndCountUntilCleared) {
  panels->add_output("first");
  scheduler->advance(0ms);  // a line added on the UI thread shows at once
  EXPECT_EQ(panels->tab_text("output"), "Output (1)");
  EXPECT_EQ(panels->output_view->toPlainText(), "first\n");
  // Two lines are queued before a single advance, so one drain has to take both: the count goes
  // from 1 to 3 and the text keeps the order of the calls.
  panels->add_output("second");
  panels->add_output("third");
  scheduler->advance(0ms);
  EXPECT_EQ(panels->tab_text("output"), "Output (3)");
  EXPECT_EQ(panels->output_view->toPlainText(), "first\nsecond\nthird\n");
  // Clearing needs no advance: the count and the placeholder are back as soon as the call returns.
  panels->clear_output();
  EXPECT_EQ(panels->tab_text("output"), "Output");
  EXPECT_EQ(panels->output_view->toPlainText(), "No output.\n");

  panels->add_debug_message("boom", "TRACEBACK");
  // Without a tag the message is shown as [INFO].
  panels->add_debug_message("note");
  scheduler->advance(0ms);
  EXPECT_EQ(panels->debug_view->toPlainText(), "[TRACEBACK] boom\n[INFO] note\n");
  EXPECT_EQ(panels->tab_text("debug"), "Debug (2)");
  panels->clear_debug();
  EXPECT_EQ(panels->tab_text("debug"), "Debug");
}

// Only add_output is called from the other threads. Every thread is joined before the test touches
// the widgets, so the reads below come after all of its calls.
TEST_F(PanelManagerTest, LinesFromWorkersArriveInOrderAndNoneAfterShutdown) {
  std::thread worker([&] {
    for (int i = 0; i < 3000; ++i) panels->add_output(QStringLiteral("line %1").arg(i));
  });
  worker.join();
  // Nothing shows before the poll.
  EXPECT_EQ(panels->output_view->toPlainText(), "No output.\n");
  drain();
  // Every line ends in a newline, so a plain split would give an empty last part; skipping empty
  // parts makes the size equal the number of lines.
  const QStringList lines = panels->output_view->toPlainText().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3000);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(lines[i], QStringLiteral("line %1").arg(i));
  EXPECT_EQ(panels->tab_text("output"), "Output (3000)");

  panels->clear_output();
  // This line is queued but no time passes before shutdown(), so it is still waiting when the
  // panel stops. It must be dropped just like the one added afterwards.
  std::thread late([&] { panels->add_output("queued before shutdown"); });
  late.join();
  panels->shutdown();
  std::thread after([&] { panels->add_output("after shutdown"); });
  after.join();
  drain();
  EXPECT_EQ(panels->output_view->toPlainText(), "No output.\n");
  // Shutdown must also leave no task with the scheduler, or a later poll could still run for a
  // panel that has stopped.
  EXPECT_EQ(scheduler->pending(), 0u);
}

TEST_F(PanelManagerTest, AHiddenConsoleFillsAtThePollsPaceAndCatchesUpOnceShown) {
  // A flood far larger than one small slice inserts, while the Output tab is
  // not the current one.
  constexpr int kLines = 60000;
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) panels->add_output(QStringLiteral("flood line %1").arg(i));
  });
  worker.join();
  // The host window is shown, so it is the tab not being current that hides the view. The
  // slice-per-poll checks below depend on this.
  ASSERT_FALSE(panels->output_view->isVisible());
  scheduler->advance(50ms);
  // A document has one block more than it has newlines: three lines ending in a newline make four
  // blocks, hence the minus one. Counting blocks also avoids copying the whole text.
  const auto shown_lines = [&] { return panels->output_view->document()->blockCount() - 1; };
  const int after_one_poll = shown_lines();
  EXPECT_GT(after_one_poll, 0);
  EXPECT_LT(after_one_poll, kLines) << "a hidden console takes a slice per poll";
  // Advancing by zero runs only what is already due, so an equal count shows that the rest was not
  // queued for immediate execution.
  scheduler->advance(0ms);
  EXPECT_EQ(shown_lines(), after_one_poll) << "and waits for the next poll";

  // Shown, it comes back at once until everything is in, in order.
  panels->bottom_notebook->setCurrentIndex(panels->bottom_notebook->indexOf(panels->output_view->parentWidget()));
  ASSERT_TRUE(panels->output_view->isVisible());
  // The clock does not move here, so the remaining slices have to follow each other without a
  // delay for the whole flood to be in after this one call.
  scheduler->advance(0ms);
  const QStringList lines = panels->output_view->toPlainText().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), kLines);
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i], QStringLiteral("flood line %1").arg(i));
  EXPECT_EQ(panels->tab_text("output"), QStringLiteral("Output (%1)").arg(kLines));
}

TEST_F(PanelManagerTest, ConsoleMenusOfferCopyOnlyWithASelection) {
  panels->add_output("copy me");
  scheduler->advance(0ms);
  // The menu's entries depend on the selection at the moment it is built, so the test builds a new
  // one after selecting instead of reading the first again.
  QMenu* menu = panels->build_console_menu("output");
  EXPECT_EQ(action_texts(menu), QStringList({"Clear"}));
  panels->output_view->selectAll();
  menu = panels->build_console_menu("output");
  EXPECT_EQ(action_texts(menu), QStringList({"Copy", "---", "Clear"}));
  // Copy is the first action and Clear the last, so front() and back() reach them without a search
  // by text. The selection covers the whole document, which is why the copied text includes the
  // final newline.
  menu->actions().front()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "copy me\n");
  menu->actions().back()->trigger();
  EXPECT_EQ(panels->output_view->toPlainText(), "No output.\n");
  EXPECT_EQ(action_texts(panels->build_console_menu("debug")), QStringList({"Clear"}));
}

// Starts with four rows that differ in what decides their button, menu and double-click: an error
// with file and line, an INFO row with a file, an INFO notice without one, and a warning whose
// line is 0.
class ProblemsTabTest : public PanelManagerTest {
 protected:
  // The base constructor has already made panels when this runs. The Problems tab is made current
  // and events are processed so that the list is laid out before the tests ask for row rectangles.
  void SetUp() override {
    panels->set_diagnostics({{"ERROR", "F821: Undefined name `x`", "/p/a.py", 2, "ruff"},
                             {"INFO", "note with a file", "/p/b.py", 3, "pyright"},
                             {"INFO", "Ruff is enabled but not installed. Install with: pip install ruff", "", 0, "ruff"},
                             {"WARNING", "no line", "/p/c.py", 0, "ruff"}});
    panels->bottom_notebook->setCurrentIndex(0);
    QApplication::processEvents();
  }
  QModelIndex row(int i) const { return panels->problems_view->model()->index(i, 0); }
  QPoint centre_of(int i) const { return panels->problems_view->visualRect(row(i)).center(); }
  // Rebuilds the style option from the list's state, its font and the row's rectangle, then asks
  // the delegate itself where the button is. A null rectangle means the row has none. The cast
  // requires the list to use a ProblemRowDelegate.
  QRect button_of(int i) const {
    QStyleOptionViewItem option;
    option.initFrom(panels->problems_view);
    option.font = panels->problems_view->font();
    option.rect = panels->problems_view->visualRect(row(i));
    auto* delegate = static_cast<ProblemRowDelegate*>(panels->problems_view->itemDelegate());
    return delegate->send_button_rect(option, row(i));
  }
};

TEST_F(ProblemsTabTest, RowsButtonsAndMenus) {
  EXPECT_EQ(panels->tab_text("problems"), "Problems (4)");
  EXPECT_FALSE(button_of(0).isNull());
  EXPECT_TRUE(button_of(1).isNull()) << "an INFO row has no button";
  EXPECT_TRUE(button_of(2).isNull()) << "a notice has no button";
  EXPECT_FALSE(button_of(3).isNull()) << "line 0 keeps its button";

  struct Case {
    int row;
    QStringList menu;
  };
  // Both are INFO rows; the one with a file can be sent to the chat, the notice without a file
  // cannot. The two neighbouring separators of the first menu are part of the expected layout.
  for (const Case& c : {Case{1, {"Send to AI Chat", "Copy", "---", "---", "Clear"}},
                        Case{2, {"Copy", "---", "Clear"}}}) {
    panels->problems_view->setCurrentIndex(row(c.row));
    EXPECT_EQ(action_texts(panels->build_problems_menu(centre_of(c.row))), c.menu) << c.row;
  }
  panels->problems_view->clearSelection();
  // The point lies far below the last row of a host 400 pixels high. With no row under it and no
  // selection, only Clear remains, and later tests use the same point to reach that action.
  EXPECT_EQ(action_texts(panels->build_problems_menu(QPoint(5, 3000))), QStringList({"Clear"}));

  // "Send to AI Chat" of the INFO row fills the input with its request.
  panels->problems_view->setCurrentIndex(row(1));
  panels->build_problems_menu(centre_of(1))->actions().front()->trigger();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_TRUE(sent[0].startsWith("Problem:\n- Severity: INFO\n- Message: note with a file\n- Source: pyright\n"
                                 "- File: /p/b.py\n- Line: 3\n\nContext (around line 3):\n```\na\nb\nc\n```"))
      << sent[0].toStdString();
  // The file is read once, for the row that was sent; building the menus before did not read
  // anything.
  EXPECT_EQ(read, QStringList({"/p/b.py"}));
}

// The menu's Clear hides the rows until the next publication and says so;
// the list says "No problems." again once a publication finds none.
TEST_F(ProblemsTabTest, TheMenusClearHidesTheRowsUntilTheNextCheck) {
  panels->build_problems_menu(QPoint(5, 3000))->actions().back()->trigger();
  EXPECT_EQ(panels->problems_view->model()->rowCount(), 0);
  EXPECT_EQ(panels->tab_text("problems"), "Problems");
  EXPECT_EQ(panels->get_problems_for_ai(), "");
  EXPECT_EQ(panels->problems_view->placeholder(), "Problems cleared. They show again after the next check.");
  panels->set_diagnostics({{"ERROR", "still there", "/p/a.py", 1, "diagnostics"}});
  EXPECT_EQ(panels->tab_text("problems"), "Problems (1)");
  EXPECT_EQ(panels->problems_view->placeholder(), "No problems.");
  // Hides the rows a second time, now followed by a publication without rows: the notice must give
  // way even though there is nothing to show.
  panels->build_problems_menu(QPoint(5, 3000))->actions().back()->trigger();
  panels->set_diagnostics({});
  EXPECT_EQ(panels->problems_view->placeholder(), "No problems.");
  // Clearing for another reason (a session load, Clear All Data) is no
  // hiding: the list has none.
  panels->build_problems_menu(QPoint(5, 3000))->actions().back()->trigger();
  panels->clear_problems();
  EXPECT_EQ(panels->problems_view->placeholder(), "No problems.");
}

// While a check runs an empty list says "Checking…", never "No
// problems."; rows found in text edited since carry one line above them,
// which goes with them. A publication of the same rows keeps the
// selection.
TEST_F(ProblemsTabTest, TheCheckStateSaysCheckingAndMarksRowsOfOlderText) {
  QLabel* note = panels->stale_note();
  EXPECT_TRUE(note->isHidden());
  panels->problems_view->setCurrentIndex(row(1));
  // A copy, because the same rows are published again later, after the panel's own list has been
  // emptied.
  const diagnostics::ProblemList shown = panels->problems();
  panels->set_diagnostics_state(true, true);
  panels->set_diagnostics(shown);
  EXPECT_EQ(panels->problems_view->currentIndex().row(), 1);
  EXPECT_FALSE(note->isHidden());
  EXPECT_EQ(note->text(), QStringLiteral("From the last check — edited since"));

  // The state flags are still (true, true); the line above the rows goes away only because no rows
  // are left.
  panels->set_diagnostics({});
  EXPECT_TRUE(note->isHidden()) << "no rows to mark";
  EXPECT_EQ(panels->problems_view->placeholder(), QStringLiteral("Checking…"));
  panels->set_diagnostics_state(false, false);
  EXPECT_EQ(panels->problems_view->placeholder(), "No problems.");
  // The first flag alone is enough for an empty list to say "Checking…"; the second is false here.
  panels->set_diagnostics_state(true, false);
  EXPECT_EQ(panels->problems_view->placeholder(), QStringLiteral("Checking…"));

  // After the menu's Clear, a check that starts leaves its notice; the
  // check's rows replace it.
  panels->set_diagnostics_state(false, true);
  panels->set_diagnostics(shown);
  panels->build_problems_menu(QPoint(5, 3000))->actions().back()->trigger();
  EXPECT_TRUE(note->isHidden());
  // A change of state does not touch the notice; only the publication below ends it, and its rows
  // then get their line back under the flags set here.
  panels->set_diagnostics_state(true, true);
  EXPECT_EQ(panels->problems_view->placeholder(), "Problems cleared. They show again after the next check.");
  panels->set_diagnostics(shown);
  EXPECT_FALSE(note->isHidden());
}

TEST_F(ProblemsTabTest, TheSendButtonAndDoubleClicks) {
  QTest::mouseClick(panels->problems_view->viewport(), Qt::LeftButton, {}, button_of(0).center());
  ASSERT_EQ(sent.size(), 1);
  EXPECT_TRUE(sent[0].contains("- Message: F821: Undefined name `x`"));

  // A row's whole height belongs to it, its file line and its empty line
  // too; rows without a file or a line open nothing.
  const QRect first = panels->problems_view->visualRect(row(0));
  const QPoint points[] = {centre_of(0), QPoint(10, first.bottom() - 2), centre_of(2), centre_of(3)};
  for (const QPoint& point : points) {
    QTest::mouseDClick(panels->problems_view->viewport(), Qt::LeftButton, {}, point);
    QTest::qWait(QApplication::doubleClickInterval() + 10);  // the next press starts a new click
  }
  EXPECT_EQ(opened, QStringList({"/p/a.py:2", "/p/a.py:2"}));
}

TEST_F(ProblemsTabTest, BucketsRemovalAndCopy) {
  // Without a source the problem goes to a list of its own, which later publications leave alone;
  // with the source "diagnostics" it joins the published rows. The four rows of SetUp and these
  // two make six.
  panels->add_problem("ERROR", "runtime problem", "/p/src/r.py", 4);
  panels->add_problem("ERROR", "compile", "/p/a.py", 9, "diagnostics");
  EXPECT_EQ(panels->tab_text("problems"), "Problems (6)");
  // The separately kept problems come after the published ones, so this one is last although it
  // was added first.
  EXPECT_EQ(panels->problems().back().message, "runtime problem");
  // The next publication replaces what add_problem put into the
  // diagnostics list.
  panels->set_diagnostics({{"ERROR", "fresh", "/p/a.py", 1, "ruff"}});
  EXPECT_EQ(panels->problems().size(), 2u);
  // Only /p/src/r.py lies under the directory. The fresh row in /p/a.py stays, so the count drops
  // from 2 to 1.
  panels->remove_problems_for_directory("/p/src");
  EXPECT_EQ(panels->problems().size(), 1u);
  EXPECT_EQ(panels->get_problems_for_ai(), QString("- ERROR [ruff] /p/a.py:1 ") + QChar(0x2014) + " fresh");

  panels->problems_view->setCurrentIndex(row(0));
  // Ctrl+C goes to the list and copies the current row, so the row must be made current first. The
  // copied text leaves out the source.
  QTest::keyClick(panels->problems_view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "ERROR: fresh\n  File: /p/a.py:1");

  panels->clear_problems();
  EXPECT_EQ(panels->tab_text("problems"), "Problems");
  EXPECT_TRUE(panels->problems().empty());
}

TEST_F(PanelManagerTest, HidingAndShowingATab) {
  panels->hide_panel("output");
  // Index 1 is the Output tab, between Problems at 0 and Debug at 2. Hiding makes the tab
  // invisible but keeps it in the notebook, so the indexes do not shift.
  EXPECT_FALSE(panels->bottom_notebook->isTabVisible(1));
  EXPECT_FALSE(panels->is_panel_visible("output"));
  EXPECT_EQ(panels->get_visible_panels().size(), 2u);
  panels->show_panel("output");
  EXPECT_TRUE(panels->bottom_notebook->isTabVisible(1));
  // Showing a panel also makes its tab the current one.
  EXPECT_EQ(panels->bottom_notebook->currentIndex(), 1);
  panels->show_only_panel("debug");
  EXPECT_EQ(panels->get_visible_panels().size(), 1u);
  // Visibility can be asked by widget as well as by id; both must lead to the same panel.
  EXPECT_TRUE(panels->is_panel_visible(panels->get_panel("debug")->widget));
  EXPECT_EQ(panels->get_panel("debug")->name, "Debug Console");
  EXPECT_FALSE(panels->get_panel("nope"));
  panels->toggle_panel("nope");  // unknown ids do nothing
}

}  // namespace
}  // namespace zelo::ui::panels
