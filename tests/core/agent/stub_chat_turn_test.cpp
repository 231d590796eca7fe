// The stub turn against scripted streams: the order of the transcript
// calls, batches, thinking text, the reply kept in the history, stops,
// failures and a turn lock that stays taken.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "core/agent/agent_ui_port.h"
#include "core/agent/stub_chat_turn.h"
#include "core/agent/worker_threads.h"
#include "core/engine/chat_options.h"
#include "core/engine/chat_stream.h"
#include "core/session/chat_history.h"

namespace zelo::agent {
namespace {

using engine::ChatStreamChunk;
using json = nlohmann::ordered_json;

// Records every call as one line; calls come from the turn's thread.
class RecordingUi final : public AgentUiPort {
 public:
  void update_chat(const QString& text, const QString& tag, const std::optional<QString>&) override {
    add(QStringLiteral("update|%1|%2").arg(text, tag));
  }
  void append_to_chat(const QString& text, const QString& tag) override {
    add(QStringLiteral("append|%1|%2").arg(text, tag));
  }
  void remove_last_line() override { add("remove_last_line"); }
  void enable_chat_input() override { add("enable"); }
  void refresh_chat_input_footer() override { add("footer"); }
  // The bool is formatted as a number, so a hidden button is recorded as `stop|0`.
  void set_stop_button_visible(bool visible) override { add(QStringLiteral("stop|%1").arg(visible)); }
  void play_notification_sound() override { add("sound"); }
  void show_message(const QString& text, MessageType) override { add("message|" + text); }
  // This call and the three below it leave no line, so a test that compares the whole list says
  // nothing about them.
  void refresh_sidebar() override {}
  void open_last_modified_file(const QString&, int) override {}
  void handle_ai_question(const tracking::QuestionRequest&) override {}
  void add_output_message(const QString&, const QString&) override {}

  // Returns a copy made under the lock, because a turn may still be adding lines from its own
  // thread.
  QStringList lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until `count` lines equal `line`.
  bool wait_for(const QString& line, int count) {
    std::unique_lock lock(mutex_);
    // Gives up after 20 seconds and returns false, so a turn that hangs fails the test instead of
    // blocking it. The predicate is checked before the wait, so lines that arrived earlier count.
    return added_.wait_for(lock, std::chrono::seconds(20), [&] { return lines_.count(line) >= count; });
  }

 private:
  void add(const QString& line) {
    {
      // The inner scope releases the mutex before the notification, so a woken waiter does not run
      // straight into a lock that is still held.
      std::lock_guard lock(mutex_);
      lines_ << line;
    }
    added_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable added_;
  QStringList lines_;
};

// A clock that moves on by a fixed step at every reading.
class SteppingClock final : public common::Clock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  std::chrono::system_clock::time_point system_now() const override { return {}; }
  // The count goes up before it is used: with a step of 40 ms the readings are 40, 80, 120 and so
  // on. Elapsed time thus depends on how often the turn looks at the clock and not on the speed of
  // the machine.
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::time_point{} + step_ * ++reads_; }

 private:
  std::chrono::milliseconds step_;
  mutable int reads_ = 0;
};

// Gives its chunks, then throws when asked for more (when `fail` is set).
class ScriptedStream final : public engine::ChatStream {
 public:
  ScriptedStream(std::vector<ChatStreamChunk> chunks, bool fail) : chunks_(std::move(chunks)), fail_(fail) {}
  std::optional<ChatStreamChunk> next() override {
    if (index_ < chunks_.size()) return chunks_[index_++];
    // Thrown only after the scripted chunks are used up, so a failing stream still delivers its
    // text first.
    if (fail_) throw std::runtime_error("connection reset");
    return std::nullopt;
  }

 private:
  std::vector<ChatStreamChunk> chunks_;
  size_t index_ = 0;
  bool fail_;
};

ChatStreamChunk thinking(const QString& text) {
  ChatStreamChunk c;
  c.thinking = text;
  return c;
}

class StubChatTurnTest : public ::testing::Test {
 protected:
  std::unique_ptr<StubChatTurn> make(std::vector<ChatStreamChunk> chunks, bool fail = false,
                                     std::chrono::milliseconds clock_step = std::chrono::milliseconds(40)) {
    // The turn gets a plain pointer to this clock. A second call to make() in the same test would
    // destroy the clock that the first turn still uses.
    clock_ = std::make_unique<SteppingClock>(clock_step);
    StubChatTurnDeps deps;
    // The chunks are captured by value and copied for each opened stream, so several turns of one
    // object each get the full script. The messages and options are stored for the test to
    // compare; an intent that is not set becomes null.
    deps.open_stream = [this, chunks, fail](const json& messages, const engine::ChatOptions& options) {
      sent_messages = messages;
      sent_options = {{"mode", options.mode.toStdString()},
                      {"intent", options.intent ? json(options.intent->toStdString()) : json(nullptr)}};
      return std::make_unique<ScriptedStream>(chunks, fail);
    };
    deps.stop_event = &stop;
    deps.history = &history;
    deps.ui = &ui;
    deps.workers = &workers;
    deps.clock = clock_.get();
    // Short, so that the test in which the lock stays taken reaches its timeout quickly.
    deps.lock_wait = std::chrono::milliseconds(50);
    return std::make_unique<StubChatTurn>(std::move(deps));
  }

  common::StopEvent stop;
  common::StopEvent shutdown;
  session::ChatHistory history;
  RecordingUi ui;
  WorkerThreads workers;
  std::unique_ptr<SteppingClock> clock_;
  json sent_messages;
  json sent_options;
};

TEST_F(StubChatTurnTest, ReplyStreamsInTheTranscriptsOrderAndIsKeptWithoutThoughts) {
  history.append(session::ChatMessage::user_turn("old thread", "chat", "", {}, {}, 1));
  history.append(session::ChatMessage::new_chat_marker(2));
  session::ChatMessage user = session::ChatMessage::user_turn("hi", "chat", "", {}, QStringLiteral("IMG"), 3);
  history.append_numbered(user);
  stop.set();  // set by the send road; the turn clears it once it holds the lock
  // The first chunk with a thought tag is shown at once, before the thought is closed. The
  // expected lines show how the split is handled: the first batch gets an added `</thought>` and
  // the next one starts with a new `<thought>`, so each append is balanced by itself. The chunks `
  // more`, `</thought>Hel` and `lo` arrive as one batch.
  auto turn = make({thinking("ponder"), ChatStreamChunk::text("<thought>plan"), ChatStreamChunk::text(" more"),
                    ChatStreamChunk::text("</thought>Hel"), ChatStreamChunk::text("lo"),
                    ChatStreamChunk::final_record("stop")});
  turn->run({QStringLiteral("hi"), QStringLiteral("chat"), QStringLiteral("chat")}, shutdown);
  // The clock moves 40 ms per chunk: a batch at the first chunk, then every
  // third chunk at most.
  EXPECT_EQ(ui.lines(), (QStringList{
                            "update|AI is thinking...\n|system",
                            "append|(Thinking: ponder)|thought",
                            "remove_last_line",
                            "update|AI: |ai",
                            "append|<thought>plan</thought>|ai",
                            "append|<thought> more</thought>Hello|ai",
                            "append|\n\n|ai",
                            "sound",
                            "enable",
                            "stop|0",
                            "footer",
                        }));
  EXPECT_FALSE(stop.is_set());
  const auto all = history.snapshot();
  // The three messages appended above plus the reply. The turn does not add the user's message
  // itself, so whoever starts it must have put that into the history first.
  ASSERT_EQ(all.size(), 4u);
  // Neither the thinking chunk nor the text between the thought tags is kept, although both were
  // shown.
  EXPECT_EQ(all[3].content, QStringLiteral("Hello"));
  EXPECT_EQ(all[3].id, 3);
  EXPECT_EQ(sent_messages, json::parse(R"([{"role": "user", "content": "hi", "images": ["IMG"]}])"))
      << "only the thread after the last marker";
  EXPECT_EQ(sent_options, json::parse(R"({"mode": "chat", "intent": "chat"})"));
}

TEST_F(StubChatTurnTest, AStoppedReplyEndsWithoutTheClosingLinesAndAFailureSaysSo) {
  auto turn = make({ChatStreamChunk::text("partial")}, /*fail=*/true);
  turn->run({QStringLiteral("hi")}, shutdown);
  const QStringList lines = ui.lines();
  EXPECT_TRUE(lines.contains("append|partial|ai"));
  EXPECT_TRUE(lines.contains("update|[ERROR] AI request failed: connection reset|error"));
  EXPECT_FALSE(lines.contains("sound"));
  // These three calls must come after a failure too, or the user would be left with a locked input
  // and a visible stop button.
  EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{"enable", "stop|0", "footer"})) << "the input comes back";
  EXPECT_EQ(history.last_assistant_response_text(), QStringLiteral("partial")) << "what arrived is kept";

  // A stream the stop event ended (the engine's streams end quietly).
  StubChatTurnDeps deps;
  RecordingUi stopped_ui;
  deps.open_stream = [this](const json&, const engine::ChatOptions&) -> std::unique_ptr<engine::ChatStream> {
    // Set while the stream is being opened and not before run(), because the turn clears the event
    // once it holds the lock and an earlier stop would be lost.
    stop.set();
    return std::make_unique<ScriptedStream>(std::vector<ChatStreamChunk>{ChatStreamChunk::text("x")}, false);
  };
  deps.stop_event = &stop;
  deps.history = &history;
  deps.ui = &stopped_ui;
  deps.workers = &workers;
  StubChatTurn(std::move(deps)).run({QStringLiteral("hi")}, shutdown);
  EXPECT_FALSE(stopped_ui.lines().contains("sound"));
  EXPECT_FALSE(stopped_ui.lines().contains("append|\n\n|ai"));
}

TEST_F(StubChatTurnTest, ATurnThatCannotTakeTheLockWarnsAndGivesTheInputBack) {
  auto turn = make({ChatStreamChunk::text("never")});
  // The lock is held here and the turn waits on another thread.
  std::unique_lock held(turn->turn_lock());
  // Runs on a second thread because a thread must not wait for a lock it already holds. The join
  // returns once the 50 ms lock wait has run out and the warning is written.
  std::thread([&] { turn->run({QStringLiteral("hi")}, shutdown); }).join();
  EXPECT_EQ(ui.lines(), (QStringList{"update|" + QString::fromLatin1(kTurnLockTimeoutWarning) + "|warning", "enable",
                                     "stop|0"}));
  // Still the null value of a default json, since the callback that fills it was not called.
  EXPECT_TRUE(sent_messages.is_null()) << "no model call";

  // The shutdown ends the wait quietly.
  StubChatTurnDeps deps;
  RecordingUi quiet;
  deps.open_stream = [](const json&, const engine::ChatOptions&) -> std::unique_ptr<engine::ChatStream> {
    return nullptr;
  };
  deps.stop_event = &stop;
  deps.history = &history;
  deps.ui = &quiet;
  deps.workers = &workers;
  StubChatTurn waiting(std::move(deps));
  std::unique_lock other(waiting.turn_lock());
  // Set before the thread starts, so the wait ends through the shutdown and not through its
  // timeout. The empty transcript tells the two apart: a timeout would have written the warning
  // and `enable`.
  shutdown.set();
  std::thread([&] { waiting.run({QStringLiteral("hi")}, shutdown); }).join();
  EXPECT_TRUE(quiet.lines().isEmpty());
}

TEST_F(StubChatTurnTest, TurnsRunOnWorkersOneAtATime) {
  auto turn = make({ChatStreamChunk::text("one")});
  // Holding the lock keeps the first turn from finishing before the second is started, so the two
  // really compete. It has to be released within the 50 ms lock wait, or a turn would give up with
  // a warning.
  std::unique_lock held(turn->turn_lock());
  turn->start_turn({QStringLiteral("first")});
  turn->start_turn({QStringLiteral("second")});
  held.unlock();
  ASSERT_TRUE(ui.wait_for("enable", 2));
  // `enable` is not the last call of a turn, so the second one may still be running here. The
  // workers are stopped before the history is read and before the local `turn` is destroyed, which
  // happens ahead of the fixture's members.
  workers.stop_all();
  // A turn that gave up on the lock also writes `enable`, so it is this count that shows both got
  // through.
  EXPECT_EQ(ui.lines().count("update|AI is thinking...\n|system"), 2) << "each turn ran whole";
  // Two replies, one from each turn; the texts `first` and `second` are not added by the turn.
  EXPECT_EQ(history.size(), 2u);
}

}  // namespace
}  // namespace zelo::agent
