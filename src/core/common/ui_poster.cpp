/*
 * Keeps one process-wide poster in a slot and passes calls from other threads on to it.
 */
#include "core/common/ui_poster.h"

#include <spdlog/spdlog.h>

#include "core/common/installed_slot.h"

namespace zelo::common {
namespace {
constinit InstalledSlot<UiPoster> g_poster;
}  // namespace

void install_ui_poster(std::shared_ptr<UiPoster> poster) { g_poster.install(std::move(poster)); }

std::shared_ptr<UiPoster> installed_ui_poster() { return g_poster.get(); }

void post_to_ui(std::function<void()> fn) {
  // This shared pointer keeps the poster alive through post(), even if another is installed
  // meanwhile.
  auto poster = installed_ui_poster();
  if (!poster) {
    spdlog::warn("post_to_ui called without a UI poster; call dropped");
    return;
  }
  poster->post(std::move(fn));
}

}  // namespace zelo::common
