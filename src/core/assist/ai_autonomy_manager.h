#pragma once
// The autonomy decisions by fixed rules: each of the ten operations maps a
// few facts to an `AutonomyDecision` (first matching rule wins, texts
// compared exactly) and changes nothing; `log_decision` keeps the decisions
// and their confidences in memory (when a list passes 200 entries it is cut
// to its last 100).
//
// `analyze_imports` parses the code with the Python syntax service's tree
// request: a plain `import` whose alias (or module name as written) is never
// used as a name is unused; a used name that is neither a built-in of the
// interpreter nor os, re, sys, json, typing or logging "needs an import"
// (assigned names included: the check is a coarse hint). Code that does not
// parse, or no interpreter, gives the "error" decision.
//
// Threads: the chat engine's workers reach it, so the two logs sit under one
// lock; the decisions themselves read no state.
#include <functional>
#include <mutex>
#include <vector>

#include "core/assist/autonomy_manager.h"

namespace zelo::analysis {
struct PythonParseResult;
}

namespace zelo::assist {

// Value sets of the decisions.
enum class AutonomyLevel { Minimal, Balanced, Full };
enum class TestStrategy { Unit, Integration, E2E, None };
enum class ReviewDepth { Quick, Standard, Deep };
enum class OptimizationLevel { None, Basic, Aggressive };
enum class SecurityLevel { Basic, Standard, Strict };
QString autonomy_value(AutonomyLevel v);
QString autonomy_value(TestStrategy v);
QString autonomy_value(ReviewDepth v);
QString autonomy_value(OptimizationLevel v);
QString autonomy_value(SecurityLevel v);

class AIAutonomyManager final : public AutonomyManager {
 public:
  static constexpr size_t kLogLimit = 200;
  static constexpr size_t kLogKeep = 100;
  // The syntax tree of a source; the process-wide Python syntax service's
  // tree request by default.
  using TreeSource = std::function<analysis::PythonParseResult(const QString& source)>;

  explicit AIAutonomyManager(nlohmann::ordered_json settings = nlohmann::ordered_json::object(),
                             TreeSource tree = {});

  AutonomyDecision should_auto_fix(const QString& error_type, const QString& error_severity,
                                   const QString& fix_complexity) override;
  AutonomyDecision select_test_strategy(int64_t code_complexity, int64_t function_count,
                                        bool has_external_deps) override;
  AutonomyDecision determine_review_depth(int64_t change_size, bool is_critical_file,
                                          const QString& author_experience) override;
  AutonomyDecision should_refactor_now(double technical_debt_score, int64_t code_smell_count,
                                       const QString& current_sprint_phase) override;
  AutonomyDecision determine_doc_level(bool is_public_api, int64_t function_complexity, bool has_examples) override;
  AutonomyDecision analyze_imports(const QString& code, const QString& file_path) override;
  AutonomyDecision select_optimization_level(bool performance_critical, int64_t current_complexity,
                                             const QString& user_preference) override;
  AutonomyDecision determine_security_level(bool handles_user_input, bool has_network_ops,
                                            bool file_operations) override;
  AutonomyDecision select_context_files(const QString& main_file, const QStringList& all_files,
                                        int64_t max_context_size) override;
  AutonomyDecision evaluate_confidence(double confidence_score, const QString& action_type,
                                       const QString& impact_level) override;
  void log_decision(const AutonomyDecision& decision) override;

  // Copies of the two logs.
  std::vector<double> confidence_history() const;
  std::vector<AutonomyDecision> decision_log() const;
  const nlohmann::ordered_json& settings() const { return settings_; }

 private:
  const nlohmann::ordered_json settings_;  // kept for later rules; not read
  TreeSource tree_;
  mutable std::mutex log_mutex_;
  std::vector<double> confidence_history_;
  std::vector<AutonomyDecision> decision_log_;
};

}  // namespace zelo::assist
