/*
 * Reads completion signals and a cut-off tool call out of a reply, and scans written files for
 * leftover placeholder comments. Tags are found with regular expressions and tool calls with the
 * linear matchers of call_scanner.h. The file scan feeds two decisions: whether a completion
 * signal may be accepted, and whether the model is to be asked to go on. Nothing is kept between
 * calls but the patterns, which are built on first use. When the engine gives up on a tag, signal
 * or placeholder scan, the result is the cautious one: no record, no signal, no entry for that
 * file.
 */
#include "core/protocol/completion_signals.h"

#include <algorithm>
#include <exception>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/protocol/call_scanner.h"
#include "core/protocol/tool_call_format.h"

namespace zelo::protocol {

using common::make_regex;
using common::RegexFlag;

namespace {

// DotAll lets the lazy bodies run over line breaks, so a message of several lines is captured
// whole.
constexpr auto kTagFlags = RegexFlag::IgnoreCase | RegexFlag::DotAll;

// Start and end are UTF-16 offsets into the reply, end exclusive. Every pattern given to
// find_spans must capture the attributes as group 1 and the body as group 2.
struct Span {
  qsizetype start;
  qsizetype end;
  QString attrs;
  QString body;
};

// The tags of one form, or nothing when the engine gave up (reported).
std::optional<std::vector<Span>> find_spans(const QRegularExpression& re, const QString& text) {
  const auto found = common::re_find_all(re, text, u"the reply's completion tags");
  if (found.failed) return std::nullopt;
  std::vector<Span> spans;
  for (const auto& m : found.matches) spans.push_back({m.capturedStart(), m.capturedEnd(), m.captured(1), m.captured(2)});
  return spans;
}

// The extension of a file name, lower-cased and without its dot: from the
// last dot of the final path component; leading dots of that component do not
// start one (".env" has none).
QString extension_of(const QString& file_name) {
  // The later of the two separators counts, so mixed paths work. Without a separator sep is -1 and
  // the whole name is the final component.
  const qsizetype sep = std::max(file_name.lastIndexOf(u'/'), file_name.lastIndexOf(u'\\'));
  const qsizetype dot = file_name.lastIndexOf(u'.');
  if (dot <= sep) return QString();
  // The last dot counts once a character other than a dot stands before it in the component:
  // "a.tar.gz" gives "gz", while "..env" gives nothing.
  for (qsizetype i = sep + 1; i < dot; ++i) {
    if (file_name.at(i) != u'.') return common::py_lower(file_name.mid(dot + 1));
  }
  return QString();
}

// The comparison is exact, so callers must pass the extension in lower case and without its dot.
bool is_code_extension(const QString& ext) {
  static const QStringList code{"js", "py", "ts", "css", "jsx", "tsx"};
  return code.contains(ext);
}

const QRegularExpression& block_placeholder_re() {
  static const QRegularExpression re = make_regex(R"(/\*\s*(\w+_PLACEHOLDER)\s*\*/)");
  return re;
}
// [^\S\n] is white space other than a line feed, which keeps a match on one line. The comment must
// fill its line, so "x = 1  # A_PLACEHOLDER" does not match.
const QRegularExpression& hash_placeholder_re() {
  static const QRegularExpression re =
      make_regex(R"(^[^\S\n]*#[^\S\n]*(\w+_PLACEHOLDER)[^\S\n]*$)", RegexFlag::Multiline);
  return re;
}
// Unlike the two patterns above, this one ignores case and also takes names ending in _CONTENT.
const QRegularExpression& markup_placeholder_re() {
  static const QRegularExpression re = make_regex(R"(<!--\s*(\w+_(?:PLACEHOLDER|CONTENT))\s*-->)", RegexFlag::IgnoreCase);
  return re;
}

// Group 1 of every match, or nothing when the engine gave up (reported).
std::optional<QStringList> group1_all(const QRegularExpression& re, const QString& text, const QString& what) {
  const auto found = common::re_find_all(re, text, what);
  if (found.failed) return std::nullopt;
  QStringList out;
  for (const auto& m : found.matches) out.append(m.captured(1));
  return out;
}

}  // namespace

std::optional<int> _parse_task_completed_index(const QString& attrs_blob) {
  static const QRegularExpression index_re =
      make_regex(R"re(index\s*=\s*(?:"([0-9]+)"|'([0-9]+)'|([0-9]+)))re", RegexFlag::IgnoreCase);
  const auto m = common::re_search(index_re, attrs_blob, 0, u"a completion tag's attributes");
  if (!m.hasMatch()) return std::nullopt;
  // One of the three groups takes part in a match, for double quotes, single quotes or bare
  // digits, and the others read as empty. With index='3' group 1 is empty and group 2 gives "3".
  QString digits = m.captured(1);
  if (digits.isEmpty()) digits = m.captured(2);
  if (digits.isEmpty()) digits = m.captured(3);
  bool ok = false;
  const int value = digits.toInt(&ok);
  // Digits too large for an int fail the conversion and give no index instead of a wrapped number;
  // "0" is refused as well.
  if (!ok || value < 1) return std::nullopt;
  return value;
}

std::vector<TaskCompletionRecord> extract_explicit_task_completion_records(const QString& full_response) {
  std::vector<TaskCompletionRecord> records;
  if (full_response.isEmpty()) return records;
  // The attribute group must begin with white space, so a longer tag name such as
  // <TASK_COMPLETEDX> is not taken. The lazy body ends at the first closer.
  static const QRegularExpression angle_closed =
      make_regex(R"(<TASK_COMPLETED(\s[^>]*)?>(.*?)</TASK_COMPLETED>)", kTagFlags);
  static const QRegularExpression square_closed =
      make_regex(R"(\[TASK_COMPLETED(\s[^\]]*)?\](.*?)\[/TASK_COMPLETED\])", kTagFlags);
  // The open forms also match the opener of every closed tag, which is why they are filtered
  // further down. The text ends at a line break or the next opening bracket of the same kind:
  // "<TASK_COMPLETED>Login done" followed by a line break gives "Login done".
  static const QRegularExpression angle_open = make_regex(R"(<TASK_COMPLETED(\s[^>]*)?>([^\r\n<]*))", kTagFlags);
  static const QRegularExpression square_open =
      make_regex(R"(\[TASK_COMPLETED(\s[^\]]*)?\]([^\r\n\[]*))", kTagFlags);

  auto add = [&records](const Span& span) {
    const QString text = common::py_strip(span.body);
    if (text.isEmpty()) return;
    records.push_back({text, _parse_task_completed_index(span.attrs)});
  };

  // A reply whose tags cannot all be read announces none: a completion read
  // from part of the tags could be the wrong one (the failure is reported).
  auto angle = find_spans(angle_closed, full_response);
  auto square = find_spans(square_closed, full_response);
  auto angle_unclosed = find_spans(angle_open, full_response);
  auto square_unclosed = find_spans(square_open, full_response);
  if (!angle || !square || !angle_unclosed || !square_unclosed) return records;

  // Closed tags of both bracket kinds, in reply order.
  std::vector<Span> closed = std::move(*angle);
  closed.insert(closed.end(), square->begin(), square->end());
  // Each pattern returns its own matches in order; sorting by start interleaves the angle and
  // square tags.
  std::stable_sort(closed.begin(), closed.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (const auto& span : closed) add(span);

  // Unclosed tags, unless they lie inside a closed one (also one whose body
  // was empty).
  std::vector<Span> open = std::move(*angle_unclosed);
  open.insert(open.end(), square_unclosed->begin(), square_unclosed->end());
  std::stable_sort(open.begin(), open.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (const auto& span : open) {
    // The lower bound is inclusive because the open pattern matches a closed tag at the very same
    // start. With an exclusive bound every closed task would be recorded twice.
    const bool inside = std::any_of(closed.begin(), closed.end(),
                                    [&](const Span& c) { return span.start >= c.start && span.start < c.end; });
    if (!inside) add(span);
  }
  return records;
}

QStringList extract_explicit_task_completions(const QString& full_response) {
  QStringList texts;
  for (const auto& record : extract_explicit_task_completion_records(full_response)) texts.append(record.text);
  return texts;
}

// Presence and message are told apart: a bare signal gives an empty string inside the optional, so
// callers must test the optional and not the text. The leftmost signal of either bracket kind
// wins.
std::optional<QString> extract_all_tasks_completed_message(const QString& full_response) {
  static const QRegularExpression signal = make_regex(
      R"(<ALL_TASKS_COMPLETED>(?:(.*?)</ALL_TASKS_COMPLETED>)?|\[ALL_TASKS_COMPLETED\](?:(.*?)\[/ALL_TASKS_COMPLETED\])?)",
      kTagFlags);
  // A search the engine gives up on (reported) counts as no signal: the turn
  // then goes on rather than ending on a signal that was never read.
  const auto m = common::re_search(signal, full_response, 0, u"the reply's completion signal");
  if (!m.hasMatch()) return std::nullopt;
  // A group that took no part has start -1. An angle signal with an empty message still has a
  // valid start, so the test is on the position and not on emptiness.
  const QString body = m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
  return common::py_strip(body);
}

std::optional<IncompleteToolCallInfo> extract_incomplete_tool_call(const QString& full_response) {
  static const QRegularExpression placeholder = make_regex(R"(\w+(?:_PLACEHOLDER|_CONTENT))");
  const QStringView reply(full_response);

  // Openers and closers are counted apart, each wherever it stands.
  qsizetype openers = 0;
  qsizetype closers = 0;
  std::optional<OpenerMatch> last;
  qsizetype last_start = -1;
  qsizetype opener_from = 0;
  for (qsizetype q = reply.indexOf(u'<'); q >= 0; q = reply.indexOf(u'<', q + 1)) {
    if (call_closer_length_at(reply, q)) ++closers;
    // A quoted name may itself contain "<", so no new opener is looked for inside the previous
    // one. Closers are counted even there.
    if (q < opener_from) continue;
    if (const auto opener = match_call_opener(reply, q)) {
      ++openers;
      last = opener;
      last_start = q;
      opener_from = opener->end;
    }
  }
  if (openers == 0 || openers <= closers) return std::nullopt;

  const QStringView tail = reply.mid(last_start);
  // The counts alone do not settle it. With two openers followed by one closer, 2 > 1 passes the
  // test above, yet the last call is closed, so nothing is reported.
  if (find_call_closer(tail, 0) >= 0) return std::nullopt;

  IncompleteToolCallInfo info;
  // The name's range was measured in the whole reply, so it must be cut from reply and not from
  // tail.
  info.tool_name = common::py_upper(last->name.of(reply).toString());
  // Reading from tail keeps the parameters of earlier calls out, and the lenient form keeps a last
  // value that the cut left without its closer.
  for (const auto& [name, raw] : find_raw_params(tail, ParamForm::Lenient)) info.params.set(name, common::py_strip(raw));
  const QString path = info.params.value(QStringLiteral("file_path"));
  if (!path.isEmpty()) info.file_path = path;
  // Each placeholder name is listed once, in the order first met through these three parameters.
  // The bare name is enough here; no comment marks are needed.
  for (const char* key : {"search", "replace", "content"}) {
    const auto found = common::re_find_all(placeholder, info.params.value(QString::fromLatin1(key)),
                                           u"a cut-off tool call");
    for (const auto& m : found.matches) {
      const QString name = m.captured(0);
      if (!info.placeholder_names.contains(name)) info.placeholder_names.append(name);
    }
  }
  return info;
}

bool _has_substantive_non_placeholder_code_content(const QString& content, const QString& extension) {
  const QString ext = common::py_lower(extension.startsWith(u'.') ? extension.mid(1) : extension);
  // A removal the engine gives up on (reported) leaves the text whole, so
  // the file counts as holding code.
  QString rest = content;
  if (is_code_extension(ext)) rest = common::re_sub_literal(block_placeholder_re(), rest, QString(), u"a written file");
  if (ext == QLatin1String("py")) rest = common::re_sub_literal(hash_placeholder_re(), rest, QString(), u"a written file");
  return !common::py_strip(rest).isEmpty();
}

QStringList collect_unfilled_placeholders(const QStringList& written_files, const FileReader& read_file) {
  QStringList entries;
  for (const auto& file_name : written_files) {
    std::optional<QString> content;
    try {
      // An empty callback reads as nothing for each file, so the scan then ends without entries.
      content = read_file ? read_file(file_name) : std::nullopt;
    } catch (...) {
      continue;  // an unreadable file leaves the scan silently
    }
    if (!content || content->isEmpty()) continue;

    const QString ext = extension_of(file_name);
    const bool only_placeholders =
        (is_code_extension(ext)) && !_has_substantive_non_placeholder_code_content(*content, ext);
    // A file whose scan the engine gives up on (reported) is left out, as
    // an unreadable file is.
    const QString what = QStringLiteral("file ") + file_name;
    std::optional<QStringList> block = QStringList();
    std::optional<QStringList> hash = QStringList();
    // Code files report these comments only when they hold nothing else. A py file with "x = 1"
    // and a line "# A_PLACEHOLDER" gives no entry, while a txt file with the same text gives one.
    // Markup placeholders are looked for in every file type.
    if (!is_code_extension(ext) || only_placeholders) block = group1_all(block_placeholder_re(), *content, what);
    if (ext != QLatin1String("py") || only_placeholders) hash = group1_all(hash_placeholder_re(), *content, what);
    const auto markup = group1_all(markup_placeholder_re(), *content, what);
    if (!block || !hash || !markup) continue;
    // Within a file the entries are grouped by comment kind, not by position, and repeated names
    // stay repeated.
    for (const auto& name : *block + *hash + *markup) entries.append(file_name + QStringLiteral(": ") + name);
  }
  return entries;
}

std::pair<bool, QStringList> can_accept_completion_signal(const QStringList& written_files, const FileReader& read_file) {
  QStringList entries = collect_unfilled_placeholders(written_files, read_file);
  return {entries.isEmpty(), entries};
}

std::pair<bool, QStringList> should_schedule_placeholder_continuation(const QString& full_response,
                                                                      const QStringList& written_files,
                                                                      const FileReader& read_file,
                                                                      int continuation_count,
                                                                      int max_continuations) {
  // Tested before any file is read. With the limit at 12, a count of 11 may still go on and 12 may
  // not.
  if (continuation_count >= max_continuations) return {false, {}};
  QStringList entries = collect_unfilled_placeholders(written_files, read_file);
  // Unfilled entries outweigh the signal: when there are any, the reply is not searched and a
  // continuation is due even if it announced completion.
  if (entries.isEmpty() && extract_all_tasks_completed_message(full_response)) return {false, {}};
  return {!entries.isEmpty(), entries};
}

}  // namespace zelo::protocol
