#pragma once
// Stages and states of a long operation reported in steps.
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::tracking {

// In this order; a stage's base percent is the sum of the weights before it.
enum class ProgressStage { INITIALIZING, ANALYZING, PLANNING, EXECUTING, VERIFYING, COMPLETED, FAILED };

// "initializing", "analyzing", ...
const char* progress_stage_value(ProgressStage stage);
// Weight of the stage in percent: 5, 15, 10, 60, 10, 0, 0.
double progress_stage_weight(ProgressStage stage);
// Overall percent at the start of the stage: 0, 5, 20, 30, 90, 100, 100.
double progress_stage_base(ProgressStage stage);

// One state of an operation; a new state replaces the old on every change.
struct ProgressState {
  ProgressStage stage = ProgressStage::INITIALIZING;
  double percent = 0.0;  // 0 to 100
  QString message;
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
  std::optional<double> eta_seconds;
  double timestamp = 0.0;  // epoch seconds
};

}  // namespace zelo::tracking
