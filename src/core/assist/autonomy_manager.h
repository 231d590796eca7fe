#pragma once
// The autonomy decisions: when the assistant may act on its own (fix an
// error, refactor now) and what level of care a task gets (tests, review,
// documentation, optimisation, security, context files).
//
// One manager serves the process (an `AppServices` slot), built on first
// use: the rule-based `AIAutonomyManager` (ai_autonomy_manager.h).
//
// Threads: decisions and the log may be asked for from any thread; an
// implementation with state guards it itself.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/services/slot_key.h"

namespace zelo::assist {

struct AutonomyDecision {
  QString action;
  double confidence = 0.0;
  QString reason;
  nlohmann::ordered_json parameters = nlohmann::ordered_json::object();
};

class AutonomyManager {
 public:
  virtual ~AutonomyManager() = default;
  // Action "auto_fix" or "ask_user".
  virtual AutonomyDecision should_auto_fix(const QString& error_type, const QString& error_severity,
                                           const QString& fix_complexity) = 0;
  virtual AutonomyDecision select_test_strategy(int64_t code_complexity, int64_t function_count,
                                                bool has_external_deps) = 0;
  virtual AutonomyDecision determine_review_depth(int64_t change_size, bool is_critical_file,
                                                  const QString& author_experience) = 0;
  // Actions include "refactor_now" and "boy_scout_refactor".
  virtual AutonomyDecision should_refactor_now(double technical_debt_score, int64_t code_smell_count,
                                               const QString& current_sprint_phase) = 0;
  virtual AutonomyDecision determine_doc_level(bool is_public_api, int64_t function_complexity, bool has_examples) = 0;
  virtual AutonomyDecision analyze_imports(const QString& code, const QString& file_path) = 0;
  virtual AutonomyDecision select_optimization_level(bool performance_critical, int64_t current_complexity,
                                                     const QString& user_preference) = 0;
  virtual AutonomyDecision determine_security_level(bool handles_user_input, bool has_network_ops,
                                                    bool file_operations) = 0;
  // Its parameters hold "selected_files".
  virtual AutonomyDecision select_context_files(const QString& main_file, const QStringList& all_files,
                                                int64_t max_context_size) = 0;
  virtual AutonomyDecision evaluate_confidence(double confidence_score, const QString& action_type,
                                               const QString& impact_level) = 0;
  // Records a decision in the manager's log.
  virtual void log_decision(const AutonomyDecision& decision) = 0;
};

// The slot of the process-wide autonomy manager in the application services.
extern const services::SlotKey<AutonomyManager> kAutonomyManagerSlot;

// The process-wide manager, built by the first call with the settings given
// then; later calls ignore their argument.
std::shared_ptr<AutonomyManager> get_autonomy_manager(
    const nlohmann::ordered_json& settings = nlohmann::ordered_json::object());
// Forgets the manager; the next get_autonomy_manager builds a fresh one.
void reset_autonomy_manager();

}  // namespace zelo::assist
