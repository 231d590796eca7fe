#pragma once
// An application that times every event the UI thread handles at the top
// level while `measuring` is set; `longest` is the longest time the window
// could not react.
#include <QApplication>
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
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    if (measuring) longest = std::max(longest, Clock::now() - start);
    return handled;
  }
  bool measuring = false;
  Clock::duration longest{};

 private:
  int depth_ = 0;
};

}  // namespace zelo::bench
