#include "core/session/session_manager.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

namespace zelo::session {

SessionManager::SessionManager(SessionWindowPort& window, QString app_dir)
    : window_(window),
      files_(std::move(app_dir)),
      journal_(files_.app_dir()),
      saver_(window_, files_),
      pruning_(window_, files_, journal_, saver_.writer()),
      notes_(files_.app_dir(), journal_, saver_.writer()),
      message_restore_(window_, notes_, pruning_.snapshots_dir()),
      startup_restore_(window_, notes_, message_restore_, pruning_.snapshots_dir()),
      reader_(window_, files_, saver_),
      loader_(window_, files_, journal_, saver_, pruning_, startup_restore_) {}

SessionManager::~SessionManager() { close(); }

void SessionManager::flush() { saver_.writer().flush(); }

void SessionManager::close() {
  // A read under way ends between two values; nothing it read is applied
  // and a save it held back is dropped: the stored files stay as they are.
  loader_.close();
  // The dialog's read: the chat in memory is the project's, so the saves it
  // held back are still written.
  reader_.close();
  startup_restore_.close();
  message_restore_.close();
  notes_.close();
  saver_.close();
}

// ---------------------------------------------------------------------------
// Saving

void SessionManager::request_save() { saver_.request_save(); }

void SessionManager::save_now() { saver_.save_now(); }

void SessionManager::set_folder_claim(std::shared_ptr<config::AppFolderClaim> claim) {
  saver_.set_folder_claim(std::move(claim));
}

// ---------------------------------------------------------------------------
// The one gate

std::optional<QString> SessionManager::chat_held() const {
  if (saver_.reading()) return QStringLiteral("the chat is still loading");
  if (notes_.running() || startup_restore_.choice_pending()) return QStringLiteral("a restore is running");
  if (reader_.deleting()) return QStringLiteral("a conversation is being deleted from the history");
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Loading

void SessionManager::load_session() { loader_.load_session(); }

void SessionManager::load_project_chat(const QString& root, ProjectChatDone done) {
  loader_.load_project_chat(root, std::move(done));
}

// ---------------------------------------------------------------------------
// The Chat History dialog

void SessionManager::list_history(ListingDone done) { reader_.list(std::move(done)); }

common::Result<void> SessionManager::load_thread(const std::vector<ChatMessage>& messages, bool normalised) {
  return reader_.load_thread(messages, normalised);
}

void SessionManager::delete_thread(size_t start_idx, size_t end_idx, DeleteDone done) {
  using Kind = DeleteThreadOutcome::Kind;
  const SessionUiState state = window_.read_ui_state();
  if (!state.project_root || state.project_root->isEmpty()) {
    done({Kind::Warning, QStringLiteral("Open a project first.")});
    return;
  }
  if (!saver_.folder_held()) {
    done({Kind::Warning, QStringLiteral("This window does not hold the application folder: nothing was deleted.")});
    return;
  }
  if (const std::optional<QString> held = chat_held()) {
    done({Kind::Warning, QStringLiteral("Nothing was deleted: %1; try again once it is over.").arg(*held)});
    return;
  }
  reader_.delete_range(*state.project_root, start_idx, end_idx, std::move(done));
}

// ---------------------------------------------------------------------------
// Snapshots

QString SessionManager::snapshots_dir() const { return pruning_.snapshots_dir(); }

common::Result<QString> SessionManager::store_project_snapshot_checked() { return pruning_.store(); }

std::optional<QString> SessionManager::store_project_snapshot() {
  const common::Result<QString> stored = store_project_snapshot_checked();
  return stored ? std::optional<QString>(*stored) : std::nullopt;
}

void SessionManager::prune_orphan_snapshots(const QString& source, const common::StopEvent* stop) {
  // The chat being read may name snapshots the chat in memory does not yet.
  if (on_ui_thread() && saver_.reading()) {
    spdlog::info("Snapshot prune on {} skipped: the stored chat is still being read", source);
    return;
  }
  // A copy without the folder's lock may not know every chat that names a
  // snapshot.
  if (!saver_.folder_held()) return;
  pruning_.prune(source, stop);
}

// ---------------------------------------------------------------------------
// Restores

void SessionManager::set_created_files_record(std::shared_ptr<const CreatedFilesRecord> record) {
  message_restore_.set_created_files_record(std::move(record));
}

void SessionManager::set_restore_options(RestoreOptions options) { notes_.set_options(std::move(options)); }

void SessionManager::restore_to_message(const QString& message_key) {
  if (notes_.running()) return;
  if (saver_.reading()) {
    window_.write_line(QStringLiteral("System: The chat is still loading; nothing was restored."),
                       QStringLiteral("system"));
    return;
  }
  // The restore cuts the chat where the message is: not while a deletion
  // may still change it.
  if (const std::optional<QString> held = chat_held()) {
    window_.write_line(QStringLiteral("System: Nothing was restored: %1; try again once it is over.").arg(*held),
                       QStringLiteral("system"));
    return;
  }
  if (!window_.confirm_restore_to_message()) return;
  message_restore_.begin(message_key, std::nullopt);
}

}  // namespace zelo::session
