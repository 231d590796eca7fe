/*
 * Decides from the wording of a request whether it asks for a single HTML page.
 */
#include "core/completion/original_request_context.h"

#include <QStringList>
#include <algorithm>

#include "core/common/text_utils.h"

namespace zelo::completion {

bool _is_single_file_placeholder_request(const QString& request) {
  const QString text = common::py_lower(request);
  // Both tests must hold: "Single Page HTML" passes, while "single page" without html does not.
  if (text.isEmpty() || !text.contains(QLatin1String("html"))) return false;
  static const QStringList markers{"tek html", "tek dosya", "single page", "single-page", "single file"};
  return std::any_of(markers.begin(), markers.end(), [&](const QString& m) { return text.contains(m); });
}

}  // namespace zelo::completion
