// Every road that shortens a text the application shows, stores, logs or
// sends masks the whole text first: a held key placed at every position
// around the cut, in each spelling the mask knows, never leaves in part,
// neither in the kept head nor in the kept tail. The table's loop is
// support/masked_cut_roads.h; roads whose entry needs a fixture of another
// area have their rows there (the verification repair, the local model
// server's stream, the providers' event streams).
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <QFile>
#include <functional>

#include "core/agent/chat_send_rules.h"
#include "core/agent/context_dump.h"
#include "core/agent/intent_tool_gate.h"
#include "core/agent/read_requests.h"
#include "core/agent/terminal_result_collector.h"
#include "core/agent/terminal_tool_rules.h"
#include "core/agent/turn_prompt.h"
#include "core/assist/autocomplete/ai_completion_engine.h"
#include "core/assist/reasoning/advanced_reasoning_engine.h"
#include "core/common/held_secrets.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/completion/todo_task_marker.h"
#include "core/config/prompt_manager.h"
#include "core/diagnostics/problem_dedupe.h"
#include "core/engine/chat_context_policy.h"
#include "core/engine/context_manager.h"
#include "core/engine/model_message.h"
#include "core/engine/providers/provider_key_text.h"
#include "core/engine/smart_cache.h"
#include "core/logging/log.h"
#include "core/session/restore_points.h"
#include "core/tracking/task_tracker.h"
#include "core/tracking/todo_list_model.h"
#include "core/turn/closing_line.h"
#include "core/turn/original_request_context.h"
#include "executor_fixture.h"
#include "support/completion_fakes.h"
#include "support/masked_cut_roads.h"
#include "support/named_log_capture.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;

using test::CutRoad;
using test::kCutKey;

class MaskedCutRoadsTest : public test::ExecutorFixture {
 protected:
  MaskedCutRoadsTest() { held.publish({kCutKey}); }

  // A command's output as the collector keeps it in the history, with a
  // result cap of 2000 (the flood past the masking margins, at the
  // default cap, is the collector's own test).
  QString terminal_result(const QString& output) {
    test::FakeScheduler runs{clock};
    session::ChatHistory results;
    TerminalResultCollector collector(
        TerminalResultCollectorDeps{&runs, &results, nullptr, nullptr, [] { return int64_t{2000}; }, 15ms, &clock});
    collector._schedule_terminal_output_queue_poll();
    collector.add_run_event({terminal::TerminalRunEvent::Kind::Started, 1, QStringLiteral("cat big.log"), {}, {}});
    collector.add_run_event({terminal::TerminalRunEvent::Kind::Output, 1, QStringLiteral("cat big.log"), output, {}});
    runs.advance(50ms);
    runs.advance(1000ms);
    const auto kept = results.snapshot();
    return kept.size() == 1 ? kept[0].content : QStringLiteral("<no result>");
  }

  // The "Terminal result injected" record of a command.
  QString injected_record(const QString& command) {
    test::NamedLogCapture log{spdlog::default_logger()};
    test::FakeScheduler runs{clock};
    session::ChatHistory results;
    TerminalResultCollector collector(
        TerminalResultCollectorDeps{&runs, &results, nullptr, nullptr, [] { return int64_t{2000}; }, 15ms, &clock});
    collector._schedule_terminal_output_queue_poll();
    collector.add_run_event({terminal::TerminalRunEvent::Kind::Output, 1, command, QStringLiteral("done"), {}});
    runs.advance(50ms);
    runs.advance(1000ms);
    // What the log file keeps of the record: the record masked whole.
    for (const std::string& line : log.lines()) {
      if (line.find("Terminal result injected") != std::string::npos)
        return QString::fromStdString(logging::log_message_text(line));
    }
    return QStringLiteral("<no record>");
  }

  // The refused command's chat line.
  QString refused_line(const QString& command) {
    set_intent(QStringLiteral("chat"));
    ui.clear();
    IntentToolGate gate(&state, &ui, &completion, &quality);
    EXPECT_TRUE(gate.block_command(gate.current_policy(), QStringLiteral("TERMINAL"), command));
    return chat().join('\n');
  }

  // The same line when the command comes in a reply.
  QString refused_in_reply(const QString& command) {
    set_intent(QStringLiteral("chat"));
    ui.clear();
    run(terminal_call(command));
    return chat().join('\n');
  }

  // What the log file keeps of the records `act` makes on `logger` that
  // hold `marker` (debug records included): each masked whole, as the file
  // writes it.
  static QString logged(const std::shared_ptr<spdlog::logger>& logger, const std::string& marker,
                        const std::function<void()>& act) {
    test::NamedLogCapture log{logger};
    const spdlog::level::level_enum level = logger->level();
    logger->set_level(spdlog::level::debug);
    act();
    logger->set_level(level);
    QStringList kept;
    for (const std::string& line : log.lines()) {
      if (line.find(marker) != std::string::npos) kept << QString::fromStdString(logging::log_message_text(line));
    }
    return kept.isEmpty() ? QStringLiteral("<no record>") : kept.join('\n');
  }

  // What the next request carries of the prompt of a turn whose history is
  // `entries` and whose request is `prompt`, at the smallest context (1024
  // tokens): every message as it leaves, masked with the held keys.
  static QString turn_prompt_sent(std::vector<session::ChatMessage> entries, const QString& prompt) {
    TurnPromptInputs in;
    in.prompt = prompt;
    in.history = std::move(entries);
    in.selected_model = QStringLiteral("qwen3.5:2b");
    in.settings.context_tokens = kSmallestContext;
    QStringList sent;
    for (const engine::ModelMessage& m : engine::masked_for_sending(assemble_turn_prompt(in).messages)) sent << m.content;
    return sent.join('\n');
  }
  static session::ChatMessage user_entry(const QString& text) {
    return session::ChatMessage::user_turn(text, "builder", "", std::nullopt, std::nullopt, 1);
  }
  static session::ChatMessage reply_entry(const QString& text) { return session::ChatMessage::assistant_reply(text, 1); }
  static session::ChatMessage tool_entry(const QString& text) {
    session::ChatMessage m = session::ChatMessage::assistant_reply(text, 1);
    m.is_tool_output = true;
    return m;
  }
  // The characters a turn at the smallest context gives an entry of the kind.
  static qsizetype budget(const char* kind) {
    return static_cast<qsizetype>(engine::get_prompt_budget_chars(QString::fromLatin1(kind), kSmallestContext));
  }
  static constexpr int64_t kSmallestContext = 1024;

  // The "/context" dump of the inputs.
  static QString context_dump(const std::function<void(ContextDumpInputs&)>& fill) {
    ContextDumpInputs in;
    fill(in);
    return format_context_dump(in).text;
  }

  // What the model is asked for a completion in `code` at code point
  // `cursor`, as the request leaves.
  static QString completion_prompt(const QString& code, int64_t cursor) {
    auto chat = std::make_shared<test::ScriptedChat>();
    assist::autocomplete::AICompletionEngine completions(chat, 0);
    completions.get_completions(code, cursor, QStringLiteral("notes.py"));
    QStringList sent;
    for (const QString& prompt : chat->prompts()) {
      for (const engine::ModelMessage& m : engine::masked_for_sending({engine::ModelMessage::user(prompt)}))
        sent << m.content;
    }
    return sent.isEmpty() ? QStringLiteral("<not asked>") : sent.join('\n');
  }

  // The history block of the prompt the model context store makes for a
  // one-message call after the user said `text`.
  QString stored_context_prompt(const QString& text) {
    const QString file = scratch.file(QStringLiteral("ai_context.json"));
    QFile::remove(file);
    engine::ContextManager context(30000, 20,
                                   std::make_shared<config::PromptManager>(scratch.file("prompt_overrides.json"), false,
                                                                           scratch.file("prompt_config.json")),
                                   file, clock);
    context.add_chat_message(QStringLiteral("user"), text);
    return context.get_optimized_prompt(QStringLiteral("go"))
        .section(QStringLiteral("RECENT CHAT HISTORY:"), 1)
        .section(QStringLiteral("CURRENT REQUEST:"), 0, 0);
  }

  // The anchors an edit whose search text was not found keeps for the
  // follow-up that looks for the place, and the chat lines of the miss.
  QString missed_search(const QString& search) {
    ui.clear();
    project.write("notes.txt", "nothing to find here");
    SearchReplaceOp op{QStringLiteral("notes.txt"), search, QStringLiteral("REPLACED")};
    executor.applier().apply(op);
    QStringList kept = chat();
    for (const auto& [file, anchors] : state.turn().search_replace_miss_anchor_texts) kept << anchors;
    state.update_turn([](turn::TurnScope& t) { t.search_replace_miss_anchor_texts.clear(); });
    return kept.join('\n');
  }

  common::HeldSecretShare held;
  test::TempDir scratch;
};

TEST_F(MaskedCutRoadsTest, AKeyAroundACutNeverLeavesInPart) {
  const std::vector<CutRoad> roads = {
      {"terminal result (head and tail of 2000)", 3000, {1000, 2000},
       [this](const QString& t) { return terminal_result(t); }},
      {"read result (head and tail of 2000)", 3000, {1000, 2000},
       [](const QString& t) { return cut_read_text(t, 2000); }},
      {"refused command line (80)", 300, {80}, [this](const QString& t) { return refused_line(t); }},
      {"refused command of a reply (80)", 300, {80}, [this](const QString& t) { return refused_in_reply(t); }},
      {"discovery-only command refused in an edit (80, after \"ls \")", 300, {80 - 3},
       [this](const QString& t) {
         set_intent(QStringLiteral("edit"));
         ui.clear();
         run(terminal_call(QStringLiteral("ls ") + t));
         return chat().join('\n');
       }},
      {"'Terminal result injected' record (80)", 300, {80}, [this](const QString& t) { return injected_record(t); }},
      {"completion reset preview (120)", 400, {120}, [](const QString& t) { return completion_reset_preview(t); }},
      {"terminal failure snippet (240)", 600, {240},
       [](const QString& t) { return terminal_failure_recovery_guidance(QStringLiteral("make"), t); }},
      {"request quoted in prompts (head and tail of 1000)", 3000, {500, 3000 - (1000 - 500 - turn::kRequestCutSeparatorLength)},
       [](const QString& t) { return turn::_get_original_request_context(t, 1000, 0); }},
      {"restore point excerpt (60)", 200, {60}, [](const QString& t) { return session::message_excerpt(t); }},
      {"provider error line (300)", 900, {300},
       [](const QString& t) { return engine::providers::one_line_error(t); }},
      // The history a turn sends, each kind of entry cut to its budget.
      {"prompt history: an earlier request (head and tail of its budget)", budget("user_history") + 800,
       {budget("user_history") / 2, budget("user_history") / 2 + 800},
       [](const QString& t) {
         return turn_prompt_sent({user_entry(t), reply_entry(QStringLiteral("ok")), user_entry(QStringLiteral("go"))},
                                 QStringLiteral("go"));
       }},
      {"prompt history: a tool's output (head and tail of its budget)", budget("assistant_tool_output") + 1000,
       {budget("assistant_tool_output") / 2, budget("assistant_tool_output") / 2 + 1000},
       [](const QString& t) { return turn_prompt_sent({user_entry(QStringLiteral("go")), tool_entry(t)}, "go"); }},
      {"prompt history: the last reply (head and tail of its budget)", budget("assistant_last_turn") + 1000,
       {budget("assistant_last_turn") / 2, budget("assistant_last_turn") / 2 + 1000},
       [](const QString& t) { return turn_prompt_sent({user_entry(QStringLiteral("go")), reply_entry(t)}, "go"); }},
      {"prompt history: an earlier reply (head and tail of its budget)", budget("assistant_history") + 600,
       {budget("assistant_history") / 2, budget("assistant_history") / 2 + 600},
       [](const QString& t) {
         return turn_prompt_sent({user_entry(QStringLiteral("go")), reply_entry(t), user_entry(QStringLiteral("and"))},
                                 QStringLiteral("and"));
       }},
      // The "/context" dump.
      {"context dump: system prompt (first 1000, last 500)", 3000, {1000, 2500},
       [](const QString& t) { return context_dump([&](ContextDumpInputs& in) { in.system_prompt = t; }); }},
      {"context dump: history entry (120)", 400, {120},
       [](const QString& t) {
         return context_dump([&](ContextDumpInputs& in) {
           ContextDumpHistory h;
           h.history_window = 10;
           h.messages = nlohmann::ordered_json::array({{{"role", "user"}, {"content", common::to_utf8(t)}}});
           in.history = h;
         });
       }},
      {"context dump: problems (500)", 800, {500},
       [](const QString& t) {
         return context_dump([&](ContextDumpInputs& in) { in.problems = ContextDumpProblems{true, true, t}; });
       }},
      {"context dump: selection (300)", 600, {300},
       [](const QString& t) { return context_dump([&](ContextDumpInputs& in) { in.selected_text = t; }); }},
      // A completion's request: the code around the cursor (500 before, 200
      // after) and the word at it.
      {"completion request (window and word at the cursor)", 1000, {100, 600, 800},
       [](const QString& t) { return completion_prompt(t, 600); }},
      // Texts that are kept, shown or logged.
      {"closing line's command (80)", 300, {80},
       [](const QString& t) {
         turn::RequestScope request;
         request.failed_commands[t] = QStringLiteral("refused");
         return turn::closing_line(request).text;
       }},
      {"pattern cache suggestion (100)", 300, {100},
       [](const QString& t) {
         engine::SmartCache cache;
         const engine::ModelMessages asked{engine::ModelMessage::system(QStringLiteral("s")),
                                           engine::ModelMessage::user(QStringLiteral("run it"))};
         for (int i = 0; i < 4; ++i) cache.learn_pattern(asked, t, i);
         return cache.get_pattern_suggestion(asked).value_or(QStringLiteral("<none>"));
       }},
      {"todo mark records (60 and 80)", 300, {60, 80},
       [](const QString& t) {
         tracking::TodoListModel list;
         list.install(QStringLiteral("Plan"), {{t, false}, {QStringLiteral("other"), false}});
         completion::TodoTaskMarkerDeps deps;
         deps.model = &list;
         completion::TodoTaskMarker marker(std::move(deps));
         return logged(spdlog::default_logger(), "", [&] { marker.mark_task(t, 1); });
       }},
      {"model context store: a chat entry (200)", 500, {200},
       [this](const QString& t) { return stored_context_prompt(t); }},
      {"search text kept after a miss (600)", 900, {600}, [this](const QString& t) { return missed_search(t); }},
      {"reasoning pre-pass record (200)", 500, {200},
       [](const QString& t) {
         assist::reasoning::AdvancedReasoningEngine reasoning(nullptr, {});
         return logged(spdlog::default_logger(), "Processing request", [&] { reasoning.process_request(t, {}); });
       }},
      {"task tracker record (50)", 200, {50},
       [](const QString& t) {
         return logged(logging::get_logger("task_tracker"), "not found", [&] { tracking::TaskTracker().mark_completed(t); });
       }},
      {"problem list record (50)", 200, {50},
       [](const QString& t) {
         return logged(spdlog::default_logger(), "Input [0]", [&] {
           diagnostics::dedupe_problem_entries({{QStringLiteral("ERROR"), t, QStringLiteral("a.py"), 3, QStringLiteral("ruff")}});
         });
       }},
      {"unfinished search record (pattern, 200)", 500, {200},
       [](const QString& t) {
         return logged(spdlog::default_logger(), "[regex]",
                       [&] { common::report_regex_failure(QRegularExpression(t), 10, u"a test"); });
       }},
  };
  test::expect_no_key_part_leaves(roads);
}

}  // namespace
}  // namespace zelo::agent
