#pragma once
// The application's run, from the application folder's lock to the last
// thread joined: configures the log, the settings and the look, builds the
// main window (hidden behind its splash until it reveals itself), starts the
// update check and runs the main loop. A start-up failure the application
// cannot run without shows one error box and ends with a non-zero status.
//
// The entry point calls it with no options; a test program that must drive
// the real application's roads (its restart among them) calls it with the
// hooks below, which observe and never change what the run does.
#include <QString>
#include <functional>
#include <memory>

namespace zelo::ui::dialogs {
class DialogPort;
}
namespace zelo::ui::window {
class MainWindow;
}

namespace zelo::app {

struct AppRunOptions {
  // Seconds since the process started when its libraries were loaded (the
  // first static initialiser of the program); negative: not measured.
  double dynamic_loading_done = -1;
  // The boxes of the start-up (a lock of another machine, a failure) and of
  // the window; none: Qt's.
  std::shared_ptr<ui::dialogs::DialogPort> dialogs;
  // The window is built; the main loop runs next (main thread).
  std::function<void(ui::window::MainWindow&)> window_ready;
  // This process took the application folder's one-copy lock; it is about
  // to let it go (every thread joined, nothing more is written there).
  std::function<void()> folder_taken;
  std::function<void()> folder_letting_go;
  // The start ends without a window (another copy holds the folder, or a
  // lock of another machine was not taken over), with what it said.
  std::function<void(const QString&)> start_ended;
  // Another copy holds the folder and has not answered this start's request
  // to bring its window forward yet (it may still be starting): asked again.
  std::function<void()> holder_unanswered;
};

int run_application(int argc, char** argv, const AppRunOptions& options = {});

}  // namespace zelo::app
