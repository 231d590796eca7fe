#pragma once
// The window's sessions: WindowSessionHooks over the core SessionManager,
// reaching the window only through its SessionWindowPort. UI thread, except
// save_session() (any thread: the request is posted).
//
// After shutdown() (the window's close, once the last save is queued) every
// write is done, the writer thread is joined and later calls do nothing.
#include <QString>
#include <memory>
#include <mutex>

#include "core/session/session_manager.h"
#include "ui/window/window_seams.h"

namespace zelo::ui::controllers {

class WindowSession final : public window::WindowSessionHooks {
 public:
  // `folder_claim`: whether this copy holds the application folder (none:
  // it does).
  WindowSession(session::SessionWindowPort& window, const QString& app_dir,
                std::shared_ptr<config::AppFolderClaim> folder_claim = nullptr);
  ~WindowSession() override;

  void load_session(window::StartupPresentation& window) override;
  void save_session() override;
  void load_project_chat(const QString& folder, ProjectChatDone done) override;
  bool reading() const override;
  void prune_orphan_snapshots_on_exit() override;
  // Any thread.
  common::Result<QString> store_project_snapshot() override;
  void restore_to_message(const QString& message_key) override;
  void shutdown() override;

  // The sessions (null after shutdown).
  std::shared_ptr<session::SessionManager> manager() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<session::SessionManager> manager_;
};

}  // namespace zelo::ui::controllers
