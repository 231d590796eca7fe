/*
 * Text rules for the send path that touch no window or agent state: prefix removal, recognising
 * the context command, and a short preview for the log.
 */
#include "core/agent/chat_send_rules.h"

#include <QRegularExpression>

#include "core/common/masked_cut.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::agent {

// "@Chat fix it" gives "fix it", while "@alice hi" comes back unchanged. The pattern takes hyphens
// into the word, so "@chat-bot" is read whole, is not in the list and stays as typed.
QString strip_chat_command_prefix(const QString& text) {
  static const QRegularExpression prefix = common::make_regex(QStringLiteral(R"(^\s*@\s*([\p{L}_-]+)\b)"));
  const QRegularExpressionMatch match = prefix.match(text);
  if (!match.hasMatch()) return text;
  const QString word = match.captured(1).toLower();
  static const QStringList kWords = {QStringLiteral("chat"), QStringLiteral("c"), QStringLiteral("builder"),
                                     QStringLiteral("build"), QStringLiteral("b")};
  if (!kWords.contains(word)) return text;
  QString rest = text.mid(match.capturedEnd(0));
  int start = 0;
  while (start < rest.size() && rest.at(start).isSpace()) ++start;
  return rest.mid(start);
}

bool is_context_command(const QString& prompt) {
  const QString command = common::py_lower(prompt.trimmed());
  return command == QLatin1String("/context") || command == QStringLiteral("/bağlam") ||
         command == QLatin1String("/baglan");
}

QString completion_reset_preview(const QString& prompt) {
  QString preview = prompt.trimmed();
  // Line breaks become spaces so that the preview stays on one log line.
  preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return common::masked_truncate(preview, 120);
}

}  // namespace zelo::agent
