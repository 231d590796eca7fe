// The real application's run (app/app_main.h) with hooks for the tests that
// drive it as a process: the moments it takes and lets go of the
// application folder's lock are traced, its window, once shown, restarts
// the application through the restart function and the real process
// starter (the road Clear All Data ends on) as many times as asked, and
// every box answers itself at once and is traced.
//
// Environment:
//   ZELO_PROBE_TRACE      a file the probe appends lines "<event> <pid>" to
//                         (O_APPEND: lines of processes never interleave):
//                         "taken", "shown", "restarting", "letting go"
//                         (the last line before the lock goes),
//                         "ended <what the start said>" (no window), and
//                         "box <title>: <text>" / "asked <title>: <text>"
//   ZELO_PROBE_RESTARTS   restarts still to come; each new process gets one
//                         less (none or 0: the shown window closes itself)
//   ZELO_PROBE_ANSWER     "yes": questions are answered yes (a lock of
//                         another machine is taken over); else no
//   ZELO_PROBE_HOLD       a file: a probe that took the folder goes on with
//                         its start only once the file exists (a holder
//                         still starting); a start that asked the holder and
//                         had no answer yet traces "unanswered"
#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <memory>
#include <string>

#include "app/app_main.h"
#include "core/common/stop_signals.h"
#include "support/recording_dialogs.h"
#include "ui/window/main_window.h"

namespace {

void trace(const QString& event) {
  const QByteArray path = qgetenv("ZELO_PROBE_TRACE");
  if (path.isEmpty()) return;
  QString line = event;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QByteArray bytes = (line + QStringLiteral(" %1\n").arg(::getpid())).toUtf8();
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
  (void)ignored;
  ::close(fd);
}

}  // namespace

int main(int argc, char* argv[]) {
  zelo::common::install_stop_signal_handlers();
  auto dialogs = std::make_shared<zelo::test::RecordingDialogs>();
  dialogs->yes_no_answer = qgetenv("ZELO_PROBE_ANSWER") == "yes";
  dialogs->on_box = [](const zelo::test::RecordingDialogs::Box& box) {
    trace(QStringLiteral("box %1: %2").arg(box.title, box.text));
  };
  auto* recorded = dialogs.get();
  dialogs->on_question = [recorded] {
    const auto& question = recorded->questions.back();
    trace(QStringLiteral("asked %1: %2").arg(question.title, question.text));
  };
  zelo::app::AppRunOptions options;
  options.dialogs = dialogs;
  options.folder_taken = [] {
    trace(QStringLiteral("taken"));
    const QString hold = qEnvironmentVariable("ZELO_PROBE_HOLD");
    while (!hold.isEmpty() && !QFileInfo::exists(hold)) QThread::msleep(20);
  };
  options.holder_unanswered = [] { trace(QStringLiteral("unanswered")); };
  options.folder_letting_go = [] { trace(QStringLiteral("letting go")); };
  options.start_ended = [](const QString& said) { trace(QStringLiteral("ended ") + said); };
  options.window_ready = [](zelo::ui::window::MainWindow& window) {
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [poll, &window] {
      if (!window.isVisible() || window.closing()) return;
      poll->stop();
      trace(QStringLiteral("shown"));
      const int left = qEnvironmentVariableIntValue("ZELO_PROBE_RESTARTS");
      if (left <= 0) {
        window.quit_app();
        return;
      }
      qputenv("ZELO_PROBE_RESTARTS", QByteArray::number(left - 1));
      trace(QStringLiteral("restarting"));
      window._restart_application();
    });
    poll->start(20);
  };
  return zelo::app::run_application(argc, argv, options);
}
