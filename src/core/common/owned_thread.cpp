#include "core/common/owned_thread.h"

#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/common/guarded_call.h"

namespace zelo::common {

namespace {
const std::string kNoName;
const StopEvent kNeverSet;

// Lowers the calling thread's priority to `nice` unless it is lower already.
void lower_priority(const std::string& name, int nice) {
  const auto tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (errno != 0 || now >= nice) return;
  if (::setpriority(PRIO_PROCESS, tid, nice) != 0) {
    const int error = errno;
    spdlog::debug("thread {} keeps its priority: {}", name, std::strerror(error));
  }
}
}  // namespace

OwnedThread::OwnedThread(std::string name, Body body) { start(std::move(name), std::move(body)); }

OwnedThread::~OwnedThread() {
  if (is_current()) {
    // Ended from its own body: it cannot join itself. It keeps its shared
    // state and finishes on its own.
    shared_->stop.set();
    spdlog::debug("thread {} released by its own body", shared_->name);
    if (thread_.joinable()) thread_.detach();
    return;
  }
  stop_and_join();
}

bool OwnedThread::start(std::string name, Body body, Priority priority) {
  if (thread_.joinable()) return false;
  auto shared = std::make_shared<Shared>();
  shared->name = std::move(name);
  shared_ = shared;
  thread_ = std::thread([shared, body = std::move(body), priority] {
    shared->id = std::this_thread::get_id();
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), shared->name.substr(0, 15).c_str());
    if (priority == Priority::Background) lower_priority(shared->name, kBackgroundNice);
    if (const auto error = call_guarded([&] { body(shared->stop); })) {
      spdlog::error("thread {} ended with an error: {}", shared->name, *error);
    }
    shared->finished = true;
  });
  return true;
}

void OwnedThread::request_stop() {
  if (shared_) shared_->stop.set();
}

void OwnedThread::stop_and_join() {
  request_stop();
  // From the thread itself: it cannot join itself, and `thread_` may not even
  // be assigned yet.
  if (is_current() || !thread_.joinable()) return;
  thread_.join();
}

const std::string& OwnedThread::name() const { return shared_ ? shared_->name : kNoName; }

const StopEvent& OwnedThread::stop_event() const { return shared_ ? shared_->stop : kNeverSet; }

}  // namespace zelo::common
