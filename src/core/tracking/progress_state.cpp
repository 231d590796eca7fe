/*
 * Derives a stage's name, weight and starting percent from its enum value.
 */
#include "core/tracking/progress_state.h"

#include <array>

namespace zelo::tracking {

namespace {
// Indexed by the numeric value of ProgressStage, so reordering the enum means reordering this
// table too.
constexpr std::array<double, 7> kWeights = {5, 15, 10, 60, 10, 0, 0};
}

const char* progress_stage_value(ProgressStage stage) {
  switch (stage) {
    case ProgressStage::INITIALIZING: return "initializing";
    case ProgressStage::ANALYZING: return "analyzing";
    case ProgressStage::PLANNING: return "planning";
    case ProgressStage::EXECUTING: return "executing";
    case ProgressStage::VERIFYING: return "verifying";
    case ProgressStage::COMPLETED: return "completed";
    case ProgressStage::FAILED: return "failed";
  }
  return "initializing";
}

double progress_stage_weight(ProgressStage stage) { return kWeights[static_cast<size_t>(stage)]; }

// Adds up the weights of the earlier stages: EXECUTING has value 3, so its base is 5 + 15 + 10 =
// 30.
double progress_stage_base(ProgressStage stage) {
  double base = 0.0;
  for (size_t i = 0; i < static_cast<size_t>(stage); ++i) base += kWeights[i];
  return base;
}

}  // namespace zelo::tracking
