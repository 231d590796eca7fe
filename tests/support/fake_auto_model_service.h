#pragma once
// The model-configuration service behind "Auto Model" for tests: it answers
// from scripted configurations and lent keys, records what it is asked, and
// can be made to stall until the test releases it.
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/engine/auto_model_service.h"
#include "support/hang_guard.h"

namespace zelo::test {

// A door that callers wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // Waits until someone waits at the door.
  bool wait_for_caller(std::chrono::milliseconds timeout = test::kHangGuard) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

class FakeAutoModelService final : public engine::AutoModelService {
 public:
  // One scripted answer of get_config.
  struct Answer {
    std::optional<nlohmann::ordered_json> config;  // none: the service gave nothing
    bool throws = false;
    std::shared_ptr<Gate> stall;  // waited at before answering
  };

  // Answers used once each in order, then `standing`.
  void queue(Answer answer) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(answer));
  }
  void set(Answer answer) {
    std::lock_guard lock(mutex_);
    standing_ = std::move(answer);
  }
  void lend(const QString& provider, const QString& key, nlohmann::ordered_json id) {
    std::lock_guard lock(mutex_);
    keys_[provider] = {key, std::move(id)};
  }
  // The service's address is one the token may not go to: `why`.
  void refuse_address(const QString& why) {
    std::lock_guard lock(mutex_);
    refusal_ = why;
  }
  QStringList key_requests() const {
    std::lock_guard lock(mutex_);
    return key_requests_;
  }
  int config_requests() const {
    std::lock_guard lock(mutex_);
    return config_requests_;
  }

  std::optional<engine::AutoModelConfig> get_config() override {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      ++config_requests_;
      if (!queued_.empty()) {
        answer = std::move(queued_.front());
        queued_.pop_front();
      } else {
        answer = standing_;
      }
    }
    if (answer.stall) answer.stall->wait();
    if (answer.throws) throw std::runtime_error("Expecting value: line 1 column 1 (char 0)");
    if (!answer.config) return std::nullopt;
    return engine::AutoModelConfig::from_json(*answer.config);
  }
  std::optional<engine::LentProviderKey> get_api_key_info(const QString& provider) override {
    std::lock_guard lock(mutex_);
    key_requests_ << provider;
    const auto it = keys_.find(provider);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }
  QString address_refusal() const override {
    std::lock_guard lock(mutex_);
    return refusal_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> queued_;
  Answer standing_;
  std::map<QString, engine::LentProviderKey> keys_;
  QStringList key_requests_;
  QString refusal_;
  int config_requests_ = 0;
};

}  // namespace zelo::test
