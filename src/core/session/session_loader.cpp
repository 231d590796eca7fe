#include "core/session/session_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/common/set_aside_folder.h"
#include "core/common/text_utils.h"
#include "core/intent/chat_role_selection.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/session/chat_replay.h"
#include "core/session/restore_notes.h"
#include "core/session/session_chat_read.h"
#include "core/session/session_records.h"

namespace zelo::session {
namespace {

constexpr int kRevealDelayMs = 200;
constexpr int kProjectDialogDelayMs = 350;
constexpr int kProblemPruneDelayMs = 500;
// The application's own folder is never opened as a project.
constexpr const char* kApplicationFolderName = "zeloaieditor";

enum RevealKind { kRestoringReveal = 0, kDefaultReveal = 1, kNoSessionReveal = 2 };

QString folder_name(const QString& root) { return QFileInfo(QDir::cleanPath(root)).fileName(); }

// A role selection from a file: a non-blank string in its display form.
std::optional<QString> stored_role(const ordered_json& object) {
  const std::optional<QString> role = read_string(object, "chat_role_selection");
  if (!role || common::py_strip(*role).isEmpty()) return std::nullopt;
  return intent::format_chat_role_selection(*role);
}

}  // namespace

SessionLoader::SessionLoader(SessionWindowPort& window, const SessionFiles& files, const RestoreJournal& journal,
                             ChatOwner& owner, AppFolderHold& folder, SessionSaver& saver, SnapshotPruning& pruning,
                             StartupRestore& startup_restore)
    : window_(window),
      files_(files),
      journal_(journal),
      owner_(owner),
      folder_(folder),
      saver_(saver),
      pruning_(pruning),
      startup_restore_(startup_restore),
      alive_(std::make_shared<bool>(true)) {}

SessionLoader::~SessionLoader() {
  close();
  alive_.reset();
}

void SessionLoader::close() {
  // A read under way ends between two values; nothing it read is applied
  // and a save it held back is dropped: the stored files stay as they are.
  thread_.stop_and_join();
  ++generation_;
  saver_.drop_save_after_read();
  owner_.end(ChatState::LoadingAtStart);
  owner_.end(ChatState::ReadingProject);
}

// ---------------------------------------------------------------------------
// Reading stored files (the loader thread)

struct SessionLoader::LoadedGlobal {
  QString chat_draft;
  QString terminal_draft;
  QString role = QStringLiteral("Auto");
  std::optional<QString> model;
  // What the global record's steps 5-7 left for the end of the load.
  bool geometry_restored = false;
  std::optional<RestoreJournalEntry> interrupted;
  bool journal_unreadable = false;
  bool journal_left = false;
};

// The start-up load's first read: the restore note and the global record.
struct SessionLoader::StartupRead {
  std::optional<RestoreJournalEntry> interrupted;
  bool journal_unreadable = false;
  bool journal_left = false;
  bool global_present = false;
  SessionFileRead global;
  // The project the loader reads next (empty: none).
  QString project;
};

// A project's file as the loader read it: the record without its chat, and
// the chat normalised.
struct SessionLoader::ProjectRead {
  QString root;
  // The file read (nothing: the project has none).
  std::optional<QString> path;
  SessionFileRead file;
  bool has_chat = false;
  std::vector<ChatMessage> messages;
  // The same chat for the transcript, copied on the loader thread (the UI
  // thread copies nothing that grows with the chat).
  std::shared_ptr<const std::vector<ChatMessage>> shown;
  // The start-up offer's restore points of `messages`, found on the loader
  // thread (nothing: not looked for).
  std::optional<std::vector<StartupRestore::Candidate>> restore_candidates;
  // Chats other copies kept in files of their own were taken in.
  bool took_in_kept = false;
};

namespace {

// The entries of the chats other copies kept in files of their own that
// `normalised` (a normalised stored list) lacks, by key, after a new-chat
// marker: the list they make together, normalised (nothing: they add
// nothing). `taken` gets the files read, whether they added anything or
// not (a file that could not be read is set aside by the read).
std::optional<ordered_json> with_kept_chats(const ordered_json& normalised, const QStringList& kept,
                                            const common::StopEvent& stop, QStringList& taken) {
  QSet<QString> keys;
  for (const ordered_json& entry : normalised)
    if (const auto key = read_string(entry, "key")) keys.insert(*key);
  ordered_json extra = ordered_json::array();
  for (const QString& path : kept) {
    if (stop.is_set()) return std::nullopt;
    const SessionFileRead read = read_session_file(path, &stop);
    if (read.stopped) return std::nullopt;
    taken << path;
    if (read.set_aside_reason || !read.object.contains("chat_messages")) continue;
    const ordered_json theirs = normalize_session_chat_messages(read.object["chat_messages"], &stop);
    ordered_json added = ordered_json::array();
    for (const ordered_json& entry : theirs) {
      const std::optional<QString> key = read_string(entry, "key");
      if (!key || keys.contains(*key)) continue;
      keys.insert(*key);
      added.push_back(entry);
    }
    // A kept chat of markers and system lines alone adds no conversation.
    const bool any_exchange = std::any_of(added.begin(), added.end(), [](const ordered_json& entry) {
      const std::optional<QString> role = read_string(entry, "role");
      return role == QLatin1String("user") || role == QLatin1String("assistant");
    });
    if (!any_exchange) continue;
    // Another conversation: its own marker first.
    if (!normalised.empty() || !extra.empty()) extra.push_back(ChatMessage::new_chat_marker(chat_timestamp_now()).to_json());
    for (ordered_json& entry : added) extra.push_back(std::move(entry));
  }
  if (extra.empty()) return std::nullopt;
  ordered_json all = normalised;
  for (ordered_json& entry : extra) all.push_back(std::move(entry));
  return normalize_session_chat_messages(all, &stop);
}

}  // namespace

SessionLoader::ProjectRead SessionLoader::read_project_file(const QString& root, const common::StopEvent& stop,
                                                              bool write_back) {
  ProjectRead read;
  read.root = root;
  read.path = files_.project_path_for_read(root);
  const QString own_path = files_.project_path(root);
  // Only the copy that holds the folder writes the project's file, so only
  // it takes in what other copies kept.
  const QStringList kept = write_back ? files_.kept_paths(root) : QStringList();
  if (!read.path && kept.isEmpty()) {
    // No file yet: one that appears later is another copy's.
    saver_.writer().note_stored(own_path, StoredCopy{});
    return read;
  }
  // Taken before the bytes are read: a change made while they are read
  // counts as a change.
  StoredIdentity identity = stored_identity(own_path);
  bool written_back = false;
  QStringList taken;
  // The secrets under which the file's entries are the stored form of the
  // messages read (the writer may then keep their bytes).
  std::shared_ptr<const common::SecretMask> stored_under;
  // A list in its normal form with nothing kept beside it, read entry by
  // entry; any other is read the whole way below.
  bool streamed = false;
  if (read.path && kept.isEmpty()) {
    SessionChatRead chat = read_session_chat(*read.path, &stop);
    if (chat.file.stopped || chat.file.set_aside_reason) {
      read.file = std::move(chat.file);
      return read;
    }
    if (chat.normal_form) {
      streamed = true;
      read.file = std::move(chat.file);
      read.has_chat = chat.has_chat;
      read.messages = std::move(chat.messages);
      stored_under = std::move(chat.stored_under);
    }
  }
  if (!streamed && read.path) {
    read.file = read_session_file(*read.path, &stop);
    if (read.file.stopped || read.file.set_aside_reason) return read;
  } else if (!read.path) {
    read.file.existed = false;
  }
  QByteArray digest = read.file.digest;
  if (!streamed && (read.file.object.contains("chat_messages") || !kept.isEmpty())) {
    const bool had_chat = read.file.object.contains("chat_messages");
    ordered_json& stored = read.file.object["chat_messages"];
    if (!had_chat) stored = ordered_json::array();
    ordered_json normalised = normalize_session_chat_messages(stored, &stop);
    if (stop.is_set()) {
      read.file.stopped = true;
      return read;
    }
    bool changed = had_chat && normalised_chat_differs(normalised, stored);
    if (std::optional<ordered_json> merged = with_kept_chats(normalised, kept, stop, taken)) {
      normalised = std::move(*merged);
      changed = read.took_in_kept = true;
    }
    if (stop.is_set()) {
      read.file.stopped = true;
      return read;
    }
    if (changed) {
      stored = std::move(normalised);
      // Without the folder's lock the file is another copy's to write.
      if (!write_back) {
        spdlog::info("The normalised chat of {} is not written back: this copy does not hold the folder", root);
      } else if (auto written = write_session_file(own_path, read.file.object, nullptr, &digest); !written) {
        spdlog::warn("Could not write back the chat of {}: {}", root, written.error());
        // What was taken in stays in its files until a write holds it.
        taken.clear();
      } else {
        written_back = true;
        identity = stored_identity(own_path);
      }
    }
    // The chats kept elsewhere are in the project's file now (or added
    // nothing to it).
    for (const QString& path : taken)
      if (!QFile::remove(path)) spdlog::warn("Could not remove the kept chat {} after taking it in", path);
    if (!had_chat && !read.took_in_kept) read.file.object.erase("chat_messages");
  }
  if (!streamed && read.file.object.contains("chat_messages")) {
    read.has_chat = true;
    read.messages = chat_messages_from_normalised(read.file.object["chat_messages"]);
    // A key held only since the chat was stored is masked in it too; the
    // file keeps its bytes until the chat changes.
    keep_entries(read.messages, &stop);
    // The record keeps what the editor state and the drafts need.
    read.file.object.erase("chat_messages");
  }
  if (stop.is_set()) {
    read.file.stopped = true;
    return read;
  }
  if (read.has_chat) read.shown = std::make_shared<const std::vector<ChatMessage>>(read.messages);
  if (!read.path && written_back) {
    // Only kept chats: the project's file is the one just written.
    read.path = own_path;
    read.file.existed = true;
  }
  // Still no file: one that appears later is another copy's.
  if (!read.path) saver_.writer().note_stored(own_path, StoredCopy{});
  // What this copy read is what its saves are compared with (a legacy file
  // is not the one written: the first save writes the hashed one).
  if ((read.path && *read.path == own_path) || written_back) {
    StoredCopy copy;
    copy.identity = identity;
    copy.digest = digest;
    copy.record = read.file.object;
    copy.chat = read.messages;
    copy.stored_under = std::move(stored_under);
    saver_.writer().note_stored(own_path, std::move(copy));
  }
  return read;
}

// ---------------------------------------------------------------------------
// A project's stored chat

namespace {

constexpr const char* kTookInKeptLine =
    "System: A chat another window of Zelo AI Agent could not save was found and kept as another conversation of "
    "this project (Chat History lists it).";

}  // namespace

void SessionLoader::end_project_read() {
  owner_.end(ChatState::ReadingProject);
  saver_.save_after_read();
}

void SessionLoader::load_project_chat(const QString& root, ProjectChatDone done) {
  const uint64_t generation = ++generation_;
  // A read of another project still under way is dropped (its state goes
  // on with this one).
  if (!owner_.holds(ChatState::ReadingProject)) {
    appended_from_ = owner_.size();
    owner_.begin(ChatState::ReadingProject);
  }
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  thread_.stop_and_join();
  const bool write_back = folder_.held();
  const bool started = thread_.start(
      "session_read",
      [this, root, generation, alive, scheduler, write_back, done = std::move(done)](const common::StopEvent& stop) {
        // A save of this project still queued is on disk before its file is read.
        saver_.writer().flush();
        auto read = std::make_shared<ProjectRead>();
        try {
          *read = read_project_file(root, stop, write_back);
        } catch (const std::exception& e) {
          read->file.set_aside_reason = QString::fromUtf8(e.what());
        }
        if (stop.is_set() || alive.expired()) return;
        scheduler->call_later(0, [this, alive, generation, read, done] {
          if (alive.expired() || generation != generation_) return;
          const std::optional<QString> open = window_.project_root();
          // Opened another project (or closed it) meanwhile: this read is
          // no longer wanted.
          if (!open || !same_project_folder(*open, read->root)) {
            end_project_read();
            return;
          }
          std::optional<ReadChat> chat;
          if (read->file.set_aside_reason) {
            window_.write_line(QStringLiteral("[ERROR] Oturum yükleme hatası: %1").arg(*read->file.set_aside_reason),
                               QStringLiteral("error"));
          } else if (read->path && read->file.existed) {
            // The project's editor comes back as it was left, then its chat.
            restore_editor_state(read->file.object);
            if (read->has_chat) {
              // Appended while it was read (nothing else changes the chat
              // meanwhile): it stays after what was read.
              std::vector<ChatMessage> appended = owner_.appended_since(appended_from_);
              if (!appended.empty()) {
                auto both = std::make_shared<std::vector<ChatMessage>>(*read->shown);
                both->insert(both->end(), appended.begin(), appended.end());
                read->shown = std::move(both);
                read->messages.insert(read->messages.end(), std::make_move_iterator(appended.begin()),
                                      std::make_move_iterator(appended.end()));
              }
              chat = ReadChat{std::move(read->messages), std::move(read->shown)};
            }
          }
          // The chat becomes this project's whole stored chat (or stays as
          // it is, when the project has none).
          owner_.chat_is_read();
          try {
            done(std::move(chat));
          } catch (const std::exception& e) {
            spdlog::error("Opening the stored chat of {} failed: {}", read->root, e.what());
          }
          if (read->took_in_kept) window_.write_line(QString::fromUtf8(kTookInKeptLine), QStringLiteral("system"));
          end_project_read();
        });
      },
      common::OwnedThread::Priority::Background);
  if (!started) {
    owner_.end(ChatState::ReadingProject);
    done(std::nullopt);
  }
}

// ---------------------------------------------------------------------------
// Loading

void SessionLoader::load_failed(const QString& error) {
  spdlog::error("Session loading failed: {}", error);
  window_.write_line(QStringLiteral("[ERROR] Oturum yükleme hatası: %1").arg(error), QStringLiteral("error"));
  window_.write_line(QStringLiteral("System: Session loading failed: %1").arg(error), QStringLiteral("error"));
  window_.apply_startup_window_state();
  SessionWindowPort* port = &window_;
  window_.scheduler().call_later(kProjectDialogDelayMs, [port] { port->show_startup_project_dialog_if_needed(); });
  window_.schedule_terminal_start();
  window_.reveal_window();
  if (window_.scheduler().call_later(0, [port] { port->dismiss_splash(); }) == 0) window_.dismiss_splash();
}

void SessionLoader::restore_dividers(const ordered_json& dividers) {
  struct Sash {
    const char* key;
    bool horizontal;
  };
  static constexpr Sash kSashes[] = {
      {"main_paned_0", true}, {"main_paned_1", true}, {"left_panel", false}, {"center_panel", false}};
  for (const Sash& sash : kSashes) {
    guarded_session_step("divider", [&] {
      if (!dividers.contains(sash.key)) return;
      const auto pair = read_divider_pair(dividers[sash.key]);
      if (pair) window_.place_sash(QString::fromLatin1(sash.key), sash.horizontal ? (*pair)[0] : (*pair)[1]);
    });
  }
  guarded_session_step("chat column width", [&] {
    if (!dividers.contains("chat_frame_width")) return;
    const auto width = read_whole_number(dividers["chat_frame_width"]);
    if (width && *width >= 250) window_.set_chat_frame_width(*width);
  });
}

void SessionLoader::schedule_reveal(int kind, const ordered_json& dividers) {
  std::weak_ptr<bool> alive = alive_;
  window_.scheduler().call_later(kRevealDelayMs, [this, alive, kind, dividers] {
    if (alive.expired()) return;
    const auto place = [this, kind, dividers] {
      if (kind == kRestoringReveal) restore_dividers(dividers);
      else guarded_session_step("default dividers", [&] { window_.apply_default_dividers(); });
    };
    if (kind != kNoSessionReveal) place();
    guarded_session_step("reveal", [&] { window_.reveal_window(); });
    if (kind == kNoSessionReveal) place();
    const bool idle_scheduled = window_.scheduler().call_later(0, [this, alive, place] {
      if (alive.expired()) return;
      place();
      window_.dismiss_splash();
    }) != 0;
    if (!idle_scheduled) window_.dismiss_splash();
  });
}

namespace {

// Whether a stored last project is opened at start: a non-empty path that
// exists, not the application's own folder.
bool opens_stored_project(const QString& last_project) {
  return !last_project.isEmpty() && QFileInfo::exists(last_project) &&
         folder_name(last_project) != QLatin1String(kApplicationFolderName);
}

}  // namespace

void SessionLoader::load_session() {
  appended_from_ = owner_.size();
  owner_.begin(ChatState::LoadingAtStart);
  guarded_session_step("clear problems", [&] { window_.clear_problems(); });
  // What is said about the folder's lock waits until the stored chat is in
  // the transcript (the load clears it first).
  folder_.hold_notices();
  // Asked here, on the UI thread: the start-up prune runs on the loader.
  bool folder_is_held = false;
  guarded_session_step("folder claim", [&] { folder_is_held = folder_.held(); });
  const uint64_t generation = ++generation_;
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  const bool started = thread_.start("session_load", [this, generation, alive, scheduler, folder_is_held](
                                                                const common::StopEvent& stop) {
    // 1-3. The restore note a crash may have left and the global record.
    auto startup = std::make_shared<StartupRead>();
    try {
      startup->interrupted = journal_.pending(&startup->journal_unreadable);
      if (startup->journal_unreadable) startup->interrupted.reset();
      startup->journal_left = session_path_present(journal_.path());
      const QString global_path = files_.global_path();
      startup->global_present = session_path_present(global_path);
      if (startup->global_present) {
        const StoredIdentity identity = stored_identity(global_path);
        startup->global = read_session_file(global_path, &stop);
        if (!startup->global.stopped && !startup->global.set_aside_reason) {
          // An unchanged window state is not written again.
          StoredCopy copy;
          copy.identity = identity;
          copy.record = startup->global.object;
          saver_.writer().note_stored(global_path, std::move(copy));
        }
      }
      if (startup->global_present && !startup->global.set_aside_reason) {
        const QString last = read_string(startup->global.object, "last_project").value_or(QString());
        if (opens_stored_project(last)) startup->project = last;
      }
    } catch (const std::exception& e) {
      startup->global_present = true;
      startup->global.set_aside_reason = QString::fromUtf8(e.what());
    }
    if (stop.is_set() || alive.expired()) return;
    scheduler->call_later(0, [this, alive, generation, startup] {
      if (alive.expired() || generation != generation_) return;
      try {
        if (!apply_startup_global(*startup)) startup_global_.reset();
      } catch (const std::exception& e) {
        startup_global_.reset();
        load_failed(QString::fromUtf8(e.what()));
      }
    });

    // The snapshots no stored chat names (only by the copy that holds the
    // folder), and the files restores of earlier versions set aside in
    // their folder (unfinished snapshot files are swept with every other
    // recorded leftover): before any snapshot of this process (no request
    // is sent before the load has ended).
    if (folder_is_held)
      guarded_session_step("startup prune", [&] { pruning_.prune(QStringLiteral("startup"), &stop); });
    guarded_session_step("snapshot leftovers", [&] { common::remove_set_aside_folders(pruning_.snapshots_dir()); });
    if (stop.is_set()) return;

    // 4. The last project's file, the chat in it normalised.
    std::shared_ptr<ProjectRead> project;
    if (!startup->project.isEmpty()) {
      project = std::make_shared<ProjectRead>();
      try {
        *project = read_project_file(startup->project, stop, folder_is_held);
        if (project->has_chat)
          project->restore_candidates = StartupRestore::candidates_of(project->messages, pruning_.snapshots_dir(), &stop);
      } catch (const std::exception& e) {
        project->root = startup->project;
        project->file.existed = true;
        project->file.set_aside_reason = QString::fromUtf8(e.what());
      }
    }
    if (stop.is_set() || alive.expired()) return;
    scheduler->call_later(0, [this, alive, generation, project] {
      if (alive.expired() || generation != generation_) return;
      if (startup_global_) {
        finish_startup_load(project.get());
        return;
      }
      // The global record could not be read: the load ended with its lines.
      owner_.end(ChatState::LoadingAtStart);
      saver_.save_after_read();
      folder_.release_notices();
      window_.load_finished();
    });
  }, common::OwnedThread::Priority::Background);
  if (!started) {
    owner_.end(ChatState::LoadingAtStart);
    saver_.drop_save_after_read();
    load_failed(QStringLiteral("the session could not be read"));
    folder_.release_notices();
    window_.load_finished();
  }
}

bool SessionLoader::apply_startup_global(StartupRead& read) {
  startup_global_ = std::make_unique<LoadedGlobal>();
  LoadedGlobal& global = *startup_global_;
  global.interrupted = std::move(read.interrupted);
  global.journal_unreadable = read.journal_unreadable;
  global.journal_left = read.journal_left;
  if (!read.global_present) {
    schedule_reveal(kNoSessionReveal, ordered_json::object());
    schedule_startup_presentation(false);
    return true;
  }
  if (read.global.set_aside_reason) {
    load_failed(*read.global.set_aside_reason);
    return false;
  }
  const ordered_json& g = read.global.object;
  global.chat_draft = read_string(g, "chat_draft").value_or(QString());
  global.terminal_draft = read_string(g, "terminal_draft").value_or(QString());
  global.role = stored_role(g).value_or(QStringLiteral("Auto"));
  global.model = read_string(g, "last_model");
  const QString last_project = read_string(g, "last_project").value_or(QString());

  // 4. The last project: its root now (the explorer shows it), its file
  // once the loader has read it.
  if (!last_project.isEmpty() && QFileInfo::exists(last_project)) {
    if (folder_name(last_project) == QLatin1String(kApplicationFolderName)) {
      window_.write_line(QStringLiteral("System: Editor folder detected. No project loaded."), QStringLiteral("system"));
    } else if (window_.set_project_root(last_project)) {
      // The window's one road: root, terminal, watcher, the sweep of what a
      // crash left in the project, explorer and Problems.
      if (read.project == last_project && files_.project_path_for_read(last_project))
        window_.write_line(QStringLiteral("System: Loading the chat of project '%1'...").arg(folder_name(last_project)),
                           QStringLiteral("system"));
    }
  }

  // 5. A stored geometry only skips the extra maximise request.
  const std::optional<QString> geometry = read_string(g, "window_geometry");
  global.geometry_restored = geometry && !geometry->isEmpty();

  // 6. The explorer's width.
  if (g.contains("sidebar_width")) {
    const std::optional<int> width = read_whole_number(g["sidebar_width"]);
    if (width && *width >= 150) {
      if (auto applied = window_.set_sidebar_width(*width); !applied)
        window_.write_line(QStringLiteral("[WARNING] Sidebar width restore failed: %1").arg(applied.error()),
                           QStringLiteral("warning"));
    }
  }

  // 7. The dividers: the file's record, else the setting's.
  ordered_json dividers = g.contains("divider_positions") ? g["divider_positions"] : ordered_json();
  if (!dividers.is_object() || dividers.empty()) {
    ordered_json setting;
    guarded_session_step("divider setting", [&] { setting = window_.divider_setting(); });
    dividers = setting.is_object() ? setting : ordered_json::object();
  }
  schedule_reveal(dividers.empty() ? kDefaultReveal : kRestoringReveal, dividers);

  // 13. Problems of files that are gone.
  std::weak_ptr<bool> alive = alive_;
  window_.scheduler().call_later(kProblemPruneDelayMs, [this, alive] {
    if (!alive.expired()) guarded_session_step("problem pruning", [&] { window_.validate_problems(); });
  });
  schedule_startup_presentation(global.geometry_restored);

  // The rest once the loader is done (the project's file read).
  return true;
}

void SessionLoader::schedule_startup_presentation(bool geometry_restored) {
  // 14. Maximise and the project dialog, timed from the global record (the
  // project, if any, is open by now); the terminal once the load has ended.
  SessionWindowPort* port = &window_;
  if (!geometry_restored) window_.scheduler().call_later(0, [port] { port->apply_startup_window_state(); });
  window_.scheduler().call_later(kProjectDialogDelayMs, [port] { port->show_startup_project_dialog_if_needed(); });
}

void SessionLoader::finish_startup_load(ProjectRead* project) {
  std::unique_ptr<LoadedGlobal> kept = std::move(startup_global_);
  if (!kept) return;
  LoadedGlobal& global = *kept;
  bool restore_pending = false;
  // Still the open project (nobody closed it while its file was read).
  const std::optional<QString> open = window_.project_root();
  if (project && open && same_project_folder(*open, project->root)) {
    try {
      restore_pending = apply_startup_project(*project, global);
    } catch (const std::exception& e) {
      window_.write_line(QStringLiteral("[WARNING] Could not restore files from snapshot: %1").arg(QString::fromUtf8(e.what())),
                         QStringLiteral("warning"));
    }
  }

  // 8-12. Model, input, role, footer, terminal draft.
  if (global.model) guarded_session_step("model", [&] { window_.apply_model(*global.model); });
  guarded_session_step("chat draft", [&] { window_.set_chat_draft(global.chat_draft); });
  guarded_session_step("role", [&] { window_.set_role_selection(global.role); });
  guarded_session_step("footer", [&] { window_.refresh_chat_input_footer(); });
  guarded_session_step("terminal draft", [&] { window_.set_terminal_draft(global.terminal_draft); });

  // A restore cut short in a project that was not loaded (or whose note
  // cannot be read) is reported.
  if (global.journal_left && (global.interrupted || global.journal_unreadable))
    startup_restore_.report_interrupted(global.interrupted);

  // 14. The terminal, unless a restore question or the restore runs.
  if (!restore_pending) window_.schedule_terminal_start();
  owner_.end(ChatState::LoadingAtStart);
  saver_.save_after_read();
  folder_.release_notices();
  window_.load_finished();
}

bool SessionLoader::apply_startup_project(ProjectRead& read, LoadedGlobal& global) {
  const QString root = read.root;
  const QString name = folder_name(root);
  if (read.file.set_aside_reason) {
    window_.write_line(QStringLiteral("[ERROR] Oturum yükleme hatası: %1").arg(*read.file.set_aside_reason),
                       QStringLiteral("error"));
    window_.write_line(QStringLiteral("System: Session loading failed: %1").arg(*read.file.set_aside_reason),
                       QStringLiteral("error"));
  }
  if (!read.path || !read.file.existed || read.file.set_aside_reason) {
    window_.write_line(QStringLiteral("System: Project '%1' opened.").arg(name), QStringLiteral("system"));
    return false;
  }

  const ordered_json& p = read.file.object;
  if (const auto draft = read_string(p, "chat_draft")) global.chat_draft = *draft;
  if (const auto draft = read_string(p, "terminal_draft")) global.terminal_draft = *draft;
  if (const auto role = stored_role(p)) global.role = *role;
  if (const auto model = read_string(p, "last_model")) global.model = *model;
  // Appended while it was read stays after it.
  std::vector<ChatMessage> appended = owner_.appended_since(appended_from_);
  window_.clear_chat_state();
  window_.write_line(QStringLiteral("System: Project '%1' restored from session.").arg(name), QStringLiteral("system"));

  // The chat in memory becomes the stored one at once; the transcript
  // fills in slices (the window's replay).
  if (read.has_chat) {
    if (!read.shown) read.shown = std::make_shared<const std::vector<ChatMessage>>(read.messages);
    owner_.take_stored_chat(std::move(read.messages), read.shown, std::move(appended));
    if (read.took_in_kept) window_.write_line(QString::fromUtf8(kTookInKeptLine), QStringLiteral("system"));
  } else if (!appended.empty()) {
    owner_.take_stored_chat({}, nullptr, std::move(appended));
  }
  static const std::vector<ChatMessage> kNoChat;
  const std::vector<ChatMessage>& chat = read.shown ? *read.shown : kNoChat;

  restore_editor_state(p);

  // A restore of this project cut short comes before the start-up offer:
  // finishing it is what the user asked for last.
  if (global.interrupted && same_project_folder(global.interrupted->project, root)) {
    const RestoreJournalEntry note = *global.interrupted;
    global.interrupted.reset();
    return startup_restore_.offer_to_finish(note, chat);
  }
  if (read.restore_candidates) return startup_restore_.offer_snapshot(std::move(*read.restore_candidates));
  return startup_restore_.offer_snapshot(chat);
}

void SessionLoader::restore_editor_state(const ordered_json& p) {
  // The open file, inside the project only.
  const std::optional<QString> current = read_string(p, "current_file");
  const std::optional<QString> full =
      current && !current->isEmpty() ? window_.project_file_path(*current) : std::nullopt;
  bool file_open = false;
  if (full && QFileInfo::exists(*full)) {
    guarded_session_step("open file", [&] { file_open = window_.restore_open_file(*full); });
  } else {
    guarded_session_step("missing file", [&] { window_.clear_missing_current_file_state(full); });
  }
  guarded_session_step("todo", [&] {
    window_.restore_todo(p.contains("todo_data") ? std::optional<ordered_json>(p["todo_data"]) : std::nullopt);
  });

  const std::optional<QString> cursor = read_string(p, "cursor_pos");
  if (cursor && !cursor->isEmpty() && file_open) {
    if (auto placed = window_.set_cursor(*cursor); !placed)
      window_.write_line(QStringLiteral("[WARNING] Cursor position restore failed: %1").arg(placed.error()),
                         QStringLiteral("warning"));
  }
  if (p.contains("scroll_pos") && file_open) {
    if (const auto fraction = read_number(p["scroll_pos"])) {
      if (auto scrolled = window_.set_scroll(*fraction); !scrolled)
        window_.write_line(QStringLiteral("[WARNING] Scroll position restore failed: %1").arg(scrolled.error()),
                           QStringLiteral("warning"));
    }
  }
}

}  // namespace zelo::session
