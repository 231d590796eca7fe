/*
 * Works on command strings alone, with no state kept between calls. One function folds a command
 * into a form in which layout and letter case no longer matter, one picks file paths out of it
 * with a fixed set of patterns, and the other three build the texts sent back to the model after a
 * failure or a loop.
 */
#include "core/agent/terminal_tool_rules.h"

#include <QRegularExpression>
#include <array>

#include "core/common/masked_cut.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::agent {

using common::RegexFlag;

// Splitting and rejoining drops outer white space too, so "  Git   Status " and "git status" both
// give "git status" and compare as equal.
QString normalize_terminal_command_for_loop(const QString& command) {
  return common::py_lower(common::py_split_whitespace(command).join(QLatin1Char(' ')));
}

QStringList find_terminal_written_paths(const QString& command) {
  // Built once, on the first call. The quoted patterns accept either quote character; the last one
  // takes an unquoted name at a line's end, and Multiline lets that be any line of the command.
  static const std::array<QRegularExpression, 6> patterns = {
      common::make_regex(R"(Set-Content\s+(?:-Path\s+)?["']([^"']+)["'])", RegexFlag::IgnoreCase),
      common::make_regex(R"(Set-Content\s+.*?["'](?:[^"']+)["']\s+-Path\s+["']([^"']+)["'])", RegexFlag::IgnoreCase),
      common::make_regex(R"(Out-File\s+(?:-FilePath\s+)?["']([^"']+)["'])", RegexFlag::IgnoreCase),
      common::make_regex(R"(\|\s*Out-File\s+["']([^"']+)["'])", RegexFlag::IgnoreCase),
      common::make_regex(R"(New-Item\s+(?:-Path\s+)?["']([^"']+)["'])", RegexFlag::IgnoreCase),
      common::make_regex(R"([\]>"']\s*([\w\-\.]+\.(?:html|css|js|json|txt|py|md))\s*$)",
                         RegexFlag::IgnoreCase | RegexFlag::Multiline),
  };
  QStringList out;
  for (const QRegularExpression& re : patterns) {
    const common::RegexMatches found = common::re_find_all(re, command, u"a terminal command");
    // A search that failed yields no paths from its pattern; the remaining patterns still run.
    if (found.failed) continue;
    for (const QRegularExpressionMatch& m : found.matches) {
      const QString path = common::py_strip(m.captured(1));
      // Nothing is deduplicated: `dir | Out-File "a.txt"` matches both Out-File patterns, so a.txt
      // is listed twice.
      if (!path.isEmpty() && path.contains(QLatin1Char('.'))) out << path;
    }
  }
  return out;
}

// Only the snippet is shortened; the command goes in whole. Output with nothing but blank lines
// leaves the snippet empty and gives the "Unknown terminal failure" text.
QString terminal_failure_recovery_guidance(const QString& command, const QString& text) {
  QString snippet;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const QString stripped = common::py_strip(line);
    if (!stripped.isEmpty()) {
      snippet = common::masked_left(stripped, 240);
      break;
    }
  }
  return QStringList{
      QStringLiteral("Previous TERMINAL command failed: ") + command,
      QStringLiteral("Failure snippet: ") + (snippet.isEmpty() ? QStringLiteral("Unknown terminal failure") : snippet),
      QStringLiteral("Do not stop. Continue the same task."),
      QStringLiteral("Do NOT blindly retry the exact same failing command; choose a safer alternative "
                     "(READ_FILE/search or corrected command)."),
  }
      .join(QLatin1Char('\n'));
}

// `progress` is joined on without a separator, so a non-empty one has to bring its own closing
// line break.
QString terminal_loop_recovery_prompt(const QString& command, const QString& progress) {
  return QStringLiteral("TERMINAL loop detected.\n") + progress +
         QStringLiteral("The same terminal command repeated without file progress: ") + common::py_strip(command) +
         QStringLiteral(
             "\n\nRECOVERY MODE:\n"
             "- Do NOT use TERMINAL in this turn.\n"
             "- Use READ_FILE / SEARCH_REPLACE / WRITE_FILE only if needed.\n"
             "- If this is analysis/review intent, continue with READ_FILE on relevant files and produce findings "
             "directly.\n"
             "- Do not retry the same terminal command again.\n");
}

// The command is filled in by a single arg() call, so a "%1" inside the command itself stays as it
// is.
QString terminal_loop_failure_text(const QString& command) {
  return QStringLiteral("[SYSTEM TOOL FAILURE] TERMINAL command loop blocked: '%1'. Do NOT retry the same terminal "
                        "command. Use read/search flow instead.")
      .arg(command);
}

}  // namespace zelo::agent
