/*
 * Turns the written shapes of a READ_FILE call into one request form and lays out a result as text
 * for the model. The three normalize_read_request overloads merely gather a path and bounds;
 * finish does the range parsing, the default span and the swap, so the same rules hold whichever
 * way a call came in. The other functions are independent helpers for labels, size caps and
 * refused paths, and nothing here keeps state between calls.
 */
#include "core/agent/read_requests.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/common/masked_cut.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::agent {
namespace {

// A whole number above 0 after trimming, else none.
std::optional<int64_t> positive_number(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  const QString text = common::py_strip(*value);
  if (text.isEmpty()) return std::nullopt;
  // Checked by hand because toLongLong would also accept a sign, as in +5. A value such as 12a or
  // -3 counts as not given.
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  }
  bool ok = false;
  const qlonglong n = text.toLongLong(&ok);
  // A number too large for 64 bits leaves ok false and also counts as not given.
  return ok && n > 0 ? std::optional<int64_t>(n) : std::nullopt;
}

QString number_text(const std::optional<int64_t>& value) { return value ? QString::number(*value) : QString(); }

ReadRequest finish(QString path, std::optional<int64_t> start, std::optional<int64_t> end) {
  if (!path.isEmpty()) {
    // The path part may hold no whitespace: "src/a.py 40 60" is split, while "my file 40" stays a
    // path as a whole.
    static const QRegularExpression spaced =
        common::make_regex(QStringLiteral(R"(^(?P<path>\S+)\s+(?P<start>\d+)(?:\s+(?P<end>\d+))?$)"));
    // An extension is required before the colon, so "a.py:40-60" is split and "Makefile:40" stays
    // a path.
    static const QRegularExpression colon =
        common::make_regex(QStringLiteral(R"(^(?P<path>.+\.[A-Za-z0-9_+-]+):(?P<start>\d+)(?:-(?P<end>\d+))?$)"));
    for (const QRegularExpression* pattern : {&spaced, &colon}) {
      const QRegularExpressionMatch m = common::re_search(*pattern, path, 0, u"a READ_FILE path");
      if (!m.hasMatch()) continue;
      path = common::py_strip(m.captured(QStringLiteral("path")));
      // Bounds fill in one by one: "a.py:40-60" called with a start_line of 50 gives 50 to 60.
      if (!start) start = positive_number(m.captured(QStringLiteral("start")));
      if (!end) end = positive_number(m.captured(QStringLiteral("end")));
      break;
    }
  }
  path.remove(QLatin1Char('*'));
  path.remove(QLatin1Char('`'));
  ReadRequest request;
  request.file_path = common::py_strip(path);
  // Both ends are inclusive, hence the minus 1: a start of 40 gives 40 to 159.
  if (start && !end) end = *start + kDefaultReadSpan - 1;
  if (start && end && *end < *start) std::swap(start, end);
  request.start_line = start;
  request.end_line = end;
  return request;
}

}  // namespace

ReadRequest normalize_read_request(const protocol::ToolParams& params) {
  const QString path = common::py_strip(params.value(QStringLiteral("file_path")));
  // Presence decides, not validity: an unusable start_line gives no start even when line_start
  // holds a good number.
  const auto start = positive_number(params.contains(QStringLiteral("start_line"))
                                         ? params.get(QStringLiteral("start_line"))
                                         : params.get(QStringLiteral("line_start")));
  const auto end = positive_number(params.contains(QStringLiteral("end_line")) ? params.get(QStringLiteral("end_line"))
                                                                              : params.get(QStringLiteral("line_end")));
  return finish(path, start, end);
}

ReadRequest normalize_read_request(const QString& text) { return finish(common::py_strip(text), std::nullopt, std::nullopt); }

ReadRequest normalize_read_request(const ReadRequest& request) {
  ReadRequest again = finish(common::py_strip(request.file_path), request.start_line, request.end_line);
  // finish builds a fresh request, so the path as first written has to be put back.
  again.requested_file_path = request.requested_file_path;
  return again;
}

QString format_read_request_label(const ReadRequest& request, std::optional<int64_t> actual_start,
                                  std::optional<int64_t> actual_end) {
  const std::optional<int64_t> start = actual_start ? actual_start : request.start_line;
  const std::optional<int64_t> end = actual_end ? actual_end : request.end_line;
  if (start && end) return QStringLiteral("%1:%2-%3").arg(request.file_path, number_text(start), number_text(end));
  return request.file_path;
}

int64_t read_cap_chars(int64_t context_tokens) {
  // 4000 tokens give 12000, raised to 15000; 10000 give 30000; 100000 give 300000, lowered to
  // 80000.
  return std::max<int64_t>(15000, std::min<int64_t>(80000, 3 * context_tokens));
}

QString cut_read_text(const QString& text, int64_t cap) {
  // A cap of 0 or less means no cut.
  if (cap <= 0) return common::masked_whole(text);
  // The tail takes the odd character: a cap of 15001 keeps 7500 at the start and 7501 at the end.
  const int64_t head = cap / 2;
  return common::masked_head_tail(text, head, cap - head, QStringLiteral("\n... [ara kısım kesildi] ...\n"));
}

QString read_result_content(const ReadResult& result) {
  QStringList lines;
  lines << QStringLiteral("[READ_FILE_RESULT] ") +
               format_read_request_label(result.request, result.actual_start, result.actual_end);
  if (result.actual_start && result.actual_end) {
    lines << QStringLiteral("[Requested lines %1-%2 of %3]")
                 .arg(*result.actual_start)
                 .arg(*result.actual_end)
                 .arg(result.total_lines);
  }
  lines << QStringLiteral("```") + result.extension << result.text << QStringLiteral("```");
  return lines.join(QLatin1Char('\n'));
}

bool contains_sensitive_read_fragment(const QString& path) {
  static const QStringList fragments = {
      QStringLiteral("windows"),      QStringLiteral("system32"),         QStringLiteral("programdata"),
      QStringLiteral("etc/hosts"),    QStringLiteral("root/.ssh"),        QStringLiteral("etc/passwd"),
      QStringLiteral("etc/shadow"),   QStringLiteral(".ssh/id_rsa"),      QStringLiteral("program files"),
      QStringLiteral(".ssh/id_rsa.pub"), QStringLiteral("ssh/authorized_keys"),
  };
  const QString lowered = common::py_lower(common::py_strip(path));
  // A fragment matches anywhere in the path, so docs/Windows.md is matched as well.
  return std::any_of(fragments.begin(), fragments.end(), [&](const QString& f) { return lowered.contains(f); });
}

}  // namespace zelo::agent
