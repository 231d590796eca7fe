#include "core/session/session_manager.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

namespace zelo::session {

SessionManager::SessionManager(SessionWindowPort& window, QString app_dir)
    : window_(window),
      files_(std::move(app_dir)),
      journal_(files_.app_dir()),
      owner_(window_),
      folder_(window_),
      saver_(window_, files_, owner_, folder_),
      pruning_(window_, files_, journal_, saver_.writer()),
      notes_(files_.app_dir(), journal_, saver_.writer(), owner_),
      message_restore_(window_, notes_, pruning_.snapshots_dir()),
      startup_restore_(window_, notes_, message_restore_, pruning_.snapshots_dir()),
      reader_(window_, files_, owner_, folder_, saver_),
      loader_(window_, files_, journal_, owner_, folder_, saver_, pruning_, startup_restore_) {}

SessionManager::~SessionManager() { close(); }

void SessionManager::flush() { saver_.writer().flush(); }

void SessionManager::close() {
  // What still waits is not applied any more.
  owner_.close();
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
  folder_.set_claim(std::move(claim));
}

std::optional<QString> SessionManager::chat_not_stored() {
  saver_.writer().flush();
  const std::optional<QString> root = window_.project_root();
  if (!root || root->isEmpty()) return std::nullopt;
  return saver_.writer().chat_not_stored();
}

// ---------------------------------------------------------------------------
// Loading

void SessionManager::load_session() {
  owner_.submit(ChatChange::StartupLoad, [this] { loader_.load_session(); });
}

void SessionManager::load_project_chat(const QString& root, ProjectChatDone done) {
  loader_.load_project_chat(root, std::move(done));
}

// ---------------------------------------------------------------------------
// The Chat History dialog

void SessionManager::list_history(ListingDone done) {
  owner_.submit(ChatChange::ListHistory, [this, done = std::move(done)]() mutable { reader_.list(std::move(done)); });
}

common::Result<ChatVerdict> SessionManager::load_thread(const std::vector<ChatMessage>& messages, bool normalised,
                                                        bool* stale) {
  common::Result<bool> loaded = true;
  const ChatDecision decision =
      owner_.submit(ChatChange::LoadThread, [&] { loaded = reader_.load_thread(messages, normalised); });
  if (!loaded) return common::Err(loaded.error());
  if (stale) *stale = !*loaded;
  return *loaded ? decision.verdict : ChatVerdict::Refuse;
}

bool SessionManager::drop_last_exchange() {
  // The table never holds this change back: it is made now or refused.
  auto dropped = std::make_shared<bool>(false);
  owner_.submit(ChatChange::DropLastExchange, [this, dropped] {
    *dropped = owner_.drop_last_exchange();
    if (*dropped) saver_.save_now();
  });
  return *dropped;
}

void SessionManager::delete_thread(const QSet<QString>& keys, DeleteDone done) {
  using Kind = DeleteThreadOutcome::Kind;
  const SessionUiState state = window_.read_ui_state();
  if (!state.project_root || state.project_root->isEmpty()) {
    done({Kind::Warning, QStringLiteral("Open a project first.")});
    return;
  }
  if (!folder_.held()) {
    done({Kind::Warning, QStringLiteral("This window does not hold the application folder: nothing was deleted.")});
    return;
  }
  const QString root = *state.project_root;
  const ChatDecision decision = owner_.submit(ChatChange::Delete, [&] {
    reader_.delete_conversation(root, keys, std::move(done));
  });
  if (decision.verdict == ChatVerdict::Refuse) done({Kind::Refused, decision.line});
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
  if (on_ui_thread() && owner_.reading()) {
    spdlog::info("Snapshot prune on {} skipped: the stored chat is still being read", source);
    return;
  }
  // A copy without the folder's lock may not know every chat that names a
  // snapshot.
  if (!folder_.held()) return;
  pruning_.prune(source, stop);
}

// ---------------------------------------------------------------------------
// Restores

void SessionManager::set_created_files_record(std::shared_ptr<const CreatedFilesRecord> record) {
  message_restore_.set_created_files_record(std::move(record));
}

void SessionManager::set_restore_options(RestoreOptions options) { notes_.set_options(std::move(options)); }

void SessionManager::restore_to_message(const QString& message_key) {
  // The restore cuts the chat where the message is: decided by the chat's
  // owner, and again after the question (the state may have changed while
  // it was open).
  if (owner_.ask(ChatChange::RestoreToMessage).verdict != ChatVerdict::Apply) {
    owner_.submit(ChatChange::RestoreToMessage, nullptr);
    return;
  }
  if (!window_.confirm_restore_to_message()) return;
  owner_.submit(ChatChange::RestoreToMessage, [&] { message_restore_.begin(message_key, std::nullopt); });
}

}  // namespace zelo::session
