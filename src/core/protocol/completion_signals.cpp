#include "core/protocol/completion_signals.h"

#include <algorithm>
#include <exception>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/protocol/tool_call_format.h"

namespace zelo::protocol {

using common::make_regex;
using common::RegexFlag;

namespace {

constexpr auto kTagFlags = RegexFlag::IgnoreCase | RegexFlag::DotAll;

struct Span {
  qsizetype start;
  qsizetype end;
  QString attrs;
  QString body;
};

std::vector<Span> find_spans(const QRegularExpression& re, const QString& text) {
  std::vector<Span> spans;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    spans.push_back({m.capturedStart(), m.capturedEnd(), m.captured(1), m.captured(2)});
  }
  return spans;
}

// The extension of a file name, lower-cased and without its dot: from the
// last dot of the final path component; leading dots of that component do not
// start one (".env" has none).
QString extension_of(const QString& file_name) {
  const qsizetype sep = std::max(file_name.lastIndexOf(u'/'), file_name.lastIndexOf(u'\\'));
  const qsizetype dot = file_name.lastIndexOf(u'.');
  if (dot <= sep) return QString();
  for (qsizetype i = sep + 1; i < dot; ++i) {
    if (file_name.at(i) != u'.') return common::py_lower(file_name.mid(dot + 1));
  }
  return QString();
}

bool is_code_extension(const QString& ext) {
  static const QStringList code{"js", "py", "ts", "css", "jsx", "tsx"};
  return code.contains(ext);
}

const QRegularExpression& block_placeholder_re() {
  static const QRegularExpression re = make_regex(R"(/\*\s*(\w+_PLACEHOLDER)\s*\*/)");
  return re;
}
const QRegularExpression& hash_placeholder_re() {
  static const QRegularExpression re =
      make_regex(R"(^[^\S\n]*#[^\S\n]*(\w+_PLACEHOLDER)[^\S\n]*$)", RegexFlag::Multiline);
  return re;
}
const QRegularExpression& markup_placeholder_re() {
  static const QRegularExpression re = make_regex(R"(<!--\s*(\w+_(?:PLACEHOLDER|CONTENT))\s*-->)", RegexFlag::IgnoreCase);
  return re;
}

QStringList group1_all(const QRegularExpression& re, const QString& text) {
  QStringList out;
  auto it = re.globalMatch(text);
  while (it.hasNext()) out.append(it.next().captured(1));
  return out;
}

}  // namespace

std::optional<int> _parse_task_completed_index(const QString& attrs_blob) {
  static const QRegularExpression index_re =
      make_regex(R"re(index\s*=\s*(?:"([0-9]+)"|'([0-9]+)'|([0-9]+)))re", RegexFlag::IgnoreCase);
  const auto m = index_re.match(attrs_blob);
  if (!m.hasMatch()) return std::nullopt;
  QString digits = m.captured(1);
  if (digits.isEmpty()) digits = m.captured(2);
  if (digits.isEmpty()) digits = m.captured(3);
  bool ok = false;
  const int value = digits.toInt(&ok);
  if (!ok || value < 1) return std::nullopt;
  return value;
}

std::vector<TaskCompletionRecord> extract_explicit_task_completion_records(const QString& full_response) {
  std::vector<TaskCompletionRecord> records;
  if (full_response.isEmpty()) return records;
  static const QRegularExpression angle_closed =
      make_regex(R"(<TASK_COMPLETED(\s[^>]*)?>(.*?)</TASK_COMPLETED>)", kTagFlags);
  static const QRegularExpression square_closed =
      make_regex(R"(\[TASK_COMPLETED(\s[^\]]*)?\](.*?)\[/TASK_COMPLETED\])", kTagFlags);
  static const QRegularExpression angle_open = make_regex(R"(<TASK_COMPLETED(\s[^>]*)?>([^\r\n<]*))", kTagFlags);
  static const QRegularExpression square_open =
      make_regex(R"(\[TASK_COMPLETED(\s[^\]]*)?\]([^\r\n\[]*))", kTagFlags);

  auto add = [&records](const Span& span) {
    const QString text = common::py_strip(span.body);
    if (text.isEmpty()) return;
    records.push_back({text, _parse_task_completed_index(span.attrs)});
  };

  // Closed tags of both bracket kinds, in reply order.
  std::vector<Span> closed = find_spans(angle_closed, full_response);
  const auto square = find_spans(square_closed, full_response);
  closed.insert(closed.end(), square.begin(), square.end());
  std::stable_sort(closed.begin(), closed.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (const auto& span : closed) add(span);

  // Unclosed tags, unless they lie inside a closed one (also one whose body
  // was empty).
  std::vector<Span> open = find_spans(angle_open, full_response);
  const auto square_unclosed = find_spans(square_open, full_response);
  open.insert(open.end(), square_unclosed.begin(), square_unclosed.end());
  std::stable_sort(open.begin(), open.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (const auto& span : open) {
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

std::optional<QString> extract_all_tasks_completed_message(const QString& full_response) {
  static const QRegularExpression signal = make_regex(
      R"(<ALL_TASKS_COMPLETED>(?:(.*?)</ALL_TASKS_COMPLETED>)?|\[ALL_TASKS_COMPLETED\](?:(.*?)\[/ALL_TASKS_COMPLETED\])?)",
      kTagFlags);
  const auto m = signal.match(full_response);
  if (!m.hasMatch()) return std::nullopt;
  const QString body = m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
  return common::py_strip(body);
}

std::optional<IncompleteToolCallInfo> extract_incomplete_tool_call(const QString& full_response) {
  static const QRegularExpression opener =
      make_regex(R"(<(?:call|invoke)\s+name=["\']([^"\']+)["\']>)", RegexFlag::IgnoreCase);
  static const QRegularExpression closer = make_regex(R"(</(?:call|invoke)>)", RegexFlag::IgnoreCase);
  static const QRegularExpression placeholder = make_regex(R"(\w+(?:_PLACEHOLDER|_CONTENT))");

  qsizetype openers = 0;
  QRegularExpressionMatch last;
  auto it = opener.globalMatch(full_response);
  while (it.hasNext()) {
    last = it.next();
    ++openers;
  }
  if (openers == 0) return std::nullopt;
  qsizetype closers = 0;
  auto cit = closer.globalMatch(full_response);
  while (cit.hasNext()) {
    cit.next();
    ++closers;
  }
  if (openers <= closers) return std::nullopt;

  const QString tail = full_response.mid(last.capturedStart());
  if (closer.match(tail).hasMatch()) return std::nullopt;

  IncompleteToolCallInfo info;
  info.tool_name = common::py_upper(last.captured(1));
  for (const auto& [name, raw] : find_raw_params(tail, ParamForm::Lenient)) info.params.set(name, common::py_strip(raw));
  const QString path = info.params.value(QStringLiteral("file_path"));
  if (!path.isEmpty()) info.file_path = path;
  for (const char* key : {"search", "replace", "content"}) {
    for (const auto& name : common::re_findall(placeholder, info.params.value(QString::fromLatin1(key)))) {
      if (!info.placeholder_names.contains(name)) info.placeholder_names.append(name);
    }
  }
  return info;
}

bool _has_substantive_non_placeholder_code_content(const QString& content, const QString& extension) {
  const QString ext = common::py_lower(extension.startsWith(u'.') ? extension.mid(1) : extension);
  QString rest = content;
  if (is_code_extension(ext)) rest = common::re_sub_literal(block_placeholder_re(), rest, QString());
  if (ext == QLatin1String("py")) rest = common::re_sub_literal(hash_placeholder_re(), rest, QString());
  return !common::py_strip(rest).isEmpty();
}

QStringList collect_unfilled_placeholders(const QStringList& written_files, const FileReader& read_file) {
  QStringList entries;
  for (const auto& file_name : written_files) {
    std::optional<QString> content;
    try {
      content = read_file ? read_file(file_name) : std::nullopt;
    } catch (...) {
      continue;  // an unreadable file leaves the scan silently
    }
    if (!content || content->isEmpty()) continue;

    const QString ext = extension_of(file_name);
    const bool only_placeholders =
        (is_code_extension(ext)) && !_has_substantive_non_placeholder_code_content(*content, ext);
    QStringList names;
    if (!is_code_extension(ext) || only_placeholders) names += group1_all(block_placeholder_re(), *content);
    if (ext != QLatin1String("py") || only_placeholders) names += group1_all(hash_placeholder_re(), *content);
    names += group1_all(markup_placeholder_re(), *content);
    for (const auto& name : names) entries.append(file_name + QStringLiteral(": ") + name);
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
  if (continuation_count >= max_continuations) return {false, {}};
  QStringList entries = collect_unfilled_placeholders(written_files, read_file);
  if (entries.isEmpty() && extract_all_tasks_completed_message(full_response)) return {false, {}};
  return {!entries.isEmpty(), entries};
}

}  // namespace zelo::protocol
