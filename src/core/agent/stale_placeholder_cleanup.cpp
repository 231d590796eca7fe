/*
 * Strips echoed status text and a leading placeholder comment from generated content, and
 * separately removes the code fence around it. The cleanup steps run in a fixed order: status
 * lines, leftover cut markers, then the placeholder. A placeholder that sat below a status line
 * has thereby moved to the start when its anchored pattern is tried.
 */
#include "core/agent/stale_placeholder_cleanup.h"

#include <QRegularExpression>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::agent {

namespace {

const QString& cut_marker() {
  static const QString marker = QStringLiteral("... [ara kısım kesildi] ...");
  return marker;
}

}  // namespace

QString cleanup_stale_code_placeholders(const QString& file_path, const QString& content) {
  // Whole lines that start (after blanks or tabs) with a status text of the
  // system, with their line break.
  static const QRegularExpression status_line = common::make_regex(
      QStringLiteral(R"(^(?:[ \t]*(?:⚡ File written \(real-time\):|⛔ WRITE_FILE engellendi:|)"
                     R"(🔁 Blocked required file retry scheduled:|⏭️ Skipped duplicate:|)"
                     R"(⚠️ Warning: Response is very long|📖 Read:|📊 Turn Quality \||⛔ TERMINAL blocked|)"
                     R"(\.\.\.\s*\[ara kısım kesildi\]\s*\.\.\.)|[ \t]+File updated:)[^\r\n]*(?:\r?\n|\z))"),
      common::RegexFlag::Multiline);
  QString cleaned = content;
  // These cheap probes spare most text the pattern run. Each phrase of status_line needs a probe
  // here; one added to the pattern alone would not be removed from text that matches no probe.
  if (cleaned.contains(QLatin1String("File updated:")) || cleaned.contains(QLatin1String("kesildi")) ||
      cleaned.contains(QChar(0x26A1)) || cleaned.contains(QChar(0x26D4)) || cleaned.contains(QChar(0x23ED)) ||
      cleaned.contains(QChar(0x26A0)) || cleaned.contains(QStringLiteral("📖")) ||
      cleaned.contains(QStringLiteral("📊")) || cleaned.contains(QStringLiteral("🔁"))) {
    cleaned = common::re_sub_literal(status_line, cleaned, QString(), u"a written file");
  }
  // Catches markers in the middle of a line, which the line pattern cannot match; the text around
  // them stays.
  cleaned.remove(cut_marker());

  const QString lower = common::py_lower(file_path);
  static const QRegularExpression block_placeholder =
      common::make_regex(QStringLiteral(R"(\A(\x{FEFF}?)\s*/\*\s*\w*_PLACEHOLDER\s*\*/[ \t]*\n?)"));
  static const QRegularExpression line_placeholder =
      common::make_regex(QStringLiteral(R"(\A(\x{FEFF}?)\s*#\s*\w*_PLACEHOLDER[ \t]*\n?)"));
  const QRegularExpression* leading = nullptr;
  for (const char* ext : {".js", ".ts", ".css", ".jsx", ".tsx"}) {
    if (lower.endsWith(QLatin1String(ext))) leading = &block_placeholder;
  }
  if (lower.endsWith(QLatin1String(".py"))) leading = &line_placeholder;
  // Other file types get only the status and marker removal.
  if (!leading) return cleaned;
  const QRegularExpressionMatch m = common::re_search(*leading, cleaned, 0, u"a written file");
  if (!m.hasMatch()) return cleaned;
  // The byte-order mark stays where it was.
  const QString rest = m.captured(1) + cleaned.mid(m.capturedEnd());
  if (common::py_strip(rest).isEmpty() || rest == m.captured(1)) return cleaned;
  return rest;
}

// The two ends are handled independently, so an opening fence goes even when no closing one
// follows. "```py\nx\n```\n" becomes "x".
QString strip_code_fence_lines(const QString& content) {
  static const QRegularExpression head = common::make_regex(QStringLiteral(R"(\A```\w*\n?)"));
  static const QRegularExpression tail = common::make_regex(QStringLiteral(R"(\n?```\s*\z)"));
  if (!content.contains(QLatin1String("```"))) return content;
  QString out = common::re_sub_literal(head, content, QString(), u"a written file");
  return common::re_sub_literal(tail, out, QString(), u"a written file");
}

}  // namespace zelo::agent
