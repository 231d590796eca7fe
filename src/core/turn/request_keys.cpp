/*
 * Strips and lower-cases a path into a plain comparison key; on Windows " Src\App.JS" becomes
 * "src/app.js".
 */
#include "core/turn/request_keys.h"

#include "core/common/text_utils.h"
#include "core/workspace/file_manager.h"

namespace zelo::turn {

QString BasicRequestKeys::normalize_request_file_key(const QString& path) const {
  QString key = common::py_strip(path);
  if (workspace::kWindowsPaths) key.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return common::py_lower(key);
}

}  // namespace zelo::turn
