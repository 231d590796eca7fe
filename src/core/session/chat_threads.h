#pragma once
// How the chat history divides into conversations, and the text of a reply
// as the history keeps it. Pure functions over copies of the history.
//
// New chat does not empty the history: it appends a system marker, and the
// model sees only the messages after the last marker (the active thread).
#include <QSet>
#include <QString>
#include <optional>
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

// One conversation of a chat list: its messages, where it starts (its marker,
// or 0 for the first) and one past its end.
struct ChatThread {
  std::vector<ChatMessage> messages;
  size_t start_idx = 0;
  size_t end_idx = 0;
  // The replies of `messages` that publish a todo list or mark tasks done,
  // in order (found by the worker that listed the conversation; nothing
  // when it was not looked for): the todo list of a loaded conversation
  // is rebuilt from these alone.
  std::optional<std::vector<ChatMessage>> todo_sources;
};

// The conversations of a chat list, oldest first. A run holding no user or
// assistant message is never a conversation of its own: its entries lead the
// next one's messages, while that one starts at the later marker.
std::vector<ChatThread> organize_chat_threads(const std::vector<ChatMessage>& messages);

// Where each conversation of a chat list lies, as organize_chat_threads
// divides it, without copying a message: its messages are [first, end_idx)
// (a leading run without turns included), the conversation proper
// [start_idx, end_idx).
struct ChatThreadRange {
  size_t first = 0;
  size_t start_idx = 0;
  size_t end_idx = 0;
};
std::vector<ChatThreadRange> chat_thread_ranges(const std::vector<ChatMessage>& messages);

// The keys of `messages`: a listed conversation known by its entries.
QSet<QString> message_keys(const std::vector<ChatMessage>& messages);

// The one conversation of `messages` whose range [start_idx, end_idx)
// holds an entry whose key is in `keys`: a conversation known by its
// entries, wherever it lies now and whatever was added to it. Nothing when
// none does, or when the keys are spread over more than one.
std::optional<ChatThreadRange> thread_holding(const std::vector<ChatMessage>& messages, const QSet<QString>& keys);

// A reply without its thought blocks: every block from an opening thought
// tag ("<thought>" or "<think>", also with attributes; any letter case) to
// the nearest closer of the same word is removed, then every thought tag
// left alone, then runs of three or more line feeds become two, and the ends
// are trimmed. Meant for the model's own replies only: a tool's output is
// kept as it came.
QString strip_assistant_thought_tags(const QString& text);

}  // namespace zelo::session
