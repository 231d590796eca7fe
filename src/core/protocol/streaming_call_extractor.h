#pragma once
// Finds the tool calls of a reply that is still streaming in: given the whole
// reply so far, returns each call whose closing tag has arrived, exactly once.
// Also salvages the content of a last WRITE_FILE call that never closed.
//
// Calls inside a thought block that starts outside a call are not returned,
// as the batch pass drops them; while such a block is still open, the calls
// behind its opener are held back (its closer may yet come), so this road
// never runs a call that the batch pass of the finished reply would drop. A
// "<thought>" inside a call body is body text.
//
// One extractor serves one user request and all follow-up replies of it; the
// end offsets of returned calls (code points from the start of each reply)
// are remembered until reset(), so a later reply's call that ends at an
// offset already returned is left to the batch pass.
//
// The scan is incremental: as long as each text passed extends the previous
// one, the text is read once in all, from where the last pass stopped. A text
// that does not extend the previous one (a new reply: shorter, or different
// in the first or last 256 characters of the previous text) is read from its
// start. Not thread-safe; the turns that use it run one at a time.
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

#include "core/protocol/call_scanner.h"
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
  ToolParams _parse_params(QStringView inner_content) const;

 private:
  bool extends_previous(const QString& text) const;
  void remember(const QString& text);
  void restart_scan();

  QSet<qsizetype> _executed_end_positions;
  CallScanner _scanner{CallScanner::Thoughts::AreSkipped};
  // Code points of the current text counted up to _counted_utf16.
  qsizetype _counted_utf16 = 0;
  qsizetype _counted_cp = 0;
  // The size and the two ends of the text last passed.
  qsizetype _previous_size = 0;
  QString _previous_head;
  QString _previous_tail;
};

}  // namespace zelo::protocol
