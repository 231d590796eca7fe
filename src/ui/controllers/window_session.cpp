/*
 * Forwards the window's session calls to one shared session manager. The forwarding methods first
 * take their own shared_ptr copy under the mutex and then work on it with the lock released.
 * Shutdown empties the member under the same mutex, so a later call finds null and does nothing,
 * answers false or returns an error. A caller that copied the pointer before that keeps the object
 * alive, though it may already be closed.
 */
#include "ui/controllers/window_session.h"


namespace zelo::ui::controllers {

WindowSession::WindowSession(session::SessionWindowPort& window, const QString& app_dir,
                             std::shared_ptr<config::AppFolderClaim> folder_claim)
    : manager_(std::make_shared<session::SessionManager>(window, app_dir)) {
  manager_->set_folder_claim(std::move(folder_claim));
}

WindowSession::~WindowSession() { shutdown(); }

std::shared_ptr<session::SessionManager> WindowSession::manager() const {
  std::lock_guard lock(mutex_);
  return manager_;
}

void WindowSession::load_session(window::StartupPresentation&) {
  if (auto sessions = manager()) sessions->load_session();
}

void WindowSession::save_session() {
  if (auto sessions = manager()) sessions->request_save();
}

void WindowSession::load_project_chat(const QString& folder, ProjectChatDone done) {
  if (auto sessions = manager()) sessions->load_project_chat(folder, std::move(done));
}

bool WindowSession::reading() const {
  auto sessions = manager();
  return sessions && sessions->reading();
}

void WindowSession::prune_orphan_snapshots_on_exit() {
  if (auto sessions = manager()) sessions->prune_orphan_snapshots(QStringLiteral("exit"));
}

common::Result<QString> WindowSession::store_project_snapshot() {
  auto sessions = manager();
  if (!sessions) return common::Err("the window is closing");
  return sessions->store_project_snapshot_checked();
}

void WindowSession::restore_to_message(const QString& message_key) {
  if (auto sessions = manager()) sessions->restore_to_message(message_key);
}

// Swapping under the lock leaves null behind, so the destructor's call after an explicit shutdown
// closes nothing twice. close() runs after the lock is released, so manager() never waits for it.
void WindowSession::shutdown() {
  std::shared_ptr<session::SessionManager> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(manager_);
  }
  if (sessions) sessions->close();
}

}  // namespace zelo::ui::controllers
