#pragma once
// Turning a progress state into a record for display and into a chat line.
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/tracking/progress_reporter.h"

namespace zelo::tracking {

// "42s" below a minute, else "1m 15s"; nothing for no estimate or 0.
std::optional<QString> format_eta(const std::optional<double>& eta_seconds);

// {"stage", "percent" (one decimal), "message", "eta" (text or null), "details"}.
nlohmann::ordered_json format_progress_for_ui(const ProgressState& state);

// A reporter callback that writes each state as one chat line, for example
// "⚙️ AI processing... (42%)\n", through `write`.
ProgressReporter::Callback create_simple_progress_callback(std::function<void(const QString&)> write);

}  // namespace zelo::tracking
