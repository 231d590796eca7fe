/*
 * Converts tracked actions and patterns to and from ordered JSON, and reads loosely typed members
 * for the learners. The writers put out each field, and the readers fetch each with at(), so a
 * missing one throws and no half-filled record gets out. The member helpers differ in strictness:
 * json_text turns whatever it finds into text, while json_number throws on a value that is no
 * number.
 */
#include "core/assist/learning/user_records.h"

#include <QDateTime>
#include <stdexcept>

#include "core/common/text_utils.h"
#include "core/common/timestamps.h"

namespace zelo::assist::learning {

using common::from_utf8;
using common::to_utf8;
using nlohmann::ordered_json;

std::string time_to_text(Time t) { return common::iso_timestamp(t); }

Time time_from_text(const std::string& text) {
  // Qt reads at most milliseconds, so the fraction is taken apart here.
  const std::string::size_type dot = text.find('.');
  // Without a dot the position is npos, and substr then takes the whole text.
  const std::string whole = text.substr(0, dot);
  const QDateTime parsed = QDateTime::fromString(from_utf8(whole), Qt::ISODate);
  // Qt also accepts a comma before a fraction. Milliseconds found here therefore came in past the
  // dot handling and are refused.
  if (!parsed.isValid() || parsed.time().msec() != 0) throw std::invalid_argument("invalid date-time: " + text);
  int64_t micros = 0;
  if (dot != std::string::npos) {
    const std::string digits = text.substr(dot + 1);
    // One to six digits and nothing after them, so a zone suffix behind a fraction is refused. The
    // limit also keeps the padding length below from wrapping around.
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) {
      throw std::invalid_argument("invalid date-time: " + text);
    }
    // Padding on the right scales the fraction to microseconds: ".25" becomes "250000", while "25"
    // read as it stands would mean 25 microseconds.
    micros = std::stoll(digits + std::string(6 - digits.size(), '0'));
  }
  // Qt reads text without an offset as local time. The parsed part is whole seconds, so adding the
  // fraction counts nothing twice.
  return Time(std::chrono::milliseconds(parsed.toMSecsSinceEpoch())) + std::chrono::microseconds(micros);
}

bool json_truthy(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::boolean:
      return value.get<bool>();
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
      // Going through double lets one test serve all three number kinds; a nonzero integer stays
      // nonzero.
      return value.get<double>() != 0.0;
    case ordered_json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
      return !value.empty();
    default:
      return false;
  }
}

QString json_text(const ordered_json& object, const char* key, const QString& fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  // Strings are taken directly because dump would put them in quotes. Other values use it: 4 gives
  // "4", true gives "true", and a null that is present gives "null", not the fallback.
  if (it->is_string()) return from_utf8(it->get_ref<const std::string&>());
  return from_utf8(it->dump());
}

double json_number(const ordered_json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  // An explicit null counts as present, so it throws.
  return it->get<double>();
}

// "archive.tar.gz" gives "gz". A path ending in a dot gives an empty text, not "unknown".
QString path_extension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QStringLiteral("unknown") : path.mid(dot + 1);
}

// The keys must match those from_json reads; a renamed key makes stored records unreadable.
ordered_json UserAction::to_json() const {
  return ordered_json{{"action_id", to_utf8(action_id)},   {"action_type", to_utf8(action_type)},
                      {"timestamp", time_to_text(timestamp)}, {"file_path", to_utf8(file_path)},
                      {"context", context},                  {"details", details},
                      {"session_id", to_utf8(session_id)}};
}

UserAction UserAction::from_json(const ordered_json& record) {
  UserAction a;
  a.action_id = from_utf8(record.at("action_id").get<std::string>());
  a.action_type = from_utf8(record.at("action_type").get<std::string>());
  a.timestamp = time_from_text(record.at("timestamp").get<std::string>());
  a.file_path = from_utf8(record.at("file_path").get<std::string>());
  a.context = record.at("context");
  a.details = record.at("details");
  // Keeps both members objects, which the learners expect when they look up keys in them.
  if (!a.context.is_object() || !a.details.is_object()) throw std::invalid_argument("context and details must be maps");
  a.session_id = from_utf8(record.at("session_id").get<std::string>());
  return a;
}

ordered_json UserPattern::to_json() const {
  // Started as an array so that a pattern without triggers is written as [] and not as null.
  ordered_json triggers = ordered_json::array();
  for (const QString& t : context_triggers) triggers.push_back(to_utf8(t));
  return ordered_json{{"pattern_id", to_utf8(pattern_id)},
                      {"pattern_type", to_utf8(pattern_type)},
                      {"frequency", frequency},
                      {"confidence", confidence},
                      {"last_seen", time_to_text(last_seen)},
                      {"context_triggers", std::move(triggers)},
                      {"action_data", action_data}};
}

// Fills a local record and returns it only after the last check, so a throw leaves the caller with
// nothing partial.
UserPattern UserPattern::from_json(const ordered_json& record) {
  UserPattern p;
  p.pattern_id = from_utf8(record.at("pattern_id").get<std::string>());
  p.pattern_type = from_utf8(record.at("pattern_type").get<std::string>());
  p.frequency = record.at("frequency").get<int64_t>();
  p.confidence = record.at("confidence").get<double>();
  p.last_seen = time_from_text(record.at("last_seen").get<std::string>());
  for (const auto& t : record.at("context_triggers")) p.context_triggers << from_utf8(t.get<std::string>());
  p.action_data = record.at("action_data");
  if (!p.action_data.is_object()) throw std::invalid_argument("action_data must be a map");
  return p;
}

}  // namespace zelo::assist::learning
