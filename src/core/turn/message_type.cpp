/*
 * Translates message types to names and back by searching one shared table, so both directions
 * agree; a type added without a row there would be named "info".
 */
#include "core/turn/message_type.h"

#include <array>
#include <utility>

namespace zelo::turn {
namespace {
constexpr std::array<std::pair<MessageType, const char*>, 3> kNames{{
    {MessageType::Info, "info"},
    {MessageType::Warning, "warning"},
    {MessageType::Error, "error"},
}};
}  // namespace

QString message_type_name(MessageType type) {
  for (const auto& [t, name] : kNames) {
    if (t == type) return QString::fromLatin1(name);
  }
  return QStringLiteral("info");
}

MessageType message_type_from_name(const QString& name) {
  for (const auto& [t, n] : kNames) {
    if (name == QLatin1String(n)) return t;
  }
  return MessageType::Info;
}

}  // namespace zelo::turn
