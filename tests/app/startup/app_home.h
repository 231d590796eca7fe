#pragma once
// What the tests that run the real application as a process share: an
// application folder whose run asks no service, and a bounded poll.
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <functional>

#include "support/hang_guard.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

namespace zelo::test {

// Milliseconds of the hang guard, for Qt's waits.
inline constexpr int kGuardMs = static_cast<int>(std::chrono::milliseconds(kHangGuard).count());

// The application folder of one run: the update check counts as done just
// now and the maker's service is a closed port of this machine; the last
// session names `project`.
inline void prepare_app_home(const TempDir& home, const TempDir& project) {
  home.write("last_update_check.txt", QByteArray::number(QDateTime::currentSecsSinceEpoch()));
  home.write("editor_settings.json", QStringLiteral(R"({"remote_api_url": "http://127.0.0.1:%1/api/model_config.php"})")
                                         .arg(closed_loopback_port())
                                         .toUtf8());
  home.write("session.json", QStringLiteral(R"({"last_project": "%1"})").arg(project.path()).toUtf8());
}

// Polls `done` every 5 ms until it holds or `limit_ms` pass.
inline bool poll_until(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit_ms) return false;
    QThread::msleep(5);
  }
  return true;
}

}  // namespace zelo::test
