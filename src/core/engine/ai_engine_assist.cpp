// The assistive operations of AIEngine: its analysis engines, the autonomy
// decisions, the rule-based operations and process_autonomous, the action
// check of the background chat, and the approval list.
#include <QDir>
#include <exception>

#include <QFileInfo>

#include "core/assist/autonomy_manager.h"
#include "core/common/json_io.h"
#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "core/engine/ai_engine_assistance.h"
#include "core/engine/context_manager.h"
#include "core/workspace/file_manager.h"

namespace zelo::engine {

using common::from_utf8;
using common::to_utf8;
using nlohmann::ordered_json;

namespace {

// An autonomy decision behind its gate setting: off gives the fallback at
// once; a failure is logged after `failure_text` and gives it too.
template <class Result, class Ask, class Derive>
Result decide(const char* gate, Result fallback, const char* failure_text, Ask ask, Derive derive) {
  // The guard spans the setting read, the manager lookup, the question, the logging and the derive
  // step, so a std::exception from any of them ends in the fallback. Other thrown types pass
  // through to the caller.
  try {
    // The gate is read on each call, so no manager is fetched and nothing is logged as a decision
    // while it is off.
    if (!config::get_setting_bool(gate, true)) return fallback;
    const std::shared_ptr<assist::AutonomyManager> manager = assist::get_autonomy_manager();
    const assist::AutonomyDecision decision = ask(*manager);
    // Logging comes before derive, so the log holds what the manager decided even when derive
    // turns it down, as should_auto_fix_error does for an auto_fix whose confidence is under its
    // threshold.
    manager->log_decision(decision);
    return derive(decision);
  } catch (const std::exception& e) {
    engine_log()->error("[AI_AUTONOMY] {}{}", failure_text, e.what());
    return fallback;
  }
}

// The derive step for operations whose answer is the decision's action string itself, passed on
// without checking it against a list of known actions.
QString action_of(const assist::AutonomyDecision& decision) { return decision.action; }

ordered_json error_record(const std::exception& e) { return ordered_json{{"error", e.what()}}; }

// The record has the same six keys for every issue: an absent line or column is written as JSON
// null, not left out, so a reader can tell "no position" from position 0.
ordered_json issue_record(const analysis::ValidationIssue& issue) {
  return ordered_json{{"severity", to_utf8(issue.severity)},
                      {"message", to_utf8(issue.message)},
                      {"line", issue.line ? ordered_json(*issue.line) : ordered_json()},
                      {"column", issue.column ? ordered_json(*issue.column) : ordered_json()},
                      {"code", to_utf8(issue.code)},
                      {"suggestion", to_utf8(issue.suggestion)}};
}

// Python's list[:n] for a count that may be negative.
QStringList first_entries(const QStringList& items, int64_t count) {
  // With 5 items, a count of 3 keeps 3 and a count of 9 is capped at 5. A count of -2 drops the
  // last two and keeps 3, and -9 would give -4, which is raised to 0, an empty list.
  const qsizetype size = items.size();
  const qsizetype keep = count >= 0 ? std::min<int64_t>(count, size) : std::max<int64_t>(0, size + count);
  return items.mid(0, keep);
}

}  // namespace

// --- construction ---

void AIEngine::_init_assistance() {
  // Must run before any operation that reads assist_. The factory is set first because the engine
  // builds below, and those in _init_autonomous_features, go through it.
  assist_ = std::make_shared<Assistance>();
  assist_->factory = deps_.assist_engines ? deps_.assist_engines : std::make_shared<assist::AssistEngineFactory>();
  // A context manager handed in through deps_ is kept but pointed at this engine's prompt manager,
  // so both work from the same one. Otherwise one is created here and stored in deps_, where
  // context_manager() finds it.
  if (deps_.context_manager) {
    deps_.context_manager->set_prompt_manager(prompt_manager_);
  } else {
    deps_.context_manager = std::make_shared<ContextManager>(30000, 20, prompt_manager_);
  }
  try {
    assist::ReasoningTools tools;
    // The tools capture a bare this, so they may be called only while this AIEngine is alive. They
    // look up their engine at call time, which is why they can be set up before
    // _init_autonomous_features builds the quality analyzer and the error predictor.
    tools.analyze_code = [this](const QString& code, const QString& path) { return analyze_code(code, path); };
    tools.process_autonomous = [this](const QString& request) { return process_autonomous(request); };
    tools.auto_fix_errors = [this](const QString& code, const QString& language) {
      return auto_fix_errors(code, language);
    };
    assist_->reasoning_engine = assist_->factory->make_reasoning_engine(file_manager_, std::move(tools));
  } catch (const std::exception& e) {
    engine_log()->warn("Reasoning engine unavailable: {}", e.what());
  }
  // A separate guard from the one above, so a failing reasoning engine does not cost the
  // refactoring engine. smart_refactor checks the pointer and reports the missing engine itself.
  try {
    assist_->refactoring = assist_->factory->make_refactoring();
  } catch (const std::exception& e) {
    engine_log()->warn("Refactoring unavailable: {}", e.what());
  }
  _init_autonomous_features();
}

void AIEngine::_init_autonomous_features() {
  // Each engine in its own guard: a failure leaves only that one missing.
  const auto build = [](auto& field, auto make, const char* what) {
    try {
      field = make();
    } catch (const std::exception& e) {
      // When make() throws, the assignment never happens, so the reset clears anything the field
      // held before. The operations test for null and then give their "not available" or empty
      // answer.
      field.reset();
      engine_log()->debug("{} unavailable: {}", what, e.what());
    }
  };
  // The reference and the lambdas that capture it are used only within this function, while
  // assist_ keeps the factory alive.
  auto& factory = *assist_->factory;
  build(assist_->completion_engine, [&] { return factory.make_completion_engine(); }, "Completion engine");
  build(assist_->quality_analyzer, [&] { return factory.make_quality_analyzer(); }, "Quality analyzer");
  build(assist_->error_predictor, [&] { return factory.make_error_predictor(); }, "Error predictor");
  build(assist_->suggestion_engine, [&] { return factory.make_suggestion_engine(); }, "Suggestion engine");
  build(assist_->multimodal, [&] { return factory.make_multimodal_understanding(); }, "Multimodal understanding");
}

std::shared_ptr<ContextManager> AIEngine::context_manager() const { return deps_.context_manager; }

void AIEngine::stop_background_tasks() {
  // Before _init_assistance has run there is no executor to stop, and the stop event is left unset
  // as well.
  if (!assist_) return;
  // A running task's model call ends at the stop event.
  stop_event.set();
  // Comes after the stop event is set, so a task still inside a model call has already been told
  // to end when the executor is asked to stop.
  assist_->executor.stop();
}

// --- autonomy decisions ---

bool AIEngine::should_auto_fix_error(const QString& error_type, const QString& error_severity,
                                     const QString& fix_complexity) {
  // Both conditions must hold, and the fallback is false, so a closed gate or a failure means no
  // automatic fix.
  return decide(
      "ai_autonomy_auto_fix", false, "Auto-fix decision error: ",
      [&](assist::AutonomyManager& m) { return m.should_auto_fix(error_type, error_severity, fix_complexity); },
      [](const assist::AutonomyDecision& d) {
        // Read inside derive, so a failure here is caught by decide. With the default 0.75, an
        // auto_fix at confidence 0.75 or 0.80 gives true, one at 0.70 gives false, and any other
        // action gives false however high its confidence.
        const double threshold = config::get_setting_double("ai_autonomy_auto_fix_threshold", 0.75);
        return d.confidence >= threshold && d.action == QLatin1String("auto_fix");
      });
}

QString AIEngine::select_test_strategy(int64_t code_complexity, int64_t function_count, bool has_external_deps) {
  // The caller gets "unit" when the gate is off or the decision fails, so it cannot tell that case
  // from a manager that chose "unit".
  return decide(
      "ai_autonomy_test_strategy", QStringLiteral("unit"), "Test strategy error: ",
      [&](assist::AutonomyManager& m) {
        return m.select_test_strategy(code_complexity, function_count, has_external_deps);
      },
      action_of);
}

QString AIEngine::determine_review_depth(int64_t change_size, bool is_critical_file, const QString& author_experience) {
  return decide(
      "ai_autonomy_review_depth", QStringLiteral("standard"), "Review depth error: ",
      [&](assist::AutonomyManager& m) {
        return m.determine_review_depth(change_size, is_critical_file, author_experience);
      },
      action_of);
}

bool AIEngine::should_refactor_now(double technical_debt_score, int64_t code_smell_count,
                                   const QString& current_sprint_phase) {
  return decide(
      "ai_autonomy_refactor_timing", false, "Refactor timing error: ",
      [&](assist::AutonomyManager& m) {
        return m.should_refactor_now(technical_debt_score, code_smell_count, current_sprint_phase);
      },
      [](const assist::AutonomyDecision& d) {
        // Two different actions count as yes. Any other action string, including one added to the
        // manager later, reads as false until it is listed here.
        return d.action == QLatin1String("refactor_now") || d.action == QLatin1String("boy_scout_refactor");
      });
}

QString AIEngine::determine_doc_level(bool is_public_api, int64_t function_complexity, bool has_examples) {
  return decide(
      "ai_autonomy_doc_generation", QStringLiteral("moderate_docstring"), "Doc level error: ",
      [&](assist::AutonomyManager& m) {
        return m.determine_doc_level(is_public_api, function_complexity, has_examples);
      },
      action_of);
}

ordered_json AIEngine::analyze_imports_autonomous(const QString& code, const QString& file_path) {
  // Unlike its neighbours this returns the decision's parameters, not its action. The fallback is
  // a complete record with an empty unused_imports list, while the normal result has whatever keys
  // the manager put in its parameters.
  return decide(
      "ai_autonomy_import_management",
      ordered_json{{"action", "no_action"}, {"unused_imports", ordered_json::array()}}, "Import analysis error: ",
      [&](assist::AutonomyManager& m) { return m.analyze_imports(code, file_path); },
      [](const assist::AutonomyDecision& d) { return d.parameters; });
}

QString AIEngine::select_optimization_level(bool performance_critical, int64_t current_complexity,
                                            const QString& user_preference) {
  return decide(
      "ai_autonomy_optimization", QStringLiteral("none"), "Optimization level error: ",
      [&](assist::AutonomyManager& m) {
        return m.select_optimization_level(performance_critical, current_complexity, user_preference);
      },
      action_of);
}

QString AIEngine::determine_security_level(bool handles_user_input, bool has_network_ops, bool file_operations) {
  return decide(
      "ai_autonomy_security_level", QStringLiteral("standard"), "Security level error: ",
      [&](assist::AutonomyManager& m) {
        return m.determine_security_level(handles_user_input, has_network_ops, file_operations);
      },
      action_of);
}

QStringList AIEngine::select_context_files(const QString& main_file, const QStringList& all_files,
                                           int64_t max_context_size) {
  // Worked out before decide because it serves twice: as the answer for a closed gate or a
  // failure, and inside derive when the decision carries no usable file list. For 5 files and a
  // max_context_size of 3 it is the first 3 in the given order.
  const QStringList fallback = first_entries(all_files, max_context_size);
  return decide(
      "ai_autonomy_context_selection", fallback, "Context selection error: ",
      [&](assist::AutonomyManager& m) { return m.select_context_files(main_file, all_files, max_context_size); },
      [&](const assist::AutonomyDecision& d) {
        const auto it = d.parameters.is_object() ? d.parameters.find("selected_files") : d.parameters.end();
        // Parameters that are not an object, a missing selected_files key and a value that is not
        // an array all lead to the fallback. An empty array is a valid choice and gives an empty
        // list.
        if (!d.parameters.is_object() || it == d.parameters.end() || !it->is_array()) return fallback;
        QStringList selected;
        for (const auto& file : *it) {
          // get_ref would throw on an entry that is not a string, and decide would then discard
          // the whole selection, so such an entry is kept as its JSON text instead.
          selected << (file.is_string() ? from_utf8(file.get_ref<const std::string&>())
                                        : from_utf8(common::dump_json(file)));
        }
        return selected;
      });
}

QString AIEngine::evaluate_action_confidence(double confidence_score, const QString& action_type,
                                             const QString& impact_level) {
  // The fallback is to suggest, so with the gate off or after a failure the answer leaves the
  // action to the user.
  return decide(
      "ai_autonomy_full_control", QStringLiteral("suggest_to_user"), "Confidence evaluation error: ",
      [&](assist::AutonomyManager& m) { return m.evaluate_confidence(confidence_score, action_type, impact_level); },
      action_of);
}

// --- assistance operations ---

QStringList AIEngine::auto_complete(const QString& code, int64_t cursor_position, const QString& file_path) {
  const auto& engine = assist_->completion_engine;
  // A null engine failed to build, while one that is not available was built but cannot serve. The
  // caller sees the same empty list for both, and for an exception below.
  if (!engine || !engine->available()) return {};
  try {
    QStringList texts;
    for (const auto& suggestion : engine->generate_completions(code, cursor_position, file_path)) {
      // Entries that are not objects, or whose text is missing or not a string, are skipped one by
      // one, so a malformed suggestion does not lose the others. The engine's order is kept.
      if (!suggestion.is_object()) continue;
      const auto text = suggestion.find("text");
      if (text != suggestion.end() && text->is_string()) texts << from_utf8(text->get_ref<const std::string&>());
    }
    return texts;
  } catch (const std::exception& e) {
    engine_log()->error("Auto-complete error: {}", e.what());
    return {};
  }
}

ordered_json AIEngine::analyze_code(const QString& code, const QString& file_path) {
  const auto& analyzer = assist_->quality_analyzer;
  // Failure is told by an "error" key in place of "issues" and "metrics", so callers must look for
  // it first. The reasoning engine's analyze_code tool receives the same record.
  if (!analyzer || !analyzer->available()) return ordered_json{{"error", "Quality analyzer not available"}};
  try {
    assist::QualityReport report = analyzer->analyze_code_quality(code, file_path);
    // Issues is an array in every successful result, even if the analyzer delivered something
    // else, while metrics are passed on in whatever form they came.
    return ordered_json{{"issues", report.issues.is_array() ? std::move(report.issues) : ordered_json::array()},
                        {"metrics", std::move(report.metrics)}};
  } catch (const std::exception& e) {
    engine_log()->error("Code analysis error: {}", e.what());
    return error_record(e);
  }
}

ordered_json AIEngine::auto_fix_errors(const QString& code, const QString& language) {
  const auto& predictor = assist_->error_predictor;
  if (!predictor || !predictor->available()) return ordered_json{{"error", "Error predictor not available"}};
  try {
    ordered_json predictions = predictor->predict_code_errors(code, language);
    ordered_json fixes = ordered_json::array();
    if (predictions.is_array()) {
      for (const auto& prediction : predictions) {
        // This check also protects the value() call below, which throws on anything but an object.
        if (!prediction.is_object()) continue;
        if (!common::py_lower(from_utf8(common::dump_json(prediction, -1, false))).contains(QLatin1String("syntax")))
          continue;
        fixes.push_back(ordered_json{{"type", "syntax"},
                                     {"suggestion", "Check for missing parentheses, brackets, or quotes"},
                                     {"line", prediction.value("line", ordered_json(0))}});
      }
    }
    // Must be taken before the next statement moves the fixes away, as a moved-from array would
    // look empty. It means that at least one hint was produced, not that the code was repaired.
    const bool fixed = !fixes.empty();
    return ordered_json{{"errors", std::move(predictions)}, {"fixes", std::move(fixes)}, {"success", fixed}};
  } catch (const std::exception& e) {
    engine_log()->error("Auto-fix error: {}", e.what());
    return error_record(e);
  }
}

ordered_json AIEngine::intelligent_suggestions(const QString& code, int64_t cursor_position, const QString& file_path) {
  const auto& engine = assist_->suggestion_engine;
  // Problems are reported as an empty array here, not as an error record, so the result can be
  // iterated without a check.
  if (!engine || !engine->available()) return ordered_json::array();
  try {
    // The open workspace root wins. Only without a file manager or a root is the project directory
    // worked out from the file path.
    std::optional<QString> project = file_manager_ ? file_manager_->root_path() : std::nullopt;
    if (!project) {
      const QString absolute =
          QDir::cleanPath(file_path.isEmpty() ? QDir::currentPath() : QDir::current().absoluteFilePath(file_path));
      // A path with a suffix is taken as a file and its directory is used; one without is taken as
      // the directory itself. With /work as current directory, "src/main.py" becomes
      // /work/src/main.py and gives /work/src, and "src" also gives /work/src.
      project = common::py_path_suffix(absolute).isEmpty() ? absolute : QFileInfo(absolute).path();
    }
    const QString current_file = file_path.isEmpty() ? QStringLiteral("untitled.txt") : file_path;
    ordered_json suggestions = engine->generate_intelligent_suggestions(*project, current_file, code, cursor_position);
    return suggestions.is_array() ? suggestions : ordered_json::array();
  } catch (const std::exception& e) {
    engine_log()->error("Intelligent suggestions error: {}", e.what());
    return ordered_json::array();
  }
}

ordered_json AIEngine::smart_refactor(const QString& code, const QString& refactor_type) {
  const QString file_name = QStringLiteral("temp.py");
  try {
    // Thrown so that the handler below logs it and returns the same error record as for a failure
    // inside the engine.
    if (!assist_->refactoring) throw std::runtime_error("refactoring is not available");
    const ordered_json suggestions = assist_->refactoring->get_refactoring_suggestions(code, file_name);
    // Points into suggestions, which therefore has to stay alive and unchanged until
    // apply_smart_refactoring has been called.
    const ordered_json* chosen = nullptr;
    if (suggestions.is_array()) {
      for (const auto& suggestion : suggestions) {
        // The first exact match wins. A missing suggestion_type reads as an empty string, but one
        // that is not a string makes value() throw and ends the whole operation in the error
        // record.
        if (suggestion.is_object() && suggestion.value("suggestion_type", std::string()) == to_utf8(refactor_type)) {
          chosen = &suggestion;
          break;
        }
      }
      // When no type matches, the first suggestion is applied instead. The result's "type" still
      // repeats what was asked for, so it does not tell which suggestion was used.
      if (!chosen && !suggestions.empty()) chosen = &suggestions.front();
    }
    // Reached when the suggestions are empty or not an array. The caller gets its own code back
    // unchanged, and this record has no "warnings" key.
    if (!chosen) {
      return ordered_json{{"success", false},
                          {"refactored_code", to_utf8(code)},
                          {"type", to_utf8(refactor_type)},
                          {"errors", ordered_json::array({"No refactoring suggestions available"})}};
    }
    const assist::RefactoringResult result = assist_->refactoring->apply_smart_refactoring(code, *chosen, file_name);
    ordered_json errors = ordered_json::array();
    for (const QString& error : result.errors) errors.push_back(to_utf8(error));
    ordered_json warnings = ordered_json::array();
    for (const QString& warning : result.warnings) warnings.push_back(to_utf8(warning));
    return ordered_json{{"success", result.success},
                        {"refactored_code", to_utf8(result.refactored_code)},
                        {"errors", std::move(errors)},
                        {"warnings", std::move(warnings)},
                        {"type", to_utf8(refactor_type)}};
  } catch (const std::exception& e) {
    engine_log()->error("Smart refactor error: {}", e.what());
    return error_record(e);
  }
}

QStringList AIEngine::predict_next_action(const ordered_json& context) {
  // value() throws on anything but an object and there is no handler in this function, so the
  // shape is checked first.
  if (!context.is_object()) {
    engine_log()->error("Predict next action error: the context is not a record");
    return {};
  }
  QStringList actions;
  // A missing key gives null, which equals no string. The two tests are independent: a context
  // with action create_function and file_type python gets all five actions, the three for the
  // function first.
  if (context.value("action", ordered_json()) == "create_function") {
    actions << QStringLiteral("add_tests") << QStringLiteral("add_docstring") << QStringLiteral("add_type_hints");
  }
  if (context.value("file_type", ordered_json()) == "python") {
    actions << QStringLiteral("import_optimization") << QStringLiteral("error_handling");
  }
  return actions;
}

ordered_json AIEngine::auto_optimize(const QString& code, const QString&) {
  ordered_json optimizations = ordered_json::array();
  // Two plain text searches over the whole code, so the loop and the append need not belong
  // together. "for x in xs:" followed by "out.append(x)" matches, and so would the same words in a
  // comment.
  if (code.contains(QLatin1String("for ")) && code.contains(QLatin1String("append("))) {
    optimizations.push_back(ordered_json{{"type", "list_comprehension"},
                                         {"suggestion", "Consider using list comprehension for better performance"},
                                         {"impact", "medium"}});
  }
  // Taken before the array is moved into the result. Success means that a hint was found;
  // optimized_code is the input as it came.
  const bool found = !optimizations.empty();
  return ordered_json{{"optimizations", std::move(optimizations)}, {"optimized_code", to_utf8(code)}, {"success", found}};
}

ordered_json AIEngine::process_autonomous(const QString& request) {
  try {
    const QString lower = common::py_lower(request);
    // The tests are substring matches in a fixed order, and the first hit decides: "Create a
    // function to analyze logs" gives create_function and never reaches the analyze test. Both
    // keyword branches answer with a fixed record and do not call the model.
    if (lower.contains(QLatin1String("create")) && lower.contains(QLatin1String("function"))) {
      return ordered_json{
          {"action", "create_function"}, {"result", "def new_function():\n    pass\n"}, {"autonomous", true}};
    }
    if (lower.contains(QLatin1String("analyze"))) {
      return ordered_json{{"action", "analyze_code"}, {"result", "Code analysis completed"}, {"autonomous", true}};
    }
    // Only requests without a keyword match go to the model, and they alone are marked as not
    // autonomous. An exception from the call becomes an error record below.
    const QString reply = _call_ai(request);
    return ordered_json{{"action", "chat_response"}, {"result", to_utf8(reply)}, {"autonomous", false}};
  } catch (const std::exception& e) {
    engine_log()->error("Process autonomous error: {}", e.what());
    return error_record(e);
  }
}

// The prompt goes out as a single user message, with no earlier conversation added here.
QString AIEngine::_call_ai(const QString& prompt) { return chat_text(ModelMessages{ModelMessage::user(prompt)}); }

ordered_json AIEngine::_validate_actions(const ordered_json& actions) {
  // Input that is not an array is handed back untouched, so the caller has to cope with the same
  // odd shape it passed in.
  if (!actions.is_array()) return actions;
  ordered_json out = ordered_json::array();
  // Each action is copied, since the input is const and the issues are written into the action
  // itself. Entries that are not objects pass through unchecked, so the output keeps the length
  // and order of the input.
  for (ordered_json action : actions) {
    if (action.is_object()) {
      // A validator supplied through deps_ replaces the built-in one completely. There is no guard
      // here, so an exception from either reaches the caller.
      const std::vector<analysis::ValidationIssue> issues =
          deps_.validate_action ? deps_.validate_action(action) : assist_->code_validator.validate_action(action).issues;
      ordered_json records = ordered_json::array();
      for (const auto& issue : issues) records.push_back(issue_record(issue));
      // Overwrites any "issues" the action already carried. An action without findings gets an
      // empty array, which sets it apart from one that was not checked.
      action["issues"] = std::move(records);
    }
    out.push_back(std::move(action));
  }
  return out;
}

// The result is an empty object, not null, so callers can look up keys in it.
ordered_json AIEngine::get_tool_usage_stats() const { return ordered_json::object(); }

// --- approvals ---

void AIEngine::add_pending_command(const QString& command,
                                   PendingCommandApprovals::ApprovalCallback approval_callback,
                                   PendingCommandApprovals::ApprovalCallback rejection_callback) {
  // The approval methods use assist_ without a null check, so they may be called only after
  // _init_assistance. Both callbacks are moved into the list, which identifies the entry by its
  // command text when it is approved or rejected.
  assist_->approvals.add_pending_command(command, std::move(approval_callback), std::move(rejection_callback));
}

bool AIEngine::approve_pending_command(const QString& command) {
  return assist_->approvals.approve_pending_command(command);
}

void AIEngine::reject_pending_command(const QString& command) { assist_->approvals.reject_pending_command(command); }

void AIEngine::clear_pending_commands() { assist_->approvals.clear_pending_commands(); }

QStringList AIEngine::pending_commands() const { return assist_->approvals.pending_commands(); }

}  // namespace zelo::engine
