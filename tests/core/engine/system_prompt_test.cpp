// The system message and the input budget of the chat engine.
#include <gtest/gtest.h>

#include <set>

#include "core/workspace/file_manager.h"
#include "engine_fixture.h"

using namespace zelo;
using namespace zelo::engine;
using nlohmann::ordered_json;
using test::ScriptedReply;

namespace {

ModelMessage msg(const char* role, const std::string& content) {
  return {QString::fromLatin1(role), QString::fromStdString(content), {}};
}

}  // namespace

class SystemPromptTest : public test::EngineTest {};

TEST_F(SystemPromptTest, EmptyProjectAndFileListOfAtMostSixty) {
  auto engine = make_engine();
  EXPECT_TRUE(engine->get_system_prompt().contains("No files yet. (Empty project)"));

  workspace::FileManager files(project.path());
  for (int i = 0; i < 100; ++i) project.write(QString("src/f%1.py").arg(i, 3, 10, QChar('0')), "x");
  auto with_files = make_engine("qwen3.5:2b", {}, &files);
  const QString prompt = with_files->get_system_prompt();
  const QStringList listed = files.list_files(std::nullopt, true);
  ASSERT_EQ(listed.size(), 100);
  EXPECT_TRUE(prompt.contains(listed.mid(0, 60).join(", ")));
  EXPECT_FALSE(prompt.contains(listed[60]));
  EXPECT_FALSE(prompt.contains("No files yet"));
}

TEST_F(SystemPromptTest, ModeSelectsTheTemplateAndKeepsTheRawValue) {
  auto prompts = builtin_prompts();
  prompts->update_prompt("chat_system", "CHAT [{mode}] {enabled_tools} {message}|");
  prompts->update_prompt("main_system", "MAIN [{mode}] {unknown_name}");
  const EngineDependencies deps = base_deps();
  AIEngine engine("qwen3.5:2b", nullptr, prompts, deps);
  struct Case {
    const char* mode;
    const char* starts;
  } cases[] = {
      // A user's prompt that names the enabled tools gets the three the
      // engine offers, not its own (empty) list.
      {"chat", "CHAT [chat] File Operations, Terminal, Web Search |"},
      {"Chat ", "CHAT [Chat ] File Operations, Terminal, Web Search |"},
      {"builder", "MAIN [builder] {unknown_name}"},
      {"edit", "MAIN [edit] {unknown_name}"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(engine.get_system_prompt(c.mode).startsWith(c.starts)) << c.mode;
  }
}

TEST_F(SystemPromptTest, SwitchedOffTemplatesGiveTheFallbacks) {
  auto prompts = builtin_prompts();
  prompts->update_prompt("main_system", prompts->get_prompt("main_system")->content, false);
  prompts->update_prompt("chat_system", prompts->get_prompt("chat_system")->content, false);
  const EngineDependencies deps = base_deps();
  AIEngine engine("qwen3.5:2b", nullptr, prompts, deps);
  EXPECT_EQ(engine.get_system_prompt("builder"), builder_fallback_prompt());
  EXPECT_EQ(engine.get_system_prompt("chat"), chat_fallback_prompt());
  const QString builder = builder_fallback_prompt();
  EXPECT_TRUE(builder.startsWith("You are a senior software developer inside Zelo AI Agent."));
  for (const char* heading : {"GOAL:", "WORK STYLE:", "TODO / COMPLETION FAIL-SAFE:",
                              "SEARCH_REPLACE RULES (VERY IMPORTANT):", "RESPONSE LENGTH RULES:", "EXAMPLE (CORRECT):",
                              "EXAMPLE (WRONG):", "## PLAN (TODO_LIST)", "## ARAÇ KULLANIMI", "WRITE_FILE: test.txt"}) {
    EXPECT_TRUE(builder.contains(QString::fromUtf8(heading))) << heading;
  }
  EXPECT_FALSE(builder.contains("No files yet"));
  EXPECT_TRUE(chat_fallback_prompt().endsWith("5. Keep responses focused and concise"));
}

TEST_F(SystemPromptTest, IntentRulesAndHints) {
  auto engine = make_engine();
  const QString base = engine->get_system_prompt("builder");
  struct Case {
    std::optional<QString> profile;
    const char* mode;
    const char* appended;  // nullptr: nothing appended
  } cases[] = {
      {QString("Edit"), "builder", "ACTIVE INTENT: EDIT\n- This is an existing-code modification request."},
      {QString(" test_run "), "builder", "ACTIVE INTENT: TEST / RUN"},
      {QString("chat"), "chat", "ACTIVE INTENT: CHAT\n- Prioritize direct answers and discussion."},
      {QString("unknown"), "builder", nullptr},
      {std::nullopt, "builder", nullptr},
  };
  for (const auto& c : cases) {
    const QString prompt = engine->get_system_prompt(c.mode, c.profile);
    if (c.appended) {
      EXPECT_TRUE(prompt.contains(QString("\n\n") + c.appended)) << c.appended;
    } else {
      EXPECT_EQ(prompt, base);
    }
  }
  // Hints follow the rules after an empty line.
  const QString hinted = engine->get_system_prompt(
      "builder", QString("debug_fix"),
      ordered_json{{"primary_intent", "test_run"}, {"secondary_intents", {"debug_fix"}}, {"target", "app.py"}});
  const auto rules_at = hinted.indexOf("ACTIVE INTENT: DEBUG / FIX");
  const auto hints_at = hinted.indexOf("\n\nACTIVE TARGET: app.py");
  EXPECT_GT(rules_at, 0);
  EXPECT_GT(hints_at, rules_at);
  EXPECT_TRUE(hinted.contains("EXECUTION ORDER: Run or inspect failing tests first"));

  // A failing hint builder leaves the hints out.
  EngineDependencies deps;
  deps.intent_hints = [](const ordered_json&) -> QString { throw std::runtime_error("no hints"); };
  auto failing = make_engine("qwen3.5:2b", deps);
  EXPECT_EQ(failing->get_system_prompt("builder", std::nullopt, ordered_json{{"target", "x"}}), base);
}

TEST_F(SystemPromptTest, ReadAndMissingNotesAndTools) {
  auto prompts = builtin_prompts();
  prompts->update_prompt("main_system", "R[{read_files_info}] F[{failed_reads_info}] T[{tools_description}]");
  const EngineDependencies deps = base_deps();
  AIEngine engine("qwen3.5:2b", nullptr, prompts, deps);
  EXPECT_TRUE(engine.get_system_prompt().startsWith("R[] F[] T[\nMevcut Araçlar:\n- File Operations:"));
  engine.read_files_cache.add("b.py");
  engine.read_files_cache.add("a.py");
  engine.failed_reads_cache.add("gone.txt");
  engine.enable_tools = false;
  EXPECT_TRUE(engine.get_system_prompt().startsWith(
      "R[\nFILES YOU HAVE READ: a.py, b.py] F[\nFILES THAT DO NOT EXIST (DO NOT try to read these): gone.txt] "
      "T[Araçlar devre dışı.]"));
  engine.enable_tools = true;
  EXPECT_TRUE(engine.get_system_prompt().contains("  - foreground=False: Arka planda çalıştır (varsayılan)\n- Web"));
}

TEST_F(SystemPromptTest, ContinuationMessage) {
  auto prompts = builtin_prompts();
  prompts->update_prompt("continuation_execution", "STATE<{context}>");
  for (const char* bundled : {"terminal_instructions", "search_replace", "file_creation"}) {
    prompts->update_prompt(bundled, prompts->get_prompt(bundled)->content, false);
  }
  const EngineDependencies deps = base_deps();
  AIEngine engine("qwen3.5:2b", nullptr, prompts, deps);
  for (const char* p : {"f.py", "a.py", "e.py", "c.py", "b.py", "d.py"}) engine.read_files_cache.add(p);
  engine.failed_reads_cache.add("x.py");
  engine.set_current_goal("build site");
  engine._set_state(AIExecutionState::EXECUTING);
  EXPECT_EQ(engine._build_continuation_state_context(),
            "ENGINE STATE: executing\nGOAL: build site\nFILES READ: b.py, c.py, d.py, e.py, f.py\nFAILED READS: x.py");
  const QString message = engine._build_continuation_system_message();
  EXPECT_TRUE(message.startsWith("STATE<ENGINE STATE: executing\nGOAL: build site"));
  EXPECT_TRUE(message.endsWith(
      ">\n\nWORKING CONTEXT:\n\nFILES READ: b.py, c.py, d.py, e.py, f.py\n\nIMPORTANT: If you don't remember state, "
      "use READ_FILE. Then immediate tool call."));

  prompts->update_prompt("continuation_execution", "x", false);
  prompts->update_prompt("continuation", "x", false);
  engine.read_files_cache.clear();
  EXPECT_EQ(engine._build_continuation_system_message(),
            "Continue from where you left off. Send only the missing code block. Do not repeat the full file content. "
            "Watch the token limit.\n\nWORKING CONTEXT:\n\n\nIMPORTANT: If you don't remember state, use READ_FILE. "
            "Then immediate tool call.");
}

TEST_F(SystemPromptTest, ContinuationCallsSendTheContinuationMessage) {
  server.route("POST", "/api/chat", ScriptedReply::json(R"({"message":{"content":"ok"}})"));
  auto engine = make_engine();
  engine->chat_text({msg("user", "devam")}, {}, true);
  const std::string system = chat_body()["messages"][0]["content"];
  EXPECT_NE(system.find("WORKING CONTEXT:"), std::string::npos);
  EXPECT_NE(system.find("ENGINE STATE: idle"), std::string::npos);
}

TEST_F(SystemPromptTest, RuntimeLimits) {
  struct Case {
    const char* name;
    int64_t window_setting;
    int64_t reserve_setting;
    std::pair<int64_t, int64_t> model;  // (0, 0): the defaults pass through
    RuntimeChatLimits expected;
  } cases[] = {
      {"defaults", 0, 0, {0, 0}, {16000, 4096, 11904}},
      {"window 2000", 2000, 0, {0, 0}, {2000, 976, 1024}},
      {"window 1500", 1500, 0, {0, 0}, {1500, 512, 1024}},
      {"window 500 floors at 1024", 500, 0, {0, 0}, {1024, 512, 1024}},
      {"profiled model", 0, 0, {128000, 8000}, {128000, 8000, 120000}},
      {"configured reserve", 0, 2000, {0, 0}, {16000, 2000, 14000}},
      {"reserve above the ceiling", 8000, 9000, {0, 0}, {8000, 6976, 1024}},
  };
  for (const auto& c : cases) {
    set("ai_context_max_tokens", c.window_setting);
    set("ai_context_reserve_tokens", c.reserve_setting);
    EngineDependencies deps;
    const auto model = c.model;
    deps.model_limits = [model](const QString&, int64_t ctx, int64_t max) {
      return model.first ? model : std::pair<int64_t, int64_t>{ctx, max};
    };
    auto engine = make_engine("qwen3.5:2b", deps);
    EXPECT_EQ(engine->_resolve_runtime_chat_limits(), c.expected) << c.name;
  }
  // Unreadable settings count as missing.
  set("ai_context_max_tokens", "lots");
  set("ai_context_reserve_tokens", nullptr);
  set("ai_context_length", "many");
  EXPECT_EQ(make_engine()->_resolve_runtime_chat_limits(), (RuntimeChatLimits{16000, 4096, 11904}));
}

TEST_F(SystemPromptTest, TokenEstimate) {
  EXPECT_EQ(AIEngine::_estimate_message_tokens(msg("user", "")), 1);
  EXPECT_EQ(AIEngine::_estimate_message_tokens(msg("user", "abcdefg")), 1);
  EXPECT_EQ(AIEngine::_estimate_message_tokens(msg("user", "abcdefgh")), 2);
  // Characters, not bytes.
  EXPECT_EQ(AIEngine::_estimate_message_tokens(msg("user", "çğıöşüÇĞ")), 2);
  EXPECT_EQ(AIEngine::_estimate_message_tokens(ModelMessage::from_json(ordered_json{{"role", "user"}})), 1);
}

TEST_F(SystemPromptTest, HistoryOptimisation) {
  auto engine = make_engine();
  const std::string big(4000, 'u');  // 1000 tokens
  const std::string small(40, 's');  // 10 tokens
  const ModelMessage system = msg("system", std::string(400, 'y'));  // 100 tokens

  // At most three other messages: unchanged whatever their size.
  const ModelMessages three = {system, msg("user", big), msg("assistant", big), msg("user", big)};
  EXPECT_EQ(engine->_optimize_message_history(three, 10), three);

  // A first user message over the budget is not anchored; the tail gets 128.
  const ModelMessages oversized = {system, msg("user", big), msg("assistant", small), msg("user", small),
                                   msg("assistant", small)};
  ModelMessages out = engine->_optimize_message_history(oversized, 600);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], system);
  EXPECT_EQ(out[1], oversized[2]);
  EXPECT_EQ(out[3], oversized[4]);

  // The anchor and the newest messages that fit; the walk stops at the
  // first one that does not fit.
  const ModelMessages history = {system,
                                 msg("user", small + "1"),
                                 msg("assistant", big),
                                 msg("user", small + "3"),
                                 msg("assistant", small + "4"),
                                 msg("user", small + "5")};
  out = engine->_optimize_message_history(history, 400);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[1], history[1]);  // anchor
  EXPECT_EQ(out[2], history[3]);
  EXPECT_EQ(out[4], history[5]);

  // The newest message stays even when it alone is over the tail budget.
  const ModelMessages heavy_tail = {msg("user", small), msg("assistant", small), msg("user", small),
                                    msg("assistant", big)};
  out = engine->_optimize_message_history(heavy_tail, 300);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], heavy_tail[0]);
  EXPECT_EQ(out[1], heavy_tail[3]);

  // A later message equal to the anchor does not bring it in twice.
  const ModelMessages repeated = {msg("user", "same"), msg("assistant", big), msg("assistant", big),
                                  msg("user", "same")};
  out = engine->_optimize_message_history(repeated, 1024);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], repeated[2]);
  EXPECT_EQ(out[1], repeated[3]);
}

TEST_F(SystemPromptTest, ChatTrimsOnlyOverTheBudget) {
  server.route("POST", "/api/chat", ScriptedReply::json(R"({"message":{"content":"ok"}})"));
  set("ai_context_max_tokens", 2000);  // input budget 1024 tokens
  auto engine = make_engine();
  ModelMessages history;
  history.push_back(msg("user", "first request"));
  for (int i = 0; i < 10; ++i) {
    history.push_back(msg("assistant", std::string(2000, 'a')));
    history.push_back(msg("user", "next " + std::to_string(i)));
  }
  engine->chat_text(history);
  const ordered_json sent = chat_body()["messages"];
  EXPECT_LT(sent.size(), history.size() + 1);
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(sent[1], history[0].to_json()) << "the first request is kept";
  EXPECT_EQ(sent.back(), history.back().to_json());

  server.clear_requests();
  set("ai_context_max_tokens", 0);
  engine->chat_text(history);
  EXPECT_EQ(chat_body()["messages"].size(), history.size() + 1);
}

TEST_F(SystemPromptTest, StateRecords) {
  auto engine = make_engine();
  for (int i = 0; i < 60; ++i) engine->_set_state(AIExecutionState::PLANNING, ordered_json{{"request", i}});
  const EngineStateSnapshot snapshot = engine->get_state_snapshot();
  EXPECT_EQ(snapshot.current_state, AIExecutionState::PLANNING);
  ASSERT_EQ(snapshot.history.size(), 10u);
  EXPECT_EQ(snapshot.history[9].values["request"], 59);
  // The record form names the state and lays the caller's values beside
  // the fixed keys.
  const ordered_json record = snapshot.to_json();
  EXPECT_EQ(record["current_state"], "planning");
  EXPECT_EQ(record["execution_mode"], "autonomous");
  EXPECT_EQ(record["recent_history"][0]["state"], "planning");
  EXPECT_EQ(record["recent_history"][0]["request"], 50);
  EXPECT_TRUE(record["recent_history"][0]["timestamp"].is_number_float());
}

TEST(EngineNames, EveryStateHasOneNameThatReadsBack) {
  std::set<QString> names;
  for (int i = 0; i <= static_cast<int>(AIExecutionState::ERROR); ++i) {
    const auto state = static_cast<AIExecutionState>(i);
    const QString name = execution_state_name(state);
    EXPECT_FALSE(name.isEmpty()) << i;
    EXPECT_TRUE(names.insert(name).second) << name.toStdString();
    EXPECT_EQ(execution_state_from_name(name), state) << name.toStdString();
  }
  EXPECT_EQ(execution_state_name(AIExecutionState::WAITING_USER), "waiting_user");
  EXPECT_FALSE(execution_state_from_name("Idle").has_value()) << "names are exact";
  EXPECT_EQ(auto_model_source_name(AutoModelSource::BUILT_IN), "built_in");
}
