// The chat panel of the real window, offscreen, against a loopback model
// server: a request and its streamed reply, the clarification answer, the
// turn lock, Stop, the clear buttons, New Chat, images, questions and the
// footer.
#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTextBlock>
#include <thread>

#include "core/turn/agent_state.h"
#include "core/agent/chat_turn_runner.h"
#include "core/agent/window_mirror.h"
#include "core/agent/worker_threads.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/engine/ollama_client.h"
#include "core/engine/http/http_transport.h"
#include "core/protocol/tool_call_format.h"
#include "core/session/chat_history.h"
#include "core/tracking/ai_operation_tracker.h"
#include "core/tracking/interactive_options_manager.h"
#include "core/workspace/file_manager.h"
#include "support/loopback_http_server.h"
#include "ui/controllers/chat_controller.h"
#include "ui/controllers/controller_facade.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

using namespace std::chrono_literals;

// Makes one line of the streamed reply. ndjson_chunk("Hi") gives a record with the assistant's
// content "Hi" and done false; with done true the record also carries the reason "stop", which the
// last line of a stream needs.
std::string ndjson_chunk(const std::string& content, bool done = false) {
  nlohmann::ordered_json record = {{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}};
  if (done) record["done_reason"] = "stop";
  return record.dump();
}

// The closing line of a turn that changed no file. Tests that compare the whole transcript append
// it, so a change in the report's wording or counters has to be made here too.
const QString kIdleReplyReport =
    QStringLiteral("📊 Turn Quality | değişiklik=0 | no-op=0 | placeholder-skip=0 | system-blocked=0 | model-stall=1 | "
                   "css-fix=0 | ignored-completion=0 | unfilled=0→0");

// A send goes through several stages: the key press locks the input, a worker takes the snapshot,
// a scheduler timer hands it back, the turn streams the reply on a worker, and its UI calls wait
// in the poster. The helpers below move one stage at a time, so a test can look at the window in
// between.
class ChatPanelTest : public WindowTest {
 protected:
  // The options have to be filled before make_window() uses them. The server is a member and
  // already built when this body runs, so its address is known here. The short lock wait keeps the
  // test of a busy turn lock quick.
  ChatPanelTest() {
    options.turn_lock_wait = 50ms;
    // The window's engine, as it builds it, talking to the loopback model.
    options.engines.optimized = loopback_model_engine(server.base_url());
  }

  ui::window::MainWindow& ready_window() {
    auto& w = make_window();
    advance_to(1000);  // start-up done: revealed, footer refreshed
    return w;
  }

  // Gives each piece its own line and closes the stream with an empty one marked done, so two
  // pieces make three lines. Where a tag is cut between pieces, the window's stream handling meets
  // the cut as well. A later call sets the reply for the requests that follow.
  void serve_reply(const std::vector<std::string>& pieces) {
    std::vector<std::string> lines;
    for (const auto& p : pieces) lines.push_back(ndjson_chunk(p));
    lines.push_back(ndjson_chunk("", true));
    server.route("POST", "/api/chat", ScriptedReply::ndjson(lines));
  }

  // Types `text` and presses Enter; the snapshot hands back at once.
  void type_and_enter(ui::window::MainWindow& w, const QString& text) {
    w.chat_entry->set_input_text(text);
    // Counted before the key press, because the press itself can start the worker that adds the
    // hand-back timer; counted later, that timer might already be included and the wait would look
    // for one too many.
    const size_t timers = scheduler->pending();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w.chat_entry, &enter);
    hand_back_snapshot(w, timers);
  }

  // A locked input means a snapshot is on its way: once its worker has
  // scheduled the hand-back (one timer more than `timers`), it runs.
  // Other workers (the model list, Auto Model) may schedule timers of their
  // own meanwhile, so the wait goes on until the hand-back has shown the
  // Stop button; only timers run here, never the turn's posted calls.
  void hand_back_snapshot(ui::window::MainWindow& w, size_t timers) {
    // An input that is not locked means no send is under way, so there is nothing to wait for.
    if (!w._chat_input_locked) return;
    const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
    size_t wait_for = timers + 1;
    // Either sign ends the wait: the Stop button appears when the turn starts, and an unlocked
    // input means it is already over.
    while (w.stop_chat_btn->isHidden() && w._chat_input_locked) {
      // A fatal assertion in a helper leaves only the helper. The calling test goes on and fails
      // at its own checks.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the snapshot was never handed back";
      // The short limit keeps the loop turning even when the expected timer has already run or was
      // counted before.
      scheduler->wait_for_pending(wait_for, 100ms);
      scheduler->advance(0ms);
      // Timers set for a later time stay pending after the advance. If four are left, the next
      // wait is for a fifth; keeping the old number would return at once and spin.
      wait_for = scheduler->pending() + 1;
    }
  }

  // Runs posted UI calls until the turn gave the input back.
  bool wait_for_input_back(ui::window::MainWindow& w) {
    return poster->run_until([&] { return !w._chat_input_locked && w.stop_chat_btn->isHidden(); });
  }
  // The same, then waits for the turn to release its lock (it gives the
  // input back before it stores and executes the reply) and runs what it
  // posted last.
  bool wait_for_turn_end(ui::window::MainWindow& w) {
    // A false result means the input never came back in time. The lock is then left alone, since
    // the turn may still hold it.
    if (!wait_for_input_back(w)) return false;
    { std::lock_guard turn_over(w.turn_lock()); }
    poster->run_all();
    return true;
  }

  // Reads through the fixture's window, so a test has to call ready_window() first.
  QString text() const { return window->chat_history->transcript_text(); }

  LoopbackHttpServer server;
};

TEST_F(ChatPanelTest, EnterSendsTheRequestAndTheReplyStreamsIn) {
  session->snapshot_id = QStringLiteral("snap-7");
  auto& w = ready_window();
  ASSERT_FALSE(text().isEmpty()) << "start-up lines (the engine notices)";
  // The thought section is cut in the middle, and the answer holds markup and a link in the form
  // of a restore link. Both must show as written and must not become formatting or a working link.
  serve_reply({"<thought>plan it", "</thought>Hello", " <b>there</b>", " <a href=\"restore:x\">link</a>"});
  type_and_enter(w, QStringLiteral("say hello"));
  EXPECT_EQ(session->snapshots, 1);
  EXPECT_TRUE(text().startsWith(QStringLiteral("↺ You: say hello"))) << "the start-up lines went first";
  // Checked before any posted call runs. The turn gives the input back through the poster, so the
  // locked state cannot be over yet, however fast the reply comes.
  EXPECT_FALSE(w.stop_chat_btn->isHidden());
  EXPECT_TRUE(w.chat_entry->isReadOnly()) << "locked, not disabled";
  EXPECT_TRUE(w.chat_entry->isEnabled());
  EXPECT_FALSE(w.send_btn->isEnabled());
  ASSERT_TRUE(wait_for_turn_end(w));

  // A reply that changed nothing is reported as a stall.
  EXPECT_EQ(text(), QStringLiteral("↺ You: say hello\nAI: plan itHello <b>there</b> <a href=\"restore:x\">link</a>\n") +
                        kIdleReplyReport + QStringLiteral("\n\n"));
  const auto all = w.services().chat_history().snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].snapshot(), QStringLiteral("snap-7"));
  // The thought is shown in the transcript but left out of the stored reply.
  EXPECT_EQ(all[1].content, QStringLiteral("Hello <b>there</b> <a href=\"restore:x\">link</a>"));
  EXPECT_EQ(w.chat_history->restore_keys(), QStringList{all[0].message_key}) << "the reply made no link";
  // The thought text has the thought style.
  const int thought_at = text().indexOf(QStringLiteral("plan"));
  QTextCursor c(w.chat_history->document());
  // A cursor reports the format of the character before it, hence the one added to the index. This
  // relies on positions in the transcript text and in the document being the same.
  c.setPosition(thought_at + 1);
  EXPECT_EQ(c.charFormat().foreground().color().name(), "#8e8e8e");
  // The restore button reaches the session with the entry's key.
  Q_EMIT w.chat_history->anchorClicked(QUrl(QStringLiteral("restore:") + all[0].message_key));
  EXPECT_EQ(session->restored, QStringList{all[0].message_key});
  EXPECT_GE(session->saves, 1) << "the send saved the session";
  EXPECT_FALSE(w.chat_entry->isReadOnly());
  EXPECT_EQ(server.request_count("/api/chat"), 1u);
}

// The default local model family thinks in <think> sections: greyed as it
// streams and kept out of the stored reply, as a <thought> section is.
TEST_F(ChatPanelTest, AStreamedThinkSectionIsGreyAndNotStored) {
  auto& w = ready_window();
  // The section is still open when the first piece ends, so the thought state has to carry over to
  // the next piece.
  serve_reply({"<think>weigh the", " options</think>", "Answer ", "given"});
  type_and_enter(w, QStringLiteral("say hello"));
  ASSERT_TRUE(wait_for_turn_end(w));
  const auto all = w.services().chat_history().snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].content, QStringLiteral("Answer given"));
  // Looks for a word from the second piece, where the grey would be lost if the state were kept
  // per piece.
  const int thought_at = text().indexOf(QStringLiteral("options"));
  ASSERT_GE(thought_at, 0) << text().toStdString();
  QTextCursor c(w.chat_history->document());
  c.setPosition(thought_at + 1);
  EXPECT_EQ(c.charFormat().foreground().color().name(), "#8e8e8e");
  c.setPosition(text().indexOf(QStringLiteral("given")) + 1);
  EXPECT_NE(c.charFormat().foreground().color().name(), "#8e8e8e") << "the answer is not greyed";
}

TEST_F(ChatPanelTest, ATwoMegabyteReplyWithoutALineBreakIsLaidOutInPieces) {
  auto& w = ready_window();
  std::vector<std::string> pieces;
  std::string whole;
  // A piece has at most 62 characters, so the reply comes in more than 32,000 of them, and a cost
  // that grows with the length of the text would show.
  for (int i = 0; whole.size() < 2'000'000; ++i) {
    std::string piece = "word" + std::to_string(i) + " and more text of a reply that never breaks its line ";
    // Added to the whole before the move below, after which the piece's content can no longer be
    // relied on.
    whole += piece;
    pieces.push_back(std::move(piece));
  }
  serve_reply(pieces);
  type_and_enter(w, QStringLiteral("merhaba, nasılsın"));
  ASSERT_TRUE(wait_for_turn_end(w));
  // The reply executor warns about a reply this long without tool calls.
  const QString expected = QStringLiteral("↺ You: merhaba, nasılsın\nAI: ") + QString::fromStdString(whole) +
                           QStringLiteral("\n⚠️ Warning: Response is very long (%1 chars). AI should keep responses "
                                          "under 25000 characters.\n")
                               .arg(whole.size()) +
                           kIdleReplyReport + QStringLiteral("\n\n");
  const QString shown = text();
  // The texts are compared by hand because a failed comparison would print two strings of two
  // million characters. On failure the message shows 60 characters, starting 20 before the first
  // difference.
  int first_difference = 0;
  while (first_difference < std::min(shown.size(), expected.size()) &&
         shown.at(first_difference) == expected.at(first_difference))
    ++first_difference;
  EXPECT_EQ(shown.size(), expected.size());
  EXPECT_EQ(first_difference, expected.size()) << shown.mid(std::max(0, first_difference - 20), 60).toStdString();
  // No block the layout must redo at each write is longer than the limit.
  int longest = 0;
  // A block's length includes its separator, so one is taken off to count the characters of the
  // text alone.
  for (QTextBlock b = w.chat_history->document()->begin(); b.isValid(); b = b.next())
    longest = std::max(longest, b.length() - 1);
  EXPECT_LE(longest, ui::chat::ChatTranscript::kMaxBlockChars);
}

TEST_F(ChatPanelTest, AClarificationMakesNoModelCallAndGivesTheInputBack) {
  auto& w = ready_window();
  // The request asks for two kinds of work at once, and the window answers with a question of its
  // own. The history still gets two entries, the user's message and that answer.
  type_and_enter(w, QStringLiteral("fix and refactor"));
  poster->run_all();
  EXPECT_FALSE(w._chat_input_locked);
  EXPECT_TRUE(w.stop_chat_btn->isHidden());
  EXPECT_TRUE(text().contains(QStringLiteral("\nAI: ")));
  EXPECT_EQ(server.request_count("/api/chat"), 0u);
  EXPECT_EQ(w.services().chat_history().size(), 2u);
}

TEST_F(ChatPanelTest, ATurnThatCannotTakeTheLockWarnsAndKeepsTheEntry) {
  auto& w = ready_window();
  // The test thread holds the lock for the whole test, so the turn gives up after the 50 ms set in
  // the fixture. Waiting with wait_for_turn_end() would be wrong here: it takes the same lock on
  // the thread that already holds it.
  std::unique_lock held(w.turn_lock());
  type_and_enter(w, QStringLiteral("make a page"));
  ASSERT_TRUE(wait_for_input_back(w));
  EXPECT_TRUE(text().endsWith(QString::fromLatin1(agent::kTurnLockTimeoutWarning)));
  EXPECT_EQ(w.services().chat_history().size(), 1u) << "the user entry stays";
  EXPECT_EQ(server.request_count("/api/chat"), 0u);
}

TEST_F(ChatPanelTest, ASecondStopWritesNoSecondLine) {
  auto& w = ready_window();
  // Shows the button by hand in place of a running turn. The first stop hides it, and the second
  // returns false.
  w.set_stop_button_visible(true);
  EXPECT_TRUE(w._stop_chat());
  EXPECT_FALSE(w._stop_chat());
  // Without a turn the line is queued behind what workers posted already.
  poster->run_all();
  EXPECT_EQ(text().count(QStringLiteral("[System: Generation stopped by user.]")), 1);
  EXPECT_TRUE(w.stop_chat_btn->isHidden());
  // A stop raises two separate flags, one in the engine and one in the agent state; both have to
  // be set even though no turn was running.
  EXPECT_TRUE(w.services().ai_engine().stop_event.is_set());
  EXPECT_TRUE(w.services().agent_state().continuation_stop_requested());
}

TEST_F(ChatPanelTest, ClearButtonsArmDisarmAndClearEachOnItsOwn) {
  auto& w = ready_window();
  w.services().chat_history().append_numbered(session::ChatMessage::assistant_reply("kept?", 1));
  w.editor_text->setPlainText(QStringLiteral("code"));
  w.clear_chat_btn->click();
  EXPECT_EQ(w.clear_chat_btn->text(), QStringLiteral("Yes"));
  EXPECT_TRUE(w.chat_clear_confirm_armed());
  EXPECT_FALSE(w.editor_clear_confirm_armed()) << "the editor's button keeps its state";
  EXPECT_EQ(w.services().chat_history().size(), 1u) << "one click clears nothing";
  // Together with the next step this makes 2500 ms, the time a button stays armed: still armed one
  // millisecond before, back to its icon at the end.
  advance_to(now_ms + 2499);
  EXPECT_TRUE(w.chat_clear_confirm_armed());
  advance_to(now_ms + 1);
  EXPECT_EQ(w.clear_chat_btn->text(), QStringLiteral("🗑️"));
  EXPECT_FALSE(w.chat_clear_confirm_armed());

  // The editor's button is armed first and the chat is then cleared with its own two clicks.
  // Sharing one armed state would clear the editor or disarm its button here.
  w.editor_clear_btn->click();
  w.clear_chat_btn->click();
  w.clear_chat_btn->click();
  EXPECT_TRUE(w.services().chat_history().empty());
  EXPECT_TRUE(text().isEmpty());
  EXPECT_EQ(w.editor_text->toPlainText(), QStringLiteral("code")) << "the editor's button is still only armed";
  EXPECT_TRUE(w.editor_clear_confirm_armed());
  // No time has passed since the first click on this button, so this is the confirming one.
  w.editor_clear_btn->click();
  EXPECT_TRUE(w.editor_text->toPlainText().isEmpty());
  // The chat was emptied above, so the whole transcript is this one line.
  EXPECT_EQ(text(), QStringLiteral("System: Editor cleared (clipboard preserved).\n"));
  EXPECT_EQ(w.clear_chat_btn->width(), w.chat_clear_btn_slot->width()) << "the width stays";
}

TEST_F(ChatPanelTest, NewChatAppendsTheMarkerAndSavesAroundIt) {
  auto& w = ready_window();
  auto& history = w.services().chat_history();
  history.append_numbered(session::ChatMessage::user_turn("before", "chat", "", {}, {}, 1));
  // Kept as a starting point, since start-up may have saved the session already; the checks count
  // from here.
  const int saves = session->saves;
  w.new_chat_btn->click();
  EXPECT_EQ(session->saves, saves + 1) << "without a project only the save after the marker";
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.snapshot()[1].content, QStringLiteral("New chat started."));
  // The marker is the whole transcript, so the start-up lines have left the screen, while the
  // history keeps the earlier message in front of the marker.
  EXPECT_EQ(text(), QStringLiteral("System: New chat started.\n"));

  // With a root path set there is a project to save before the marker, so this click adds two
  // saves and the count goes from one to three.
  w.file_manager()->set_root_path(home.path());
  w.new_chat_btn->click();
  EXPECT_EQ(session->saves, saves + 3) << "with a project: before and after";
  EXPECT_EQ(history.size(), 3u) << "earlier messages stay";
}

TEST_F(ChatPanelTest, ImagesFromAFileAndTheClipboard) {
  auto& w = ready_window();
  // The preview keeps the proportions: 240 by 120 is shrunk by four to 60 by 30.
  QImage big(240, 120, QImage::Format_RGB32);
  big.fill(Qt::red);
  ASSERT_TRUE(big.save(home.file(QStringLiteral("wide.png"))));
  // The name says image but the content is none, so the picker has to decode the file before it
  // replaces the attachment.
  home.write(QStringLiteral("broken.png"), "not an image at all");
  QImage small(10, 20, QImage::Format_RGB32);
  small.fill(Qt::blue);
  ASSERT_TRUE(small.save(home.file(QStringLiteral("small.jpg"))));

  dialogs->chosen = home.file(QStringLiteral("wide.png"));
  w._handle_chat_plus_click();
  ASSERT_TRUE(w.attached_image_b64());
  EXPECT_EQ(QByteArray::fromBase64(w.attached_image_b64()->toLatin1()), home.read(QStringLiteral("wide.png")))
      << "the file's own bytes";
  EXPECT_EQ(w.attached_image_preview().size(), QSize(60, 30));
  EXPECT_EQ(w.image_preview_frame->height(), 70);
  EXPECT_FALSE(w.remove_image_btn->isHidden());
  EXPECT_TRUE(text().endsWith(QStringLiteral("System: Image attached from file.\n")));
  // A copy of the encoded text, to compare with after the failed pick.
  const QString first = *w.attached_image_b64();

  dialogs->chosen = home.file(QStringLiteral("broken.png"));
  w._handle_chat_plus_click();
  EXPECT_TRUE(text().contains(QStringLiteral("System Error (Image Picker): ")));
  EXPECT_EQ(w.attached_image_b64(), first) << "the old attachment stays";

  dialogs->chosen = home.file(QStringLiteral("small.jpg"));
  w._handle_chat_plus_click();
  EXPECT_EQ(w.attached_image_preview().size(), QSize(10, 20)) << "a small image is never enlarged";

  // The clipboard takes ownership of this object, so the test must not delete it.
  auto* data = new QMimeData;
  data->setImageData(big);
  QGuiApplication::clipboard()->setMimeData(data);
  w.chat_entry->setFocus();
  QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
  QApplication::sendEvent(w.chat_entry, &paste);
  ASSERT_TRUE(w.attached_image_b64());
  QImage decoded;
  // Clipboard pixels have no file whose bytes could be compared, so the test decodes the
  // attachment as PNG and compares the size.
  ASSERT_TRUE(decoded.loadFromData(QByteArray::fromBase64(w.attached_image_b64()->toLatin1()), "PNG"));
  EXPECT_EQ(decoded.size(), big.size());
  EXPECT_TRUE(text().endsWith(QStringLiteral("System: Image attached from clipboard.\n")));

  w.remove_image_btn->click();
  EXPECT_FALSE(w.attached_image_b64());
  EXPECT_EQ(w.image_preview_frame->height(), 0);
  EXPECT_TRUE(w.remove_image_btn->isHidden());
}

TEST_F(ChatPanelTest, QuestionButtonsAnswerTheManagerOnceAndSendTheOption) {
  auto& w = ready_window();
  serve_reply({"ok"});
  std::optional<tracking::InteractiveOptionsManager::Answer> answer;
  // ask_user() blocks its caller until an answer comes, so it runs on a thread of its own while
  // this one plays the UI. The answer is read after the join, which makes a lock for it
  // unnecessary.
  std::thread asker([&] {
    answer = tracking::get_interactive_manager().ask_user(
        QStringLiteral("<b>Which</b> layout?"),
        nlohmann::ordered_json::parse(R"([{"id": "grid", "label": "Grid", "emoji": "🔲", "description": "Cards in rows"},
                                          {"id": "list", "label": "List"}, {"id": "a&b", "label": "A & B"}])"));
  });
  ASSERT_TRUE(poster->run_until([&] { return w.active_question_frame() != nullptr; }));
  QFrame* frame = w.active_question_frame();
  const auto buttons = frame->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 3);
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("🔲 Grid"));
  // A single ampersand in a button's text would mark a shortcut key and disappear, so it has to be
  // doubled.
  EXPECT_EQ(buttons[2]->text(), QStringLiteral("A && B")) << "shown as written";
  EXPECT_EQ(buttons[0]->height(), 32);
  const auto labels = frame->findChildren<QLabel*>();
  QStringList texts;
  for (QLabel* l : labels) texts << l->text();
  // One of the three options has a description, so there is one info label, followed by the time
  // limit.
  EXPECT_EQ(texts, (QStringList{"   ℹ️ Cards in rows", "⏳ 5 dakika içinde yanıtlayın"}));
  EXPECT_TRUE(text().contains(QStringLiteral("\n🤔 <b>Which</b> layout?\n")));

  const size_t timers = scheduler->pending();
  buttons[0]->click();
  hand_back_snapshot(w, timers);
  // The join has to come after the click: the click delivers the answer, and joining earlier would
  // wait on a thread that is itself waiting.
  asker.join();
  ASSERT_TRUE(answer.has_value());
  // Both the manager and the chat get the option's id, "grid", and not its label "Grid".
  EXPECT_EQ(*answer, "grid");
  EXPECT_EQ(w.active_question_frame(), nullptr);
  EXPECT_TRUE(text().contains(QStringLiteral("You: grid")));
  ASSERT_TRUE(wait_for_turn_end(w));

  tracking::QuestionRequest short_one;
  short_one.question_id = QStringLiteral("q_1");
  short_one.question = QStringLiteral("Quick?");
  short_one.options = {{"y", "Yes", "", ""}};
  // The limit is shown in whole minutes rounded down, so 90 seconds read as 1.
  short_one.timeout_seconds = 90;
  w._display_ai_question(short_one);
  // This pointer is still read after the second question, so the replaced frame has to be hidden
  // at once but must not be deleted during the call.
  QFrame* first_frame = w.active_question_frame();
  w._display_ai_question(short_one);
  EXPECT_NE(w.active_question_frame(), first_frame) << "a second question replaces the first";
  EXPECT_TRUE(first_frame->isHidden());
  EXPECT_EQ(w.active_question_frame()->findChild<QLabel*>(QStringLiteral("question_timeout"))->text(),
            QStringLiteral("⏳ 1 dakika içinde yanıtlayın"));
}

TEST_F(ChatPanelTest, AReplysQuestionsShowTheLastOnesButtonsAsTextAndAPressSendsTheId) {
  auto& w = ready_window();
  const std::string ask_layout =
      "<call name=\"ask_user_option\"><parameter name=\"question\">Layout?</parameter>"
      "<parameter name=\"options\">[{\"id\": \"grid\", \"label\": \"Grid\"}]</parameter></call>";
  // The options are not valid JSON because the key has no quotes.
  const std::string ask_broken =
      "<call name=\"ask_user_option\"><parameter name=\"question\">Broken?</parameter>"
      "<parameter name=\"options\">[{id: nope}]</parameter></call>";
  // Question, label and description hold markup that has to show as plain characters, and the
  // second option has an empty id and so gets no button.
  const std::string ask_markup =
      "<call name=\"ask_user_option\"><parameter name=\"question\"><b>x</b>?</parameter>"
      "<parameter name=\"options\">[{\"id\": \"list\", \"label\": \"<b>x</b>\", \"emoji\": \"📋\", "
      "\"description\": \"<i>rows</i>\"}, {\"id\": \"\", \"label\": \"no id\"}]</parameter></call>";
  // The broken call stands between two good ones, so the test also shows that its failure does not
  // stop the one after it.
  serve_reply({"Choose one. ", ask_layout, ask_broken, ask_markup});
  type_and_enter(w, QStringLiteral("make a page"));
  ASSERT_TRUE(wait_for_turn_end(w));
  EXPECT_TRUE(text().contains(QStringLiteral("\n🤔 Layout?\n")));
  EXPECT_TRUE(text().contains(QStringLiteral("\n🤔 <b>x</b>?\n"))) << "shown as written";
  EXPECT_FALSE(text().contains(QStringLiteral("🤔 Broken?"))) << "no question without its options";
  EXPECT_TRUE(text().contains(QStringLiteral("\n❌ Error parsing options: "))) << "the failure is said";
  QFrame* frame = w.active_question_frame();
  ASSERT_NE(frame, nullptr);
  const auto buttons = frame->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1) << "only the last question's buttons, and no button without an id";
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("📋 <b>x</b>"));
  QStringList labels;
  for (QLabel* l : frame->findChildren<QLabel*>()) {
    labels << l->text();
    // With automatic detection a label would render the markup in the description, so the format
    // has to be fixed as plain text.
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
  }
  EXPECT_EQ(labels, (QStringList{"   ℹ️ <i>rows</i>", "⏳ 5 dakika içinde yanıtlayın"}));

  // Set before the click, because the press sends a new request that must meet this reply and not
  // the questions again.
  serve_reply({"A list it is."});
  const size_t timers = scheduler->pending();
  buttons[0]->click();
  hand_back_snapshot(w, timers);
  ASSERT_TRUE(wait_for_turn_end(w));
  EXPECT_EQ(w.active_question_frame(), nullptr);
  EXPECT_TRUE(text().contains(QStringLiteral("You: list")));
  EXPECT_EQ(w.services().chat_history().last_assistant_response_text(), QStringLiteral("A list it is."));
}

// A reply writes every long or markup-holding value as Base64, so a real
// question arrives that way: it shows as written, with its buttons.
TEST_F(ChatPanelTest, AQuestionWrittenAsBase64ShowsWithItsOptions) {
  auto& w = ready_window();
  const QString ask = protocol::encode_parameter_values_base64(QStringLiteral(
      "<call name=\"ask_user_option\"><parameter name=\"question\">Which <b>layout</b>?</parameter>"
      "<parameter name=\"options\">[{\"id\": \"grid\", \"label\": \"Grid\", \"emoji\": \"🔲\", "
      "\"description\": \"Cards in rows\"}, {\"id\": \"list\", \"label\": \"List\", "
      "\"description\": \"One item per line\"}]</parameter></call>"));
  // Guards the test itself: question and options must both be encoded, or the checks below would
  // pass without any decoding.
  ASSERT_EQ(ask.count(QStringLiteral("[BASE64:")), 2) << ask.toStdString();
  serve_reply({"Choose one.\n", ask.toStdString()});
  type_and_enter(w, QStringLiteral("make a page"));
  ASSERT_TRUE(wait_for_turn_end(w));
  EXPECT_TRUE(text().contains(QStringLiteral("\n🤔 Which <b>layout</b>?\n"))) << text().toStdString();
  EXPECT_FALSE(text().contains(QStringLiteral("Error parsing options")));
  QFrame* frame = w.active_question_frame();
  ASSERT_NE(frame, nullptr);
  QStringList shown;
  for (QPushButton* b : frame->findChildren<QPushButton*>()) shown << b->text();
  for (QLabel* l : frame->findChildren<QLabel*>()) shown << l->text();
  // Buttons come before labels because they are collected first. Both options have a description
  // here, so there are two info lines.
  EXPECT_EQ(shown, (QStringList{"🔲 Grid", "List", "   ℹ️ Cards in rows", "   ℹ️ One item per line",
                                "⏳ 5 dakika içinde yanıtlayın"}));
}

// The chat controller's request road with its progress (no button reaches
// it) in the real window: the window and the controller hold the one
// process-wide tracker, and the stages show in the transcript in order with
// the streamed reply.
TEST_F(ChatPanelTest, TheControllersProgressRoadShowsItsStagesAroundTheReply) {
  auto& w = ready_window();
  // Compares addresses, not contents: with two trackers the controller's progress would never
  // reach the window's transcript.
  ASSERT_EQ(w.progress_tracker, &tracking::get_ai_tracker());
  ui::controllers::ChatController* chat = w.controller_facade().chat_controller();
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(&chat->progress_tracker, w.progress_tracker);
  serve_reply({"Plain ", "answer."});
  ASSERT_TRUE(chat->send_message_with_progress(QStringLiteral("explain the project")));
  ASSERT_TRUE(chat->current_operation_id);
  const auto reporter = w.progress_tracker->get_operation(*chat->current_operation_id);
  ASSERT_NE(reporter, nullptr);
  // Waits for both signs, because the operation can be complete before the transcript has received
  // its last stage line.
  ASSERT_TRUE(run_until([&] {
    return reporter->get_state().stage == tracking::ProgressStage::COMPLETED &&
           text().contains(QStringLiteral("⏳ Processing response... (90%)\n"));
  })) << text().toStdString();
  const QString shown = text();
  qsizetype at = 0;
  for (const char* piece : {"⏳ Building context... (5%)\n", "⏳ Sending to AI... (25%)\n", "⏳ AI processing... (30%)\n",
                            "Plain answer.", "⏳ Processing response... (90%)\n"}) {
    // The search starts at the previous match, so a piece that appears only earlier is not found.
    // A missing one gives -1, which is below any start, and the start then stays put so that the
    // rest are still checked.
    const qsizetype found = shown.indexOf(QString::fromUtf8(piece), at);
    EXPECT_GE(found, at) << piece << " in order in:\n" << shown.toStdString();
    if (found >= 0) at = found;
  }
  EXPECT_EQ(reporter->get_state().message, QStringLiteral("Response processed successfully"));
  // Lets the workers finish, so that none is still running when the test ends.
  EXPECT_TRUE(run_until([&] { return w.workers().running() == 0; }));
}

TEST_F(ChatPanelTest, RoleSelectorMarksTheChoiceAndTheFooterFollowsTheIntent) {
  auto& w = ready_window();
  w._show_chat_mode_selector_menu();
  ASSERT_NE(w.chat_mode_menu(), nullptr);
  QStringList entries;
  for (QAction* a : w.chat_mode_menu()->actions()) entries << a->text();
  EXPECT_EQ(entries, (QStringList{"✓ Auto", "Chat", "Analyze", "Edit", "Debug/Fix", "Test/Run", "Create"}));
  // Index 4 is "Debug/Fix", counted from zero in the list above. The button, the stored selection
  // "debug_fix" and the mirror have to follow together.
  w.chat_mode_menu()->actions()[4]->trigger();
  EXPECT_EQ(w.chat_mode_button->text(), QStringLiteral("Debug/Fix Mode"));
  EXPECT_EQ(w._get_selected_chat_role_selection(), QStringLiteral("debug_fix"));
  EXPECT_EQ(w.window_mirror()->role(), QStringLiteral("Debug/Fix"));
  // The menu is opened again because the tick is set when it is built.
  w._show_chat_mode_selector_menu();
  EXPECT_EQ(w.chat_mode_menu()->actions()[4]->text(), QStringLiteral("✓ Debug/Fix"));
  w.chat_mode_menu()->close();

  w._on_chat_mode_change(QStringLiteral("Auto"));
  // In Auto the footer adds the detected intent in brackets, here "analyze_explain" as "Analyze".
  // Setting the intent does not redraw the footer, so the next line asks for it.
  w.services().agent_state().set_last_detected_intent({{"primary_intent", "analyze_explain"}});
  w._refresh_chat_input_footer();
  EXPECT_EQ(w.chat_mode_button->text(), QStringLiteral("Auto Mode (Analyze)"));

  w._disable_chat_input();
  // The same pointer afterwards shows that the locked window built no new menu.
  QMenu* before = w.chat_mode_menu();
  w._show_chat_mode_selector_menu();
  EXPECT_EQ(w.chat_mode_menu(), before) << "no selector while locked";
  w._enable_chat_input();
}

TEST_F(ChatPanelTest, EditorMenuAndCtrlY) {
  auto& w = ready_window();
  w.editor_text->setPlainText(QStringLiteral("a"));
  // Setting the text leaves the cursor at the start, where the insertion would give "ba". Setting
  // it also clears the undo history, so the undo takes back just the "b".
  w.editor_text->moveCursor(QTextCursor::End);
  w.editor_text->insertPlainText(QStringLiteral("b"));
  w.editor_text->undo();
  QKeyEvent redo(QEvent::KeyPress, Qt::Key_Y, Qt::ControlModifier);
  QApplication::sendEvent(w.editor_text, &redo);
  EXPECT_EQ(w.editor_text->toPlainText(), QStringLiteral("ab"));
  w._editor_context_menu(QPoint(1, 1));
  ASSERT_NE(w.editor_context_menu(), nullptr);
  QStringList entries;
  for (QAction* a : w.editor_context_menu()->actions()) {
    // Disabled entries would carry a suffix, so the plain names below also say that the six are
    // enabled, Redo included, although nothing is left to redo.
    if (!a->isSeparator()) entries << a->text() + (a->isEnabled() ? "" : " (off)");
  }
  EXPECT_EQ(entries, (QStringList{"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}));
  w.editor_context_menu()->close();
}

}  // namespace
}  // namespace zelo::test::window

namespace zelo::test::window {
namespace {

// A reply's TERMINAL call runs in the project's real shell, and what it
// printed goes back into the history as the command's result for the
// model's next turn.
TEST_F(ChatPanelTest, AReplysTerminalCommandRunsInTheProjectAndItsResultIsKept) {
  TempDir project;
  // The marker's text does not occur in the command or in the reply, so finding it in the history
  // proves that the file was really read.
  project.write("marker.txt", "zelo-marker-7f3\n");
  auto& w = ready_window();
  // Makes the temporary folder the project, so the relative name in the command is found there.
  ASSERT_TRUE(w._activate_project_root(project.path()));
  serve_reply({"Running it now.\n<call name=\"TERMINAL\"><parameter name=\"command\">cat marker.txt</parameter></call>"});
  type_and_enter(w, QStringLiteral("@b create a script and run cat marker.txt in the terminal"));
  ASSERT_TRUE(wait_for_turn_end(w));
  // Both parts are needed: the prefix ties the entry to this command, and the marker shows that
  // its output was captured.
  const auto has_result = [&] {
    for (const auto& m : w.services().chat_history().snapshot()) {
      if (m.content.startsWith(QStringLiteral("[TERMINAL_RESULT] cat marker.txt")) &&
          m.content.contains(QStringLiteral("zelo-marker-7f3")))
        return true;
    }
    return false;
  };
  // The command may still be running when the turn has ended, so the test keeps advancing until
  // its result is in the history.
  EXPECT_TRUE(advance_until(has_result)) << transcript().toStdString();
}

// After a reply that wrote files the last one opens, without taking the
// focus, and 50 ms later the chat input has it back, wherever the user had
// put it meanwhile.
TEST_F(ChatPanelTest, AfterAReplyThatWroteFilesTheChatInputGetsTheFocusBack) {
  TempDir project;
  auto& w = ready_window();
  ASSERT_TRUE(w._activate_project_root(project.path()));
  serve_reply({"Writing them.\n",
               "<call name=\"WRITE_FILE\"><parameter name=\"file_path\">notes.txt</parameter>"
               "<parameter name=\"content\">first notes</parameter></call>\n",
               "<call name=\"WRITE_FILE\"><parameter name=\"file_path\">todo.txt</parameter>"
               "<parameter name=\"content\">then the list</parameter></call>"});
  type_and_enter(w, QStringLiteral("@b Create two new files from scratch: notes.txt and todo.txt"));
  ASSERT_TRUE(wait_for_turn_end(w));
  // The files are on disk by the end of the turn; the steps below concern just the delayed opening
  // and the focus.
  ASSERT_EQ(project.read("todo.txt"), "then the list") << transcript().toStdString();
  // Plays a user who clicks into the editor before the file opens.
  w.editor_text->setFocus();
  ASSERT_EQ(w.focusWidget(), w.editor_text);

  // The fake clock has stood still since the turn ended, so these steps count from there: the file
  // opens at 100 ms.
  advance_to(now_ms + 99);
  EXPECT_EQ(w.current_file(), std::nullopt) << "nothing opens before 100 ms";
  advance_to(now_ms + 1);
  ASSERT_TRUE(w.current_file());
  EXPECT_EQ(QFileInfo(*w.current_file()).fileName(), QStringLiteral("todo.txt"));
  EXPECT_EQ(w.focusWidget(), w.editor_text) << "the open leaves the focus where it was";
  // Counted from the opening: 49 ms later the editor still has the focus, and one more millisecond
  // gives it to the chat input.
  advance_to(now_ms + 49);
  EXPECT_EQ(w.focusWidget(), w.editor_text);
  advance_to(now_ms + 1);
  EXPECT_EQ(w.focusWidget(), w.chat_entry);
}

}  // namespace
}  // namespace zelo::test::window
