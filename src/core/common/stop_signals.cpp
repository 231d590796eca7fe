#include "core/common/stop_signals.h"

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

namespace zelo::common {
namespace {

int g_stop_pipe[2] = {-1, -1};
std::atomic<int> g_stop_signals{0};
std::atomic<int> g_stop_signals_delivered{0};
std::atomic<bool> g_end_at_once{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used from a signal handler");

void on_stop_signal(int) {
  const int saved_errno = errno;
  g_stop_signals.fetch_add(1);
  if (g_end_at_once.load()) ::_exit(0);
  const char c = 's';
  // The write end never blocks: a full pipe already holds a wake-up.
  [[maybe_unused]] const auto n = ::write(g_stop_pipe[1], &c, 1);
  errno = saved_errno;
}

}  // namespace

bool install_stop_signal_handlers() {
  if (g_stop_pipe[0] >= 0) return true;
  if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_stop_pipe[0] = g_stop_pipe[1] = -1;
    return false;
  }
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // A parent that blocked them (a shell's job control, a service manager's
  // start) must not keep the application deaf to its stop.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  return true;
}

int stop_signals_received() { return g_stop_signals.load(); }

void deliver_stop_signals(QObject* context, std::function<void()> on_signal) {
  if (g_stop_pipe[0] < 0 || !context) return;
  auto* notifier = new QSocketNotifier(g_stop_pipe[0], QSocketNotifier::Read, context);
  const auto deliver = [on_signal = std::move(on_signal)] {
    char buffer[64];
    while (::read(g_stop_pipe[0], buffer, sizeof buffer) > 0) {
    }
    // One call per signal counted, whatever the pipe held.
    while (g_stop_signals_delivered.load() < g_stop_signals.load()) {
      g_stop_signals_delivered.fetch_add(1);
      if (on_signal) on_signal();
    }
  };
  QObject::connect(notifier, &QSocketNotifier::activated, context, deliver);
  // Signals that came before the notifier: delivered once the loop runs.
  if (g_stop_signals_delivered.load() < g_stop_signals.load()) {
    QMetaObject::invokeMethod(context, deliver, Qt::QueuedConnection);
  }
}

void take_stop_signals() { g_stop_signals_delivered.store(g_stop_signals.load()); }

void end_process_on_next_stop_signal() { g_end_at_once.store(true); }

void end_process_now() {
  spdlog::info("[SYSTEM] Ending at once");
  if (auto logger = spdlog::default_logger()) logger->flush();
  ::_exit(0);
}

}  // namespace zelo::common
