#pragma once
// How a stored chat entry is shown again in the transcript: after a start-up
// load (user lines with their restore button), after "Load this chat" (no
// restore buttons) and after a restore (system entries as "System: …").
//
// The transcript shows again what it showed before: the user's own
// requests as "You:" lines and the model's replies as "AI:" lines. Entries
// the system wrote for the model (tool results in the model's role;
// refusals, follow-up prompts and recovery notes in the user's role: each
// stored with its tool-output flag) never had a line of their own, so they
// get none now; the model still reads them. A reply longer than the
// transcript shows of one (kShownReplyChars) is shown in part, as it was
// when it streamed, with the line that says so. A pure function; the line
// shares the entry's text.
#include <QString>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "core/session/chat_message.h"

namespace zelo::session {

// The most characters of one reply the transcript shows, live or replayed;
// the chat history keeps the reply whole.
inline constexpr qsizetype kShownReplyChars = 2 * 1024 * 1024;

// The system line under a reply whose text the transcript does not show
// whole: how much it shows, how much more arrived, and that the whole reply
// is kept in the chat history.
QString withheld_reply_line(qsizetype shown, qsizetype withheld);
// The same for the model's thinking, which is shown only, never stored.
QString withheld_thinking_line(qsizetype shown, qsizetype withheld);

struct ReplayLine {
  // The line is `lead`, then the first `shown` characters of `text` (all
  // of it when `shown` is negative), then `tail`. A line made from a stored
  // entry shares the entry's text rather than copying it: a reply of
  // millions of characters costs its line nothing until it is written.
  QString text;
  QString tag;  // "user", "ai" or "system"
  // The entry the line's restore button names; nothing: no button.
  std::optional<QString> restore_key;
  // A system line written after it: the reply was longer than the
  // transcript shows, and the line holds its first kShownReplyChars.
  std::optional<QString> note;
  QString lead;
  QString tail;
  qsizetype shown = -1;

  // Characters of `text` the line holds.
  qsizetype shown_size() const { return shown < 0 ? text.size() : std::min<qsizetype>(shown, text.size()); }
  // The whole line as one text.
  QString whole() const;
};

// A project's stored chat as its reading thread hands it to the window:
// the entries for the chat in memory, and the same entries for the
// transcript's refill, copied on that thread (nothing: the window copies
// them), so the window copies nothing that grows with the chat.
struct ReadChat {
  std::vector<ChatMessage> messages;
  std::shared_ptr<const std::vector<ChatMessage>> shown;
};

enum class ReplayStyle {
  SessionLoad,   // restore buttons; a system entry as its content
  ThreadLoad,    // no restore buttons; a system entry as its content
  AfterRestore,  // restore buttons; a system entry as "System: {content}"
};

// The entry's line, or nothing for an entry the transcript never showed.
std::optional<ReplayLine> replay_line(const ChatMessage& message, ReplayStyle style);

}  // namespace zelo::session
