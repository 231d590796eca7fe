#pragma once
// An application that times every event the UI thread handles at the top
// level while `measuring` is set; `longest` is the longest time the window
// could not react, and which event that was. For that event it also keeps
// where the time went: the UI thread running, the thread ready but waiting
// for a core (another thread had it), and the rest, the thread blocked (a
// lock, a page read from disk, a sleep); with how often it was preempted,
// how often it blocked and its page faults. Benchmarks hand it a user's
// clicks and keys through post_click and post_key, so their own handling is
// timed too.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zelo::bench {

class TimedApplication final : public QApplication {
 public:
  using Clock = std::chrono::steady_clock;
  using QApplication::QApplication;
  ~TimedApplication() override {
    if (schedstat_ >= 0) ::close(schedstat_);
  }
  bool notify(QObject* receiver, QEvent* event) override {
    // Events sent on other threads are not the window's.
    if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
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
    // With ZELO_BENCH_SLOW_SLICES set, every event of more than 20 ms is
    // written out as it ends (to match against a profile of the run).
    if (measuring && took > std::chrono::milliseconds(20) && slow_slices_) {
      const Usage after = usage();
      std::fprintf(stderr, "SLOW %.6f %.1f ms event %d to %s ran %.1f ready %.1f pre %ld faults %ld\n",
                   std::chrono::duration<double>(start.time_since_epoch()).count(),
                   std::chrono::duration<double, std::milli>(took).count(), int(type), receiver_class,
                   std::chrono::duration<double, std::milli>(after.run - before.run).count(),
                   std::chrono::duration<double, std::milli>(after.ready - before.ready).count(),
                   after.preempted - before.preempted, after.faults - before.faults);
    }
    if (measuring && took > longest) {
      const Usage after = usage();
      longest = took;
      longest_start = start;
      longest_event = type;
      longest_receiver = receiver_class;
      longest_run = after.run - before.run;
      longest_ready = after.ready - before.ready;
      longest_preempted = after.preempted - before.preempted;
      longest_blocked = after.blocked - before.blocked;
      longest_faults = after.faults - before.faults;
    }
    return handled;
  }
  bool measuring = false;
  Clock::duration longest{};
  // When it began (the monotonic clock, as `perf record -k CLOCK_MONOTONIC`
  // stamps its samples).
  Clock::time_point longest_start{};
  // What the longest event was: its type and its receiver's class.
  QEvent::Type longest_event = QEvent::None;
  const char* longest_receiver = "";
  // During that event: the UI thread's run time, its time ready but
  // without a core, the times it was preempted or blocked, its page faults.
  Clock::duration longest_run{};
  Clock::duration longest_ready{};
  long longest_preempted = 0;
  long longest_blocked = 0;
  long longest_faults = 0;

  // "at 2077.4 s, event 1 to QTimer; ran 3.1 ms, waited 20.2 ms for a core (1 preemption),
  // 0.1 ms blocked (2 times), 0 page faults"
  std::string longest_detail() const {
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    char text[360];
    std::snprintf(text, sizeof text,
                  "at %.6f s, event %d to %s; ran %.1f ms, waited %.1f ms for a core (%ld preemptions), %.1f ms blocked (%ld "
                  "times), %ld page faults",
                  std::chrono::duration<double>(longest_start.time_since_epoch()).count(), int(longest_event),
                  longest_receiver, ms(longest_run), ms(longest_ready), longest_preempted,
                  std::max(0.0, ms(longest - longest_run - longest_ready)), longest_blocked, longest_faults);
    return text;
  }

  void reset() {
    longest = {};
    longest_start = {};
    longest_event = QEvent::None;
    longest_receiver = "";
    longest_run = {};
    longest_ready = {};
    longest_preempted = 0;
    longest_blocked = 0;
    longest_faults = 0;
  }

 private:
  struct Usage {
    Clock::duration run{};
    Clock::duration ready{};
    long preempted = 0;
    long blocked = 0;
    long faults = 0;
  };
  // The UI thread's scheduler figures: run time and time on the run queue
  // (nanoseconds), from the kernel's per-thread schedstat.
  Usage usage() {
    Usage u;
    if (schedstat_ == -2) schedstat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (schedstat_ >= 0 && ::lseek(schedstat_, 0, SEEK_SET) == 0) {
      char line[128];
      const ssize_t got = ::read(schedstat_, line, sizeof line - 1);
      if (got > 0) {
        line[got] = '\0';
        char* next = nullptr;
        u.run = std::chrono::nanoseconds(std::strtoull(line, &next, 10));
        u.ready = std::chrono::nanoseconds(std::strtoull(next, nullptr, 10));
      }
    }
    rusage r{};
    if (getrusage(RUSAGE_THREAD, &r) == 0) {
      u.preempted = r.ru_nivcsw;
      u.blocked = r.ru_nvcsw;
      u.faults = r.ru_minflt + r.ru_majflt;
    }
    return u;
  }
  int depth_ = 0;
  int schedstat_ = -2;
  const bool slow_slices_ = std::getenv("ZELO_BENCH_SLOW_SLICES") != nullptr;
};

// A click of the left mouse button on `widget`, posted: it is handled in
// the event loop, as a user's click is, and timed there.
inline void post_click(QWidget* widget) {
  const QPoint centre = widget->rect().center();
  const QPoint global = widget->mapToGlobal(centre);
  QApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                                  Qt::LeftButton, Qt::NoModifier));
  QApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                                                  Qt::NoButton, Qt::NoModifier));
}

// A key pressed on `widget`, posted likewise.
inline void post_key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QApplication::postEvent(widget, new QKeyEvent(QEvent::KeyPress, key, modifiers));
  QApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, key, modifiers));
}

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
