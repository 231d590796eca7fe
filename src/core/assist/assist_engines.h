#pragma once
// The editor-assistance engines the chat engine holds and hands work to:
// completion, code quality, error prediction, project-aware suggestions,
// the refactoring functions and the reasoning engine of the pre-pass.
//
// Each is a small interface answering in plain records, the field records
// the chat engine passes on to its callers (a real engine converts its own
// records once, here). `AssistEngineFactory` builds them for the chat
// engine. Until the real engines exist its default builds stand-ins that act
// as engines whose construction failed: `available()` is false, and the chat
// engine answers each operation with its "not available" result without
// calling them; the stand-in refactoring finds no suggestion.
//
// Threads: the chat engine's engines are its own (separate from any the
// editor uses) and are called from one thread at a time: the turn's worker
// during the reasoning pre-pass, or the caller of an assistive operation.
// The reasoning engine calls back into the chat engine through the tools it
// is built with, on the thread that runs it.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace zelo::workspace {
class FileManager;
}

namespace zelo::assist {

// Code completion at a cursor.
class CompletionEngine {
 public:
  virtual ~CompletionEngine() = default;
  virtual bool available() const { return true; }
  // Up to 20 suggestion records in the engine's order, each normally with
  // "text".
  virtual nlohmann::ordered_json generate_completions(const QString& code, int64_t cursor_position,
                                                      const QString& file_path) = 0;
};

// What the quality analyzer finds: one record per issue and the metrics.
struct QualityReport {
  nlohmann::ordered_json issues = nlohmann::ordered_json::array();
  nlohmann::ordered_json metrics = nlohmann::ordered_json::object();
};

class CodeQualityAnalyzer {
 public:
  virtual ~CodeQualityAnalyzer() = default;
  virtual bool available() const { return true; }
  virtual QualityReport analyze_code_quality(const QString& code, const QString& file_path) = 0;
};

class ErrorPredictor {
 public:
  virtual ~ErrorPredictor() = default;
  virtual bool available() const { return true; }
  // A list of prediction records (line, column, error_type, severity,
  // confidence, message, prevention_tip, pattern_id).
  virtual nlohmann::ordered_json predict_code_errors(const QString& code, const QString& language) = 0;
};

class SuggestionEngine {
 public:
  virtual ~SuggestionEngine() = default;
  virtual bool available() const { return true; }
  // Up to 15 suggestion records.
  virtual nlohmann::ordered_json generate_intelligent_suggestions(const QString& project_path,
                                                                  const QString& current_file, const QString& code,
                                                                  int64_t cursor_position) = 0;
};

struct RefactoringResult {
  bool success = false;
  QString refactored_code;
  QStringList errors;
  QStringList warnings;
};

// The refactoring functions.
class Refactoring {
 public:
  virtual ~Refactoring() = default;
  // The ranked suggestion records (at most 20), each with
  // "suggestion_type".
  virtual nlohmann::ordered_json get_refactoring_suggestions(const QString& code, const QString& file_path) = 0;
  virtual RefactoringResult apply_smart_refactoring(const QString& code, const nlohmann::ordered_json& suggestion,
                                                    const QString& file_path) = 0;
};

// The chat engine's operations a reasoning engine uses for its plan steps:
// code analysis, generation, and the error-prediction pass over a text
// (which runs nothing). Each answers a record that holds "error" exactly
// when it failed; an empty one is an operation the engine does not offer.
struct ReasoningTools {
  std::function<nlohmann::ordered_json(const QString& code, const QString& file_path)> analyze_code;
  std::function<nlohmann::ordered_json(const QString& request)> process_autonomous;
  std::function<nlohmann::ordered_json(const QString& code, const QString& language)> auto_fix_errors;
};

// Plans and runs a request step by step before the turn's reply.
class ReasoningEngine {
 public:
  virtual ~ReasoningEngine() = default;
  virtual bool available() const { return true; }
  // The reasoning result: "analysis", "plan" (goal, estimated_time,
  // required_tools, success_criteria, or null), "execution" (with
  // "fallback_actions"), "reflection", "final_result" (with
  // "final_confidence" and "next_steps") and "reasoning_steps". A failure
  // inside reaches the caller as an exception.
  virtual nlohmann::ordered_json process_request(const QString& request, const nlohmann::ordered_json& context) = 0;
};

// Builds the chat engine's assistance engines; the default builds the
// stand-ins. A later engine replaces one method; nothing else changes.
class MultiModalUnderstanding;

class AssistEngineFactory {
 public:
  virtual ~AssistEngineFactory() = default;
  virtual std::unique_ptr<CompletionEngine> make_completion_engine();
  virtual std::unique_ptr<CodeQualityAnalyzer> make_quality_analyzer();
  virtual std::unique_ptr<ErrorPredictor> make_error_predictor();
  virtual std::unique_ptr<SuggestionEngine> make_suggestion_engine();
  virtual std::unique_ptr<Refactoring> make_refactoring();
  // Built with the project file service (not owned, may be null) and the
  // chat engine's tools.
  virtual std::unique_ptr<ReasoningEngine> make_reasoning_engine(workspace::FileManager* file_manager,
                                                                 ReasoningTools tools);
  // The reader of text, image, code and file requests (heuristics only, no
  // stand-in needed).
  virtual std::unique_ptr<MultiModalUnderstanding> make_multimodal_understanding();
};

}  // namespace zelo::assist
