#pragma once
// The records of what the assistant learns about its user: one tracked
// action, one behaviour pattern folded from actions, and the learned
// profile. The caller's context and details maps and the profile's maps are
// JSON objects, copied on the way in.
#include <QString>
#include <QStringList>
#include <chrono>
#include <nlohmann/json.hpp>

namespace zelo::assist::learning {

using Time = std::chrono::system_clock::time_point;

struct UserAction {
  QString action_id;  // 16 lower-case hex digits
  QString action_type;
  Time timestamp;
  QString file_path;
  nlohmann::ordered_json context = nlohmann::ordered_json::object();
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
  QString session_id;

  nlohmann::ordered_json to_json() const;
  // Throws nlohmann::json::exception (or std::invalid_argument for a bad
  // time) when a field is missing or of the wrong type.
  static UserAction from_json(const nlohmann::ordered_json& record);
};

struct UserPattern {
  QString pattern_id;  // the pattern's key
  QString pattern_type;  // completion_preference, refactoring_habit, coding_style, file_preference
  int64_t frequency = 0;
  double confidence = 0.0;
  Time last_seen;
  QStringList context_triggers;  // completion patterns only
  nlohmann::ordered_json action_data = nlohmann::ordered_json::object();

  nlohmann::ordered_json to_json() const;
  static UserPattern from_json(const nlohmann::ordered_json& record);
};

struct UserProfile {
  QString user_id;
  Time created_at;
  Time last_updated;
  nlohmann::ordered_json coding_style = nlohmann::ordered_json::object();
  nlohmann::ordered_json completion_preferences = nlohmann::ordered_json::object();
  nlohmann::ordered_json refactoring_habits = nlohmann::ordered_json::object();
  nlohmann::ordered_json file_preferences = nlohmann::ordered_json::object();
  nlohmann::ordered_json session_patterns = nlohmann::ordered_json::object();
  double adaptation_score = 0.0;
};

// Times in the records' JSON form: local ISO 8601 text.
std::string time_to_text(Time t);
Time time_from_text(const std::string& text);  // throws std::invalid_argument

// Python-style truth of a JSON value (false, 0, "", empty containers and
// null are false).
bool json_truthy(const nlohmann::ordered_json& value);
// A member of an object as text, or `fallback` when missing.
QString json_text(const nlohmann::ordered_json& object, const char* key, const QString& fallback);
// A member as a number, or `fallback` when missing; throws when present and
// not a number.
double json_number(const nlohmann::ordered_json& object, const char* key, double fallback);
// The text after the last "." anywhere in the path, else "unknown".
QString path_extension(const QString& path);

}  // namespace zelo::assist::learning
