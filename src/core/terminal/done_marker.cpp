#include "core/terminal/done_marker.h"

#include <charconv>
#include <climits>

#include "core/common/ids.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::terminal {

std::string DoneMarker::create() { return std::string(kPrefix) + common::uuid4_hex().substr(0, 12) + "__"; }

std::optional<DoneMarker::Parsed> DoneMarker::parse(std::string_view line) {
  static const QRegularExpression re =
      common::make_regex(R"(^(?P<marker>__CMD_DONE_[A-Za-z0-9_]+__)(?:\|(?P<exit_code>-?\d+))?$)");
  const QString text = common::py_strip(common::from_utf8(line));
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  Parsed out;
  out.marker = m.captured(QStringLiteral("marker")).toStdString();
  const QString code = m.captured(QStringLiteral("exit_code"));
  if (!code.isEmpty()) {
    const std::string digits = code.toStdString();
    long long value = 0;
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Non-ASCII digits or a number no exit status can be: not a completion line.
    if (err != std::errc() || end != digits.data() + digits.size() || value < INT_MIN || value > INT_MAX) {
      return std::nullopt;
    }
    out.exit_code = static_cast<int>(value);
  }
  return out;
}

}  // namespace zelo::terminal
