// The reasoning pre-pass: the code-index pipeline, the reasoning engine
// behind its interface, and the execution state it leaves behind.
#include <gtest/gtest.h>

#include "assist_fixture.h"
#include "core/analysis/cache_manager.h"
#include "support/qt_text.h"
#include "support/test_services.h"

using namespace zelo;
using namespace zelo::engine;
using nlohmann::ordered_json;

namespace {

using zelo::test::u;

// The import and blank line put `add` at the third line, so a code block that opens with `def
// add(a, b):` shows the function was picked out and not the file pasted from its top.
const char* const kSource =
    "import math\n"
    "\n"
    "def add(a, b):\n"
    "    return a + b\n";

// Just the fallback list varies between uses. The plan carries "steps" here, but the plan the
// engine stores leaves that key out, so the expected plan in the first test is shorter than this
// one. The 0.8 under "final_result" is what the completed record later holds.
ordered_json reasoning_result(ordered_json fallback_actions) {
  return ordered_json{
      {"analysis", {{"request_type", "code_explanation"}, {"complexity", "low"}}},
      {"plan",
       {{"goal", "add fonksiyonunu açıkla"},
        {"steps", {"read", "explain"}},
        {"estimated_time", 5},
        {"required_tools", {"code_analysis"}},
        {"success_criteria", {"açık"}}}},
      {"execution", {{"fallback_actions", std::move(fallback_actions)}}},
      {"reflection", {{"success_rate", 0.5}}},
      {"final_result", {{"final_confidence", 0.8}, {"next_steps", {"test yaz"}}}},
      {"reasoning_steps", ordered_json::array()},
  };
}

// Keeps the order of the history, so comparing the result checks the sequence and the number of
// transitions, not just which states occurred.
std::vector<std::string> states_of(const EngineStateSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& record : snapshot.history) out.push_back(execution_state_name(record.state).toStdString());
  return out;
}

// Points the services' folder at the temporary directory and gives them a notice callback that
// does nothing.
services::AppServicesOptions fresh_options(const QString& dir) {
  services::AppServicesOptions options;
  options.app_dir = dir;
  options.notice = [](const QString&) {};
  return options;
}

}  // namespace

// Fresh process services whose code-index cache lives in a temporary folder.
class ReasoningTest : public test::AssistTest {
 protected:
  // The members are built before this body runs, so `services_` is ready to be composed. The cache
  // manager goes in here, before a test body can build an engine that uses the index.
  ReasoningTest() {
    test::compose_test_services(services_);
    services_.install(analysis::kCacheManagerSlot, analysis::CacheManager::create(home_.file(".cache")));
  }

  const QString message = u("explain the add function");
  // The order of these three members matters: `home_` gives `services_` its path and `scope_`
  // refers to `services_`. Destruction runs the other way, so the scope ends first and the folder
  // goes last.
  test::TempDir home_;
  services::AppServices services_{fresh_options(home_.path())};
  services::AppServicesScope scope_{services_};
};

TEST_F(ReasoningTest, APassWithFallbackActionsRecordsEveryState) {
  QString seen_request;
  ordered_json seen_context;
  ordered_json tool_answers = ordered_json::array();
  // Two entries with different recommended actions. Both count in `retry_count`, which is why 2 is
  // expected below, and the first one's description becomes the step of the recovering record.
  const ordered_json fallback = ordered_json::array(
      {{{"step_id", 2}, {"description", "Kodu yeniden oku"}, {"recommended_action", "retry"}, {"reason", "boş"}},
       {{"step_id", 3}, {"description", "Özetle"}, {"recommended_action", "skip"}, {"reason", "zaman"}}});
  engines->reason = [&](const QString& request, const ordered_json& context, const assist::ReasoningTools& tools) {
    seen_request = request;
    // Copied out, since the reference is only sure to be valid during the call and the checks run
    // after it returns.
    seen_context = context;
    // Its plan steps reach the engine's own operations.
    tool_answers.push_back(tools.analyze_code("x = 1", "a.py"));
    tool_answers.push_back(tools.process_autonomous("analyze this"));
    tool_answers.push_back(tools.auto_fix_errors("x = (", "python"));
    // `fallback` is const, so passing it by value copies it and leaves it whole for the
    // comparisons below.
    return reasoning_result(fallback);
  };
  auto engine = make_assisted();

  const ordered_json result = engine->process_pipeline_request("calc.py", kSource, message);
  EXPECT_EQ(result, reasoning_result(fallback)) << "handed back unchanged";
  EXPECT_EQ(seen_request, message);
  EXPECT_EQ(seen_context["file_path"], "calc.py");
  EXPECT_EQ(seen_context["user_message"], message.toStdString()) << "the pipeline's own context is the base";
  // The index metadata and the built context travel inside the same record as the file path and
  // the message, so the reasoning engine needs no second lookup.
  EXPECT_EQ(seen_context["pipeline_metadata"]["found"], true);
  EXPECT_NE(seen_context["pipeline_context"].get<std::string>().find("```python\n# Target Code\n\ndef add(a, b):"), std::string::npos)
      << seen_context["pipeline_context"];
  // The answers stand in call order. An operation whose helper is absent gives back an error
  // record and does not throw, so the pass goes on to its next step; the middle one is answered
  // without a model, as the empty request list confirms.
  EXPECT_EQ(tool_answers, ordered_json::array({{{"error", "Quality analyzer not available"}},
                                               {{"action", "analyze_code"},
                                                {"result", "Code analysis completed"},
                                                {"autonomous", true}},
                                               {{"error", "Error predictor not available"}}}));
  EXPECT_TRUE(server.requests().empty());

  const EngineStateSnapshot state = engine->get_state_snapshot();
  // "recovering" appears because the fallback list is not empty; the next test has no such list
  // and goes from "executing" straight to "completed".
  EXPECT_EQ(states_of(state),
            (std::vector<std::string>{"analyzing", "planning", "executing", "recovering", "completed"}));
  // The result's plan without its "steps": this reduced form is used both for `current_plan` and
  // for the executing record.
  const ordered_json plan = {{"goal", "add fonksiyonunu açıkla"},
                             {"estimated_time", 5},
                             {"required_tools", {"code_analysis"}},
                             {"success_criteria", {"açık"}}};
  EXPECT_EQ(state.current_state, AIExecutionState::COMPLETED);
  EXPECT_EQ(state.current_goal, message.toStdString());
  EXPECT_EQ(state.current_plan, plan);
  EXPECT_EQ(state.retry_count, 2) << "one per fallback action; nothing is retried";
  // The recovering record still names a step, but the live step is empty once the pass has
  // completed.
  EXPECT_TRUE(state.current_step.is_null());
  EXPECT_TRUE(state.last_error.is_null());
  // Each record keeps the values of its own transition: index 0 the request, 2 the plan, 3 the
  // fallback list, 4 the confidence.
  EXPECT_EQ(state.history[0].values, (ordered_json{{"request", message.toStdString()}}));
  EXPECT_EQ(state.history[2].values, (ordered_json{{"plan", plan}}));
  EXPECT_EQ(state.history[3].values, (ordered_json{{"fallback_actions", fallback}}));
  EXPECT_EQ(state.history[3].current_step, "Kodu yeniden oku");
  EXPECT_EQ(state.history[4].values, (ordered_json{{"final_confidence", 0.8}}));
}

TEST_F(ReasoningTest, APassWithoutPlanOrFallbacks) {
  engines->reason = [](const QString&, const ordered_json&, const assist::ReasoningTools&) {
    // No "execution" and no "final_result" either, so the engine has to supply its own defaults
    // for whatever is absent.
    return ordered_json{{"analysis", ordered_json::object()}, {"plan", nullptr}};
  };
  auto engine = make_assisted();
  // A step of an earlier pass is reset.
  engine->set_current_step("eski adım");
  // The context is a string here, not a record; the pass must still run to its end.
  engine->process_with_reasoning(message, "not a record");
  const EngineStateSnapshot state = engine->get_state_snapshot();
  EXPECT_EQ(states_of(state), (std::vector<std::string>{"analyzing", "planning", "executing", "completed"}));
  EXPECT_EQ(state.retry_count, 0);
  EXPECT_TRUE(state.current_plan.is_null());
  // Index 1 is the planning record. Null there shows the step set above was dropped before
  // planning, not just at the end.
  EXPECT_TRUE(state.history[1].current_step.is_null());
  EXPECT_EQ(state.history[2].values, (ordered_json{{"plan", nullptr}}));
  // With no "final_result" the confidence falls back to 0.0 and the key is still written.
  EXPECT_EQ(state.history[3].values, (ordered_json{{"final_confidence", 0.0}}));
}

TEST_F(ReasoningTest, APipelineErrorIsThePipelinesOwnRecord) {
  bool reasoned = false;
  engines->reason = [&](const QString&, const ordered_json&, const assist::ReasoningTools&) {
    reasoned = true;
    return ordered_json::object();
  };
  auto engine = make_assisted();
  // Two characters are too short for the pipeline, which turns the request down before any
  // reasoning begins.
  const ordered_json result = engine->process_pipeline_request("calc.py", kSource, "hi");
  EXPECT_EQ(result, (ordered_json{{"error", "Request çok kısa"}}));
  EXPECT_FALSE(reasoned);
  const EngineStateSnapshot state = engine->get_state_snapshot();
  EXPECT_EQ(state.current_state, AIExecutionState::ERROR);
  EXPECT_EQ(state.last_error, "Request çok kısa");
  // One record only: the error is set without "analyzing" before it. The assertion also guards the
  // index on the next line.
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_EQ(state.history[0].values, (ordered_json{{"error", "Request çok kısa"}}));
}

TEST_F(ReasoningTest, AFailingReasoningEngineGivesTheErrorRecord) {
  // The return type has to be spelled out. A lambda that only throws is deduced as void and would
  // not convert to a callback that returns a record.
  engines->reason = [](const QString&, const ordered_json&, const assist::ReasoningTools&) -> ordered_json {
    throw std::runtime_error("plan failed");
  };
  auto engine = make_assisted();
  test::NamedLogCapture log("core.ai_engine");
  const ordered_json result = engine->process_pipeline_request("calc.py", kSource, message);
  // The record names the request as well as the error, unlike the pipeline's own error record in
  // the test above, which holds the error alone.
  EXPECT_EQ(result, (ordered_json{{"error", "plan failed"}, {"request", message.toStdString()}}));
  EXPECT_TRUE(log.contains("error|Reasoning process error: plan failed"));
  const EngineStateSnapshot state = engine->get_state_snapshot();
  // "planning" is entered before the reasoning engine is called, so a throw there leaves it in the
  // history and "executing" is never reached.
  EXPECT_EQ(states_of(state), (std::vector<std::string>{"analyzing", "planning", "error"}));
  EXPECT_EQ(state.last_error, "plan failed");
  EXPECT_EQ(state.history[2].values, (ordered_json{{"error", "plan failed"}}));

  // A result that is not a record is a failure too.
  engines->reason = [](const QString&, const ordered_json&, const assist::ReasoningTools&) {
    return ordered_json::array();
  };
  // A second engine, so that the ERROR state checked below cannot be left over from the first
  // failure.
  auto other = make_assisted();
  EXPECT_TRUE(other->process_with_reasoning(message).contains("error"));
  EXPECT_EQ(other->current_state(), AIExecutionState::ERROR);
}

TEST_F(ReasoningTest, TheStandInAnswersAtOnceWithoutAModelCall) {
  serve_reply("model reply");
  // Built with `make_engine`, not `make_assisted`, so no fake reasoning engine takes part in this
  // test.
  auto engine = make_engine();
  const ordered_json result = engine->process_pipeline_request("calc.py", kSource, message);
  EXPECT_EQ(result, (ordered_json{{"error", "Reasoning engine not available"}, {"request", message.toStdString()}}));
  EXPECT_TRUE(server.requests().empty());
  const EngineStateSnapshot state = engine->get_state_snapshot();
  // The unavailable answer leaves the execution state alone: still idle, with no history and no
  // goal, although an error record was returned.
  EXPECT_EQ(state.current_state, AIExecutionState::IDLE);
  EXPECT_TRUE(state.history.empty());
  EXPECT_TRUE(state.current_goal.is_null());

  // Asked directly, reasoning without an engine is process_autonomous.
  EXPECT_EQ(engine->process_with_reasoning("hello")["result"], "model reply");
  // The list was empty after the pipeline call, so this one request belongs to the direct call.
  EXPECT_EQ(server.request_count("/api/chat"), 1u);
  EXPECT_TRUE(engine->get_state_snapshot().history.empty());
}

TEST_F(ReasoningTest, ReasoningSwitchedOffSkipsTheEngine) {
  serve_reply("model reply");
  bool reasoned = false;
  engines->reason = [&](const QString&, const ordered_json&, const assist::ReasoningTools&) {
    reasoned = true;
    return ordered_json::object();
  };
  auto engine = make_assisted();
  // Changed on the finished engine, so the switch must be read when a request comes in. The
  // request then gets the same record that `process_autonomous` gave for "analyze this" in the
  // first test.
  engine->enable_reasoning = false;
  EXPECT_EQ(engine->process_pipeline_request("calc.py", kSource, u("please analyze add")),
            (ordered_json{{"action", "analyze_code"}, {"result", "Code analysis completed"}, {"autonomous", true}}));
  EXPECT_FALSE(reasoned);
}
