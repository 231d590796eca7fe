/*
 * Translates between the stored session's plain values and the live widgets and services of the
 * window. Saving goes through read_ui_state, which gathers one snapshot of drafts, layout, cursor
 * and open file; loading uses the setters, which take the same formats back. Restoring to an
 * earlier message goes through rebuild_chat_after_restore, which trims the history and then
 * redraws what depends on it. The class keeps no state beyond the window reference, so the methods
 * act on whatever the window holds at the time of the call, and many of them test for parts that
 * do not exist yet.
 */
#pragma once
// The window's side of the sessions' port (SessionWindowPort): what the
// session load and save read from and do to the window. UI thread only,
// except chat_copy(). Included by the window's own sources.
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <spdlog/spdlog.h>
#include "core/agent/window_mirror.h"
#include "core/turn/agent_state.h"
#include "core/agent/turn_services.h"
#include "core/completion/todo_completion.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "core/logging/process_timeline.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "ui/window/main_window.h"
#include "core/session/session_manager.h"
#include "core/terminal/terminal_controller.h"
#include "core/workspace/file_manager.h"
#include "ui/chat/chat_input.h"
#include "ui/chat/chat_transcript.h"
#include "ui/controllers/controller_facade.h"
#include "ui/controllers/window_session.h"
#include "ui/dialogs/chat_history_dialog.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/panels/panel_seams.h"
#include "ui/panels/sidebar.h"
#include "ui/window/paned_splitter.h"
#include "ui/window/requested_size_frame.h"
#include "ui/window/value_menu_button.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_seams.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace session_port_detail {

// Finds the key by comparing stored names, so divider_key_name stays the one place that defines
// them. A name that matches none gives nullopt, which place_sash ignores.
inline std::optional<DividerKey> divider_key_of(const QString& name) {
  for (DividerKey key : {DividerKey::MainPaned0, DividerKey::MainPaned1, DividerKey::LeftPanel, DividerKey::CenterPanel}) {
    if (divider_key_name(key) == name) return key;
  }
  return std::nullopt;
}

}  // namespace session_port_detail

class MainWindow::SessionPortTarget final : public session::SessionWindowPort {
 public:
  explicit SessionPortTarget(MainWindow& window) : w_(window) {}

  common::UiScheduler& scheduler() override { return *w_.timers_; }

  session::SessionUiState read_ui_state() override {
    session::SessionUiState state;
    if (w_.services_) state.project_root = w_.services_->file_manager().root_path();
    guarded("chat draft", [&] {
      // While the placeholder shows, the entry's text is not the user's, so the draft is left
      // unset rather than saved with the placeholder in it.
      if (w_.chat_entry && !w_.chat_entry->placeholder_showing()) state.chat_draft = w_.chat_entry->toPlainText();
    });
    guarded("terminal draft", [&] {
      if (w_.controllers_ && w_.controllers_->has_terminal_controller())
        state.terminal_draft = w_.controllers_->terminal_controller().get_command_draft();
    });
    // A window not laid out yet (a stop early in the start) has no layout
    // of the user's to save: the stored one stays in the settings, and
    // the next start places the panes from there.
    const bool laid_out = w_.window_laid_out();
    if (laid_out) {
      // Width, height, then position: a window of 1200 by 800 at (50, 30) gives "1200x800+50+30".
      // A negative coordinate keeps its sign after the plus, as in "+-10".
      state.window_geometry =
          QStringLiteral("%1x%2+%3+%4").arg(w_.width()).arg(w_.height()).arg(w_.x()).arg(w_.y());
      if (w_.explorer_frame) state.sidebar_width = w_.explorer_frame->width();
    }
    // Gives a divider as an (x, y) pair with the position in the slot of the splitter's axis and 0
    // in the other: 240 in a horizontal splitter is {240, 0}, in a vertical one {0, 240}. A
    // splitter that does not exist, or one with too few panes for the index, gives nullopt instead
    // of a made-up position.
    const auto sash = [&](DividerKey key, int index) -> std::optional<std::array<int, 2>> {
      PanedSplitter* paned = w_.paned(key);
      if (!paned) return std::nullopt;
      const std::vector<int> positions = paned->sash_positions_now();
      if (index >= static_cast<int>(positions.size())) return std::nullopt;
      const int at = positions[static_cast<size_t>(index)];
      return paned->orientation() == Qt::Horizontal ? std::array<int, 2>{at, 0} : std::array<int, 2>{0, at};
    };
    state.dividers.main_paned_0 = sash(DividerKey::MainPaned0, 0);
    // The index counts dividers within the splitter that the key leads to, so this one needs at
    // least three panes there.
    state.dividers.main_paned_1 = sash(DividerKey::MainPaned1, 1);
    state.dividers.left_panel = sash(DividerKey::LeftPanel, 0);
    state.dividers.center_panel = sash(DividerKey::CenterPanel, 0);
    if (w_.chat_frame) state.dividers.chat_frame_width = w_.chat_frame->width();
    state.dividers_user_modified = w_._divider_positions_user_modified;
    // The sash positions above are read even when the window is not laid out; this flag marks them
    // as not to be saved.
    state.skip_divider_save = w_._skip_divider_save || !laid_out;
    if (w_.model_menu) state.last_model = w_.model_menu->value();
    state.chat_role_selection = w_.chat_mode_var.isEmpty() ? QStringLiteral("Auto") : w_.chat_mode_var;
    state.current_file = w_.open_path();
    // The live list once the turn's services exist; until then what the
    // session gave.
    state.todo_data = w_.turn_services_ ? w_.turn_services_->todo().todo_data() : w_.session_todo_data_;
    if (w_.editor_text) {
      const QTextCursor cursor = w_.editor_text->textCursor();
      // The line counts from 1 and the column from 0, so the start of the third block is "3.0".
      // set_cursor reads the same form.
      state.cursor_pos = QStringLiteral("%1.%2").arg(cursor.blockNumber() + 1).arg(cursor.positionInBlock());
      const QScrollBar* bar = w_.editor_text->verticalScrollBar();
      // The span is the whole document, the visible page included, so the fraction says where the
      // top of the view lies. With a range of 0 to 900 and a page of 100, value 500 gives 0.5 and
      // the very bottom gives 0.9, not 1. set_scroll must use the same formula, or a saved
      // position would come back shifted.
      const int span = bar->maximum() - bar->minimum() + bar->pageStep();
      state.scroll_pos = span > 0 ? static_cast<double>(bar->value() - bar->minimum()) / span : 0.0;
    }
    return state;
  }

  std::vector<session::ChatMessage> chat_copy() override {
    // Without services the chat counts as empty. Otherwise the caller gets a list of its own,
    // which later edits of the history do not touch.
    return w_.services_ ? w_.services_->chat_history().snapshot() : std::vector<session::ChatMessage>{};
  }

  nlohmann::ordered_json divider_setting() override { return config::get_setting("divider_positions", nlohmann::ordered_json::object()); }
  void store_divider_setting(const nlohmann::ordered_json& dividers) override { config::set_setting("divider_positions", dividers); }
  void write_line(const QString& text, const QString& tag) override { w_._update_chat(text, tag); }
  void write_entry(const session::ReplayLine& line) override {
    // Only the entry itself carries the restore key; its note follows as a separate system line
    // without one.
    w_._update_chat(line.whole(), line.tag, line.restore_key);
    if (line.note) w_._update_chat(*line.note, QStringLiteral("system"));
  }
  void tell(const QString& line) override {
    // Over the Chat History dialog when it is open (the user looks there),
    // else in the status bar; the transcript keeps the chat's own lines.
    if (dialogs::ChatHistoryDialog* dialog = w_.chat_history_dialog(); dialog && dialog->isVisible()) {
      w_.dialogs_->message_box(dialog, dialogs::BoxIcon::Warning, QStringLiteral("Chat History"), line);
      return;
    }
    w_.show_message(line, turn::MessageType::Warning);
  }
  bool turn_running() override { return w_.turn_on_its_way(); }
  bool turn_settling() override { return w_.services_ && w_.services_->agent_state().turn_settling(); }

  void clear_problems() override {
    if (panels::BottomPanels* panels = w_.panel_manager()) panels->clear_problems();
  }
  bool set_project_root(const QString& root) override { return w_.open_project_folder(root); }
  void clear_chat_state() override { w_.clear_project_chat_state(/*clear_messages=*/true); }
  // Differs from clear_chat_state only in the flag: the messages stay and just what is shown of
  // them goes.
  void clear_transcript() override { w_.clear_project_chat_state(/*clear_messages=*/false); }
  void set_chat(std::vector<session::ChatMessage> messages, session::ChatReplay replay,
                std::shared_ptr<const std::vector<session::ChatMessage>> shown) override {
    // This copy has to be made before replace_all below, which moves the messages away. It is
    // skipped when the transcript is kept, as nothing is replayed then, and when the caller
    // already supplied the list to show.
    if (replay != session::ChatReplay::KeepTranscript && !shown)
      shown = std::make_shared<const std::vector<session::ChatMessage>>(messages);
    // The history is replaced even when the transcript is kept. Unlike chat_copy, this needs the
    // services to exist.
    w_.services_->chat_history().replace_all(std::move(messages));
    if (replay == session::ChatReplay::KeepTranscript) return;
    w_._replay_chat_messages(std::move(shown), replay == session::ChatReplay::WithRestoreButtons
                                                   ? session::ReplayStyle::SessionLoad
                                                   : session::ReplayStyle::ThreadLoad);
  }
  void edit_chat(const std::function<void(std::vector<session::ChatMessage>&)>& change) override {
    w_.services_->chat_history().edit(change);
  }
  std::optional<QString> project_file_path(const QString& relative) override {
    return w_.services_ ? w_.services_->file_manager().get_full_path(relative) : std::nullopt;
  }
  bool restore_open_file(const QString& path) override { return w_.restore_session_open_file(path); }
  void clear_missing_current_file_state(const std::optional<QString>& path) override {
    // The call without a path runs in two cases: when no path was given, and when the call with
    // the path returned false.
    if (!path || !w_.roads_->open_file_missing(path)) w_.roads_->open_file_missing();
  }
  void restore_todo(const std::optional<nlohmann::ordered_json>& todo_data) override {
    // Stored before the test for the turn services, because read_ui_state saves this value until
    // they exist; a session loaded that early would otherwise lose its list at the next save. No
    // data is stored as a null value, which also clears what an earlier session left.
    w_.session_todo_data_ = todo_data ? *todo_data : nlohmann::ordered_json();
    if (!w_.turn_services_ || !todo_data || todo_data->is_null()) return;
    guarded("todo restore", [&] { w_.turn_services_->todo()._restore_todo_widget_state(*todo_data); });
  }
  void restore_todo_from_chat(const std::vector<session::ChatMessage>& messages) override {
    if (!w_.turn_services_) return;
    guarded("todo from chat", [&] { w_.turn_services_->todo()._restore_todo_state_from_chat_messages(messages); });
  }

  // Takes "line.column" or a line alone, which means column 0: "3.5" is block 2, position 5. Text
  // that is not a number, or a second dot as in "1.2.3", is an error and leaves the cursor alone.
  // Numbers out of range are not errors, since the file may have become shorter since the save.
  common::Result<void> set_cursor(const QString& line_dot_column) override {
    if (!w_.editor_text) return common::Err("no editor");
    const QStringList parts = line_dot_column.split(u'.');
    bool line_ok = false;
    bool column_ok = false;
    const int line = parts.value(0).toInt(&line_ok);
    const int column = parts.size() == 2 ? parts[1].toInt(&column_ok) : 0;
    if (!line_ok || parts.size() > 2 || (parts.size() == 2 && !column_ok))
      return common::Err(QStringLiteral("bad text index \"%1\"").arg(line_dot_column));
    QTextDocument* document = w_.editor_text->document();
    const QTextBlock block = document->findBlockByNumber(std::clamp(line - 1, 0, document->blockCount() - 1));
    QTextCursor cursor(block);
    // A block's length counts its paragraph separator, so the last allowed column is length - 1,
    // just after the text. Going further would put the cursor in the next block.
    cursor.setPosition(block.position() + std::clamp(column, 0, std::max(0, block.length() - 1)));
    w_.editor_text->setTextCursor(cursor);
    w_.editor_text->ensureCursorVisible();
    return common::Ok();
  }
  common::Result<void> set_scroll(double top_fraction) override {
    if (!w_.editor_text) return common::Err("no editor");
    QScrollBar* bar = w_.editor_text->verticalScrollBar();
    const double fraction = std::clamp(top_fraction, 0.0, 1.0);
    const int span = bar->maximum() - bar->minimum() + bar->pageStep();
    // The scroll bar limits the value itself: with a range of 0 to 900 and a page of 100, fraction
    // 1.0 asks for 1000 and ends at 900.
    bar->setValue(bar->minimum() + static_cast<int>(fraction * span));
    return common::Ok();
  }
  common::Result<void> set_sidebar_width(int width) override {
    if (!w_.main_paned) return common::Err("no explorer");
    // Divider 0 sits exactly where the first pane ends, so the wanted width serves directly as its
    // position. It is clamped, so the resulting width can differ from the stored one.
    w_._place_clamped_paned_sash(DividerKey::MainPaned0, width);
    return common::Ok();
  }
  void apply_model(const QString& model) override { w_._apply_session_model(model); }
  void set_chat_draft(const QString& draft) override {
    if (!w_.chat_entry) return;
    // The window shows while the stored chat is read: what the user typed
    // meanwhile stays, the stored draft does not replace it.
    if (!w_.chat_entry->placeholder_showing() && !w_.chat_entry->toPlainText().isEmpty()) {
      w_._enable_chat_input();
      return;
    }
    // The input is enabled on every path through this method. From here an empty draft brings the
    // placeholder back without taking the focus, while any other draft fills the entry and takes
    // it.
    w_._enable_chat_input();
    w_.chat_entry->clear_placeholder();
    w_.chat_entry->set_input_text(QString());
    if (draft.isEmpty()) {
      w_._show_chat_placeholder();
      return;
    }
    w_.chat_entry->set_input_text(draft);
    w_.chat_entry->setFocus();
  }
  void set_role_selection(const QString& label) override { w_._on_chat_mode_change(label); }
  void refresh_chat_input_footer() override { w_._refresh_chat_input_footer(); }
  void set_terminal_draft(const QString& draft) override {
    if (!w_.controllers_ || !w_.controllers_->has_terminal_controller()) return;
    terminal::TerminalController& terminal = w_.controllers_->terminal_controller();
    // A command typed while the stored chat was read stays.
    if (terminal.get_command_draft().isEmpty()) terminal.set_command_draft(draft);
  }
  void validate_problems() override { w_._validate_problems_after_session_load(); }
  bool confirm_startup_snapshot_restore(const QString& question) override {
    // One start-up question at a time, recovered texts first.
    if (!w_.before_startup_restore_question()) return false;
    return w_.dialogs_->ask_yes_no(&w_, QStringLiteral("Restore"), question);
  }
  void complete_startup_snapshot_restore(const QString& skipped) override {
    // The editor shows what the disk now holds.
    reload_open_file();
    w_._complete_startup_snapshot_restore();
    if (!skipped.isEmpty()) w_._update_chat(skipped, QStringLiteral("warning"));
  }
  void startup_snapshot_restore_failed(const QString& error) override {
    // Files may have been set back and put back: the explorer and the
    // editor show the disk as it is.
    w_._refresh_sidebar_safe();
    // Comes before the error handling, so the editor is already up to date with the disk when the
    // error is dealt with.
    reload_open_file();
    w_._handle_startup_snapshot_restore_error(error);
  }
  bool ask_restore(const QString& question) override {
    // The same gate as for the start-up snapshot; a refusal here also returns false without
    // asking.
    if (!w_.before_startup_restore_question()) return false;
    return w_.dialogs_->ask_yes_no(&w_, QStringLiteral("Restore"), question);
  }
  void refresh_after_restore() override {
    w_._refresh_sidebar_safe();
    reload_open_file();
  }
  bool confirm_restore_to_message() override {
    return w_.dialogs_->ask_yes_no(&w_, QStringLiteral("Restore"),
                                   QStringLiteral("Are you sure you want to restore to this point? All changes after "
                                                  "this will be lost."));
  }
  void request_turn_stop() override {
    guarded("turn stop", [&] {
      // Stop's line tells of a turn that was on its way; with none, only a
      // follow-up that may still be scheduled is kept from starting.
      if (w_.turn_on_its_way()) w_._stop_chat();
      else w_.services_->agent_state().on_stop();
    });
  }
  void set_restore_running(bool running) override {
    if (running) w_._disable_chat_input();
    else w_._enable_chat_input();
  }
  // Cuts the chat back to its first end_index messages and rebuilds the view from them. With 10
  // messages and end_index 6, messages 0 to 5 stay and the current index becomes 6. The prompt
  // goes back into the entry for editing, replacing whatever was there. The session is saved last,
  // so that the save sees the trimmed history, the prompt and the restored list together.
  void rebuild_chat_after_restore(size_t end_index, const QString& prompt, const QString& line,
                                  bool clear_todo) override {
    if (clear_todo) guarded("todo", [&] { w_.clear_todo_list(); });
    std::vector<session::ChatMessage> kept = w_.services_->chat_history().snapshot();
    // Only ever shortens: resizing a shorter history up would add empty messages.
    if (kept.size() > end_index) kept.resize(end_index);
    // The replay needs its own copy, because the next line moves the list into the history.
    auto shown = std::make_shared<const std::vector<session::ChatMessage>>(kept);
    w_.services_->chat_history().replace_all(std::move(kept));
    w_.services_->agent_state().set_current_chat_index(static_cast<int>(end_index));
    // The transcript is emptied before the line is written, so the line stands first and the kept
    // messages follow it.
    w_.clear_project_chat_state(/*clear_messages=*/false);
    w_._update_chat(line, QStringLiteral("system"));
    w_._replay_chat_messages(shown, session::ReplayStyle::AfterRestore);
    w_._enable_chat_input();
    if (w_.chat_entry) {
      w_.chat_entry->clear_placeholder();
      w_.chat_entry->set_input_text(prompt);
      w_.chat_entry->setFocus();
    }
    w_._refresh_sidebar_safe();
    reload_open_file();
    // The list the kept replies published, with their ticks.
    restore_todo_from_chat(*shown);
    w_.save_session();
  }
  void item_deleted(const QString& path, bool is_directory) override {
    if (!w_.services_) return;
    const std::optional<QString> root = w_.services_->file_manager().root_path();
    // The path arrives relative to the project, while the window's handler is given it joined to
    // the root. Without an open project there is nothing to join it to, and the call does nothing.
    if (root) w_._on_item_deleted(QDir(*root).filePath(path), is_directory);
  }
  // Null until the turn services exist, so the caller has to test the pointer before locking.
  std::mutex* turn_lock() override { return w_.turn_services_ ? &w_.turn_lock() : nullptr; }
  std::chrono::milliseconds turn_lock_wait() override { return w_.options_.turn_lock_wait; }
  std::optional<QString> project_root() override {
    return w_.services_ ? w_.services_->file_manager().root_path() : std::nullopt;
  }
  qint64 max_snapshot_file_bytes() override {
    const nlohmann::ordered_json mb = config::get_setting("max_file_size_mb", 50);
    // Only a whole number above 0 is accepted; a fraction such as 12.5, a text, 0 or a negative
    // value gives 50, which is 52428800 bytes.
    const qint64 value = mb.is_number_integer() && mb.get<int64_t>() > 0 ? mb.get<int64_t>() : 50;
    return value * 1024 * 1024;
  }

  void place_sash(const QString& key, int position) override {
    if (const auto divider = session_port_detail::divider_key_of(key)) w_._place_clamped_paned_sash(*divider, position);
  }
  void set_chat_frame_width(int width) override { w_.set_chat_frame_width(width); }
  void apply_default_dividers() override { w_._apply_default_divider_positions(); }
  void reveal_window() override { w_._reveal_main_window(); }
  void dismiss_splash() override { w_._dismiss_startup_splash(); }
  void apply_startup_window_state() override { w_._apply_startup_window_state(); }
  void show_startup_project_dialog_if_needed() override { w_._show_startup_project_dialog_if_needed(); }
  void schedule_terminal_start() override { w_._schedule_startup_terminal_on_init(); }
  void load_finished() override {
    logging::log_process_moment("session read");
    w_._report_unreadable_app_files();
  }

 private:
  // The open file against the disk after a restore wrote it: shown again
  // when the editor holds no edits (its state cleared when the restore
  // removed it); under unsaved edits the text stays, the file is marked
  // changed or deleted on disk and the user is told.
  void reload_open_file() {
    if (!w_.open_path()) return;
    // The order of the tests matters: with unsaved edits open_file_missing is not called at all,
    // so the text cannot be cleared by it. Without edits a true result means the missing file has
    // been dealt with, and no sync follows.
    if (!w_.has_unsaved_edits() && w_.roads_->open_file_missing()) return;
    w_.sync_open_file_with_disk(MainWindow::DiskSyncTrigger::Restore);
  }

  // Held by reference, so this object must not be used after the window is gone.
  MainWindow& w_;
};

}  // namespace zelo::ui::window
