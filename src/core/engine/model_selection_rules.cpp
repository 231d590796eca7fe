/*
 * Turns menu texts, discovered model ids and configuration values into model names and usable
 * numbers. The menu is built from entries that discovered_menu_entry forms, and a chosen entry is
 * resolved to a concrete name. Numbers go through read_real_number or read_whole_number, where an
 * empty result means the value was unusable.
 */
#include "core/engine/model_selection_rules.h"

#include <algorithm>
#include <cmath>

#include "core/common/text_utils.h"
#include "core/engine/ai_engine.h"

namespace zelo::engine {
namespace {

// An exact, case-sensitive match, so names are stripped before they are passed in.
bool is_auto_model(const QString& name) { return name == QLatin1String(kAutoModelName); }

// A text read as Python's float() reads it: blanks around a decimal number.
std::optional<double> number_in_text(const QString& text) {
  bool ok = false;
  const double value = common::py_strip(text).toDouble(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

QStringList compose_model_menu(const QStringList& local_models, const nlohmann::ordered_json& provider_models) {
  QStringList entries{QString::fromLatin1(kAutoModelName)};
  // The list starts with the automatic entry, so a local model of that very name is dropped as a
  // duplicate.
  const auto add = [&entries](const QString& entry) {
    if (!common::py_strip(entry).isEmpty() && !entries.contains(entry)) entries << entry;
  };
  for (const QString& name : local_models) add(common::py_strip(name));
  if (!provider_models.is_object()) return entries;
  for (const auto& [provider_key, models] : provider_models.items()) {
    if (!models.is_array()) continue;
    const QString provider = QString::fromStdString(provider_key);
    for (const auto& model : models) {
      if (!model.is_string()) continue;
      const QString entry = discovered_menu_entry(provider, QString::fromStdString(model.get<std::string>()));
      if (!entry.isEmpty()) add(entry);
    }
  }
  return entries;
}

QString discovered_menu_entry(const QString& provider_id, const QString& model_id) {
  const QString id = common::py_strip(model_id);
  // Without this a blank id would become "openai:", which is not blank and would pass the menu's
  // own check.
  if (id.isEmpty()) return {};
  const bool bare = provider_id == QLatin1String("kimi") || provider_id == QLatin1String("ollama");
  // A bare "ollama" id equals the local server's name for the same model, so the menu lists it
  // once; "openai" with "m1" gives "openai:m1".
  return bare ? id : provider_id + QLatin1Char(':') + id;
}

QString resolve_effective_model_name(const QString& model_text, const QString& engine_model, const QString& ai_model) {
  const QString selected = common::py_strip(model_text);
  if (!is_auto_model(selected)) return selected;
  // The engine's model wins over the setting, which counts only when the engine's is blank or
  // itself automatic.
  for (const QString& candidate : {engine_model, ai_model}) {
    const QString name = common::py_strip(candidate);
    if (!name.isEmpty() && !is_auto_model(name)) return name;
  }
  return QString::fromLatin1(kAutoModelName);
}

bool is_kimi_model(const QString& model_name) {
  const QString name = common::py_lower(common::py_strip(model_name));
  return name.startsWith(QLatin1String("kimi:")) || name.startsWith(QLatin1String("kimi-")) ||
         name.startsWith(QLatin1String("moonshot-"));
}

std::optional<QString> auto_model_key_provider(const QString& model_name) {
  static const struct {
    const char* prefix;
    const char* provider;
  } kPrefixes[] = {
      {"deepseek:", "deepseek"}, {"openai:", "openai"}, {"anthropic:", "anthropic"}, {"xai:", "xai"},
      {"google:", "google"},     {"gemini:", "google"}, {"kimi:", "kimi"},
  };
  const QString name = common::py_lower(model_name);
  // No prefix in the table begins another, so the order of the rows does not affect the result.
  for (const auto& row : kPrefixes) {
    if (name.startsWith(QLatin1String(row.prefix))) return QString::fromLatin1(row.provider);
  }
  return std::nullopt;
}

std::optional<double> read_real_number(const nlohmann::ordered_json& value) {
  std::optional<double> number;
  if (value.is_number()) number = value.get<double>();
  else if (value.is_string()) number = number_in_text(QString::fromStdString(value.get<std::string>()));
  // Qt reads the texts "inf" and "nan" as numbers, so finiteness is checked after parsing. A JSON
  // flag is neither number nor text and gives nothing.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<int64_t> read_whole_number(const nlohmann::ordered_json& value) {
  // Integers do not pass through a double, which would round large ones beyond 2^53.
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) {
    // Python's int() of a text takes only a whole number.
    bool ok = false;
    // The text "7.9" gives nothing, while the JSON number 7.9 goes on below and gives 7.
    const qlonglong whole = common::py_strip(QString::fromStdString(value.get<std::string>())).toLongLong(&ok);
    if (ok) return static_cast<int64_t>(whole);
    return std::nullopt;
  }
  const std::optional<double> real = read_real_number(value);
  // The bound lies just under 2^63 (about 9.223e18); converting a double outside the int64 range
  // is undefined.
  if (!real || std::fabs(*real) >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(std::trunc(*real));
}

double normalize_temperature(const std::optional<double>& value, double fallback) {
  double t = value && std::isfinite(*value) ? *value : fallback;
  // clamp would let NaN through, so a non-finite fallback becomes 0.1 first. A value of 1.7 ends
  // as 1.0.
  if (!std::isfinite(t)) t = 0.1;
  return std::clamp(t, 0.0, 1.0);
}

// 0.456 becomes 45.6, then 46, then 0.46; halves round away from zero.
double round_to_hundredths(double value) { return std::round(value * 100.0) / 100.0; }

}  // namespace zelo::engine
