/*
 * Expands the field list into the descriptor table kFields and builds look-up, conversion,
 * validation and JSON output on it. A changed value passes from find_setting_field to
 * assign_changed_value, which converts it with convert_for_field and stores it through the
 * descriptor. Ranges and choices are not checked on that path: the caller runs validate_settings
 * on the record afterwards. settings_to_json and changed_settings walk the same table, so a field
 * added to the list reaches them without further code.
 */
#include "core/config/editor_settings.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/common/text_utils.h"

namespace zelo::config {
namespace {

// The field list's kind word is pasted onto this prefix. The indirection is needed because int,
// bool and float are keywords and cannot be enumerator names.
#define ZELO_SETTINGS_KIND_text FieldKind::text
#define ZELO_SETTINGS_KIND_int FieldKind::int_
#define ZELO_SETTINGS_KIND_bool FieldKind::bool_
#define ZELO_SETTINGS_KIND_float FieldKind::float_
#define ZELO_SETTINGS_KIND_map FieldKind::map

// Field values to and from their JSON form; text crosses as UTF-8.
template <class T>
SettingValue to_setting_value(const T &value) {
  return SettingValue(value);
}
// Overload resolution prefers this exact match to the template, so text fields are converted to
// UTF-8 here.
SettingValue to_setting_value(const QString &value) { return SettingValue(value.toStdString()); }

// The JSON library's get throws its own error on an unsuitable type, which is why values go
// through convert_for_field first.
template <class T>
T from_setting_value(const SettingValue &value) {
  return value.get<T>();
}
template <>
QString from_setting_value<QString>(const SettingValue &value) {
  return QString::fromStdString(value.get<std::string>());
}

// X(font_size, int, 12) becomes the row "font_size", FieldKind::int_, with a getter and a setter
// using int64_t. The lambdas capture nothing, so they convert to the plain function pointers of
// SettingField. The default is not used here; it initialises the struct member.
const SettingField kFields[] = {
#define ZELO_SETTINGS_DESCRIPTOR(name, kind, def)                                                                     \
  SettingField{#name, ZELO_SETTINGS_KIND_##kind, [](const EditorSettings &s) { return to_setting_value(s.name); },    \
               [](EditorSettings &s, const SettingValue &v) {                                                        \
                 s.name = from_setting_value<ZELO_SETTINGS_CPP_TYPE_##kind>(v);                                      \
               }},
    ZELO_EDITOR_SETTINGS_FIELDS(ZELO_SETTINGS_DESCRIPTOR)
#undef ZELO_SETTINGS_DESCRIPTOR
};

// Largest double below 2^63, so that the cast to int64_t is defined.
constexpr double kInt64Limit = 9223372036854775808.0;

std::optional<int64_t> float_to_int(double d) {
  // NaN would pass both comparisons below and reach the cast, where the result is undefined.
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  // The bounds are uneven on purpose: -2^63 is a valid int64_t, 2^63 is not. Cutting toward zero
  // turns 2.9 into 2 and -2.9 into -2.
  if (t >= kInt64Limit || t < -kInt64Limit) return std::nullopt;
  return static_cast<int64_t>(t);
}

// Accepts an optional sign followed by decimal digits only, so "+7" gives 7 while "1.5" and "1
// 000" give nullopt. For " -12 " the accumulator runs 0, -1, -12.
std::optional<int64_t> parse_whole_number(const std::string &text) {
  const std::string s = common::to_utf8(common::py_strip(common::from_utf8(text)));
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  // A sign with no digit after it is not a number.
  if (i >= s.size()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t acc = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before it can happen. At acc -922337203685477580 the digit 8 still passes
    // and gives exactly INT64_MIN, while for 9 the limit becomes -922337203685477579 and the text
    // is refused.
    if (acc < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    acc = acc * 10 - digit;
  }
  if (!negative) {
    // The positive counterpart of INT64_MIN does not exist, so negating it would overflow.
    if (acc == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return -acc;
  }
  return acc;
}

// Both bounds are allowed values: for network_timeout, 1 and 300 pass, and 0 throws "[SECURITY]
// network_timeout must be 1-300, got 0".
void check_range(const char *name, int64_t value, int64_t lo, int64_t hi) {
  if (value < lo || value > hi) {
    throw SettingsValidationError("[SECURITY] " + std::string(name) + " must be " + std::to_string(lo) + "-" +
                                  std::to_string(hi) + ", got " + std::to_string(value));
  }
}

// The comparison is exact, case included. The joined list matters only once no choice has matched;
// it then reads like "balanced|high_fidelity".
void check_choice(const char *name, const QString &value, std::initializer_list<const char *> choices) {
  std::string joined;
  for (const char *c : choices) {
    if (value == QLatin1String(c)) return;
    if (!joined.empty()) joined += '|';
    joined += c;
  }
  throw SettingsValidationError("[SECURITY] " + std::string(name) + " must be " + joined + ", got " +
                                value.toStdString());
}

}  // namespace

std::span<const SettingField> editor_settings_fields() { return kFields; }

const SettingField *find_setting_field(std::string_view name) {
  // Built once, on the first call. Its keys view the name literals and its values point into
  // kFields, both of which live as long as the program.
  static const std::unordered_map<std::string_view, const SettingField *> index = [] {
    std::unordered_map<std::string_view, const SettingField *> m;
    for (const auto &f : kFields) m.emplace(f.name, &f);
    return m;
  }();
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

const char *field_kind_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
      return "str";
    case FieldKind::int_:
      return "int";
    case FieldKind::bool_:
      return "bool";
    case FieldKind::float_:
      return "float";
    case FieldKind::map:
      return "dict";
  }
  return "object";
}

const char *json_type_name(const SettingValue &value) {
  if (value.is_string()) return "str";
  if (value.is_boolean()) return "bool";
  // Also true for unsigned integers; booleans are a separate JSON type.
  if (value.is_number_integer()) return "int";
  if (value.is_number_float()) return "float";
  if (value.is_object()) return "dict";
  if (value.is_array()) return "list";
  return "NoneType";
}

// Texts are never parsed into numbers here, unlike in to_whole_number: "12" for an int field is a
// mismatch. For the same field true gives 1 and 3.9 gives 3.
std::optional<SettingValue> convert_for_field(FieldKind kind, const SettingValue &value) {
  switch (kind) {
    case FieldKind::int_:
      if (value.is_boolean()) return SettingValue(static_cast<int64_t>(value.get<bool>() ? 1 : 0));
      // Must come before the is_number_integer test, which is true for unsigned values too; a
      // value above INT64_MAX would then be read as int64_t without this check.
      if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          throw SettingConversionError("integer too large to convert: " + value.dump());
        }
        return SettingValue(static_cast<int64_t>(u));
      }
      if (value.is_number_integer()) return SettingValue(value.get<int64_t>());
      if (value.is_number_float()) {
        const auto i = float_to_int(value.get<double>());
        if (!i) throw SettingConversionError("cannot convert float " + value.dump() + " to integer");
        return SettingValue(*i);
      }
      return std::nullopt;
    case FieldKind::float_:
      if (value.is_boolean()) return SettingValue(value.get<bool>() ? 1.0 : 0.0);
      // Integers beyond 2^53 may be rounded, as a double cannot hold them all.
      if (value.is_number()) return SettingValue(value.get<double>());
      return std::nullopt;
    case FieldKind::bool_:
      // Numbers are not taken as booleans, so 1 is a mismatch here although true is accepted by an
      // int field.
      if (value.is_boolean()) return value;
      return std::nullopt;
    case FieldKind::text:
      if (value.is_string()) return value;
      return std::nullopt;
    case FieldKind::map:
      if (value.is_object()) return value;
      return std::nullopt;
  }
  return std::nullopt;
}

// Turns both kinds of conversion failure into SettingsValidationError. The field is written last,
// so a refused value leaves the record unchanged.
void assign_changed_value(EditorSettings &settings, const SettingField &field, const SettingValue &value) {
  std::optional<SettingValue> converted;
  try {
    converted = convert_for_field(field.kind, value);
  } catch (const SettingConversionError &e) {
    throw SettingsValidationError("[SECURITY] " + std::string(field.name) + ": " + e.what());
  }
  if (!converted) {
    throw SettingsValidationError("[SECURITY] Type mismatch for '" + std::string(field.name) + "': expected " +
                                  field_kind_name(field.kind) + ", got " + json_type_name(value));
  }
  field.assign(settings, *converted);
}

QString type_mismatch_notice(const SettingField &field, const SettingValue &value) {
  return QStringLiteral("[SECURITY] Type mismatch for '%1': expected %2, got %3. Skipping.")
      .arg(QLatin1String(field.name.data(), static_cast<int>(field.name.size())),
           QLatin1String(field_kind_name(field.kind)), QLatin1String(json_type_name(value)));
}

// settings_to_json blanks the same two fields by name, so a further secret field has to be added
// in both places.
bool is_secret_field(std::string_view name) { return name == "provider_api_keys" || name == "remote_api_token"; }

// Fields not listed here accept any value of their type.
void validate_settings(const EditorSettings &s) {
  check_range("max_file_size_mb", s.max_file_size_mb, 1, 500);
  check_range("project_context_max_content_analysis_mb", s.project_context_max_content_analysis_mb, 1, 100);
  check_range("max_memory_usage_percent", s.max_memory_usage_percent, 50, 99);
  check_range("max_response_size_mb", s.max_response_size_mb, 1, 100);
  check_range("network_timeout", s.network_timeout, 1, 300);
  check_choice("ai_prompt_fidelity_mode", s.ai_prompt_fidelity_mode, {"balanced", "high_fidelity"});
  check_choice("anthropic_cache_mode", s.anthropic_cache_mode, {"off", "system", "auto", "aggressive"});
  check_range("anthropic_cache_min_chars", s.anthropic_cache_min_chars, 32, 50000);
  check_range("anthropic_cache_max_user_messages", s.anthropic_cache_max_user_messages, 0, 20);
  check_choice("kimi_api_flavor", s.kimi_api_flavor, {"openai_chat", "openai_responses", "compat_responses"});
}

SettingValue settings_to_json(const EditorSettings &settings, bool redact_secrets) {
  SettingValue out = SettingValue::object();
  for (const auto &f : kFields) out[std::string(f.name)] = f.get(settings);
  if (redact_secrets) {
    // The keys stay present with empty values of their own type, so a reader of the output still
    // finds every field.
    out["provider_api_keys"] = SettingValue::object();
    out["remote_api_token"] = "";
  }
  return out;
}

SettingValue changed_settings(const EditorSettings &before, const EditorSettings &after) {
  SettingValue changed = SettingValue::object();
  for (const auto &f : kFields) {
    if (is_secret_field(f.name)) continue;
    // Compared in JSON form; a map field with one changed entry is therefore reported with its
    // whole new map.
    SettingValue now = f.get(after);
    if (now != f.get(before)) changed[std::string(f.name)] = std::move(now);
  }
  return changed;
}

// Reports failure only through nullopt: an unsigned value above INT64_MAX, which convert_for_field
// answers with an exception, is nullopt here.
std::optional<int64_t> to_whole_number(const SettingValue &value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return float_to_int(value.get<double>());
  if (value.is_string()) return parse_whole_number(value.get<std::string>());
  return std::nullopt;
}

// Zero and negative numbers count as unset: "0" with fallback 4096 gives 4096, " 42 " gives 42.
// The fallback is returned unchecked, even when it is not positive.
int64_t _as_positive_int(const SettingValue &value, int64_t fallback) {
  const auto n = to_whole_number(value);
  return (n && *n > 0) ? *n : fallback;
}

}  // namespace zelo::config
