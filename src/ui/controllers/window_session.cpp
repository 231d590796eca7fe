#include "ui/controllers/window_session.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

namespace zelo::ui::controllers {

WindowSession::WindowSession(session::SessionWindowPort& window, const QString& app_dir)
    : manager_(std::make_unique<session::SessionManager>(window, app_dir)) {}

WindowSession::~WindowSession() { shutdown(); }

void WindowSession::load_session(window::StartupPresentation&) {
  if (manager_) manager_->load_session();
}

void WindowSession::save_session() {
  if (manager_) manager_->request_save();
}

std::optional<std::vector<session::ChatMessage>> WindowSession::load_project_chat(const QString& folder) {
  return manager_ ? manager_->load_project_chat(folder) : std::nullopt;
}

void WindowSession::restore_to_message(const QString& message_key) {
  spdlog::info("Restore to message {}: no snapshot store", message_key);
}

void WindowSession::shutdown() {
  if (!manager_) return;
  manager_->close();
  manager_.reset();
}

}  // namespace zelo::ui::controllers
