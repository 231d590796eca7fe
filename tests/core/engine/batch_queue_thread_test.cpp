// The chat batch queue: priorities from the last user message, the tuner,
// and the worker running batches through a real engine (every request
// answered exactly once). The suites that run threads say so in their names
// and answer in memory; one batch also goes to a loopback local server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <set>
#include <mutex>

#include "core/engine/smart_batch_processor.h"
#include "engine_fixture.h"

using namespace zelo;
using namespace zelo::engine;
using nlohmann::ordered_json;
using test::ScriptedReply;
using test::ask;

namespace {

// Responses by request id, with a wait for a count.
class Answers {
 public:
  // The returned function captures this, so the object must outlive every call of it. One Answers
  // can serve many requests, as responses are told apart by their id.
  std::function<void(const BatchResponse&)> callback(std::function<void()> extra = nullptr) {
    return [this, extra](const BatchResponse& r) {
      {
        // The lock covers only the recording. It is released before the waiter is woken and before
        // extra runs, so an extra that throws leaves its answer already counted.
        std::lock_guard lock(mutex_);
        responses_.push_back(r);
        ++calls_[r.request_id];
      }
      changed_.notify_all();
      if (extra) extra();
    };
  }
  // False when `count` answers have not come within a generous limit.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so answers that came before the call count too.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return responses_.size() >= count; });
  }
  // Returns a copy taken under the lock, so a test can loop over it while the worker may still be
  // adding answers.
  std::vector<BatchResponse> responses() const {
    std::lock_guard lock(mutex_);
    return responses_;
  }
  std::map<QString, int> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BatchResponse> responses_;
  // Counted per id, because a total alone cannot tell one request answered twice from two answered
  // once.
  std::map<QString, int> calls_;
};

}  // namespace

// Runs each row through both steps, message to class and class to priority. A given priority of 0
// becomes 8 for a continuation and 3 for a simple command, while a given 9 stays 9. Length matters
// as well: "add a footer" has 12 characters and is a simple command, but the create row has 31 and
// falls to GENERAL.
TEST(BatchQueueThreadRules, PriorityFromTheLastMessage) {
  struct Row {
    const char* why;
    ModelMessages messages;
    int given;
    RequestClass cls;
    int priority;
  } rows[] = {
      {"no messages", {}, 0, RequestClass::UNKNOWN, 0},
      {"devam is a continuation", ask("Devam et lütfen"), 0, RequestClass::CONTINUATION, 8},
      {"keep going", ask("ok, keep going with the rest of the plan and the tests"), 9, RequestClass::CONTINUATION, 9},
      {"a short add", ask("add a footer"), 0, RequestClass::SIMPLE_COMMAND, 3},
      {"create, but 30 characters or more", ask("create a page with a big header"), 0, RequestClass::GENERAL, 0},
      {"long", ask(QString(101, QChar('x'))), 0, RequestClass::COMPLEX_REQUEST, 0},
      {"a fix", ask("please fix the login form"), 0, RequestClass::DEBUG_COMMAND, 0},
      {"the model spoke last", {ModelMessage::user("devam"), ModelMessage::assistant("tamam")}, 0,
       RequestClass::GENERAL, 0},
  };
  for (const auto& row : rows) {
    const RequestClass cls = SmartBatchProcessor::classify_request(row.messages);
    EXPECT_EQ(common::name_of(cls), common::name_of(row.cls)) << row.why;
    // Uses the class just computed, not the expected one, so a wrong class can fail this check as
    // well.
    EXPECT_EQ(SmartBatchProcessor::smart_priority(cls, row.given), row.priority) << row.why;
  }
}

class BatchQueueThreadTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    EngineDependencies deps;
    deps.provider_router = std::make_shared<test::EchoRouter>("echo:");
    engine = make_engine("qwen3.5:2b", deps);
  }

  // A queue whose collection would wait an hour: only a full batch or an
  // urgent request ends it.
  std::unique_ptr<SmartBatchProcessor> make_queue(int batch_size = 5, double timeout = 3600) {
    return std::make_unique<SmartBatchProcessor>(*engine, batch_size, timeout, 3);
  }

  std::unique_ptr<AIEngine> engine;
  Answers answers;
};

// With room for five requests and an hour to collect them, the 60 second limit of wait_for can
// only be met if the urgent request cuts the collection short. "devam" is urgent because it ranks
// as a continuation, priority 8 in the table above.
TEST_F(BatchQueueThreadTest, ALoneUrgentRequestRunsWithoutTheCollectionWait) {
  auto queue = make_queue();
  queue->start();
  const QString id = queue->add_smart_request(ask("devam"), answers.callback());
  ASSERT_TRUE(answers.wait_for(1));
  const BatchResponse response = answers.responses().front();
  EXPECT_EQ(response.request_id, id);
  EXPECT_TRUE(response.success);
  EXPECT_EQ(response.content, "echo:devam") << "the text of every chunk";
  EXPECT_FALSE(response.error);
  queue->stop();
  // An answer having arrived does not show that the counts are final, so the queue is stopped
  // before they are read.
  const BatchMetrics metrics = queue->get_metrics();
  EXPECT_EQ(metrics.individual_requests, 1);
  EXPECT_EQ(metrics.batched_requests, 0);
  EXPECT_EQ(metrics.total_requests, 1);
}

TEST_F(BatchQueueThreadTest, AFullBatchRunsInParallelAndEachIsAnsweredOnce) {
  auto queue = make_queue(5);
  // Queued before the start, so the worker finds a full batch of five at its first collection and
  // has no reason to wait.
  for (int i = 0; i < 5; ++i) queue->add_smart_request(ask(QStringLiteral("soru %1 nedir").arg(i)), answers.callback());
  queue->start();
  ASSERT_TRUE(answers.wait_for(5));
  queue->stop();
  std::set<QString> texts;
  for (const auto& r : answers.responses()) {
    EXPECT_TRUE(r.success);
    texts.insert(r.content);
  }
  // Five different texts show that no reply was lost or handed to the wrong request.
  EXPECT_EQ(texts.size(), 5u);
  EXPECT_TRUE(texts.count("echo:soru 3 nedir"));
  for (const auto& [id, calls] : answers.calls()) EXPECT_EQ(calls, 1) << id.toStdString();
  const BatchMetrics metrics = queue->get_metrics();
  EXPECT_EQ(metrics.batched_requests, 5);
  EXPECT_EQ(metrics.batch_efficiency, 1.0);
  EXPECT_GT(metrics.avg_batch_time, 0);
}

// Three requests do not fill a batch of five, so only the urgent one can end the wait. It must
// take the two ordinary ones along, which is why all three count as batched.
TEST_F(BatchQueueThreadTest, AnUrgentRequestEndsTheCollection) {
  auto queue = make_queue(5);
  queue->add_smart_request(ask("nedir bu dosya"), answers.callback());
  queue->add_smart_request(ask("bunu açıkla bana"), answers.callback());
  queue->add_smart_request(ask("devam"), answers.callback());
  queue->start();
  ASSERT_TRUE(answers.wait_for(3));
  queue->stop();
  EXPECT_EQ(queue->get_metrics().batched_requests, 3);
}

TEST_F(BatchQueueThreadTest, ClearingTheQueueAnswersNothing) {
  auto queue = make_queue();
  for (int i = 0; i < 3; ++i) queue->add_smart_request(ask(QStringLiteral("bekleyen %1 nedir").arg(i)), answers.callback());
  queue->clear_queue();
  EXPECT_EQ(queue->queued(), 0u);
  queue->start();
  // Doubles as a probe: once this urgent request is answered the worker has run a collection, and
  // any request that survived the clearing would have had its chance to show up.
  queue->add_smart_request(ask("devam"), answers.callback());
  ASSERT_TRUE(answers.wait_for(1));
  queue->stop();
  ASSERT_EQ(answers.responses().size(), 1u);
  EXPECT_EQ(answers.responses()[0].content, "echo:devam");
}

// Each throwing callback records its answer first. If the worker took the exception for a failed
// chat and reported it through the same callback, the count for that id would reach 2.
TEST_F(BatchQueueThreadTest, ACallbackThatThrowsIsNotCalledAgain) {
  auto queue = make_queue(2);
  queue->add_smart_request(ask("ilk soru nedir"), answers.callback([] { throw std::runtime_error("UI gone"); }));
  queue->add_smart_request(ask("ikinci soru nedir"), answers.callback());
  queue->start();
  ASSERT_TRUE(answers.wait_for(2));
  // An int is not a std::exception, so a handler for that type alone would miss it, and an
  // exception that leaves a thread's function ends the whole process.
  queue->add_smart_request(ask("devam"), answers.callback([] { throw 42; }));
  ASSERT_TRUE(answers.wait_for(3));
  // Answered only if the worker outlived both exceptions.
  queue->add_smart_request(ask("devam et"), answers.callback());
  ASSERT_TRUE(answers.wait_for(4));
  queue->stop();
  EXPECT_EQ(answers.responses().size(), 4u);
  for (const auto& [id, calls] : answers.calls()) EXPECT_EQ(calls, 1) << id.toStdString();
  // A throwing callback must not turn a chat that worked into a failed response.
  for (const auto& r : answers.responses()) EXPECT_TRUE(r.success);
}

TEST_F(BatchQueueThreadTest, AChatThatFailsIsAFailedResponse) {
  class BrokenPrompts final : public AIEngine {
   public:
    using AIEngine::AIEngine;
    // Throws while the prompt is being prepared, so the failure comes from inside the engine and
    // not from a server reply.
    QString get_system_prompt(const QString&, const std::optional<QString>&, const ordered_json&) override {
      throw std::runtime_error("prompt template unreadable");
    }
  };
  BrokenPrompts broken("qwen3.5:2b", nullptr, builtin_prompts(), base_deps());
  // Built directly, since make_queue is tied to the fixture's echo engine.
  SmartBatchProcessor queue(broken, 5, 3600, 2);
  queue.start();
  queue.add_smart_request(ask("devam"), answers.callback());
  ASSERT_TRUE(answers.wait_for(1));
  queue.stop();
  const BatchResponse r = answers.responses().front();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.content, "");
  // The exception's own text must reach the caller. With value_or, a missing error shows up as an
  // ordinary mismatch.
  EXPECT_EQ(r.error.value_or(""), "prompt template unreadable");
}

TEST_F(BatchQueueThreadTest, StoppingLeavesWaitingRequestsForTheNextStart) {
  auto queue = make_queue(5);
  queue->start();
  // Neither urgent nor enough to fill the batch, so it is still unanswered when stop is called.
  // Whether or not the worker has already picked it up by then, it must be counted as queued
  // afterwards.
  queue->add_smart_request(ask("bekle bir dakika"), answers.callback());
  queue->stop();
  EXPECT_FALSE(queue->is_running());
  EXPECT_EQ(queue->queued(), 1u);
  EXPECT_TRUE(answers.responses().empty());
  // Ends the collection after the restart; the second answer can only come from the request left
  // over from the first run.
  queue->add_smart_request(ask("devam"), answers.callback());
  queue->start();
  ASSERT_TRUE(answers.wait_for(2));
}

TEST(BatchQueueThreadRules, TheTunerStaysWithinTwoAndTen) {
  struct Row {
    double efficiency;
    int size;
    int tuned;
  } rows[] = {{0.9, 10, 10}, {0.9, 5, 6}, {0.3, 2, 2}, {0.3, 5, 4}, {0.6, 7, 7}, {0.8, 7, 7}, {0.5, 7, 7}};
  for (const auto& row : rows) {
    EXPECT_EQ(SmartBatchProcessor::tuned_batch_size(row.size, row.efficiency), row.tuned)
        << row.efficiency << " " << row.size;
  }
}

// Adds nothing to EngineTest, so the echo router of the other fixture is not installed and chats
// go to the local server.
class BatchQueueLocalServerTest : public test::EngineTest {};

TEST_F(BatchQueueLocalServerTest, ABatchAgainstTheLocalServer) {
  // "echo:" and the last user message, in two text records.
  server.route("POST", "/api/chat", [](const test::RecordedRequest& r) {
    const auto body = ordered_json::parse(r.body);
    // Takes the last message, as others such as a system prompt may come before it.
    const std::string last = body["messages"].back()["content"].get<std::string>();
    // The text is split over two records, so the expected "echo:birinci soru nedir" appears only
    // if the chunks are joined in order. The third record carries no text and ends the stream.
    return ScriptedReply::ndjson({ordered_json{{"message", {{"content", "echo:"}}}}.dump(),
                                  ordered_json{{"message", {{"content", last}}}}.dump(),
                                  R"({"done":true,"done_reason":"stop"})"});
  });
  auto engine = make_engine();
  SmartBatchProcessor queue(*engine, 2, 3600, 2);
  Answers answers;
  queue.add_smart_request(ask("birinci soru nedir"), answers.callback());
  queue.add_smart_request(ask("ikinci soru nedir"), answers.callback());
  queue.start();
  ASSERT_TRUE(answers.wait_for(2));
  queue.stop();
  std::set<QString> texts;
  for (const auto& r : answers.responses()) texts.insert(r.content);
  // Compared as a set, because the two chats may finish in either order.
  EXPECT_EQ(texts, (std::set<QString>{"echo:birinci soru nedir", "echo:ikinci soru nedir"}));
  // One HTTP request per question: the batch is not merged into a single chat, and nothing is sent
  // twice.
  EXPECT_EQ(server.request_count("/api/chat"), 2u);
}
