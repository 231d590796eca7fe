/*
 * Decides whether a row's path is a given file or lies in a given folder. Both tests turn the two
 * paths into component lists with components() and compare them through starts_with; sameness is a
 * prefix match between lists of equal length. Blank paths must be refused before that, because
 * they give an empty list just as the root does.
 */
#include "core/diagnostics/problem_paths.h"

#include <QStringList>

#include "core/common/text_utils.h"
#include "core/workspace/path_containment.h"

namespace zelo::diagnostics {

namespace {

QStringList components(const QString& path) {
  const QString trimmed = common::py_strip(path);
  if (trimmed.isEmpty()) return {};
  QString canonical = workspace::canonical_path(trimmed);
  if (canonical.isEmpty()) canonical = trimmed;
  // Empty parts are skipped, so a trailing or doubled slash makes no difference: "/a//b/" gives
  // "a" and "b".
  return canonical.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool same_component(const QString& a, const QString& b, bool windows) {
  return a.compare(b, windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// True when `inner` starts with every component of `outer`; both non-empty
// paths (the root "/" has no components and holds every absolute path).
bool starts_with(const QStringList& inner, const QStringList& outer, bool windows) {
  // Also keeps inner[i] within bounds in the loop below.
  if (outer.size() > inner.size()) return false;
  for (qsizetype i = 0; i < outer.size(); ++i) {
    if (!same_component(inner[i], outer[i], windows)) return false;
  }
  return true;
}

}  // namespace

bool is_same_problem_file(const QString& a, const QString& b, bool windows) {
  if (common::py_strip(a).isEmpty() || common::py_strip(b).isEmpty()) return false;
  const QStringList left = components(a);
  const QStringList right = components(b);
  return left.size() == right.size() && starts_with(left, right, windows);
}

bool is_problem_file_in_folder(const QString& file, const QString& folder, bool windows) {
  // Without this test a blank folder would have no components, and starts_with would accept every
  // file for it.
  if (common::py_strip(file).isEmpty() || common::py_strip(folder).isEmpty()) return false;
  return starts_with(components(file), components(folder), windows);
}

}  // namespace zelo::diagnostics
