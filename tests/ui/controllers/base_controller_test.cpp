// The controllers' one way of telling the user something, tried through
// the three ways a window may offer; settings access; the facade's lazily
// built controllers.
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include "core/config/settings_manager.h"
#include "core/engine/ai_engine.h"
#include "core/workspace/file_manager.h"
#include "support/temp_dir.h"
#include "fake_window.h"
#include "ui/controllers/base_controller.h"
#include "ui/controllers/chat_controller.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/controller_host.h"
#include "ui/controllers/session_controller.h"
#include "ui/controllers/settings_controller.h"
#include "core/terminal/terminal_controller.h"
#include "ui/controllers/ui_controller.h"

namespace zelo::ui::controllers {
namespace {

// The window's offers are tried in a fixed order, status line, then transcript, then box, and the
// message goes to the first one present. The first row offers all three and still expects a single
// call. Each row gets its own window, so recorded calls can't leak from one row into the next.
TEST(BaseController, ShowMessageTakesTheFirstWayTheWindowOffers) {
  struct Row {
    const char* why;
    bool status, chat, box;
    QString message, type;
    QStringList expected;
  };
  // Each way treats the same input differently. The status line keeps the text as it is and only
  // replaces an unknown type by info. The transcript trims the end and adds one line feed, so
  // "Broken \t\n\n" becomes "Broken\n", and both info and unknown types are tagged system. The box
  // turns the type into a title, with Info for anything unknown.
  const std::vector<Row> rows = {
      {"the status line gets the text and the type unchanged", true, true, true, "Saved  \n", "warning",
       {"status|Saved  \n|warning"}},
      {"an unknown type reaches the status line as info", true, false, false, "x", "fancy", {"status|x|info"}},
      {"the transcript: trailing space cut, one line feed, tag error", false, true, true, "Broken \t\n\n", "error",
       {"chat|Broken\n|error"}},
      {"the transcript: warning", false, true, false, "Careful", "warning", {"chat|Careful\n|warning"}},
      {"the transcript: unknown type as system", false, true, false, "Note", "debug", {"chat|Note\n|system"}},
      {"leading space is kept", false, true, false, "  indented", "info", {"chat|  indented\n|system"}},
      {"only a box: titled Error", false, false, true, "Failed", "error", {"box|Error|Failed"}},
      {"only a box: titled Warning", false, false, true, "Hmm", "warning", {"box|Warning|Hmm"}},
      {"only a box: unknown type titled Info", false, false, true, "Hi", "", {"box|Info|Hi"}},
      {"no way at all: nothing", false, false, false, "lost", "error", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    FakeWindow window;
    window.offers_status = row.status;
    window.offers_chat = row.chat;
    window.offers_box = row.box;
    UIController controller(window);
    controller.show_message(row.message, row.type);
    EXPECT_EQ(window.calls, row.expected);
  }
}

// The choice of way is made from what the window offers, not from what succeeds. The exception
// from the transcript is swallowed inside show_message, and the box, though offered, gets nothing.
TEST(BaseController, AFailingTranscriptIsTheOnlyWayTried) {
  FakeWindow window;
  window.offers_chat = true;
  window.chat_throws = true;
  window.offers_box = true;
  UIController controller(window);
  EXPECT_NO_THROW(controller.show_message(QStringLiteral("x"), QStringLiteral("error")));
  EXPECT_TRUE(window.calls.isEmpty()) << "no box after the transcript was tried";
}

TEST(BaseController, SetSettingWithAnUnknownNameLeavesTheFileUnchanged) {
  test::TempDir dir;
  config::SettingsManagerOptions o;
  o.settings_file = dir.file(QStringLiteral("editor_settings.json"));
  // The empty handler keeps the manager's notices out of the test.
  o.notice = [](const QString&) {};
  auto manager = std::make_shared<config::SettingsManager>(o);
  // The settings source is shared by the whole process, so the one found here is kept and put back
  // at the end. Otherwise later tests would go on using a manager whose folder is gone.
  const auto previous = config::installed_settings_source();
  config::install_settings_source(manager);
  const QByteArray before = dir.read(QStringLiteral("editor_settings.json"));
  // The manager has already written its file at this point. Without this check, comparing two
  // empty reads below would pass and prove nothing.
  ASSERT_FALSE(before.isEmpty());

  FakeWindow window;
  UIController controller(window);
  // A refused name is told by the return value, leaves the file the same byte for byte, and still
  // reads as the caller's own default.
  EXPECT_FALSE(controller.set_setting(QStringLiteral("no_such_setting"), 5));
  EXPECT_EQ(dir.read(QStringLiteral("editor_settings.json")), before);
  EXPECT_EQ(controller.get_setting(QStringLiteral("no_such_setting"), "fallback"), "fallback");
  // The counterpart with a known name: the change can be read back and has reached the file by the
  // time set_setting returns, so the unchanged file above was no accident of late writing.
  EXPECT_TRUE(controller.set_setting(QStringLiteral("sound_enabled"), false));
  EXPECT_EQ(controller.get_setting(QStringLiteral("sound_enabled")), false);
  EXPECT_NE(dir.read(QStringLiteral("editor_settings.json")), before);
  config::install_settings_source(previous);
}

TEST(BaseController, SelectedTextIsTheEditorsSelectionOrNothing) {
  FakeWindow window;
  UIController controller(window);
  EXPECT_EQ(controller.get_selected_text(), std::nullopt) << "no editor";

  QPlainTextEdit editor;
  window.editor = &editor;
  editor.setPlainText(QStringLiteral("first line\nsecond line"));
  EXPECT_EQ(controller.get_selected_text(), std::nullopt) << "no selection";

  QTextCursor cursor = editor.textCursor();
  // Position 6 is the "l" of "line" and 17 lies just after "second", so the selection crosses the
  // line break at 10. Qt's selectedText gives U+2029 for such a break, while the controller must
  // hand out a plain line feed.
  cursor.setPosition(6);
  cursor.setPosition(17, QTextCursor::KeepAnchor);
  editor.setTextCursor(cursor);
  EXPECT_EQ(controller.get_selected_text(), QStringLiteral("line\nsecond"));
}

TEST(ControllerFacade, ChatControllerWaitsForEngineAndFileManagerThenStaysTheSame) {
  test::TempDir dir;
  FakeWindow window;
  window.dir = dir.path();
  ControllerFacade facade(window);
  EXPECT_EQ(facade.chat_controller(), nullptr);
  // Forwarders called before the chat controller can be built drop their arguments; nothing is
  // queued for later.
  facade.chat_add_output(QStringLiteral("dropped"), QStringLiteral("output"));
  facade.chat_stop_generation();
  EXPECT_TRUE(window.calls.isEmpty()) << "the chat forwarders do nothing without a controller";

  workspace::FileManager files;
  window.files = &files;
  EXPECT_EQ(facade.chat_controller(), nullptr) << "the engine is still missing";
  EXPECT_NE(facade.file_controller(), nullptr) << "the file controller needs only the file manager";

  engine::AIEngine engine(QStringLiteral("qwen3.5:2b"), &files);
  window.engine = &engine;
  // Both parts are present now, so this call builds the controller. The pointer must stay the same
  // afterwards, because callers may keep it.
  ChatController* first = facade.chat_controller();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(facade.chat_controller(), first);
  EXPECT_EQ(&first->ai_engine(), &engine);

  // Each accessor gives the same controller every time.
  EXPECT_EQ(&facade.ui_controller(), &facade.ui_controller());
  EXPECT_EQ(&facade.settings_controller(), &facade.settings_controller());
  EXPECT_EQ(&facade.provider_controller(), &facade.provider_controller());
  EXPECT_EQ(facade.file_controller(), facade.file_controller());
  // Asking whether the terminal controller exists must not build it. The order matters here: the
  // accessor on the next line is what builds it and turns the answer to true.
  EXPECT_FALSE(facade.has_terminal_controller());
  EXPECT_EQ(&facade.terminal_controller(), &facade.terminal_controller());
  EXPECT_TRUE(facade.has_terminal_controller());

  // The plain stop sets the stop event and nothing else.
  facade.forward("chat_stop");
  EXPECT_TRUE(engine.stop_event.is_set());
  EXPECT_TRUE(window.calls.isEmpty());
  // Cleared so that the next check proves chat_stop_generation sets the event itself.
  engine.stop_event.clear();

  // The user's stop: stop event, Stop hidden, one line.
  facade.chat_stop_generation();
  EXPECT_TRUE(engine.stop_event.is_set());
  EXPECT_EQ(window.calls, (QStringList{QStringLiteral("stop_visible|0"),
                                       QStringLiteral("update|\n[System: Generation stopped by user.]\n|system")}));
}

TEST(ControllerFacade, SessionControllerMakesItsFolderOrSaysWhyNot) {
  test::TempDir dir;
  FakeWindow window;
  window.offers_status = true;
  window.dir = dir.path();
  ControllerFacade facade(window);
  EXPECT_EQ(facade.session_controller().session_dir(), dir.file(QStringLiteral("sessions")));
  EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("sessions"))).isDir());
  EXPECT_TRUE(window.calls.isEmpty());

  test::TempDir blocked;
  // A plain file with the folder's name makes creating the folder fail without touching any
  // permissions.
  blocked.write(QStringLiteral("sessions"), "a file where the folder belongs");
  FakeWindow other;
  other.offers_status = true;
  other.dir = blocked.path();
  // The folder is made in the constructor, so the failure is reported there too, and construction
  // still completes without throwing.
  SessionController controller(other, other.dir);
  ASSERT_EQ(other.calls.size(), 1);
  // Only the fixed start and the type are compared; the reason in between is left open.
  EXPECT_TRUE(other.calls.first().startsWith(QStringLiteral("status|Session dir error: "))) << other.calls.first().toStdString();
  EXPECT_TRUE(other.calls.first().endsWith(QStringLiteral("|error")));
}

}  // namespace
}  // namespace zelo::ui::controllers

namespace {
}
