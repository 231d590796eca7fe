#pragma once
// The display tags (AgentUiPort::update_chat) of the transcript lines the
// code itself writes most, defined once for every file that posts them.
#include <QString>

namespace zelo::turn::chat_tags {

inline const QString kSystem = QStringLiteral("system");
inline const QString kWarning = QStringLiteral("warning");
inline const QString kError = QStringLiteral("error");

}  // namespace zelo::turn::chat_tags
