/*
 * Builds the marker text that ends each command and reads it back from a shell line, so that parse
 * accepts what create produced once an exit code is appended.
 */
#include "core/terminal/done_marker.h"

#include <climits>

#include "core/common/ids.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::terminal {

QString DoneMarker::create_nonce() { return QString::fromStdString(common::uuid4_hex().substr(0, 16)); }

// With a 16-digit nonce the marker has 11 + 16 + 12 + 2 = 41 characters.
QString DoneMarker::create(const QString& nonce) {
  return prefix() + nonce + QString::fromStdString(common::uuid4_hex().substr(0, 12)) + QStringLiteral("__");
}

std::optional<DoneMarker::Parsed> DoneMarker::parse(const QString& line) {
  static const QRegularExpression re =
      common::make_regex(R"(^(?P<marker>__CMD_DONE_[A-Za-z0-9_]+__)(?:\|(?P<exit_code>-?\d+))?$)");
  const auto m = re.match(common::py_strip(line));
  if (!m.hasMatch()) return std::nullopt;
  Parsed out;
  out.marker = m.captured(QStringLiteral("marker"));
  const QString code = m.captured(QStringLiteral("exit_code"));
  if (!code.isEmpty()) {
    bool ok = false;
    // The wide type lets the range check see values beyond int: 2147483648 converts, exceeds
    // INT_MAX and is rejected, while -1 passes.
    const qlonglong value = code.toLongLong(&ok);
    // Non-ASCII digits or a number no exit status can be: not a completion line.
    for (const QChar c : code) {
      if (c != '-' && (c < '0' || c > '9')) ok = false;
    }
    if (!ok || value < INT_MIN || value > INT_MAX) return std::nullopt;
    out.exit_code = static_cast<int>(value);
  }
  return out;
}

bool DoneMarker::belongs_to(const QString& marker, const QString& nonce) {
  return nonce.isEmpty() || marker.startsWith(prefix() + nonce);
}

QString DoneMarker::fence(const QString& marker) { return marker + QStringLiteral("|fence"); }

}  // namespace zelo::terminal
