/*
 * Turns errno values into message text and a permission test.
 */
#include "core/common/os_error_text.h"

#include <cerrno>
#include <cstring>

namespace zelo::common {

QString os_error_text(int err, const QString& path) {
  QString text = QStringLiteral("[Errno %1] %2").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)));
  // Appended, not passed through arg(), so a "%1" in the path stays literal.
  if (!path.isEmpty()) text += QStringLiteral(": '") + path + QStringLiteral("'");
  return text;
}

bool is_permission_error(int err) { return err == EACCES || err == EPERM; }

}  // namespace zelo::common
