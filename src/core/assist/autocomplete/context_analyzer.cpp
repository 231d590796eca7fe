#include "core/assist/autocomplete/context_analyzer.h"

#include <QSet>
#include <algorithm>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::assist::autocomplete {

namespace {

using common::make_regex;

// The patterns of one language. Names are searched over all the lines
// before the cursor's line in one pass, with white space that cannot cross
// a line break: every match then lies within one line, in the order a
// line-by-line search finds them.
struct LanguagePatterns {
  QRegularExpression function_definition;
  QStringList function_cues;  // literals a function line must hold
  QRegularExpression class_definition;
  QRegularExpression import_statement;
  QRegularExpression assignment;
  std::optional<QRegularExpression> type_hint;
};

const LanguagePatterns* patterns_for(const QString& language) {
  static const LanguagePatterns python{
      make_regex(R"(def\s+(\w+)\s*\()"),
      {QStringLiteral("def")},
      make_regex(R"(class\s+(\w+))"),
      make_regex(R"(import\s+(\w+)|from\s+(\w+)\s+import)"),
      make_regex(R"((\w+)[^\S\n]*=)"),
      make_regex(R"((\w+)\s*:\s*(\w+))"),
  };
  static const LanguagePatterns javascript{
      make_regex(R"(function\s+(\w+)|const\s+(\w+)\s*=\s*\()"),
      {QStringLiteral("function"), QStringLiteral("const")},
      make_regex(R"(class\s+(\w+))"),
      make_regex(R"(import.*from\s+['"](\w+)['"])"),
      make_regex(R"((const|let|var)[^\S\n]+(\w+)[^\S\n]*=)"),
      std::nullopt,
  };
  if (language == QLatin1String("python")) return &python;
  if (language == QLatin1String("javascript")) return &javascript;
  return nullptr;
}

// The text the patterns search: valid UTF-16 (a lone surrogate becomes
// U+FFFD, one unit for one), and over-long lines emptied. Line breaks stay,
// so line i here is line i of the text.
QString searchable_text(const QString& code) {
  QString out = common::replace_lone_surrogates(code);
  if (out.size() <= ContextAnalyzer::kMaxSearchedLine) return out;
  QString kept;
  qsizetype start = 0;
  bool cut = false;
  while (start <= out.size()) {
    qsizetype end = out.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = out.size();
    if (end - start > ContextAnalyzer::kMaxSearchedLine) {
      if (!cut) kept = out.left(start);
      cut = true;
    } else if (cut) {
      kept += QStringView(out).mid(start, end - start);
    }
    if (end == out.size()) break;
    if (cut) kept += QLatin1Char('\n');
    start = end + 1;
  }
  return cut ? kept : out;
}

void add_unique(QStringList& list, QSet<QString>& seen, const QString& name) {
  if (name.isEmpty() || seen.contains(name)) return;
  seen.insert(name);
  list << name;
}

// Upwards from the cursor's line: the first function line ends the scan;
// class lines met before it set the class, the one farthest up winning. A
// line without the patterns' literals cannot match and is not searched.
void find_scopes(const QVector<QStringRef>& lines, int64_t line_number, const LanguagePatterns& p, CodeContext& ctx) {
  for (int64_t i = std::min<int64_t>(line_number, lines.size() - 1); i >= 0; --i) {
    const QStringRef ref = lines[static_cast<int>(i)];
    const bool function_cue = std::any_of(p.function_cues.begin(), p.function_cues.end(),
                                          [&](const QString& cue) { return ref.contains(cue); });
    const bool class_cue = ref.contains(QLatin1String("class"));
    if (!function_cue && !class_cue) continue;
    const QString line = ref.toString();
    if (function_cue) {
      const QRegularExpressionMatch m = common::re_search(p.function_definition, line, 0, u"the editor text");
      if (m.hasMatch()) {
        if (m.capturedStart(1) >= 0) ctx.function_scope = m.captured(1);
        return;
      }
    }
    if (class_cue) {
      const QRegularExpressionMatch m = common::re_search(p.class_definition, line, 0, u"the editor text");
      if (m.hasMatch()) ctx.class_scope = m.captured(1);
    }
  }
}

}  // namespace

QString ContextAnalyzer::detect_language(const QString& file_path, const QString& code) {
  const qsizetype dot = file_path.lastIndexOf(QLatin1Char('.'));
  const QString extension = common::py_lower(dot < 0 ? file_path : file_path.mid(dot + 1));
  if (extension == QLatin1String("py")) return QStringLiteral("python");
  if (extension == QLatin1String("js") || extension == QLatin1String("ts") || extension == QLatin1String("jsx") ||
      extension == QLatin1String("tsx")) {
    return QStringLiteral("javascript");
  }
  if (extension == QLatin1String("html")) return QStringLiteral("html");
  if (extension == QLatin1String("css")) return QStringLiteral("css");
  if (code.contains(QLatin1String("def ")) && code.contains(QLatin1String("import "))) return QStringLiteral("python");
  if (code.contains(QLatin1String("function")) || code.contains(QLatin1String("const "))) {
    return QStringLiteral("javascript");
  }
  if (code.contains(QLatin1Char('<')) && code.contains(QLatin1Char('>')) &&
      code.contains(QLatin1String("html"), Qt::CaseInsensitive)) {
    return QStringLiteral("html");
  }
  if (code.contains(QLatin1Char('{')) && code.contains(QLatin1Char('}')) && code.contains(QLatin1Char(':'))) {
    return QStringLiteral("css");
  }
  return QStringLiteral("text");
}

CodeContext ContextAnalyzer::analyze_context(const QString& code, int64_t position, const QString& file_path) const {
  CodeContext ctx;
  ctx.file_path = file_path;
  ctx.position = position;

  // 1. Line, column and the lines around the cursor. A position beyond the
  // text counts every line break; a negative one is taken as the start.
  const int64_t cp_position = std::max<int64_t>(position, 0);
  const qsizetype p16 = common::cp_index_to_utf16(code, cp_position);
  ctx.line_number = QStringView(code).left(p16).count(QLatin1Char('\n'));
  const qsizetype line_start16 = p16 == 0 ? 0 : code.lastIndexOf(QLatin1Char('\n'), p16 - 1) + 1;
  ctx.column_number = cp_position - common::utf16_index_to_cp(code, line_start16);
  const QVector<QStringRef> lines = code.splitRef(QLatin1Char('\n'));
  const int line_index = static_cast<int>(ctx.line_number);
  if (line_index < lines.size()) ctx.current_line = lines[line_index].toString();
  const int first = std::max(0, line_index - 3);
  const int last = std::min<int>(static_cast<int>(lines.size()) - 1, line_index + 3);
  for (int i = first; i <= last; ++i) ctx.surrounding_lines << lines[i].toString();

  const LanguagePatterns* p = patterns_for(detect_language(file_path, code));
  if (!p) return ctx;
  const QString searched = searchable_text(code);

  // 2. Scopes.
  find_scopes(searched.splitRef(QLatin1Char('\n')), ctx.line_number, *p, ctx);

  // 3. Names assigned on the lines before the cursor's line; every group
  // of a match is a name.
  qsizetype before_end = 0;
  for (int64_t n = 0; n < ctx.line_number && before_end >= 0; ++n) {
    before_end = searched.indexOf(QLatin1Char('\n'), before_end);
    if (before_end >= 0) ++before_end;
  }
  QSet<QString> seen;
  if (before_end > 0) {
    const QString before = searched.left(before_end);
    const common::RegexMatches names = common::re_find_all(p->assignment, before, u"the editor text");
    const int groups = p->assignment.captureCount();
    for (const QRegularExpressionMatch& m : names.matches) {
      for (int g = 1; g <= groups; ++g) add_unique(ctx.variable_scope, seen, m.captured(g));
    }
  }

  // 4. Imports: the name the matching alternative captured.
  seen.clear();
  const common::RegexMatches imports = common::re_find_all(p->import_statement, searched, u"the editor text");
  for (const QRegularExpressionMatch& m : imports.matches) {
    for (int g = 1; g <= p->import_statement.captureCount(); ++g) {
      if (m.capturedStart(g) >= 0) {
        add_unique(ctx.import_statements, seen, m.captured(g));
        break;
      }
    }
  }

  // 5. Type hints (python).
  if (p->type_hint) {
    QHash<QString, size_t> index;
    for (const QRegularExpressionMatch& m : common::re_find_all(*p->type_hint, searched, u"the editor text").matches) {
      const QString name = m.captured(1);
      if (auto it = index.find(name); it != index.end()) {
        ctx.type_hints[*it].second = m.captured(2);
      } else {
        index.insert(name, ctx.type_hints.size());
        ctx.type_hints.emplace_back(name, m.captured(2));
      }
    }
  }
  return ctx;
}

}  // namespace zelo::assist::autocomplete
