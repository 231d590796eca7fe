#include "core/config/settings_access.h"

#include <mutex>

namespace zelo::config {
namespace {
std::mutex g_mutex;
std::shared_ptr<SettingsSource> g_source;
std::shared_ptr<SettingsSource> g_fallback;

std::shared_ptr<SettingsSource> current() {
  std::lock_guard lock(g_mutex);
  return g_source ? g_source : g_fallback;
}
}  // namespace

void install_settings_source(std::shared_ptr<SettingsSource> source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

std::shared_ptr<SettingsSource> installed_settings_source() {
  std::lock_guard lock(g_mutex);
  return g_source;
}

void set_fallback_settings_source(std::shared_ptr<SettingsSource> source) {
  std::lock_guard lock(g_mutex);
  g_fallback = std::move(source);
}

SettingValue get_setting(const std::string& key, const SettingValue& default_value) {
  auto src = current();
  if (!src) return default_value;
  auto v = src->get(key);
  return v ? *v : default_value;
}

int64_t get_setting_int(const std::string& key, int64_t fallback) {
  const SettingValue v = get_setting(key);
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  return fallback;
}

double get_setting_double(const std::string& key, double fallback) {
  const SettingValue v = get_setting(key);
  return v.is_number() ? v.get<double>() : fallback;
}

bool get_setting_bool(const std::string& key, bool fallback) {
  const SettingValue v = get_setting(key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

std::string get_setting_string(const std::string& key, const std::string& fallback) {
  const SettingValue v = get_setting(key);
  return v.is_string() ? v.get<std::string>() : fallback;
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
