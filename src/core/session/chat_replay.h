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
// get none now; the model still reads them. A pure function over a copy.
#include <QString>
#include <optional>

#include "core/session/chat_message.h"

namespace zelo::session {

struct ReplayLine {
  QString text;
  QString tag;  // "user", "ai" or "system"
  // The entry the line's restore button names; nothing: no button.
  std::optional<QString> restore_key;
};

enum class ReplayStyle {
  SessionLoad,   // restore buttons; a system entry as its content
  ThreadLoad,    // no restore buttons; a system entry as its content
  AfterRestore,  // restore buttons; a system entry as "System: {content}"
};

// The entry's line, or nothing for an entry the transcript never showed.
std::optional<ReplayLine> replay_line(const ChatMessage& message, ReplayStyle style);

}  // namespace zelo::session
