// The menu commands of the real window: files (open, save, save as), Edit >
// Undo with the chat history, the toggles, the title label and the fixed
// texts of commands for features the application does not have.
#include <QPushButton>
#include <QTest>

#include "core/config/recent_manager.h"
#include "core/config/settings_manager.h"
#include "core/engine/ai_engine.h"
#include "core/terminal/terminal_controller.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/ui_controller.h"
#include "ui/editor/line_numbers.h"
#include "ui/chat/chat_transcript.h"
#include "ui/panels/sidebar.h"
#include "ui/panels/terminal_panel.h"
#include "ui/window/menu_bar.h"
#include "ui/window/paned_splitter.h"
#include "ui/window/requested_size_frame.h"
#include "ui/window/window_commands.h"
#include "project_fixture.h"

namespace zelo::test::window {
namespace {

// These tests call the window's command interface directly instead of triggering menu actions;
// which entry runs which operation is checked separately against the recording window.
class MenuCommandsTest : public ProjectWindowTest {
 protected:
  // Reads the fixture's window, so ready_window() has to come first, as it does in each test here.
  ui::window::WindowCommands& commands() const { return window->window_commands(); }
};

// Edit > Undo: the editor's undo, and the last exchange of the history with
// it. Roles: u user, a assistant, s the new-chat marker.
TEST_F(MenuCommandsTest, UndoDropsTheLastExchangeOnlyWhenTheEditorUndid) {
  // roles is the history before the undo and left the history after it, one letter per entry,
  // oldest first. saved tells whether the session is written once or not at all.
  struct Case {
    const char* why;
    bool editor_edit;
    QString roles;
    QString left;
    bool saved;
  };
  // What goes depends on the end of the history: "uaua" loses its last question and reply and
  // becomes "ua", "uuu" loses one entry and becomes "uu", and "uas" keeps its marker and what
  // stands before it. A history of one entry is left alone and not saved.
  const Case cases[] = {
      {"nothing to undo: history kept, nothing saved", false, "uaua", "uaua", false},
      {"a user turn and its reply go, the session is saved", true, "uaua", "ua", true},
      {"a final new-chat marker stays, the session is still saved", true, "uas", "uas", true},
      {"one entry: nothing dropped, nothing saved", true, "u", "u", false},
      {"two user turns at the end: only the last goes", true, "uuu", "uu", true},
  };
  auto& w = ready_window();
  for (const Case& c : cases) {
    w.editor_text->clear();  // no undo history
    // The rows share one window, so the history left by the row before has to go.
    w.chat_messages()->clear();
    for (const QChar role : c.roles) {
      // Questions and replies go in through append_numbered, while the new-chat marker uses plain
      // append.
      if (role == QLatin1Char('u')) w.chat_messages()->append_numbered(session::ChatMessage::user_turn("q", "chat", "", {}, {}, 1));
      else if (role == QLatin1Char('a')) w.chat_messages()->append_numbered(session::ChatMessage::assistant_reply("r", 2));
      else w.chat_messages()->append(session::ChatMessage::new_chat_marker(3));
    }
    // Typed as keys because setPlainText would reset the undo history. Qt joins the letters of one
    // run of typing into a single step, so one undo empties the editor again.
    if (c.editor_edit) QTest::keyClicks(w.editor_text, QStringLiteral("typed"));
    // The counter runs on across rows, so the difference is compared and not its value.
    const int saves = session->saves;
    commands().undo();
    EXPECT_EQ(history_roles(), c.left) << c.why;
    EXPECT_EQ(session->saves - saves, c.saved ? 1 : 0) << c.why;
    EXPECT_EQ(editor_text(), "") << c.why;
  }
}

// Text with Turkish letters, a non-breaking space and no final line break
// comes back byte for byte.
TEST_F(MenuCommandsTest, OpeningAndSavingUneditedWritesTheSameBytes) {
  auto& w = ready_window();
  // The non-breaking space is the hard part: QPlainTextEdit's toPlainText() turns it into an
  // ordinary space, so a save built on that text alone would change the bytes.
  const QByteArray bytes = QString::fromUtf8("şehir = \"İstanbul\"\u00a0# ğüöç\nyazdır(şehir)").toUtf8();
  const QString file = project.write(QStringLiteral("şehir.py"), bytes);
  ASSERT_TRUE(w._activate_project_root(project.path()));
  // The test's dialogs answer with this path, so it has to be set before the command that asks.
  dialogs->chosen = file;
  commands().open_file();
  ASSERT_EQ(w.current_file(), file);
  // Opening through the menu also puts the file at the head of the recent list.
  EXPECT_EQ(w.services().recent_manager()->get_recent_files().front().path, file);

  // Nothing is typed between opening and saving, so any difference in the bytes comes from loading
  // or writing.
  commands().save_file();
  EXPECT_EQ(project.read(QStringLiteral("şehir.py")), bytes);
  // Only the end is compared, since the transcript may already hold earlier lines.
  EXPECT_TRUE(chat_text().endsWith(QString::fromUtf8("File saved: şehir.py\n"))) << text(chat_text());
  EXPECT_EQ(status_text(), QString::fromUtf8("Saved: şehir.py"));
}

TEST_F(MenuCommandsTest, SaveWithoutAFileOrProjectWritesNothing) {
  auto& w = ready_window();
  w.editor_text->setPlainText(QStringLiteral("untitled text"));
  // The refusal belongs on the status line alone, so the transcript is kept to show that no line
  // is added to it.
  const QString before = chat_text();
  commands().save_file();
  EXPECT_EQ(chat_text(), before);
  EXPECT_EQ(status_text(), "Open a project folder to save this file");
  EXPECT_EQ(w.current_file(), std::nullopt);
}

TEST_F(MenuCommandsTest, SaveAsWithoutAProjectFailsAndStaysBound) {
  auto& w = ready_window();
  TempDir elsewhere;
  const QString file = elsewhere.write(QStringLiteral("notes.txt"), "notes");
  dialogs->chosen = file;
  commands().open_file();  // the user's own choice: read without a project
  ASSERT_EQ(w.current_file(), file);
  // The typing marks the document as modified, which the check after the failed save relies on.
  QTest::keyClicks(w.editor_text, QStringLiteral("more "));

  dialogs->chosen = elsewhere.file(QStringLiteral("copy.txt"));
  commands().save_file_as();
  EXPECT_EQ(status_text(), "Save failed: copy.txt — the path is outside the project (or no project is open)");
  EXPECT_FALSE(elsewhere.exists(QStringLiteral("copy.txt")));
  // A failed save must leave the binding and the modified mark as they were; otherwise the next
  // save would go to a file that does not exist, or the typed text would count as saved.
  EXPECT_EQ(w.current_file(), file);
  EXPECT_TRUE(w.editor_text->document()->isModified());
  // One request after an open and a save: opening does not go through the new-file dialog.
  ASSERT_EQ(dialogs->new_file_requests.size(), 1u);
  EXPECT_EQ(dialogs->new_file_requests[0].title, "Save As");
  // The dialog is offered the folder and the extension of the bound file, here the folder of
  // notes.txt and "txt".
  EXPECT_EQ(dialogs->new_file_requests[0].text, elsewhere.path() + "|txt");
}

TEST_F(MenuCommandsTest, SaveAsInsideTheProjectBindsTheNewFile) {
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("a.py"), "a = 1");
  // After loading, the cursor stands at the start, so the typed text lands before "a = 1" and the
  // saved file reads "b = 2; a = 1".
  QTest::keyClicks(w.editor_text, QStringLiteral("b = 2; "));

  dialogs->chosen = project.file(QStringLiteral("sub/b.py"));
  // The subfolder is made beforehand, so the save only has to write the file.
  ASSERT_TRUE(QDir().mkpath(project.file(QStringLiteral("sub"))));
  commands().save_file_as();
  EXPECT_EQ(project.read(QStringLiteral("sub/b.py")), "b = 2; a = 1");
  // The edits go to the new file; the one they started from keeps its old contents on disk.
  EXPECT_EQ(project.read(QStringLiteral("a.py")), "a = 1");
  EXPECT_EQ(w.current_file(), project.file(QStringLiteral("sub/b.py")));
  EXPECT_FALSE(w.editor_text->document()->isModified());
  EXPECT_TRUE(chat_text().endsWith(QStringLiteral("File saved as: b.py\n"))) << text(chat_text());
  // Both messages show the bare file name, not "sub/b.py".
  EXPECT_EQ(status_text(), "Saved as: b.py");

  // Outside the project nothing is written.
  TempDir elsewhere;
  // The window is now bound to sub/b.py with a project open, so the refusal comes from the
  // target's place and not from a missing project.
  dialogs->chosen = elsewhere.file(QStringLiteral("out.py"));
  commands().save_file_as();
  EXPECT_EQ(status_text(), "Save failed: out.py — the path is outside the project (or no project is open)");
  EXPECT_FALSE(elsewhere.exists(QStringLiteral("out.py")));
}

TEST_F(MenuCommandsTest, OpenFileOutsideTheProjectReadsNothing) {
  auto& w = ready_window();
  TempDir elsewhere;
  // The open project makes the difference: with none open, as in the failed Save As test, a chosen
  // file outside is read; here the same kind of choice is refused.
  ASSERT_TRUE(w._activate_project_root(project.path()));
  dialogs->chosen = elsewhere.write(QStringLiteral("outside.txt"), "outside");
  commands().open_file();
  EXPECT_EQ(w.current_file(), std::nullopt);
  EXPECT_EQ(editor_text(), "");
}

TEST_F(MenuCommandsTest, NewFileDropsTheEditorTextOnlyOnceTheUserAgreed) {
  auto& w = ready_window();
  const QString file = open_project_file(QStringLiteral("a.py"), "a = 1\n");
  QTest::keyClicks(w.editor_text, QStringLiteral("unsaved "));
  commands().new_file();
  // The fixture's dialogs answer Cancel until save_choice is set, so the first attempt asks one
  // question and changes nothing.
  EXPECT_EQ(w.current_file(), file) << "Cancel keeps the text";
  EXPECT_EQ(dialogs->questions.size(), 1u);
  dialogs->save_choice = ui::dialogs::SaveChoice::Discard;
  commands().new_file();
  EXPECT_EQ(editor_text(), "");
  EXPECT_EQ(w.current_file(), std::nullopt);
  // Discarding drops the text in the editor; the file on disk is not touched.
  EXPECT_EQ(project.read(QStringLiteral("a.py")), "a = 1\n");
  EXPECT_EQ(status_text(), "New file created");
}

TEST_F(MenuCommandsTest, RunWithoutDebuggingNeedsAPyFileWrittenInLowerCase) {
  auto& w = ready_window();
  commands().run_no_debug();
  EXPECT_EQ(status_text(), "No Python file to run");
  const QString upper = project.write(QStringLiteral("SCRIPT.PY"), "print(1)\n");
  ASSERT_TRUE(w._activate_project_root(project.path()));
  // The same text is expected again below, so the first message is wiped; left standing, it would
  // satisfy the check even if the second command did nothing.
  w._clear_status_message();
  // Now a file is selected, but its suffix is ".PY": the comparison is case-sensitive, so the
  // answer is the same as with no file.
  w._on_file_select(upper);
  commands().run_no_debug();
  EXPECT_EQ(status_text(), "No Python file to run");
}

TEST_F(MenuCommandsTest, ExplorerAndChatTogglesTwice) {
  auto& w = ready_window();
  commands().toggle_explorer();
  EXPECT_TRUE(w.sidebar->isHidden());
  EXPECT_EQ(status_text(), "Explorer: Hidden");
  commands().toggle_explorer();
  EXPECT_FALSE(w.sidebar->isHidden());
  EXPECT_EQ(status_text(), "Explorer: Visible");

  QCoreApplication::processEvents();  // the layout settles
  // Index 2 is the chat, the last pane, and index 1 is the editor, which takes up the space.
  const QList<int> before = w.main_paned->sizes();
  // Compared with the chat's minimum width, so that the pane really has room to give up before it
  // is hidden.
  ASSERT_GE(before.value(2), 250);
  commands().toggle_chat();
  EXPECT_TRUE(w.chat_frame->isHidden());
  EXPECT_EQ(status_text(), "Chat: Hidden");
  QCoreApplication::processEvents();
  // With sizes of 200, 700 and 300 and a divider of 4, hiding the chat gives 200, 1004 and 0: the
  // first pane keeps its width.
  EXPECT_EQ(w.main_paned->sizes(), (QList<int>{before[0], before[1] + before[2] + w.main_paned->handleWidth(), 0}))
      << "the editor takes the room and the divider's";
  commands().toggle_chat();
  EXPECT_FALSE(w.chat_frame->isHidden());
  QCoreApplication::processEvents();
  // The earlier widths have to return exactly, not as a fresh split by default proportions.
  EXPECT_EQ(w.main_paned->sizes(), before) << "and gives it back";
  EXPECT_EQ(w.main_paned->indexOf(w.chat_frame), w.main_paned->count() - 1) << "the last pane";
  EXPECT_EQ(w.chat_frame->minimumWidth(), 250);
  EXPECT_EQ(status_text(), "Chat: Visible");
}

// No menu entry reaches it: the gutter hides, then comes back left of the
// editor with the numbers of the lines shown; the stored "Show Line
// Numbers" follows each time.
TEST_F(MenuCommandsTest, LineNumbersToggleTwice) {
  auto& w = ready_window();
  auto& ui = w.controller_facade().ui_controller();
  QCoreApplication::processEvents();
  // The test depends on starting with the gutter shown and the setting on, so it stops here if
  // either differs.
  ASSERT_TRUE(w.line_numbers->isVisible());
  ASSERT_TRUE(config::get_settings_manager().settings()->line_numbers);
  // Both widgets are measured in the window's coordinates, which makes their positions comparable
  // whatever their parents are.
  const int gutter_x = w.line_numbers->mapTo(&w, QPoint(0, 0)).x();
  ui.toggle_line_numbers();
  EXPECT_TRUE(w.line_numbers->isHidden());
  EXPECT_FALSE(config::get_settings_manager().settings()->line_numbers);
  QCoreApplication::processEvents();
  EXPECT_EQ(w.editor_text->mapTo(&w, QPoint(0, 0)).x(), gutter_x) << "the editor takes the gutter's room";
  ui.toggle_line_numbers();
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.line_numbers->isVisible());
  EXPECT_TRUE(config::get_settings_manager().settings()->line_numbers);
  EXPECT_LT(w.line_numbers->mapTo(&w, QPoint(0, 0)).x(), w.editor_text->mapTo(&w, QPoint(0, 0)).x())
      << "left of the editor again";
  // A gutter can be visible yet blank, so the numbers themselves are checked after it returns.
  EXPECT_FALSE(w.line_numbers->visible_numbers().empty());
}

TEST_F(MenuCommandsTest, WordWrapTwice) {
  auto& w = ready_window();
  commands().toggle_word_wrap();
  // Two Qt settings are involved: the line wrap mode decides whether lines wrap at all, and the
  // word wrap mode decides where they may break. Switching off needs just the first, which is why
  // the second is not checked again.
  EXPECT_EQ(w.editor_text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(w.editor_text->wordWrapMode(), QTextOption::WordWrap);
  EXPECT_EQ(status_text(), "Word wrap: ON");
  commands().toggle_word_wrap();
  EXPECT_EQ(w.editor_text->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(status_text(), "Word wrap: OFF");
}

// Commands for features the application does not have: a fixed text, in
// the chat or on the status line, and nothing else.
TEST_F(MenuCommandsTest, NotYetImplementedCommandsAnswerWithTheirText) {
  using W = ui::window::WindowCommands;
  // Each row fills one of the two texts and leaves the other empty; the empty one is checked too,
  // so a command that answers in both places fails.
  struct Case {
    // Takes the interface as a parameter, so the table can be built before the window is ready.
    std::function<void(W&)> run;
    QString chat;    // the chat line, or
    QString status;  // the status line
  };
  const Case cases[] = {
      {[](W& c) { c.find(); }, "Find functionality not yet implemented", ""},
      {[](W& c) { c.replace(); }, "Replace functionality not yet implemented", ""},
      {[](W& c) { c.show_open_view(); }, "Open View: Select a panel to open", ""},
      {[](W& c) { c.split_editor("up"); }, "Split editor up - Not yet implemented", ""},
      {[](W& c) { c.single_editor(); }, "Single editor mode", ""},
      {[](W& c) { c.focus_editor("right"); }, "Focus right editor", ""},
      {[](W& c) { c.go_back(); }, "Go back - Not yet implemented", ""},
      {[](W& c) { c.go_forward(); }, "Go forward - Not yet implemented", ""},
      {[](W& c) { c.go_to_symbol(); }, "Go to symbol - Not yet implemented", ""},
      {[](W& c) { c.run_task(); }, "Run task - Not yet implemented", ""},
      {[](W& c) { c.run_build_task(); }, "Run build task - Not yet implemented", ""},
      {[](W& c) { c.start_debugging(); }, "Start debugging - Not yet implemented", ""},
      {[](W& c) { c.stop_debugging(); }, "Stop debugging - Not yet implemented", ""},
      {[](W& c) { c.restart_debugging(); }, "Restart debugging - Not yet implemented", ""},
      {[](W& c) { c.toggle_output(); }, "", "Output panel toggle - Not yet implemented"},
      {[](W& c) { c.toggle_debug_console(); }, "", "Debug console panel toggle - Not yet implemented"},
      {[](W& c) { c.toggle_problems(); }, "", "Problems panel toggle"},
      {[](W& c) { c.show_welcome(); }, "", "Welcome page - Not yet implemented"},
      {[](W& c) { c.show_documentation(); }, "", "Documentation - Not yet implemented"},
      {[](W& c) { c.show_shortcuts(); }, "", "Keyboard shortcuts - Not yet implemented"},
      {[](W& c) { c.show_about(); }, "", "About Zelo AI Agent"},
  };
  auto& w = ready_window();
  for (const Case& c : cases) {
    // Both places are emptied before each command, so the texts can be compared whole and nothing
    // carries over from the row before.
    w.chat_history->clear_transcript();
    w._clear_status_message();
    c.run(commands());
    // A chat line ends with a line break, so one is added to the expected text; when no chat line
    // is expected the transcript must be entirely empty.
    EXPECT_EQ(chat_text(), c.chat.isEmpty() ? QString() : c.chat + QLatin1Char('\n')) << text(c.chat + c.status);
    EXPECT_EQ(status_text(), c.status) << text(c.chat + c.status);
  }
  // Checked once after the whole table: none of the commands may leave text in the editor or open
  // a project.
  EXPECT_EQ(editor_text(), "");
  EXPECT_EQ(root(), std::nullopt);
}

TEST_F(MenuCommandsTest, ToolbarLabelTextsThatOnlyResetTheExplorerHeader) {
  struct Case {
    QString text;
    bool title;  // sets the toolbar label and the menu bar's title
  };
  // "Editing:" counts even with nothing after it. The match is case-sensitive, so "new file"
  // becomes a title while "New File" does not, and an empty text is a title too.
  const Case cases[] = {
      {"Editing: a.py", false}, {"Project: demo", false}, {"New File", false},
      {"No Project", false},    {"Editing:", false},      {"Custom title", true},
      {"new file", true},       {"", true},
  };
  auto& w = ready_window();
  for (const Case& c : cases) {
    // Known texts are set first, so that a value left alone can be told from one written anew.
    w.sidebar->header->setText(QStringLiteral("before"));
    w.toolbar_label->setText(QStringLiteral("title before"));
    w.menu_bar->set_title(QStringLiteral("title before"));
    w._update_toolbar_label(c.text);
    // The two effects exclude each other: a title leaves the Explorer header alone, and the other
    // texts reset that header and leave both titles alone.
    EXPECT_EQ(w.sidebar->header->text(), c.title ? "before" : "Explorer") << text(c.text);
    EXPECT_EQ(w.toolbar_label->text(), c.title ? c.text : "title before") << text(c.text);
    EXPECT_EQ(w.menu_bar->title(), c.title ? c.text : "title before") << text(c.text);
  }
}

TEST_F(MenuCommandsTest, GoToFileOpensTheChosenFileAsTheExplorerWould) {
  auto& w = ready_window();
  const QString file = project.write(QStringLiteral("target.py"), "t = 1\n");
  ASSERT_TRUE(w._activate_project_root(project.path()));
  dialogs->chosen = file;
  commands().go_to_file();
  EXPECT_EQ(w.current_file(), file);
  // No chosen path stands for a cancelled dialog; the open file stays open.
  dialogs->chosen.reset();
  commands().go_to_file();
  EXPECT_EQ(w.current_file(), file);
}


// The Terminal menu reaches the terminal controller: Clear empties the
// panel's output, and the pane toggles hidden and back.
TEST_F(MenuCommandsTest, TerminalMenuCommandsReachTheTerminal) {
  auto& w = ready_window();
  ASSERT_NE(w.terminal_panel, nullptr);
  w.terminal_panel->append_output(QStringLiteral("old output\n"), QStringLiteral("output"));
  // The output may reach the panel later, so the test waits for it. Without this wait the check
  // after clearing could pass simply because the text had not arrived yet.
  ASSERT_TRUE(advance_until([&] { return w.terminal_panel->output_text().contains(QStringLiteral("old output")); }));
  commands().clear_terminal();
  EXPECT_TRUE(advance_until([&] { return !w.terminal_panel->output_text().contains(QStringLiteral("old output")); }));

  // The test starts from whatever state the pane is in and expects the opposite, then the first
  // again. isVisibleTo asks whether the pane would show if the window did, so the window itself
  // need not be on screen.
  const bool shown = w.terminal_panel->isVisibleTo(&w);
  commands().toggle_terminal();
  EXPECT_TRUE(advance_until([&] { return w.terminal_panel->isVisibleTo(&w) != shown; }));
  commands().toggle_terminal();
  EXPECT_TRUE(advance_until([&] { return w.terminal_panel->isVisibleTo(&w) == shown; }));
}

}  // namespace
}  // namespace zelo::test::window

namespace zelo::test::window {
namespace {

// The approval bar's Approve runs the callback the engine's list holds for
// the command it shows.
TEST_F(MenuCommandsTest, TheApprovalBarAnswersTheEnginesPendingList) {
  auto& w = ready_window();
  std::vector<QString> approved;
  // Registered before the bar is shown, since Approve looks the callback up by its command; both
  // calls therefore use the same text.
  w.services().ai_engine().add_pending_command(QStringLiteral("rm -r build"),
                                               [&](const QString& command) { approved.push_back(command); });
  ASSERT_TRUE(w.controller_facade().terminal_controller().show_command_approval(QStringLiteral("rm -r build")));
  // The bar may appear after the call has returned, so the click waits until the button is there.
  ASSERT_TRUE(advance_until([&] { return w.terminal_panel->approve_btn->isVisibleTo(&w); }));
  QTest::mouseClick(w.terminal_panel->approve_btn, Qt::LeftButton);
  // Comparing the whole list shows that the callback ran once and was given the command it was
  // registered for.
  EXPECT_EQ(approved, std::vector<QString>{QStringLiteral("rm -r build")});
}

}  // namespace
}  // namespace zelo::test::window
