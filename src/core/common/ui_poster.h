#pragma once
// The one road from a worker thread to the UI thread.
//
// Worker threads never touch widgets; they hand work to the UI thread with
// post_to_ui(fn), which runs fn on the UI thread in posting order. The
// application installs a Qt-backed poster at start-up; tests install a
// recording one.
#include <functional>
#include <memory>

namespace zelo::common {

class UiPoster {
 public:
  virtual ~UiPoster() = default;
  // Queues fn to run on the UI thread; callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
};

// Installs the process-wide poster (replacing any earlier one).
void install_ui_poster(std::shared_ptr<UiPoster> poster);
std::shared_ptr<UiPoster> installed_ui_poster();

// Posts fn to the UI thread through the installed poster. Without one the
// call is dropped and logged: running it inline could touch widgets from a
// worker thread.
void post_to_ui(std::function<void()> fn);

}  // namespace zelo::common
