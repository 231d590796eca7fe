/*
 * Turns single user actions into running statistics. track_action stamps an action, appends it to
 * the log, trims the log and hands the action to update_pattern, which derives a key from its type
 * and details and updates the pattern of that key through pattern_for. patterns_ holds the records
 * and pattern_index_ their positions, so code that adds, moves or drops a pattern must change
 * both. export_data and import_data carry log and patterns out and back in, and the metrics are
 * computed from the two on request. The module functions at the end work on the tracker in the
 * AppServices slot.
 */
#include "core/assist/learning/user_behavior_tracker.h"

#include <QDateTime>
#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "core/common/clock.h"
#include "core/common/ids.h"
#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/services/app_services.h"

namespace zelo::assist::learning {

using common::from_utf8;
using common::to_utf8;
using nlohmann::ordered_json;

namespace {

// Keeps the first 16 hex digits of the digest, which is the length of both action and session ids.
QString short_md5(const std::string& text) { return from_utf8(common::md5_hex(text).substr(0, 16)); }

std::string seconds_text(Time t) { return std::to_string(common::unix_time(t)); }

}  // namespace

// Absent keys leave no gap: language "python" and scope "class" without a file_type give
// "python_class".
QString context_key(const ordered_json& context) {
  QStringList parts;
  for (const char* key : {"language", "file_type", "scope"}) {
    if (!context.is_object() || !context.contains(key)) continue;
    const ordered_json& value = context.at(key);
    // Checked before get_ref, which would also throw on a wrong type, so that the message can name
    // the key.
    if (!value.is_string()) throw std::invalid_argument(std::string("context value of '") + key + "' is not text");
    parts << from_utf8(value.get_ref<const std::string&>());
  }
  return parts.isEmpty() ? QStringLiteral("general") : parts.join(QLatin1Char('_'));
}

// The clock is kept by reference and must outlive the tracker. The session id is derived from the
// time of construction alone and stays the same for the tracker's life.
UserBehaviorTracker::UserBehaviorTracker(const common::Clock& clock) : clock_(clock) {
  const Time now = clock_.system_now();
  session_id_ = short_md5(common::iso_timestamp(now) + "_" + seconds_text(now));
}

QString UserBehaviorTracker::track_action(const QString& action_type, const QString& file_path,
                                          const ordered_json& context, const ordered_json& details) {
  // One reading serves the id, the timestamp and the pattern's last_seen, so the three agree.
  const Time now = clock_.system_now();
  UserAction action;
  // The id depends on type, time and path alone, so it repeats when all three do.
  action.action_id = short_md5(to_utf8(action_type) + "_" + seconds_text(now) + "_" + to_utf8(file_path));
  action.action_type = action_type;
  action.timestamp = now;
  action.file_path = file_path;
  // Anything but an object becomes an empty object, because the value() lookups in update_pattern
  // throw on other JSON types.
  action.context = context.is_object() ? context : ordered_json::object();
  action.details = details.is_object() ? details : ordered_json::object();
  action.session_id = session_id_;
  actions_.push_back(action);
  trim_actions();
  // Works on the local action, not on an element of actions_, which the trim may just have
  // shifted.
  update_pattern(action);
  return action.action_id;
}

// Drops from the front, so the actions that arrived first go, whatever their timestamps. The size
// check also keeps the unsigned subtraction from wrapping. With 10,250 actions after an import,
// the first 250 are erased.
void UserBehaviorTracker::trim_actions() {
  if (actions_.size() <= kMaxActions) return;
  actions_.erase(actions_.begin(), actions_.begin() + static_cast<std::ptrdiff_t>(actions_.size() - kMaxActions));
}

// Finds the pattern of that key or creates it; type and initial matter only on creation. The
// reference points into patterns_, so it is valid only until the next pattern is added.
UserPattern& UserBehaviorTracker::pattern_for(const QString& key, const QString& type, const ordered_json& initial) {
  const auto it = pattern_index_.find(key);
  if (it != pattern_index_.end()) return patterns_[it->second];
  UserPattern p;
  p.pattern_id = key;
  p.pattern_type = type;
  p.last_seen = clock_.system_now();
  p.action_data = initial;
  // The size before the push is the position the new pattern will get, so these two lines belong
  // together in this order.
  pattern_index_.emplace(key, patterns_.size());
  patterns_.push_back(std::move(p));
  return patterns_.back();
}

// Action types other than the four below stay in the log but touch no pattern.
void UserBehaviorTracker::update_pattern(const UserAction& action) {
  const ordered_json& details = action.details;
  const Time now = action.timestamp;
  // The pattern's counters: (key, type, initial data, fold).
  auto fold = [&](const QString& key, const char* type, const ordered_json& initial, auto&& update) -> UserPattern& {
    UserPattern& p = pattern_for(key, QString::fromLatin1(type), initial);
    // Raised before update runs, so an update that reads frequency already counts the current
    // action.
    p.frequency += 1;
    p.last_seen = now;
    update(p);
    return p;
  };
  // Adds one to the "yes" counter or to rejected_count, then sets the confidence to the share of
  // "yes": 3 accepted and 1 rejected give 0.75. A missing counter, as an imported pattern may
  // have, starts at 0.
  auto counted = [](UserPattern& p, bool yes, const char* yes_key) {
    ordered_json& data = p.action_data;
    data[yes ? yes_key : "rejected_count"] = data.value(yes ? yes_key : "rejected_count", int64_t{0}) + 1;
    const double y = data.value(yes_key, 0.0);
    const double n = data.value("rejected_count", 0.0);
    p.confidence = y + n > 0 ? y / (y + n) : 0.0;
  };

  const QString& type = action.action_type;
  if (type == QLatin1String("completion")) {
    const QString key = QStringLiteral("completion_") + json_text(details, "completion_type", QStringLiteral("unknown"));
    UserPattern& p = fold(key, "completion_preference", ordered_json{{"accepted_count", 0}, {"rejected_count", 0}},
                          [&](UserPattern& q) { counted(q, json_truthy(details.value("accepted", ordered_json(false))), "accepted_count"); });
    // Runs after the counters are updated, and p is still valid because no pattern was added
    // since. Each distinct context is listed once.
    const QString trigger = context_key(action.context);
    if (!p.context_triggers.contains(trigger)) p.context_triggers << trigger;
  } else if (type == QLatin1String("refactoring")) {
    const QString key =
        QStringLiteral("refactoring_") + json_text(details, "refactoring_type", QStringLiteral("unknown"));
    // Same counting as for completions, but the "yes" counter is applied_count, and no context is
    // noted.
    fold(key, "refactoring_habit", ordered_json{{"applied_count", 0}, {"rejected_count", 0}},
         [&](UserPattern& q) { counted(q, json_truthy(details.value("applied", ordered_json(false))), "applied_count"); });
  } else if (type == QLatin1String("typing")) {
    const QString key = QStringLiteral("typing_") + json_text(action.context, "language", QStringLiteral("unknown"));
    const double speed = json_number(details, "typing_speed", 0.0);
    fold(key, "coding_style", ordered_json{{"avg_speed", 0}, {"speed_samples", ordered_json::array()}},
         [&](UserPattern& q) {
           // If an imported pattern lacks the list, operator[] creates a null here, which
           // push_back turns into an array.
           ordered_json& samples = q.action_data["speed_samples"];
           samples.push_back(speed);
           while (samples.size() > kTypingSamples) samples.erase(samples.begin());
           double sum = 0.0;
           for (const auto& s : samples) sum += s.get<double>();
           // Read before a new member may move the map's entries (and the
           // samples with them).
           const auto count = static_cast<double>(samples.size());
           // The mean covers the samples still in the window, not all typing ever seen. Samples 40
           // and 60 give a speed of 50 and a confidence of 0.2; from ten samples on the confidence
           // is 1.
           q.action_data["avg_speed"] = sum / count;
           q.confidence = std::min(count / 10.0, 1.0);
         });
  } else if (type == QLatin1String("file_operation")) {
    // Operation and extension share the key, so the same operation on two kinds of file builds two
    // patterns.
    const QString key = QStringLiteral("file_") + json_text(details, "operation", QStringLiteral("unknown")) +
                        QLatin1Char('_') + path_extension(action.file_path);
    fold(key, "file_preference", ordered_json{{"operation_count", 0}}, [&](UserPattern& q) {
      q.action_data["operation_count"] = q.action_data.value("operation_count", int64_t{0}) + 1;
      // Grows with repetition alone: three operations give 0.6, five or more give 1.
      q.confidence = std::min(static_cast<double>(q.frequency) / 5.0, 1.0);
    });
  }
}

// Sorts a copy, so the log keeps its arrival order. Reading the tail would not do, since an import
// can append actions older than those already there.
std::vector<UserAction> UserBehaviorTracker::get_recent_actions(size_t limit) const {
  std::vector<UserAction> sorted = actions_;
  // Newest first; equal times keep their arrival order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const UserAction& a, const UserAction& b) { return a.timestamp > b.timestamp; });
  if (sorted.size() > limit) sorted.resize(limit);
  return sorted;
}

std::vector<UserPattern> UserBehaviorTracker::get_patterns_by_type(const QString& pattern_type) const {
  std::vector<UserPattern> out;
  for (const UserPattern& p : patterns_) {
    if (pattern_type.isEmpty() || p.pattern_type == pattern_type) out.push_back(p);
  }
  return out;
}

// Computes everything afresh from the log and the patterns. The 24-hour count sees only actions
// still in the log.
ordered_json UserBehaviorTracker::get_adaptation_metrics() const {
  const Time since = clock_.system_now() - std::chrono::hours(24);
  ordered_json types = ordered_json::object();
  int64_t high = 0;
  for (const UserPattern& p : patterns_) {
    const std::string t = to_utf8(p.pattern_type);
    types[t] = types.value(t, int64_t{0}) + 1;
    // Strictly above: a completion pattern with 3 of 4 accepted (0.75) counts, one at exactly 0.7
    // does not.
    if (p.confidence > 0.7) ++high;
  }
  const auto recent = std::count_if(actions_.begin(), actions_.end(), [&](const UserAction& a) { return a.timestamp > since; });
  const double total = static_cast<double>(patterns_.size());
  // The inner max avoids dividing by zero when there are no patterns. Example: 8 patterns, 4 of
  // them high, give 0.8 * 4 / 8 * 100 = 40. The total cancels out, so each high-confidence pattern
  // is worth 10 points, up to 100.
  const double score =
      std::min(total / 10.0 * static_cast<double>(high) / std::max(total, 1.0) * 100.0, 100.0);
  return ordered_json{{"total_actions", actions_.size()},
                      {"total_patterns", patterns_.size()},
                      {"pattern_types", std::move(types)},
                      {"recent_actions_24h", recent},
                      {"high_confidence_patterns", high},
                      {"adaptation_score", score},
                      // The session's start is not recorded; every reader takes 0.
                      {"session_duration", 0}};
}

ordered_json UserBehaviorTracker::export_data() const {
  ordered_json actions = ordered_json::array();
  // The last ones by arrival: with 2,500 actions the export starts at index 1,500. The comparison
  // comes first because the unsigned difference would wrap on a shorter log.
  const size_t from = actions_.size() > kExportedActions ? actions_.size() - kExportedActions : 0;
  for (size_t i = from; i < actions_.size(); ++i) actions.push_back(actions_[i].to_json());
  ordered_json patterns = ordered_json::object();
  for (const UserPattern& p : patterns_) patterns[to_utf8(p.pattern_id)] = p.to_json();
  return ordered_json{{"actions", std::move(actions)},
                      {"patterns", std::move(patterns)},
                      {"session_id", to_utf8(session_id_)},
                      {"metrics", get_adaptation_metrics()}};
}

// Replaces a known pattern as a whole and keeps its position; the counters of the two are not
// added up.
void UserBehaviorTracker::store_pattern(UserPattern pattern) {
  const auto it = pattern_index_.find(pattern.pattern_id);
  if (it != pattern_index_.end()) {
    patterns_[it->second] = std::move(pattern);
    return;
  }
  // The id is copied into the index before the next line moves the pattern away.
  pattern_index_.emplace(pattern.pattern_id, patterns_.size());
  patterns_.push_back(std::move(pattern));
}

// Reads only actions and patterns; the session_id and metrics of an export are ignored, and the
// tracker keeps its own session.
void UserBehaviorTracker::import_data(const ordered_json& data) {
  if (data.contains("actions")) {
    for (const auto& entry : data.at("actions")) {
      actions_.push_back(UserAction::from_json(entry));
    }
  }
  if (data.contains("patterns")) {
    for (const auto& [key, entry] : data.at("patterns").items()) {
      UserPattern p = UserPattern::from_json(entry);
      // The key in the map wins over any id inside the entry, so index and record agree.
      p.pattern_id = from_utf8(key);
      store_pattern(std::move(p));
    }
  }
  trim_actions();
  if (patterns_.size() > kMaxPatterns) {
    // Keeps the most frequent patterns, and among equals those that stood earlier. From here on
    // patterns_ is ordered by frequency, with later patterns appended behind.
    std::stable_sort(patterns_.begin(), patterns_.end(),
                     [](const UserPattern& a, const UserPattern& b) { return a.frequency > b.frequency; });
    patterns_.resize(kMaxPatterns);
    // Sorting and cutting changed the positions, so the old index would point to the wrong
    // patterns or past the end.
    pattern_index_.clear();
    for (size_t i = 0; i < patterns_.size(); ++i) pattern_index_.emplace(patterns_[i].pattern_id, i);
  }
}

constinit const services::SlotKey<UserBehaviorTracker> kUserBehaviorTrackerSlot{"the user behaviour tracker"};

// The factory passes the system clock, which the tracker keeps by reference.
std::shared_ptr<UserBehaviorTracker> user_behavior_tracker() {
  return services::AppServices::current().get(
      kUserBehaviorTrackerSlot, [] { return std::make_shared<UserBehaviorTracker>(common::system_clock()); });
}

QString track_user_action(const QString& action_type, const QString& file_path, const ordered_json& context,
                          const ordered_json& details) {
  return user_behavior_tracker()->track_action(action_type, file_path, context, details);
}

std::vector<UserPattern> get_user_patterns(const QString& pattern_type) {
  return user_behavior_tracker()->get_patterns_by_type(pattern_type);
}

ordered_json get_adaptation_metrics() { return user_behavior_tracker()->get_adaptation_metrics(); }

}  // namespace zelo::assist::learning
