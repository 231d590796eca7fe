#pragma once
// The kinds of short user message ("info", "warning", "error") that the
// controllers and the window's status line take. Any other name reads as
// info, so a caller's unknown type is shown like an information message.
#include <QString>

namespace zelo::turn {

enum class MessageType { Info, Warning, Error };

// "info", "warning", "error".
QString message_type_name(MessageType type);
// The type of a name; unknown names (and different letter case) give Info.
MessageType message_type_from_name(const QString& name);

}  // namespace zelo::turn
