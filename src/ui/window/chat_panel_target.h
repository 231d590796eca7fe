/*
 * Adapts the window to the port through which a chat message is sent: calls are forwarded to the
 * window's methods or answered from its widgets and services. The object holds no state beyond a
 * reference to the window. Reads from a missing input, editor or file manager give empty results
 * instead of failing.
 */
#pragma once
// The chat panel as the send road sees it (agent::ChatPanelPort), on the
// window's widgets. UI thread. Included by the window's own sources.
#include <QPlainTextEdit>
#include <QTextCursor>
#include <spdlog/spdlog.h>

#include "core/agent/chat_panel_port.h"
#include "core/agent/turn_services.h"
#include "core/completion/todo_completion.h"
#include "core/logging/qstring_format.h"
#include "core/workspace/file_manager.h"
#include "ui/chat/chat_input.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {

class MainWindow::ChatPanelTarget final : public agent::ChatPanelPort {
 public:
  explicit ChatPanelTarget(MainWindow& window) : w_(window) {}
  bool chat_placeholder_showing() const override { return w_._is_chat_placeholder_showing(); }
  void clear_chat_placeholder() override { w_._clear_chat_placeholder(); }
  QString chat_input_text() const override { return w_.chat_entry ? w_.chat_entry->toPlainText() : QString(); }
  void clear_chat_input() override {
    if (w_.chat_entry) w_.chat_entry->set_input_text(QString());
  }
  // Text and height are reset before the input is disabled, so a box that had grown taller is
  // locked empty at its base height.
  void lock_chat_input() override {
    clear_chat_input();
    if (w_.chat_entry) w_.chat_entry->setFixedHeight(chat::ChatInput::kBaseHeight);
    w_._disable_chat_input();
  }
  void enable_chat_input() override { w_._enable_chat_input(); }
  void refresh_chat_input_footer() override { w_._refresh_chat_input_footer(); }
  QString chat_role_selection() const override { return w_._get_selected_chat_role_selection(); }
  std::optional<QString> take_attached_image() override {
    // Copied before the window's attachment is cleared, so the caller keeps the image; with none
    // attached, nothing is cleared.
    std::optional<QString> image = w_.attached_image_b64_;
    if (image) w_._clear_attached_image();
    return image;
  }
  void update_chat(const QString& text, const QString& tag, const std::optional<QString>& message_key) override {
    w_._update_chat(text, tag, message_key);
  }
  void clear_transcript() override { w_._cleanup_initial_system_messages(); }
  void set_stop_button_visible(bool visible) override { w_.set_stop_button_visible(visible); }
  void show_context_dump() override { w_._show_ai_context_debug(); }
  QString editor_selected_text() const override {
    if (!w_.editor_text) return QString();
    // QTextCursor separates selected lines with U+2029 instead of a newline; callers get ordinary
    // line breaks.
    return w_.editor_text->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  }
  QStringList project_files() const override {
    workspace::FileManager* files = w_.file_manager();
    if (!files || !files->root_path()) return {};
    try {
      return files->list_files(std::nullopt, true);
    } catch (const std::exception& e) {
      // A failed listing looks like an empty project to the caller; only the debug log tells them
      // apart.
      spdlog::debug("Project file list failed: {}", e.what());
      return {};
    }
  }
  void save_session() override { w_.save_session(); }
  void reset_terminal_followup_state() override { w_._reset_terminal_followup_state(); }
  bool todo_list_all_done() const override { return w_.turn_services_->todo()._has_completed_todo_list_state(); }
  void clear_todo_list() override { w_.clear_todo_list(); }

 private:
  // Not owned; the window has to outlive this object.
  MainWindow& w_;
};

}  // namespace zelo::ui::window
