/*
 * Pulls finished tool calls out of a reply that is passed again and again as it grows. A pass
 * first checks whether the text continues the previous one, then lets the scanner go on from where
 * it stopped and turns each new call into a record keyed by its end offset. The scan state and the
 * set of returned offsets live differently long: a new reply restarts the scan but keeps the set,
 * while reset() clears both. Salvaging a cut-off file write is a separate pass over the whole
 * text.
 */
#include "core/protocol/streaming_call_extractor.h"

#include <algorithm>

#include "core/common/text_utils.h"
#include "core/protocol/tool_call_format.h"

namespace zelo::protocol {

namespace {

// Code points in text[from:to].
qsizetype count_code_points(const QString& text, qsizetype from, qsizetype to) {
  const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
  qsizetype pairs = 0;
  // A surrogate pair is two UTF-16 units but one code point, so a low half directly behind a high
  // half takes one off the length: four units with one pair count as 3. Starting at from + 1 keeps
  // data[i - 1] inside the range.
  for (qsizetype i = from + 1; i < to; ++i) {
    pairs += static_cast<qsizetype>(((data[i] & 0xFC00) == 0xDC00) & ((data[i - 1] & 0xFC00) == 0xD800));
  }
  return (to - from) - pairs;
}

constexpr qsizetype kCompared = 256;  // characters compared at each end of the previous text

}  // namespace

StreamingCallExtractor::StreamingCallExtractor() = default;

void StreamingCallExtractor::reset() {
  _executed_end_positions.clear();
  restart_scan();
}

void StreamingCallExtractor::restart_scan() {
  _scanner.restart();
  _counted_utf16 = 0;
  _counted_cp = 0;
  _previous_size = 0;
  _previous_head.clear();
  _previous_tail.clear();
}

bool StreamingCallExtractor::extends_previous(const QString& text) const {
  if (_previous_size == 0) return true;
  if (text.size() < _previous_size) return false;
  const QStringView view(text);
  // With a previous size of 600, units 0 to 255 and 344 to 599 must match; up to 256, both ends
  // hold the whole text.
  return view.left(_previous_head.size()) == _previous_head &&
         view.mid(_previous_size - _previous_tail.size(), _previous_tail.size()) == _previous_tail;
}

void StreamingCallExtractor::remember(const QString& text) {
  _previous_size = text.size();
  _previous_head = text.left(kCompared);
  _previous_tail = text.right(kCompared);
}

std::vector<StreamedToolCall> StreamingCallExtractor::extract_new_complete_calls(const QString& full_response) {
  std::vector<StreamedToolCall> emitted;
  if (!extends_previous(full_response)) restart_scan();
  const QStringView reply(full_response);
  while (const auto item = _scanner.next(reply, /*complete=*/false)) {
    if (item->kind != CallScanner::Item::Kind::Call) continue;
    const qsizetype end = item->call.whole.end;
    // Measures just the stretch since the last counted call. If a first call ends at unit 120 with
    // one surrogate pair before it, the count is 119; a second one ending at 200 without further
    // pairs gives 199.
    _counted_cp += count_code_points(full_response, _counted_utf16, end);
    _counted_utf16 = end;
    // After a restart the scanner can meet calls that were returned earlier; the end offset alone
    // decides, not the name or the parameters.
    if (_executed_end_positions.contains(_counted_cp)) continue;
    _executed_end_positions.insert(_counted_cp);
    emitted.push_back({upper_tool_name(item->call.name.of(reply)),
                       _parse_params(item->call.body.of(reply)), _counted_cp});
  }
  remember(full_response);
  return emitted;
}

ToolParams StreamingCallExtractor::_parse_params(QStringView inner_content) const {
  return read_call_params(inner_content, /*log_base64_failure=*/false);
}

std::optional<PartialWriteRecovery> StreamingCallExtractor::extract_partial_write_file(
    const QString& full_response) const {
  const QStringView reply(full_response);
  // The last WRITE_FILE opener (name in any case).
  qsizetype last_opener = -1;
  for (qsizetype q = reply.indexOf(u'<'); q >= 0; q = reply.indexOf(u'<', q + 1)) {
    const auto opener = match_call_opener(reply, q);
    if (!opener) continue;
    if (opener->name.of(reply).compare(tools::WRITE_FILE, Qt::CaseInsensitive) == 0) last_opener = q;
  }
  if (last_opener < 0) return std::nullopt;

  const QStringView tail = reply.mid(last_opener);
  if (find_call_closer(tail, 0) >= 0) return std::nullopt;

  // The first parameter of each name counts (names in any case).
  std::optional<OpenerMatch> path_opener;
  std::optional<OpenerMatch> content_opener;
  for (qsizetype q = tail.indexOf(u'<'); q >= 0 && !(path_opener && content_opener); q = tail.indexOf(u'<', q + 1)) {
    const auto opener = match_parameter_opener(tail, q);
    if (!opener) continue;
    const QStringView name = opener->name.of(tail);
    if (!path_opener && name.compare(QLatin1String("file_path"), Qt::CaseInsensitive) == 0) path_opener = opener;
    if (!content_opener && name.compare(QLatin1String("content"), Qt::CaseInsensitive) == 0) content_opener = opener;
  }
  if (!path_opener) return std::nullopt;
  // The path must be ended by a close tag or by the next parameter.
  qsizetype path_end = -1;
  // Without such an end the path may still be half written, and a cut path would name a different
  // file.
  for (qsizetype p = tail.indexOf(u'<', path_opener->end); p >= 0 && path_end < 0; p = tail.indexOf(u'<', p + 1)) {
    if (tail.mid(p).startsWith(QLatin1String("</parameter>"), Qt::CaseInsensitive) || parameter_start_at(tail, p)) {
      path_end = p;
    }
  }
  if (path_end < 0) return std::nullopt;
  const QString file_path = strip_view(tail.mid(path_opener->end, path_end - path_opener->end)).toString();
  if (!content_opener) return std::nullopt;

  QStringView content = tail.mid(content_opener->end);
  const qsizetype cdata = content.indexOf(QLatin1String("<![CDATA["));
  if (cdata >= 0) {
    const qsizetype inner = cdata + 9;
    const qsizetype cdata_end = content.indexOf(QLatin1String("]]>"), inner);
    // A missing end marker means the text stopped inside the section, so all that follows its
    // opener is taken.
    content = cdata_end >= 0 ? content.mid(inner, cdata_end - inner) : content.mid(inner);
  }
  for (qsizetype p = content.indexOf(u'<'); p >= 0; p = content.indexOf(u'<', p + 1)) {
    if (parameter_start_at(content, p, Qt::CaseSensitive)) {
      content = content.left(p);
      break;
    }
  }
  // A close tag that, with the whitespace behind it, ends the content.
  qsizetype end = content.size();
  while (end > 0 && is_pattern_space(content.at(end - 1).unicode())) --end;
  if (content.left(end).endsWith(QLatin1String("</parameter>"))) content = content.left(end - 12);
  const QString cleaned = common::py_rstrip(content.toString());

  // Measured after trailing whitespace is gone, so 19 characters followed by blank lines are still
  // too few.
  if (common::cp_length(cleaned) < 20) return std::nullopt;
  return PartialWriteRecovery{file_path, cleaned, true};
}

}  // namespace zelo::protocol
