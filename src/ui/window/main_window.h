#pragma once
// The application window: the one object the interactive program hangs on.
//
// It builds its services (file manager, chat engine, managers), its whole
// widget tree (toolbar, explorer over terminal | editor over bottom panels |
// chat column, status bar) and then schedules its start-up: the window stays
// hidden behind a small splash until the session load has placed the
// dividers and reveals it maximised; a 4-second safety net reveals it
// anyway; the terminal starts once, later. Closing saves the session once,
// prunes snapshots, and stops every timer, service and worker thread once.
//
// Threads: everything here runs on the UI thread, except add_output_message
// (any thread; lines from workers queue for the 50 ms poll),
// _handle_ai_question (any thread; it only posts), after() (any thread) and
// the ports handed to workers: agent_ui() posts every call to the UI
// thread, window_mirror() is a locked record. Worker threads are started
// through workers() and joined by the shutdown.
//
// The chat panel: the transcript (ChatTranscript) and the input (ChatInput)
// are views; the chat history and the per-request state are core objects
// of services(); the send road (ChatSendRoad) reaches the panel through
// the ChatPanelPort the window implements and hands a turn to the agent
// turn engine (TurnServices builds it with its collaborators).
//
// Parts built by their own issues sit behind small seams: the session hooks,
// tooltips and completion (window_seams.h), the panels (panel_seams.h), the
// todo widget (_ensure_todo_widget). The menu bar and the key chords reach
// the window through window_commands().
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <chrono>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/agent/chat_engine_factory.h"
#include "core/turn/message_type.h"
#include "core/agent/output_line_queue.h"
#include "core/session/chat_replay.h"
#include "core/common/clock.h"
#include "core/common/result.h"
#include "core/common/stop_event.h"
#include "core/common/ui_scheduler.h"
#include "core/diagnostics/diagnostics_controller.h"
#include "core/python/python_interpreter_info.h"
#include "ui/controllers/controller_host.h"
#include "ui/controllers/ui_command_target.h"
#include "ui/window/project_callbacks.h"
#include "ui/window/shortening_label.h"
#include "ui/window/startup_presentation.h"
#include "core/watcher/file_watcher_host.h"
#include "core/workspace/loaded_file_record.h"
#include "core/session/close_sequence.h"
#include "core/workspace/open_document.h"
#include "core/workspace/open_file_roads.h"
#include "ui/window/window_core_services.h"

class QCheckBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QImage;
class QMenu;
class QSpacerItem;

namespace zelo::assist {
class EditorPort;
class FeatureProgressSink;
}  // namespace zelo::assist
namespace zelo::assist::project {
class IntelligentSuggestionHooks;
class IntelligentSuggestionsView;
class UserLearningPort;
}
namespace zelo::config {
class AppFolderClaim;
}
namespace zelo::engine {
class AutoModelService;
class UpdateChecker;
}
namespace zelo::ui::dialogs {
struct AccountServices;
class ProfileDialog;
class PromptDialog;
}
namespace zelo::turn {
class AgentState;
class AgentUiPort;
}

namespace zelo::agent {
class ChatPanelPort;
class ChatSendRoad;
class ChatTurnRunner;
class ReplyApplyActions;
class TranscriptRefill;
class TurnServices;
class WindowMirror;
class WorkerThreads;
}
namespace zelo::session {
struct HistoryListing;
enum class ChatChange;
class ChatHistory;
class ProjectOpening;
class SessionManager;
struct ChatMessage;
}
namespace zelo::tracking {
class AIOperationTracker;
struct QuestionRequest;
struct UserOption;
class TodoListModel;
}
namespace zelo::watcher {
class FileChangeManager;
class LinkTargetWatch;
}
namespace zelo::workspace {
class DiskCheckWorker;
}
namespace zelo::terminal {
struct InterpreterApplyResult;
}
namespace zelo::config {
struct RecentItem;
}
namespace zelo::ui::chat {
class ChatInput;
class ChatTranscript;
}
namespace zelo::ui::controllers {
class ControllerFacade;
class EditorRefactoringController;
class EditorTextPort;
class TodoWidgetAttacher;
class WindowAgentUiPort;
}
namespace zelo::ui::dialogs {
class DialogPort;
class InterpreterSelectionDialog;
class StartupProjectDialog;
class VenvDialog;
class ChatHistoryDialog;
class CommandPalette;
class SettingsDialog;
}
namespace zelo::ui::editor {
class LineNumbers;
class SyntaxHighlighter;
}
namespace zelo::ui::panels {
class Sidebar;
class TodoListWidget;
class TerminalPanel;
class ExplorerView;
class BottomPanels;
class PanelManager;
}
namespace zelo::diagnostics {
class ProblemBuckets;
}

namespace zelo::ui::window {

class MenuBar;
class PanedSplitter;
class RequestedSizeFrame;
class SashDrag;
class WindowCommands;
class ValueMenuButton;
class WindowSessionHooks;
class TooltipService;
class EditorCompletion;
class WindowTimers;
class TwoStepClearButton;
class TemperatureSlider;
class EditorChangeDebounce;
class ProfileSessionSource;

// Clearing the editor's file state (see _clear_active_editor_file_state).
struct EditorClearOptions {
  // The file that was open; the current file when none.
  std::optional<QString> previous_file;
  bool clear_text = true;
  // Passed to _update_toolbar_label; nothing keeps the title as it is.
  std::optional<QString> toolbar_label = QStringLiteral("New File");
  // Refreshes the editor view on the next turn of the UI loop.
  bool refresh_view = true;
  bool unregister_watcher = true;
};

struct MainWindowOptions {
  // The application folder; get_app_dir() when empty.
  QString app_dir;
  // The application's UI scheduler (required).
  std::shared_ptr<common::UiScheduler> scheduler;
  // The clock the scheduler's delays run on (a test's fake clock with its
  // fake scheduler): waits measured between the scheduler's calls, such as
  // the quiet time before a terminal result is final, use it.
  const common::Clock* clock = &common::system_clock();
  // Message boxes and choosers; Qt's when none.
  std::shared_ptr<dialogs::DialogPort> dialogs;
  // Session load, save and pruning; the first-start stand-in when none.
  std::shared_ptr<WindowSessionHooks> session;
  std::shared_ptr<TooltipService> tooltips;
  std::shared_ptr<EditorCompletion> completion;
  // The model-configuration service behind "Auto Model"; none: Auto Model
  // always takes its local fallback.
  std::shared_ptr<engine::AutoModelService> auto_model_service;
  // The saved account session; none: nobody is signed in.
  std::shared_ptr<ProfileSessionSource> profile_sessions;
  // The update service's checker behind Check for Updates and the update
  // dialog's Retry (run on a worker); none: every check reports a failure.
  std::shared_ptr<engine::UpdateChecker> update_checker;
  // The account service and session behind the Profile button; none: the
  // button reports that accounts are unavailable.
  std::shared_ptr<dialogs::AccountServices> account;
  EngineBuilders engines;
  // The status bar's interpreter version, run on a worker (the default
  // interpreter probe when none); nothing leaves the label empty.
  std::function<std::optional<QString>(const common::StopEvent&)> python_version_probe;
  // Finds the Python interpreters (run on a worker); none: the discovery of
  // this machine with the default interpreter first.
  std::function<std::vector<python::PythonInterpreterInfo>(const common::StopEvent&)> discover_interpreters;
  // Whether this copy holds the application folder (its one-copy lock):
  // without it no session is saved and no snapshot pruned until a later try
  // takes it; none: the folder is this window's.
  std::shared_ptr<config::AppFolderClaim> folder_claim;
  // Notices of files of the application folder set aside before the window
  // was built (a lock file that was no lock), shown with the damaged files
  // the window's own services set aside.
  QStringList app_file_notices;
  // Starts the new process of a restart (argv[0] is the program); none:
  // a detached start of this executable.
  std::function<common::Result<void>(const QStringList& argv)> start_process;
  // How long Clear All Data waits for a running turn to end after stopping
  // it.
  std::chrono::milliseconds clear_data_turn_wait{10'000};
  // Removes a folder of the application folder for Clear All Data (a link
  // as a link); none: std::filesystem::remove_all.
  std::function<void(const std::filesystem::path&)> remove_app_folder;
  // Shows the splash (off for tests that measure the window alone).
  bool show_splash = true;
  // Watches the open project's files while it is open (off for tests that
  // keep the file system's events out of the window).
  bool watch_project_files = true;
  // How long a turn waits for the previous one to end.
  std::chrono::milliseconds turn_lock_wait{90'000};
  // The checks of the Problems list (compile check, spelling, ruff,
  // pyright); none: the real ones over the window's language servers.
  std::function<diagnostics::DiagnosticsChecks(lsp::LSPManager*)> diagnostics_checks;
  // The learning engines behind the suggestion hooks' tracking; none:
  // nothing is tracked.
  std::shared_ptr<assist::project::UserLearningPort> user_learning;
  // Where the suggestion hooks and the refactoring keys push progress;
  // none: nowhere.
  std::shared_ptr<assist::FeatureProgressSink> feature_progress;
  // A stop signal's question about unsaved text answers itself after this
  // long, keeping the text (see on_stop_signal).
  std::chrono::milliseconds stop_question_answer_after{3000};
  // A stop signal's close waits this long for the read of a deletion the
  // user confirmed (its share of the close's 2 s); a close the user asked
  // for waits until the read is over.
  std::chrono::milliseconds stop_deletion_wait{1000};
  // Ends the process at once with status 0 (a further stop signal while the
  // text question is open, once the text is kept); none: _exit(0).
  std::function<void()> end_process_now;
  // Lets the next stop signal end the process from the signal itself, once
  // nothing unsaved is left to keep; none: nothing.
  std::function<void()> end_on_next_stop_signal;
};

class MainWindow : public QMainWindow,
                   public controllers::ControllerHost,
                   public controllers::UiCommandTarget,
                   public StartupPresentation,
                   public ProjectCallbacks,
                   public watcher::FileWatcherHost {
  Q_OBJECT
 public:
  // Throws StartupError when the application folder is not writable or the
  // engine cannot be built.
  explicit MainWindow(MainWindowOptions options);
  ~MainWindow() override;

  // Runs the GUI main loop until the window is closed.
  int mainloop();
  // Runs callback on the UI thread after delay_ms; callable from any thread.
  common::UiScheduler::TimerId after(int delay_ms, std::function<void()> callback);

  // Shows the update notice for an update-check result record.
  // The update dialog for a check's result (found at start-up or asked for).
  void show_update_notification(const nlohmann::ordered_json& update_info);
  // Runs one update check on a worker, then shows its result in the dialog.
  void open_update_dialog();
  // Runs one update check on a worker and hands its result to `done` on the
  // UI thread.
  void run_update_check(std::function<void(const nlohmann::ordered_json&)> done);

  // --- ports for workers and controllers ---
  turn::AgentUiPort& agent_ui();
  std::shared_ptr<agent::WindowMirror> window_mirror() const { return mirror_; }
  agent::WorkerThreads& workers() { return *workers_; }
  controllers::ControllerFacade& controller_facade() { return *controllers_; }
  WindowCoreServices& services() { return *services_; }
  // What the menus, the key chords and the editor's own keys run.
  WindowCommands& window_commands();
  // The editor as the assistance features see it (null before the layout).
  assist::EditorPort* editor_port() const;
  // The tracking and project-aware suggestion hooks (null before the
  // layout); no key opens their window yet.
  assist::project::IntelligentSuggestionHooks* suggestion_hooks() const { return suggestion_hooks_.get(); }
  // The process-wide operation tracker, taken while the window is built.
  // No road of the window reports through it; the chat controller's
  // progress road does.
  tracking::AIOperationTracker* progress_tracker = nullptr;

  // --- ControllerHost / WindowServices ---
  workspace::FileManager* file_manager() const override;
  QPlainTextEdit* editor_widget() const override { return editor_text; }
  bool show_status_message(const QString& text, turn::MessageType type) override;
  bool write_chat_line(const QString& text, const QString& tag) override;
  bool show_info_box(const QString& title, const QString& text) override;
  engine::AIEngine* ai_engine() const override;
  QString app_dir() const override { return app_dir_; }
  void update_chat(const QString& text, const QString& tag) override;
  void post_chat_line(const QString& text, const QString& tag) override;
  std::weak_ptr<workspace::ChatStatusSink> chat_status_sink() override;
  panels::TerminalView* terminal_view() override;
  panels::BottomPanels* panel_manager() override;
  // The Problems list checked again after the analysis settings changed.
  void _refresh_diagnostics_after_settings_change() override;
  void set_stop_button_visible(bool visible) override;
  session::ChatHistory* chat_messages() override;
  turn::AgentState* agent_state() override;
  void clear_project_chat_state(bool clear_messages) override;
  void save_session() override;
  bool drop_last_exchange() override;
  void focus_chat_input() override;
  void clear_todo_list() override;
  bool send_chat_prompt(const QString& prompt) override;
  AgentRoads agent_roads() override;
  controllers::ModelControlsPort* model_controls() override;
  controllers::ProviderMenuPort* provider_menu_port() override;
  controllers::SettingsWindowPort* settings_window() override;
  controllers::UiCommandTarget* ui_command_target() override { return this; }

  // --- UiCommandTarget (the menu commands'; main_window_editor.cpp) ---
  dialogs::DialogPort& command_dialogs() override { return *dialogs_; }
  config::RecentManager* command_recent_items() override;
  std::optional<QString> current_file() const override { return document_->path(); }
  bool _confirm_discard_unsaved_edits() override;
  bool open_chosen_file(const QString& path) override;
  void bind_editor_file(const QString& path) override;
  void clear_editor_file() override;
  void _set_editor_dirty(bool is_dirty) override;
  void editor_file_written(const QString& path, const workspace::LoadedFileRecord& written) override;
  workspace::TextFileFormat editor_text_format() const override;
  void register_current_file() override;
  SaveGate before_save_to(const QString& path) override;
  QWidget* explorer_tree() override;
  QWidget* line_number_gutter() override;
  void word_wrap_changed(bool wrap) override;
  QWidget* chat_column() override;
  QSplitter* chat_column_paned() override;
  void _show_more_recent() override;
  bool open_folder_command() override { return _open_folder(); }
  void show_open_view() override;

  // --- StartupPresentation ---
  common::UiScheduler& scheduler() override;
  void _place_clamped_paned_sash(DividerKey key, int position) override;
  void set_chat_frame_width(int width) override;
  void _apply_default_divider_positions() override;
  void _apply_startup_window_state() override;
  void _reveal_main_window() override;
  void _dismiss_startup_splash() override;
  void _show_startup_project_dialog_if_needed() override;
  void _schedule_startup_terminal_on_init(int delay_ms = 250) override;
  void _complete_startup_snapshot_restore() override;
  void _handle_startup_snapshot_restore_error(const QString& error) override;

  // --- ProjectCallbacks (the explorer's and the start-up dialog's) ---
  void _on_file_select(const QString& path) override;
  // The session's read restores the project's open file (see
  // SessionWindowPort::restore_open_file).
  bool restore_session_open_file(const QString& path);
  // Opens `path` by `road` (an unreadable open file leaves the editor when
  // it holds nothing unsaved); true when the editor shows it now.
  bool open_by_road(const QString& path, workspace::OpenRoad road);
  void _on_item_deleted(const QString& path, bool is_directory) override;
  bool _open_folder(bool reset_history = true) override;
  common::Result<void> _create_startup_project(const QString& name) override;
  bool open_recent_item(const QString& path, const QString& item_type) override;
  QString _get_next_startup_project_name() override;
  QString _get_startup_projects_root() override;
  // The start-up project dialog while it is open (shown once per run).
  dialogs::StartupProjectDialog* startup_project_dialog() const;

  // --- projects (main_window_projects.cpp) ---
  // Makes `path` the project: the old project's session is saved first,
  // the explorer, the terminal's folder and the editor follow, and the chat
  // becomes the new project's stored chat. False when the folder is
  // refused (nothing changes then).
  bool _activate_project_root(const QString& path, bool clear_history = false,
                              const std::optional<QString>& status_message = std::nullopt);
  void _set_project_terminal_directory(const QString& path);
  static QString _get_user_home_directory();
  // The cleaned name, or the rule it breaks.
  static common::Result<QString> _validate_startup_project_name(const QString& project_name);
  void _handle_startup_project_dialog_closed();
  void _close_folder();
  // The stored entries into the transcript (user lines with restore
  // buttons unless the style says otherwise; the system's entries as its),
  // in slices over the next turns of the event loop (TranscriptRefill): the
  // lines written meanwhile follow them.
  void _replay_chat_messages(std::shared_ptr<const std::vector<session::ChatMessage>> messages,
                             session::ReplayStyle style = session::ReplayStyle::SessionLoad);
  // A stored chat is being read, or the transcript is still being filled
  // with one: a request, a new chat, a clear and the Chat History dialog
  // wait (the status line says so), and another project opens only once it
  // has been read.
  bool chat_loading() const;

  // --- recent items, explorer refreshes, file watcher (main_window_projects.cpp) ---
  void reopen_closed_editor();
  void clear_recent_items();
  void _refresh_sidebar_safe();
  void _schedule_sidebar_refresh_debounced(int delay_ms = 150);
  void _schedule_sidebar_refresh_burst();
  // The file watcher's callbacks (its thread): each only posts.
  void handle_file_watcher_event(const QString& action) override;
  void handle_editor_watcher_event(const QString& action, const QString& file_path,
                                   const std::optional<QString>& content = std::nullopt) override;
  // The user renamed or moved an item in the explorer: the editor follows
  // its file at once. (A move another program makes is never followed.)
  void _on_item_moved(const QString& old_path, const QString& new_path);
  // The one road by which a folder becomes the open project, for every
  // caller (activation, the session at start, a project folder that is
  // back): root, terminal folder, watcher, the sweep of what a crash left
  // in it (session::ProjectOpening), explorer and Problems. False when the
  // folder is refused (nothing changed).
  bool open_project_folder(const QString& folder);
  // No sweep of crash leftovers is queued or running.
  bool leftover_sweeps_idle() const;
  // The project's watcher: started (again) whenever a project opens, when
  // the options allow, and stopped when it closes or its folder goes.
  void start_project_watcher();
  void stop_project_watcher();
  watcher::FileChangeManager* file_watcher() const { return file_watcher_.get(); }
  // The pending explorer refreshes (tests).
  bool sidebar_refresh_pending() const { return _sidebar_refresh_job.has_value(); }
  size_t sidebar_refresh_burst_pending() const { return _sidebar_refresh_jobs.size(); }

  // --- the open file against the disk (main_window_disk.cpp) ---
  // Who looks: the application after it wrote files (the model's turn),
  // the watcher (a change seen on disk), a restore, or the user (a click on
  // the open file).
  using DiskSyncTrigger = workspace::LookTrigger;
  // Follows the open file on disk (workspace::OpenDocument decides): with
  // no unsaved edits the disk's new text is shown (this application's own
  // writes quietly); under unsaved edits the text and its modified state
  // stay, the file is marked changed on disk and the user is told once,
  // with who wrote it when known (a click asks whether to reload); a file
  // deleted on disk keeps its text, counted unsaved. The file is hashed on
  // the disk-check worker; what to do is decided when its answer is back on
  // the UI thread, and an answer that went stale meanwhile (a save, a
  // reload, another file, a later look) is dropped. A look asked for while
  // one is under way replaces it and keeps the weightier trigger.
  void sync_open_file_with_disk(DiskSyncTrigger trigger);
  // A look at the open file is under way (asked for, not answered yet).
  bool open_file_check_pending() const;
  // The editor's open document: its file, what was loaded or saved, its
  // edits and the disk's state.
  const workspace::OpenDocument& open_document() const { return *document_; }
  // Whether the open project's folder is there. When it is gone (renamed or
  // deleted), the first call says so, stops a running turn with that
  // reason, stops the watcher and empties the explorer; false then. A
  // folder that is back is taken up again.
  bool check_project_folder();
  // The project folder found missing, or nothing.
  const std::optional<QString>& missing_project_folder() const { return missing_project_root_; }

  // --- editor file state (main_window_editor.cpp) ---
  // The editor holds text that is nowhere else (the Save, "Geri" and
  // "İleri" buttons show).
  bool editor_dirty() const { return document_->unsaved(); }
  void _editor_save();
  void _editor_undo();
  void _editor_redo();
  void _set_editor_current_file_path(const QString& path);
  void _clear_active_editor_file_state(const EditorClearOptions& options = {});
  void _bind_active_editor_to_file(const QString& file_path, const std::optional<QString>& previous_file = std::nullopt,
                                   bool highlight = true);
  void _refresh_editor_view();
  // The editor takes the stored font family and size, word wrap, line
  // numbers and tab size; Edit > Word Wrap and the status bar's "Spaces"
  // follow. At start and after each Apply of the settings.
  void apply_editor_preferences();
  // How often the editor view was refreshed (tests).
  int editor_view_refreshes() const { return editor_view_refreshes_; }
  QString _get_active_file_path(const QString& fallback = QStringLiteral("untitled.txt")) const;
  QString _get_active_file_name() const;
  // The toolbar label: "Editing:"/"Project:" texts, "New File" and
  // "No Project" only reset the explorer header; others set the label and
  // the menu bar's title.
  void _update_toolbar_label(const QString& text);

  // --- menu commands the window carries out itself (main_window_editor.cpp) ---
  void go_to_file();
  void run_no_debug();
  // Saves the open file and runs it in the terminal with the active
  // interpreter (through the terminal controller).
  void run_file_with_selected_interpreter();

  // --- the command palette (main_window_commands.cpp) ---
  // Raises and focuses the open palette, else builds a fresh one.
  void show_command_palette() override;
  // The open palette (nothing once it is closed).
  dialogs::CommandPalette* command_palette() const;

  // --- the Python interpreter (main_window_interpreter.cpp) ---
  // The status bar's button: discovery on a worker, then the selection
  // dialog.
  void _select_python_interpreter();
  void _create_interpreter_selection_dialog(const std::vector<python::PythonInterpreterInfo>& interpreters);
  // Makes the interpreter the active one: status bar, terminal (restarted
  // on a worker), engine, file manager, run command, colouring, saved file;
  // each step reported in the chat.
  void _apply_python_interpreter(const python::PythonInterpreterInfo& interpreter);
  // The interpreter that runs the user's files: the chosen one, the saved
  // one, else the application's default (each only while its file exists).
  QString _get_active_python_interpreter_path();
  std::optional<QString> _load_saved_interpreter_path();
  void _update_run_commands(const QString& python_path);
  void _update_linting_config(const QString& python_path);
  // The virtual environment dialog over `host` (the main window when none),
  // opened once discovery on a worker has found its base interpreters.
  void _create_virtual_environment(QWidget* host = nullptr);
  dialogs::InterpreterSelectionDialog* interpreter_dialog() const;
  dialogs::VenvDialog* venv_dialog() const;
  std::optional<QString> selected_interpreter() const { return selected_interpreter_; }
  const QString& run_command() const { return run_command_; }

  // --- Clear All Data and restart (main_window_reset.cpp) ---
  // After a yes: a running turn is stopped and waited for, then the
  // application folder's state is deleted, the window reset, and the
  // application restarts 200 ms later.
  void clear_all_data();
  // Starts a new process of the application, then stops the services once
  // and closes this window without saving; a failed start leaves the window
  // open with a warning line.
  void _restart_application();
  bool restart_pending() const { return _restart_after_id.has_value(); }
  bool skip_divider_save() const { return _skip_divider_save; }

  // --- start-up ---
  void _show_startup_splash();
  void _force_complete_startup_presentation();
  void _start_terminal_on_init();
  // Starts the terminal unless it runs.
  void _ensure_terminal_running();
  void _load_session();
  // Says which files of the application the start could not read, and where
  // each was set aside: a warning line each and one box. Once, after the
  // session load has applied what it read.
  void _report_unreadable_app_files();
  // Puts the todo widget at the top of the chat column (retried while the
  // column is missing).
  void _ensure_todo_widget();
  // The todo widget, or null while it does not exist.
  panels::TodoListWidget* chat_todo_widget() const;
  // The chat's todo list (core; exists from start-up).
  tracking::TodoListModel& todo_model() { return *todo_model_; }

  // --- transcript ---
  // A block on a line of its own (see ChatTranscript::update_chat); a user
  // line with a message key gets its restore button. The 1-based start
  // line, or nothing when the write failed.
  std::optional<int> _update_chat(const QString& text, const QString& tag,
                                  const std::optional<QString>& message_key = std::nullopt);
  void _append_to_chat(const QString& text, const QString& tag = QStringLiteral("ai"));
  void _play_notification_sound();
  // Empties the transcript (the start-up lines before the first request).
  void _cleanup_initial_system_messages();
  // The restore button of a user line.
  void _restore_to_message(const QString& message_key);

  // --- sessions (main_window_sessions.cpp) ---
  // The toolbar's "Chat History": the conversations of the project's stored
  // chat, to load or delete.
  void _show_chat_history();
  dialogs::ChatHistoryDialog* chat_history_dialog() const;
  // The dialog over a listing the sessions read.
  void open_chat_history_dialog(const session::HistoryListing& listing);
  // The session store behind the hooks; nothing with stand-in hooks.
  session::SessionManager* session_manager() const;
  // A road of the window changes the chat: the chat's owner decides, and
  // `apply` runs now, once what holds it is over, or never (the user is
  // told why). False when it was refused.
  bool submit_chat_change(session::ChatChange change, std::function<void()> apply);
  // True, and the user told why, when the chat's owner would not take the
  // change now.
  bool chat_change_refused(session::ChatChange change);
  // The close: when the chat could be saved nowhere, asks whether to close
  // anyway (its text can still be copied from the chat panel until then).
  bool _confirm_chat_loss();
  // The close: a deletion the user confirmed in Chat History whose read is
  // under way is finished (read awaited at most `limit`, none: until it is
  // over) and applied before the close's save. Before the close has begun
  // its failure is shown as any failed deletion's is; once it has begun,
  // the log says so.
  void finish_deletion_before_close(std::optional<std::chrono::milliseconds> limit);
  // The start-up load's model step: the menu, its list, the engine and the
  // selectors follow the stored model.
  void _apply_session_model(const QString& model);
  // The real session hooks over this window's port.
  std::shared_ptr<WindowSessionHooks> make_session_hooks();

  // --- settings, prompts and themes (main_window_settings.cpp) ---
  // The toolbar's Settings button, the prompt dialog's save, and the menu
  // bar's Dark Theme and Toggle Theme: each through the settings controller.
  void open_settings_dialog();
  // The prompt dialog; while one is open, it is raised instead (it edits a
  // copy of the prompts, and a second copy's Save would undo the first's).
  // Save reloads every prompt user.
  void open_prompt_dialog();
  // The account dialog, one at a time as the prompt dialog; signing in or
  // out refreshes the profile caption and, under Auto Model, resolves the
  // model again.
  void open_profile_dialog();
  // The open prompt and account dialogs, or null.
  dialogs::PromptDialog* prompt_dialog() const;
  dialogs::ProfileDialog* profile_dialog() const;
  void on_prompt_config_changed();
  void toggle_dark_theme();
  void toggle_light_theme();
  // The open settings dialog, or null.
  dialogs::SettingsDialog* settings_dialog() const;
  // What the window does when settings are applied, for the parts that
  // build it: each stays null until its part sets it, and the settings
  // application skips it meanwhile.
  struct SettingsFollowers {
    // Drops the cached project understanding (the window's and the
    // suggestion engines').
    std::function<void()> clear_project_context_caches;
  };
  SettingsFollowers settings_followers;

  // --- status line ---
  void show_message(const QString& message, const QString& msg_type = QStringLiteral("info"));
  void show_message(const QString& message, turn::MessageType type);
  void _arm_status_message_reset(int delay_ms = 4000);
  void _clear_status_message();
  void _show_info(const QString& title, const QString& message);

  // --- chat input ---
  void _show_chat_placeholder();
  void _clear_chat_placeholder();
  bool _is_chat_placeholder_showing() const;
  void _enable_chat_input();
  void _disable_chat_input();
  void _handle_enter();
  void _handle_chat_plus_click();
  // Ctrl+V: a clipboard image is attached as PNG (true: no text is pasted).
  bool _on_paste();
  bool _set_attached_image(const QImage& image, const QByteArray& image_bytes,
                           const QString& label_text = QStringLiteral("Image Attached"));
  void _clear_attached_image();
  QStringList _get_chat_mode_options() const;
  // Pops the role selector up under the mode label (nothing while locked);
  // the menu is kept in chat_mode_menu() until it closes.
  void _show_chat_mode_selector_menu();
  QMenu* chat_mode_menu() const;
  void _on_chat_mode_change(const QString& selected = QString());
  QString _get_selected_chat_role_selection() const;
  QString _get_chat_mode_footer_text() const;
  QString _get_chat_model_footer_text() const;
  void _refresh_chat_input_footer();

  // --- send road ---
  void _send_chat();
  QString _get_last_assistant_response_text() const;
  bool _reset_completion_state_for_new_user_turn(const QString& prompt = QString());
  void _show_ai_context_debug();

  // --- questions ---
  // Any thread: logs the question and posts its display.
  void _handle_ai_question(const tracking::QuestionRequest& request);
  void _display_ai_question(const tracking::QuestionRequest& request);
  // A question a reply asked: "🤔 {question}" and its buttons (replacing
  // any question on screen).
  void _display_interactive_question(const QString& question, const std::vector<tracking::UserOption>& options);
  // An option button: the manager's current question (when one is shown)
  // gets the answer, and the option id is sent as the next request.
  void _submit_option_response(const QString& question_id, const QString& option_id);
  QFrame* active_question_frame() const;
  std::optional<QString> current_question_id() const { return _current_question_id; }

  // --- header buttons and text controls ---
  void _on_chat_clear_btn_click();
  void _on_editor_clear_btn_click();
  bool chat_clear_confirm_armed() const;
  bool editor_clear_confirm_armed() const;
  void _clear_chat();
  void _start_new_chat();
  // False when the stop of this turn was already pressed.
  bool _stop_chat();
  // A turn is on its way as the user sees it: the input is locked or Stop
  // shows.
  bool turn_on_its_way() const;
  // A turn's last post ran (its tail is over): the turn is settled, and the
  // chat's changes that waited for it go ahead.
  void on_turn_over();
  void clear_editor_only();
  // The editor's context menu at a position of the editor (kept in
  // editor_context_menu() until it closes).
  void _editor_context_menu(const QPoint& pos);
  QMenu* editor_context_menu() const;

  // --- chat state ---
  agent::TurnServices& turn_services() { return *turn_services_; }
  // The turn lock (tests hold it to make a turn wait).
  std::mutex& turn_lock();
  const std::optional<QString>& attached_image_b64() const { return attached_image_b64_; }
  const QPixmap& attached_image_preview() const { return attached_image_preview_; }

  // --- terminal output (Part of the agent turn's services) ---
  // Any thread: from a worker the line queues for the 50 ms poll; on the UI
  // thread it goes, while no terminal command is active, to chat_add_output.
  void add_output_message(const QString& text, const QString& tag = QStringLiteral("output"));
  void _schedule_terminal_output_queue_poll();
  // Cancels the per-command idle timers and the follow-up deadline and
  // empties the output buffers, the command order, the parked follow-up and
  // the finalised commands.
  void _reset_terminal_followup_state();

  // --- editor ---
  // An edit of the editor's text: restarts the colouring, diagnostics and
  // Python analysis debounces and follows the dirty flag. A key release
  // that leaves the text as it was is no edit.
  virtual void _on_editor_change();
  virtual void _update_cursor_position();
  void _apply_selection_colors();
  EditorChangeDebounce& editor_change_debounce() { return *editor_debounce_; }

  // --- toolbar model controls (main_window_models.cpp) ---
  // Lists the models on a worker; the menu reads "Loading..." until they
  // arrive, then the controls are refreshed for the selection.
  void _load_models();
  // The model menu's handler (also the start-up check's).
  void _on_model_change(const QString& model_name);
  // 500 ms after the layout: "Auto Model" is resolved (once the list has
  // arrived when it had not yet).
  void _check_auto_model_on_startup();
  // Any thread: the concrete model behind `model_text` (the selection
  // record's when none is given).
  QString _resolve_effective_model_name(const std::optional<QString>& model_text = std::nullopt) const;
  void _apply_context_selector_for_model(const QString& model_text);
  void _apply_max_tokens_selector_for_model(const QString& model_text);
  // The menu's model when none is given.
  void _refresh_model_profile_control_state(const std::optional<QString>& model_text = std::nullopt);
  void _refresh_temperature_control_state(const std::optional<QString>& model_text = std::nullopt);
  void _on_context_length_change_combined(const QString& selected);
  void _on_max_tokens_change_combined(const QString& selected);
  void _on_temperature_preview(int step);
  // A mouse release on the slider: stores `ai_temperature` (not for Auto
  // Model or a Kimi model, whose value is restored instead).
  void _commit_temperature_setting();
  void _refresh_profile_toolbar_state();
  // Any thread: the account dialog's session-changed callback.
  void _queue_profile_session_sync();
  void _sync_profile_session_state();
  // Any thread: the budgets of the turn, over the selection record.
  std::pair<int64_t, int64_t> _get_chat_history_window_sizes(
      int64_t ctx_tokens = 0, const QString& fidelity_mode = QStringLiteral("balanced")) const;
  nlohmann::ordered_json _trim_chat_history_with_anchor(const nlohmann::ordered_json& messages,
                                                        int64_t window_size) const;
  int64_t _get_prompt_budget_chars(const QString& budget_type, int64_t ctx_tokens = 0) const;
  // The entries of the model menu.
  const QStringList& available_models() const { return available_models_; }

  // --- window services (main_window_models.cpp) ---
  // Opens the file the agent changed last (a project file only), at line 1
  // without taking the focus, reloading it when it is the open one.
  void _open_last_modified_file(const QString& file_path);
  // Opens `path` when it is not the open file (the open one is not read
  // again), puts the caret at the line (at least 1) and column (at least 0,
  // in characters; past the end: the line's end), scrolls to it, focuses the
  // editor if asked and flashes the line (#2a2d2e) for 1200 ms. The jump is
  // repeated 30 ms later, for a file that was still loading.
  virtual void open_file_at(const QString& path, int line, int column = 0, bool focus_editor = true);
  // Whether the jump's line flash is shown (tests).
  bool problem_jump_flash_shown() const;
  // Marks the editor's lines first..last (from 1; clamped) as the last
  // change (#2d5a2d, text #ffffff) for 6 s, scrolls there, puts the cursor
  // at its start and focuses the editor when asked. A new mark replaces
  // the old one.
  void highlight_editor_change(int first, int last, bool focus_editor);
  // The lines marked as the last change, or nothing (tests).
  std::optional<std::pair<int, int>> editor_change_highlight() const;
  // The transcript's apply buttons, the automatic application of a reply's
  // code and the traceback report (main_window_reply_apply.cpp). Built on
  // first use; nothing in the window uses them.
  agent::ReplyApplyActions& reply_apply_actions();
  // Removes the project's empty folders (never the root, never inside a
  // folder that snapshots skip); how many went.
  int _cleanup_empty_dirs();

  // --- the Problems list (main_window_problems.cpp) ---
  // The bottom notebook (Problems, Output, Debug).
  panels::PanelManager* bottom_panel_manager() const;
  // The diagnostics pipeline behind the Problems list.
  diagnostics::DiagnosticsController& diagnostics_controller() { return *diagnostics_; }
  void _refresh_diagnostics_after_file_open();
  void _refresh_diagnostics_after_save();
  void _refresh_diagnostics_after_ai();
  // Drops the Problems rows of files that no longer exist (after a session
  // load and the explorer's Refresh).
  void _validate_problems_after_session_load();
  // A Problems row's request into the chat input, not sent: after the text
  // already there, or in place of the placeholder; a locked input is made
  // writable (the send button keeps its state).
  void _put_problem_into_chat_input(const QString& payload);

  // --- shutdown ---
  // The close handler: asks about unsaved text (Cancel keeps the window),
  // then the close road: save (unless a restart is under way or the session
  // was never loaded), prune, the one-time shutdown, then the window closes
  // and the main loop ends.
  void quit_app();
  // Whether the close road has run (or a restart ended the window).
  bool closing() const { return close_.closing(); }

  // --- stop signals and recovered text (main_window_stop.cpp) ---
  // One stop signal (SIGTERM, SIGINT), on the UI thread. The first closes
  // the window as a close would, but its question about unsaved text
  // answers itself after options.stop_question_answer_after by keeping the
  // text (saved into its file where the disk still holds what the editor
  // loaded, otherwise a recovery copy); Cancel keeps the window. A signal
  // after that Cancel keeps the text and closes without asking; one while
  // the question is open keeps the text and ends the process at once. Other
  // modal dialogs are closed first (their Cancel).
  void on_stop_signal();
  // Keeps unsaved text without asking, then runs the close road; when the
  // text cannot be kept anywhere the window stays and says so. Nothing once
  // the window is closing.
  void close_keeping_unsaved_text();
  // Offers the text of earlier stops' recovery copies, one at a time
  // (scheduled after the session load, and again while a question is up),
  // each once in a run and never while its text is in the editor. With
  // `only`, just those of these names (copies a sweep of crash leftovers
  // made).
  void offer_recovered_text(const std::optional<QStringList>& only = std::nullopt);
  // Start-up questions come one at a time, recovered texts first: before
  // the start-up restore question, an offer that is up is answered first and
  // the copies not offered yet are offered. False when the window is
  // closing meanwhile (nothing more is asked).
  bool before_startup_restore_question();
  // The offers that waited for the editor's recovered text (saved or
  // discarded now) come a moment later.
  void offer_waiting_recovered_text();
  // What the editor last loaded from or wrote to the open file.
  std::optional<workspace::LoadedFileRecord> open_file_record() const;
  int stop_signals_handled() const { return stop_signals_handled_; }
  // Where the close a stop signal started stands (tests).
  session::CloseState close_state() const { return close_.state(); }
  // Stops every timer, service and worker once; later calls do nothing.
  void _shutdown_runtime_resources();

  // --- state, read by tests and the session code ---
  bool main_window_revealed() const { return _main_window_revealed; }
  QWidget* startup_splash() const { return _startup_splash.data(); }
  bool startup_terminal_started() const { return _startup_terminal_started; }
  bool runtime_shutdown_complete() const { return _runtime_shutdown_complete; }
  bool divider_positions_user_modified() const { return _divider_positions_user_modified; }
  bool skip_save_on_quit() const { return _skip_save_on_quit; }
  void set_skip_save_on_quit(bool skip) { _skip_save_on_quit = skip; }
  bool terminal_output_poll_armed() const { return _terminal_output_ui_after_id.has_value(); }
  PanedSplitter* paned(DividerKey key) const;
  // The window was revealed and every pane has reached at least its
  // minimum size: only then are its pane sizes and geometry the user's
  // layout, worth saving.
  bool window_laid_out() const;
  RequestedSizeFrame* chat_frame_widget() const { return chat_frame; }
  // The divider drag of the three paned windows.
  SashDrag* sash_drag() const { return sash_drag_; }

  // --- widgets (created by setup_ui; names as the layout gives them) ---
  QFrame* toolbar = nullptr;
  QLabel* toolbar_label = nullptr;
  QPushButton* add_models_btn = nullptr;
  ValueMenuButton* model_menu = nullptr;
  QCheckBox* auto_apply_cb = nullptr;
  ValueMenuButton* ctx_len_menu = nullptr;
  ValueMenuButton* max_tokens_menu = nullptr;
  QLabel* temp_label = nullptr;
  TemperatureSlider* temperature_slider = nullptr;
  QPushButton* profile_btn = nullptr;
  QPushButton* settings_btn = nullptr;
  QPushButton* prompts_btn = nullptr;
  QPushButton* chat_history_btn = nullptr;
  QFrame* main_container = nullptr;
  PanedSplitter* main_paned = nullptr;
  PanedSplitter* left_panel = nullptr;
  PanedSplitter* center_panel = nullptr;
  QFrame* explorer_frame = nullptr;  // also the sidebar frame
  panels::Sidebar* sidebar = nullptr;
  QFrame* terminal_frame = nullptr;
  panels::TerminalPanel* terminal_panel = nullptr;
  QFrame* editor_frame = nullptr;
  QFrame* editor_header = nullptr;
  // The header's state: a shorter wording where the header is narrow.
  ShorteningLabel* editor_label = nullptr;
  QFrame* editor_clear_btn_slot = nullptr;
  QPushButton* editor_clear_btn = nullptr;
  QPushButton* editor_save_btn = nullptr;
  QPushButton* editor_undo_btn = nullptr;
  QPushButton* editor_redo_btn = nullptr;
  QFrame* editor_container = nullptr;
  editor::LineNumbers* line_numbers = nullptr;
  QPlainTextEdit* editor_text = nullptr;
  QScrollBar* editor_scroll = nullptr;
  RequestedSizeFrame* bottom_panel_host = nullptr;
  RequestedSizeFrame* chat_frame = nullptr;
  QFrame* chat_header = nullptr;
  QFrame* chat_header_left_actions = nullptr;
  QPushButton* new_chat_btn = nullptr;
  QFrame* chat_clear_btn_slot = nullptr;
  QPushButton* clear_chat_btn = nullptr;
  QPushButton* stop_chat_btn = nullptr;
  QFrame* chat_container = nullptr;
  QFrame* chat_middle_frame = nullptr;
  QGridLayout* chat_middle_grid = nullptr;
  chat::ChatTranscript* chat_history = nullptr;
  QScrollBar* chat_scroll = nullptr;
  QFrame* image_preview_frame = nullptr;
  QLabel* image_preview_label = nullptr;
  QLabel* image_preview_caption = nullptr;
  QPushButton* remove_image_btn = nullptr;
  QFrame* input_frame = nullptr;  // also the chat input container
  QFrame* chat_input_surface = nullptr;
  chat::ChatInput* chat_entry = nullptr;
  QFrame* chat_input_footer = nullptr;
  QPushButton* chat_plus_btn = nullptr;
  QLabel* chat_mode_button = nullptr;
  QLabel* chat_model_label = nullptr;
  QPushButton* send_btn = nullptr;
  QFrame* status_bar = nullptr;
  QFrame* status_right_container = nullptr;
  std::map<QString, QWidget*> status_items;
  MenuBar* menu_bar = nullptr;
  editor::SyntaxHighlighter* highlighter = nullptr;

  // Chat input fields.
  const QString _chat_placeholder_text = QStringLiteral("Ask anything");
  const QString _chat_placeholder_fg = QStringLiteral("#666666");
  const QString _chat_normal_fg = QStringLiteral("#f3f3f3");
  bool _chat_input_locked = false;
  // The role selector's label ("Auto" at start).
  QString chat_mode_var = QStringLiteral("Auto");

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class AgentUiTarget;
  class ChatPanelTarget;
  class ModelControlsTarget;
  class ProjectOpenTarget;
  class ProviderMenuTarget;
  class SessionPortTarget;
  class RefillTarget;
  class SettingsWindowTarget;
  class TranscriptSink;
  class DiagnosticsTarget;
  class FileRoadsTarget;
  class ReplyApplyTarget;
  using TimerId = common::UiScheduler::TimerId;

  void setup_ui();
  // The open file's roads over the document and the window's target.
  void build_file_roads();
  void build_toolbar();
  void build_body();
  QWidget* build_editor_column();
  void build_chat_column();
  QSpacerItem* add_clear_slot(QHBoxLayout* header, const QString& button_name, QFrame*& slot, QPushButton*& button);
  void build_chat_panel_services();
  agent::ChatPanelPort* chat_panel_port();
  void install_editor_text_controls();
  void set_input_controls_locked(bool locked);
  void drop_question_frame();
  // Replaces the question on screen: its line, then its buttons.
  void show_question(const tracking::QuestionRequest& request);
  void build_status_bar();
  void build_menu_bar();
  void start_python_version_probe();
  void drain_terminal_output_queue();
  // Drains the output queue now unless a poll is already due at once.
  void wake_terminal_output_drain();
  // Routes a line by the command it belongs to (empty: none was running).
  void handle_output_line(const QString& text, const QString& tag, const QString& command);
  // The terminal panel joined to the terminal controller and the pane.
  void wire_terminal_panel();
  void reapply_pending_dividers(PanedSplitter* only);
  // The divider drag for the three paned windows; a completed drag marks
  // the layout as the user's.
  void install_sash_drag();
  // One jump of open_file_at; false when the position could not be set.
  bool jump_to_position(int line, int column, bool focus_editor, bool restart_flash);
  // The application's default interpreter (python3 on PATH).
  static QString default_python_interpreter();
  // Applies the interpreter, then runs `then` (after the terminal's
  // restart, which runs on a worker).
  void apply_interpreter(const python::PythonInterpreterInfo& interpreter, std::function<void()> then);
  void finish_interpreter_apply(const python::PythonInterpreterInfo& interpreter,
                                const std::optional<terminal::InterpreterApplyResult>& terminal,
                                const std::function<void()>& then);
  void open_venv_dialog(QWidget* host, const std::vector<python::PythonInterpreterInfo>& bases);
  // Runs the interpreter discovery on a worker and hands its list (or its
  // failure text) to `done` on the UI thread; false when no worker starts.
  using DiscoveryDone = std::function<void(const std::vector<python::PythonInterpreterInfo>& found,
                                           const QString& failure)>;
  bool discover_interpreters_then(const std::string& thread_name, DiscoveryDone done);
  // Clear All Data once no turn runs.
  void run_clear_all_data();
  // The window's resets after the file work (steps that may fail end the
  // command).
  void reset_window_after_clear();
  void cancel_timer(std::optional<TimerId>& slot);
  // Whether the editor holds text that is nowhere else (its document told
  // of the editor's modified state first).
  bool has_unsaved_edits();
  // The editor header's mark of unsaved text.
  void update_unsaved_mark();
  // The dirty flag (and so the Save, "Geri" and "İleri" buttons) from the
  // editor's modified state: set while the text differs from the file (an
  // undo back to it clears it); an empty buffer without a file is clean.
  void sync_editor_dirty();
  // Takes the editor's text as seen: a later key release counts as an edit
  // only when the text changed after this.
  void mark_editor_text_seen();
  // Whether the text changed since it was last seen (and takes it as seen).
  // Never reads the text: a key in a file of millions of characters costs
  // what the key does.
  bool take_editor_text_change();
  // The open file's path (none: an untitled buffer or no editor file).
  const std::optional<QString>& open_path() const { return document_->path(); }
  // The one place the open file changes: the document, the file manager,
  // the agent's mirror, the editor's property and the explorer's highlight
  // follow it.
  void open_path_changed();
  // The recovery copy that held the editor's text goes: the text was saved,
  // or the user discarded it.
  void drop_recovery_copy();
  // The disk-check worker's answer for `ticket`, back on the UI thread.
  void finish_open_file_check(uint64_t ticket, workspace::DiskComparison disk);
  void on_project_folder_missing(const QString& root);
  // The explorer's header: "Explorer", or "Folder missing" while the
  // project folder is gone.
  QString explorer_header_text() const;
  // One more explorer refresh and open-file check 600 ms after the last
  // watcher event: events the watcher dropped as too close to an earlier
  // one of the same file are seen then. (A move of the open file by
  // another program is never followed: the look finds the path empty.)
  void schedule_watch_settle();
  // Shows the line ending and the encoding of the open file as read or last
  // written ("LF" and "UTF-8" without a file), and its language, in the
  // status bar.
  void show_line_ending(const std::optional<QString>& path);
  // The recent items, newest first (none without a recent manager).
  std::vector<config::RecentItem> recent_items_now() const;
  void flush_engine_notices();
  // Hands the editor, its port, the timers, the engine and the language
  // servers to the completion keys.
  void attach_editor_completion();
  // Builds the suggestion hooks over the editor and the open project.
  void attach_project_suggestions();
 public:
  // The editor's refactoring keys (Ctrl+R, Ctrl+Alt+R), built on first use.
  controllers::EditorRefactoringController& editor_refactoring();

 private:
  void build_editor_debounce();
  // The bottom notebook in its host and the diagnostics behind Problems.
  void build_bottom_panels();
  // The model controls, the Profile tooltip and the footer after the model
  // list arrived or a model change ended.
  void after_model_list_loaded();
  void after_model_change();
  void refresh_model_toolbar(const QString& model);

  QObject* editor_viewport_ = nullptr;
  std::unique_ptr<controllers::EditorTextPort> editor_port_;
  std::shared_ptr<assist::FeatureProgressSink> suggestion_progress_;
  std::unique_ptr<assist::project::IntelligentSuggestionsView> suggestion_popup_;
  std::unique_ptr<assist::project::IntelligentSuggestionHooks> suggestion_hooks_;
  MainWindowOptions options_;
  QString app_dir_;
  std::shared_ptr<WindowTimers> timers_;
  std::shared_ptr<dialogs::DialogPort> dialogs_;
  // The window's side of the sessions' port; declared before the hooks,
  // which hold on to it until the shutdown.
  std::unique_ptr<SessionPortTarget> session_port_;
  std::shared_ptr<WindowSessionHooks> session_;
  // The stored todo list, kept as it was read until the todo widget lands.
  nlohmann::ordered_json session_todo_data_;
  // The model the session load applied ("" before it).
  QString session_model_;
  QPointer<dialogs::ChatHistoryDialog> chat_history_dialog_;
  QPointer<dialogs::CommandPalette> command_palette_;
  std::shared_ptr<TooltipService> tooltip_manager_;
  std::shared_ptr<EditorCompletion> completion_manager_;
  std::unique_ptr<controllers::EditorRefactoringController> refactoring_;
  std::unique_ptr<WindowCoreServices> services_;
  std::unique_ptr<controllers::ControllerFacade> controllers_;
  std::unique_ptr<WindowCommands> commands_;
  std::shared_ptr<agent::WindowMirror> mirror_;
  std::unique_ptr<AgentUiTarget> agent_ui_target_;
  std::unique_ptr<ChatPanelTarget> chat_panel_target_;
  // The todo list outlives the turn that marks it and the widget that
  // shows it.
  std::unique_ptr<tracking::TodoListModel> todo_model_;
  std::unique_ptr<controllers::TodoWidgetAttacher> todo_attacher_;
  std::unique_ptr<agent::TurnServices> turn_services_;
  std::unique_ptr<ModelControlsTarget> model_controls_;
  std::unique_ptr<ProviderMenuTarget> provider_menu_;
  std::unique_ptr<SettingsWindowTarget> settings_window_;
  QPointer<dialogs::SettingsDialog> settings_dialog_;
  QPointer<dialogs::PromptDialog> prompt_dialog_;
  QPointer<dialogs::ProfileDialog> profile_dialog_;
  std::shared_ptr<ProfileSessionSource> profile_sessions_;
  std::unique_ptr<agent::ChatSendRoad> send_road_;
  std::unique_ptr<TwoStepClearButton> chat_clear_button_;
  std::unique_ptr<TwoStepClearButton> editor_clear_button_;
  std::unique_ptr<controllers::WindowAgentUiPort> agent_ui_;
  std::shared_ptr<TranscriptSink> transcript_sink_;
  std::unique_ptr<agent::WorkerThreads> workers_;
  // Built on first use (shared: defined in main_window_reply_apply.cpp
  // alone); gone before the workers and the turn.
  std::shared_ptr<ReplyApplyTarget> reply_apply_target_;
  std::shared_ptr<agent::ReplyApplyActions> reply_apply_;
  // The bottom notebook, a widget of the editor column (the widget tree owns
  // it); its problem lists are shared with the model's turn.
  QPointer<panels::PanelManager> bottom_panels_;
  std::shared_ptr<diagnostics::ProblemBuckets> problem_buckets_;
  std::unique_ptr<diagnostics::DiagnosticsWindowPort> diagnostics_target_;
  std::unique_ptr<diagnostics::DiagnosticsController> diagnostics_;
  std::vector<agent::TranscriptNotice> pending_notices_;
  // Stored chats shown again in slices; built with the transcript.
  std::unique_ptr<RefillTarget> refill_target_;
  std::unique_ptr<agent::TranscriptRefill> refill_;
  bool app_file_notices_reported_ = false;

  // Start-up presentation.
  bool _main_window_revealed = false;
  QPointer<QWidget> _startup_splash;
  std::optional<TimerId> _startup_force_complete_after_id;
  std::optional<TimerId> _startup_terminal_after_id;
  bool _startup_terminal_started = false;
  // Divider positions to keep while the window reaches its final geometry
  // (until the user moves a divider).
  std::map<DividerKey, int> pending_dividers_;
  QSet<PanedSplitter*> reapplying_;
  bool _divider_positions_user_modified = false;
  bool _skip_divider_save = false;
  SashDrag* sash_drag_ = nullptr;

  // The interpreter choice.
  std::optional<QString> selected_interpreter_;
  std::optional<python::PythonInterpreterInfo> active_python_interpreter_;
  QString run_command_;
  QPointer<dialogs::InterpreterSelectionDialog> interpreter_dialog_;
  QPointer<dialogs::VenvDialog> venv_dialog_;

  // Clear All Data and the restart.
  bool clear_data_running_ = false;
  std::optional<TimerId> _restart_after_id;
  // The line flash of open_file_at and its removal.
  std::optional<TimerId> problem_jump_clear_id_;
  // The removal of the last change's mark.
  std::optional<TimerId> editor_change_clear_id_;

  // The start-up project dialog: shown at most once per run.
  QPointer<dialogs::StartupProjectDialog> startup_project_dialog_;
  bool _startup_project_dialog_shown = false;
  // The box naming damaged files is due or open: the start-up project
  // dialog waits for it.
  bool unreadable_files_box_pending_ = false;
  bool startup_project_dialog_deferred_ = false;

  // The editor's open document: the open file (copied to the file
  // manager, the mirror and the editor), what was loaded or saved, the
  // edits and the disk's state. The window keeps nothing of its own about
  // it.
  std::unique_ptr<workspace::OpenDocument> document_;
  // Every road of text into and out of the editor decides there; the
  // window's side of it is the target.
  std::unique_ptr<FileRoadsTarget> file_roads_target_;
  std::unique_ptr<workspace::OpenFileRoads> roads_;
  // Hashes the open file off the UI thread (sync_open_file_with_disk);
  // stopped at shutdown.
  std::unique_ptr<workspace::DiskCheckWorker> disk_checks_;
  std::optional<TimerId> watch_settle_job_;
  std::optional<QString> missing_project_root_;
  // Whether the text changed since a load, a save or the last key release
  // took it as seen, and a number that moves with every change of the text
  // (both from the document's change signal, leaving out the colouring
  // passes, which fire it too without touching the text).
  bool editor_touched_ = false;
  quint64 editor_text_generation_ = 0;
  // The text the checkers were last given, while it is the editor's text
  // (generation as above); null once the text changed.
  QString editor_text_for_checks_;
  quint64 editor_text_for_checks_generation_ = 0;
  QMetaObject::Connection editor_change_connection_;
  int editor_view_refreshes_ = 0;
  // The project's file watcher, while one runs (start_project_watcher).
  std::unique_ptr<watcher::FileChangeManager> file_watcher_;
  // While the watcher runs: the file an open file reached through a link
  // names (the watcher sees the project's folders only).
  std::unique_ptr<watcher::LinkTargetWatch> link_watch_;
  // The link watch follows the open file while a watcher runs.
  void follow_linked_open_file();
  // The road that opens projects, with its sweeps of crash leftovers (made
  // before the window: leftovers changed before that are a crash's).
  std::unique_ptr<ProjectOpenTarget> project_open_target_;
  std::unique_ptr<session::ProjectOpening> project_opening_;
  // Recovery copies offered in this run.
  QSet<QString> offered_recovery_copies_;
  // A recovered-text offer is up (its box is open).
  bool recovered_offer_up_ = false;
  // Offers wait while the editor holds a recovered text; they come once it
  // was saved or discarded.
  bool offers_wait_for_editor_ = false;

  // Shutdown.
  bool _runtime_shutdown_complete = false;
  bool _skip_save_on_quit = false;
  // The close, as the close button, File > Exit and stop signals drive it.
  session::CloseSequence close_;
  bool splash_dismissal_logged_ = false;
  // The session load ran: before it, a close saves and prunes nothing (the
  // window holds no session yet, and saving would replace the stored one).
  bool session_load_ran_ = false;

  // How many stop signals were handled.
  int stop_signals_handled_ = 0;
  // The close road once the unsaved text is settled.
  void run_close_road();
  // The first stop signal's close, once no modal dialog is open.
  void close_for_stop_signal();
  // Keeps the unsaved text (saved or copied); false, with the reason in
  // the chat, when it could not be kept anywhere.
  bool keep_unsaved_text();
  // A further signal came while a question was open: the text is kept and
  // the process ends at once (the window stays when it cannot be kept).
  void keep_unsaved_text_and_end();

  // Terminal output and follow-ups (the agent turn fills these).
  agent::OutputLineQueue _terminal_output_ui_queue;
  // Lines taken from the queue and not yet routed: a poll stops after a time
  // budget and the next one comes at once while lines wait.
  std::deque<agent::OutputLine> _terminal_output_backlog;
  // The last drain found no line: the next one is drained at once; while
  // lines keep coming, the 50 ms poll takes them together.
  std::atomic<bool> _terminal_output_quiet{true};
  std::optional<TimerId> _terminal_output_ui_after_id;
  std::map<QString, QStringList> _terminal_output_buffers;
  QStringList _terminal_output_command_order;
  std::map<QString, TimerId> _terminal_watchdog_after_ids;
  std::optional<nlohmann::ordered_json> _terminal_pending_followup;
  std::optional<TimerId> _terminal_followup_deadline_after_id;
  QSet<QString> _terminal_finalized_commands;

  // Debounces and other window timers.
  std::unique_ptr<EditorChangeDebounce> editor_debounce_;
  std::optional<TimerId> _sidebar_refresh_job;
  std::vector<TimerId> _sidebar_refresh_jobs;
  std::optional<TimerId> _status_message_after_id;

  // Model controls.
  QStringList available_models_;
  // The start-up Auto Model check came before the model list.
  bool _auto_model_check_waiting = false;

  // Chat panel state.
  std::optional<QString> attached_image_b64_;
  QPixmap attached_image_preview_;
  QPointer<QFrame> _active_question_frame;
  std::optional<QString> _current_question_id;
  QPointer<QMenu> _chat_mode_menu;
  QPointer<QMenu> _editor_text_menu;
  QSpacerItem* chat_clear_trailing_ = nullptr;
  QSpacerItem* editor_clear_trailing_ = nullptr;
};

}  // namespace zelo::ui::window
