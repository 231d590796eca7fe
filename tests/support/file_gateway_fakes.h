/*
 * Replaces process-wide services for the length of a scope: the default spdlog logger, the
 * adaptive source and the settings source. Each scoped type remembers what was installed when it
 * was made and puts that back when it is destroyed, so nested scopes of one kind must end in
 * reverse order. The log capture and the adaptive values guard their data with a mutex, so other
 * threads may use them while the test reads or changes them.
 */
#pragma once
// Fakes shared by the gateway, scanner and file controller tests: a capture
// of the log, fixed settings and adaptive values, and small file helpers.
#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include <QFile>
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config/adaptive_access.h"
#include "core/config/settings_access.h"

namespace zelo::test::gateway {

// Routes the default log into memory (level debug) for one scope.
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
    auto logger = std::make_shared<spdlog::logger>("root", sink_);
    // A new spdlog logger starts at level info, which would drop debug records before they reached
    // the sink.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  // Gives a copy made under the lock, so the caller can walk it while other threads go on logging.
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  // Records whose text contains `part`.
  int count(const std::string& part) const {
    int n = 0;
    // Each line adds 0 or 1, so a record that holds `part` twice counts once. The level prefix is
    // searched too.
    for (const auto& line : lines()) n += line.find(part) != std::string::npos;
    return n;
  }
  bool has(const std::string& part) const { return count(part) > 0; }
  void clear() {
    std::lock_guard lock(sink_->lines_mutex);
    sink_->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    // The base class holds its own mutex around sink_it_, but lines() and clear() do not take that
    // one; this mutex keeps them apart from a record being added.
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      // The payload is a view without a terminating zero, so it is copied by its size. A stored
      // line reads like "info: text".
      lines.emplace_back(std::string(spdlog::level::to_string_view(msg.level).data()) + ": " +
                         std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Sink> sink_;
};

// Fixed adaptive values; names not given fail the read (callers fall back).
class FixedAdaptive final : public config::AdaptiveSource {
 public:
  explicit FixedAdaptive(std::map<std::string, int64_t> values) : values_(std::move(values)) {}
  // Goes through get_int, so an unknown name throws here as well. The lock is taken only there,
  // since the mutex is not recursive.
  double get(const std::string& name) override { return static_cast<double>(get_int(name)); }
  int64_t get_int(const std::string& name) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) throw std::runtime_error("not configured");
    return it->second;
  }
  void set(const std::string& name, int64_t value) {
    std::lock_guard lock(mutex_);
    values_[name] = value;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int64_t> values_;
};

// Installs a FixedAdaptive for one scope. The source stays reachable through * and ->, so a test
// can change a value with set() while the code under test is using it.
class ScopedAdaptive {
 public:
  explicit ScopedAdaptive(std::map<std::string, int64_t> values)
      : source_(std::make_shared<FixedAdaptive>(std::move(values))), previous_(config::installed_adaptive_source()) {
    config::install_adaptive_source(source_);
  }
  ~ScopedAdaptive() { config::install_adaptive_source(previous_); }
  FixedAdaptive& operator*() { return *source_; }
  FixedAdaptive* operator->() { return source_.get(); }

 private:
  std::shared_ptr<FixedAdaptive> source_;
  std::shared_ptr<config::AdaptiveSource> previous_;
};

// A settings record holding only the given fields.
class FixedSettings final : public config::SettingsSource {
 public:
  explicit FixedSettings(config::SettingValue record) : record_(std::move(record)) {}
  std::optional<config::SettingValue> get(const std::string& key) const override {
    if (!record_.contains(key)) return std::nullopt;
    return record_.at(key);
  }
  config::SettingValue get_all() const override { return record_; }
  // Refuses every write, so the record stays as it was built.
  bool set(const std::string&, const config::SettingValue&) override { return false; }

 private:
  config::SettingValue record_;
};

// A settings store that cannot be read: every read throws.
class UnreadableSettings final : public config::SettingsSource {
 public:
  std::optional<config::SettingValue> get(const std::string&) const override {
    throw std::runtime_error("settings store damaged");
  }
  config::SettingValue get_all() const override { throw std::runtime_error("settings store damaged"); }
  bool set(const std::string&, const config::SettingValue&) override { return false; }
};

// Installs a FixedSettings made from `fields` for one scope. Nothing falls through to the earlier
// source: a key not given reads as absent even if that source has it.
class ScopedSettings {
 public:
  explicit ScopedSettings(const std::map<std::string, config::SettingValue>& fields)
      : previous_(config::installed_settings_source()) {
    // Starting from an object keeps the record an empty object when `fields` is empty.
    config::SettingValue record = config::SettingValue::object();
    for (const auto& [key, value] : fields) record[key] = value;
    config::install_settings_source(std::make_shared<FixedSettings>(std::move(record)));
  }
  ~ScopedSettings() { config::install_settings_source(previous_); }

 private:
  std::shared_ptr<config::SettingsSource> previous_;
};

inline void set_mtime(const QString& path, time_t seconds) {
  // The first entry is the access time and the second the modification time; both get the same
  // whole second.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

inline unsigned file_mode(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
  // gives 0644. As `st` starts zeroed, a path that cannot be read gives 0.
  return st.st_mode & 07777;
}

}  // namespace zelo::test::gateway
