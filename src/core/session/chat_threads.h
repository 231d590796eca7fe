#pragma once
// How the chat history divides into conversations, and the text of a reply
// as the history keeps it. Pure functions over copies of the history.
//
// New chat does not empty the history: it appends a system marker, and the
// model sees only the messages after the last marker (the active thread).
#include <QString>
#include <vector>

#include "core/session/chat_message.h"

namespace zelo::session {

// A system entry whose text holds "New chat started" or "Yeni sohbet
// başlatıldı".
bool is_new_chat_marker_message(const ChatMessage& message);

// The index of the first entry after the last new-chat marker (0 when there
// is none).
size_t active_thread_start(const std::vector<ChatMessage>& messages);
// The entries after the last new-chat marker; all of them when there is
// none.
std::vector<ChatMessage> get_active_thread_messages(const std::vector<ChatMessage>& messages);

// A reply without its thought blocks: every block from an opening thought
// tag ("<thought>", also with attributes; any letter case) to the nearest
// "</thought>" is removed, then every thought tag left alone, then runs of
// three or more line feeds become two, and the ends are trimmed.
QString strip_assistant_thought_tags(const QString& text);

}  // namespace zelo::session
