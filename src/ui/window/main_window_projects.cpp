// Projects of the main window: the one road that opens a folder as the
// project, activation, the start-up projects under the home folder, Open
// and Close Folder; the recent items; the explorer's callbacks and its
// refreshes; the file watcher's handlers.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <cerrno>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include "core/turn/agent_state.h"
#include "core/common/atomic_file.h"
#include "core/common/os_error_text.h"
#include "core/common/text_utils.h"
#include "core/common/visible_text.h"
#include "core/config/recent_manager.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/session/chat_owner.h"
#include "core/session/chat_replay.h"
#include "core/agent/transcript_refill.h"
#include "core/turn/message_type.h"
#include "core/session/project_opening.h"
#include "core/watcher/file_change_manager.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/startup_project_names.h"
#include "ui/chat/chat_transcript.h"
#include "ui/controllers/controller_facade.h"
#include "core/terminal/terminal_controller.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/dialogs/startup_project_dialog.h"
#include "ui/panels/panel_seams.h"
#include "ui/panels/sidebar.h"
#include "ui/window/main_window.h"
#include "ui/window/main_window_project_open.h"
#include "ui/panels/panel_manager.h"
#include "ui/window/menu_bar.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_seams.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

const QString kFolderType = QStringLiteral("folder");
const QString kFileType = QStringLiteral("file");
// Text a sweep of crash leftovers kept is offered this long after the sweep,
// as the start-up offer comes after the session load.
constexpr int kSweptTextOfferDelayMs = 600;

// The last component of a folder or file path.
QString base_name(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

// A path as an absolute, folded text: paths are compared as written, with
// no link resolved and no case folded.
QString absolute_path(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool same_path(const QString& a, const QString& b) { return absolute_path(a) == absolute_path(b); }

// The folder as the start of the paths inside it: one separator at its end.
QString folder_prefix(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// `path` lies inside the folder `folder` (both absolute and folded).
bool lies_inside(const QString& path, const QString& folder) { return path.startsWith(folder_prefix(folder)); }

// Creates one folder; the system's reason when it was not created.
common::Result<void> make_folder(const QString& path) {
  const auto native = common::native_path(path);
  if (!native) return common::Err(native.error());
  if (::mkdir(native->constData(), 0777) != 0) return common::Err(common::os_error_text(errno, path));
  return common::Ok();
}

// Creates a folder and its missing parents; the reason when it is not a
// folder afterwards.
common::Result<void> make_folders(const QString& path) {
  if (QFileInfo(path).isDir()) return common::Ok();
  if (QDir().mkpath(path) && QFileInfo(path).isDir()) return common::Ok();
  // One more attempt at the folder itself says why (a file in the way, a
  // parent that is not a folder, no room).
  return make_folder(path);
}

}  // namespace

// ---------------------------------------------------------------------------
// The road that opens a project

std::optional<QString> MainWindow::ProjectOpenTarget::project_root() {
  return w_.services_ ? w_.services_->file_manager().root_path() : std::nullopt;
}

bool MainWindow::ProjectOpenTarget::take_root(const QString& folder) {
  // Only an existing folder is taken.
  if (!w_.services_ || !w_.services_->file_manager().set_root_path(folder)) return false;
  w_.missing_project_root_.reset();
  return true;
}

void MainWindow::ProjectOpenTarget::point_terminal_at(const QString& root) { w_._set_project_terminal_directory(root); }

void MainWindow::ProjectOpenTarget::watch_project(const QString&) { w_.start_project_watcher(); }

void MainWindow::ProjectOpenTarget::refresh_explorer(bool same_project) {
  if (!w_.sidebar) return;
  // The same project again keeps the folders the user opened.
  if (same_project) w_.sidebar->refresh_keeping_view();
  else w_.sidebar->refresh();
  if (w_.sidebar->header) w_.sidebar->header->setText(w_.explorer_header_text());
}

void MainWindow::ProjectOpenTarget::refresh_problems(const QString& root, bool same_project) {
  if (!w_.bottom_panels_) return;
  if (!same_project) {
    // Rows of another project's files are not this project's problems.
    const QString folder = absolute_path(root);
    QStringList outside;
    for (const diagnostics::ProblemEntry& row : w_.bottom_panels_->problems()) {
      const QString file = row.file.trimmed();
      if (QFileInfo(file).isAbsolute() && !outside.contains(file) && absolute_path(file) != folder &&
          !lies_inside(absolute_path(file), folder))
        outside << file;
    }
    for (const QString& file : outside) w_.bottom_panels_->remove_problems_for_file(file);
  }
  w_._validate_problems_after_session_load();
}

void MainWindow::ProjectOpenTarget::recovered_text_kept(const QStringList& copy_names) {
  w_.timers_->call_later(kSweptTextOfferDelayMs, [w = &w_, copy_names] { w->offer_recovered_text(copy_names); });
}

void MainWindow::ProjectOpenTarget::unrecoverable_leftovers(const QStringList& removed, const QStringList& left) {
  for (const QString& path : removed) {
    w_._update_chat(QStringLiteral("[WARNING] A write of the application was cut short when it stopped; what it left "
                                   "in %1 held no text that could be read, so it was removed.\n")
                        .arg(QDir::toNativeSeparators(path)),
                    QStringLiteral("warning"));
  }
  for (const QString& path : left) {
    w_._update_chat(QStringLiteral("[WARNING] %1 was left by a write of the application that a stop cut short and is "
                                   "kept where it is; look at it before you remove it.\n")
                        .arg(QDir::toNativeSeparators(path)),
                    QStringLiteral("warning"));
  }
}

void MainWindow::ProjectOpenTarget::made_files_unrecorded(const QString& why) {
  w_._update_chat(QStringLiteral("[WARNING] The application cannot record the files it makes beside project files "
                                 "(%1): if it stopped now, what a cut-short write leaves could not be cleaned up or "
                                 "offered at the next start.\n")
                      .arg(why),
                  QStringLiteral("warning"));
}

bool MainWindow::open_project_folder(const QString& folder) {
  if (!project_opening_ || !project_opening_->open(folder)) return false;
  // Every opening makes it a recent project (the session's reopen at start
  // too), so the start-up card lists it.
  if (config::RecentManager* recent = services_->recent_manager())
    guarded("Recent folder", [&] { recent->add_recent(folder, kFolderType); });
  return true;
}

bool MainWindow::leftover_sweeps_idle() const { return !project_opening_ || project_opening_->sweeps_idle(); }

// ---------------------------------------------------------------------------
// Activation

bool MainWindow::_activate_project_root(const QString& path, bool clear_history,
                                        const std::optional<QString>& status_message) {
  // The chat's owner decides: not while a stored chat is read (nothing of
  // it may be saved into a project's file), nor while a reply, a deletion
  // or a restore is on its way (it would land in the other project's chat).
  if (chat_change_refused(session::ChatChange::ProjectSwitch)) return false;
  workspace::FileManager& files = services_->file_manager();
  const std::optional<QString> previous_root = files.root_path();

  // 1. The project still open keeps its chat under its own session file.
  if (previous_root) save_session();

  // 2-5. The root (only an existing folder is taken), the terminal, the
  // watcher, the sweep of crash leftovers, the explorer and Problems: the
  // road every opening takes.
  if (!open_project_folder(path)) return false;
  const QString root = files.root_path().value_or(path);
  const QString name = base_name(root);

  // 6-7. The editor holds no file of the old project.
  guarded("Editor clear", [&] {
    EditorClearOptions clear;
    clear.toolbar_label = QStringLiteral("Project: %1").arg(name);
    _clear_active_editor_file_state(clear);
  });
  if (toolbar_label) toolbar_label->setText(QLatin1String(MenuBar::kDefaultTitle));

  // 8. The chat becomes the new project's, so that its next save adds to the
  // project's stored history. Another project's chat never stays: the next
  // save would write it into this project's file. Its file is read off the
  // UI thread; until it has been read the session saves nothing.
  const bool other_project_was_open = previous_root && !same_path(*previous_root, root);
  if (other_project_was_open) {
    clear_project_chat_state(/*clear_messages=*/true);
    services_->agent_state().set_current_chat_index(std::nullopt);
  }
  // 9. The line that says what happened, once the chat is in place.
  const QString line = status_message.value_or(
      clear_history ? QStringLiteral("System: Project changed to %1. History cleared.").arg(name)
                    : QStringLiteral("System: Project opened - %1").arg(name));
  const auto show_stored_chat = [this, clear_history, other_project_was_open,
                                 line](std::optional<session::ReadChat> stored) {
    session::ChatHistory& history = services_->chat_history();
    if (clear_history) {
      std::vector<session::ChatMessage> messages = stored ? std::move(stored->messages) : std::vector<session::ChatMessage>{};
      // The earlier threads stay stored; the model starts a fresh one.
      if (!messages.empty()) messages.push_back(session::ChatMessage::new_chat_marker(session::chat_timestamp_now()));
      history.replace_all(std::move(messages));
      // The transcript's copy read with it is not shown: freeing its
      // entries here would be a slice growing with the chat.
      if (stored && refill_) refill_->discard(std::move(stored->shown));
      clear_project_chat_state(/*clear_messages=*/false);
      services_->agent_state().set_current_chat_index(std::nullopt);
    } else if (stored) {
      clear_project_chat_state(/*clear_messages=*/false);
      std::shared_ptr<const std::vector<session::ChatMessage>> shown = std::move(stored->shown);
      if (!shown) shown = std::make_shared<const std::vector<session::ChatMessage>>(stored->messages);
      history.replace_all(std::move(stored->messages));
      _replay_chat_messages(std::move(shown));
      services_->agent_state().set_current_chat_index(std::nullopt);
    }
    // The todo list belongs to the conversation that was on screen; another
    // project's list never gates this one's turns.
    if (clear_history || other_project_was_open) guarded("Todo list clear", [&] { clear_todo_list(); });
    _update_chat(line, QStringLiteral("system"));
  };
  try {
    session_->load_project_chat(root, show_stored_chat);
  } catch (const std::exception& e) {
    spdlog::warn("Stored chat of {} unreadable: {}", root, e.what());
    show_stored_chat(std::nullopt);
  }
  return true;
}

void MainWindow::_set_project_terminal_directory(const QString& path) {
  if (path.isEmpty()) return;
  // The one place the terminal learns of a project folder.
  guarded("Terminal folder", [&] { controllers_->terminal_controller().set_terminal_directory(path); });
}

void MainWindow::_replay_chat_messages(std::shared_ptr<const std::vector<session::ChatMessage>> messages,
                                       session::ReplayStyle style) {
  // Lines written before (a heading, the project's line) stay above it.
  refill_->start(std::move(messages), style);
}

// ---------------------------------------------------------------------------
// Start-up projects

dialogs::StartupProjectDialog* MainWindow::startup_project_dialog() const { return startup_project_dialog_.data(); }

QString MainWindow::_get_user_home_directory() { return QDir::homePath(); }

QString MainWindow::_get_startup_projects_root() {
  return QDir(_get_user_home_directory()).filePath(QLatin1String(workspace::kStartupProjectsFolder));
}

QString MainWindow::_get_next_startup_project_name() {
  return workspace::next_startup_project_name(_get_startup_projects_root());
}

common::Result<QString> MainWindow::_validate_startup_project_name(const QString& project_name) {
  return workspace::validate_startup_project_name(project_name);
}

common::Result<void> MainWindow::_create_startup_project(const QString& project_name) {
  const common::Result<QString> cleaned = _validate_startup_project_name(project_name);
  if (!cleaned) return common::Err(cleaned.error());
  if (!_confirm_discard_unsaved_edits())
    return common::Err(QStringLiteral("The editor has unsaved changes; no project was created."));

  const QString projects_root = _get_startup_projects_root();
  if (const auto prepared = make_folders(projects_root); !prepared)
    return common::Err(QStringLiteral("Could not prepare project folder: %1").arg(prepared.error()));

  const QString project = QDir(projects_root).filePath(*cleaned);
  const QFileInfo existing(project);
  if (existing.exists() || existing.isSymLink())
    return common::Err(QStringLiteral("A project named '%1' already exists.").arg(*cleaned));
  if (const auto created = make_folder(project); !created)
    return common::Err(QStringLiteral("Could not create project: %1").arg(created.error()));

  const std::optional<QString> open_root = file_manager()->root_path();
  const bool clear_history = open_root && !same_path(*open_root, project);
  const QString status = clear_history
                             ? QStringLiteral("System: New project created - %1. History cleared.").arg(*cleaned)
                             : QStringLiteral("System: New project created - %1").arg(*cleaned);
  if (!_activate_project_root(project, clear_history, status))
    return common::Err(QStringLiteral("Project was created but could not be opened."));
  return common::Ok();
}

void MainWindow::_handle_startup_project_dialog_closed() {
  if (auto* dialog = startup_project_dialog_.data()) {
    startup_project_dialog_.clear();
    dialog->deleteLater();
  }
}

// ---------------------------------------------------------------------------
// Open and Close Folder

bool MainWindow::_open_folder(bool reset_history) {
  if (chat_change_refused(session::ChatChange::ProjectSwitch)) return false;
  const std::optional<QString> chosen = dialogs_->choose_folder(this, QStringLiteral("Open Folder"));
  if (!chosen || chosen->isEmpty()) return false;
  if (!_confirm_discard_unsaved_edits()) return false;
  const std::optional<QString> status =
      reset_history
          ? std::optional<QString>(QStringLiteral("System: Project changed to %1. History cleared.").arg(base_name(*chosen)))
          : std::nullopt;
  if (!_activate_project_root(*chosen, reset_history, status)) {
    _update_chat(QStringLiteral("System Error: Could not change project folder."), QStringLiteral("system"));
    return false;
  }
  return true;
}

void MainWindow::_close_folder() {
  workspace::FileManager& files = services_->file_manager();
  const std::optional<QString> root = files.root_path();
  if (!root) return;
  if (chat_change_refused(session::ChatChange::ProjectSwitch)) return;
  if (!_confirm_discard_unsaved_edits()) return;

  save_session();
  stop_project_watcher();
  missing_project_root_.reset();
  files.clear_root_path();
  guarded("Explorer refresh", [&] {
    if (sidebar) sidebar->refresh();
  });
  EditorClearOptions clear;
  clear.toolbar_label = std::nullopt;
  guarded("Editor clear", [&] { _clear_active_editor_file_state(clear); });
  if (toolbar_label) toolbar_label->setText(QLatin1String(MenuBar::kDefaultTitle));
  _update_toolbar_label(QStringLiteral("No Project"));

  // The lines come after the clearing, which would erase them. The terminal
  // keeps its folder; the recent items stay.
  clear_project_chat_state(/*clear_messages=*/true);
  services_->agent_state().set_current_chat_index(std::nullopt);
  guarded("Todo list clear", [&] { clear_todo_list(); });
  _update_chat(QStringLiteral("System: Project '%1' closed.").arg(base_name(*root)), QStringLiteral("system"));
  _update_chat(QStringLiteral("System: No active project. History cleared."), QStringLiteral("system"));
}

// ---------------------------------------------------------------------------
// Recent items

config::RecentManager* MainWindow::command_recent_items() { return services_->recent_manager(); }

bool MainWindow::open_recent_item(const QString& path, const QString& item_type) {
  config::RecentManager* recent = services_->recent_manager();
  if (!QFileInfo::exists(path)) {
    _update_chat(QStringLiteral("Error: Path does not exist - %1").arg(path), QStringLiteral("system"));
    if (recent) guarded("Recent item removal", [&] { recent->remove_recent(path); });
    return false;
  }
  if (item_type == kFileType) {
    // The user picked it: without a project it is read where it is; with
    // one, only inside it, and only once the unsaved text was answered
    // for. The open file is brought forward. An unreadable file fails
    // without a word.
    switch (roads_->open(path, workspace::OpenRoad::Recent)) {
      case workspace::Opened::Loaded:
        _update_chat(QStringLiteral("Opened: %1").arg(common::visible_text(base_name(path))), QStringLiteral("system"));
        return true;
      case workspace::Opened::BroughtForward:
        return true;
      case workspace::Opened::Cancelled:
      case workspace::Opened::Unreadable:
      case workspace::Opened::Kept:
      case workspace::Opened::Waiting:
        break;
    }
    return false;
  }
  if (item_type == kFolderType) {
    if (!_confirm_discard_unsaved_edits()) return false;
    return _activate_project_root(path);
  }
  return false;
}

std::vector<config::RecentItem> MainWindow::recent_items_now() const {
  const config::RecentManager* recent = services_->recent_manager();
  return recent ? recent->get_all_recent() : std::vector<config::RecentItem>{};
}

void MainWindow::reopen_closed_editor() {
  const std::vector<config::RecentItem> items = recent_items_now();
  if (items.empty()) {
    _update_chat(QStringLiteral("No recently opened items to reopen"), QStringLiteral("system"));
    return;
  }
  open_recent_item(items.front().path, items.front().type);
}

void MainWindow::_show_more_recent() {
  const std::vector<config::RecentItem> items = recent_items_now();
  if (items.empty()) {
    _update_chat(QStringLiteral("No recent items"), QStringLiteral("system"));
    return;
  }
  _update_chat(QStringLiteral("Recently Opened Items:"), QStringLiteral("system"));
  constexpr std::size_t kListed = 20;
  for (std::size_t i = 0; i < std::min(items.size(), kListed); ++i) {
    const config::RecentItem& item = items[i];
    // Texts of the recent list's file, shown with nothing hidden.
    _update_chat(QStringLiteral("%1. %2%3 - %4 (%5)")
                     .arg(i + 1)
                     .arg(common::visible_text(item.name), config::RecentManager::format_size(item.size),
                          common::visible_text(services_->recent_manager()->format_last_opened(item.last_opened)),
                          common::visible_text(item.type)),
                 QStringLiteral("system"));
  }
}

void MainWindow::clear_recent_items() {
  if (config::RecentManager* recent = services_->recent_manager()) recent->clear_all();
  _update_chat(QStringLiteral("Recently opened items cleared"), QStringLiteral("system"));
}

// ---------------------------------------------------------------------------
// The explorer's callbacks

void MainWindow::_on_file_select(const QString& path) {
  spdlog::info("[EXPLORER] _on_file_select called: {}", path);
  // The open file is read again only when it changed on disk since it was
  // read or saved, and never over the user's edits without asking; another
  // file is read once the unsaved text was answered for.
  try {
    if (open_by_road(path, workspace::OpenRoad::Explorer))
      spdlog::info("[EXPLORER] _on_file_select: editor loaded successfully");
  } catch (const std::exception& e) {
    spdlog::error("[EXPLORER] _on_file_select: editor load failed: {}", e.what());
  }
}

bool MainWindow::restore_session_open_file(const QString& path) {
  return open_by_road(path, workspace::OpenRoad::Session);
}

bool MainWindow::open_by_road(const QString& path, workspace::OpenRoad road) {
  const bool was_open = roads_->is_open_file(path);
  switch (roads_->open(path, road)) {
    case workspace::Opened::Loaded:
    case workspace::Opened::BroughtForward:
      return true;
    case workspace::Opened::Unreadable:
      spdlog::warn("[EXPLORER] read_file returned None for {}", path);
      if (was_open) roads_->open_file_missing(path);
      return false;
    case workspace::Opened::Cancelled:
    case workspace::Opened::Kept:
    case workspace::Opened::Waiting:
      break;
  }
  return false;
}

void MainWindow::_on_item_deleted(const QString& path, bool is_directory) {
  if (path.isEmpty()) return;
  const QString deleted = absolute_path(path);
  roads_->item_deleted(path, is_directory);
  try {
    if (bottom_panels_) {
      if (is_directory) bottom_panels_->remove_problems_for_directory(deleted);
      else bottom_panels_->remove_problems_for_file(deleted);
    }
  } catch (const std::exception& e) {
    spdlog::error("Error removing problems for deleted item: {}", e.what());
  }
}

// ---------------------------------------------------------------------------
// Explorer refreshes

void MainWindow::_refresh_sidebar_safe() {
  // A refresh is an access: a project folder gone since shows as gone.
  if (!check_project_folder()) return;
  try {
    // Nobody pressed Refresh: the open folders and the selection stay.
    // The rows of files gone since go with them.
    if (sidebar) {
      sidebar->refresh_keeping_view();
      _validate_problems_after_session_load();
    }
  } catch (const std::exception& e) {
    _update_chat(QStringLiteral("[ERROR] Sidebar refresh error: %1").arg(QString::fromUtf8(e.what())),
                 QStringLiteral("error"));
  }
}

void MainWindow::_schedule_sidebar_refresh_debounced(int delay_ms) {
  if (!services_->file_manager().root_path()) return;
  guarded("Explorer refresh scheduling", [&] {
    cancel_timer(_sidebar_refresh_job);
    const TimerId id = timers_->call_later(delay_ms, [this] {
      _sidebar_refresh_job.reset();
      _refresh_sidebar_safe();
    });
    if (id != 0) _sidebar_refresh_job = id;
  });
}

void MainWindow::_schedule_sidebar_refresh_burst() {
  if (!services_->file_manager().root_path()) return;
  guarded("Explorer refresh scheduling", [&] {
    for (TimerId id : _sidebar_refresh_jobs) timers_->cancel(id);
    _sidebar_refresh_jobs.clear();
    // Files that appear some time after the work that asked get three
    // refreshes instead of a poll.
    for (int delay_ms : {150, 600, 1400}) {
      auto id = std::make_shared<TimerId>(0);
      *id = timers_->call_later(delay_ms, [this, id] {
        std::erase(_sidebar_refresh_jobs, *id);
        _refresh_sidebar_safe();
      });
      if (*id != 0) _sidebar_refresh_jobs.push_back(*id);
    }
  });
}

// ---------------------------------------------------------------------------
// The file watcher (started with each project, see start_project_watcher)

void MainWindow::handle_file_watcher_event(const QString& action) {
  if (action == QLatin1String("refresh")) {
    timers_->call_later(0, [this] {
      _schedule_sidebar_refresh_debounced();
      schedule_watch_settle();
    });
  } else if (action == QLatin1String("root_missing")) {
    timers_->call_later(0, [this] { check_project_folder(); });
  }
}

void MainWindow::handle_editor_watcher_event(const QString& action, const QString& file_path,
                                             const std::optional<QString>& content) {
  timers_->call_later(0, [this, action, file_path, content] {
    using Act = workspace::OpenFileRoads::WatcherOutcome::Act;
    const workspace::OpenFileRoads::WatcherOutcome outcome = roads_->watcher_event(action, file_path, content);
    if (outcome.register_again) {
      // The watcher followed the move with its copy of the text; the editor
      // stays, and its path is watched again.
      if (file_watcher_) guarded("Watcher unregister", [&] { file_watcher_->unregister_open_file(file_path); });
      register_current_file();
    }
    switch (outcome.act) {
      case Act::Nothing:
        return;
      case Act::OtherItemDeleted:
        _on_item_deleted(file_path, action == QLatin1String("deleted_directory"));
        return;
      case Act::Look:
        sync_open_file_with_disk(DiskSyncTrigger::Watcher);
        break;
      case Act::LookAtSettle:
        break;
    }
    schedule_watch_settle();
  });
}

void MainWindow::_on_item_moved(const QString& old_path, const QString& new_path) {
  // The user's rename in the explorer: the editor follows the file at once.
  if (const auto to = roads_->moved_with(old_path, new_path)) _bind_active_editor_to_file(*to, open_path());
}

void MainWindow::start_project_watcher() {
  stop_project_watcher();
  if constexpr (!watcher::FILE_EVENTS_AVAILABLE) return;
  if (!options_.watch_project_files) return;
  const std::optional<QString> root = services_->file_manager().root_path();
  if (!root) return;
  guarded("File watcher start", [&] {
    file_watcher_ = std::make_unique<watcher::FileChangeManager>(*root, this, *options_.clock);
    file_watcher_->start();
    register_current_file();
  });
  follow_linked_open_file();
}

void MainWindow::stop_project_watcher() {
  if (!file_watcher_) return;
  // Joins the watcher's thread; what it posted meanwhile finds no change.
  guarded("File watcher stop", [&] { file_watcher_->stop(); });
  file_watcher_.reset();
  follow_linked_open_file();
}

}  // namespace zelo::ui::window
