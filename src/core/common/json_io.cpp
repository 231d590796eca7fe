#include "core/common/json_io.h"

#include <QFile>

#include "core/common/atomic_file.h"

namespace zelo::common {
namespace {

std::string dump_scalar(const ordered_json& v, bool ensure_ascii) {
  return v.dump(-1, ' ', ensure_ascii, ordered_json::error_handler_t::replace);
}

void dump_compact(const ordered_json& v, bool ensure_ascii, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += dump_scalar(ordered_json(it.key()), ensure_ascii);
      out += ": ";
      dump_compact(it.value(), ensure_ascii, out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      dump_compact(e, ensure_ascii, out);
    }
    out += ']';
  } else {
    out += dump_scalar(v, ensure_ascii);
  }
}

}  // namespace

std::string dump_json(const ordered_json& value, int indent, bool ensure_ascii) {
  if (indent < 0) {
    std::string out;
    dump_compact(value, ensure_ascii, out);
    return out;
  }
  // With an indent nlohmann's layout equals Python's: "key": value, one
  // member per line, "," at line ends, and empty containers written as {} / [].
  return value.dump(indent, ' ', ensure_ascii, ordered_json::error_handler_t::replace);
}

std::optional<ordered_json> parse_json(std::string_view text) {
  auto parsed = ordered_json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<ordered_json> read_json_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray data = f.readAll();
  if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
  return parse_json(std::string_view(data.constData(), static_cast<size_t>(data.size())));
}

OpResult write_json_file(const QString& path, const ordered_json& value, int indent, bool ensure_ascii,
                         bool trailing_newline) {
  std::string text = dump_json(value, indent, ensure_ascii);
  if (trailing_newline) text += '\n';
  return atomic_write_file(path, QByteArray::fromStdString(text));
}

}  // namespace zelo::common
