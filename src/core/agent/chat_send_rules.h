#pragma once
// Rules of the chat send road that need no window: the "@" command prefix,
// the context command, and the decision whether the completion state of the
// previous request is stale. Pure functions.
#include <QString>

namespace zelo::agent {

// The prompt to send for the trimmed input text. A leading "@" command word
// (optional white space, "@", optional white space, then letters, "_" or
// "-" up to a word boundary) that is one of chat, c, builder, build or b in
// any letter case is removed together with the white space after it (line
// breaks included). Any other command word stays, "@" included. Letters are
// Unicode letters, so "@bé" is one (unknown) word, not "@b" and "é". The
// word does not choose the mode.
QString strip_chat_command_prefix(const QString& text);

// "/context", "/bağlam" or "/baglan", compared trimmed and lower-cased.
bool is_context_command(const QString& prompt);

// The three signs that the previous request had finished, gathered at a new
// user turn.
struct StaleCompletionSigns {
  bool stop_requested = false;
  bool todo_list_done = false;
  bool accepted_completion = false;

  // Any sign: the completion state is reset.
  bool any() const { return stop_requested || todo_list_done || accepted_completion; }
  // A done todo list is cleared only when the request was stopped or its
  // completion accepted; a done list alone stays.
  bool clear_todo_list() const { return todo_list_done && (stop_requested || accepted_completion); }
};

// The prompt as the reset's log line shows it: trimmed, line breaks as
// spaces, at most 120 characters.
QString completion_reset_preview(const QString& prompt);

}  // namespace zelo::agent
