// A READ_FILE reply through the whole turn: a model server on the loopback
// answers the first request with a read, and the follow-up request the turn
// sends by itself carries the file's content and the post-read prompt. A
// re-read gives the repeated-read prompt, which reaches the model as well,
// and a Stop keeps it from starting.
#include <gtest/gtest.h>

#include "core/agent/atomic_reply_executor.h"
#include "core/turn/path_keys.h"
#include "core/agent/read_tool.h"
#include "core/agent/truncation_recovery.h"
#include "core/agent/cutoff_continuations.h"
#include "core/agent/search_replace_fallback.h"
#include "core/agent/terminal_tool_steps.h"
#include "core/engine/ai_engine.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/ollama_client.h"
#include "core/session/created_files_log.h"
#include "recording_agent_ui.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/turn_harness.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// Scripts what the model server answers, runs a user turn against it and then reads the recorded
// requests to see what the later turns sent. send() prepares the shared state and history and
// enters the turn on the calling thread. The READ_FILE in the reply goes from the executor to the
// read tool, and the follow-up it causes runs on a worker through the same turn engine. The tests
// therefore wait for the diagnostics lines, which count finished turns, and stop the workers
// before they look at requests or state.
std::string reply_body(const std::string& content) {
  // The reply has the form of a streamed Ollama chat, one JSON object a line. The text comes with
  // done false, and an empty message with done true and the stop reason then closes it as a
  // normally finished reply.
  const json part = {{"message", {{"role", "assistant"}, {"content", content}}}, {"done", false}};
  const json done = {{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}, {"done_reason", "stop"}};
  return part.dump() + "\n" + done.dump() + "\n";
}

test::ScriptedReply ndjson(const std::string& content) {
  test::ScriptedReply reply;
  reply.content_type = "application/x-ndjson";
  reply.body = reply_body(content);
  return reply;
}

// The path has to match the file the fixture's constructor writes; otherwise the read would end as
// a missing file.
const std::string kRead =
    R"(<call name="READ_FILE"><parameter name="file_path">src/app.js</parameter></call>)";

class ReadFollowupTurnTest : public test::TempProjectTest {
 protected:
  // Wires a real turn engine, executor, read tool and HTTP client to the loopback server. The
  // order matters because the parts are joined by raw pointers: chat needs the model, cutoffs
  // needs recovery, the executor needs the tool, and the turn needs the executor and cutoffs.
  ReadFollowupTurnTest() {
    project.write("src/app.js", "const answer = 42;\n");
    engine::EngineDependencies deps;
    deps.ollama = std::make_shared<engine::OllamaClient>(engine::http::default_http_transport(),
                                                         QString::fromStdString(server.base_url()));
    // The lambda ignores its arguments, so the limits are the same for whatever model is asked
    // about.
    deps.model_limits = [](const QString&, int64_t, int64_t) { return std::pair<int64_t, int64_t>{8192, 1024}; };
    model = std::make_unique<engine::AIEngine>(QStringLiteral("qwen3.5:2b"), nullptr, nullptr, deps);
    chat = std::make_unique<AIEngineChat>(*model);
    // Filled just up to followups; the remaining services keep their defaults here, while the
    // executor below gets the full set.
    recovery = std::make_unique<TruncationRecovery>(
        ExecutorServices{&state, &history, &ui, &files, &completion, &quality, &followups}, CutoffPorts{});
    cutoffs = std::make_unique<CutoffContinuationTurns>(
        CutoffContinuationDeps{&state, chat.get(), &completion, &followups, recovery.get(), {}});

    ReadToolDeps reads;
    reads.state = &state;
    reads.history = &history;
    reads.ui = &ui;
    reads.files = &files;
    reads.completion = &completion;
    reads.quality = &quality;
    reads.followups = &followups;
    reads.keys = &keys;
    // This is the cache that send() also hands to on_send, so the tool and the start of a request
    // work on the same set of missing files.
    reads.failed_reads = &model->failed_reads_cache;
    tool = std::make_unique<ReadTool>(reads);
    // The services are given by position, so this list has to follow the order of the struct's
    // fields.
    executor = std::make_unique<AtomicReplyExecutor>(ExecutorServices{
        &state, &history, &ui, &files, &completion, &quality, &followups, &keys, &fallback, &terminal, tool.get(),
        &created});
    TurnEngineDeps turn_deps;
    turn_deps.engine = chat.get();
    turn_deps.state = &state;
    turn_deps.history = &history;
    turn_deps.ui = &ui;
    turn_deps.workers = &workers;
    turn_deps.mirror = &mirror;
    turn_deps.completion = &completion;
    turn_deps.executor = executor.get();
    turn_deps.cutoffs = cutoffs.get();
    turn_deps.context = &context;
    turn_deps.followups = &followups;
    turn_deps.quality = &quality;
    turn_deps.store_project_snapshot = [] { return std::optional<QString>(); };
    turn = std::make_unique<TurnEngine>(std::move(turn_deps));
  }
  // Members are destroyed in reverse order, so turn, executor and tool would go before the workers
  // that may still be using them. Stopping the threads here comes before all of that.
  ~ReadFollowupTurnTest() override { workers.stop_all(); }

  // The request is opened first and the prompt stored in the history before the turn starts. The
  // call returns after the first turn, while follow-ups go on on the workers, so a caller has to
  // wait for them.
  void send(const QString& prompt) {
    state.on_send(prompt, requirements::RequestSpec{}, model->failed_reads_cache);
    state.on_send_prompt();
    history.append_numbered(session::ChatMessage::user_turn(prompt, "builder", QString(), std::nullopt, std::nullopt, 1));
    state.on_request_turn_start();
    turn->_ai_chat_task(TurnEntry{prompt, QStringLiteral("builder"), std::nullopt, std::nullopt}, shutdown);
  }
  // The messages of the n-th request the model server received.
  json messages_of(size_t n) const {
    // n counts from 0, so 1 is the first follow-up request. at() throws if the server received
    // fewer.
    const auto requests = server.requests();
    return json::parse(requests.at(n).body)["messages"];
  }

  test::LoopbackHttpServer server;
  workspace::FileManager files{project.path()};
  turn::AgentState state;
  session::ChatHistory history;
  test::RecordingAgentUi ui;
  WorkerThreads workers;
  WindowMirror mirror;
  test::FakeCompletionServices completion;
  turn::PathKeys keys{{&state, &files, &history, [] { return QString(); }}};
  TurnQuality quality{{&state, &completion, &keys, &history, &ui}};
  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  FollowupController followups{{&state, &completion, &keys, &workers, &scheduler}};
  std::unique_ptr<engine::AIEngine> model;
  std::unique_ptr<AIEngineChat> chat;
  std::unique_ptr<TruncationRecovery> recovery;
  std::unique_ptr<CutoffContinuationTurns> cutoffs;
  test::FakeTurnContext context;
  NullSearchReplaceFallback fallback;
  NullTerminalToolSteps terminal;
  session::CreatedFilesLog created;
  std::unique_ptr<ReadTool> tool;
  std::unique_ptr<AtomicReplyExecutor> executor;
  std::unique_ptr<TurnEngine> turn;
  common::StopEvent shutdown;
};

TEST_F(ReadFollowupTurnTest, TheFollowUpRequestCarriesTheReadAndThePostReadPrompt) {
  server.queue_reply("POST", "/api/chat", ndjson("Let me look. " + kRead));
  server.queue_reply("POST", "/api/chat", ndjson("I have seen it."));
  send(QStringLiteral("what is the answer in app.js?"));
  // The count of 2 covers the user's turn and the follow-up, which nothing in the test starts.
  ASSERT_TRUE(ui.wait_for("diagnostics|500", 2, 20s)) << "the follow-up turn ran by itself";
  // With the workers stopped no further request can arrive, so the count below is final.
  workers.stop_all();
  ASSERT_EQ(server.request_count("/api/chat"), 2u);
  const json messages = messages_of(1);
  QStringList contents;
  for (const json& m : messages) contents << QString::fromStdString(m["content"].get<std::string>());
  const QString all = contents.join("\n---\n");
  // The file ends with a line feed and the layout adds its own before the closing fence, hence the
  // blank line after the code.
  EXPECT_TRUE(all.contains("[READ_FILE_RESULT] src/app.js\n```js\nconst answer = 42;\n\n```")) << all.toStdString();
  // The prompt has to be the last message, after the read result it speaks about.
  EXPECT_TRUE(contents.last().startsWith("File read completed.")) << contents.last().toStdString();
  EXPECT_TRUE(contents.last().contains("src/app.js"));
}

TEST_F(ReadFollowupTurnTest, ARereadPromptReachesTheModelAndStopEndsIt) {
  // Three replies for three turns: the first reads, the first follow-up reads the same file again,
  // and the second follow-up answers in plain text, which ends the chain.
  server.queue_reply("POST", "/api/chat", ndjson(kRead));
  server.queue_reply("POST", "/api/chat", ndjson(kRead));
  server.queue_reply("POST", "/api/chat", ndjson("Editing now."));
  send(QStringLiteral("fix app.js"));
  ASSERT_TRUE(ui.wait_for("diagnostics|500", 3, 20s));
  workers.stop_all();
  ASSERT_EQ(server.request_count("/api/chat"), 3u);
  const json messages = messages_of(2);
  const QString last = QString::fromStdString(messages.back()["content"].get<std::string>());
  EXPECT_TRUE(last.startsWith("Repeated file already read.")) << last.toStdString();
  EXPECT_EQ(state.consecutive_followups(), 2) << "both follow-ups were counted";
}

TEST_F(ReadFollowupTurnTest, AStopKeepsARereadFollowUpFromReachingTheModel) {
  state.on_send(QStringLiteral("fix app.js"), requirements::RequestSpec{}, model->failed_reads_cache);
  state.on_send_prompt();
  // The Stop has to fall between the opening of the request and the turn, so send() cannot be used
  // here. The entry below plays a follow-up that was already on its way.
  EXPECT_TRUE(state.on_stop());
  turn->_ai_chat_task(TurnEntry{QStringLiteral("Repeated file already read.\n\nRE-READ RECOVERY MODE:"),
                                QStringLiteral("builder"), std::nullopt, std::nullopt},
                      shutdown);
  EXPECT_EQ(server.request_count("/api/chat"), 0u);
  // The turn ends early but still gives the input back, so the user is not left with a disabled
  // window.
  EXPECT_EQ(ui.lines().last(), QStringLiteral("enable"));
}

}  // namespace
}  // namespace zelo::agent
