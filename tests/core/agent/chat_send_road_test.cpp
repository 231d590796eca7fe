// The send road against a recording chat panel and turn runner, with the
// snapshot on a real worker thread handing back through a fake scheduler;
// and the per-request register it resets.
#include <gtest/gtest.h>

#include "core/turn/agent_state.h"
#include "core/agent/chat_panel_port.h"
#include "core/agent/chat_send_road.h"
#include "core/agent/worker_threads.h"
#include "core/common/stop_event.h"
#include "core/turn/guarded_path_set.h"
#include "core/intent/intent_violation_tracker.h"
#include "core/session/chat_history.h"
#include "core/tracking/turn_state_host.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;

// Panel double that works on plain fields and logs in calls what a test may want to see in order.
// Not every method logs: clear_chat_input, take_attached_image and refresh_chat_input_footer leave
// no entry, so the exact call lists compared below say nothing about them. A new logged call on
// the send road breaks those comparisons even when the behaviour is otherwise the same.
class RecordingPanel final : public ChatPanelPort {
 public:
  // The placeholder is recognised by the input's own text, so a test shows it simply by putting
  // these words into input; there is no separate flag to keep in step.
  bool chat_placeholder_showing() const override { return input == QLatin1String("Ask anything"); }
  void clear_chat_placeholder() override {
    calls << "clear_placeholder";
    if (chat_placeholder_showing()) input.clear();
  }
  QString chat_input_text() const override { return input; }
  void clear_chat_input() override { input.clear(); }
  // Locking also empties the input. That is why rows that expect their text to stay in the input
  // also expect no "lock" entry, and why send() can read locked as the sign that a snapshot was
  // started.
  void lock_chat_input() override {
    input.clear();
    locked = true;
    calls << "lock";
  }
  void enable_chat_input() override {
    locked = false;
    calls << "enable";
  }
  void refresh_chat_input_footer() override { ++footer_refreshes; }
  QString chat_role_selection() const override { return role; }
  // The exchange hands the image over and leaves nothing behind, so a second take in the same test
  // gets no image and a test can check panel.image to see that it was consumed.
  std::optional<QString> take_attached_image() override { return std::exchange(image, std::nullopt); }
  void update_chat(const QString& text, const QString& tag, const std::optional<QString>& key) override {
    // An entry reads chat|text|tag|key, where the last part only tells whether a key was passed,
    // not which one. The three-argument form of arg() fills all places in one pass, so a "%1"
    // inside a chat text is not replaced again.
    calls << QStringLiteral("chat|%1|%2|%3").arg(text, tag, key ? QStringLiteral("key") : QStringLiteral("-"));
  }
  void clear_transcript() override { calls << "clear_transcript"; }
  // The bool is formatted as a number, so showing the button logs "stop|1" and hiding it "stop|0".
  void set_stop_button_visible(bool visible) override { calls << QStringLiteral("stop|%1").arg(visible); }
  void show_context_dump() override { calls << "context_dump"; }
  QString editor_selected_text() const override { return selection; }
  QStringList project_files() const override { return {}; }
  void save_session() override { calls << "save"; }
  void reset_terminal_followup_state() override { calls << "terminal_reset"; }
  bool todo_list_all_done() const override { return todo_done; }
  void clear_todo_list() override { calls << "todo_clear"; }

  QString input;
  QString role = QStringLiteral("auto");
  QString selection;
  std::optional<QString> image;
  bool locked = false;
  bool todo_done = false;
  int footer_refreshes = 0;
  QStringList calls;
};

// Runner double that starts nothing. It samples the stop event inside start_turn, because a look
// at the event after send() would only tell its state then, not the state the turn was started
// with.
class RecordingTurn final : public ChatTurnRunner {
 public:
  explicit RecordingTurn(common::StopEvent& stop) : stop_(stop) {}
  void start_turn(const ChatTurnRequest& request) override {
    requests.push_back(request);
    stop_was_set.push_back(stop_.is_set());
  }
  std::vector<ChatTurnRequest> requests;
  std::vector<bool> stop_was_set;

 private:
  common::StopEvent& stop_;
};

class ChatSendRoadTest : public ::testing::Test {
 protected:
  ChatSendRoadTest() {
    ChatSendRoadDeps deps;
    deps.panel = &panel;
    deps.state = &state;
    deps.history = &history;
    deps.stop_event = &stop;
    deps.failed_reads = &failed_reads;
    deps.turn = &turn;
    deps.workers = &workers;
    deps.scheduler = scheduler.get();
    // The lambda reads the fixture's flags when the snapshot is taken, so a test may set them
    // after the road has been built. The throw is tested first: with snapshot_throws set,
    // snapshot_id has no effect. Without it, an empty snapshot_id gives an error result, and a
    // filled one is returned as the id.
    deps.store_project_snapshot = [this]() -> common::Result<QString> {
      if (snapshot_throws) throw std::runtime_error("disk full");
      if (!snapshot_id) return common::Err(QStringLiteral("[Errno 28] No space left on device"));
      return *snapshot_id;
    };
    deps.orchestration_blocks_disabled = [this] { return blocks_disabled; };
    road = std::make_unique<ChatSendRoad>(std::move(deps));
  }

  // Types `text` and sends it; a locked input means a snapshot is on its
  // way, which is handed back before this returns.
  void send(const QString& text) {
    panel.input = text;
    road->send_chat();
    // A send that ends early leaves the panel unlocked and posts nothing, so waiting for a pending
    // task here would fail the assertion.
    if (panel.locked) {
      // The wait has to come before advance(): the snapshot runs on a real thread, and the fake
      // scheduler has nothing to run until that thread has posted its result. A failed ASSERT in
      // this helper returns only from send(), so the calling test goes on to its own checks.
      ASSERT_TRUE(scheduler->wait_for_pending());
      scheduler->advance(0ms);
    }
  }

  // Members are built in this order and destroyed in reverse. stop must precede turn, which keeps
  // a reference to it, and clock must precede scheduler. road stays last so that it goes first,
  // while the objects its raw pointers refer to still exist.
  RecordingPanel panel;
  turn::AgentState state;
  session::ChatHistory history;
  common::StopEvent stop;
  turn::GuardedPathSet failed_reads;
  RecordingTurn turn{stop};
  WorkerThreads workers;
  test::FakeClock clock;
  std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
  std::optional<QString> snapshot_id = QStringLiteral("snap-1");
  bool snapshot_throws = false;
  bool blocks_disabled = false;
  std::unique_ptr<ChatSendRoad> road;
};

TEST_F(ChatSendRoadTest, PrefixAndContextCommandTable) {
  struct Row {
    const char* why;
    QString input;
    std::optional<QString> sent;  // the turn's prompt; nothing when no turn
    bool dump = false;
    // Compared only in rows without a turn; the rows that send leave it at its default.
    QString input_after;
  };
  const std::vector<Row> rows = {
      {"the placeholder sends nothing and is cleared", "Ask anything", std::nullopt, false, ""},
      {"blank text sends nothing", "  \n ", std::nullopt, false, "  \n "},
      {"a prefix alone sends nothing and stays in the input", "@chat", std::nullopt, false, "@chat"},
      {"a known prefix goes", "@b make a page", QStringLiteral("make a page")},
      {"an unknown one stays in the prompt", "@foo make a page", QStringLiteral("@foo make a page")},
      {"the context command in capitals", "/CONTEXT", std::nullopt, true, ""},
      {"with blanks", " /bağlam ", std::nullopt, true, ""},
      {"after a prefix", "@chat /context", std::nullopt, true, ""},
  };
  // The rows share one fixture, so whatever an earlier row left is cleared first. Without that,
  // the second row that sends would find two requests and two history entries instead of one.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    history.clear();
    turn.requests.clear();
    panel.calls.clear();
    panel.locked = false;
    send(row.input);
    if (row.sent) {
      ASSERT_EQ(turn.requests.size(), 1u);
      EXPECT_EQ(turn.requests[0].prompt, *row.sent);
      EXPECT_EQ(history.size(), 1u);
    } else {
      EXPECT_TRUE(turn.requests.empty());
      EXPECT_TRUE(history.empty()) << "nothing recorded";
      EXPECT_EQ(panel.input, row.input_after);
      EXPECT_EQ(panel.calls.contains("context_dump"), row.dump);
      EXPECT_FALSE(panel.calls.contains("lock"));
    }
  }
}

TEST_F(ChatSendRoadTest, FinaliseRecordsTheEntryWritesItsLineAndStartsTheTurn) {
  // Two entries come first for two reasons: the new one must get id 2, and an earlier user entry
  // must keep clear_transcript out of the call list.
  history.append_numbered(session::ChatMessage::user_turn("earlier", "chat", "", {}, {}, 1));
  history.append_numbered(session::ChatMessage::assistant_reply("reply", 2));
  panel.image = QStringLiteral("iVBORw0KGgo=");
  panel.selection = QStringLiteral("  selected code \n");
  send("make a page");
  const auto all = history.snapshot();
  ASSERT_EQ(all.size(), 3u);
  const session::ChatMessage& entry = all[2];
  EXPECT_EQ(entry.id, 2) << "the length before the append";
  EXPECT_EQ(entry.content, QStringLiteral("make a page"));
  EXPECT_EQ(entry.selected_text, QStringLiteral("selected code"));
  EXPECT_EQ(entry.images, QStringList{QStringLiteral("iVBORw0KGgo=")});
  EXPECT_EQ(entry.snapshot(), QStringLiteral("snap-1"));
  EXPECT_EQ(panel.image, std::nullopt) << "the attachment is cleared";
  // The whole list is compared, so the order counts too: the input is locked before the snapshot,
  // and the user's line, the stop button and the save follow once it has been handed back.
  EXPECT_EQ(panel.calls, (QStringList{"lock", "chat|You: make a page|user|key", "stop|1", "save"}))
      << "a history with a user entry keeps the transcript";
  ASSERT_EQ(turn.requests.size(), 1u);
  EXPECT_TRUE(turn.stop_was_set[0]) << "a reply still streaming is told to stop before the turn starts";
  EXPECT_EQ(turn.requests[0].mode, entry.mode.value_or(QString()));
}

TEST_F(ChatSendRoadTest, FirstRequestClearsTheStartUpLinesAndAFailedSnapshotLeavesNoId) {
  snapshot_throws = true;
  send("make a page");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.snapshot()[0].snapshot(), std::nullopt);
  // The two checks look at different levels: snapshot_id is set, yet snapshot() gives no id. An
  // entry whose snapshot failed is thus told apart from one where the field was never filled.
  EXPECT_TRUE(history.snapshot()[0].snapshot_id.has_value()) << "stored as nothing";
  // The history was empty before this send, so the transcript is cleared, and it must happen
  // before any other logged call or the user's own line would be wiped with the start-up texts.
  EXPECT_EQ(panel.calls.first(), QStringLiteral("clear_transcript"));
  EXPECT_EQ(turn.requests.size(), 1u) << "the turn starts anyway";
  EXPECT_EQ(state.original_user_request(), QStringLiteral("make a page"));
}

// A snapshot that fails (refused or thrown) is said at once, right under
// the user's line: the request has no restore point, and why.
TEST_F(ChatSendRoadTest, AFailedSnapshotSaysAtOnceThatTheRequestHasNoRestorePoint) {
  const struct {
    bool throws;
    const char* why;
  } cases[] = {{false, "[Errno 28] No space left on device"}, {true, "disk full"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    panel.calls.clear();
    // Both cases drop the id, but the second one throws before the id is looked at, so its warning
    // carries the exception's text and not the error result's.
    snapshot_id.reset();
    snapshot_throws = c.throws;
    send("make a page");
    // The line is searched for because its position differs: only the first case starts from an
    // empty history and so has clear_transcript in front. With no match, value(0) is an empty
    // string, indexOf gives -1 and the assertion below stops the test.
    const QString user_line = panel.calls.filter("chat|You: make a page|user|").value(0);
    const qsizetype at = panel.calls.indexOf(user_line);
    ASSERT_GE(at, 0) << panel.calls.join("\n").toStdString();
    EXPECT_EQ(panel.calls.value(at + 1),
              QStringLiteral("chat|[WARNING] The project snapshot could not be stored (%1): this request has no "
                             "restore point.|warning|-")
                  .arg(QString::fromUtf8(c.why)))
        << panel.calls.join("\n").toStdString();
  }
  // A snapshot that is stored says nothing.
  panel.calls.clear();
  snapshot_throws = false;
  snapshot_id = QStringLiteral("snap-2");
  send("make another page");
  EXPECT_TRUE(panel.calls.filter("restore point").isEmpty());
}

TEST_F(ChatSendRoadTest, AClarificationAnswersWithoutTheModelUnlessBlocksAreOff) {
  send("fix and refactor");
  EXPECT_TRUE(turn.requests.empty()) << "no model call";
  EXPECT_FALSE(panel.locked);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.snapshot()[1].role, session::ChatRole::Assistant);
  EXPECT_TRUE(panel.calls.contains("chat|AI: " + history.snapshot()[1].content + "|ai|-"));
  // Only the last two calls are compared: the input is given back first, then the session is saved
  // with the answer in it.
  EXPECT_EQ(panel.calls.mid(panel.calls.size() - 2), (QStringList{"enable", "save"}));

  // The road asks the callback at each send, so the flag takes effect without building a new road.
  // The first send made no request, which is why the count below is 1.
  blocks_disabled = true;
  send("fix and refactor");
  EXPECT_EQ(turn.requests.size(), 1u) << "with blocks off a normal turn starts";
}

TEST_F(ChatSendRoadTest, StaleCompletionStateIsResetAtTheNextRequest) {
  // A done todo list alone is kept.
  panel.todo_done = true;
  // The result says that a stale sign was found, not that the list was cleared: a finished list
  // alone gives true and still stays.
  EXPECT_TRUE(road->reset_completion_state_for_new_user_turn("next"));
  EXPECT_FALSE(panel.calls.contains("todo_clear"));
  // After an accepted completion it goes, with the stop event and latches.
  history.append_numbered(session::ChatMessage::assistant_reply("Done. <ALL_TASKS_COMPLETED>", 1));
  // This sets the latches inside the state, while stop.set() below sets the separate event. The
  // reset has to undo both, or the new turn would begin already stopped.
  state.on_stop();
  stop.set();
  panel.calls.clear();
  EXPECT_TRUE(road->reset_completion_state_for_new_user_turn("next"));
  EXPECT_EQ(panel.calls, (QStringList{"terminal_reset", "todo_clear"}));
  EXPECT_FALSE(stop.is_set());
  EXPECT_FALSE(state.manual_stop_latched());
  EXPECT_FALSE(state.continuation_stop_requested());
  // Nothing to reset: nothing changes.
  panel.todo_done = false;
  // Clearing the history takes away the completion marker, and the latches were released by the
  // reset above. Only the stop event is set now, and it does not count as a sign by itself: the
  // call gives false and leaves the event as it was.
  history.clear();
  stop.set();
  EXPECT_FALSE(road->reset_completion_state_for_new_user_turn("next"));
  EXPECT_TRUE(stop.is_set());
}

}  // namespace
}  // namespace zelo::agent
