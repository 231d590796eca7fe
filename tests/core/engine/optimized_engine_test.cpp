// The optimised engine against a loopback local model server: replies from
// the cache, what is never stored, streams that break, timing, and the
// settings it tunes at creation.
#include <gtest/gtest.h>

#include <QTcpServer>

#include "core/common/held_secrets.h"
#include "core/protocol/engine_reply_texts.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/engine/rate_limiter.h"
#include "core/engine/response_guards.h"
#include "core/engine/response_time_tracker.h"
#include "core/engine/smart_batch_processor.h"
#include "engine_fixture.h"
#include "support/fake_clock.h"
#include "support/qt_text.h"

using namespace zelo;
using namespace zelo::engine;
using protocol::kCommunicationFailurePrefix;
using protocol::kLoopRecoveryMessage;
using protocol::kRateLimitedReply;
using nlohmann::ordered_json;
using test::ScriptedReply;
using test::ask;

namespace {

// A flat copy of a stream chunk that tests can compare in one step. Missing content or a missing
// reason becomes an empty string, so a Record cannot tell absent from empty.
struct Record {
  QString content;
  bool done = false;
  QString reason;
  bool operator==(const Record&) const = default;
};
// gtest finds this operator and prints readable records when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.content.toStdString() << ", " << r.done << ", " << r.reason.toStdString() << "}";
}

// Drains the stream past its last record. That matters beyond collecting: a reply enters the cache
// only when its reader goes that far.
std::vector<Record> records_of(ChatStream& stream) {
  std::vector<Record> out;
  for (const auto& c : drain(stream)) out.push_back({c.content.value_or(QString()), c.done, c.done_reason.value_or("")});
  return out;
}

QString text_of(ChatStream& stream) {
  QString out;
  for (const auto& c : drain(stream)) out += c.content.value_or(QString());
  return out;
}

// The "success" of the last measurement of `name`.
bool last_success(const PerformanceMonitor& monitor, const QString& name) {
  // Gives false as well when nothing was measured or the measurement carries no "success" entry.
  const auto history = monitor.history(name);
  return !history.empty() && history.back().metadata.value("success", false);
}

}  // namespace

class OptimizedEngineTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The hour is part of the cache key, so the clock is fixed. With real time, a run that crossed
    // a full hour would turn expected hits into misses.
    clock.set_system_time(test::local_time(2026, 3, 3, 10, 0));
    serve("Merhaba dünya");
  }

  // Every call answered with `text`: whole, or streamed as two text records
  // and a final one.
  void serve(const QString& text) {
    // The cut is made on the QString, before the conversion to UTF-8, so it cannot split the bytes
    // of a letter such as "ü". "Merhaba dünya" has 13 characters and is sent as "Merhab" and "a
    // dünya".
    const std::string first = text.left(text.size() / 2).toStdString();
    const std::string second = text.mid(text.size() / 2).toStdString();
    const std::string whole = text.toStdString();
    // The handler runs long after this method has returned, so it captures the strings by copy.
    server.route("POST", "/api/chat", [=](const test::RecordedRequest& r) {
      if (!ordered_json::parse(r.body).value("stream", false)) {
        return ScriptedReply::json(
            ordered_json{{"message", {{"role", "assistant"}, {"content", whole}}}, {"done", true}}.dump());
      }
      return ScriptedReply::ndjson({ordered_json{{"message", {{"content", first}}}}.dump(),
                                    ordered_json{{"message", {{"content", second}}}}.dump(),
                                    R"({"done":true,"done_reason":"stop"})"});
    });
  }

  std::unique_ptr<OptimizedAIEngine> make_optimized(EngineDependencies deps = {}) {
    OptimizedEngineOptions options;
    options.clock = &clock;
    options.monitor = monitor;
    options.batch_workers = 2;
    // Pass-through controls stand in unless the test brings its own. Many tests get the same reply
    // again and again, which real guards could take for a loop.
    if (!deps.behavior) deps.behavior = std::make_shared<PassThroughBehaviorControls>();
    return create_optimized_engine("qwen3.5:2b", nullptr, builtin_prompts(), base_deps(std::move(deps)), options);
  }

  // Counts the requests that reached the model server. A call that leaves it unchanged was
  // answered without the model, which is how the tests prove a cache hit.
  size_t chat_requests() const { return server.request_count("/api/chat"); }

  // Must stay above the monitor, whose options take its address: members are built in this order
  // and destroyed in reverse.
  test::FakeClock clock;
  std::shared_ptr<PerformanceMonitor> monitor =
      std::make_shared<PerformanceMonitor>(PerformanceMonitorOptions{1000, &clock, nullptr});
};

TEST_F(OptimizedEngineTest, TheSameMessagesWithinTheHourAreAnsweredFromTheCache) {
  auto engine = make_optimized();
  EXPECT_EQ(text_of(*engine->chat_stream(ask("selam"))), "Merhaba dünya");
  const std::vector<Record> replay = records_of(*engine->chat_stream(ask("selam")));
  // A replay brings the whole text in one record, not in the pieces it first came in, then an
  // empty final record whose reason "cache" marks where it came from.
  EXPECT_EQ(replay, (std::vector<Record>{{"Merhaba dünya", false, ""}, {"", true, "cache"}}));
  // The key knows nothing of the delivery: a whole reply is the same entry.
  EXPECT_EQ(engine->chat_text(ask("selam")), "Merhaba dünya");
  EXPECT_EQ(chat_requests(), 1u);

  const OptimizationCounters counters = engine->optimization_metrics();
  // The replayed stream and the whole reply are the two hits. The first stream is the one miss,
  // and the one call that went on to the model.
  EXPECT_EQ(counters.cache_hits, 2);
  EXPECT_EQ(counters.cache_misses, 1);
  EXPECT_EQ(counters.direct_used, 1);
  EXPECT_EQ(engine->cache_stats().cache_size, 1);
}

// The cache keeps a reply as the model wrote it, and a replay passes the
// engine's one mask like a fresh reply, with the secrets held when it is
// replayed: its tool calls write the file the model wrote (never the
// asterisks), and what is shown never holds a key, also one the user saved
// only after the reply was stored.
TEST_F(OptimizedEngineTest, AReplayWritesWhatTheModelWroteAndShowsItMaskedWithTheSecretsHeldNow) {
  // The mask keeps the length: twelve characters become twelve asterisks. The expected text is
  // built from the reply itself, so the two differ nowhere else.
  const QString key = QStringLiteral("Zq7pW3xK9mLr");
  const QString reply = QStringLiteral("<call>WRITE_FILE config.py DB_PASSWORD = \"Zq7pW3xK9mLr\"</call>");
  const QString masked = QString(reply).replace(key, QString(key.size(), QLatin1Char('*')));
  serve(reply);
  struct Case {
    const char* name;
    bool held_when_stored;
  };
  // In the second case the key is not held while the reply is stored, so a mask applied just at
  // storing time would let it through on the replay.
  for (const Case c : {Case{"held all along", true}, Case{"held only at the replay", false}}) {
    SCOPED_TRACE(c.name);
    // A new engine starts with an empty cache, so the first case's entry cannot answer the second
    // case.
    auto engine = make_optimized();
    auto held = std::make_unique<common::HeldSecretShare>();
    if (c.held_when_stored) held->publish({key});
    const std::vector<ChatStreamChunk> fresh = drain(*engine->chat_stream(ask("config.py yaz")));
    // In the second case the key becomes held here, between storing and replaying. In the first it
    // is published again, which changes nothing.
    held->publish({key});
    const std::vector<ChatStreamChunk> replay = drain(*engine->chat_stream(ask("config.py yaz")));
    ASSERT_EQ(chat_requests(), 1u) << "the second call is the cache's";
    ASSERT_FALSE(replay.empty());
    EXPECT_EQ(replay.back().done_reason.value_or(""), "cache");
    // Each chunk carries two texts: content is what the user sees, masked, and
    // text_for_project_files() is what the file tools get, unmasked. Mixing them up would either
    // show the key or write asterisks into the file.
    QString shown;
    QString for_files;
    for (const ChatStreamChunk& chunk : replay) {
      shown += chunk.content.value_or(QString());
      for_files += chunk.text_for_project_files();
    }
    EXPECT_EQ(for_files, reply) << "the file is written as the model wrote it";
    EXPECT_EQ(shown, masked);
    QString fresh_files;
    for (const ChatStreamChunk& chunk : fresh) fresh_files += chunk.text_for_project_files();
    EXPECT_EQ(fresh_files, reply);
    // A whole reply from the same entry is masked the same way.
    EXPECT_EQ(engine->chat_text(ask("config.py yaz")), masked);
    // Ends the hold on the key and sets the request count back, as the next case needs a reply
    // stored without the key held and again expects exactly one request.
    held.reset();
    server.clear_requests();
  }
}

// The two calls are 30 seconds apart, well within the lifetime of one hour. The second request
// therefore comes from the changed hour in the key, not from an expired entry.
TEST_F(OptimizedEngineTest, TheHourIsPartOfTheKey) {
  auto engine = make_optimized();
  clock.set_system_time(test::local_time(2026, 3, 3, 10, 59, 30));
  EXPECT_EQ(engine->chat_text(ask("selam")), "Merhaba dünya");
  clock.set_system_time(test::local_time(2026, 3, 3, 11, 0, 0));
  EXPECT_EQ(engine->chat_text(ask("selam")), "Merhaba dünya");
  EXPECT_EQ(chat_requests(), 2u);
}

TEST_F(OptimizedEngineTest, WhatTheKeyIgnoresAndWhatItDoesNot) {
  auto engine = make_optimized();
  // Exactly 200 characters, so the differing tails begin right after the part of an assistant
  // message that the key takes in.
  const QString long_reply = QString(200, QChar('x'));
  const ModelMessages history = {ModelMessage::user("site"), ModelMessage::assistant(long_reply + "tail one"),
                                 ModelMessage::user("devam")};
  EXPECT_EQ(engine->chat_text(history), "Merhaba dünya");
  ASSERT_EQ(chat_requests(), 1u);

  // Each row makes one change to the conversation stored above and says whether that entry still
  // answers. A hit means the old reply comes back even for another model, other options or an
  // added image.
  struct Row {
    const char* why;
    std::function<void(AIEngine&, ModelMessages&, ChatOptions&)> change;
    bool hit;
  } rows[] = {
      {"another model", [](AIEngine& e, ModelMessages&, ChatOptions&) { e.set_model_name("llama3"); }, true},
      {"other options", [](AIEngine&, ModelMessages&, ChatOptions& o) { o = ChatOptions{{"temperature", 0.9}}; },
       true},
      {"another system prompt", [](AIEngine&, ModelMessages&, ChatOptions& o) { o = ChatOptions{{"mode", "chat"}}; },
       true},
      {"an image", [](AIEngine&, ModelMessages& m, ChatOptions&) { m.back().images = QStringList{"iVBORw0KGgo="}; }, true},
      {"the assistant differs after 200 characters",
       [&](AIEngine&, ModelMessages& m, ChatOptions&) { m[1].content = long_reply + "tail two"; }, true},
      {"a user message differs", [](AIEngine&, ModelMessages& m, ChatOptions&) { m[0].content = "site!"; }, false},
  };
  size_t expected_requests = 1;
  for (const auto& row : rows) {
    // Messages and options are fresh copies for each row, and the model name is set back because
    // the first row changes it on the shared engine. Otherwise changes would pile up and a miss
    // could not be put down to one cause.
    ModelMessages messages = history;
    ChatOptions options;
    engine->set_model_name("qwen3.5:2b");
    row.change(*engine, messages, options);
    EXPECT_EQ(engine->chat_text(messages, options), "Merhaba dünya") << row.why;
    // The count runs over all rows: it stays at 1 through the hits and rises to 2 at the changed
    // user message.
    if (!row.hit) ++expected_requests;
    EXPECT_EQ(chat_requests(), expected_requests) << row.why;
  }
}

TEST_F(OptimizedEngineTest, AfterACommunicationFailureTheSameMessagesReachTheServer) {
  auto engine = make_optimized();
  // A queued reply is used once and ahead of the route, so the next call gets the normal answer
  // again.
  server.queue_reply("POST", "/api/chat", ScriptedReply::json(R"({"error":"model is loading"})", 503));
  const QString failed = engine->chat_text(ask("selam"));
  EXPECT_TRUE(failed.startsWith(kCommunicationFailurePrefix)) << failed.toStdString();
  EXPECT_EQ(engine->chat_text(ask("selam")), "Merhaba dünya");
  // One request that failed and one that succeeded. Had the failure text been stored, the second
  // call would have replayed it and the count would be 1.
  EXPECT_EQ(chat_requests(), 2u);

  // A stream whose request fails ends with one error record; not stored.
  server.queue_reply("POST", "/api/chat", ScriptedReply::json(R"({"error":"model is loading"})", 503));
  const auto records = records_of(*engine->chat_stream(ask("bir daha")));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].content.startsWith("Error: ")) << records[0].content.toStdString();
  EXPECT_EQ(records[0].reason, "error");
  EXPECT_EQ(text_of(*engine->chat_stream(ask("bir daha"))), "Merhaba dünya");
  EXPECT_EQ(chat_requests(), 4u);
}

TEST_F(OptimizedEngineTest, ARateLimitRefusalIsNotReplayedOnceTheBlockLifts) {
  auto limiter = std::make_shared<RateLimiter>(clock);
  // One request in 60 seconds. Streams and whole replies have separate allowances: "bir" uses up
  // the one and "üç" the other, so "iki" and "dört" are refused.
  limiter->set_default_limits(1, 60);
  EngineDependencies deps;
  deps.rate_limiter = limiter;
  auto engine = make_optimized(deps);
  EXPECT_EQ(text_of(*engine->chat_stream(ask("bir"))), "Merhaba dünya");
  const auto refused = records_of(*engine->chat_stream(ask("iki")));
  EXPECT_EQ(refused, (std::vector<Record>{{kRateLimitedReply, false, ""}, {"", true, "rate_limited"}}));
  EXPECT_EQ(engine->chat_text(ask("üç")), "Merhaba dünya") << "whole replies are counted apart";
  EXPECT_EQ(engine->chat_text(ask("dört")), kRateLimitedReply);

  // Far enough to pass both the 60-second window and the block. The refused messages now get real
  // answers, which shows that the refusal was not stored under their keys.
  clock.advance(std::chrono::seconds(180));
  EXPECT_EQ(text_of(*engine->chat_stream(ask("iki"))), "Merhaba dünya");
  EXPECT_EQ(engine->chat_text(ask("dört")), "Merhaba dünya");
  // The four answered calls; the two refusals never reached the server.
  EXPECT_EQ(chat_requests(), 4u);
}

TEST_F(OptimizedEngineTest, TheLoopRecoveryTextIsNotStored) {
  EngineDependencies deps;
  // Real guards replace the pass-through ones here, since they are what turns a repeated reply
  // into the recovery text.
  deps.behavior = std::make_shared<ResponseGuards>(ResponseLimits{10, 100000, 400});
  auto engine = make_optimized(deps);
  EXPECT_EQ(engine->chat_text(ask("a")), "Merhaba dünya");
  EXPECT_EQ(engine->chat_text(ask("b")), "Merhaba dünya");
  // The messages differ, so each call reaches the model, and the third identical reply in a row is
  // replaced. Asking "c" again goes to the server once more and gets the real text, so the
  // replacement was not cached.
  EXPECT_EQ(engine->chat_text(ask("c")), kLoopRecoveryMessage);
  EXPECT_EQ(engine->chat_text(ask("c")), "Merhaba dünya");
  EXPECT_EQ(chat_requests(), 4u);
}

TEST_F(OptimizedEngineTest, AStreamThatBreaksEndsWithOneErrorRecordAndIsNotStored) {
  ScriptedReply broken;
  broken.content_type = "application/x-ndjson";
  broken.chunks = {{R"({"message":{"content":"Mer"},"done":false})"
                    "\n"},
                   {R"({"message":{"content":"haba"},"done":false})"
                    "\n"}};
  // The connection is dropped with no final record, so the engine learns of the break after two
  // pieces have already been handed out. Those stay valid, and the error follows as a third record
  // that ends the stream.
  broken.drop_after_chunks = true;
  server.queue_reply("POST", "/api/chat", broken);
  // Must exist before the stream is read, or the error line would be missed.
  test::NamedLogCapture log("core.optimized_engine");
  auto engine = make_optimized();
  const auto records = records_of(*engine->chat_stream(ask("selam")));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (Record{"Mer", false, ""}));
  EXPECT_EQ(records[1], (Record{"haba", false, ""}));
  EXPECT_TRUE(records[2].content.startsWith("Error: ")) << records[2].content.toStdString();
  EXPECT_TRUE(records[2].done);
  EXPECT_EQ(records[2].reason, "error");
  EXPECT_TRUE(log.contains("Optimized stream chat error: "));
  EXPECT_EQ(engine->cache_stats().cache_size, 0);
  EXPECT_FALSE(last_success(*monitor, "response_time"));
  EXPECT_EQ(text_of(*engine->chat_stream(ask("selam"))), "Merhaba dünya");
  EXPECT_EQ(chat_requests(), 2u);
}

// The reply is stored, and its time recorded, by the next() call that comes after the final
// record. A reader that leaves before that leaves neither behind.
TEST_F(OptimizedEngineTest, OnlyAReaderThatPullsPastTheEndStoresTheReply) {
  auto engine = make_optimized();
  {
    auto stream = engine->chat_stream(ask("selam"));
    ASSERT_TRUE(stream->next());
  }
  {
    // Up to the final record, but not past it.
    auto stream = engine->chat_stream(ask("selam"));
    // Three records are two pieces of text and the final one. The call that would return nothing
    // is the one left out.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream->next());
  }
  EXPECT_EQ(engine->cache_stats().cache_size, 0);
  EXPECT_EQ(monitor->history("response_time").size(), 0u) << "their timings stay open";

  // The stop event ends a stream part-way: not a whole reply.
  {
    auto stream = engine->chat_stream(ask("selam"));
    ASSERT_TRUE(stream->next());
    // Set after the first piece. The loop then reads to the end of the stream, so this reader does
    // pull past the end, and it is the stop that keeps the partial text out of the cache.
    engine->stop_event.set();
    while (stream->next()) {
    }
    // The event belongs to the engine, not to the stream; left set, it would also affect the next
    // chat.
    engine->stop_event.clear();
  }
  EXPECT_EQ(engine->cache_stats().cache_size, 0);

  EXPECT_EQ(text_of(*engine->chat_stream(ask("selam"))), "Merhaba dünya");
  EXPECT_EQ(engine->cache_stats().cache_size, 1);
  EXPECT_TRUE(last_success(*monitor, "response_time"));
}

TEST_F(OptimizedEngineTest, AMessageWithoutRoleIsAnswered) {
  auto engine = make_optimized();
  // The role is an empty string. The whole reply and the stream form the same key from it, so one
  // request serves both.
  const ModelMessages no_role = {ModelMessage{QString(), QStringLiteral("selam"), {}}};
  EXPECT_EQ(engine->chat_text(no_role), "Merhaba dünya");
  EXPECT_EQ(text_of(*engine->chat_stream(no_role)), "Merhaba dünya");
  EXPECT_EQ(chat_requests(), 1u);
}

TEST_F(OptimizedEngineTest, EveryCallIsTimed) {
  auto engine = make_optimized();
  engine->chat_text(ask("selam"));
  engine->chat_text(ask("selam"));
  // The text is not needed, but the stream must be drained or its timing would stay open.
  text_of(*engine->chat_stream(ask("yeni")));
  // The second "selam" is a cache hit and is measured like the others, hence three entries for two
  // requests.
  EXPECT_EQ(monitor->history("ai_chat").size(), 3u);
  EXPECT_EQ(monitor->history("response_time").size(), 3u);
  EXPECT_EQ(monitor->history("ai_chat").back().metadata.value("function", ""), "chat");
  EXPECT_EQ(engine->response_tracker().active_count(), 0u);
}

TEST_F(OptimizedEngineTest, AFailureWhileTheSystemMessageIsBuiltReachesTheCallerAndIsTimedAsFailed) {
  // Takes the constructors of the engine as they are and makes just the building of the prompt
  // fail. It is created directly because the factory returns a plain OptimizedAIEngine.
  class BrokenPrompts final : public OptimizedAIEngine {
   public:
    using OptimizedAIEngine::OptimizedAIEngine;
    QString get_system_prompt(const QString&, const std::optional<QString>&, const ordered_json&) override {
      throw std::runtime_error("prompt template unreadable");
    }
  };
  OptimizedEngineOptions options;
  options.clock = &clock;
  options.monitor = monitor;
  BrokenPrompts engine("qwen3.5:2b", nullptr, builtin_prompts(), base_deps(), options);
  // Unlike a failed request, which becomes a reply text, this exception passes through to the
  // caller. Both timings must still be closed on the way out, marked as failed.
  EXPECT_THROW(engine.chat_text(ask("selam")), std::runtime_error);
  EXPECT_FALSE(last_success(*monitor, "ai_chat"));
  EXPECT_FALSE(last_success(*monitor, "response_time"));
  // The system message is built before anything is sent, so the server sees nothing.
  EXPECT_EQ(chat_requests(), 0u);
}

TEST_F(OptimizedEngineTest, CreationTunesTheLifetimeAndTheWebSocketSwitch) {
  auto healthy = make_optimized();
  EXPECT_EQ(healthy->cache_ttl(), std::chrono::hours(1)) << "no lookups yet: a hit rate of 0";
  EXPECT_TRUE(healthy->websocket_enabled());

  // Both engines share the fixture's monitor. These high readings are in place before the second
  // engine is made, and creation is when the switch is decided.
  for (int i = 0; i < 3; ++i) {
    monitor->record_metric("cpu_usage", 99, "%");
    monitor->record_metric("memory_usage", 99, "%");
  }
  auto loaded = make_optimized();
  EXPECT_FALSE(loaded->websocket_enabled());
  EXPECT_LT(loaded->get_optimization_stats().system_health.health_score, 70);

  const ordered_json report = loaded->get_performance_report();
  EXPECT_TRUE(report.contains("ai_engine") && report.contains("performance") && report.contains("system"));
  EXPECT_EQ(report["ai_engine"]["cache_enabled"], true);
  // Nothing was queued, so the batch figures start at zero.
  EXPECT_EQ(report["ai_engine"]["batch"]["total_requests"], 0.0);
}

TEST_F(OptimizedEngineTest, TheOtherRoadsOfTheEngine) {
  auto engine = make_optimized();
  // With the WebSocket off, optimized_chat takes the way through the base engine and its cache.
  engine->enable_websocket(false);
  // optimized_chat: pieces from the base engine, then from the cache.
  auto collect = [](TextPieceStream& s) {
    QStringList out;
    while (auto p = s.next()) out << *p;
    return out;
  };
  // The first call passes on the model's two pieces and stores the reply. The second comes from
  // the cache as one piece, and "tam", called with both flags false, is a whole reply in one piece
  // that costs the second request.
  EXPECT_EQ(test::texts(collect(*engine->optimized_chat(ask("selam")))), test::texts(QStringList{"Merhab", "a dünya"}));
  EXPECT_EQ(test::texts(collect(*engine->optimized_chat(ask("selam")))), test::texts(QStringList{"Merhaba dünya"}));
  EXPECT_EQ(test::texts(collect(*engine->optimized_chat(ask("tam"), false, false))), test::texts(QStringList{"Merhaba dünya"}));
  EXPECT_EQ(chat_requests(), 2u);

  // Over the WebSocket road with nothing listening: one error piece.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  // Read before close(), because a server that no longer listens reports port 0. Taking a free
  // port and giving it up again yields an address where a connection should be refused.
  const quint16 port = closed.serverPort();
  closed.close();
  OptimizedEngineOptions options;
  options.clock = &clock;
  options.monitor = monitor;
  options.websocket_url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(port);
  auto ws_engine = create_optimized_engine("qwen3.5:2b", nullptr, builtin_prompts(), base_deps(), options);
  ws_engine->enable_websocket(true);
  EXPECT_EQ(collect(*ws_engine->optimized_chat(ask("ws"))),
            (QStringList{"Error: WebSocket connection is not available"}));
  // The attempt counts as WebSocket use even though it ended in an error.
  EXPECT_EQ(ws_engine->optimization_metrics().websocket_used, 1);

  // The batch queue answers through the engine's own chat.
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<BatchResponse> response;
  const QString id = engine->chat_with_callback(ask("devam"), [&](const BatchResponse& r) {
    std::lock_guard lock(mutex);
    response = r;
    answered.notify_all();
  });
  // The answer may arrive before this line. The predicate checks the stored response, so an early
  // notification is not lost.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(60), [&] { return response.has_value(); }));
  EXPECT_EQ(response->request_id, id);
  EXPECT_TRUE(response->success);
  EXPECT_EQ(response->content, "Merhaba dünya");

  engine->clear_all_caches();
  EXPECT_EQ(engine->cache_stats().cache_size, 0);
}

// optimized_chat's own figures: every request counts, and the mean time
// takes in each request read to its end (a reader that stops early adds no
// time, though its request counts).
TEST_F(OptimizedEngineTest, OptimizedChatKeepsARunningMeanOfItsRequests) {
  auto engine = make_optimized();
  engine->enable_websocket(false);
  // All four figures are doubles, so the expected JSON needs 0.0 and not 0.
  EXPECT_EQ(engine->get_performance_metrics().to_json(),
            (ordered_json{{"total_requests", 0.0}, {"cache_hits", 0.0}, {"avg_response_time", 0.0},
                          {"connection_time", 0.0}}));
  struct Step {
    const char* message;
    std::chrono::milliseconds wait;  // the clock moves this much after the first piece
    bool read_to_end;
    double total;
    double mean;
  } steps[] = {
      {"selam", std::chrono::seconds(2), true, 1, 2.0},    // from the model
      {"selam", std::chrono::seconds(0), true, 2, 1.0},    // from the cache
      {"başka", std::chrono::seconds(9), false, 3, 1.0},   // abandoned
      {"devam", std::chrono::seconds(4), true, 4, 1.75},   // (1.0 x 3 + 4) / 4
  };
  for (const auto& s : steps) {
    auto stream = engine->optimized_chat(ask(s.message));
    ASSERT_TRUE(stream->next().has_value()) << s.message;
    // The clock moves while the stream is open, so the wait is the whole measured time of the
    // request.
    clock.advance(s.wait);
    if (s.read_to_end) {
      while (stream->next()) {
      }
      // Asking again after the end must not record the request a second time, which would shift
      // the mean.
      EXPECT_FALSE(stream->next().has_value()) << "the end is counted once";
    }
    const PerformanceMetrics m = engine->get_performance_metrics();
    EXPECT_DOUBLE_EQ(m.total_requests, s.total) << s.message;
    EXPECT_DOUBLE_EQ(m.avg_response_time, s.mean) << s.message;
    // Stays zero although the second step was answered from the cache: hits are not counted in
    // these figures but in optimization_metrics().
    EXPECT_EQ(m.cache_hits, 0.0);
    EXPECT_EQ(m.connection_time, 0.0);
  }
  // The engine's chat is no request of optimized_chat.
  engine->chat_text(ask("sadece sohbet"));
  EXPECT_DOUBLE_EQ(engine->get_performance_metrics().total_requests, 4);
}
