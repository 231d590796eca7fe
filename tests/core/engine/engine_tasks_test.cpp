// The engine's question calls, the question calls found in replies, the
// background chat task and the approval list of model terminal commands.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "assist_fixture.h"
#include "core/engine/context_manager.h"
#include "core/workspace/file_manager.h"
#include "support/fake_clock.h"
#include "support/file_gateway_fakes.h"
#include "support/pending_question.h"
#include "support/qt_text.h"
#include "support/wait_until.h"

using namespace zelo;
using namespace zelo::engine;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using tracking::InteractiveOptionsManager;
using tracking::QuestionRequest;
using test::wait_for_pending;

namespace {

using zelo::test::u;

// A question call returns the id of the chosen option, for example "red", while the label is what
// the user reads.
const ordered_json kColours = ordered_json::array({{{"id", "red"}, {"label", "Kırmızı"}}, {{"id", "blue"}, {"label", "Mavi"}}});

// Runs `fn` on a worker thread (questions never wait on the UI thread) and
// gives its result.
template <class Fn>
auto on_worker(Fn fn) {
  // The async policy forces a new thread; the default policy could defer the work to the caller's
  // `get()`, which here is the UI thread. An exception in `fn` comes out of `get()`.
  return std::async(std::launch::async, std::move(fn));
}

}  // namespace

// Answers questions without a real UI. The callback can run on a worker while the test thread
// reads the list, so both sides go through the mutex.
class QuestionCallTest : public test::AssistTest {
 protected:
  // A question manager for this test whose UI answers at once with
  // `answer` (none: never answers).
  std::shared_ptr<InteractiveOptionsManager> install_questions(std::optional<ordered_json> answer,
                                                               const common::Clock& clock = common::system_clock()) {
    auto manager = std::make_shared<InteractiveOptionsManager>(clock);
    // Tests call this again with the same engine, so the engine has to look the manager up in the
    // slot for each question and not keep the first one.
    services::current().install(tracking::kInteractiveOptionsManagerSlot, manager);
    // The callback is stored in the manager itself, so capturing the shared pointer would form a
    // cycle that keeps the manager alive for good. The raw pointer is enough, since the callback
    // belongs to the manager it points to.
    manager->set_ui_callback([this, answer, raw = manager.get()](const QuestionRequest& request) {
      std::lock_guard lock(mutex);
      shown.push_back(request);
      // Answered from inside the callback, so no test has to time its reply. The lock is held here
      // and is not recursive: `submit_response` must not lead back into this callback on the same
      // thread.
      if (answer) raw->submit_response(request.question_id, *answer);
    });
    return manager;
  }

  // Gives a copy made under the lock, so the caller can walk through it while further questions
  // arrive.
  std::vector<QuestionRequest> shown_questions() {
    std::lock_guard lock(mutex);
    return shown;
  }

  std::mutex mutex;
  std::vector<QuestionRequest> shown;
};

TEST_F(QuestionCallTest, SwitchedOffAsksNothing) {
  // The manager would answer "yes" if it were asked, so an empty result below can only mean that
  // no question was put.
  auto manager = install_questions(ordered_json("yes"));
  auto engine = make_assisted();
  set("interactive_options_enabled", false);
  test::NamedLogCapture log("core.ai_engine");
  // Run on a worker, so that the refusal to wait on the UI thread cannot be the cause of the empty
  // result.
  EXPECT_FALSE(on_worker([&] { return engine->ask_user_question("Renk?", kColours); }).get().has_value());
  EXPECT_FALSE(on_worker([&] { return engine->ask_user_confirm("Sil?"); }).get().has_value());
  EXPECT_TRUE(shown_questions().empty());
  EXPECT_TRUE(log.contains("info|Interactive options disabled in settings, skipping question"));
  EXPECT_TRUE(log.contains("info|Interactive options disabled in settings, skipping confirm"));
}

// A setting that cannot be read is logged and the question asked all the
// same: a damaged store or a value that is not a flag must not end the turn
// (the store that throws used to throw straight out of both calls).
TEST_F(QuestionCallTest, AnUnreadableSettingIsLoggedAndTheQuestionAsked) {
  struct Case {
    const char* why;
    std::shared_ptr<config::SettingsSource> store;  // none: the fixture's, with a text in the setting
    const char* warning;
  };
  const Case cases[] = {
      {"the store throws", std::make_shared<test::gateway::UnreadableSettings>(),
       "warning|Could not check interactive_options setting: settings store damaged"},
      {"the value is not a flag", nullptr,
       "warning|Could not check interactive_options setting: interactive_options_enabled is not true or false"},
  };
  auto engine = make_assisted();
  // Kept so that each case can put it back; the case with a store of its own replaces the
  // installed one for the whole process.
  const auto fixture_store = config::installed_settings_source();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.store) {
      config::install_settings_source(c.store);
    } else {
      set("interactive_options_enabled", "yes");
    }
    install_questions(ordered_json("yes"));
    test::NamedLogCapture log("core.ai_engine");
    // Both calls are tried with the same damaged setting: "yes" must come back as true, and the
    // question must give the chosen id as text.
    EXPECT_EQ(on_worker([&] { return engine->ask_user_confirm(u("Sil?")); }).get(), std::optional<bool>(true));
    install_questions(ordered_json("red"));
    EXPECT_EQ(on_worker([&] { return engine->ask_user_question(u("Renk?"), kColours); }).get(), u("red"));
    EXPECT_TRUE(log.contains(c.warning));
    // The second case writes its text value into the fixture's store, so that store has to be
    // installed again before the loop goes on.
    config::install_settings_source(fixture_store);
  }
}

TEST_F(QuestionCallTest, AnswersAndConfirmations) {
  struct Case {
    ordered_json answer;
    // Three outcomes: true for "yes", false for any other text such as "maybe", and empty for an
    // empty answer, which counts as not answered.
    std::optional<bool> confirmed;
  };
  const Case cases[] = {
      {"yes", true},
      {"no", false},
      {"maybe", false},
      {"", std::nullopt},
  };
  auto engine = make_assisted();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    // A new manager for each case, while `shown` belongs to the fixture and keeps growing: four
    // confirmations, then the colour question.
    install_questions(c.answer);
    EXPECT_EQ(on_worker([&] { return engine->ask_user_confirm(u("Dosya silinsin mi?")); }).get(), c.confirmed);
  }
  install_questions(ordered_json("blue"));
  EXPECT_EQ(on_worker([&] { return engine->ask_user_question(u("Renk?"), kColours, 30); }).get(), u("blue"));

  // The confirmation's two options, in order, as a confirm question.
  const auto asked = shown_questions();
  // Guards `front()` and `back()`, which must not be called on an empty vector.
  ASSERT_GE(asked.size(), 1u);
  // The first entry is the confirmation of the "yes" case; the last one is the colour question
  // asked with 30 seconds.
  const QuestionRequest& confirm = asked.front();
  EXPECT_EQ(confirm.option_type, tracking::OptionType::CONFIRM);
  EXPECT_EQ(confirm.question, u("Dosya silinsin mi?"));
  EXPECT_EQ(confirm.options, (std::vector<tracking::UserOption>{{"yes", "Evet", "Onayla", "Y"},
                                                                {"no", "Hayir", "Reddet", "N"}}));
  EXPECT_EQ(asked.back().option_type, tracking::OptionType::SINGLE);
  EXPECT_EQ(asked.back().timeout_seconds, 30);
}

// A caller must be able to tell silence from a refusal, so the time-out gives an empty optional
// and not false.
TEST_F(QuestionCallTest, ATimeOutIsNothingNotNo) {
  test::FakeClock clock;
  auto manager = install_questions(std::nullopt, clock);
  auto engine = make_assisted();
  auto confirm = on_worker([&] { return engine->ask_user_confirm(u("Devam?"), 60); });
  // The clock may only move once the question is registered. Moved earlier, the deadline would be
  // counted from the later time and never pass, and `confirm.get()` would hang.
  ASSERT_TRUE(wait_for_pending(*manager).has_value());
  // One second past the 60 allowed, so the check does not depend on how the exact limit is
  // treated.
  clock.advance(61s);
  EXPECT_EQ(confirm.get(), std::nullopt);
  EXPECT_TRUE(manager->get_pending_questions().empty());
}

TEST_F(QuestionCallTest, TheUiThreadNeverWaits) {
  // The test's main thread is the application's thread.
  install_questions(ordered_json("yes"));
  auto engine = make_assisted();
  test::NamedLogCapture log("core.ai_engine");
  // Called directly and not through `on_worker`. The manager would answer "yes", so the empty
  // result and the empty list show that the call gave up before registering anything.
  EXPECT_FALSE(engine->ask_user_confirm("Sil?").has_value());
  EXPECT_FALSE(engine->ask_user_question("Renk?", kColours).has_value());
  EXPECT_TRUE(shown_questions().empty()) << "nothing registered";
  EXPECT_TRUE(log.contains("error|Ask confirm error: a question cannot wait on the UI thread"));
  EXPECT_TRUE(log.contains("error|Ask user question error: a question cannot wait on the UI thread"));
}

TEST_F(QuestionCallTest, TheUiCallbackGoesToTheQuestionManager) {
  // This manager gets no callback here, unlike those from `install_questions`; the only way to an
  // answer is the callback handed over through the engine.
  auto manager = std::make_shared<InteractiveOptionsManager>();
  services::current().install(tracking::kInteractiveOptionsManagerSlot, manager);
  auto engine = make_assisted();
  std::vector<QString> seen;
  engine->set_interactive_ui_callback([&](const QuestionRequest& request) {
    seen.push_back(request.question);
    // The lambda holds `manager` by reference, so the callback stored in the manager does not own
    // it and no cycle arises.
    manager->submit_response(request.question_id, "red");
  });
  EXPECT_EQ(on_worker([&] { return engine->ask_user_question("Renk?", kColours); }).get(), u("red"));
  EXPECT_EQ(seen, std::vector<QString>{"Renk?"});
}

TEST_F(QuestionCallTest, InteractiveCallsInAReply) {
  // The opening tag is passed in whole, so a case can change its quotes or name while the
  // parameters and the closing tag stay well formed.
  const auto call = [](const std::string& open, const std::string& question, const std::string& options) {
    return open + "<parameter name=\"question\">" + question + "</parameter><parameter name=\"options\">" +
           options + "</parameter></call>";
  };
  const std::string good = R"([{"id": "a", "label": "Birinci"}, {"id": "b", "label": "İkinci"}])";
  // `result` is empty when no question was put, which differs from a question without an answer.
  // `parse_error_logged` separates options that could not be read from a call that was simply not
  // recognised.
  struct Case {
    const char* why;
    std::string reply;
    std::vector<QString> asked;
    std::optional<QString> result;
    bool parse_error_logged;
  };
  // The result text carries the option's id, "a", not its label "Birinci". Element and tool names
  // match in any letter case, parameter tags only in lower case. A broken call does not end the
  // search, but the first one that can be asked does.
  const std::vector<Case> cases = {
      {"double quotes", "Önce sorayım: " + call("<call name=\"ask_user_option\">", "Hangisi?", good), {u("Hangisi?")},
       u("Kullanıcı seçimi: a"), false},
      {"single quotes", call("<call name='ask_user_option'>", "Tek?", good), {u("Tek?")}, u("Kullanıcı seçimi: a"),
       false},
      {"the element in any letter case",
       std::string("<CALL  Name=\"ASK_USER_OPTION\">") +
           "<parameter name=\"question\">Büyük?</parameter><parameter name=\"options\">" + good + "</parameter></Call>",
       {u("Büyük?")}, u("Kullanıcı seçimi: a"), false},
      {"values trimmed and spanning lines",
       call("<call name=\"ask_user_option\">", "\n  Çok satırlı\nsoru?  \n", "\n" + good + "\n"),
       {u("Çok satırlı\nsoru?")}, u("Kullanıcı seçimi: a"), false},
      {"bad JSON is skipped, the next call is asked",
       call("<call name=\"ask_user_option\">", "Bozuk?", "[{id: a}]") +
           call("<call name=\"ask_user_option\">", "Sağlam?", good),
       {u("Sağlam?")}, u("Kullanıcı seçimi: a"), true},
      {"options that are not a list of records are skipped",
       call("<call name=\"ask_user_option\">", "Kayıt?", R"({"id": "a"})"), {}, std::nullopt, true},
      {"only the first good call is asked",
       call("<call name=\"ask_user_option\">", "Bir?", good) + call("<call name=\"ask_user_option\">", "İki?", good),
       {u("Bir?")}, u("Kullanıcı seçimi: a"), false},
      {"parameter tags are case-sensitive",
       std::string("<call name=\"ask_user_option\"><Parameter name=\"question\">X?</Parameter>") +
           "<parameter name=\"options\">" + good + "</parameter></call>",
       {}, std::nullopt, false},
      {"a call without options", "<call name=\"ask_user_option\"><parameter name=\"question\">X?</parameter></call>",
       {}, std::nullopt, false},
      {"another tool is no question", call("<call name=\"ask_user\">", "X?", good), {}, std::nullopt, false},
      {"a name attribute without a space", call("<callname=\"ask_user_option\">", "X?", good), {}, std::nullopt, false},
      {"no call at all", "Sadece metin.", {}, std::nullopt, false},
  };
  auto engine = make_assisted();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // No lock is needed here: the worker of the previous case has finished, because its `get()`
    // returned. Without the reset, earlier questions would count towards this case.
    shown.clear();
    install_questions(ordered_json("a"));
    test::NamedLogCapture log("core.ai_engine");
    EXPECT_EQ(on_worker([&] { return engine->_parse_and_execute_interactive_calls(QString::fromStdString(c.reply)); })
                  .get(),
              c.result);
    std::vector<QString> asked;
    for (const auto& q : shown_questions()) asked.push_back(q.question);
    EXPECT_EQ(asked, c.asked);
    // Compared in both directions, so a call that lacks options or names another tool must also
    // leave the error log alone.
    EXPECT_EQ(log.contains("error|[INTERACTIVE] Error parsing options: "), c.parse_error_logged);
    // Guards `asked[0]`, since several cases expect no question.
    if (!c.asked.empty()) {
      EXPECT_TRUE(log.contains("info|[INTERACTIVE] Asking user: " + c.asked[0].toStdString()));
    }
  }

  // Nobody answers within the time-out.
  test::FakeClock clock;
  auto manager = install_questions(std::nullopt, clock);
  auto parsed = on_worker([&] {
    return engine->_parse_and_execute_interactive_calls(
        QString::fromStdString(call("<call name=\"ask_user_option\">", "Kimse?", good)));
  });
  ASSERT_TRUE(wait_for_pending(*manager).has_value());
  // The question is still pending, because nobody answers and the fake clock stands still. Calls
  // found in replies carry no time-out of their own and get 300 seconds.
  EXPECT_EQ(wait_for_pending(*manager)->timeout_seconds, 300);
  // 301 seconds is past that limit. The result is then a fixed text and not an empty optional,
  // since a question was put.
  clock.advance(301s);
  EXPECT_EQ(parsed.get(), u("Kullanıcı yanıt vermedi (timeout)"));
}

// --- the background chat ---

namespace {

// A prompt template that always fails, so the task's model call fails.
class ThrowingPromptEngine final : public AIEngine {
 public:
  using AIEngine::AIEngine;
  // The tasks have to stop here and not in the base destructor: by then this part of the object is
  // gone and a running task would no longer reach the override below.
  ~ThrowingPromptEngine() override { stop_background_tasks(); }
  // Throws on the background task's path to the model, before a request is sent, so the failure
  // needs no help from the server.
  QString get_system_prompt(const QString&, const std::optional<QString>&, const ordered_json&) override {
    throw std::runtime_error("template broken");
  }
};

}  // namespace

class StreamingChatTest : public test::AssistTest {
 protected:
  // The context is saved in the fixture's prompt folder, where the tests look for the file to see
  // whether a chat was recorded.
  std::shared_ptr<ContextManager> store() {
    return std::make_shared<ContextManager>(30000, 20, builtin_prompts(), prompt_dir.file("ai_context.json"));
  }
  // Starts the chat and waits (bounded) for its one callback.
  std::optional<ordered_json> run(AIEngine& engine, const QString& message) {
    // Shared with the callback, so a reply that comes after the wait below has given up still
    // finds a live promise. A second callback would throw from `set_value`, as a promise takes one
    // value.
    auto done = std::make_shared<std::promise<ordered_json>>();
    auto result = done->get_future();
    // False means no task was started and no callback will come, so waiting would only use up the
    // time limit.
    if (!engine.streaming_chat(message, [done](const ordered_json& r) { done->set_value(r); })) return std::nullopt;
    if (result.wait_for(30s) != std::future_status::ready) return std::nullopt;
    return result.get();
  }
};

TEST_F(StreamingChatTest, ABlankMessageStartsNothing) {
  // Held by the test too, so the history can still be read after the engine is destroyed.
  auto context = store();
  EngineDependencies deps;
  deps.context_manager = context;
  auto engine = make_assisted(deps);
  bool called = false;
  EXPECT_FALSE(engine->streaming_chat(" \n\t ", [&](const ordered_json&) { called = true; }));
  // A null string counts as blank, and the callback may be left out.
  EXPECT_FALSE(engine->streaming_chat(QString()));
  engine.reset();  // joins the executor: nothing ran
  EXPECT_FALSE(called);
  // Neither the history nor its file is touched: a blank message is turned away before anything is
  // recorded.
  EXPECT_TRUE(context->chat_history().empty());
  EXPECT_FALSE(prompt_dir.exists("ai_context.json"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StreamingChatTest, AReplyBecomesExplanationActionsAndTheWarningBlock) {
  serve_reply(
      "Dosyaları yazıyorum.\n"
      "<call name=\"WRITE_FILE\"><parameter name=\"file_path\">a.py</parameter>"
      "<parameter name=\"content\">print('a')</parameter></call>\n"
      "<call name=\"WRITE_FILE\"><parameter name=\"file_path\">b.py</parameter>"
      "<parameter name=\"content\">print('b')</parameter></call>");
  auto context = store();
  workspace::FileManager files(project.path());
  project.write("open.py", "import os\ndef main():\n    pass\n");
  // The open file reaches the engine through the file manager, not as an argument of
  // `streaming_chat`.
  files.set_current_file(project.file("open.py"));
  EngineDependencies deps;
  deps.context_manager = context;
  // Three findings per action: six in all, five shown.
  deps.validate_action = [](const ordered_json& action) {
    std::vector<analysis::ValidationIssue> issues;
    for (int i = 1; i <= 3; ++i) {
      analysis::ValidationIssue issue;
      issue.severity = "warning";
      issue.message = QString::fromStdString(action["file_path"].get<std::string>()) + " sorun " + QString::number(i);
      issues.push_back(issue);
    }
    // Returned for each action in turn, so the findings of a.py come before those of b.py in the
    // warning block.
    return issues;
  };
  auto engine = make_assisted(deps, &files);

  const auto result = run(*engine, u("İki dosya yaz"));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->contains("error")) << result->dump();
  const std::string response = (*result)["response"];
  EXPECT_NE(response.find("Dosyaları yazıyorum."), std::string::npos) << response;
  // Six findings in reply order cut to five: three for a.py, then two for b.py, so "b.py sorun 3"
  // is left out of the text.
  const std::string block =
      "\n\n[WARNING] Validation Issues Found:\n- a.py sorun 1\n- a.py sorun 2\n- a.py sorun 3\n- b.py sorun 1\n"
      "- b.py sorun 2\n";
  // `size()` is unsigned, so a response shorter than the block would make the subtraction below
  // wrap round.
  ASSERT_GE(response.size(), block.size());
  EXPECT_EQ(response.substr(response.size() - block.size()), block) << response;
  EXPECT_EQ((*result)["validation_enabled"], true);
  ASSERT_EQ((*result)["actions"].size(), 2u);
  const ordered_json& first = (*result)["actions"][0];
  EXPECT_EQ(first["action_type"], "create");
  EXPECT_EQ(first["file_path"], "a.py");
  EXPECT_EQ(first["content"], "print('a')");
  // The limit of five applies to the warning text; the action itself carries its findings in full.
  EXPECT_EQ(first["issues"].size(), 3u);
  EXPECT_EQ(first["issues"][0]["message"], "a.py sorun 1");

  // The store recorded both sides and the open file; the prompt came from it.
  const auto history = context->chat_history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].role, "user");
  EXPECT_EQ(history[0].content, u("İki dosya yaz"));
  EXPECT_EQ(history[1].role, "assistant");
  // Only the start is compared, so what follows the explanation in the stored reply is left open
  // here.
  EXPECT_TRUE(history[1].content.startsWith(u("Dosyaları yazıyorum.")));
  EXPECT_EQ(context->active_file(), project.file("open.py"));
  // The open file is parsed as it is recorded: `main` is found as a function and the import is not
  // listed with it.
  EXPECT_EQ(context->code_contexts()[0].second.functions, QStringList{"main"});
  // The request the server received. Its second message is the prompt built from the store, with
  // the open file and the new request in one text.
  const ordered_json body = chat_body();
  ASSERT_EQ(body["messages"].size(), 2u);
  const std::string prompt = body["messages"][1]["content"];
  EXPECT_NE(prompt.find("CURRENT FILE CONTEXT:\n- File: " + project.file("open.py").toStdString()), std::string::npos);
  EXPECT_NE(prompt.find("CURRENT REQUEST: İki dosya yaz"), std::string::npos);
  // Read from disk, so the history was saved and not just kept in memory.
  EXPECT_TRUE(prompt_dir.read("ai_context.json").contains("İki dosya yaz"));
}

TEST_F(StreamingChatTest, WithoutActionsOrValidationThereIsNoWarningBlock) {
  serve_reply("Sadece açıklama.");
  EngineDependencies deps;
  deps.context_manager = store();
  // Changed only on the task's thread and read after `run` has its result; the future orders the
  // two, so a plain int will do.
  int checked = 0;
  deps.validate_action = [&](const ordered_json&) {
    ++checked;
    return std::vector<analysis::ValidationIssue>{};
  };
  auto engine = make_assisted(deps);
  auto result = run(*engine, "merhaba");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["response"], "Sadece açıklama.");
  // An empty list and not null, so a caller can walk through it without a check.
  EXPECT_EQ((*result)["actions"], ordered_json::array());

  serve_reply("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">a.py</parameter>"
              "<parameter name=\"content\">x</parameter></call>");
  // Set between two runs, when no task is using it. The actions are still parsed, but come without
  // an "issues" key.
  engine->enable_validation = false;
  result = run(*engine, "yaz");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["validation_enabled"], false);
  EXPECT_FALSE((*result)["actions"][0].contains("issues"));
  // Covers both runs: the first reply had no action to check, and the second ran with validation
  // off.
  EXPECT_EQ(checked, 0);
}

TEST_F(StreamingChatTest, AnUnreadableOpenFileIsLoggedAndTheChatGoesOn) {
  serve_reply("tamam");
  workspace::FileManager files(project.path());
  // The file is never written, so the name is set but reading it must fail.
  files.set_current_file(project.file("gone.py"));
  EngineDependencies deps;
  deps.context_manager = store();
  auto engine = make_assisted(deps, &files);
  test::NamedLogCapture log("core.ai_engine");
  const auto result = run(*engine, "devam");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["response"], "tamam");
  EXPECT_TRUE(log.contains("warning|Aktif dosya okunamadı: "));
  // An unreadable file leaves no entry behind, not even an empty one.
  EXPECT_TRUE(deps.context_manager->code_contexts().empty());
}

TEST_F(StreamingChatTest, AFailingTaskReachesTheCallbackAsError) {
  // The engine is built by hand here, because the override needs its own type, so the fixture's
  // dependencies and engines have to be passed in explicitly.
  EngineDependencies deps = base_deps();
  deps.context_manager = store();
  deps.assist_engines = engines;
  ThrowingPromptEngine engine("qwen3.5:2b", nullptr, builtin_prompts(), deps);
  test::NamedLogCapture log("core.ai_engine");
  const auto result = run(engine, "merhaba");
  ASSERT_TRUE(result.has_value());
  // The callback gets the bare error, without the request, and is called just as on success, so a
  // caller is not left waiting.
  EXPECT_EQ(*result, (ordered_json{{"error", "template broken"}}));
  EXPECT_TRUE(log.contains("error|Streaming chat hatası: template broken"));
  // The user's message is stored before the prompt is built, so it remains when the prompt fails;
  // no assistant entry follows it.
  EXPECT_EQ(deps.context_manager->chat_history().size(), 1u) << "only the user's message";
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StreamingChatTest, DestroyingTheEngineEndsARunningChat) {
  // The server holds its reply; the engine's stop event ends the wait.
  server.route("POST", "/api/chat",
               test::ScriptedReply::ndjson({R"({"message":{"content":"x"},"done":false})"}, 600'000));
  EngineDependencies deps;
  deps.context_manager = store();
  auto engine = make_assisted(deps);
  // Captured by reference, so the task must be over while this still exists; `engine.reset()`
  // below sees to that.
  std::promise<ordered_json> done;
  ASSERT_TRUE(engine->streaming_chat("bekle", [&](const ordered_json& r) { done.set_value(r); }));
  // Waits until the request has reached the server, so the engine is destroyed in the middle of a
  // reply and not before the task has begun.
  ASSERT_TRUE(test::wait_until([&] { return server.request_count("/api/chat") > 0; }));
  const auto started = std::chrono::steady_clock::now();
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::kHangGuard) << "ended by the engine, not the server";
  auto result = done.get_future();
  // A wait of zero does not wait at all: ready here means the callback had run by the time
  // `reset()` returned.
  ASSERT_EQ(result.wait_for(0s), std::future_status::ready) << "the task finished before the engine went";
}

// --- approvals ---

TEST_F(StreamingChatTest, ApprovalList) {
  auto engine = make_assisted();
  std::vector<std::string> ran;
  const auto runner = [&](const char* tag) {
    // The tag is copied because it is a parameter of the outer lambda and gone once that returns,
    // while `ran` is shared by all of the callbacks. Entries such as "second:npm test" tell which
    // one ran.
    return [&ran, tag](const QString& command) { ran.push_back(std::string(tag) + ":" + command.toStdString()); };
  };

  EXPECT_FALSE(engine->approve_pending_command("ls")) << "never queued";
  engine->add_pending_command("", runner("empty"));
  EXPECT_TRUE(engine->pending_commands().isEmpty()) << "an empty command is never queued";

  // Queued twice: one callback slot per text, the later one wins.
  engine->add_pending_command("npm test", runner("first"));
  engine->add_pending_command("npm test", runner("second"));
  // The list keeps both entries although they share one callback slot, so each approval takes one
  // entry and only the first finds something to run.
  EXPECT_EQ(engine->pending_commands(), (QStringList{"npm test", "npm test"}));
  EXPECT_TRUE(engine->approve_pending_command("npm test"));
  EXPECT_EQ(ran, std::vector<std::string>{"second:npm test"});
  EXPECT_TRUE(engine->approve_pending_command("npm test")) << "the second entry goes without running anything";
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_FALSE(engine->approve_pending_command("npm test")) << "nothing left";

  // A failing callback: false, and the command is gone.
  engine->add_pending_command("make", [](const QString&) { throw std::runtime_error("terminal gone"); });
  // The exception does not reach the caller. The entry is removed all the same, so a command that
  // failed cannot be approved again by accident.
  EXPECT_FALSE(engine->approve_pending_command("make"));
  EXPECT_TRUE(engine->pending_commands().isEmpty());

  // Without a callback approval is simply true.
  engine->add_pending_command("pwd");
  EXPECT_TRUE(engine->approve_pending_command("pwd"));

  // Rejection takes the first entry and the callback; unknown is a no-op.
  engine->reject_pending_command("unknown");
  engine->add_pending_command("rm -rf build", runner("rm"));
  engine->add_pending_command("rm -rf build");
  engine->reject_pending_command("rm -rf build");
  // Two entries less the rejected one. The remaining entry can still be approved but has nothing
  // to run, so the count stays at the 1 from "npm test".
  EXPECT_EQ(engine->pending_commands(), QStringList{"rm -rf build"});
  EXPECT_TRUE(engine->approve_pending_command("rm -rf build"));
  EXPECT_EQ(ran.size(), 1u) << "the rejected callback never runs";

  // A rejection callback runs once, on Reject only; a throwing one is
  // contained.
  engine->add_pending_command("rm -r dist", runner("approved"), runner("rejected"));
  engine->reject_pending_command("rm -r dist");
  // The second rejection finds neither entry nor callback, so the total goes from 1 to 2 and not
  // to 3.
  engine->reject_pending_command("rm -r dist");
  EXPECT_EQ(ran.back(), "rejected:rm -r dist");
  EXPECT_EQ(ran.size(), 2u);
  engine->add_pending_command("make dist", runner("approved"), runner("rejected"));
  EXPECT_TRUE(engine->approve_pending_command("make dist"));
  EXPECT_EQ(ran.back(), "approved:make dist") << "an approval drops the rejection callback";
  // Queued again under the same text but without callbacks: a rejection callback left from the
  // approved entry would show up here as a fourth run.
  engine->add_pending_command("make dist");
  engine->reject_pending_command("make dist");
  EXPECT_EQ(ran.size(), 3u);
  // The approval callback may be null while the rejection callback is set.
  engine->add_pending_command("x", nullptr, [](const QString&) { throw std::runtime_error("gone"); });
  engine->reject_pending_command("x");
  EXPECT_TRUE(engine->pending_commands().isEmpty());

  engine->add_pending_command("a", runner("a"));
  engine->add_pending_command("b");
  // Drops the entries and their callbacks together, so "a" is unknown afterwards and its approval
  // is false.
  engine->clear_pending_commands();
  EXPECT_TRUE(engine->pending_commands().isEmpty());
  EXPECT_FALSE(engine->approve_pending_command("a"));
}

TEST_F(StreamingChatTest, ApprovalsFromTwoThreads) {
  auto engine = make_assisted();
  // The callbacks hold this by reference, so the adding thread is joined below before the counter
  // goes out of scope.
  std::atomic<int> ran{0};
  auto adder = std::async(std::launch::async, [&] {
    // Each number is a different text, so each entry has a callback slot of its own and no later
    // one replaces it.
    for (int i = 0; i < 500; ++i) engine->add_pending_command(QString::number(i), [&](const QString&) { ++ran; });
  });
  int approved = 0;
  // Approves in the order of adding, while the other thread may not have come that far; false then
  // means "not yet" and the loop tries again. An entry that got lost would keep it spinning.
  for (int i = 0; i < 500; ++i) {
    while (!engine->approve_pending_command(QString::number(i))) std::this_thread::yield();
    ++approved;
  }
  // Joins the adding thread and passes on an exception thrown there.
  adder.get();
  EXPECT_EQ(approved, 500);
  // Equal to the approvals only if an entry and its callback become visible together. An entry
  // seen before its callback would be approved without running, and the count would fall short of
  // 500.
  EXPECT_EQ(ran.load(), 500);
  EXPECT_TRUE(engine->pending_commands().isEmpty());
}
