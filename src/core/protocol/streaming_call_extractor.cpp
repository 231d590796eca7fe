#include "core/protocol/streaming_call_extractor.h"

#include <cstring>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/protocol/tool_call_format.h"

namespace zelo::protocol {

using common::make_regex;
using common::RegexFlag;

namespace {

// Code points in text[from:to].
qsizetype count_code_points(const QString& text, qsizetype from, qsizetype to) {
  qsizetype count = to - from;
  const QChar* data = text.constData();
  for (qsizetype i = from + 1; i < to; ++i) {
    if (data[i].isLowSurrogate() && data[i - 1].isHighSurrogate()) --count;
  }
  return count;
}

// Whether `word` (lower-case ASCII) stands at text[pos:], letters compared
// without case. A non-ASCII character is taken as a possible case variant, so
// the test never rejects what the case-insensitive pattern would accept.
bool loosely_matches_at(const QChar* data, qsizetype size, qsizetype pos, const char* word) {
  for (qsizetype k = 0; word[k] != '\0'; ++k, ++pos) {
    if (pos >= size) return false;
    const char16_t u = data[pos].unicode();
    if (u > 127) continue;
    const char16_t lower = (u >= 'A' && u <= 'Z') ? static_cast<char16_t>(u + 32) : u;
    if (lower != static_cast<char16_t>(word[k])) return false;
  }
  return true;
}

}  // namespace

StreamingCallExtractor::StreamingCallExtractor() : _call_pattern(XML_CALL_RE()) {}

void StreamingCallExtractor::reset() {
  _executed_end_positions.clear();
  restart_scan();
}

void StreamingCallExtractor::restart_scan() {
  _seen.clear();
  _resume_utf16 = 0;
  _resume_cp = 0;
}

bool StreamingCallExtractor::may_hold_closer(const QString& text, qsizetype from) {
  const QChar* data = text.constData();
  const qsizetype size = text.size();
  for (qsizetype i = std::max<qsizetype>(from, 0); i + 1 < size; ++i) {
    if (data[i] != u'<' || data[i + 1] != u'/') continue;
    if (loosely_matches_at(data, size, i + 2, "call>") || loosely_matches_at(data, size, i + 2, "invoke>")) {
      return true;
    }
  }
  return false;
}

std::vector<StreamedToolCall> StreamingCallExtractor::extract_new_complete_calls(const QString& full_response) {
  std::vector<StreamedToolCall> emitted;
  const bool extends_seen =
      full_response.size() >= _seen.size() &&
      std::memcmp(full_response.constData(), _seen.constData(), sizeof(QChar) * static_cast<std::size_t>(_seen.size())) == 0;
  if (!extends_seen) restart_scan();

  // A new call needs a closer that ends in the new text; a closer is at most
  // nine characters long.
  const qsizetype old_size = _seen.size();
  const qsizetype probe_from = old_size == 0 ? _resume_utf16 : std::max(_resume_utf16, old_size - 8);
  if (may_hold_closer(full_response, probe_from)) {
    auto it = _call_pattern.globalMatch(full_response, static_cast<int>(_resume_utf16));
    while (it.hasNext()) {
      const auto m = it.next();
      const qsizetype end = m.capturedEnd(0);
      const qsizetype end_cp = _resume_cp + count_code_points(full_response, _resume_utf16, end);
      _resume_utf16 = end;
      _resume_cp = end_cp;
      if (_executed_end_positions.contains(end_cp)) continue;
      _executed_end_positions.insert(end_cp);
      emitted.push_back({common::py_upper(m.captured(1)), _parse_params(m.captured(2)), end_cp});
    }
  }
  _seen.append(QStringView(full_response).mid(old_size));
  return emitted;
}

ToolParams StreamingCallExtractor::_parse_params(const QString& inner_content) const {
  return read_call_params(inner_content, /*log_base64_failure=*/false);
}

std::optional<PartialWriteRecovery> StreamingCallExtractor::extract_partial_write_file(
    const QString& full_response) const {
  static const QRegularExpression write_opener =
      make_regex(R"(<(?:call|invoke)\s+name=["\']WRITE_FILE["\']>)", RegexFlag::IgnoreCase);
  static const QRegularExpression closer = make_regex(R"(</(?:call|invoke)>)", RegexFlag::IgnoreCase);
  static const QRegularExpression file_path_param = make_regex(
      R"(<parameter\s+name=["\']file_path["\']>(.*?)(?:</parameter>|<parameter\s+name=))",
      RegexFlag::IgnoreCase | RegexFlag::DotAll);
  static const QRegularExpression content_opener =
      make_regex(R"(<parameter\s+name=["\']content["\']>)", RegexFlag::IgnoreCase);
  static const QRegularExpression next_param = make_regex(R"(<parameter\s+name=)");
  static const QRegularExpression trailing_close = make_regex(R"(</parameter>\s*\Z)");

  qsizetype last_opener = -1;
  auto openers = write_opener.globalMatch(full_response);
  while (openers.hasNext()) last_opener = openers.next().capturedStart();
  if (last_opener < 0) return std::nullopt;

  const QString tail = full_response.mid(last_opener);
  if (closer.match(tail).hasMatch()) return std::nullopt;

  const auto path_match = file_path_param.match(tail);
  if (!path_match.hasMatch()) return std::nullopt;
  const QString file_path = common::py_strip(path_match.captured(1));

  const auto content_match = content_opener.match(tail);
  if (!content_match.hasMatch()) return std::nullopt;
  QString content = tail.mid(content_match.capturedEnd());

  const qsizetype cdata = content.indexOf(QLatin1String("<![CDATA["));
  if (cdata >= 0) {
    const qsizetype inner = cdata + 9;
    const qsizetype cdata_end = content.indexOf(QLatin1String("]]>"), inner);
    content = cdata_end >= 0 ? content.mid(inner, cdata_end - inner) : content.mid(inner);
  }
  const auto next = next_param.match(content);
  if (next.hasMatch()) content.truncate(next.capturedStart());
  const auto close = trailing_close.match(content);
  if (close.hasMatch()) content.truncate(close.capturedStart());
  content = common::py_rstrip(content);

  if (common::cp_length(content) < 20) return std::nullopt;
  return PartialWriteRecovery{file_path, content, true};
}

}  // namespace zelo::protocol
