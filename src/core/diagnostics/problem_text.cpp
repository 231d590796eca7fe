/*
 * Turns rows into text for the list, for the model and for the chat input. The functions trim the
 * fields they print, and take the severity through effective_severity so that an empty one reads
 * as "ERROR" everywhere. problem_chat_payload builds its text in a fixed order: the field lines,
 * the code context if there is any, the hint for one ruff rule, then the request itself. No file
 * is read here; the caller supplies the text the context is cut from.
 */
#include "core/diagnostics/problem_text.h"

#include <QDir>
#include <QStringList>
#include <algorithm>

#include "core/common/text_utils.h"
#include "core/workspace/path_containment.h"

namespace zelo::diagnostics {

using common::py_strip;

// Case is kept as written, so a caller that compares the result has to fold it, as
// problem_has_send_button does.
QString effective_severity(const ProblemEntry& entry) {
  const QString severity = py_strip(entry.severity);
  return severity.isEmpty() ? QStringLiteral("ERROR") : severity;
}

QString problem_head_text(const ProblemEntry& entry) {
  return effective_severity(entry) + QStringLiteral(": ") + py_strip(entry.message);
}

QString problem_file_text(const ProblemEntry& entry) {
  const QString file = py_strip(entry.file);
  if (file.isEmpty()) return {};
  // The two-argument form of arg fills both places in one pass, so a "%1" or "%2" inside the file
  // name stays as it is. Chained calls could replace it with the line number.
  if (entry.line != 0) return QStringLiteral("  File: %1:%2").arg(file, QString::number(entry.line));
  return QStringLiteral("  File: ") + file;
}

bool problem_has_send_button(const ProblemEntry& entry) {
  return !py_strip(entry.file).isEmpty() && common::py_upper(effective_severity(entry)) != QLatin1String("INFO");
}

QString problems_text_for_ai(const ProblemList& rows, int max_items) {
  if (rows.empty()) return {};
  // Clamped before the cast, since a negative number would become a huge unsigned limit and let
  // every row through.
  const size_t limit = static_cast<size_t>(std::max(1, max_items));
  QStringList lines;
  for (size_t i = 0; i < rows.size() && i < limit; ++i) {
    const ProblemEntry& row = rows[i];
    QStringList head{effective_severity(row)};
    const QString source = py_strip(row.source);
    if (!source.isEmpty()) head << QLatin1Char('[') + source + QLatin1Char(']');
    const QString file = py_strip(row.file);
    if (!file.isEmpty()) head << (row.line != 0 ? QStringLiteral("%1:%2").arg(file, QString::number(row.line)) : file);
    const QString message = py_strip(row.message);
    lines << (message.isEmpty() ? QStringLiteral("- ") + head.join(QLatin1Char(' '))
                                : QStringLiteral("- %1 \u2014 %2").arg(head.join(QLatin1Char(' ')), message));
  }
  // The test guards the unsigned subtraction as well: 25 rows with a limit of 20 give "5 more",
  // while fewer rows than the limit would wrap round.
  if (rows.size() > limit) lines << QStringLiteral("- ... and %1 more").arg(rows.size() - limit);
  return lines.join(QLatin1Char('\n'));
}

namespace {

// Lines line-2 .. line+2 of the text (1-based; a line below 1 counts as 1),
// fewer at either end, none past the end.
QStringList context_lines(const QString& text, int line) {
  const QStringList lines = common::py_splitlines(text);
  const qsizetype centre = std::max(1, line);
  const qsizetype start = std::max<qsizetype>(0, centre - 3);
  const qsizetype end = std::min<qsizetype>(lines.size(), centre + 2);
  return start < end ? lines.mid(start, end - start) : QStringList();
}

constexpr const char* kUnusedVariableHint =
    "\n\nHint: This is an 'unused variable' warning. Fix it if appropriate, e.g. write `HesapMakinesi(root)` instead "
    "of `app = HesapMakinesi(root)`. Do NOT delete the lines `root = tk.Tk()` or `root.mainloop()`.";

// The row's file as the model knows project files: relative to the open
// project when it lies inside it (compared component by component).
QString shown_file(const QString& file, const std::optional<QString>& project_root) {
  if (file.isEmpty() || !project_root || project_root->isEmpty() || !QDir::isAbsolutePath(file)) return file;
  // Containment is checked first, so that the relative name does not climb out of the project with
  // "..".
  if (!workspace::is_within_root(*project_root, file)) return file;
  const QString relative =
      QDir(workspace::canonical_path(*project_root)).relativeFilePath(workspace::canonical_path(file));
  // The file's path may be the project root itself, which would leave an empty or "." name; the
  // full path says more.
  return relative.isEmpty() || relative == QLatin1String(".") ? file : relative;
}

}  // namespace

QString problem_chat_payload(const ProblemEntry& entry, const std::optional<QString>& file_text,
                             const std::optional<QString>& project_root) {
  const QString message = py_strip(entry.message);
  const QString file = shown_file(py_strip(entry.file), project_root);
  const QString source = py_strip(entry.source);
  QStringList parts{QStringLiteral("Problem:"), QStringLiteral("- Severity: ") + effective_severity(entry),
                    QStringLiteral("- Message: ") + message,
                    QStringLiteral("- Source: ") + (source.isEmpty() ? QStringLiteral("unknown") : source)};
  if (!file.isEmpty()) parts << QStringLiteral("- File: ") + file;
  if (entry.line != 0) parts << QStringLiteral("- Line: %1").arg(entry.line);
  QString payload = parts.join(QLatin1Char('\n'));
  // All three are needed: without a line there is no centre to cut around, and file_text is absent
  // when the file could not be read.
  if (!file.isEmpty() && entry.line != 0 && file_text) {
    const QStringList context = context_lines(*file_text, entry.line);
    if (!context.isEmpty()) {
      payload += QStringLiteral("\n\nContext (around line %1):\n```\n%2\n```")
                     .arg(QString::number(entry.line), context.join(QLatin1Char('\n')));
    }
  }
  // The test relies on parse_ruff_output putting the rule code and a colon in front of the
  // message. The colon keeps longer codes that begin with F841 from matching.
  if (common::py_lower(source) == QLatin1String("ruff") && common::py_upper(message).startsWith(QLatin1String("F841:")))
    payload += QString::fromUtf8(kUnusedVariableHint);
  payload += QStringLiteral("\n\nFix this.");
  return payload;
}

}  // namespace zelo::diagnostics
