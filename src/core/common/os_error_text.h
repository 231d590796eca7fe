#pragma once
// Failure texts for operating-system errors, in the form the rest of the
// system shows them: "[Errno 2] No such file or directory: '/p/a.txt'".
#include <QString>

namespace zelo::common {

// "[Errno <err>] <strerror>: '<path>'"; without a path "[Errno <err>] <strerror>".
QString os_error_text(int err, const QString& path = QString());

// True for the errors that mean "not allowed" (EACCES, EPERM).
bool is_permission_error(int err);

}  // namespace zelo::common
