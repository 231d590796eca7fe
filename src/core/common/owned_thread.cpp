#include "core/common/owned_thread.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

namespace zelo::common {

OwnedThread::OwnedThread(std::string name, Body body) { start(std::move(name), std::move(body)); }

OwnedThread::~OwnedThread() { stop_and_join(); }

bool OwnedThread::start(std::string name, Body body) {
  if (thread_.joinable()) return false;
  name_ = std::move(name);
  stop_.clear();
  thread_ = std::thread([this, body = std::move(body)] {
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    try {
      body(stop_);
    } catch (const std::exception& e) {
      spdlog::error("thread {} ended with an error: {}", name_, e.what());
    } catch (...) {
      spdlog::error("thread {} ended with an unknown error", name_);
    }
  });
  return true;
}

void OwnedThread::request_stop() { stop_.set(); }

void OwnedThread::stop_and_join() {
  stop_.set();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

}  // namespace zelo::common
