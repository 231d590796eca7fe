#pragma once
// The advanced record of one provider (its entry of the setting
// `provider_configs`), read once per call, and the conversions the providers
// apply to stored and per-call values. The records are written by hand or by
// the provider dialogs, so every field may be missing or of another type;
// nothing here throws.
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zelo::engine::providers {

class ProviderSettingsSource;

// int(value) as the stored records mean it: integers, floats (truncated),
// flags (0/1) and text holding an integer (blanks around allowed). Nothing
// for anything else.
std::optional<int64_t> read_whole_number(const nlohmann::ordered_json& value);
// float(value): numbers, flags and numeric text. Nothing for anything else.
std::optional<double> read_number(const nlohmann::ordered_json& value);

class ProviderConfig {
 public:
  ProviderConfig() = default;
  explicit ProviderConfig(nlohmann::ordered_json record);

  // A copy of the provider's entry; an empty record when there is none, when
  // it is not an object, or when reading it fails.
  static ProviderConfig _provider_cfg(const ProviderSettingsSource& settings, const QString& provider);

  // Present: the truthiness of the stored value (the text "false" is true,
  // 0 and false are false). Absent: the default.
  bool _cfg_bool(std::string_view key, bool default_value) const;
  // Present and not null: the value's text form, trimmed. Else the default,
  // trimmed.
  QString _cfg_str(std::string_view key, const QString& default_value = QString()) const;
  // Present and not null: its whole-number conversion; else, and when that
  // fails, the default.
  int64_t _cfg_int(std::string_view key, int64_t default_value) const;

  bool has(std::string_view key) const;
  const nlohmann::ordered_json& record() const { return record_; }

 private:
  nlohmann::ordered_json record_ = nlohmann::ordered_json::object();
};

}  // namespace zelo::engine::providers
