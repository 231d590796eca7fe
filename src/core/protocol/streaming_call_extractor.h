#pragma once
// Finds the tool calls of a reply that is still streaming in: given the whole
// reply so far, returns each call whose closing tag has arrived, exactly once.
// Also salvages the content of a last WRITE_FILE call that never closed.
//
// One extractor serves one user request and all follow-up replies of it; the
// end offsets of returned calls (code points from the start of each reply)
// are remembered until reset(), so a later reply's call that ends at an
// offset already returned is left to the batch pass.
//
// The scan is incremental: as long as each text passed extends the previous
// one, only the part behind the last complete call is searched again, and not
// at all when no closing tag has arrived since the last pass. A text that
// does not extend the previous one (a new reply) is scanned from its start.
// Not thread-safe; the turns that use it run one at a time.
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

#include "core/protocol/streamed_tool_call.h"
#include "core/protocol/tool_params.h"

namespace zelo::protocol {

// The salvage of a cut-off file write.
struct PartialWriteRecovery {
  QString file_path;  // trimmed; may be empty
  QString content;    // at least 20 characters
  bool is_partial = true;
};

class StreamingCallExtractor {
 public:
  StreamingCallExtractor();

  // Forgets every returned call.
  void reset();

  // The complete calls not returned before, in reply order.
  std::vector<StreamedToolCall> extract_new_complete_calls(const QString& full_response);

  // The content written so far by a last WRITE_FILE call without a closer,
  // or nothing when there is nothing to salvage. Uses no state.
  std::optional<PartialWriteRecovery> extract_partial_write_file(const QString& full_response) const;

  // The parameters of one call body: lenient form, trimmed, an exact CDATA
  // wrapper removed (a value that merely contains a CDATA section is kept
  // whole), a Base64 wrapper decoded (failures pass through without a log).
  ToolParams _parse_params(const QString& inner_content) const;

 private:
  // True when a closing tag could end inside text[from:].
  static bool may_hold_closer(const QString& text, qsizetype from);
  void restart_scan();

  QSet<qsizetype> _executed_end_positions;
  const QRegularExpression& _call_pattern;

  // Incremental scan state. _seen is our own copy of the text last passed
  // (never shared with the caller's string, so the caller's appends do not
  // copy); no complete call starts before _resume_utf16, and no call can
  // end inside _seen behind it.
  QString _seen;
  qsizetype _resume_utf16 = 0;
  qsizetype _resume_cp = 0;
};

}  // namespace zelo::protocol
