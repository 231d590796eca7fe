// Tab and Ctrl+Space in a real editor on the offscreen platform, with the
// window's editor port, the completion controller, a scripted model with
// held calls and a fake language server (the real Python server in one
// case): what the keys do to the text and its undo, which lists show,
// where, and when they hide; the list window's keys; nothing after
// destroy().
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "core/assist/autocomplete/ai_completion_engine.h"
#include "core/assist/autocomplete/completion_manager.h"
#include "core/assist/autocomplete/smart_completion_engine.h"
#include "core/assist/feature_progress_sink.h"
#include "core/lsp/lsp_manager.h"
#include "core/lsp/lsp_server_selection.h"
#include "core/services/app_services.h"
#include "support/completion_fakes.h"
#include "support/fake_ui.h"
#include "support/temp_dir.h"
#include "ui/controllers/editor_completion_controller.h"
#include "ui/controllers/editor_text_port.h"
#include "ui/editor/code_editor.h"
#include "ui/editor/completion_popup.h"
#include "ui/editor/smart_completion_list.h"

namespace zelo::test {
namespace {

using namespace std::chrono_literals;
using assist::autocomplete::CompletionSuggestion;
using ui::editor::CompletionPopup;

// Sees the keys the editor lets through to its parent.
class KeySpy final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(event)->key());
    return false;
  }
  std::vector<int> keys;
};

class EditorCompletionTest : public ::testing::Test {
 protected:
  EditorCompletionTest() {
    auto* row = new QHBoxLayout(&frame);
    editor->setFont(QFont(QStringLiteral("Consolas"), 12));
    row->addWidget(editor);
    frame.resize(600, 300);
    frame.move(20, 20);
    frame.show();
    frame.installEventFilter(&spy);
    QApplication::setActiveWindow(&frame);
    editor->setFocus();
    QCoreApplication::processEvents();
  }
  ~EditorCompletionTest() override { controller.reset(); }

  void attach(std::vector<std::optional<QString>> replies,
              assist::autocomplete::LanguageServerCompletions servers = {}) {
    chat = std::make_shared<ScriptedChat>(std::move(replies));
    controller = std::make_unique<ui::controllers::EditorCompletionController>(progress);
    ui::window::EditorCompletionSetup setup;
    setup.window = &frame;
    setup.editor = editor;
    setup.port = &port;
    setup.timers = scheduler;
    setup.model = chat;
    setup.language_servers = std::move(servers);
    controller->attach(setup);
  }
  // The text with "|" at the cursor.
  void load(const QString& marked, const QString& path = QString()) {
    file = path;
    const qsizetype bar = marked.indexOf('|');
    editor->setPlainText(QString(marked).remove(bar, 1));
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(static_cast<int>(bar));
    editor->setTextCursor(cursor);
  }
  QString marked() const {
    return editor->toPlainText().insert(editor->textCursor().position(), QLatin1Char('|'));
  }
  void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(editor, Qt::Key(key), mods); }
  void ctrl_space() { press(Qt::Key_Space, Qt::ControlModifier); }
  // Runs the result step of the request on its way.
  void deliver() {
    ASSERT_TRUE(scheduler->wait_for_pending(1)) << "no result was posted";
    scheduler->advance(0ms);
  }
  CompletionPopup& popup() const { return *controller->popup(); }
  QStringList rows() const {
    QStringList out;
    if (QListWidget* list = popup().listbox()) {
      for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    }
    return out;
  }

  services::AppServices fresh;
  services::AppServicesScope scope{fresh};
  QWidget frame;
  ui::editor::CodeEditor* editor = new ui::editor::CodeEditor(&frame);
  QString file;
  ui::controllers::EditorTextPort port{editor, [this] { return file; }};
  FakeClock clock;
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(clock);
  std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
  std::shared_ptr<ScriptedChat> chat;
  std::unique_ptr<ui::controllers::EditorCompletionController> controller;
  KeySpy spy;
};

TEST_F(EditorCompletionTest, TabCompletesWithOneUndoStep) {
  attach({QString()});
  struct Case {
    const char* typed;
    const char* file;
    const char* after;
  } cases[] = {
      {"", "", "\t|"},  // nothing to offer: an ordinary tab
      {"pri", "/p/a.py", "print|"},
      {"PRI", "/p/b.py", "PRIprint|"},
  };
  for (const Case& c : cases) {
    load("|", c.file);
    QTest::keyClicks(editor, c.typed);
    press(Qt::Key_Tab);
    EXPECT_EQ(marked(), c.after) << c.typed;
    if (*c.typed) {
      // One undo takes the completion back and leaves the typing.
      press(Qt::Key_Z, Qt::ControlModifier);
      EXPECT_EQ(editor->toPlainText(), c.typed);
    }
  }
  ASSERT_EQ(progress->pushes.size(), 2u);
  EXPECT_EQ(progress->pushes[0], std::make_pair(QString("code_completion"), 61.0));
}

TEST_F(EditorCompletionTest, CtrlSpaceShowsTheListAndReturnAcceptsTheSnippet) {
  attach({QString("delete_all()")});
  load("x = 1\n|", "/p/a.py");
  QTest::keyClicks(editor, "de");
  ctrl_space();
  deliver();
  ASSERT_TRUE(popup().is_visible());
  EXPECT_EQ(rows(), (QStringList{"🤖 delete_all()", "📝 def"}));
  EXPECT_TRUE(editor->hasFocus()) << "the list never takes the focus";
  // Below the cursor's line, at its x.
  const QRect box = *port.cursor_box();
  EXPECT_EQ(popup().popup_window()->geometry().topLeft(), box.topLeft() + QPoint(0, CompletionPopup::kRowHeight));
  // Down, Down (no wrap), Up, Down: the snippet; Return accepts it.
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  EXPECT_EQ(popup().selected_index(), 1);
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  EXPECT_EQ(popup().selected_index(), 0);
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  EXPECT_EQ(marked(), "x = 1\ndef function_name():\n    pass|");
  EXPECT_FALSE(popup().is_visible());
  // The list's keys went nowhere else.
  for (int key : spy.keys) EXPECT_TRUE(key == Qt::Key_Control) << key;
}

TEST_F(EditorCompletionTest, AcceptingMidWordKeepsTheRightPart) {
  attach({QString("printer")});
  load("pri|nt_x", "/p/a.py");
  ctrl_space();
  deliver();
  ASSERT_EQ(rows().value(0), "🤖 printer");
  // A double click accepts too.
  QListWidget* list = popup().listbox();
  QCoreApplication::processEvents();
  const QRect row = list->visualItemRect(list->item(0));
  ASSERT_FALSE(row.isEmpty());
  // As the platform delivers it: a click, then the double click.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  EXPECT_EQ(marked(), "printer|nt_x");
}

TEST_F(EditorCompletionTest, OfTwoQuickPressesOnlyTheSecondShows) {
  attach({QString("first"), QString("second")});
  load("x|", "/p/a.py");
  chat->hold();
  ctrl_space();
  ASSERT_TRUE(chat->wait_for_calls(1));
  ctrl_space();
  ASSERT_TRUE(chat->wait_for_calls(2));
  chat->release(1);
  deliver();
  EXPECT_FALSE(popup().is_visible()) << "the first result is stale";
  chat->release(2);
  deliver();
  EXPECT_EQ(rows().value(0), "🤖 second");
}

TEST_F(EditorCompletionTest, TheListHidesWhenItsPlaceIsGone) {
  QStringList lines;
  for (int i = 0; i < 100; ++i) lines << QStringLiteral("v%1 = %1").arg(i);
  struct Case {
    const char* why;
    std::function<void()> meanwhile;
  } cases[] = {
      {"cursor moved", [this] { press(Qt::Key_Left); }},
      {"cursor scrolled out of view",
       [this] {
         editor->verticalScrollBar()->setValue(0);
         QCoreApplication::processEvents();
       }},
      {"focus left the editor",
       [this] {
         // The shown list may have taken the window's activation (the
         // offscreen platform hands it back in its own time); focus moves
         // send their events only within the active window.
         QApplication::setActiveWindow(&frame);
         frame.setFocus();
         QCoreApplication::processEvents();
       }},
  };
  for (const Case& c : cases) {
    attach({QString("m")});
    load(lines.join('\n') + "\n|v", "/p/a.py");
    editor->ensureCursorVisible();
    editor->setFocus();
    QCoreApplication::processEvents();
    // A list from before is shown.
    ctrl_space();
    deliver();
    ASSERT_TRUE(popup().is_visible()) << c.why;
    // The same place again: the model is asked again only without the
    // cached answer.
    controller->ai_engine()->clear_cache();
    chat->hold();
    ctrl_space();
    ASSERT_TRUE(chat->wait_for_calls(2)) << c.why;
    c.meanwhile();
    // The focus-out's hide delay may already be pending: the result is the
    // call posted after it, not whatever is pending first.
    const size_t pending_before = scheduler->pending();
    chat->release(2);
    ASSERT_TRUE(scheduler->wait_for_pending(pending_before + 1)) << c.why << ": no result was posted";
    scheduler->advance(0ms);
    scheduler->advance(std::chrono::milliseconds(CompletionPopup::kFocusOutHideMs));
    EXPECT_FALSE(popup().is_visible()) << c.why;
    controller.reset();
  }
}

TEST_F(EditorCompletionTest, EscapeIsAlwaysSwallowedOtherKeysOnlyWhileShown) {
  attach({QString("")});
  load("a|", "/p/a.py");
  press(Qt::Key_Escape);
  // Return, Up and Down act as usual without a list.
  press(Qt::Key_Return);
  EXPECT_EQ(marked(), "a\n|");
  press(Qt::Key_Up);
  EXPECT_EQ(editor->textCursor().blockNumber(), 0);
  EXPECT_EQ(std::count(spy.keys.begin(), spy.keys.end(), Qt::Key_Escape), 0) << "Escape reached the editor's parent";
}

// The window is as tall as its rows (plus the list's border), up to eight;
// a short list does not keep the list widget's own minimum height.
TEST_F(EditorCompletionTest, TheWindowFitsItsRowsUpToEight) {
  int served = 0;
  attach({QString(""), QString("")}, [&](const QString&, const QString&, int, int) {
    std::vector<lsp::LSPCompletion> out;
    for (int i = 0; i < served; ++i) out.push_back({QString("item%1").arg(i), 1, "", "", "", 5});
    return out;
  });
  struct Case {
    int served;
    int rows;
    int visible_rows;
  } cases[] = {{2, 2, 2}, {11, 10, 8}};
  for (const Case& c : cases) {
    served = c.served;
    load("<p>|", "/p/page.html");
    ctrl_space();
    deliver();
    ASSERT_EQ(rows().size(), c.rows) << c.served;
    EXPECT_EQ(rows().front(), "🔧 item0");
    EXPECT_EQ(popup().popup_window()->height(), c.visible_rows * CompletionPopup::kRowHeight + 2) << c.served;
    EXPECT_EQ(popup().popup_window()->width(), CompletionPopup::kWidth);
  }
}

TEST(CompletionPopupGeometry, FlipsAtTheScreensEdges) {
  const QRect screen(0, 0, 1600, 1000);
  struct Case {
    const char* why;
    QRect box;
    int items;
    QRect expected;
  } cases[] = {
      {"below the line", {100, 200, 2, 18}, 3, {100, 220, 300, 62}},
      {"eight rows at most", {100, 200, 2, 18}, 10, {100, 220, 300, 162}},
      {"right edge", {1400, 200, 2, 18}, 3, {1290, 220, 300, 62}},
      {"bottom edge: above the line", {100, 950, 2, 18}, 3, {100, 878, 300, 62}},
      {"both", {1500, 990, 2, 18}, 8, {1290, 818, 300, 162}},
  };
  for (const Case& c : cases) EXPECT_EQ(CompletionPopup::popup_geometry(c.box, c.items, screen), c.expected) << c.why;
  // A second screen to the right keeps its own edges.
  EXPECT_EQ(CompletionPopup::popup_geometry({1700, 200, 2, 18}, 1, {1600, 0, 1600, 1000}), QRect(1700, 220, 300, 22));
}

// An emoji before the cursor: the model-assisted engine reads code points,
// the language server gets the UTF-16 column.
TEST_F(EditorCompletionTest, EmojiBeforeTheCursorGivesEachSourceItsPosition) {
  std::vector<std::pair<int, int>> positions;
  attach({QString("")}, [&](const QString&, const QString&, int line, int character) {
    positions.emplace_back(line, character);
    return std::vector<lsp::LSPCompletion>{};
  });
  load(QString::fromUtf8("x = 1\ns = '😀' + ab| cd"), "/p/a.py");
  ctrl_space();
  deliver();
  ASSERT_EQ(chat->prompts().size(), 1u);
  EXPECT_TRUE(chat->prompts()[0].contains("Current word: ab\n"));
  EXPECT_EQ(positions, (std::vector<std::pair<int, int>>{{1, 13}}));
}

TEST_F(EditorCompletionTest, NothingAfterDestroy) {
  attach({QString("late")});
  load("x|", "/p/a.py");
  chat->hold();
  ctrl_space();
  ASSERT_TRUE(chat->wait_for_calls(1));
  controller->destroy();
  EXPECT_EQ(chat->stopped(), 1);
  EXPECT_EQ(popup().popup_window(), nullptr);
  scheduler->advance(1s);
  EXPECT_FALSE(popup().is_visible());
  // The keys are the editor's own again.
  load("pri|", "/p/a.py");
  press(Qt::Key_Tab);
  EXPECT_EQ(marked(), "pri\t|");
  ctrl_space();
  EXPECT_EQ(controller->manager()->live_workers(), 0u);
}

TEST_F(EditorCompletionTest, TheOwnListAppliesAndLearns) {
  attach({QString()});
  load("pri|", "/p/a.py");
  std::vector<CompletionSuggestion> suggestions;
  for (int i = 0; i < 20; ++i) suggestions.push_back({QString("print%1").arg(i), "function", 0.9, 90, "", "", "", 0.0});
  suggestions[0] = {"print", "function", 0.9, 90, "", "print", "", 0.0};
  ui::editor::SmartCompletionList& list = *controller->own_list();
  list._show_completion_popup(suggestions);
  QWidget* window = list.completion_popup();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Code Completions");
  EXPECT_EQ(window->size(), QSize(400, 300));
  const QList<QLabel*> texts = window->findChildren<QLabel*>("completion_text");
  ASSERT_EQ(texts.size(), 15);
  EXPECT_EQ(window->findChildren<QLabel*>("completion_info").front()->text(), "function (90.0%)");
  // Up and Down move through the whole list, without wrapping.
  for (int i = 0; i < 25; ++i) QTest::keyClick(window, Qt::Key_Down);
  EXPECT_EQ(list.completion_position(), 19);
  for (int i = 0; i < 30; ++i) QTest::keyClick(window, Qt::Key_Up);
  EXPECT_EQ(list.completion_position(), 0);
  QTest::keyClick(window, Qt::Key_Return);
  EXPECT_EQ(marked(), "print|");
  EXPECT_EQ(list.completion_popup(), nullptr);
  EXPECT_DOUBLE_EQ(assist::autocomplete::get_smart_completion_engine()->preference_of("print"), 0.1);
  // A click on a row's text chooses it; Escape closes without choosing.
  load("pri|", "/p/a.py");
  list._show_completion_popup(suggestions);
  QTest::mouseClick(list.completion_popup()->findChildren<QLabel*>("completion_text")[2], Qt::LeftButton);
  EXPECT_EQ(marked(), "print2|");
  list._show_completion_popup(suggestions);
  QTest::keyClick(list.completion_popup(), Qt::Key_Escape);
  EXPECT_EQ(list.completion_popup(), nullptr);
  EXPECT_EQ(marked(), "print2|");
}

// The real Python language server on a temporary project: its items follow
// the model's rows.
TEST_F(EditorCompletionTest, RealPythonServerItemsFollowTheModelRows) {
  if (!lsp::resolve_server_command("pylsp")) GTEST_SKIP() << "pylsp is not installed";
  TempDir project;
  const QString path = project.write("main.py", "");
  lsp::LSPManagerOptions options;
  options.root_provider = [&] { return std::optional<QString>(project.path()); };
  options.io_timeout = 30s;
  lsp::LSPManager servers(options);
  attach({QString("path.join")}, [&](const QString& f, const QString& text, int line, int character) {
    return servers.get_completions(f, text, line, character);
  });
  load("import os\nos.pa|", path);
  ctrl_space();
  ASSERT_TRUE(scheduler->wait_for_pending(1));
  scheduler->advance(0ms);
  const QStringList shown = rows();
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.front(), "🤖 path.join");
  const qsizetype path_row = shown.indexOf("🔧 path");
  EXPECT_GT(path_row, 0) << shown.join(", ").toStdString();
  controller->destroy();
  servers.shutdown_all();
}

}  // namespace
}  // namespace zelo::test
