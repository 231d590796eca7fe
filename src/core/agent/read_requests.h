#pragma once
// The rules of the model's READ_FILE calls that need no state: how a call
// becomes a request (a path with an optional line range), how a result is
// labelled and laid out for the model, the size cap of a read, and the
// path fragments that are never read. Pure functions; any thread.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "core/protocol/tool_params.h"

namespace zelo::agent {

// One READ_FILE call: the path (range parsed off, asterisks and backticks
// removed, trimmed; replaced by the resolved key when it runs) and the
// lines asked for (1-based, inclusive).
struct ReadRequest {
  QString file_path;
  std::optional<int64_t> start_line;
  std::optional<int64_t> end_line;
  // The path as the model wrote it (after normalisation), set when it runs.
  QString requested_file_path;
  bool operator==(const ReadRequest&) const = default;
};

// What one read gave: the request, the file's extension (lower case, no
// dot), the text for the model, the lines actually read and the file's
// line count (0 for a missing or skipped file).
struct ReadResult {
  ReadRequest request;
  QString extension;
  QString text;
  std::optional<int64_t> actual_start;
  std::optional<int64_t> actual_end;
  int64_t total_lines = 0;

  bool is_missing() const { return text.startsWith(QLatin1String("[FILE_NOT_FOUND]")); }
};

// Lines read when only a start is given.
inline constexpr int64_t kDefaultReadSpan = 120;

// From the call's parameters: "file_path", "start_line" (or "line_start"
// when there is no "start_line") and "end_line" (or "line_end"); a range
// written into the path ("path 40", "path 40 60", "path.ext:40",
// "path.ext:40-60") is parsed off, a range given as parameters wins. A
// start alone reads 120 lines; a reversed range is swapped; an end alone
// stays (the whole file is read).
ReadRequest normalize_read_request(const protocol::ToolParams& params);
// A plain text is a path without a range (any range written into it is
// parsed as above).
ReadRequest normalize_read_request(const QString& text);
// A request normalised again (its path and lines as parameters).
ReadRequest normalize_read_request(const ReadRequest& request);

// "{path}:{start}-{end}" when a start and an end are known (the actual
// lines first, else the requested ones), else the path.
QString format_read_request_label(const ReadRequest& request, std::optional<int64_t> actual_start = std::nullopt,
                                  std::optional<int64_t> actual_end = std::nullopt);

// The characters of file text one read may send:
// max(15000, min(80000, 3 x context tokens)).
int64_t read_cap_chars(int64_t context_tokens);
// A text above `cap` characters keeps its first floor(cap/2) and last
// ceil(cap/2) characters around "\n... [ara kısım kesildi] ...\n".
QString cut_read_text(const QString& text, int64_t cap);

// The "[READ_FILE_RESULT]" record of a result, as the model is given it.
QString read_result_content(const ReadResult& result);

// Whether a path names a system location never read (a fixed list of
// fragments, matched in the lower-cased path). An extra refusal only: the
// project root confines every read.
bool contains_sensitive_read_fragment(const QString& path);

}  // namespace zelo::agent
