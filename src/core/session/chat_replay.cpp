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

std::optional<ReplayLine> replay_line(const ChatMessage& message, ReplayStyle style) {
  const QString system = QStringLiteral("system");
  if (message.is_tool_result() && message.role != ChatRole::System) return std::nullopt;
  switch (message.role) {
    case ChatRole::User: {
      std::optional<QString> key;
      if (style != ReplayStyle::ThreadLoad) key = message.message_key;
      return ReplayLine{QStringLiteral("You: %1\n\n").arg(message.content), QStringLiteral("user"), key};
    }
    case ChatRole::Assistant: {
      if (message.content.size() <= kShownReplyChars)
        return ReplayLine{QStringLiteral("AI: %1\n\n").arg(message.content), QStringLiteral("ai"), std::nullopt};
      qsizetype shown = kShownReplyChars;
      if (message.content.at(shown - 1).isHighSurrogate()) --shown;
      return ReplayLine{QStringLiteral("AI: ") + message.content.left(shown) + QStringLiteral("\n\n"),
                        QStringLiteral("ai"), std::nullopt,
                        withheld_reply_line(shown, message.content.size() - shown)};
    }
    case ChatRole::System:
      break;
  }
  if (style == ReplayStyle::AfterRestore)
    return ReplayLine{QStringLiteral("System: %1\n\n").arg(message.content), system, std::nullopt};
  return ReplayLine{message.content, system, std::nullopt};
}

}  // namespace zelo::session
