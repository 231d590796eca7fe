#pragma once
// JSON reading and writing with Python's json module output.
//
// nlohmann::ordered_json keeps member order as written. `dump_json` with an
// indent writes the same text as json.dumps(obj, indent=N, ensure_ascii=...);
// with indent < 0 it writes Python's compact default, whose separators are
// ", " and ": ".
//
// Every JSON text that comes from a file or a peer is parsed through
// parse_json_checked: nesting deeper than a limit is refused before any tree
// is built (a hostile document cannot exhaust the stack of the code that
// later walks, copies or frees it), and a failure is reported by position
// only, as "line L column C (char N)". The text itself is never quoted, so a
// secret next to a syntax error never reaches a log line or a notice.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/atomic_file.h"
#include "core/common/result.h"

namespace zelo::common {

class StopEvent;

using ordered_json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects a parsed document may have.
inline constexpr int kJsonMaxDepth = 512;

// The texts as a JSON array of UTF-8 strings, in order.
ordered_json text_list_json(const QStringList& items);

// json.dumps(value, indent=indent, ensure_ascii=ensure_ascii).
std::string dump_json(const ordered_json& value, int indent = -1, bool ensure_ascii = true);

// Parses a JSON text with a nesting limit. The reason of a failure names the
// position and never quotes the text: "Invalid JSON: line 1 column 9 (char 8)",
// "JSON nested deeper than 512 levels: line 1 column 513 (char 512)".
// With `stop`, a parse that sees it set ends between two values and fails
// with kJsonParseStopped (a document of megabytes is read on a worker that
// the application's close must be able to end).
Result<ordered_json> parse_json_checked(std::string_view text, int max_depth = kJsonMaxDepth,
                                        const StopEvent* stop = nullptr);

// One array member of a top-level object whose elements a parse hands on
// as each one ends instead of keeping them in the tree (the member's array
// stays empty there): a document of hundreds of megabytes of such elements
// is parsed with memory for the largest element. The elements handed on
// before a parse fails are of a document that is not valid.
struct StreamedArrayMember {
  std::string name;
  // Each element as it ends; it may be moved from.
  std::function<void(ordered_json& element)> element;
  // How often the member stood in the top-level object with an array
  // value (a later one's elements are handed on after an earlier one's,
  // where the tree keeps only the last).
  int arrays = 0;
};

// parse_json_checked, handing on the elements of `streamed`.
Result<ordered_json> parse_json_checked(std::string_view text, int max_depth, const StopEvent* stop,
                                        StreamedArrayMember& streamed);

// The reason of a parse or read that `stop` ended: never a fault of the file.
inline constexpr const char* kJsonParseStopped = "stopped";

// The position of a failure as parse_json_checked reports it ("line L
// column C (char N)", characters counted as Python's json module counts
// them), for text read in pieces: feed the bytes before the failure.
class JsonPositionCounter {
 public:
  void feed(std::string_view bytes);
  QString text() const;

 private:
  int64_t line_ = 1;
  int64_t column_ = 1;
  int64_t chars_ = 0;
};

// parse_json_checked without the reason: nullopt when the text is not valid
// JSON (or nested too deep). Never throws.
std::optional<ordered_json> parse_json(std::string_view text);

// What a file reader does with a leading UTF-8 byte-order mark.
enum class JsonBom {
  Skip,    // read the document after it
  Refuse,  // the file is not valid JSON text (Python's json.load on a UTF-8 file)
};

// Reads and parses a JSON file. Only a regular file is read (a folder or a
// FIFO at the path is refused without a blocking read); the reason of a
// failure is the system's error text or the parse position. A file of more
// than `max_bytes` bytes is refused unread when a limit is given. `stop` as
// for parse_json_checked.
Result<ordered_json> read_json_file(const QString& path, JsonBom bom = JsonBom::Skip, qint64 max_bytes = -1,
                                    const StopEvent* stop = nullptr);

// read_json_file whose top level must be an object ("the file does not hold
// a JSON object" otherwise).
Result<ordered_json> read_json_object_file(const QString& path, JsonBom bom, qint64 max_bytes = -1);

// Writes dump_json(value, indent, ensure_ascii) (plus an optional final line
// break) to `path` atomically.
Result<void> write_json_file(const QString& path, const ordered_json& value, int indent, bool ensure_ascii,
                             bool trailing_newline = false, const AtomicWriteOptions& options = {});

}  // namespace zelo::common
