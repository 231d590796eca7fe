// Closing the editor's completion while a Ctrl+Space waits on a model that
// does not answer, with a chat turn streaming on the same engine: the
// completion's call ends on its own event, every worker is joined, and the
// turn goes on untouched. Runs under ThreadSanitizer with the concurrent
// suites.
#include <gtest/gtest.h>

#include <future>

#include "core/engine/engine_completion_chat.h"
#include "core/assist/autocomplete/completion_manager.h"
#include "core/engine/engine_fixture.h"
#include "support/completion_fakes.h"
#include "support/fake_ui.h"

namespace zelo::test {
namespace {

using namespace std::chrono_literals;
using assist::autocomplete::AICompletionEngine;
using assist::autocomplete::CompletionManager;
using engine::EngineCompletionChat;

std::string chunk(const std::string& content, bool done) {
  nlohmann::ordered_json record = {{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}};
  if (done) record["done_reason"] = "stop";
  return record.dump() + "\n";
}

class CompletionShutdownConcurrentTest : public EngineTest {};

TEST_F(CompletionShutdownConcurrentTest, ClosingEndsTheStalledCompletionAndLeavesTheTurn) {
  common::StopEvent completion_arrived, turn_may_finish;
  server.route("POST", "/api/chat", [&](const RecordedRequest& request) {
    ScriptedReply reply;
    if (request.body.find("Complete this") != std::string::npos) {
      // The completion's model: it takes the request and never answers.
      completion_arrived.set();
      reply.chunks.push_back({R"({"message":{"content":"late"},"done":true})", 3'600'000});
      return reply;
    }
    // The turn: streams once the test lets it.
    turn_may_finish.wait();
    reply.content_type = "application/x-ndjson";
    reply.chunks = {{chunk("turn ", false), 0}, {chunk("reply", false), 0}, {chunk("", true), 0}};
    return reply;
  });
  auto engine = make_engine();
  auto turn = std::async(std::launch::async, [&] {
    QString text;
    auto stream = engine->chat_stream(engine::ModelMessages{engine::ModelMessage::user("build it")});
    while (auto c = stream->next()) text += c->content.value_or(QString());
    return text;
  });
  // Lets the turn end on every road out of the test, before it is waited for.
  struct Release {
    common::StopEvent& event;
    ~Release() { event.set(); }
  } release{turn_may_finish};

  FakeClock clock;
  auto scheduler = std::make_shared<FakeScheduler>(clock);
  FakeEditorPort port;
  port.load("import os\nos.pa|", "/p/a.py");
  RecordingListView view;
  auto manager = std::make_unique<CompletionManager>(assist::autocomplete::CompletionManagerParts{
      &port, &view, scheduler,
      std::make_shared<AICompletionEngine>(std::make_shared<EngineCompletionChat>(*engine), 10), nullptr});
  manager->request_manual_completion();
  ASSERT_TRUE(completion_arrived.wait(60s));

  // Far below the ten minutes the stalled call would otherwise wait.
  auto closed = std::async(std::launch::async, [&] { manager->destroy(); });
  ASSERT_EQ(closed.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(manager->live_workers(), 0u);
  EXPECT_FALSE(engine->stop_event.is_set());
  EXPECT_EQ(scheduler->pending(), 0u);

  turn_may_finish.set();
  ASSERT_EQ(turn.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(turn.get(), "turn reply");
  EXPECT_EQ(view.shows, 0);
}

}  // namespace
}  // namespace zelo::test
