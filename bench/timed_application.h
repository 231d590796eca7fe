#pragma once
// An application that times every event the UI thread handles at the top
// level while `measuring` is set; `longest` is the longest time the window
// could not react, and which event that was.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>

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
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const Clock::duration took = Clock::now() - start;
    if (measuring && took > longest) {
      longest = took;
      longest_event = type;
      longest_receiver = receiver_class;
    }
    return handled;
  }
  bool measuring = false;
  Clock::duration longest{};
  // What the longest event was: its type and its receiver's class.
  QEvent::Type longest_event = QEvent::None;
  const char* longest_receiver = "";

 private:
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
