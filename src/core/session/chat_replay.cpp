/*
 * Turns stored chat entries into transcript lines and words the notes for text the transcript
 * holds back. replay_line picks the tag, prefix and restore key by role and style. The text stays
 * shared until whole() joins lead, visible part and tail.
 */
#include "core/session/chat_replay.h"

#include <QLocale>

namespace zelo::session {
namespace {

QString count_text(qsizetype n) { return QLocale(QLocale::English).toString(static_cast<qlonglong>(n)); }

}  // namespace

QString withheld_reply_line(qsizetype shown, qsizetype withheld) {
  return QStringLiteral(
             "\n[System: The transcript shows the first %1 characters of this reply; %2 more arrived. The whole "
             "reply is kept in the chat history.]\n")
      .arg(count_text(shown), count_text(withheld));
}

QString withheld_thinking_line(qsizetype shown, qsizetype withheld) {
  return QStringLiteral("\n[System: The transcript shows the first %1 characters of the model's thinking; %2 more "
                        "arrived.]\n")
      .arg(count_text(shown), count_text(withheld));
}

QString ReplayLine::whole() const { return lead + text.left(shown_size()) + tail; }

std::optional<ReplayLine> replay_line(const ChatMessage& message, ReplayStyle style) {
  const QString system = QStringLiteral("system");
  const QString gap = QStringLiteral("\n\n");
  // The flag hides entries in the user's or the model's role; a system entry that carries it still
  // gets its line.
  if (message.is_tool_result() && message.role != ChatRole::System) return std::nullopt;
  switch (message.role) {
    case ChatRole::User: {
      std::optional<QString> key;
      if (style != ReplayStyle::ThreadLoad) key = message.message_key;
      return ReplayLine{message.content, QStringLiteral("user"), key, std::nullopt, QStringLiteral("You: "), gap};
    }
    case ChatRole::Assistant: {
      ReplayLine line{message.content, QStringLiteral("ai"), std::nullopt, std::nullopt, QStringLiteral("AI: "), gap};
      if (message.content.size() <= kShownReplyChars) return line;
      qsizetype shown = kShownReplyChars;
      // A cut between the two halves of a surrogate pair would leave a broken character, so it
      // moves back by one: of 2,097,160 characters, 2,097,151 are then shown and the note reports
      // 9 more instead of 8.
      if (message.content.at(shown - 1).isHighSurrogate()) --shown;
      line.shown = shown;
      line.note = withheld_reply_line(shown, message.content.size() - shown);
      return line;
    }
    case ChatRole::System:
      break;
  }
  if (style == ReplayStyle::AfterRestore)
    return ReplayLine{message.content, system, std::nullopt, std::nullopt, QStringLiteral("System: "), gap};
  return ReplayLine{message.content, system, std::nullopt};
}

}  // namespace zelo::session
