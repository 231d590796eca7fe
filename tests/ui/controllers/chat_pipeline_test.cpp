// The chat controller's own send pipeline over the window's live roads: the
// send road, the follow-up slot, the reply executor and the turn's
// questions under the turn lock, the todo steps, the engine's question
// manager; the parameter encoding; and its request road that reports its
// progress.
#include <gtest/gtest.h>

#include <QFile>
#include <future>
#include <mutex>

#include "core/agent/recording_turn_entry.h"
#include "core/agent/turn_engine.h"
#include "core/agent/turn_services_rig.h"
#include "core/engine/ai_engine.h"
#include "core/engine/chat_stream.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/ollama_client.h"
#include "core/config/settings_access.h"
#include "core/protocol/tool_call_format.h"
#include "core/services/app_services.h"
#include "core/tracking/ai_operation_tracker.h"
#include "core/tracking/interactive_options_manager.h"
#include "fake_window.h"
#include "support/file_gateway_fakes.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/controllers/chat_controller.h"

namespace zelo::ui::controllers {
namespace {

using nlohmann::ordered_json;
using tracking::ProgressStage;
using tracking::ProgressState;

// The order of the bases matters: the temporary project has to exist before the rig is built on
// its path.
class ChatPipelineTest : public test::TempProjectTest, public test::TurnServicesRig {
 protected:
  ChatPipelineTest() : TurnServicesRig(project.path()) {
    window.files = &files;
    window.engine = &engine;
    // The roads lead to the turn's services, the recording interface and the workers. Tests assign
    // an empty value later to play a window that has none of them.
    window.roads = {services.get(), &ui, &workers};
  }

  // Waits for the pipeline's workers to end on their own (none waits for
  // anything the test still holds), then joins them. Stopping them first
  // would cancel a worker still on its way to the turn lock.
  void finish_work() {
    EXPECT_TRUE(test::wait_until([&] { return workers.running() == 0; })) << "a pipeline worker never ended";
    workers.stop_all();
  }

  // A file that can't be opened reads as an empty string, so "not written yet" can be checked
  // without a separate existence test.
  QString project_file(const QString& name) const {
    QFile file(project.file(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  FakeWindow window;
  ChatController controller{engine, files, window};
};

// The reply carries one file operation and one question, so a test can tell which of them a given
// road carried out.
const QString kWriteReply = QStringLiteral(
    "Writing it.\n<call name=\"WRITE_FILE\"><parameter name=\"file_path\">notes.txt</parameter>"
    "<parameter name=\"content\">hello from the reply</parameter></call>\n"
    "<call name=\"ask_user_option\"><parameter name=\"question\">Next?</parameter>"
    "<parameter name=\"options\">[{\"id\": \"a\", \"label\": \"Styles\"}]</parameter></call>");

TEST_F(ChatPipelineTest, ARequestGoesToTheSendRoadAndAContinuationToTheFollowUpSlot) {
  EXPECT_TRUE(controller.send_message(QStringLiteral("make a page")));
  EXPECT_TRUE(window.calls.contains(QStringLiteral("send|make a page")));

  test::RecordingTurnEntry turn;
  // The slot hands its prompt to this recording turn, which lets the test see the prompt without a
  // model behind it.
  services->followups().attach_turn(&turn);
  window.calls.clear();
  ASSERT_TRUE(controller.continue_generation(QStringLiteral("...cut here")));
  ASSERT_TRUE(turn.wait_for(1));
  // The cut text passed in does not appear in the prompt. The turn gets exactly what the engine
  // builds for a continuation.
  EXPECT_EQ(turn.prompts(), QStringList{engine._build_continuation_base_prompt()})
      << "the engine's continuation prompt, as a follow-up turn";
  EXPECT_TRUE(window.calls.isEmpty()) << "a continuation never goes through the input";

  // The slot stays claimed until a turn starts: a second one is refused.
  EXPECT_FALSE(controller.send_message(QStringLiteral("more"), ordered_json{{"is_continuation", true}}));

  // Without the turn's services there is nowhere to continue.
  window.roads = {};
  // The same call that succeeded above now returns false, so the caller learns that nothing was
  // started.
  EXPECT_FALSE(controller.continue_generation(QString()));
}

TEST_F(ChatPipelineTest, TheRepliesOperationsRunThroughTheExecutorOnceTheTurnLockIsFree) {
  // The test plays a running turn by holding the lock itself. The call below must return at once
  // all the same, since the waiting is done on a worker; if it waited here, the test would
  // deadlock.
  std::unique_lock held(services->turn().turn_lock());
  ASSERT_TRUE(controller._execute_atomic_operations(kWriteReply));
  // This check can't race with the worker, because the lock is still held by the test.
  EXPECT_TRUE(project_file(QStringLiteral("notes.txt")).isEmpty()) << "a running turn holds the lock";
  // The lock has to go before finish_work, or the worker could not end and the wait would run out.
  held.unlock();
  finish_work();
  EXPECT_EQ(project_file(QStringLiteral("notes.txt")), QStringLiteral("hello from the reply"));
  EXPECT_EQ(ui.matching(QStringLiteral("question|")), QStringList{QStringLiteral("question|Next?|a=Styles")});

  // A reply of nothing but white space is refused before any work is queued, so false means the
  // same as with no roads: no worker will follow.
  EXPECT_FALSE(controller._execute_atomic_operations(QStringLiteral("  \n"))) << "nothing to run";
  window.roads = {};
  EXPECT_FALSE(controller._execute_atomic_operations(kWriteReply)) << "no turn to run it";
}

TEST_F(ChatPipelineTest, ATodoListGoesToTheTodoSteps) {
  ASSERT_TRUE(controller._process_todo_list(QStringLiteral("1. Build the page\n2. Add the styles")));
  finish_work();
  // Only the start of the line is matched, so the check doesn't depend on how the list itself is
  // laid out.
  EXPECT_FALSE(ui.matching(QStringLiteral("update|✅ Todo list updated:")).isEmpty()) << ui.lines().join('\n').toStdString();
  EXPECT_FALSE(controller._process_todo_list(QString()));
}

TEST_F(ChatPipelineTest, AReplysQuestionsAndTheCompletionCheckRunUnderTheTurnLock) {
  // The lock is held for the same reason as in the executor test: the questions must stay unasked
  // until it is released.
  std::unique_lock held(services->turn().turn_lock());
  ASSERT_TRUE(controller._parse_and_execute_interactive_calls(kWriteReply));
  EXPECT_TRUE(ui.matching(QStringLiteral("question|")).isEmpty()) << "a running turn holds the lock";
  held.unlock();
  // Waits without stopping the workers, since more work is given to them below. finish_work is
  // kept for the last step.
  ASSERT_TRUE(test::wait_until([&] { return workers.running() == 0; }));
  EXPECT_EQ(ui.matching(QStringLiteral("question|")), QStringList{QStringLiteral("question|Next?|a=Styles")});
  // This is the reply whose file operation the executor does carry out. Here the WRITE_FILE call
  // is passed over and only ask_user_option is acted on.
  EXPECT_TRUE(project_file(QStringLiteral("notes.txt")).isEmpty()) << "only the questions are read";
  EXPECT_FALSE(controller._parse_and_execute_interactive_calls(QStringLiteral(" \n")));

  // The task names a file that the step above left unwritten, which gives the first completion
  // check an open task to find.
  ASSERT_TRUE(controller._process_todo_list(QStringLiteral("1. Create notes.txt")));
  ASSERT_TRUE(test::wait_until([&] { return workers.running() == 0; }));
  // The task is judged from the disk: without the file it stays open.
  const QString stopped = QStringLiteral("update|\n🛑 AI generation stopped: All tasks completed successfully.\n|system");
  // True says only that the check was started. Its outcome shows afterwards, in the lines and in
  // the stop event.
  ASSERT_TRUE(controller._check_completion_after_operation());
  ASSERT_TRUE(test::wait_until([&] { return workers.running() == 0; }));
  EXPECT_FALSE(ui.lines().contains(stopped));
  EXPECT_FALSE(engine.stop_event.is_set());
  // Written: the last task done stops the reply through the completion gate.
  project.write("notes.txt", "some notes for the page");
  // The call is the same as before and only the disk has changed, so the different outcome comes
  // from the file alone.
  ASSERT_TRUE(controller._check_completion_after_operation());
  finish_work();
  EXPECT_TRUE(ui.lines().contains(stopped)) << ui.lines().join('\n').toStdString();
  EXPECT_TRUE(engine.stop_event.is_set());
  // The event stays set until someone clears it, and a set event would end any later stream before
  // its first record.
  engine.stop_event.clear();

  window.roads = {};
  EXPECT_FALSE(controller._check_completion_after_operation()) << "no turn to check";
  EXPECT_FALSE(controller._parse_and_execute_interactive_calls(kWriteReply));
}

// A stream that fails after its first record.
class FailingStream final : public engine::ChatStream {
 public:
  // The first call yields text and each later one throws. A reader therefore has something in hand
  // when the failure comes and must decide what to do with it.
  std::optional<engine::ChatStreamChunk> next() override {
    if (served_++ == 0) return engine::ChatStreamChunk::text(QStringLiteral("partial "));
    throw std::runtime_error("connection reset");
  }

 private:
  int served_ = 0;
};

TEST_F(ChatPipelineTest, AStreamIsShownInBatchesAndItsReplyRun) {
  std::vector<engine::ChatStreamChunk> chunks;
  // The call is split so that no piece holds it whole. The file can only be written if the reply
  // is put together before it is searched for operations.
  const QStringList pieces = {QStringLiteral("Writing it.\n<call name=\"WRITE_FILE\">"),
                              QStringLiteral("<parameter name=\"file_path\">s.txt</parameter>"),
                              QStringLiteral("<parameter name=\"content\">streamed text</parameter></call>")};
  for (const QString& piece : pieces) chunks.push_back(engine::ChatStreamChunk::text(piece));
  chunks.push_back(engine::ChatStreamChunk::final_record(QStringLiteral("stop")));
  // A record after the final one shows that reading ends at the final record and not at the end of
  // the list.
  chunks.push_back(engine::ChatStreamChunk::text(QStringLiteral("after the end")));
  engine::ChunkListStream stream(std::move(chunks));

  EXPECT_EQ(controller._process_stream(stream), pieces.join(QString()));
  finish_work();
  QString shown;
  // mid(7) drops "append|", and section with -2 drops the last field, the type, while keeping any
  // bar inside the text. The pieces are joined because the size of the batches is not part of what
  // is tested.
  for (const QString& line : ui.matching(QStringLiteral("append|"))) shown += line.mid(7).section('|', 0, -2);
  EXPECT_EQ(shown, pieces.join(QString())) << "every piece shown once, nothing after the final record";
  EXPECT_EQ(project_file(QStringLiteral("s.txt")), QStringLiteral("streamed text"));
}

TEST_F(ChatPipelineTest, AStreamEndsAtTheStopEventAndReportsAFailure) {
  // The event is set before the first read, so even a record that is ready must not be taken.
  engine.stop_event.set();
  engine::ChunkListStream stopped({engine::ChatStreamChunk::text(QStringLiteral("never read"))});
  EXPECT_EQ(controller._process_stream(stopped), QString());
  engine.stop_event.clear();

  FailingStream failing;
  // What arrived before the failure is returned, not lost, and the exception stays inside. The
  // caller gets no error from the return value; that is told by the transcript line.
  EXPECT_EQ(controller._process_stream(failing), QStringLiteral("partial "));
  EXPECT_TRUE(ui.lines().contains(QStringLiteral("update|\n[Stream Error]: connection reset\n|error")));
}

TEST_F(ChatPipelineTest, AQuestionGoesThroughTheEnginesQuestionManager) {
  auto manager = std::make_shared<tracking::InteractiveOptionsManager>();
  // The slot belongs to the whole process, so it is emptied again at the end of the test.
  services::current().install(tracking::kInteractiveOptionsManagerSlot, manager);
  std::mutex mutex;
  QStringList asked;
  // The callback holds a plain pointer to the manager. A shared one would make the manager own
  // itself through its own callback and never be destroyed.
  manager->set_ui_callback([&, raw = manager.get()](const tracking::QuestionRequest& request) {
    {
      std::lock_guard lock(mutex);
      asked << request.question;
    }
    // The answer is given after the inner block has released the mutex, so the manager's own work
    // doesn't run under the test's lock.
    raw->submit_response(request.question_id, ordered_json("blue"));
  });
  const ordered_json colours = ordered_json::array({{{"id", "red"}, {"label", "Red"}}, {{"id", "blue"}, {"label", "Blue"}}});
  // The question blocks until it is answered, so it is asked from another thread. The test's own
  // thread counts as the UI thread and would be refused.
  auto answer = std::async(std::launch::async, [&] { return controller.ask_user_option(QStringLiteral("Colour?"), colours); });
  EXPECT_EQ(answer.get(), QStringLiteral("blue"));
  EXPECT_EQ(asked, QStringList{QStringLiteral("Colour?")});
  // The UI thread, which delivers answers, never waits for one.
  EXPECT_EQ(controller.ask_user_option(QStringLiteral("Colour?"), colours), std::nullopt);
  services::current().install(tracking::kInteractiveOptionsManagerSlot, nullptr);
}

// Scoped replacement of the process-wide settings source. The earlier source is stored in the
// initialiser list, before the body installs the new one, and comes back when the object leaves
// its scope, also when a check returns early.
class InstalledSettings {
 public:
  explicit InstalledSettings(std::shared_ptr<config::SettingsSource> source)
      : previous_(config::installed_settings_source()) {
    config::install_settings_source(std::move(source));
  }
  ~InstalledSettings() { config::install_settings_source(previous_); }

 private:
  std::shared_ptr<config::SettingsSource> previous_;
};

// Both questions under the setting interactive_options_enabled: on, off,
// and a store that cannot be read (the question is asked anyway).
TEST_F(ChatPipelineTest, QuestionsFollowTheInteractiveOptionsSetting) {
  auto manager = std::make_shared<tracking::InteractiveOptionsManager>();
  services::current().install(tracking::kInteractiveOptionsManagerSlot, manager);
  // Guards asked and reply, which the test thread sets and the callback may use from the thread
  // that asks.
  std::mutex mutex;
  QStringList asked;
  ordered_json reply;
  // Set through the controller: the manager's one UI callback.
  controller.set_ui_callback_for_interactive([&, raw = manager.get()](const tracking::QuestionRequest& request) {
    // The reply is copied under the mutex and submitted after it is released, so the next case can
    // change the shared one freely.
    ordered_json answer;
    {
      std::lock_guard lock(mutex);
      asked << request.question;
      answer = reply;
    }
    raw->submit_response(request.question_id, answer);
  });
  const ordered_json colours = ordered_json::array({{{"id", "red"}, {"label", "Red"}}, {{"id", "blue"}, {"label", "Blue"}}});

  enum class Store { On, Off, Unreadable, NotAFlag };
  // The flag confirm picks the question, and with it which expectation counts: option for a
  // choice, confirmed for a yes or no. In confirmed, false means the user was asked and did not
  // say yes, while no value means there was no answer at all.
  struct Case {
    const char* why;
    Store store;
    bool confirm;
    ordered_json answer;
    std::optional<QString> option;
    std::optional<bool> confirmed;
    const char* log;  // a line the question leaves in the log, or nothing
  };
  // Only a setting that reads as false suppresses the question. An unreadable store and the string
  // "yes" both leave a log line and ask anyway. For example, Off with the answer "yes" gives no
  // value and asks nobody, although the callback stands ready to confirm.
  const Case cases[] = {
      {"a choice with the setting on", Store::On, false, "blue", QStringLiteral("blue"), std::nullopt, nullptr},
      {"yes with the setting on", Store::On, true, "yes", std::nullopt, true, nullptr},
      {"another answer is no", Store::On, true, "no", std::nullopt, false, nullptr},
      {"no choice with the setting off", Store::Off, false, "blue", std::nullopt, std::nullopt,
       "[SECURITY] Interactive options disabled in settings, skipping question"},
      {"no confirmation with the setting off", Store::Off, true, "yes", std::nullopt, std::nullopt,
       "[SECURITY] Interactive options disabled in settings, skipping confirm"},
      {"an unreadable setting still asks", Store::Unreadable, false, "red", QStringLiteral("red"), std::nullopt,
       "[SECURITY] Could not check interactive_options setting: settings store damaged"},
      {"an unreadable setting still confirms", Store::Unreadable, true, "yes", std::nullopt, true,
       "[SECURITY] Could not check interactive_options setting: settings store damaged"},
      {"a value that is neither true nor false still asks", Store::NotAFlag, false, "blue", QStringLiteral("blue"),
       std::nullopt, "[SECURITY] Could not check interactive_options setting: interactive_options_enabled is not true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::shared_ptr<config::SettingsSource> store;
    if (c.store == Store::Unreadable) {
      store = std::make_shared<test::gateway::UnreadableSettings>();
    } else if (c.store == Store::NotAFlag) {
      store = std::make_shared<test::gateway::FixedSettings>(ordered_json{{"interactive_options_enabled", "yes"}});
    } else {
      store = std::make_shared<test::gateway::FixedSettings>(
          ordered_json{{"interactive_options_enabled", c.store == Store::On}});
    }
    // Lives for one case, so each store is taken out again before the next case installs its own.
    InstalledSettings installed(store);
    test::gateway::LogCapture log;
    {
      std::lock_guard lock(mutex);
      asked.clear();
      reply = c.answer;
    }
    if (c.confirm) {
      auto answer = std::async(std::launch::async, [&] { return controller.ask_user_confirm(QStringLiteral("Sure?")); });
      // get() waits for the asking thread to end, so the count of questions below is final.
      EXPECT_EQ(answer.get(), c.confirmed);
    } else {
      auto answer =
          std::async(std::launch::async, [&] { return controller.ask_user_option(QStringLiteral("Colour?"), colours); });
      EXPECT_EQ(answer.get(), c.option);
    }
    std::lock_guard lock(mutex);
    // With the setting off the callback must not run at all. An empty result alone would not show
    // that, as a question refused for another reason gives the same.
    EXPECT_EQ(asked.size(), c.store == Store::Off ? 0 : 1);
    if (c.log) {
      EXPECT_TRUE(log.has(c.log)) << log.lines().size();
    }
  }

  // The UI thread, which delivers answers, never waits for one.
  test::gateway::LogCapture log;
  // The last case's store is gone by now, so the refusal comes from the thread and not from the
  // setting. The result is the same empty value, and only the log tells the two apart.
  EXPECT_EQ(controller.ask_user_confirm(QStringLiteral("Sure?")), std::nullopt);
  EXPECT_TRUE(log.has("[SECURITY] Confirm question error: a question cannot wait on the UI thread"));
  EXPECT_EQ(controller.ask_user_option(QStringLiteral("Colour?"), colours), std::nullopt);
  EXPECT_TRUE(log.has("[SECURITY] Interactive question error: a question cannot wait on the UI thread"));
  services::current().install(tracking::kInteractiveOptionsManagerSlot, nullptr);
}

TEST(ChatControllerContext, TheOpenFileGoesWithThePromptNumberedAndCut) {
  QStringList many;
  // 53 lines are the limit of fifty plus three, which gives the "(and 3 more lines)" of the last
  // case. The first fifty of them, joined, test the limit itself.
  for (int i = 1; i <= 53; ++i) many << QStringLiteral("line %1").arg(i);
  QString first_fifty;
  for (int i = 1; i <= 50; ++i) first_fifty += QStringLiteral("%1: line %1\n").arg(i);
  struct Case {
    const char* why;
    ordered_json context;
    QString content;
  };
  // The line feed at the end of "a = 1\nb = 2\n" doesn't count as a third line. The numbers are
  // added for the model and are not part of the file. A missing name becomes Unknown, whereas
  // empty content leaves out the whole block, even when a name is given.
  const std::vector<Case> cases = {
      {"no context: the prompt alone", nullptr, "Fix it"},
      {"the open file, numbered from 1", {{"editor_content", "a = 1\nb = 2\n"}, {"current_file", "app.py"}},
       "Fix it\n\n[Current Open File: app.py]:\n```\n1: a = 1\n2: b = 2\n```\n"},
      {"a file without a name", {{"editor_content", "x"}}, "Fix it\n\n[Current Open File: Unknown]:\n```\n1: x\n```\n"},
      {"an empty editor adds nothing", {{"editor_content", ""}, {"current_file", "app.py"}}, "Fix it"},
      {"a continuation adds nothing", {{"editor_content", "x"}, {"is_continuation", true}}, "Fix it"},
      {"exactly fifty lines are all shown", {{"editor_content", many.mid(0, 50).join('\n').toStdString()}},
       "Fix it\n\n[Current Open File: Unknown]:\n```\n" + first_fifty + "```\n"},
      {"more lines are counted after the first fifty", {{"editor_content", many.join('\n').toStdString()}},
       "Fix it\n\n[Current Open File: Unknown]:\n```\n" + first_fifty + "... (and 3 more lines)\n```\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ordered_json messages = ChatController::_build_context(QStringLiteral("Fix it"), c.context);
    // Prompt and file travel in one user message, not in two, so the file can't be separated from
    // the request it belongs to.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["role"], "user");
    EXPECT_EQ(QString::fromStdString(messages[0]["content"].get<std::string>()), c.content);
  }
}

// What every reader of a call reads from each parameter.
std::vector<std::pair<QString, QString>> read_params(const QString& reply) {
  // Flattens the calls into name and value pairs in reading order, with base64 values already
  // decoded. Two replies can then be compared by what a reader gets from them, however they are
  // written.
  std::vector<std::pair<QString, QString>> out;
  for (const auto& call : protocol::find_tool_calls(reply)) {
    const protocol::ToolParams params = protocol::read_call_params(call.body, /*log_base64_failure=*/false);
    for (const auto& [name, value] : params) out.emplace_back(name, value);
  }
  return out;
}

// Two things are held for each case: whether the text was rewritten, and that readers get the same
// values before and after. The second must hold even where nothing changes.
TEST(ChatControllerEncoding, MisreadableValuesBecomeBase64AndReadTheSame) {
  // Twenty over the limit of 100, and without any markup, so length is the only reason to encode
  // it.
  const QString long_text = QString(120, QLatin1Char('x'));
  struct Case {
    const char* why;
    QString reply;
    bool rewritten;
  };
  // The already encoded value is 160 base64 characters long, so length alone would have it encoded
  // again; its prefix has to be recognised first. In the CDATA case, readers get "a < b" without
  // the wrapper and the spaces around it, and that is what gets encoded.
  const std::vector<Case> cases = {
      {"short plain values stay", QStringLiteral("<call name=\"A\"><parameter name=\"p\">short</parameter></call>"),
       false},
      {"a value over 100 code points",
       QStringLiteral("<call name=\"A\"><parameter name='p'>%1</parameter></call>").arg(long_text), true},
      {"markup in a value", QStringLiteral("<call name=\"A\"><parameter name=\"p\"><b>x</b></parameter></call>"),
       true},
      {"a CDATA wrapper: what readers read is encoded, without it",
       QStringLiteral("<call name=\"A\"><parameter name=\"p\">  <![CDATA[a < b]]>  </parameter></call>"), true},
      {"an already encoded value is not encoded twice",
       QStringLiteral("<call name=\"A\"><parameter name=\"p\">[BASE64:%1]</parameter></call>")
           .arg(QString::fromLatin1(long_text.toUtf8().toBase64())),
       false},
      {"non-ASCII text", QStringLiteral("<call name=\"A\"><parameter name=\"p\">çay <ş></parameter></call>"), true},
      {"a parameter without its close tag is left", QStringLiteral("<call name=\"A\"><parameter name=\"p\"><x"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const QString encoded = ChatController::_auto_encode_to_base64(c.reply);
    EXPECT_EQ(encoded != c.reply, c.rewritten) << encoded.toStdString();
    EXPECT_EQ(read_params(encoded), read_params(c.reply));
    if (c.rewritten) {
      // The long value's tag is written with single quotes, so this also shows that a rewritten
      // tag comes out with double ones.
      EXPECT_TRUE(encoded.contains(QStringLiteral("<parameter name=\"p\">[BASE64:")));
    }
  }
}

// ---------------------------------------------------------------------------
// The request road that reports its progress: a request to a loopback
// model streamed on a worker, its stages as transcript lines and as the
// operation's states in the process-wide tracker, a stop, a failing stream
// and a request that never leaves.

std::string ndjson_chunk(const std::string& content, bool done = false) {
  ordered_json record = {{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}};
  // Only the closing record names a reason for the end.
  if (done) record["done_reason"] = "stop";
  return record.dump();
}

// The tracker the controller takes is a fresh one for each test.
class InstalledTracker {
 public:
  InstalledTracker() { services::current().install(tracking::kAIOperationTrackerSlot, tracker); }
  ~InstalledTracker() { services::current().install(tracking::kAIOperationTrackerSlot, nullptr); }
  // The default initialiser runs before the constructor body, so the slot gets a finished tracker
  // although the member is declared last.
  std::shared_ptr<tracking::AIOperationTracker> tracker = std::make_shared<tracking::AIOperationTracker>();
};

// The members depend on their order: the model needs the server's address, and the controller
// takes the process-wide tracker while it is being built, so installed must come before it. A
// controller built earlier would report to some other tracker.
class ChatProgressTest : public test::TempProjectTest, public test::TurnServicesRig {
 protected:
  ChatProgressTest() : TurnServicesRig(project.path()) {
    window.files = &files;
    window.engine = &model;
    window.roads = {services.get(), &ui, &workers};
  }

  // `pieces` as the model's streamed records, then the final one.
  void serve_reply(const std::vector<std::string>& pieces) {
    // An empty list still yields the final record, which makes a reply that ends properly but has
    // no text.
    std::vector<std::string> lines;
    for (const auto& p : pieces) lines.push_back(ndjson_chunk(p));
    lines.push_back(ndjson_chunk("", true));
    server.route("POST", "/api/chat", test::ScriptedReply::ndjson(lines));
  }

  void finish_work() {
    EXPECT_TRUE(test::wait_until([&] { return workers.running() == 0; })) << "a worker never ended";
    workers.stop_all();
  }

  QStringList progress_lines() const {
    QStringList out;
    for (const QString& line : ui.matching(QStringLiteral("update|⏳"))) {
      // mid(7) removes "update|" and chopped(9) removes "|progress", leaving the line as the
      // controller wrote it.
      if (line.endsWith(QLatin1String("|progress"))) out << line.mid(7).chopped(9);
    }
    return out;
  }

  ProgressState state() const {
    // Before any request there is no id, and the tracker is asked for an empty one. If it knows no
    // such operation, a default state is returned, so callers need no null check.
    const auto reporter = installed.tracker->get_operation(controller.current_operation_id.value_or(QString()));
    return reporter ? reporter->get_state() : ProgressState{};
  }

  test::LoopbackHttpServer server;
  // Built by a lambda because the dependencies have to be filled in first. The client points to
  // the loopback server, so requests take the real HTTP road without leaving the machine.
  engine::AIEngine model = [this] {
    engine::EngineDependencies deps;
    deps.ollama = std::make_shared<engine::OllamaClient>(engine::http::default_http_transport(),
                                                         QString::fromStdString(server.base_url()));
    // The same fixed pair is returned for every model, so the test needs no answer about limits
    // from the server.
    deps.model_limits = [](const QString&, int64_t, int64_t) { return std::pair<int64_t, int64_t>{8192, 1024}; };
    return engine::AIEngine(QStringLiteral("qwen3.5:2b"), &files, nullptr, deps);
  }();
  InstalledTracker installed;
  FakeWindow window;
  ChatController controller{model, files, window};
};

TEST_F(ChatProgressTest, ARequestReportsEachStageAndItsReplyIsCarriedOut) {
  EXPECT_EQ(&controller.progress_tracker, installed.tracker.get()) << "the process-wide tracker";
  // 120 records: the count is reported at 50 and 100.
  std::vector<std::string> pieces = {
      "Writing it.\n<call name=\"WRITE_FILE\"><parameter name=\"file_path\">notes.txt</parameter>",
      "<parameter name=\"content\">hello from the request</parameter></call>\n"};
  while (pieces.size() < 119) pieces.push_back(".");
  // The 119 pieces and the final record that serve_reply adds make the 120. That passes 50 and 100
  // but stops short of 150, so exactly two counting lines are expected.
  serve_reply(pieces);
  std::vector<QString> global;
  std::mutex mutex;
  // Set before the request is sent, because the first state is announced as soon as the operation
  // starts. The mutex is there since states may arrive from the worker.
  installed.tracker->set_global_callback([&](const QString& id, const ProgressState& s) {
    std::lock_guard lock(mutex);
    global.push_back(id + "|" + s.message);
  });

  ASSERT_TRUE(controller.send_message_with_progress(
      QStringLiteral("write the notes"), ordered_json{{"editor_content", "a = 1\n"}, {"current_file", "app.py"}}));
  // Everything below reads what the worker left behind, so it has to have ended first.
  finish_work();

  ASSERT_TRUE(controller.current_operation_id);
  EXPECT_TRUE(controller.current_operation_id->startsWith(QLatin1String("chat_")));
  bool number = false;
  // mid(5) leaves what follows "chat_", which must parse as a number in full.
  controller.current_operation_id->mid(5).toLongLong(&number);
  EXPECT_TRUE(number) << "the epoch time in milliseconds";
  // Only states strictly between 0 and 100 percent show, one line each.
  EXPECT_EQ(progress_lines(), (QStringList{"⏳ Building context... (5%)\n", "⏳ Sending to AI... (25%)\n",
                                           "⏳ AI processing... (30%)\n",
                                           "⏳ Receiving response... (50 chunks) (33%)\n",
                                           "⏳ Receiving response... (100 chunks) (36%)\n",
                                           "⏳ Processing response... (90%)\n"}))
      << ui.lines().join('\n').toStdString();
  const ProgressState done = state();
  EXPECT_EQ(done.stage, ProgressStage::COMPLETED);
  EXPECT_EQ(done.message, QStringLiteral("Response processed successfully"));
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(global.empty());
    EXPECT_EQ(global.front(), *controller.current_operation_id + "|Initializing AI chat...")
        << "the tracker saw the first state before the road took the reporter over";
  }

  // The request went out with the open file; the reply was shown and run.
  const auto requests = server.requests();
  // One request for the whole run: carrying out the reply's operation does not ask the model again
  // here.
  ASSERT_EQ(requests.size(), 1u);
  const ordered_json body = ordered_json::parse(requests[0].body);
  EXPECT_EQ(body["messages"].back()["content"],
            "write the notes\n\n[Current Open File: app.py]:\n```\n1: a = 1\n```\n");
  EXPECT_FALSE(ui.matching(QStringLiteral("append|Writing it.")).isEmpty());
  QFile written(project.file("notes.txt"));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // The dots that follow the call in the stream must not end up in the file.
  EXPECT_EQ(written.readAll(), "hello from the request");
}

TEST_F(ChatProgressTest, AReplyWithoutTextHasNoOperations) {
  // Only the final record is sent. An empty reply counts as completed and not as a failure, and
  // the message alone tells it from one that had something to run.
  serve_reply({});
  ASSERT_TRUE(controller.send_message_with_progress(QStringLiteral("anything?")));
  finish_work();
  EXPECT_EQ(state().stage, ProgressStage::COMPLETED);
  EXPECT_EQ(state().message, QStringLiteral("No operations to execute"));
}

// The stream's end as the operation tells it: stopped, failed.
TEST_F(ChatProgressTest, AStopCancelsTheOperationAndAFailingStreamFailsIt) {
  auto reporter = installed.tracker->start_operation(QStringLiteral("chat_1"));
  // The writer tags its lines with the type progress, which is what progress_lines looks for.
  reporter->set_callback(ChatController::_chat_progress_callback(
      [&](const QString& line) { ui.update_chat(line, QStringLiteral("progress"), std::nullopt); }));
  reporter->start_stage(ProgressStage::EXECUTING, QStringLiteral("AI processing..."));
  model.stop_event.set();
  engine::ChunkListStream never({engine::ChatStreamChunk::text(QStringLiteral("never read"))});
  // The reporter is passed in here, so the stream's end is also told to the operation. The earlier
  // stream tests leave it out.
  EXPECT_EQ(controller._process_stream(never, reporter.get()), QString());
  model.stop_event.clear();
  EXPECT_EQ(reporter->get_state().stage, ProgressStage::FAILED);
  EXPECT_EQ(reporter->get_state().message, QStringLiteral("Cancelled by user")) << "a stop is not a success";
  // The failure keeps the share reached so far. At 30 it still lies between the ends, so the
  // cancellation gets a line of its own.
  EXPECT_EQ(progress_lines().last(), QStringLiteral("⏳ Cancelled by user (30%)\n"));

  // A second operation under its own id, since the first has already ended. It has no callback, so
  // its failure shows in the state and in the error line, not as progress.
  auto failing = installed.tracker->start_operation(QStringLiteral("chat_2"));
  FailingStream broken;
  EXPECT_EQ(controller._process_stream(broken, failing.get()), QStringLiteral("partial "));
  EXPECT_EQ(failing->get_state().stage, ProgressStage::FAILED);
  EXPECT_EQ(failing->get_state().message, QStringLiteral("Stream error: connection reset"));
  EXPECT_TRUE(ui.lines().contains(QStringLiteral("update|\n[Stream Error]: connection reset\n|error")));
}

TEST_F(ChatProgressTest, ARequestWithNowhereToRunFailsAtOnce) {
  window.roads = {};
  // The operation is started before the roads are looked at, so a refused request still leaves a
  // state that says why.
  EXPECT_FALSE(controller.send_message_with_progress(QStringLiteral("hello")));
  EXPECT_EQ(state().stage, ProgressStage::FAILED);
  EXPECT_EQ(state().message, QStringLiteral("Error: the window's workers are not built yet"));
  // The error goes through the window itself, as the recording interface was one of the roads just
  // taken away.
  EXPECT_TRUE(window.calls.contains(QStringLiteral("update|\n[Error]: the window's workers are not built yet\n|error")));
  EXPECT_EQ(server.request_count("/api/chat"), 0u) << "nothing was sent";
}

TEST(ChatProgressCallback, ShowsStatesBetweenTheEndsOnceEach) {
  QStringList written;
  // The callback remembers the last line it wrote, so one callback has to serve all the steps for
  // a repeat to be noticed.
  const auto callback = ChatController::_chat_progress_callback([&](const QString& line) { written << line; });
  struct Step {
    ProgressStage stage;
    double percent;
    const char* message;
  };
  // The share is compared with the ends before it is rounded: 99.6 is below 100 and is shown,
  // though it prints as 100%. Repeats are judged only against the line shown last, so "Building
  // context..." may appear again once another line has come between.
  const Step steps[] = {
      {ProgressStage::INITIALIZING, 0.0, "Initializing AI chat..."},  // 0 %: not shown
      {ProgressStage::ANALYZING, 5.0, "Building context..."},
      {ProgressStage::ANALYZING, 5.0, "Building context..."},  // the same line again: not shown
      {ProgressStage::EXECUTING, 42.4, "AI processing..."},     // no decimals
      {ProgressStage::EXECUTING, 99.6, "Almost..."},            // rounds to 100 but is below it
      {ProgressStage::COMPLETED, 100.0, "Response processed successfully"},  // 100 %: not shown
      {ProgressStage::ANALYZING, 5.0, "Building context..."},  // differs from the last one shown
  };
  for (const Step& s : steps) {
    ProgressState state;
    state.stage = s.stage;
    state.percent = s.percent;
    state.message = QString::fromUtf8(s.message);
    callback(state);
  }
  // Seven steps leave four lines: the two at the ends and the direct repeat are gone.
  EXPECT_EQ(written, (QStringList{"⏳ Building context... (5%)\n", "⏳ AI processing... (42%)\n",
                                  "⏳ Almost... (100%)\n", "⏳ Building context... (5%)\n"}));
}

}  // namespace
}  // namespace zelo::ui::controllers
