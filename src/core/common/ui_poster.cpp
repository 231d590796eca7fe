#include "core/common/ui_poster.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace zelo::common {
namespace {
std::mutex& poster_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<UiPoster>& poster_slot() {
  static std::shared_ptr<UiPoster> p;
  return p;
}
}  // namespace

void install_ui_poster(std::shared_ptr<UiPoster> poster) {
  std::lock_guard lock(poster_mutex());
  poster_slot() = std::move(poster);
}

std::shared_ptr<UiPoster> installed_ui_poster() {
  std::lock_guard lock(poster_mutex());
  return poster_slot();
}

void post_to_ui(std::function<void()> fn) {
  auto poster = installed_ui_poster();
  if (!poster) {
    spdlog::warn("post_to_ui called without a UI poster; call dropped");
    return;
  }
  poster->post(std::move(fn));
}

}  // namespace zelo::common
