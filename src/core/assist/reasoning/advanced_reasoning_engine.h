#pragma once
// The reasoning pre-pass: treats one chat request by fixed rules before the
// model answers it. It analyses the request (type by Turkish keyword tables,
// nine intent scores, entities, complexity, tools needed, confidence),
// picks the fixed plan of its type, runs the plan's steps through a small
// set of tools (code analysis and generation through the chat engine, file
// reads and a file-name search through the project's file manager),
// reflects on the outcomes and derives next steps.
//
// The file tool goes through the file manager, which keeps every path
// inside the project folder: its reads refuse anything that is not a
// regular file (a folder, a FIFO, a device) before it is opened; its write
// and delete operations, which no plan asks for, are the manager's own. A
// tool never lets a failure out: it becomes a failed outcome.
//
// The history keeps the newest 100 steps; a running count numbers the
// steps and gives the summary's total.
//
// Threads: the chat turn's worker calls it, one request at a time (the
// turn lock); a lock of its own guards the history and the plan as well.
#include <QString>
#include <QStringList>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/assist/assist_engines.h"

namespace zelo::workspace {
class FileManager;
}

namespace zelo::assist::reasoning {

enum class ThoughtProcess { Analyze, Plan, Execute, Reflect, Improve };
QString thought_process_value(ThoughtProcess p);

struct ReasoningStep {
  int step_id = 0;
  ThoughtProcess process_type = ThoughtProcess::Analyze;
  QString description;
  nlohmann::ordered_json input_data = nlohmann::ordered_json::object();
  nlohmann::ordered_json output_data = nlohmann::ordered_json::object();
  double confidence = 0.0;
  double timestamp = 0.0;
  QStringList tools_used;

  nlohmann::ordered_json to_json() const;
};

struct ExecutionPlan {
  QString goal;
  std::vector<ReasoningStep> steps;
  double estimated_time = 0.0;
  QStringList required_tools;
  QStringList success_criteria;
  QStringList fallback_plans;

  nlohmann::ordered_json to_json() const;
};

struct RequestEntities {
  QStringList files;
  QStringList languages;
  std::vector<std::pair<QString, QString>> numbers;
  QStringList technical_terms;
  int total() const {
    return static_cast<int>(files.size() + languages.size() + numbers.size() + technical_terms.size());
  }
};

struct RequestAnalysis {
  QString user_request;
  nlohmann::ordered_json context = nlohmann::ordered_json::object();
  QString request_type;
  std::vector<std::pair<QString, double>> intent;
  RequestEntities entities;
  QString complexity;
  QStringList tools_needed;
  double confidence = 0.5;

  double intent_score(const QString& name) const;
  nlohmann::ordered_json to_json() const;
};

class AdvancedReasoningEngine final : public ReasoningEngine {
 public:
  static constexpr size_t kMaxHistory = 100;
  static constexpr double kConfidenceThreshold = 0.7;

  // `file_manager` may be null (the file and search tools then fail).
  AdvancedReasoningEngine(workspace::FileManager* file_manager, ReasoningTools tools);

  nlohmann::ordered_json process_request(const QString& user_request, const nlohmann::ordered_json& context) override;
  nlohmann::ordered_json get_reasoning_summary() const;

  // The phases, public for tests.
  RequestAnalysis _analyze_request(const QString& user_request, const nlohmann::ordered_json& context);
  ExecutionPlan _create_execution_plan(const RequestAnalysis& analysis);
  static RequestEntities extract_entities(const QString& request);
  // The file tool: read (also "file_op", "inspect"), write or delete the
  // input's `file_path`, else the request's first file name.
  nlohmann::ordered_json _handle_file_operation(const nlohmann::ordered_json& input, const RequestAnalysis& analysis);
  // The execution tool, which runs no code: the engine's error-prediction
  // pass over the input's `code` (else `content`, else `user_request`) in
  // its `language` (else "python"), as {"result", "language", "success",
  // "error"}; without that pass, a failure.
  nlohmann::ordered_json _handle_execution(const nlohmann::ordered_json& input);

  std::vector<ReasoningStep> reasoning_history() const;
  long long total_steps() const;
  std::optional<ExecutionPlan> current_plan() const;

 private:
  nlohmann::ordered_json _execute_plan(const ExecutionPlan& plan, const RequestAnalysis& analysis);
  nlohmann::ordered_json _call_tool(const QString& group, const nlohmann::ordered_json& input,
                                    const RequestAnalysis& analysis);
  nlohmann::ordered_json _handle_search(const nlohmann::ordered_json& input);
  void append_step(ThoughtProcess phase, const QString& description, nlohmann::ordered_json input,
                   nlohmann::ordered_json output, double confidence);
  int next_step_id() const;

  workspace::FileManager* file_manager_;
  ReasoningTools tools_;
  mutable std::mutex mutex_;
  std::deque<ReasoningStep> history_;
  long long total_steps_ = 0;
  std::optional<ExecutionPlan> current_plan_;
};

}  // namespace zelo::assist::reasoning
