/*
 * Folds a batch of tracked actions into one kept profile. Each learner scans the whole batch,
 * picks out the actions of its own type, tallies them in counters and returns a JSON object;
 * learn_from_actions then lays those keys over the kept maps. The learners hold no state, so the
 * optional profile is what one call passes on to the next. The score comes after the merges, from
 * the batch, the pattern source and the clock. The free functions at the end forward to the engine
 * held in the application services.
 */
#include "core/assist/learning/user_learning_engine.h"

#include <algorithm>
#include <exception>

#include "core/assist/learning/user_behavior_tracker.h"
#include "core/common/clock.h"
#include "core/common/text_utils.h"
#include "core/logging/log.h"
#include "core/services/app_services.h"

namespace zelo::assist::learning {

using common::from_utf8;
using common::to_utf8;
using nlohmann::ordered_json;

namespace {

// The logger is fetched on the first call and reused after that, not fetched during static
// initialisation.
std::shared_ptr<spdlog::logger> learning_log() {
  static const auto logger = logging::get_logger("core.assist.learning");
  return logger;
}

// Counts in order of first appearance; the top entries keep that order on
// equal counts.
class Counter {
 public:
  // A linear search instead of a map: it keeps first-seen order, at a cost that grows with the
  // number of distinct keys.
  void add(const std::string& key, int64_t n = 1) {
    for (auto& [k, v] : entries_) {
      if (k == key) {
        v += n;
        return;
      }
    }
    entries_.emplace_back(key, n);
  }
  // Sorts a copy, so the counter keeps its own order. The sort must be stable for ties: python 2,
  // go 3, css 2 with n = 2 gives go, python.
  std::vector<std::pair<std::string, int64_t>> most_common(size_t n) const {
    auto sorted = entries_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (sorted.size() > n) sorted.resize(n);
    return sorted;
  }
  // Empty when nothing was added, which lets the caller choose its default. On a tie the key seen
  // first wins.
  std::optional<std::string> top() const {
    const auto best = most_common(1);
    if (best.empty()) return std::nullopt;
    return best.front().first;
  }
  bool empty() const { return entries_.empty(); }
  // An unseen key counts as 0, so a type that was offered but not accepted gets the rate 0 and
  // needs no special case.
  int64_t count(const std::string& key) const {
    for (const auto& [k, v] : entries_) {
      if (k == key) return v;
    }
    return 0;
  }
  const std::vector<std::pair<std::string, int64_t>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, int64_t>> entries_;
};

// Keeps the ranking as array order and drops the counts.
ordered_json names(const std::vector<std::pair<std::string, int64_t>>& top) {
  ordered_json out = ordered_json::array();
  for (const auto& [k, v] : top) out.push_back(k);
  return out;
}

// The ordered JSON object keeps insertion order, so a ranked input stays ranked in the output.
ordered_json counts(const std::vector<std::pair<std::string, int64_t>>& top) {
  ordered_json out = ordered_json::object();
  for (const auto& [k, v] : top) out[k] = v;
  return out;
}

// No samples give 0.0, which keeps a 0/0 NaN out of the profile.
double mean(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// The fallback covers a missing member only. A member that is present but not a string comes back
// as its JSON text, so an explicit null counts under "null".
std::string text_of(const ordered_json& object, const char* key, const char* fallback) {
  return to_utf8(json_text(object, key, QString::fromUtf8(fallback)));
}

// Python's truth of an optional member.
bool flag_of(const ordered_json& object, const char* key) {
  // A missing member is false. Strings go by emptiness, so the text "false" is true here.
  return object.is_object() && object.contains(key) && json_truthy(object.at(key));
}

// An underscore decides first, so MAX_SIZE is snake_case. The scan starts at the second character
// because a leading capital alone says nothing: userName and UserName are camelCase, Widget and
// count are "other".
QString naming_class(const QString& name) {
  if (name.contains(QLatin1Char('_'))) return QStringLiteral("snake_case");
  for (qsizetype i = 1; i < name.size(); ++i) {
    if (name.at(i).isUpper()) return QStringLiteral("camelCase");
  }
  return QStringLiteral("other");
}

// Replaces whole values, not their inner members: a learned language distribution takes the place
// of the former one, and the two are not added up.
void merge_into(ordered_json& target, const ordered_json& learned) {
  for (const auto& [key, value] : learned.items()) target[key] = value;
}

}  // namespace

UserLearningEngine::UserLearningEngine(const common::Clock& clock, PatternSource patterns)
    : clock_(clock), patterns_(std::move(patterns)) {
  // The lambda asks for the patterns each time a score is computed, not once here.
  if (!patterns_) patterns_ = [] { return get_user_patterns(); };
}

// Builds a new profile on each call and stores nothing. The clock is read once, so both dates are
// equal. No learner writes session_patterns, so the values set here stay for the life of the
// profile.
UserProfile UserLearningEngine::default_profile() const {
  const Time now = clock_.system_now();
  UserProfile p;
  p.user_id = QStringLiteral("default_user");
  p.created_at = now;
  p.last_updated = now;
  p.coding_style = {{"indentation_style", "spaces"},         {"indentation_size", 4},
                    {"line_ending", "unix"},                 {"preferred_languages", ordered_json::array({"python"})},
                    {"coding_patterns", ordered_json::object()}, {"naming_conventions", "snake_case"}};
  p.completion_preferences = {{"preferred_types", ordered_json::array({"variable", "function", "keyword"})},
                              {"auto_apply_threshold", 0.8},
                              {"popup_preference", true},
                              {"context_weight", 0.7},
                              {"recent_weight", 0.3}};
  p.refactoring_habits = {{"preferred_types", ordered_json::array({"extract_method", "rename_variable"})},
                          {"risk_tolerance", "medium"},
                          {"auto_apply_safe", true},
                          {"frequency_threshold", 0.5}};
  p.file_preferences = {{"preferred_extensions", ordered_json::array({".py", ".js", ".html"})},
                        {"file_organization", "type_based"},
                        {"auto_save_frequency", 300},
                        {"backup_preference", true}};
  p.session_patterns = {{"peak_productivity_hours", ordered_json::array()},
                        {"common_workflows", ordered_json::array()},
                        {"session_duration_preference", 120}};
  return p;
}

// The minimum applies to the batch as a whole, not to each learner. A learner therefore also runs
// when no action is of its type, and what it returns for that case is merged too.
UserProfile UserLearningEngine::learn_from_actions(const std::vector<UserAction>& actions) {
  if (actions.size() < kMinActions) return default_profile();
  if (!profile_) profile_ = default_profile();
  struct Aspect {
    const char* name;
    ordered_json (*learn)(const std::vector<UserAction>&);
    ordered_json UserProfile::*map;
  };
  // Ties each learner to the profile map it fills, so one guarded loop serves all four. A new
  // aspect needs a row here; the name is used for the log alone.
  static constexpr Aspect kAspects[] = {
      {"coding_style", &learn_coding_style, &UserProfile::coding_style},
      {"completion_preferences", &learn_completion_preferences, &UserProfile::completion_preferences},
      {"refactoring_habits", &learn_refactoring_habits, &UserProfile::refactoring_habits},
      {"file_preferences", &learn_file_preferences, &UserProfile::file_preferences},
  };
  for (const Aspect& aspect : kAspects) {
    try {
      // The learner returns its complete object before the merge starts, so a throw halfway, say
      // from a typing_speed that is a string, cannot leave a map half updated.
      merge_into((*profile_).*(aspect.map), aspect.learn(actions));
    } catch (const std::exception& e) {
      learning_log()->error("Learning failed for {}: {}", aspect.name, e.what());
    }
  }
  // Outside the guard: if the pattern source throws, the maps are already merged while the old
  // score and last_updated remain.
  profile_->adaptation_score = adaptation_score(actions);
  profile_->last_updated = clock_.system_now();
  return *profile_;
}

// Reads "typing" actions only. Each result describes this batch, with no weight given to earlier
// ones.
ordered_json UserLearningEngine::learn_coding_style(const std::vector<UserAction>& actions) {
  Counter languages;
  Counter indentation;
  Counter naming;
  std::vector<double> speeds;
  for (const UserAction& a : actions) {
    if (a.action_type != QLatin1String("typing")) continue;
    languages.add(text_of(a.context, "language", "unknown"));
    const double speed = json_number(a.details, "typing_speed", 0.0);
    // Missing, zero and negative speeds are left out so they don't pull the mean down: 0, 40 and
    // 60 average to 50.
    if (speed > 0) speeds.push_back(speed);
    const QString indent = json_text(a.details, "indentation", QStringLiteral("unknown"));
    // "unknown" stands for a missing value, and an action that says so itself is dropped too, so
    // it cannot become the preferred indentation. Languages differ: there "unknown" is counted.
    if (indent != QLatin1String("unknown")) indentation.add(to_utf8(indent));
    if (a.details.contains("variable_names")) {
      for (const auto& name : a.details.at("variable_names")) {
        // A name that is not a string throws here and ends the whole learner, so none of this
        // batch's coding style is merged.
        naming.add(to_utf8(naming_class(from_utf8(name.get<std::string>()))));
      }
    }
  }
  // The preferred list stops at three languages, while the distribution has them all with raw
  // counts in first-seen order.
  return ordered_json{{"preferred_languages", names(languages.most_common(3))},
                      {"avg_typing_speed", mean(speeds)},
                      {"preferred_indentation", indentation.top().value_or("spaces")},
                      {"naming_convention", naming.top().value_or("snake_case")},
                      {"language_distribution", counts(languages.entries())}};
}

// Counts offers and acceptances by completion type and derives the rates from the two. Contexts
// are tallied for accepted completions only.
ordered_json UserLearningEngine::learn_completion_preferences(const std::vector<UserAction>& actions) {
  Counter types;
  Counter accepted;
  std::vector<std::pair<std::string, Counter>> by_context;
  std::vector<double> times;
  for (const UserAction& a : actions) {
    if (a.action_type != QLatin1String("completion")) continue;
    const std::string type = text_of(a.details, "completion_type", "unknown");
    types.add(type);
    if (flag_of(a.details, "accepted")) {
      accepted.add(type);
      QStringList parts;
      for (const char* key : {"language", "file_type"}) {
        if (a.context.contains(key)) parts << json_text(a.context, key, {});
      }
      // The context key joins what is known: language python with file_type py gives "python_py",
      // one of them alone stands by itself, and neither gives "general".
      const std::string context = parts.isEmpty() ? "general" : to_utf8(parts.join(QLatin1Char('_')));
      auto it = std::find_if(by_context.begin(), by_context.end(), [&](const auto& e) { return e.first == context; });
      // The iterator is taken from insert because growing the vector invalidates the old one.
      if (it == by_context.end()) it = by_context.insert(by_context.end(), {context, Counter{}});
      it->second.add(type);
    }
    // Collected whether or not the completion was accepted; values of zero or less are skipped.
    const double t = json_number(a.details, "time_to_accept", 0.0);
    if (t > 0) times.push_back(t);
  }
  ordered_json rates = ordered_json::object();
  std::vector<double> rate_values;
  for (const auto& [type, total] : types.entries()) {
    // The total is at least 1, since an entry exists only after an add. Three accepted of four
    // gives 0.75.
    const double rate = static_cast<double>(accepted.count(type)) / static_cast<double>(total);
    rates[type] = rate;
    rate_values.push_back(rate);
  }
  // The plain mean of the rates plus 0.1, so a rare type weighs as much as a frequent one. Rates
  // 0.9 and 0.5 give 0.8; all zero is raised to 0.6, all one is cut to 0.95. Without completions
  // it is 0.8, as in the default profile.
  const double threshold = rate_values.empty() ? 0.8 : std::clamp(mean(rate_values) + 0.1, 0.6, 0.95);
  ordered_json contexts = ordered_json::object();
  for (const auto& [context, counter] : by_context) contexts[context] = counts(counter.most_common(3));
  return ordered_json{{"preferred_types", names(types.most_common(5))},
                      {"acceptance_rates", std::move(rates)},
                      {"avg_time_to_accept", mean(times)},
                      {"auto_apply_threshold", threshold},
                      {"context_preferences", std::move(contexts)}};
}

// Same scheme as the completion learner, with a risk tolerance judged from the refactorings that
// were applied.
ordered_json UserLearningEngine::learn_refactoring_habits(const std::vector<UserAction>& actions) {
  Counter types;
  Counter applied;
  Counter risks;
  int64_t applied_total = 0;
  std::vector<double> times;
  for (const UserAction& a : actions) {
    if (a.action_type != QLatin1String("refactoring")) continue;
    const std::string type = text_of(a.details, "refactoring_type", "unknown");
    types.add(type);
    if (flag_of(a.details, "applied")) {
      applied.add(type);
      risks.add(text_of(a.details, "risk_level", "medium"));
      ++applied_total;
    }
    const double t = json_number(a.details, "consideration_time", 0.0);
    if (t > 0) times.push_back(t);
  }
  std::string tolerance = "medium";
  if (applied_total > 0) {
    const double high = static_cast<double>(risks.count("high")) / static_cast<double>(applied_total);
    const double low = static_cast<double>(risks.count("low")) / static_cast<double>(applied_total);
    // Shares of applied refactorings: 4 high and 6 low of 10 give "high", because 0.4 passes 0.3
    // although low leads. 8 low of 10 give "low". Exactly 3 high or 7 low of 10 is not enough and
    // leaves "medium".
    if (high > 0.3) {
      tolerance = "high";
    } else if (low > 0.7) {
      tolerance = "low";
    }
  }
  ordered_json rates = ordered_json::object();
  for (const auto& [type, total] : types.entries()) {
    rates[type] = static_cast<double>(applied.count(type)) / static_cast<double>(total);
  }
  // The contains test must come first, because operator[] on this mutable object would insert a
  // null for a missing key. It also has to run before rates is moved into the result. Without an
  // extract_method entry the answer is false, which replaces the default true.
  const bool safe = rates.contains("extract_method") && rates["extract_method"].get<double>() > 0.7;
  return ordered_json{{"preferred_types", names(types.most_common(5))},
                      {"application_rates", std::move(rates)},
                      {"risk_tolerance", tolerance},
                      {"avg_consideration_time", mean(times)},
                      {"auto_apply_safe", safe}};
}

// Groups operations by extension but their durations by operation name, and takes the save rhythm
// from timestamps.
ordered_json UserLearningEngine::learn_file_preferences(const std::vector<UserAction>& actions) {
  Counter extensions;
  std::vector<std::pair<std::string, Counter>> operations;
  std::vector<std::pair<std::string, std::vector<double>>> op_times;
  Counter directories;
  std::vector<Time> saves;
  for (const UserAction& a : actions) {
    if (a.action_type != QLatin1String("file_operation")) continue;
    const std::string ext = to_utf8(path_extension(a.file_path));
    const std::string op = text_of(a.details, "operation", "unknown");
    extensions.add(ext);
    auto it = std::find_if(operations.begin(), operations.end(), [&](const auto& e) { return e.first == ext; });
    if (it == operations.end()) it = operations.insert(operations.end(), {ext, Counter{}});
    it->second.add(op);
    const double t = json_number(a.details, "operation_time", 0.0);
    if (t > 0) {
      auto tt = std::find_if(op_times.begin(), op_times.end(), [&](const auto& e) { return e.first == op; });
      if (tt == op_times.end()) tt = op_times.insert(op_times.end(), {op, {}});
      tt->second.push_back(t);
    }
    if (a.context.contains("directory")) directories.add(text_of(a.context, "directory", ""));
    if (op == "save") saves.push_back(a.timestamp);
  }
  ordered_json patterns = ordered_json::object();
  for (const auto& [ext, counter] : operations) patterns[ext] = counts(counter.most_common(3));
  ordered_json times = ordered_json::object();
  for (const auto& [op, values] : op_times) times[op] = mean(values);

  std::string organization = "flat";
  if (const auto top = directories.top()) {
    // Only the most frequent directory decides. The words match as case-sensitive substrings and
    // the first group wins, so "src/components" is type_based. No directory or no match stays
    // "flat".
    const QString dir = from_utf8(*top);
    auto has_any = [&](std::initializer_list<const char*> words) {
      return std::any_of(words.begin(), words.end(), [&](const char* w) { return dir.contains(QLatin1String(w)); });
    };
    if (has_any({"src", "lib"})) {
      organization = "type_based";
    } else if (has_any({"components", "pages", "utils"})) {
      organization = "feature_based";
    }
  }

  int64_t save_frequency = 300;
  if (saves.size() >= 2) {
    // The actions may come in any order, and unsorted ends could make the span negative.
    std::sort(saves.begin(), saves.end());
    const double span = std::chrono::duration<double>(saves.back() - saves.front()).count();
    // Half the mean gap between saves, in seconds. Saves at 0, 200 and 600 give 600 / 2 = 300, so
    // 150. Saves at the same instant give 0 and are raised to 60; long gaps stop at 600.
    const double mean_gap = span / static_cast<double>(saves.size() - 1);
    save_frequency = static_cast<int64_t>(std::clamp(mean_gap / 2.0, 60.0, 600.0));
  }
  return ordered_json{{"preferred_extensions", names(extensions.most_common(5))},
                      {"operation_patterns", std::move(patterns)},
                      {"avg_operation_times", std::move(times)},
                      {"file_organization", organization},
                      {"auto_save_frequency", save_frequency}};
}

// Adds volume (30), pattern variety (25), confident patterns (25) and recency (20). For 50
// actions, all recent, and four patterns of two types with one above 0.7: 15 + 12.5 + 6.25 + 20 =
// 53.75.
double UserLearningEngine::adaptation_score(const std::vector<UserAction>& actions) const {
  if (actions.size() < kMinActions) return 0.0;
  const double n = static_cast<double>(actions.size());
  const double action_score = std::min(n / 100.0, 1.0) * 30.0;
  const std::vector<UserPattern> patterns = patterns_();
  QStringList types;
  int64_t high = 0;
  for (const UserPattern& p : patterns) {
    if (!types.contains(p.pattern_type)) types << p.pattern_type;
    if (p.confidence > 0.7) ++high;
  }
  // Four distinct types earn the full 25. More would go beyond it, which is one reason for the cap
  // at the end.
  const double diversity = static_cast<double>(types.size()) / 4.0 * 25.0;
  // The floor of 1 avoids dividing by zero when there are no patterns.
  const double confidence =
      static_cast<double>(high) / std::max(static_cast<double>(patterns.size()), 1.0) * 25.0;
  const Time since = clock_.system_now() - std::chrono::hours(24 * 7);
  // Strictly later than seven days ago; a timestamp ahead of the clock counts as recent as well.
  const auto recent = std::count_if(actions.begin(), actions.end(), [&](const UserAction& a) { return a.timestamp > since; });
  const double recency = static_cast<double>(recent) / std::max(n, 1.0) * 20.0;
  return std::min(action_score + diversity + confidence + recency, 100.0);
}

ordered_json UserLearningEngine::export_profile() const {
  if (!profile_) return ordered_json::object();
  const UserProfile& p = *profile_;
  return ordered_json{{"user_id", to_utf8(p.user_id)},
                      {"created_at", time_to_text(p.created_at)},
                      {"last_updated", time_to_text(p.last_updated)},
                      {"adaptation_score", p.adaptation_score},
                      {"coding_style", p.coding_style},
                      {"completion_preferences", p.completion_preferences},
                      {"refactoring_habits", p.refactoring_habits},
                      {"file_preferences", p.file_preferences},
                      {"session_patterns", p.session_patterns}};
}

// constinit makes the key ready before any dynamic initialisation, so its use does not depend on
// the order of translation units.
constinit const services::SlotKey<UserLearningEngine> kUserLearningEngineSlot{"the user learning engine"};

// The lambda tells the slot how to make the engine. It passes no pattern source, so the
// constructor's default applies.
std::shared_ptr<UserLearningEngine> user_learning_engine() {
  return services::AppServices::current().get(
      kUserLearningEngineSlot, [] { return std::make_shared<UserLearningEngine>(common::system_clock()); });
}

UserProfile learn_user_profile(const std::vector<UserAction>& actions) {
  return user_learning_engine()->learn_from_actions(actions);
}

// Returns a copy, so later learning does not change what the caller holds.
std::optional<UserProfile> get_current_user_profile() { return user_learning_engine()->get_user_profile(); }

// The updated profile is dropped here and can be read with get_current_user_profile. A batch under
// the minimum changes nothing.
void update_user_profile(const std::vector<UserAction>& new_actions) {
  user_learning_engine()->update_profile(new_actions);
}

}  // namespace zelo::assist::learning
