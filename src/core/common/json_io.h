#pragma once
// JSON reading and writing with Python's json module output.
//
// nlohmann::ordered_json keeps member order as written. `dump_json` with an
// indent writes the same text as json.dumps(obj, indent=N, ensure_ascii=...);
// with indent < 0 it writes Python's compact default, whose separators are
// ", " and ": ".
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/common/op_result.h"

namespace zelo::common {

using ordered_json = nlohmann::ordered_json;

// json.dumps(value, indent=indent, ensure_ascii=ensure_ascii).
std::string dump_json(const ordered_json& value, int indent = -1, bool ensure_ascii = true);

// Parses text; nullopt when it is not valid JSON. Never throws.
std::optional<ordered_json> parse_json(std::string_view text);

// Reads and parses a UTF-8 JSON file (a leading BOM is skipped); nullopt when
// the file is missing, unreadable or not valid JSON.
std::optional<ordered_json> read_json_file(const QString& path);

// Writes dump_json(value, indent, ensure_ascii) (plus an optional final line
// break) to `path` atomically.
OpResult write_json_file(const QString& path, const ordered_json& value, int indent, bool ensure_ascii,
                         bool trailing_newline = false);

}  // namespace zelo::common
