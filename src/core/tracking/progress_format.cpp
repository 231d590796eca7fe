/*
 * Renders a ProgressState as a JSON record or as a chat line, both using format_eta() for the time
 * left, so an absent estimate shows as null in one and is left out of the other.
 */
#include "core/tracking/progress_format.h"

#include <cmath>

#include "core/common/numeric.h"
#include "core/common/text_utils.h"

namespace zelo::tracking {

using nlohmann::ordered_json;

// Fractions are cut off, not rounded: 59.9 gives "59s" and 75.9 gives "1m 15s". There is no hour
// unit, so 3725 gives "62m 5s".
std::optional<QString> format_eta(const std::optional<double>& eta_seconds) {
  if (!eta_seconds || *eta_seconds == 0.0) return std::nullopt;
  const double eta = *eta_seconds;
  if (eta < 60.0) return QStringLiteral("%1s").arg(static_cast<long long>(eta));
  const auto minutes = static_cast<long long>(std::floor(eta / 60.0));
  const auto seconds = static_cast<long long>(std::fmod(eta, 60.0));
  return QStringLiteral("%1m %2s").arg(minutes).arg(seconds);
}

nlohmann::ordered_json format_progress_for_ui(const ProgressState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["stage"] = progress_stage_value(state.stage);
  out["percent"] = common::round_to(state.percent, 1);
  out["message"] = common::to_utf8(state.message);
  const auto eta = format_eta(state.eta_seconds);
  out["eta"] = eta ? nlohmann::ordered_json(common::to_utf8(*eta)) : nlohmann::ordered_json(nullptr);
  out["details"] = state.details;
  return out;
}

// A reporter runs this callback under its own lock, so `write` must not call back into that
// reporter.
ProgressReporter::Callback create_simple_progress_callback(std::function<void(const QString&)> write) {
  return [write = std::move(write)](const ProgressState& state) {
    QString icon;
    switch (state.stage) {
      case ProgressStage::COMPLETED: icon = QStringLiteral("✅"); break;
      // A cancelled operation also ends in this stage and gets the same icon.
      case ProgressStage::FAILED: icon = QStringLiteral("❌"); break;
      case ProgressStage::EXECUTING: icon = QStringLiteral("⚙️"); break;
      default: icon = QStringLiteral("⏳"); break;
    }
    // Joining the parts, instead of using arg(), keeps a "%1" inside the message as it is.
    QString line = icon + QLatin1Char(' ') + state.message + QStringLiteral(" (") +
                   QString::asprintf("%.0f", state.percent) + QStringLiteral("%)");
    if (const auto eta = format_eta(state.eta_seconds)) line += QStringLiteral(" - ETA: ") + *eta;
    line += QLatin1Char('\n');
    write(line);
  };
}

}  // namespace zelo::tracking
