#pragma once
// How far the editor-assistance features have come: one "sprint" per
// feature (error prediction, code completion, refactoring, user adaptation,
// project understanding) with a current and a target value, a 14-day
// period, optional milestones and one recorded value per local calendar day.
//
// The features push values through `update_feature_progress` (or the
// `DashboardProgressSink` the entry point hands to the pushers); the
// dashboard caps each at its target, records the day's value as pushed,
// marks milestones reached and recomputes the global figures. It can
// summarise itself with a forecast, complete a sprint and start the next.
// Nothing is saved: every start of the program begins from the same table.
//
// Times come from the injected clock; days are local calendar days for the
// daily values and whole 24-hour periods (rounded down, so negative before
// a sprint starts) for elapsed and remaining days.
//
// Threads: UI thread only, like its pushers; no lock.
#include <QString>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/assist/feature_progress_sink.h"
#include "core/services/slot_key.h"

namespace zelo::common {
class Clock;
}

namespace zelo::assist {

struct SprintMilestone {
  int64_t day = 0;  // days after the sprint's start
  double target = 0.0;
  QString description;
  bool achieved = false;
  std::optional<std::chrono::system_clock::time_point> achieved_date;
};

struct SprintMetrics {
  int sprint_number = 0;
  QString feature_name;
  double current_value = 0.0;  // never above the target
  double target_value = 0.0;
  std::chrono::system_clock::time_point start_date;
  std::chrono::system_clock::time_point end_date;
  // One value per local calendar day with updates, oldest first, as pushed
  // (before capping).
  std::vector<double> daily_progress;
  std::vector<SprintMilestone> milestones;
  QString status = QStringLiteral("active");  // "active", "planned" or "completed"
  // The local day of the last daily value.
  std::optional<int64_t> last_progress_day;

  double progress_percentage() const;
};

struct SprintGlobalMetrics {
  double overall_progress = 0.0;
  int active_sprints = 0;
  int completed_sprints = 0;
  double average_velocity = 0.0;
};

class SprintDashboard {
 public:
  explicit SprintDashboard(const common::Clock& clock);

  // Returns the change of the sprint's current value; 0.0 and no change for
  // a feature key not in the table.
  double update_progress(const QString& feature_key, double new_value);
  // The sprint's status record; an empty object for an unknown key.
  nlohmann::ordered_json get_sprint_status(const QString& feature_key) const;
  // global_metrics, active_sprints, upcoming_sprints, completed_sprints,
  // next_milestone, velocity_forecast.
  nlohmann::ordered_json get_dashboard_summary() const;
  void complete_sprint(const QString& feature_key);
  // The earliest planned sprint becomes active for 14 days from now; its
  // display name, or nothing when none is planned.
  std::optional<QString> start_next_sprint();

  const SprintGlobalMetrics& global_metrics() const { return global_; }
  // The sprint of a key, or null.
  const SprintMetrics* sprint(const QString& feature_key) const;

 private:
  struct Entry {
    QString key;
    SprintMetrics metrics;
  };
  SprintMetrics* find(const QString& feature_key);
  void recompute_global();
  int64_t days_since(std::chrono::system_clock::time_point t) const;
  int64_t days_remaining(const SprintMetrics& sprint) const;
  bool is_on_track(const SprintMetrics& sprint) const;
  nlohmann::ordered_json status_record(const SprintMetrics& sprint) const;
  nlohmann::ordered_json next_milestone() const;
  nlohmann::ordered_json velocity_forecast() const;

  const common::Clock& clock_;
  std::vector<Entry> sprints_;  // table order
  SprintGlobalMetrics global_;
};

// The slot of the process-wide progress dashboard in the application services.
extern const services::SlotKey<SprintDashboard> kSprintDashboardSlot;

// The process-wide dashboard (an `AppServices` slot, built on first use
// with the system clock).
std::shared_ptr<SprintDashboard> sprint_dashboard();
// The process-wide dashboard's update_progress.
double update_feature_progress(const QString& feature_key, double current_value);
// The process-wide dashboard's summary.
nlohmann::ordered_json get_sprint_dashboard();
// Completes that sprint and starts the next; the started sprint's name.
std::optional<QString> complete_current_sprint(const QString& feature_key);

// The pushers' sink over the process-wide dashboard.
class DashboardProgressSink final : public FeatureProgressSink {
 public:
  void update_feature_progress(const QString& feature, double value) override;
};

}  // namespace zelo::assist
