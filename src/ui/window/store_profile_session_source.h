#pragma once
// The window's view of the saved account session: the same store the
// model-configuration client reads, so the profile button and the requests
// never disagree. Any failure reads as no session.
#include <exception>
#include <memory>

#include "core/config/profile_session.h"
#include "ui/window/window_seams.h"

namespace zelo::ui::window {

class StoreProfileSessionSource final : public ProfileSessionSource {
 public:
  explicit StoreProfileSessionSource(std::shared_ptr<config::ProfileSessionStore> store) : store_(std::move(store)) {}
  SavedProfileSession load_saved_profile_session() override {
    try {
      config::ProfileSession session = store_->load_saved_profile_session();
      return {session.user.value_or(nlohmann::ordered_json()), session.token};
    } catch (const std::exception&) {
      return {};
    }
  }

 private:
  std::shared_ptr<config::ProfileSessionStore> store_;
};

}  // namespace zelo::ui::window
