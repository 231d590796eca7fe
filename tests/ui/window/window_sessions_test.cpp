// The real window with the real session files in a temporary application
// folder: a restart brings the project back, projects keep their own chats,
// and the Chat History dialog loads and deletes conversations.
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <atomic>
#include <thread>

#include "core/agent/turn_services.h"
#include "core/session/chat_threads.h"
#include "support/loopback_http_server.h"
#include "core/common/held_secrets.h"
#include "core/common/json_io.h"
#include "core/config/app_folder_claim.h"
#include "core/config/settings_access.h"
#include "core/completion/todo_completion.h"
#include "core/session/chat_history.h"
#include "core/session/session_manager.h"
#include "core/session/session_files.h"
#include "core/session/session_naming.h"
#include "core/session/session_records.h"
#include "core/workspace/file_manager.h"
#include "ui/dialogs/chat_history_dialog.h"
#include "ui/window/value_menu_button.h"
#include "ui/window/window_commands.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

using json = nlohmann::ordered_json;

class WindowSessionsTest : public WindowTest {
 protected:
  WindowSessionsTest() { options.session = nullptr; }

  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(project_a));
    ASSERT_TRUE(QDir().mkpath(project_b));
    projects.write(QStringLiteral("alpha/src/app.js"), "satır 1\nsatır 2\nsatır 3 ğüş\n");
  }

  session::ChatHistory& history() { return window->services().chat_history(); }
  // Two conversations in the chat: a request and its reply each, a new-chat
  // marker between them.
  void two_conversations(const QString& first, const QString& first_reply, const QString& second,
                         const QString& second_reply) {
    history().append_numbered(session::ChatMessage::user_turn(first, "chat", "", {}, {}, 1700000000));
    history().append_numbered(session::ChatMessage::assistant_reply(first_reply, 1700000001));
    history().append(session::ChatMessage::new_chat_marker(1700000002));
    history().append_numbered(session::ChatMessage::user_turn(second, "chat", "", {}, {}, 1700000003));
    history().append_numbered(session::ChatMessage::assistant_reply(second_reply, 1700000004));
  }
  json stored(const QString& root) {
    window->session_manager()->flush();
    const auto parsed = common::read_json_file(session::project_session_file_path(home.path(), root));
    return parsed ? *parsed : json();
  }
  // The status line's text.
  QString status_text() const {
    const auto it = window->status_items.find(QStringLiteral("status_message"));
    auto* label = it == window->status_items.end() ? nullptr : qobject_cast<QLabel*>(it->second);
    return label ? label->text() : QString();
  }
  static QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static QStringList contents(const json& file) {
    QStringList out;
    for (const json& m : file.value("chat_messages", json::array())) out << QString::fromStdString(m["content"]);
    return out;
  }

  TempDir projects;
  QString project_a = projects.file(QStringLiteral("alpha"));
  QString project_b = projects.file(QStringLiteral("beta"));
};

TEST_F(WindowSessionsTest, ARestartBringsTheProjectChatDraftsAndEditorBack) {
  auto& w = make_window();
  advance_to(900);
  ASSERT_TRUE(open_project(w, project_a));
  history().append_numbered(session::ChatMessage::user_turn(QStringLiteral("Merhaba 😀 çalışıyor mu?"), "builder", "",
                                                            std::nullopt, std::nullopt, 1700000000.25));
  history().append_numbered(session::ChatMessage::assistant_reply(QStringLiteral("Evet, çalışıyor 🚀"), 1700000001));
  w.chat_entry->clear_placeholder();
  w.chat_entry->set_input_text(QStringLiteral("yarım kalmış taslak ğ"));
  w._apply_session_model(QStringLiteral("llama3:8b"));
  w._on_chat_mode_change(QStringLiteral("Chat"));
  const QString role = w.chat_mode_var;
  w._on_file_select(project_a + QStringLiteral("/src/app.js"));
  QTextCursor cursor(w.editor_text->document()->findBlockByNumber(2));
  cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 4);
  w.editor_text->setTextCursor(cursor);
  w.quit_app();
  window.reset();

  auto& again = make_window();
  now_ms = 0;
  advance_to(1200);
  EXPECT_EQ(again.file_manager()->root_path(), project_a);
  const std::vector<session::ChatMessage> chat = history().snapshot();
  ASSERT_EQ(chat.size(), 2u);
  EXPECT_EQ(chat[0].content, QStringLiteral("Merhaba 😀 çalışıyor mu?"));
  EXPECT_EQ(chat[1].content, QStringLiteral("Evet, çalışıyor 🚀"));
  EXPECT_TRUE(transcript().contains(QStringLiteral("You: Merhaba 😀 çalışıyor mu?")));
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Project 'alpha' restored from session.")));
  EXPECT_EQ(again.chat_entry->toPlainText(), QStringLiteral("yarım kalmış taslak ğ"));
  EXPECT_EQ(again.model_menu->value(), QStringLiteral("llama3:8b"));
  EXPECT_EQ(again.chat_mode_var, role);
  EXPECT_EQ(again.current_file(), project_a + QStringLiteral("/src/app.js"));
  EXPECT_EQ(again.editor_text->textCursor().blockNumber(), 2);
  EXPECT_EQ(again.editor_text->textCursor().positionInBlock(), 4);
  EXPECT_TRUE(again.main_window_revealed());
}

// A key saved after a chat was stored: the restart's load and Load this chat
// give the chat (what later requests are built from) and the transcript
// the key masked in what the model and the tools wrote; the user's words
// stay as typed, and the stored file is not written again while the chat
// stays as it was loaded.
TEST_F(WindowSessionsTest, AKeySavedAfterTheChatWasStoredIsMaskedInTheLoadedChat) {
  const QString key = QStringLiteral("sk-window-later-held-4d2e81");
  const QString masked(key.size(), QChar(u'*'));
  const QString file = session::project_session_file_path(home.path(), project_a);
  {
    auto& w = make_window();
    advance_to(900);
    ASSERT_TRUE(open_project(w, project_a));
    history().append_numbered(session::ChatMessage::user_turn("anahtar " + key, "chat", "", {}, {}, 1700000000));
    history().append_numbered(session::ChatMessage::assistant_reply("Anahtarınız: " + key, 1700000001));
    w.quit_app();
    window.reset();
  }
  // A start reads the chat as written and may write it back normalised.
  {
    make_window();
    now_ms = 0;
    advance_to(1200);
    window->quit_app();
    window.reset();
  }
  const QByteArray before = read_bytes(file);
  ASSERT_TRUE(before.contains(key.toUtf8()));

  common::HeldSecretShare held;
  held.publish({key});
  auto& w = make_window();
  now_ms = 0;
  advance_to(1200);
  std::vector<session::ChatMessage> chat = history().snapshot();
  ASSERT_EQ(chat.size(), 2u);
  EXPECT_EQ(chat[0].content, "anahtar " + key) << "the user's words stay as typed";
  EXPECT_EQ(chat[1].content, "Anahtarınız: " + masked);
  EXPECT_FALSE(transcript().contains(key));

  w.chat_history_btn->click();
  const auto dialog_shown = [&] { return w.chat_history_dialog() && w.chat_history_dialog()->isVisible(); };
  ASSERT_TRUE(run_until(dialog_shown));
  ASSERT_EQ(w.chat_history_dialog()->load_buttons().size(), 1u);
  EXPECT_EQ(read_bytes(file), before) << "the list saved nothing: the chat is as it was loaded";
  w.chat_history_dialog()->load_buttons()[0]->click();
  chat = history().snapshot();
  ASSERT_EQ(chat.size(), 2u);
  EXPECT_EQ(chat[1].content, "Anahtarınız: " + masked);
  EXPECT_FALSE(transcript().contains(key));
}

// A window that cannot take the application folder's lock loads the stored
// chat (read off the UI thread, shown in slices) and then says, once, that
// it saves nothing; the stored chat stays as it was.
TEST_F(WindowSessionsTest, AWindowWithoutTheFolderSaysSoOnceAfterTheLoadedChat) {
  class NotHeld final : public config::AppFolderClaim {
   public:
    bool claim() override { return false; }
    QString why_not_held() const override { return QStringLiteral("instance.lock is another copy's"); }
  };
  auto& w = make_window();
  advance_to(900);
  ASSERT_TRUE(open_project(w, project_a));
  history().append_numbered(session::ChatMessage::user_turn(QStringLiteral("uzun cevap"), "chat", "", {}, {}, 1700000000));
  // Long enough to be written over many turns of the event loop.
  QString long_reply;
  for (int i = 0; i < 4000; ++i) long_reply += QStringLiteral("satır %1 ğüşiöç\n").arg(i);
  history().append_numbered(session::ChatMessage::assistant_reply(long_reply + QStringLiteral("SON"), 1700000001));
  w.quit_app();
  window.reset();
  const QString file = session::project_session_file_path(home.path(), project_a);
  const auto before = common::read_json_file(file);
  ASSERT_TRUE(before);
  ASSERT_TRUE(before->dump().find("SON") != std::string::npos);

  options.folder_claim = std::make_shared<NotHeld>();
  make_window();
  now_ms = 0;
  advance_to(1200);
  ASSERT_TRUE(run_until([&] { return transcript().contains("does not hold the application folder"); }));
  const QString shown = transcript();
  EXPECT_EQ(shown.count("does not hold the application folder"), 1);
  EXPECT_GT(shown.indexOf("does not hold the application folder"), shown.indexOf("SON")) << "after the whole chat";
  EXPECT_GT(shown.indexOf("SON"), shown.indexOf("restored from session"));
  window->quit_app();
  window.reset();
  const auto after = common::read_json_file(file);
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after == *before) << "nothing written over the stored chat: " << json::diff(*before, *after).dump();
}

TEST_F(WindowSessionsTest, TheTodoListComesBackWithTheProject) {
  auto& w = make_window();
  advance_to(900);
  ASSERT_TRUE(open_project(w, project_a));
  w.turn_services().todo()._process_todo_lists_from_ai({QStringLiteral("## Site\n- Create index.html\n- Create style.css")});
  const json saved_list = w.turn_services().todo().todo_data();
  ASSERT_FALSE(saved_list.is_null());
  w.quit_app();
  window.reset();
  const auto file = common::read_json_file(session::project_session_file_path(home.path(), project_a));
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["todo_data"], saved_list);

  auto& again = make_window();
  now_ms = 0;
  advance_to(1200);
  ASSERT_EQ(again.file_manager()->root_path(), project_a);
  EXPECT_EQ(again.turn_services().todo().todo_data(), saved_list);
}

TEST_F(WindowSessionsTest, SwitchingProjectsNeverWritesOneProjectsChatIntoTheOther) {
  auto& w = make_window();
  advance_to(900);
  ASSERT_TRUE(open_project(w, project_a));
  history().append_numbered(session::ChatMessage::user_turn("alfa sorusu", "chat", "", {}, {}, 1));
  w._on_file_select(project_a + QStringLiteral("/src/app.js"));
  ASSERT_TRUE(open_project(w, project_b));
  EXPECT_FALSE(w.current_file());
  EXPECT_TRUE(history().empty()) << "beta has no stored chat";
  history().append_numbered(session::ChatMessage::user_turn("beta sorusu", "chat", "", {}, {}, 2));
  w.save_session();
  EXPECT_EQ(contents(stored(project_a)), QStringList{"alfa sorusu"});
  EXPECT_EQ(contents(stored(project_b)), QStringList{"beta sorusu"});

  ASSERT_TRUE(open_project(w, project_a));
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history().snapshot()[0].content, "alfa sorusu");
  EXPECT_EQ(w.current_file(), project_a + QStringLiteral("/src/app.js")) << "its open file comes back";
  EXPECT_EQ(contents(stored(project_b)), QStringList{"beta sorusu"});
}

TEST_F(WindowSessionsTest, TheHistoryDialogLoadsAConversationAndKeepsTheOthers) {
  auto& w = make_window();
  advance_to(900);
  ASSERT_TRUE(open_project(w, project_a));
  history().append_numbered(session::ChatMessage::user_turn("birinci", "chat", "", {}, {}, 1700000000));
  history().append_numbered(session::ChatMessage::assistant_reply("cevap 1", 1700000001));
  history().append(session::ChatMessage::new_chat_marker(1700000002));
  history().append_numbered(session::ChatMessage::user_turn("ikinci", "chat", "", {}, {}, 1700000003));

  w.chat_history_btn->click();
  // The list is read off the UI thread; a closed dialog waits for its
  // deletion until the event loop runs.
  const auto dialog_shown = [&] { return w.chat_history_dialog() && w.chat_history_dialog()->isVisible(); };
  ASSERT_TRUE(run_until(dialog_shown)) << "its list read off the UI thread";
  auto* dialog = w.chat_history_dialog();
  ASSERT_EQ(dialog->load_buttons().size(), 2u);
  EXPECT_EQ(dialog->delete_buttons().size(), 2u);
  if (const QByteArray shot = qgetenv("ZELO_CHAT_HISTORY_SHOT"); !shot.isEmpty()) dialog->grab().save(QString::fromUtf8(shot));

  dialog->load_buttons()[0]->click();
  // Its lines are made off the UI thread; the line follows them.
  EXPECT_TRUE(run_until([&] { return transcript().contains("System: Chat loaded. You can continue."); }));
  ASSERT_EQ(history().size(), 2u);
  history().append_numbered(session::ChatMessage::user_turn("devamı", "chat", "", {}, {}, 1700000004));
  w.save_session();
  EXPECT_EQ(contents(stored(project_a)),
            QStringList({"birinci", "cevap 1", "devamı", "New chat started.", "ikinci"}));

  // Delete the first conversation, the one on screen: the second one stays,
  // its ids renumbered, and the chat starts a new conversation (the model
  // is sent what the emptied transcript shows).
  dialogs->yes_no_answer = true;
  w.chat_history_btn->click();
  ASSERT_TRUE(run_until(dialog_shown));
  w.chat_history_dialog()->delete_buttons()[0]->click();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].text, QStringLiteral("Bu konuşma kalıcı olarak silinsin mi?"));
  ASSERT_TRUE(run_until([&] { return dialog_shown() && w.chat_history_dialog()->load_buttons().size() == 1; }));
  const json file = stored(project_a);
  EXPECT_EQ(contents(file), QStringList({"New chat started.", "ikinci", "New chat started."}));
  EXPECT_EQ(file["chat_messages"][1]["id"], 1);
  EXPECT_FALSE(transcript().contains("devamı"));
  EXPECT_TRUE(transcript().contains("System: Chat thread deleted from history."));
}

// Chat History › Delete reads the stored file off the UI thread. A request
// sent and a reply that ends while it reads (each appended and saved as
// their roads do) stay in the chat and on disk; the deleted conversation
// is in neither.
TEST_F(WindowSessionsTest, ADeleteLeavesWhatLandedWhileItReadInMemoryAndOnDisk) {
  auto& w = make_window();
  advance_to(900);
  ASSERT_TRUE(open_project(w, project_a));
  two_conversations("birinci", "cevap 1", "ikinci", "ikinci cevap");

  const auto dialog_shown = [&] { return w.chat_history_dialog() && w.chat_history_dialog()->isVisible(); };
  w.chat_history_btn->click();
  ASSERT_TRUE(run_until(dialog_shown));
  dialogs->yes_no_answer = true;
  w.chat_history_dialog()->delete_buttons()[0]->click();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  // The read runs; before its answer reaches the UI thread, a request is
  // sent and its reply ends, each saved.
  history().append_numbered(session::ChatMessage::user_turn("yeni soru", "chat", "", {}, {}, 1700000005));
  w.save_session();
  history().append_numbered(session::ChatMessage::assistant_reply("yeni cevap", 1700000006));
  w.save_session();
  ASSERT_TRUE(run_until([&] { return transcript().contains("System: Chat thread deleted from history."); }));
  ASSERT_TRUE(run_until([&] { return dialog_shown() && w.chat_history_dialog()->load_buttons().size() == 1; }));

  const QStringList expected = {"New chat started.", "ikinci", "ikinci cevap", "yeni soru", "yeni cevap"};
  QStringList in_memory;
  for (const session::ChatMessage& m : history().snapshot()) in_memory << m.content;
  EXPECT_EQ(in_memory, expected);
  EXPECT_EQ(contents(stored(project_a)), expected);
}

// The list stays open while a turn runs: a reply that lands in the
// conversation on screen and is saved makes the list older than the chat.
// Delete and Load this chat act on the conversation as it is then, known
// by its entries: Delete takes it out whole (the exchange that landed
// too), never a listed position's neighbours; Load brings it back with
// that exchange, and what follows is stored after it.
TEST_F(WindowSessionsTest, DeleteAndLoadFromAListOlderThanTheChatActOnTheConversationAsItIsNow) {
  enum class Press { Delete, Load };
  for (const Press press : {Press::Delete, Press::Load}) {
    SCOPED_TRACE(press == Press::Delete ? "delete" : "load");
    QFile::remove(session::project_session_file_path(home.path(), project_a));
    QFile::remove(home.file(QStringLiteral("session.json")));
    now_ms = 0;
    auto& w = make_window();
    advance_to(900);
    ASSERT_TRUE(open_project(w, project_a));
    two_conversations("birinci", "cevap 1", "ikinci", "ikinci cevap");

    const auto dialog_shown = [&] { return w.chat_history_dialog() && w.chat_history_dialog()->isVisible(); };
    w.chat_history_btn->click();
    ASSERT_TRUE(run_until(dialog_shown));
    auto* listed = w.chat_history_dialog();
    ASSERT_EQ(listed->load_buttons().size(), 2u);
    // A reply lands in the current conversation and is saved.
    history().append_numbered(session::ChatMessage::user_turn("üçüncü soru", "chat", "", {}, {}, 1700000005));
    history().append_numbered(session::ChatMessage::assistant_reply("üçüncü cevap", 1700000006));
    w.save_session();

    const auto in_memory = [&] {
      QStringList out;
      for (const session::ChatMessage& m : history().snapshot()) out << m.content;
      return out;
    };
    if (press == Press::Delete) {
      dialogs->yes_no_answer = true;
      listed->delete_buttons()[1]->click();
      ASSERT_TRUE(run_until([&] { return transcript().contains("System: Chat thread deleted from history."); }));
      ASSERT_TRUE(run_until([&] { return dialog_shown() && w.chat_history_dialog()->load_buttons().size() == 1; }));
      const QStringList expected = {"birinci", "cevap 1", "New chat started."};
      EXPECT_EQ(in_memory(), expected);
      EXPECT_EQ(contents(stored(project_a)), expected);
    } else {
      listed->load_buttons()[1]->click();
      ASSERT_TRUE(run_until([&] { return transcript().contains("System: Chat loaded. You can continue."); }));
      EXPECT_EQ(in_memory(),
                QStringList({"New chat started.", "ikinci", "ikinci cevap", "üçüncü soru", "üçüncü cevap"}));
      EXPECT_TRUE(transcript().contains("üçüncü cevap")) << "the transcript shows the chat the model gets";
      history().append_numbered(session::ChatMessage::user_turn("dördüncü soru", "chat", "", {}, {}, 1700000007));
      history().append_numbered(session::ChatMessage::assistant_reply("dördüncü cevap", 1700000008));
      w.save_session();
      EXPECT_EQ(contents(stored(project_a)),
                QStringList({"birinci", "cevap 1", "New chat started.", "ikinci", "ikinci cevap", "üçüncü soru",
                             "üçüncü cevap", "dördüncü soru", "dördüncü cevap"}));
    }
    if (w.chat_history_dialog()) w.chat_history_dialog()->close();
    window.reset();
  }
}

// Chat History › Delete reads the stored file off the UI thread. Meanwhile
// the dialog's buttons are off, Load this chat is refused (the model would
// be sent another conversation than the one shown), and Chat History
// pressed again waits: the deletion completes, and the list opens once,
// without the deleted conversation.
TEST_F(WindowSessionsTest, DuringADeletesReadLoadIsRefusedAndChatHistoryWaits) {
  auto& w = make_window();
  advance_to(900);
  ASSERT_TRUE(open_project(w, project_a));
  two_conversations("eski soru", "eski cevap", "ikinci", "ikinci cevap");
  const std::vector<session::ChatThread> threads = session::organize_chat_threads(history().snapshot());
  ASSERT_EQ(threads.size(), 2u);

  const auto dialog_shown = [&] { return w.chat_history_dialog() && w.chat_history_dialog()->isVisible(); };
  w.chat_history_btn->click();
  ASSERT_TRUE(run_until(dialog_shown));
  dialogs->yes_no_answer = true;
  w.chat_history_dialog()->delete_buttons()[0]->click();
  ASSERT_EQ(dialogs->questions.size(), 1u);
  auto* busy = w.chat_history_dialog();
  EXPECT_TRUE(busy->busy());
  EXPECT_FALSE(busy->load_buttons()[1]->isEnabled()) << "the buttons follow the chat's owner";

  // Load this chat, however it is reached, is refused and says why.
  const auto loaded = w.session_manager()->load_thread(threads[0].messages);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, session::ChatVerdict::Refuse);
  ASSERT_FALSE(dialogs->boxes.empty());
  EXPECT_TRUE(dialogs->boxes.back().text.contains("a conversation is being deleted from the history"))
      << dialogs->boxes.back().text.toStdString();
  EXPECT_EQ(history().size(), 5u) << "the chat is as it was";

  // Chat History again: it waits for the deletion, which is not dropped.
  w.chat_history_btn->click();
  EXPECT_EQ(dialogs->boxes.back().text, QStringLiteral("The history opens once the conversation is deleted."));
  ASSERT_TRUE(run_until([&] { return transcript().contains("System: Chat thread deleted from history."); }));
  ASSERT_TRUE(run_until([&] { return dialog_shown() && w.chat_history_dialog()->load_buttons().size() == 1; }));
  run_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(open_dialogs<ui::dialogs::ChatHistoryDialog>().size(), 1u) << "the list opens once";
  const QStringList expected = {"New chat started.", "ikinci", "ikinci cevap"};
  QStringList in_memory;
  for (const session::ChatMessage& m : history().snapshot()) in_memory << m.content;
  EXPECT_EQ(in_memory, expected);
  EXPECT_EQ(contents(stored(project_a)), expected);
}

// The window closes while a deletion confirmed in Chat History reads the
// stored chat. The user's close waits for the read and saves the chat
// without the conversation; when the read fails, a box says so before the
// window goes and the conversation stays. A stop signal's close that
// cannot wait for the read stops it: nothing is deleted, and the stored
// file keeps its bytes.
TEST_F(WindowSessionsTest, ACloseDuringADeletesReadFinishesItOrSaysItWasNotMade) {
  enum class Close { User, Signal };
  enum class Read { Ends, Fails, Held };
  struct Case {
    const char* why;
    Close close;
    Read read;
    bool deleted;
  };
  const Case cases[] = {
      {"the user's close waits for the read", Close::User, Read::Ends, true},
      {"the user's close says the read failed", Close::User, Read::Fails, false},
      {"a stop signal's close cannot wait for it", Close::Signal, Read::Held, false},
  };
  const QString stored_path = session::project_session_file_path(home.path(), project_a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QFile::remove(stored_path);
    QFile::remove(home.file(QStringLiteral("session.json")));
    dialogs->boxes.clear();
    now_ms = 0;
    options.stop_deletion_wait = std::chrono::milliseconds(0);
    auto& w = make_window();
    advance_to(900);
    ASSERT_TRUE(open_project(w, project_a));
    two_conversations("eski soru", "eski cevap", "ikinci", "ikinci cevap");
    const auto dialog_shown = [&] { return w.chat_history_dialog() && w.chat_history_dialog()->isVisible(); };
    w.chat_history_btn->click();
    ASSERT_TRUE(run_until(dialog_shown));
    w.session_manager()->flush();
    const QByteArray before = read_bytes(stored_path);
    std::atomic<bool> go{false};
    w.session_manager()->set_history_read_hook([&, read = c.read](const common::StopEvent& stop) {
      const auto end = std::chrono::steady_clock::now() + test::kHangGuard;
      while (!(read == Read::Held ? stop.is_set() : go.load()) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
      if (read == Read::Fails) {
        QFile file(stored_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write("{ not json");
      }
    });
    dialogs->yes_no_answer = true;
    w.chat_history_dialog()->delete_buttons()[0]->click();
    ASSERT_EQ(w.session_manager()->chat_state(), session::ChatState::DeleteRead);
    go = true;
    if (c.close == Close::User) {
      w.quit_app();
    } else {
      // The open dialog is cancelled first; the close follows.
      w.on_stop_signal();
      ASSERT_TRUE(run_until([&] { return w.closing(); }));
    }
    EXPECT_TRUE(w.closing());
    const bool failure_shown = std::any_of(dialogs->boxes.begin(), dialogs->boxes.end(), [](const auto& box) {
      return box.text.startsWith(QStringLiteral("Failed to delete chat thread:"));
    });
    EXPECT_EQ(failure_shown, c.read == Read::Fails) << "a failure is shown only while the window is up";
    window.reset();
    const auto parsed = common::read_json_file(stored_path);
    ASSERT_TRUE(parsed);
    const QStringList kept = {"New chat started.", "ikinci", "ikinci cevap"};
    EXPECT_EQ(contents(*parsed), c.deleted ? kept : QStringList({"eski soru", "eski cevap"}) + kept);
    if (c.read == Read::Held) {
      EXPECT_EQ(read_bytes(stored_path), before) << "the stored file is as it was";
    }
  }
}

// A window whose chat can be written nowhere (here the sessions folder is
// a file, so neither the project's file nor a file of the window's own can
// be made) says so at its close, and stays open until the user agrees to
// lose it.
TEST_F(WindowSessionsTest, AChatThatCanBeSavedNowhereIsNamedAtTheClose) {
  ASSERT_TRUE(home.write(QStringLiteral("sessions"), "not a folder").size() > 0);
  auto& w = make_window();
  advance_to(900);
  ASSERT_TRUE(open_project(w, project_a));
  history().append_numbered(session::ChatMessage::user_turn("kaybolmasın", "chat", "", {}, {}, 1700000000));
  dialogs->yes_no_answer = false;
  w.quit_app();
  EXPECT_FALSE(w.closing()) << "the window stays";
  ASSERT_FALSE(dialogs->questions.empty());
  EXPECT_EQ(dialogs->questions.back().title, QStringLiteral("Chat not saved"));
  EXPECT_TRUE(dialogs->questions.back().text.contains("copied from the chat panel"))
      << dialogs->questions.back().text.toStdString();
  dialogs->yes_no_answer = true;
  w.quit_app();
  EXPECT_TRUE(w.closing());
}

TEST_F(WindowSessionsTest, TheRestoreButtonSetsTheProjectAndTheChatBack) {
  auto& w = make_window();
  advance_to(900);
  ASSERT_TRUE(open_project(w, project_a));
  const std::optional<QString> id = w.session_manager()->store_project_snapshot();
  ASSERT_TRUE(id);
  const session::ChatMessage asked = history().append_numbered(
      session::ChatMessage::user_turn(QStringLiteral("sayfayı düzelt"), "builder", "", id, std::nullopt, 1700000000));
  history().append_numbered(session::ChatMessage::assistant_reply("tamam", 1700000001));
  projects.write(QStringLiteral("alpha/src/app.js"), "bozuk");
  projects.write(QStringLiteral("alpha/yeni/dosya.txt"), "x");

  dialogs->yes_no_answer = true;
  w._restore_to_message(asked.message_key);
  ASSERT_TRUE(run_until([&] { return !w.session_manager()->restore_running(); }));
  ASSERT_FALSE(dialogs->questions.empty());
  EXPECT_EQ(dialogs->questions.back().title, QStringLiteral("Restore"));
  EXPECT_EQ(projects.read(QStringLiteral("alpha/src/app.js")), QByteArray("satır 1\nsatır 2\nsatır 3 ğüş\n"));
  EXPECT_FALSE(projects.exists(QStringLiteral("alpha/yeni")));
  EXPECT_TRUE(history().empty()) << "the chat ends before the message";
  EXPECT_EQ(w.chat_entry->toPlainText(), QStringLiteral("sayfayı düzelt"));
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Restored to previous state.")));
  EXPECT_FALSE(w.chat_entry->isReadOnly()) << "the input is given back";
}

// The user's own empty folder, there before the request, survives the
// restore; an empty folder made after the snapshot goes.
TEST_F(WindowSessionsTest, ARestoreKeepsTheFoldersThatExistedAtItsSnapshot) {
  auto& w = make_window();
  advance_to(900);
  ASSERT_TRUE(QDir().mkpath(projects.file(QStringLiteral("alpha/mine/empty"))));
  ASSERT_TRUE(open_project(w, project_a));
  const std::optional<QString> id = w.session_manager()->store_project_snapshot();
  ASSERT_TRUE(id);
  const session::ChatMessage asked = history().append_numbered(
      session::ChatMessage::user_turn(QStringLiteral("bir klasör aç"), "builder", "", id, std::nullopt, 1700000000));
  history().append_numbered(session::ChatMessage::assistant_reply("tamam", 1700000001));
  ASSERT_TRUE(QDir().mkpath(projects.file(QStringLiteral("alpha/later/deeper"))));

  dialogs->yes_no_answer = true;
  w._restore_to_message(asked.message_key);
  ASSERT_TRUE(run_until([&] { return !w.session_manager()->restore_running(); }));
  EXPECT_TRUE(QFileInfo(projects.file(QStringLiteral("alpha/mine/empty"))).isDir());
  EXPECT_FALSE(projects.exists(QStringLiteral("alpha/later")));
  EXPECT_EQ(projects.read(QStringLiteral("alpha/src/app.js")), QByteArray("satır 1\nsatır 2\nsatır 3 ğüş\n"));
}

// The close saves the pane sizes and the window's geometry only from a
// window that was laid out: a stop signal before the window reached its
// geometry (here, before it was revealed) keeps the user's stored layout
// (the session file's record is left empty, so the next start places the
// setting's).
TEST_F(WindowSessionsTest, AStopBeforeTheWindowIsLaidOutKeepsTheStoredLayout) {
  const json users_layout = {{"main_paned_0", json::array({333, 0})}, {"left_panel", json::array({0, 260})}};
  config::set_setting("divider_positions", users_layout);
  const QString global = QDir(home.path()).filePath(QString::fromLatin1(session::kGlobalSessionFileName));

  auto& early = make_window();
  advance_to(600);  // the session is loaded; the window is revealed at 700 ms
  ASSERT_FALSE(early.main_window_revealed());
  EXPECT_FALSE(early.window_laid_out());
  early.on_stop_signal();
  ASSERT_TRUE(early.closing());  // its writes are finished
  const auto stored = common::read_json_file(global);
  ASSERT_TRUE(stored);
  EXPECT_TRUE((*stored)["divider_positions"].empty()) << stored->dump();
  EXPECT_TRUE((*stored)["window_geometry"].is_null());
  EXPECT_TRUE((*stored)["sidebar_width"].is_null());
  EXPECT_EQ(config::get_setting("divider_positions", json()), users_layout) << "the user's layout stays";
  window.reset();
  now_ms = 0;

  // Laid out, the window's own layout is saved.
  auto& later = make_window();
  advance_to(900);
  ASSERT_TRUE(later.main_window_revealed());
  EXPECT_TRUE(later.window_laid_out());
  later.quit_app();
  const auto saved = common::read_json_file(global);
  ASSERT_TRUE(saved);
  EXPECT_FALSE((*saved)["divider_positions"].empty());
  EXPECT_TRUE((*saved)["window_geometry"].is_string());
}

// A stored chat of megabytes (what a flooded model leaves): a reply longer
// than the transcript shows, between two short requests.
class StoredFloodWindowTest : public WindowSessionsTest {
 protected:
  void SetUp() override {
    WindowSessionsTest::SetUp();
    QString flood;
    for (int line = 0; flood.size() < session::kShownReplyChars + 5000; ++line)
      flood += QStringLiteral("satır %1 bitmeyen bir yanıtın ğüşiöç\n").arg(line);
    flood += QStringLiteral("son");  // a reply is kept without blank space at its ends
    chat = {session::ChatMessage::user_turn(QStringLiteral("taşkın"), "chat", "", {}, {}, 1700000000),
            session::ChatMessage::assistant_reply(flood, 1700000001),
            session::ChatMessage::user_turn(QStringLiteral("son soru"), "chat", "", {}, {}, 1700000002),
            session::ChatMessage::assistant_reply(QStringLiteral("kısa yanıt"), 1700000003)};
    for (int i = 0; i < static_cast<int>(chat.size()); ++i)
      if (chat[i].role == session::ChatRole::User) chat[i].id = i;
    json record = {{"last_project", project_a.toStdString()}};
    record["chat_messages"] = session::stored_chat_messages(chat);
    ASSERT_TRUE(session::write_session_file(session::project_session_file_path(home.path(), project_a), record));
    ASSERT_TRUE(session::write_session_file(QDir(home.path()).filePath("session.json"),
                                            json{{"last_project", project_a.toStdString()}, {"chat_draft", "taslak"}}));
    stored_chat = stored_chat_list(project_a);
    global_bytes = home.read(QStringLiteral("session.json"));
  }
  json stored_chat_list(const QString& root) {
    const auto parsed = common::read_json_file(session::project_session_file_path(home.path(), root));
    return parsed ? session::normalize_session_chat_messages(parsed->value("chat_messages", json())) : json();
  }
  // Runs the UI loop's turns as a busy machine would: each runs what was
  // due when it began, and the workers' posts in between.
  bool turn_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + test::kHangGuard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (scheduler->run_ready() == 0) scheduler->wait_for_pending(scheduler->pending() + 1, std::chrono::milliseconds(20));
      poster->run_all();
    }
    return true;
  }
  // Starts the window and takes it to its session load (500 ms) without
  // waiting for what the load reads.
  ui::window::MainWindow& start_loading() {
    auto& w = make_window();
    scheduler->advance(std::chrono::milliseconds(kSessionLoadMs));
    now_ms = kSessionLoadMs;
    EXPECT_TRUE(w.chat_loading());
    return w;
  }

  std::vector<session::ChatMessage> chat;
  json stored_chat;
  QByteArray global_bytes;
};

TEST_F(StoredFloodWindowTest, TheChatArrivesWholeAndFillsTheTranscriptInSlices) {
  auto& w = start_loading();
  // A request while the chat loads waits: nothing is sent, the text stays.
  w.chat_entry->clear_placeholder();
  w.chat_entry->set_input_text(QStringLiteral("erken"));
  w._send_chat();
  EXPECT_EQ(w.chat_entry->toPlainText(), QStringLiteral("erken"));
  EXPECT_TRUE(w.status_bar->findChild<QLabel*>(QStringLiteral("status_message"))->text().contains("still loading"));

  // The chat is in memory whole at once; the transcript follows in slices.
  ASSERT_TRUE(turn_until([&] { return !w.session_manager()->reading(); }));
  const std::vector<session::ChatMessage> held = history().snapshot();
  ASSERT_EQ(held.size(), chat.size());
  for (size_t i = 0; i < chat.size(); ++i) EXPECT_EQ(held[i].content, chat[i].content) << i;
  ASSERT_TRUE(w.chat_loading()) << "the transcript is still being filled";
  EXPECT_FALSE(transcript().contains(QStringLiteral("kısa yanıt")));
  // Each turn of the loop writes at most the live road's batch (the lines
  // are made on the refill's worker, and posted).
  int turns = 0;
  int longest = 0;
  const auto hang = std::chrono::steady_clock::now() + test::kHangGuard;
  while (w.chat_loading() && turns < 1000 && std::chrono::steady_clock::now() < hang) {
    const int before = w.chat_history->document()->characterCount();
    if (scheduler->run_ready() == 0) {
      scheduler->wait_for_pending(scheduler->pending() + 1, std::chrono::milliseconds(20));
      continue;
    }
    longest = std::max(longest, w.chat_history->document()->characterCount() - before);
    ++turns;
  }
  EXPECT_FALSE(w.chat_loading());
  EXPECT_GT(turns, 100);
  EXPECT_LE(longest, 16 * 1024 + 512) << "a slice is at most one batch (and the lines around it)";

  const QString shown = w.chat_history->transcript_text();
  EXPECT_TRUE(shown.contains(QStringLiteral("System: Project 'alpha' restored from session.")));
  EXPECT_TRUE(shown.contains(QStringLiteral("You: taşkın")));
  EXPECT_TRUE(shown.contains(QStringLiteral("The transcript shows the first 2,097,152 characters of this reply;")));
  EXPECT_TRUE(shown.trimmed().endsWith(QStringLiteral("AI: kısa yanıt"))) << "in order, the last entry last";
  EXPECT_EQ(w.chat_history->restore_keys(), QStringList({chat[0].message_key, chat[2].message_key}));
  EXPECT_EQ(w.chat_entry->toPlainText(), QStringLiteral("erken")) << "the stored draft never replaces what was typed";
  EXPECT_FALSE(w.chat_entry->isReadOnly());
}

// A stop signal while the chat is read, and while the transcript is being
// filled: the close ends, and the stored session is the one that was there.
TEST_F(StoredFloodWindowTest, AStopDuringTheLoadKeepsTheStoredSessionWhole) {
  for (bool filling : {false, true}) {
    SCOPED_TRACE(filling ? "while the transcript fills" : "while the chat is read");
    auto& w = start_loading();
    if (filling) {
      ASSERT_TRUE(turn_until([&] { return !w.session_manager()->reading(); }));
      ASSERT_TRUE(w.chat_loading());
    }
    w.on_stop_signal();
    ASSERT_TRUE(w.closing());
    window.reset();
    EXPECT_TRUE(stored_chat_list(project_a) == stored_chat) << "every message, whole";
    EXPECT_EQ(home.read(QStringLiteral("session.json")), global_bytes);
    now_ms = 0;
  }
}

// A close after the stored chat has loaded and nothing changed writes no
// session file (their bytes and times stay); after one more message the
// close writes the stored chat whole with it.
TEST_F(StoredFloodWindowTest, ACloseWritesTheSessionOnlyWhenItChanged) {
  const auto loaded_window = [&]() -> ui::window::MainWindow& {
    auto& w = start_loading();
    EXPECT_TRUE(turn_until([&] { return !w.chat_loading(); }));
    return w;
  };
  // The first close writes the window's own record around the stored chat;
  // the next start writes the chat back in its normalised form.
  for (int start = 0; start < 2; ++start) {
    loaded_window().quit_app();
    window.reset();
    now_ms = 0;
  }
  const QString project_file = session::project_session_file_path(home.path(), project_a);
  const QStringList files = {QStringLiteral("session.json"), QDir(home.path()).relativeFilePath(project_file)};
  for (const QString& f : files) {
    QFile file(home.file(f));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  }
  std::vector<std::pair<QByteArray, QDateTime>> before;
  for (const QString& f : files) before.emplace_back(home.read(f), QFileInfo(home.file(f)).lastModified());

  loaded_window().quit_app();
  window.reset();
  now_ms = 0;
  for (int i = 0; i < files.size(); ++i) {
    EXPECT_EQ(home.read(files[i]), before[i].first) << files[i].toStdString();
    EXPECT_EQ(QFileInfo(home.file(files[i])).lastModified(), before[i].second) << files[i].toStdString();
  }

  loaded_window();
  history().append_numbered(session::ChatMessage::user_turn(QStringLiteral("bir soru daha"), "chat", "", {}, {}, 1700000009));
  window->quit_app();
  window.reset();
  const json now = stored_chat_list(project_a);
  ASSERT_EQ(now.size(), stored_chat.size() + 1);
  for (size_t i = 0; i < stored_chat.size(); ++i) EXPECT_EQ(now[i], stored_chat[i]) << i;
  EXPECT_EQ(now.back()["content"], "bir soru daha");
}

// The real window, the real session files and a reply that streams from a
// loopback model server until Stop.
class StreamingSessionsTest : public WindowSessionsTest {
 protected:
  StreamingSessionsTest() {
    options.turn_lock_wait = std::chrono::milliseconds(50);
    options.engines.optimized = loopback_model_engine(server.base_url());
  }

  // The window on project A with two conversations, saved; then "what is
  // the capital of France?" sent, its reply streaming until it is stopped.
  void streaming_window() {
    auto& w = make_window();
    advance_to(900);
    ASSERT_TRUE(open_project(w, project_a));
    two_conversations("eski soru", "eski cevap", "ikinci", "ikinci cevap");
    w.save_session();
    ScriptedReply endless;
    endless.content_type = "application/x-ndjson";
    endless.chunks.push_back({nlohmann::ordered_json({{"message", {{"role", "assistant"}, {"content", "PARIS "}}},
                                                      {"done", false}})
                                      .dump() +
                                  "\n",
                              20});
    endless.repeat_chunks = true;
    server.route("POST", "/api/chat", endless);
    w.chat_entry->clear_placeholder();
    w.chat_entry->set_input_text(QStringLiteral("what is the capital of France?"));
    w._send_chat();
    ASSERT_TRUE(advance_until([&] { return transcript().contains("PARIS PARIS"); })) << transcript().toStdString();
    ASSERT_TRUE(w.turn_on_its_way());
  }
  // Stop: the turn ends, and the reply as far as it came lands, the chat
  // then holding `entries`.
  void stop_reply(ui::window::MainWindow& w, size_t entries) {
    w._stop_chat();
    ASSERT_TRUE(advance_until([&] { return !w.turn_on_its_way(); }));
    { std::lock_guard turn_over(w.turn_lock()); }
    ASSERT_TRUE(run_until([&] { return history().size() == entries; }));
  }

  LoopbackHttpServer server;
};

// Load this chat while a reply streams is refused, over the dialog, and
// the dialog stays: the open exchange stays in its own conversation, in
// memory and on disk, once each. Once the reply is stopped, the
// conversation loads.
TEST_F(StreamingSessionsTest, LoadThisChatWhileAReplyStreamsIsRefusedAndTheStoredChatStaysWhole) {
  ASSERT_NO_FATAL_FAILURE(streaming_window());
  auto& w = *window;

  const auto dialog_shown = [&] { return w.chat_history_dialog() && w.chat_history_dialog()->isVisible(); };
  w.chat_history_btn->click();
  ASSERT_TRUE(run_until(dialog_shown));
  auto* dialog = w.chat_history_dialog();
  ASSERT_EQ(dialog->load_buttons().size(), 2u) << "the request went on with the second conversation";
  dialog->load_buttons()[0]->click();
  ASSERT_FALSE(dialogs->boxes.empty());
  EXPECT_TRUE(dialogs->boxes.back().text.contains("a reply is on its way")) << dialogs->boxes.back().text.toStdString();
  EXPECT_TRUE(dialog_shown()) << "the dialog stays";
  dialog->close();

  ASSERT_NO_FATAL_FAILURE(stop_reply(w, 7));
  w.save_session();
  const QStringList stored_now = contents(stored(project_a));
  ASSERT_EQ(stored_now.size(), 7) << stored_now.join(" | ").toStdString();
  EXPECT_EQ(stored_now.mid(0, 6), QStringList({"eski soru", "eski cevap", "New chat started.", "ikinci", "ikinci cevap",
                                               "what is the capital of France?"}));
  EXPECT_TRUE(stored_now[6].startsWith("PARIS"));

  // Nothing on its way now: the conversation loads.
  w.chat_history_btn->click();
  ASSERT_TRUE(run_until(dialog_shown));
  w.chat_history_dialog()->load_buttons()[0]->click();
  // Its lines are made off the UI thread; the line follows them.
  EXPECT_TRUE(run_until([&] { return transcript().contains("System: Chat loaded. You can continue."); }));
  QStringList in_memory;
  for (const session::ChatMessage& m : history().snapshot()) in_memory << m.content;
  EXPECT_EQ(in_memory, QStringList({"eski soru", "eski cevap"}));
  w.save_session();
  EXPECT_EQ(contents(stored(project_a)), stored_now) << "each message once, in its own conversation";
}

// A stored chat of 50,000 messages: the transcript shows its latest
// entries, not the whole chat; scrolling to the top brings every earlier
// message in, in order, up to the first; the restore button of the first
// message restores it; a selection across a reply laid out in several
// pieces copies the text shown.
TEST_F(WindowSessionsTest, ALongChatShowsAWindowThatScrollingUpOpensToTheFirstMessage) {
  constexpr int kMessages = 50000;
  const QString long_reply = QString(3 * ui::chat::ChatTranscript::kMaxBlockChars, QLatin1Char('w')) + QStringLiteral(" son");
  std::vector<QString> user_keys;
  QString first_request;
  {
    auto& w = make_window();
    advance_to(900);
    ASSERT_TRUE(open_project(w, project_a));
    const std::optional<QString> id = w.session_manager()->store_project_snapshot();
    ASSERT_TRUE(id);
    first_request = QStringLiteral("ilk istek");
    user_keys.push_back(history()
                            .append_numbered(session::ChatMessage::user_turn(first_request, "builder", "", id,
                                                                             std::nullopt, 1700000000))
                            .message_key);
    history().append_numbered(session::ChatMessage::assistant_reply(long_reply, 1700000001));
    for (int i = 2; i < kMessages; i += 2) {
      user_keys.push_back(history()
                              .append_numbered(session::ChatMessage::user_turn(QStringLiteral("istek %1").arg(i), "chat",
                                                                               "", {}, {}, 1700000000 + i))
                              .message_key);
      history().append_numbered(session::ChatMessage::assistant_reply(QStringLiteral("yanıt %1").arg(i), 1700000001 + i));
    }
    w.quit_app();
    window.reset();
  }
  auto& w = make_window();
  now_ms = 0;
  advance_to(1200);
  ASSERT_EQ(history().size(), static_cast<size_t>(kMessages));
  ui::chat::ChatTranscript* t = w.chat_history;
  ASSERT_TRUE(t->window_start()) << "a window of the chat, not the whole chat";
  EXPECT_LT(t->restore_keys().size(), 20000);
  EXPECT_EQ(t->restore_keys().last(), user_keys.back());
  EXPECT_LT(t->document()->characterCount(), 1024 * 1024);

  QScrollBar* bar = t->verticalScrollBar();
  int steps = 0;
  while (t->window_start() && steps < 500) {
    const std::optional<QString> before = t->window_start();
    bar->setValue(bar->minimum() + 1);
    bar->setValue(bar->minimum());  // the user scrolls to the top
    ASSERT_TRUE(run_until([&] { return t->window_start() != before; })) << "step " << steps;
    ++steps;
  }
  EXPECT_GT(steps, 2);
  const QStringList keys = t->restore_keys();
  ASSERT_EQ(keys.size(), static_cast<int>(user_keys.size())) << "every request, once";
  for (int i = 0; i < keys.size(); ++i) ASSERT_EQ(keys[i], user_keys[static_cast<size_t>(i)]) << "in order, at " << i;

  // A selection across the long reply (laid out in several blocks) copies
  // the reply as shown.
  const QString shown = t->transcript_text();
  const int reply_at = shown.indexOf(QStringLiteral("AI: www"));
  ASSERT_GE(reply_at, 0);
  QTextCursor select(t->document());
  const QTextBlock reply_block = t->document()->findBlock(t->document()->find(QStringLiteral("AI: www")).position());
  select.setPosition(reply_block.position());
  select.setPosition(t->document()->find(QStringLiteral(" son"), reply_block.position()).selectionEnd(),
                     QTextCursor::KeepAnchor);
  t->setTextCursor(select);
  t->copy();
  EXPECT_TRUE(QGuiApplication::clipboard()->text() == QStringLiteral("AI: ") + long_reply);

  // The restore button of the first message.
  bar->setValue(bar->minimum());
  QApplication::processEvents();
  QTextCursor at(t->document());
  at.setPosition(t->transcript_text().indexOf(QStringLiteral("↺")));
  const QRect from = t->cursorRect(at);
  at.setPosition(at.position() + 1);
  const QRect to = t->cursorRect(at);
  dialogs->yes_no_answer = true;
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, QPoint((from.left() + to.left()) / 2, from.center().y()));
  ASSERT_TRUE(run_until([&] { return !w.session_manager()->restore_running() && history().empty(); }));
  EXPECT_EQ(w.chat_entry->toPlainText(), first_request);
  EXPECT_TRUE(transcript().contains(QStringLiteral("System: Restored to previous state.")));
}

// Edit > Undo while a reply streams undoes the editor's edit and leaves
// the chat's last exchange: the request being answered stays, in memory
// and in the stored chat, and the status line says why. Once the reply
// has ended, Undo takes that exchange out of both.
TEST_F(StreamingSessionsTest, UndoWhileAReplyStreamsLeavesTheRequestAndTheStoredChatWhole) {
  ASSERT_NO_FATAL_FAILURE(streaming_window());
  auto& w = *window;

  const QStringList asked = {"eski soru", "eski cevap", "New chat started.", "ikinci", "ikinci cevap",
                             "what is the capital of France?"};
  w.editor_text->insertPlainText(QStringLiteral("yazılan"));
  w.window_commands().undo();
  EXPECT_EQ(w.editor_text->toPlainText(), QString()) << "the editor's edit is undone";
  EXPECT_EQ(status_text(), QStringLiteral("Undo left the chat's last exchange in place: a reply is on its way "
                                          "(stop it or let it end first)."));
  QStringList in_memory;
  for (const session::ChatMessage& m : history().snapshot()) in_memory << m.content;
  EXPECT_EQ(in_memory.mid(0, 6), asked) << "the request on its way stays";
  EXPECT_EQ(contents(stored(project_a)), asked);

  ASSERT_NO_FATAL_FAILURE(stop_reply(w, 7));
  w.save_session();
  ASSERT_EQ(contents(stored(project_a)).size(), 7);

  // Nothing on its way now: the exchange goes, from the stored chat too.
  w.editor_text->insertPlainText(QStringLiteral("yazılan"));
  w.window_commands().undo();
  in_memory.clear();
  for (const session::ChatMessage& m : history().snapshot()) in_memory << m.content;
  EXPECT_EQ(in_memory, asked.mid(0, 5));
  EXPECT_EQ(contents(stored(project_a)), asked.mid(0, 5));
}

}  // namespace
}  // namespace zelo::test::window
