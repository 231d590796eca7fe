#pragma once
// What the session load and save need of the window. The window implements
// it (ui/controllers/window_session); tests implement it with a recording
// fake. Every call is made on the UI thread, except chat_copy() and the
// snapshot section, which any thread may make.
//
// set_chat() makes the chat in memory whole at once; the window may write
// its transcript over later turns of its event loop (a stored chat may hold
// replies of megabytes), in order with the lines written after it.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/common/result.h"
#include "core/common/ui_scheduler.h"
#include "core/session/chat_message.h"
#include "core/session/chat_replay.h"
#include "core/session/session_records.h"

namespace zelo::session {

// The window's state as a save reads it (each member nothing when it could
// not be read).
struct SessionUiState {
  std::optional<QString> project_root;
  QString chat_draft;
  QString terminal_draft;
  std::optional<QString> window_geometry;
  std::optional<int> sidebar_width;
  DividerPositions dividers;
  // The user has dragged a sash; Clear All Data suppresses divider saving.
  bool dividers_user_modified = false;
  bool skip_divider_save = false;
  QString last_model;
  QString chat_role_selection = QStringLiteral("Auto");
  // The open file (absolute).
  std::optional<QString> current_file;
  ordered_json todo_data;
  std::optional<QString> cursor_pos;
  std::optional<double> scroll_pos;
};

// How a chat is written into the transcript when it is replaced.
enum class ChatReplay { WithRestoreButtons, WithoutRestoreButtons, KeepTranscript };

class SessionWindowPort {
 public:
  virtual ~SessionWindowPort() = default;
  virtual common::UiScheduler& scheduler() = 0;

  // --- saving ---
  virtual SessionUiState read_ui_state() = 0;
  // A consistent copy of the chat (any thread).
  virtual std::vector<ChatMessage> chat_copy() = 0;
  // The setting `divider_positions` (an object, or null).
  virtual ordered_json divider_setting() = 0;
  virtual void store_divider_setting(const ordered_json& dividers) = 0;
  // A transcript line with its tag.
  virtual void write_line(const QString& text, const QString& tag) = 0;
  // A stored entry's line written again (with its note; a user line with
  // its restore button), after what the transcript holds.
  virtual void write_entry(const ReplayLine& line) {
    write_line(line.whole(), line.tag);
    if (line.note) write_line(*line.note, QStringLiteral("system"));
  }
  // Why a change of the chat waits or was refused (the window shows it
  // where the user looks: over an open dialog, else in the status bar).
  virtual void tell(const QString& line) { write_line(line, QStringLiteral("warning")); }
  // A request or its follow-ups are on their way (the input is locked or
  // Stop shows).
  virtual bool turn_running() { return false; }
  // A turn's tail: the input is back, but a turn that began has not
  // settled (its last messages, a stopped reply or its tool results, may
  // still land in the chat, its last lines in the transcript).
  virtual bool turn_settling() { return false; }

  // --- loading ---
  virtual void clear_problems() = 0;
  // Opens the folder as the project by the window's one road for every
  // opening: the root, the terminal's folder, the watcher, the sweep of what
  // a crash left in it, the explorer and the Problems list. False when the
  // folder is refused (nothing changed).
  virtual bool set_project_root(const QString& root) = 0;
  // Empties the chat and the transcript.
  virtual void clear_chat_state() = 0;
  // Empties the transcript only.
  virtual void clear_transcript() {}
  // Makes `messages` the chat and, unless KeepTranscript, writes them into
  // the transcript (after what it holds). `shown`, when given, is the same
  // list for the transcript, copied by the thread that read it so that the
  // UI thread copies nothing that grows with the chat.
  virtual void set_chat(std::vector<ChatMessage> messages, ChatReplay replay,
                        std::shared_ptr<const std::vector<ChatMessage>> shown = nullptr) = 0;
  // Changes the chat in memory as it is now, in one step with the appends
  // of other threads (the transcript stays as it is). The window does it
  // under its history's lock; this fallback is for ports without one.
  virtual void edit_chat(const std::function<void(std::vector<ChatMessage>&)>& change) {
    std::vector<ChatMessage> chat = chat_copy();
    change(chat);
    set_chat(std::move(chat), ChatReplay::KeepTranscript);
  }
  // The path of a stored relative file inside the project; nothing when it
  // would lie outside it.
  virtual std::optional<QString> project_file_path(const QString& relative) = 0;
  // Restores the project's open file: true when the editor shows it now;
  // false when it could not be read, or the editor keeps the user's own
  // unsaved text (typed or recovered), to which the stored file yields.
  virtual bool restore_open_file(const QString& path) = 0;
  virtual void clear_missing_current_file_state(const std::optional<QString>& path) = 0;
  // The stored todo list (nothing: the key was missing).
  virtual void restore_todo(const std::optional<ordered_json>& todo_data) = 0;
  // Rebuilds the todo list from a chat that was loaded.
  virtual void restore_todo_from_chat(const std::vector<ChatMessage>& messages) = 0;
  virtual common::Result<void> set_cursor(const QString& line_dot_column) = 0;
  virtual common::Result<void> set_scroll(double top_fraction) = 0;
  virtual common::Result<void> set_sidebar_width(int width) = 0;
  virtual void apply_model(const QString& model) = 0;
  virtual void set_chat_draft(const QString& draft) = 0;
  virtual void set_role_selection(const QString& label) = 0;
  virtual void refresh_chat_input_footer() = 0;
  virtual void set_terminal_draft(const QString& draft) = 0;
  virtual void validate_problems() = 0;
  // Asks whether the project's files shall be set back to the newest
  // usable snapshot of its chat (the restore overwrites and deletes files);
  // `question` names the moment it goes back to and any newer one passed
  // over.
  virtual bool confirm_startup_snapshot_restore(const QString& question) = 0;
  // The start-up restore set every file back (refreshes the explorer,
  // reloads the open file, says so, starts the terminal); `skipped` is the
  // line naming the entries that could never be restored, or empty.
  virtual void complete_startup_snapshot_restore(const QString& skipped) = 0;
  // It did not (the same, with "Could not restore files from snapshot:" and
  // the reason: what it changed, if anything, is in `error`).
  virtual void startup_snapshot_restore_failed(const QString& error) = 0;

  // --- the restore to a message (UI thread) ---
  // The "Restore" box; true for yes.
  virtual bool confirm_restore_to_message() = 0;
  // A further yes/no question of a restore (an older restore point, a
  // restore a crash cut short), in a box titled "Restore"; true for yes.
  virtual bool ask_restore(const QString& question) = 0;
  // Files changed without the chat being cut (a restore that could not
  // write every file): the explorer is refreshed and the open file is
  // reloaded from the disk (or its state cleared when it is gone).
  virtual void refresh_after_restore() = 0;
  // Stops a turn on its way as Stop does (with its line); when none runs,
  // only keeps a scheduled follow-up from starting, without a line.
  virtual void request_turn_stop() = 0;
  // Locks the chat input while a restore runs.
  virtual void set_restore_running(bool running) = 0;
  // Cuts the chat to its first `end_index` entries and rebuilds the
  // transcript under `line`, puts `prompt` into the input, reloads the open
  // file, refreshes the explorer, replays the todo list from the kept
  // replies and saves the session; the todo list is cleared first when
  // asked.
  virtual void rebuild_chat_after_restore(size_t end_index, const QString& prompt, const QString& line,
                                          bool clear_todo) = 0;
  // A file or folder the restore removed.
  virtual void item_deleted(const QString& path, bool is_directory) = 0;

  // --- snapshots (any thread) ---
  // The lock a turn holds while it runs, and how long a restore waits for it.
  virtual std::mutex* turn_lock() = 0;
  virtual std::chrono::milliseconds turn_lock_wait() = 0;
  virtual std::optional<QString> project_root() = 0;
  // The size limit of one file (the setting `max_file_size_mb`).
  virtual qint64 max_snapshot_file_bytes() = 0;

  // --- start-up presentation ---
  // One sash ("main_paned_0", "main_paned_1", "left_panel", "center_panel").
  virtual void place_sash(const QString& key, int position) = 0;
  virtual void set_chat_frame_width(int width) = 0;
  virtual void apply_default_dividers() = 0;
  virtual void reveal_window() = 0;
  virtual void dismiss_splash() = 0;
  virtual void apply_startup_window_state() = 0;
  virtual void show_startup_project_dialog_if_needed() = 0;
  virtual void schedule_terminal_start() = 0;
  // The start-up load has applied what it read (or failed): once, on every
  // road, after the stored chat became the chat in memory.
  virtual void load_finished() = 0;
};

}  // namespace zelo::session
