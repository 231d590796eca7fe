/*
 * Keeps the table of feature sprints in memory and turns pushed values into percentages, reached
 * milestones and JSON records. A change arrives by feature key, alters a sprint in place and ends
 * in recompute_global, which refreshes the stored totals that the summary and the forecast read; a
 * new way to change a status or value must do the same, or those figures go stale. Elapsed and
 * remaining days are not stored but worked out from the clock on each read. The free functions and
 * the sink pass their calls to one shared dashboard.
 */
#include "core/assist/sprint_dashboard.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

#include "core/common/clock.h"
#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/services/app_services.h"

namespace zelo::assist {

using nlohmann::ordered_json;
using std::chrono::system_clock;

namespace {

constexpr std::chrono::hours kDay{24};
constexpr int64_t kSprintDays = 14;

// A Julian day number lets dates compare as plain integers across month and year ends, with
// neighbouring dates exactly one apart.
int64_t local_day(system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date().toJulianDay();
}

// Whole days from `from` to `to`, rounded down.
int64_t whole_days(system_clock::time_point from, system_clock::time_point to) {
  const auto span = to - from;
  // Unlike duration_cast, floor also rounds negative spans down: with `to` one hour before `from`
  // it gives -1, not 0, so a sprint that has not begun never looks like one on its first day.
  const auto days = std::chrono::floor<std::chrono::days>(span);
  return days.count();
}

std::string time_text(system_clock::time_point t) { return common::iso_timestamp(t); }

ordered_json milestone_record(const SprintMilestone& m) {
  ordered_json record{{"day", m.day}, {"target", m.target}, {"description", common::to_utf8(m.description)}};
  if (m.achieved) {
    record["achieved"] = true;
    record["achieved_date"] = m.achieved_date ? ordered_json(time_text(*m.achieved_date)) : ordered_json();
  }
  return record;
}

}  // namespace

// Only the upper end is capped: 20 of 40 gives 50, a negative current value gives a negative
// percentage. A zero target answers 0 instead of dividing by zero.
double SprintMetrics::progress_percentage() const {
  if (target_value == 0.0) return 0.0;
  return std::min(current_value / target_value * 100.0, 100.0);
}

SprintDashboard::SprintDashboard(const common::Clock& clock) : clock_(clock) {
  const auto now = clock_.system_now();
  struct Row {
    const char* key;
    const char* name;
    double current;
    double target;
    const char* status;
  };
  static constexpr Row kRows[] = {
      {"error_prediction", "Error Prediction", 20.0, 40.0, "active"},
      {"code_completion", "Code Completion", 60.0, 70.0, "planned"},
      {"refactoring", "Refactoring", 30.0, 45.0, "planned"},
      {"user_adaptation", "User Adaptation", 10.0, 30.0, "planned"},
      {"project_understanding", "Project Understanding", 25.0, 40.0, "planned"},
  };
  int number = 1;
  for (const Row& row : kRows) {
    SprintMetrics s;
    s.sprint_number = number;
    s.feature_name = QString::fromLatin1(row.name);
    s.current_value = row.current;
    s.target_value = row.target;
    // The sprints lie end to end from one clock reading: number 1 covers days 0 to 14, number 2
    // days 14 to 28. start_next_sprint later chooses by these start dates.
    s.start_date = now + kDay * (kSprintDays * (number - 1));
    s.end_date = now + kDay * (kSprintDays * number);
    s.status = QString::fromLatin1(row.status);
    sprints_.push_back(Entry{QString::fromLatin1(row.key), std::move(s)});
    ++number;
  }
  sprints_.front().metrics.milestones = {
      {3, 25.0, QStringLiteral("Basic syntax patterns"), false, std::nullopt},
      {7, 30.0, QStringLiteral("Logic patterns"), false, std::nullopt},
      {10, 35.0, QStringLiteral("Learning system"), false, std::nullopt},
      {14, 40.0, QStringLiteral("Full integration"), false, std::nullopt},
  };
}

// The pointer leads into sprints_, which grows only in the constructor; adding or removing entries
// later could leave such pointers dangling.
SprintMetrics* SprintDashboard::find(const QString& feature_key) {
  for (Entry& e : sprints_) {
    if (e.key == feature_key) return &e.metrics;
  }
  return nullptr;
}

const SprintMetrics* SprintDashboard::sprint(const QString& feature_key) const {
  return const_cast<SprintDashboard*>(this)->find(feature_key);
}

int64_t SprintDashboard::days_since(system_clock::time_point t) const { return whole_days(t, clock_.system_now()); }

int64_t SprintDashboard::days_remaining(const SprintMetrics& s) const {
  return std::max<int64_t>(0, whole_days(clock_.system_now(), s.end_date));
}

bool SprintDashboard::is_on_track(const SprintMetrics& s) const {
  // Remaining days are rounded down and never negative, so this covers the last 24 hours as well
  // as a sprint past its end: pace no longer matters, only a met target.
  if (days_remaining(s) == 0) return s.current_value >= s.target_value;
  const int64_t total = whole_days(s.start_date, s.end_date);
  if (total == 0) return true;
  // The expected share grows evenly with whole elapsed days: after 7 of 14 days it is 50 percent,
  // so 20 of 40 is just on track. A sprint starting in 14 days expects -100 percent.
  const double expected = static_cast<double>(days_since(s.start_date)) / static_cast<double>(total) * 100.0;
  return s.progress_percentage() >= expected;
}

double SprintDashboard::update_progress(const QString& feature_key, double new_value) {
  SprintMetrics* s = find(feature_key);
  if (!s) return 0.0;
  const auto now = clock_.system_now();
  const double old_value = s->current_value;
  // Pushing 45 to a sprint at 20 with a target of 40 stores 40 and returns 20, while the daily
  // list below receives the uncapped 45.
  s->current_value = std::min(new_value, s->target_value);

  const int64_t today = local_day(now);
  // Further pushes on the same day replace that day's entry. A date earlier than the last recorded
  // one, after the clock was set back, also overwrites instead of adding.
  if (s->daily_progress.empty() || !s->last_progress_day || *s->last_progress_day < today) {
    s->daily_progress.push_back(new_value);
  } else {
    s->daily_progress.back() = new_value;
  }
  s->last_progress_day = today;

  const int64_t elapsed = whole_days(s->start_date, now);
  for (SprintMilestone& m : s->milestones) {
    // Day and target must both be met at an update: 25 pushed on day 2 leaves the day-3 milestone
    // open until an update on day 3 or later.
    if (elapsed >= m.day && s->current_value >= m.target) {
      m.achieved = true;
      m.achieved_date = now;
    }
  }
  recompute_global();
  return s->current_value - old_value;
}

void SprintDashboard::recompute_global() {
  global_.active_sprints = 0;
  global_.completed_sprints = 0;
  double progress_sum = 0.0;
  double velocity_sum = 0.0;
  int velocities = 0;
  for (const Entry& e : sprints_) {
    const SprintMetrics& s = e.metrics;
    if (s.status == QLatin1String("completed")) ++global_.completed_sprints;
    if (s.status != QLatin1String("active")) continue;
    ++global_.active_sprints;
    progress_sum += s.progress_percentage();
    if (s.daily_progress.size() >= 2) {
      velocity_sum += (s.daily_progress.back() - s.daily_progress.front()) / static_cast<double>(s.daily_progress.size());
      ++velocities;
    }
  }
  // Without an active sprint there is nothing to divide by; the two averages keep their last
  // values, while both counts are already fresh.
  if (global_.active_sprints == 0) return;
  global_.overall_progress = progress_sum / global_.active_sprints;
  if (velocities > 0) global_.average_velocity = velocity_sum / velocities;
}

ordered_json SprintDashboard::status_record(const SprintMetrics& s) const {
  ordered_json milestones = ordered_json::array();
  for (const SprintMilestone& m : s.milestones) milestones.push_back(milestone_record(m));
  ordered_json recent = ordered_json::array();
  // With 10 stored values this starts at index 3 and copies the last seven. The size test comes
  // first because the unsigned subtraction would wrap on a shorter list.
  const size_t from = s.daily_progress.size() > 7 ? s.daily_progress.size() - 7 : 0;
  for (size_t i = from; i < s.daily_progress.size(); ++i) recent.push_back(s.daily_progress[i]);
  return ordered_json{{"sprint_number", s.sprint_number},
                      {"feature_name", common::to_utf8(s.feature_name)},
                      {"current_value", s.current_value},
                      {"target_value", s.target_value},
                      {"progress_percentage", s.progress_percentage()},
                      {"days_remaining", days_remaining(s)},
                      {"is_on_track", is_on_track(s)},
                      {"status", common::to_utf8(s.status)},
                      {"milestones", std::move(milestones)},
                      {"recent_progress", std::move(recent)}};
}

ordered_json SprintDashboard::get_sprint_status(const QString& feature_key) const {
  const SprintMetrics* s = sprint(feature_key);
  return s ? status_record(*s) : ordered_json::object();
}

ordered_json SprintDashboard::next_milestone() const {
  ordered_json best = ordered_json::object();
  std::optional<int64_t> best_until;
  for (const Entry& e : sprints_) {
    const SprintMetrics& s = e.metrics;
    if (s.status != QLatin1String("active")) continue;
    const int64_t elapsed = days_since(s.start_date);
    for (const SprintMilestone& m : s.milestones) {
      // A milestone whose day has come is no longer upcoming, reached or not: on day 4 the first
      // sprint's day-3 entry is passed over and day 7 is offered with days_until 3.
      if (m.day <= elapsed || m.achieved) continue;
      const int64_t until = m.day - elapsed;
      if (best_until && until >= *best_until) continue;
      best_until = until;
      best = milestone_record(m);
      best["sprint"] = common::to_utf8(s.feature_name);
      best["days_until"] = until;
    }
  }
  return best;
}

ordered_json SprintDashboard::velocity_forecast() const {
  bool any_planned = false;
  double remaining = 0.0;
  for (const Entry& e : sprints_) {
    if (e.metrics.status != QLatin1String("planned")) continue;
    any_planned = true;
    // The amount comes from planned sprints, the pace from active ones. The initial table gives 10
    // + 15 + 20 + 15 = 60, which at a velocity of 2 makes 30 days.
    remaining += e.metrics.target_value - e.metrics.current_value;
  }
  // A zero velocity would divide by zero below, and a negative one would put the completion date
  // in the past.
  if (global_.average_velocity <= 0.0 || !any_planned) {
    return ordered_json{{"current_velocity", 0}, {"message", "Insufficient data for forecast"}};
  }
  const double days = remaining / global_.average_velocity;
  const auto completion = clock_.system_now() + std::chrono::duration_cast<system_clock::duration>(
                                                    std::chrono::duration<double>(days * 86400.0));
  return ordered_json{{"current_velocity", global_.average_velocity},
                      {"remaining_points", remaining},
                      {"estimated_days_to_complete", days},
                      {"estimated_completion_date", time_text(completion)}};
}

ordered_json SprintDashboard::get_dashboard_summary() const {
  ordered_json active = ordered_json::object();
  ordered_json upcoming = ordered_json::object();
  ordered_json completed = ordered_json::object();
  for (const Entry& e : sprints_) {
    const std::string key = common::to_utf8(e.key);
    if (e.metrics.status == QLatin1String("active")) active[key] = status_record(e.metrics);
    if (e.metrics.status == QLatin1String("planned")) upcoming[key] = status_record(e.metrics);
    if (e.metrics.status == QLatin1String("completed")) completed[key] = status_record(e.metrics);
  }
  return ordered_json{{"global_metrics",
                       {{"overall_progress", global_.overall_progress},
                        {"active_sprints", global_.active_sprints},
                        {"completed_sprints", global_.completed_sprints},
                        {"average_velocity", global_.average_velocity}}},
                      {"active_sprints", std::move(active)},
                      {"upcoming_sprints", std::move(upcoming)},
                      {"completed_sprints", std::move(completed)},
                      {"next_milestone", next_milestone()},
                      {"velocity_forecast", velocity_forecast()}};
}

void SprintDashboard::complete_sprint(const QString& feature_key) {
  SprintMetrics* s = find(feature_key);
  if (!s) return;
  s->status = QStringLiteral("completed");
  s->current_value = s->target_value;
  recompute_global();
}

std::optional<QString> SprintDashboard::start_next_sprint() {
  SprintMetrics* next = nullptr;
  for (Entry& e : sprints_) {
    if (e.metrics.status != QLatin1String("planned")) continue;
    // The strict comparison keeps the earlier table entry when two start dates are equal.
    if (!next || e.metrics.start_date < next->start_date) next = &e.metrics;
  }
  if (!next) return std::nullopt;
  const auto now = clock_.system_now();
  next->status = QStringLiteral("active");
  // The planned dates are replaced so that the full period runs from now, even when the sprint
  // starts early. Other planned sprints keep their dates.
  next->start_date = now;
  next->end_date = now + kDay * kSprintDays;
  recompute_global();
  return next->feature_name;
}

constinit const services::SlotKey<SprintDashboard> kSprintDashboardSlot{"the progress dashboard"};

std::shared_ptr<SprintDashboard> sprint_dashboard() {
  return services::AppServices::current().get(kSprintDashboardSlot,
                                              [] { return std::make_shared<SprintDashboard>(common::system_clock()); });
}

double update_feature_progress(const QString& feature_key, double current_value) {
  return sprint_dashboard()->update_progress(feature_key, current_value);
}

ordered_json get_sprint_dashboard() { return sprint_dashboard()->get_dashboard_summary(); }

std::optional<QString> complete_current_sprint(const QString& feature_key) {
  // Completing comes first, so that a planned sprint named by the key is no longer a candidate
  // when the next one is picked.
  const auto dashboard = sprint_dashboard();
  dashboard->complete_sprint(feature_key);
  return dashboard->start_next_sprint();
}

void DashboardProgressSink::update_feature_progress(const QString& feature, double value) {
  // The namespace prefix is needed: the plain name would find this method itself, and the call
  // would recurse without end.
  assist::update_feature_progress(feature, value);
}

}  // namespace zelo::assist
