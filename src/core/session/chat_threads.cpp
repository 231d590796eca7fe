#include "core/session/chat_threads.h"

#include "core/common/text_utils.h"

namespace zelo::session {
namespace {

// The length of a thought tag at `pos` ("<thought>", "<thought attr=...>",
// "</thought>", any letter case; "<think>" the same way, the form some local
// models write), or 0. `closing` tells which kind it was, `word` which word.
qsizetype thought_tag_at(QStringView text, qsizetype pos, bool& closing, int& word) {
  static const QString kWords[] = {QStringLiteral("thought"), QStringLiteral("think")};
  if (pos >= text.size() || text[pos] != u'<') return 0;
  qsizetype start = pos + 1;
  closing = start < text.size() && text[start] == u'/';
  if (closing) ++start;
  for (word = 0; word < 2; ++word) {
    const QString& name = kWords[word];
    if (text.size() - start < name.size() || text.mid(start, name.size()).compare(name, Qt::CaseInsensitive) != 0)
      continue;
    const qsizetype at = start + name.size();
    if (at >= text.size()) return 0;
    if (text[at] == u'>') return at + 1 - pos;
    // An opening tag may carry attributes after white space.
    if (closing || !text[at].isSpace()) continue;
    const qsizetype end = text.indexOf(u'>', at);
    return end < 0 ? 0 : end + 1 - pos;
  }
  return 0;
}

// The next thought tag at or after `from`: its position and length.
qsizetype next_thought_tag(QStringView text, qsizetype from, qsizetype& length, bool& closing, int& word) {
  for (qsizetype at = text.indexOf(u'<', from); at >= 0; at = text.indexOf(u'<', at + 1)) {
    length = thought_tag_at(text, at, closing, word);
    if (length > 0) return at;
  }
  return -1;
}

}  // namespace

bool is_new_chat_marker_message(const ChatMessage& message) {
  return message.role == ChatRole::System &&
         (message.content.contains(QLatin1String("New chat started")) ||
          message.content.contains(QStringLiteral("Yeni sohbet başlatıldı")));
}

size_t active_thread_start(const std::vector<ChatMessage>& messages) {
  size_t first = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (is_new_chat_marker_message(messages[i])) first = i + 1;
  }
  return first;
}

std::vector<ChatMessage> get_active_thread_messages(const std::vector<ChatMessage>& messages) {
  return {messages.begin() + static_cast<std::ptrdiff_t>(active_thread_start(messages)), messages.end()};
}

std::vector<ChatThreadRange> chat_thread_ranges(const std::vector<ChatMessage>& messages) {
  std::vector<ChatThreadRange> ranges;
  ChatThreadRange current;
  bool has_turns = false;
  for (size_t i = 0; i < messages.size(); ++i) {
    const ChatMessage& message = messages[i];
    if (is_new_chat_marker_message(message)) {
      if (has_turns) {
        current.end_idx = i;
        ranges.push_back(current);
        current = ChatThreadRange{i, i, i};
        has_turns = false;
      }
      current.start_idx = i;
    }
    if (message.role == ChatRole::User || message.role == ChatRole::Assistant) has_turns = true;
  }
  if (has_turns) {
    current.end_idx = messages.size();
    ranges.push_back(current);
  }
  return ranges;
}

std::vector<ChatThread> organize_chat_threads(const std::vector<ChatMessage>& messages) {
  std::vector<ChatThread> threads;
  for (const ChatThreadRange& range : chat_thread_ranges(messages)) {
    ChatThread thread;
    thread.messages.assign(messages.begin() + static_cast<std::ptrdiff_t>(range.first),
                           messages.begin() + static_cast<std::ptrdiff_t>(range.end_idx));
    thread.start_idx = range.start_idx;
    thread.end_idx = range.end_idx;
    threads.push_back(std::move(thread));
  }
  return threads;
}

QSet<QString> message_keys(const std::vector<ChatMessage>& messages) {
  QSet<QString> keys;
  keys.reserve(static_cast<int>(messages.size()));
  for (const ChatMessage& message : messages) keys.insert(message.message_key);
  return keys;
}

std::optional<ChatThreadRange> thread_holding(const std::vector<ChatMessage>& messages, const QSet<QString>& keys) {
  std::optional<ChatThreadRange> found;
  for (const ChatThreadRange& range : chat_thread_ranges(messages)) {
    bool holds = false;
    for (size_t i = range.start_idx; i < range.end_idx && !holds; ++i) holds = keys.contains(messages[i].message_key);
    if (!holds) continue;
    if (found) return std::nullopt;
    found = range;
  }
  return found;
}

QString strip_assistant_thought_tags(const QString& text) {
  if (text.isEmpty()) return text;
  const QStringView view(text);
  {
    // Most replies hold no tag and no run of blank lines: then only the
    // blank space around goes, and a reply of megabytes is not copied.
    qsizetype length = 0;
    bool closing = false;
    int word = 0;
    if (next_thought_tag(view, 0, length, closing, word) < 0 && !text.contains(QLatin1String("\n\n\n")))
      return common::py_strip(text);
  }
  // Blocks first: an opener and everything up to the nearest closer after it.
  QString kept;
  kept.reserve(text.size());
  qsizetype from = 0;
  qsizetype length = 0;
  bool closing = false;
  int word = 0;
  for (qsizetype at = next_thought_tag(view, 0, length, closing, word); at >= 0;) {
    if (closing) {
      at = next_thought_tag(view, at + length, length, closing, word);
      continue;
    }
    // A block closes at the nearest closer of its own word.
    const int open_word = word;
    const qsizetype opener_end = at + length;
    qsizetype close_len = 0;
    bool close_kind = false;
    int close_word = 0;
    qsizetype close_at = opener_end;
    do {
      close_at = next_thought_tag(view, close_at, close_len, close_kind, close_word);
      if (close_at < 0 || (close_kind && close_word == open_word)) break;
      close_at += close_len;
    } while (true);
    if (close_at < 0) {  // no closer: the opener goes with the lone tags below
      at = next_thought_tag(view, opener_end, length, closing, word);
      continue;
    }
    kept += view.mid(from, at - from);
    from = close_at + close_len;
    at = next_thought_tag(view, from, length, closing, word);
  }
  kept += view.mid(from);
  // Then every tag left alone.
  QString out;
  out.reserve(kept.size());
  from = 0;
  const QStringView rest(kept);
  for (qsizetype at = next_thought_tag(rest, 0, length, closing, word); at >= 0;
       at = next_thought_tag(rest, from, length, closing, word)) {
    out += rest.mid(from, at - from);
    from = at + length;
  }
  out += rest.mid(from);
  // Three or more line feeds in a row become two.
  QString collapsed;
  collapsed.reserve(out.size());
  int feeds = 0;
  for (const QChar c : out) {
    feeds = c == u'\n' ? feeds + 1 : 0;
    if (feeds <= 2) collapsed += c;
  }
  return common::py_strip(collapsed);
}

}  // namespace zelo::session
