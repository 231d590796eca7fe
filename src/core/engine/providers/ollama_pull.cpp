/*
 * Checks a model name character by character and builds the shell command that pulls it.
 */
#include "core/engine/providers/ollama_pull.h"

#include "core/terminal/terminal.h"

namespace zelo::engine::providers {

namespace {

bool ascii_alnum(QChar c) {
  // Compares code units because QChar's own letter test would also accept letters such as "é".
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

}  // namespace

bool is_valid_pull_name(const QString& name) {
  // The empty test must come first, as front() needs a character. "qwen3.5:2b" passes, "-f" fails
  // here.
  if (name.isEmpty() || !ascii_alnum(name.front())) return false;
  for (const QChar c : name) {
    if (ascii_alnum(c)) continue;
    const char16_t u = c.unicode();
    if (u == u'.' || u == u'_' || u == u'-' || u == u'/' || u == u':') continue;
    return false;
  }
  return true;
}

std::optional<QString> ollama_pull_command(const QString& name) {
  if (!is_valid_pull_name(name)) return std::nullopt;
  return QStringLiteral("ollama pull ") + terminal::Terminal::shell_single_quote(name);
}

}  // namespace zelo::engine::providers
