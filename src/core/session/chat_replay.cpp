#include "core/session/chat_replay.h"

namespace zelo::session {

std::optional<ReplayLine> replay_line(const ChatMessage& message, ReplayStyle style) {
  const QString system = QStringLiteral("system");
  if (message.is_tool_result() && message.role != ChatRole::System) return std::nullopt;
  switch (message.role) {
    case ChatRole::User: {
      std::optional<QString> key;
      if (style != ReplayStyle::ThreadLoad) key = message.message_key;
      return ReplayLine{QStringLiteral("You: %1\n\n").arg(message.content), QStringLiteral("user"), key};
    }
    case ChatRole::Assistant:
      return ReplayLine{QStringLiteral("AI: %1\n\n").arg(message.content), QStringLiteral("ai"), std::nullopt};
    case ChatRole::System:
      break;
  }
  if (style == ReplayStyle::AfterRestore)
    return ReplayLine{QStringLiteral("System: %1\n\n").arg(message.content), system, std::nullopt};
  return ReplayLine{message.content, system, std::nullopt};
}

}  // namespace zelo::session
