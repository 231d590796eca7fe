/*
 * Routes each read and change of a setting to the installed source, or to the fallback source
 * while none is installed. The typed reads all go through get_setting and check the JSON type
 * before converting. Only read_setting_bool turns an exception of the source into an error; the
 * others let it pass to the caller.
 */
#include "core/config/settings_access.h"

#include "core/common/installed_slot.h"

namespace zelo::config {
namespace {
constinit common::InstalledSlot<SettingsSource> g_source;
constinit common::InstalledSlot<SettingsSource> g_fallback;

// Returns a shared pointer, so the source stays alive for the caller's call even if another one is
// installed meanwhile.
std::shared_ptr<SettingsSource> current() {
  auto source = g_source.get();
  return source ? source : g_fallback.get();
}
}  // namespace

void install_settings_source(std::shared_ptr<SettingsSource> source) { g_source.install(std::move(source)); }

std::shared_ptr<SettingsSource> installed_settings_source() { return g_source.get(); }

void set_fallback_settings_source(std::shared_ptr<SettingsSource> source) { g_fallback.install(std::move(source)); }

SettingValue get_setting(const std::string& key, const SettingValue& default_value) {
  auto src = current();
  if (!src) return default_value;
  auto v = src->get(key);
  return v ? *v : default_value;
}

int64_t get_setting_int(const std::string& key, int64_t fallback) {
  // A missing field reads as null, which is no number and so gives the fallback. A float such as
  // 3.0 does too: nothing is rounded here.
  const SettingValue v = get_setting(key);
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  return fallback;
}

double get_setting_double(const std::string& key, double fallback) {
  const SettingValue v = get_setting(key);
  // Whole numbers are accepted as well: a stored 5 reads as 5.0.
  return v.is_number() ? v.get<double>() : fallback;
}

bool get_setting_bool(const std::string& key, bool fallback) {
  const SettingValue v = get_setting(key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

common::Result<bool> read_setting_bool(const std::string& key, bool fallback) {
  try {
    // The fallback goes in as the default, so a missing field arrives as a boolean, and a value of
    // another type must have been stored.
    const SettingValue v = get_setting(key, fallback);
    if (v.is_boolean()) return v.get<bool>();
    return common::Err(QStringLiteral("%1 is not true or false").arg(QString::fromStdString(key)));
  } catch (const std::exception& e) {
    return common::Err(QString::fromUtf8(e.what()));
  }
}

QString get_setting_string(const std::string& key, const QString& fallback) {
  const SettingValue v = get_setting(key);
  return v.is_string() ? QString::fromStdString(v.get<std::string>()) : fallback;
}

SettingValue get_settings() {
  auto src = current();
  return src ? src->get_all() : SettingValue::object();
}

bool set_setting(const std::string& key, const SettingValue& value) {
  auto src = current();
  return src ? src->set(key, value) : false;
}

}  // namespace zelo::config
