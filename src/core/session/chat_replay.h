#pragma once
// How a stored chat entry is shown again in the transcript: after a start-up
// load (user lines with their restore button), after "Load this chat" (no
// restore buttons) and after a restore (system entries as "System: …").
//
// Only the user's own requests are "You:" lines. Entries the system wrote
// in the user's role (tool results, refusals, follow-up prompts: each
// stored with its tool-output flag) and tool results in the model's role
// are the system's lines, and no restore button names them. A pure
// function over a copy.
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

ReplayLine replay_line(const ChatMessage& message, ReplayStyle style);

}  // namespace zelo::session
