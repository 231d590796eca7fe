/*
 * Checks a typed project name and proposes the next numbered one. Validation cleans the name first
 * and tests only what is left, so the checks see the name that is returned. The proposal reads the
 * number out of each folder name under the root and goes one past the largest.
 */
#include "core/workspace/startup_project_names.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

#include "core/common/text_utils.h"

namespace zelo::workspace {
namespace {

const QString kPrefix = QStringLiteral("Proje");

// Expects an upper-cased name; the comparisons here are case-sensitive.
bool is_reserved_windows_name(const QString& upper) {
  static const QStringList fixed = {QStringLiteral("AUX"), QStringLiteral("CON"), QStringLiteral("NUL"),
                                    QStringLiteral("PRN")};
  if (fixed.contains(upper)) return true;
  if (upper.size() != 4) return false;
  const QString stem = upper.left(3);
  const QChar digit = upper.at(3);
  return (stem == QLatin1String("COM") || stem == QLatin1String("LPT")) && digit >= QLatin1Char('1') &&
         digit <= QLatin1Char('9');
}

}  // namespace

common::Result<QString> validate_startup_project_name(const QString& project_name) {
  // "Demo . ." becomes "Demo", and "..." becomes empty and is refused as missing.
  QString cleaned = common::py_strip(project_name);
  qsizetype end = cleaned.size();
  while (end > 0 && (cleaned.at(end - 1) == QLatin1Char(' ') || cleaned.at(end - 1) == QLatin1Char('.'))) --end;
  cleaned.truncate(end);
  if (cleaned.isEmpty()) return common::Err(QStringLiteral("Project name is required."));
  static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
  for (const QChar c : cleaned) {
    if (forbidden.contains(c)) return common::Err(QStringLiteral("Project name contains invalid characters."));
  }
  if (is_reserved_windows_name(common::py_upper(cleaned)))
    return common::Err(QStringLiteral("Project name is reserved by Windows."));
  return cleaned;
}

std::optional<qint64> startup_project_number(const QString& folder_name) {
  if (folder_name.size() <= kPrefix.size() || !folder_name.startsWith(kPrefix, Qt::CaseInsensitive)) return {};
  const QString digits = folder_name.mid(kPrefix.size());
  // Checked by hand because toLongLong would also accept a sign or surrounding spaces. Leading
  // zeros pass: "Proje007" is 7.
  for (const QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {};
  }
  bool fits = false;
  const qint64 number = digits.toLongLong(&fits);
  // The next name adds one: the largest value would not leave room for it.
  if (!fits || number == std::numeric_limits<qint64>::max()) return {};
  return number;
}

QString next_startup_project_name(const QString& projects_root) {
  qint64 next = 1;
  // An empty path would make QDir list the process's working folder.
  if (!projects_root.isEmpty()) {
    const QFileInfoList entries = QDir(projects_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
      // With "Proje1" and "Proje5" present the result is "Proje6"; "Proje0" alone still gives
      // "Proje1".
      if (const auto number = startup_project_number(entry.fileName())) next = std::max(next, *number + 1);
    }
  }
  return kPrefix + QString::number(next);
}

}  // namespace zelo::workspace
