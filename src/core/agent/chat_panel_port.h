#pragma once
// What the chat send road needs of the window's chat panel. The window
// implements it; everything here runs on the UI thread and may touch
// widgets (unlike AgentUiPort, which workers use).
#include <QString>
#include <QStringList>
#include <optional>

namespace zelo::agent {

class ChatPanelPort {
 public:
  virtual ~ChatPanelPort() = default;

  // --- chat input ---
  virtual bool chat_placeholder_showing() const = 0;
  virtual void clear_chat_placeholder() = 0;
  virtual QString chat_input_text() const = 0;
  // Empties the input.
  virtual void clear_chat_input() = 0;
  // Empties the input, returns it to its base height and locks it (and the
  // send and "+" buttons) until enable_chat_input.
  virtual void lock_chat_input() = 0;
  virtual void enable_chat_input() = 0;
  virtual void refresh_chat_input_footer() = 0;
  // The role selector's canonical role ("auto", "chat", ...).
  virtual QString chat_role_selection() const = 0;
  // The attached image as Base64 text, or nothing; the attachment is
  // cleared.
  virtual std::optional<QString> take_attached_image() = 0;

  // --- transcript and header ---
  // A transcript line; a user line with a message key gets its restore
  // button.
  virtual void update_chat(const QString& text, const QString& tag,
                           const std::optional<QString>& message_key = std::nullopt) = 0;
  // Empties the transcript (the start-up lines before the first request).
  virtual void clear_transcript() = 0;
  virtual void set_stop_button_visible(bool visible) = 0;
  // Writes the context dump of "/context" into the transcript.
  virtual void show_context_dump() = 0;

  // --- the rest of the window ---
  // The editor's selection (untrimmed; empty when none).
  virtual QString editor_selected_text() const = 0;
  // The project's files, recursive and project-relative; empty without a
  // project or on error.
  virtual QStringList project_files() const = 0;
  virtual void save_session() = 0;
  // Cancels the terminal follow-up timers and empties its buffers.
  virtual void reset_terminal_followup_state() = 0;
  // The todo list has at least one item and all are done.
  virtual bool todo_list_all_done() const = 0;
  virtual void clear_todo_list() = 0;
};

}  // namespace zelo::agent
