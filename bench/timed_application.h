#pragma once
// An application that times every event the UI thread handles at the top
// level while `measuring` is set; `longest` is the longest time the window
// could not react, and which event that was. For that event it also keeps
// the time the UI thread ran in it and how often the kernel took the core
// away or the thread waited for a page: a slice much longer than its run
// time waited for a core rather than worked.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/resource.h>

namespace zelo::bench {

class TimedApplication final : public QApplication {
 public:
  using Clock = std::chrono::steady_clock;
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    // Read before the event: a deferred delete takes the receiver with it.
    const char* receiver_class = receiver->metaObject()->className();
    const QEvent::Type type = event->type();
    const Usage before = measuring ? usage() : Usage{};
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const Clock::duration took = Clock::now() - start;
    if (measuring && took > longest) {
      const Usage after = usage();
      longest = took;
      longest_event = type;
      longest_receiver = receiver_class;
      longest_run = after.run - before.run;
      longest_preempted = after.preempted - before.preempted;
      longest_faults = after.faults - before.faults;
    }
    return handled;
  }
  bool measuring = false;
  Clock::duration longest{};
  // What the longest event was: its type and its receiver's class.
  QEvent::Type longest_event = QEvent::None;
  const char* longest_receiver = "";
  // The UI thread's own run time during that event, the times it was
  // preempted and its page faults (minor and major).
  Clock::duration longest_run{};
  long longest_preempted = 0;
  long longest_faults = 0;

  // "event 43 to QObject; ran 3.1 ms, preempted 4 times, 0 page faults"
  std::string longest_detail() const {
    char text[256];
    std::snprintf(text, sizeof text, "event %d to %s; ran %.1f ms, preempted %ld times, %ld page faults",
                  int(longest_event), longest_receiver,
                  std::chrono::duration<double, std::milli>(longest_run).count(), longest_preempted, longest_faults);
    return text;
  }

  void reset() {
    longest = {};
    longest_event = QEvent::None;
    longest_receiver = "";
    longest_run = {};
    longest_preempted = 0;
    longest_faults = 0;
  }

 private:
  struct Usage {
    Clock::duration run{};
    long preempted = 0;
    long faults = 0;
  };
  static Usage usage() {
    Usage u;
    timespec cpu{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
      u.run = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
    rusage r{};
    if (getrusage(RUSAGE_THREAD, &r) == 0) {
      u.preempted = r.ru_nivcsw;
      u.faults = r.ru_minflt + r.ru_majflt;
    }
    return u;
  }
  int depth_ = 0;
};

// Runs the event loop, sleeping in it as the window's loop does, until
// `done` holds or `limit_ms` passes; false then.
template <class Done>
bool run_events_until(Done done, int limit_ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(20);
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace zelo::bench
