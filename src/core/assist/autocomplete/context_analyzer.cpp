#include "core/assist/autocomplete/context_analyzer.h"

#include <QHash>
#include <QSet>
#include <QStringView>
#include <algorithm>

#include "core/assist/autocomplete/completion_words.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::assist::autocomplete {

namespace {

using common::make_regex;

// The patterns of one language. Names are searched over all the lines
// before the cursor's line in one pass, with white space that cannot cross
// a line break: every match then lies within one line, in the order a
// line-by-line search finds them.
//
// Python's names ("(\w+)[^\S\n]*=") and type hints ("(\w+)\s*:\s*(\w+)")
// are not matched but scanned (see the scanners below): the text holds
// thousands of them, and a match object for each one cost most of the time
// of a completion.
struct LanguagePatterns {
  QRegularExpression function_definition;
  QStringList function_cues;  // literals a function line must hold
  QRegularExpression class_definition;
  QRegularExpression import_statement;
  // Nothing when the names are scanned.
  std::optional<QRegularExpression> assignment;
  bool scans_type_hints = false;
};

const LanguagePatterns* patterns_for(const QString& language) {
  static const LanguagePatterns python{
      make_regex(R"(def\s+(\w+)\s*\()"),
      {QStringLiteral("def")},
      make_regex(R"(class\s+(\w+))"),
      make_regex(R"(import\s+(\w+)|from\s+(\w+)\s+import)"),
      std::nullopt,
      true,
  };
  static const LanguagePatterns javascript{
      make_regex(R"(function\s+(\w+)|const\s+(\w+)\s*=\s*\()"),
      {QStringLiteral("function"), QStringLiteral("const")},
      make_regex(R"(class\s+(\w+))"),
      make_regex(R"(import.*from\s+['"](\w+)['"])"),
      make_regex(R"((const|let|var)[^\S\n]+(\w+)[^\S\n]*=)"),
      false,
  };
  if (language == QLatin1String("python")) return &python;
  if (language == QLatin1String("javascript")) return &javascript;
  return nullptr;
}

// The text the patterns search: valid UTF-16 (a lone surrogate becomes
// U+FFFD, one unit for one), and over-long lines emptied. Line breaks stay,
// so line i here is line i of the text.
QString searchable_text(const QString& code, bool surrogates) {
  QString out = surrogates ? common::replace_lone_surrogates(code) : code;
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

// Whether the text holds a surrogate (paired or not). Branch-free over
// blocks so that the compiler can vectorise it: most texts hold none, and
// then code points and UTF-16 units are the same.
bool has_surrogates(QStringView text) {
  const char16_t* data = text.utf16();
  const qsizetype size = text.size();
  for (qsizetype block = 0; block < size; block += 4096) {
    const qsizetype end = std::min(size, block + 4096);
    bool any = false;
    for (qsizetype i = block; i < end; ++i) any |= (data[i] & 0xF800) == 0xD800;
    if (any) return true;
  }
  return false;
}

// The line breaks in text[0, end).
int64_t count_line_breaks(QStringView text, qsizetype end) {
  const char16_t* data = text.utf16();
  int64_t n = 0;
  for (qsizetype i = 0; i < end; ++i) n += data[i] == u'\n';
  return n;
}

// The code point that starts at `i` (a surrogate pair is one), and its
// width in UTF-16 units. The searched text holds no lone surrogate.
char32_t code_point_at(QStringView text, qsizetype i, qsizetype& width) {
  const QChar c = text[i];
  if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
    width = 2;
    return QChar::surrogateToUcs4(c, text[i + 1]);
  }
  width = 1;
  return c.unicode();
}

// The code point that ends at `i`, and its width.
char32_t code_point_before(QStringView text, qsizetype i, qsizetype& width) {
  const QChar c = text[i - 1];
  if (c.isLowSurrogate() && i >= 2 && text[i - 2].isHighSurrogate()) {
    width = 2;
    return QChar::surrogateToUcs4(text[i - 2], c);
  }
  width = 1;
  return c.unicode();
}

// Moves `i` back over the code points `accept` takes, not before `floor`.
template <typename Accept>
qsizetype back_over(QStringView text, qsizetype i, qsizetype floor, Accept accept) {
  qsizetype width = 1;
  while (i > floor && accept(code_point_before(text, i, width)) && i - width >= floor) i -= width;
  return i;
}

// Moves `i` forward over the code points `accept` takes.
template <typename Accept>
qsizetype forward_over(QStringView text, qsizetype i, Accept accept) {
  qsizetype width = 1;
  while (i < text.size() && accept(code_point_at(text, i, width))) i += width;
  return i;
}

bool is_blank_in_line(char32_t cp) { return cp != U'\n' && is_regex_space_code_point(cp); }

// Python's names: what a global search for "(\w+)[^\S\n]*=" over
// text[0, end) captures, in order. Each match ends at an "=", and the word
// before it (past blanks on its line) is fixed by that "=" alone, so every
// "=" is looked at once, with the search resuming right after it.
template <typename Found>
void scan_assigned_names(QStringView text, qsizetype end, Found found) {
  qsizetype from = 0;
  while (from < end) {
    const qsizetype equals = text.indexOf(QLatin1Char('='), from);
    if (equals < 0 || equals >= end) return;
    const qsizetype name_end = back_over(text, equals, from, is_blank_in_line);
    const qsizetype name_start = back_over(text, name_end, from, is_regex_word_code_point);
    if (name_start < name_end) found(text.mid(name_start, name_end - name_start));
    from = equals + 1;
  }
}

// Python's type hints: what a global search for "(\w+)\s*:\s*(\w+)"
// captures, in order. Each match holds one ":", the word before it and
// the word after it (white space, line breaks included, between them).
template <typename Found>
void scan_type_hints(QStringView text, Found found) {
  qsizetype from = 0;
  while (from < text.size()) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'), from);
    if (colon < 0) return;
    const qsizetype name_end = back_over(text, colon, from, is_regex_space_code_point);
    const qsizetype name_start = back_over(text, name_end, from, is_regex_word_code_point);
    const qsizetype type_start = forward_over(text, colon + 1, is_regex_space_code_point);
    const qsizetype type_end = forward_over(text, type_start, is_regex_word_code_point);
    if (name_start < name_end && type_start < type_end) {
      found(text.mid(name_start, name_end - name_start), text.mid(type_start, type_end - type_start));
      from = type_end;
    } else {
      from = colon + 1;
    }
  }
}

// Where line `line` (from 0) starts in `text`; the text's size when it has
// fewer lines.
qsizetype offset_of_line(const QString& text, int64_t line) {
  qsizetype at = 0;
  for (int64_t n = 0; n < line; ++n) {
    at = text.indexOf(QLatin1Char('\n'), at);
    if (at < 0) return text.size();
    ++at;
  }
  return at;
}

// Upwards from the line that starts at `start`: the first function line
// ends the scan; class lines met before it set the class, the one farthest
// up winning. A line without the patterns' literals cannot match and is
// not searched.
void find_scopes(const QString& text, qsizetype start, const LanguagePatterns& p, CodeContext& ctx) {
  const QStringView view(text);
  while (true) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    const QStringView ref = view.mid(start, end - start);
    const bool function_cue = std::any_of(p.function_cues.begin(), p.function_cues.end(),
                                          [&](const QString& cue) { return ref.contains(cue); });
    const bool class_cue = ref.contains(QLatin1String("class"));
    if (function_cue || class_cue) {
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
    if (start == 0) return;
    start = start == 1 ? 0 : text.lastIndexOf(QLatin1Char('\n'), start - 2) + 1;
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
  const qsizetype size = code.size();
  const bool surrogates = has_surrogates(code);
  qsizetype p16 = 0;
  qsizetype line_start16 = 0;
  if (!surrogates) {
    p16 = static_cast<qsizetype>(std::min<int64_t>(cp_position, size));
    ctx.line_number = count_line_breaks(code, p16);
    line_start16 = p16 == 0 ? 0 : code.lastIndexOf(QLatin1Char('\n'), p16 - 1) + 1;
    ctx.column_number = cp_position - line_start16;
  } else {
    // One pass up to the cursor, a surrogate pair counting once.
    const QChar* data = code.constData();
    int64_t passed = 0;  // code points before p16
    int64_t line_start_cp = 0;
    while (passed < cp_position && p16 < size) {
      const QChar c = data[p16];
      if (c == QLatin1Char('\n')) {
        ++ctx.line_number;
        line_start16 = p16 + 1;
        line_start_cp = passed + 1;
      }
      p16 += c.isHighSurrogate() && p16 + 1 < size && data[p16 + 1].isLowSurrogate() ? 2 : 1;
      ++passed;
    }
    ctx.column_number = cp_position - line_start_cp;
  }
  const auto line_end = [&](qsizetype start) {
    const qsizetype end = code.indexOf(QLatin1Char('\n'), start);
    return end < 0 ? size : end;
  };
  qsizetype current_end = line_end(line_start16);
  ctx.current_line = code.mid(line_start16, current_end - line_start16);
  QStringList before;
  for (qsizetype start = line_start16; start > 0 && before.size() < 3;) {
    const qsizetype end = start - 1;
    start = end == 0 ? 0 : code.lastIndexOf(QLatin1Char('\n'), end - 1) + 1;
    before.prepend(code.mid(start, end - start));
  }
  ctx.surrounding_lines = before;
  ctx.surrounding_lines << ctx.current_line;
  for (int n = 0; n < 3 && current_end < size; ++n) {
    const qsizetype start = current_end + 1;
    current_end = line_end(start);
    ctx.surrounding_lines << code.mid(start, current_end - start);
  }

  const LanguagePatterns* p = patterns_for(detect_language(file_path, code));
  if (!p) return ctx;
  const QString searched = searchable_text(code, surrogates);
  // Where the cursor's line starts in the searched text: the same offset
  // unless an over-long line was emptied.
  const qsizetype searched_line_start =
      searched.size() == size ? line_start16 : offset_of_line(searched, ctx.line_number);

  // 2. Scopes.
  find_scopes(searched, searched_line_start, *p, ctx);

  // 3. Names assigned on the lines before the cursor's line; every group
  // of a match is a name.
  if (searched_line_start > 0) {
    if (p->assignment) {
      QSet<QString> seen;
      const QString before_cursor_line = searched.left(searched_line_start);
      const common::RegexMatches names = common::re_find_all(*p->assignment, before_cursor_line, u"the editor text");
      const int groups = p->assignment->captureCount();
      for (const QRegularExpressionMatch& m : names.matches) {
        for (int g = 1; g <= groups; ++g) add_unique(ctx.variable_scope, seen, m.captured(g));
      }
    } else {
      QSet<QStringView> seen;
      scan_assigned_names(searched, searched_line_start, [&](QStringView name) {
        if (seen.contains(name)) return;
        seen.insert(name);
        ctx.variable_scope << name.toString();
      });
    }
  }

  // 4. Imports: the name the matching alternative captured.
  QSet<QString> seen_imports;
  const common::RegexMatches imports = common::re_find_all(p->import_statement, searched, u"the editor text");
  for (const QRegularExpressionMatch& m : imports.matches) {
    for (int g = 1; g <= p->import_statement.captureCount(); ++g) {
      if (m.capturedStart(g) >= 0) {
        add_unique(ctx.import_statements, seen_imports, m.captured(g));
        break;
      }
    }
  }

  // 5. Type hints (python).
  if (p->scans_type_hints) {
    QHash<QStringView, size_t> index;
    scan_type_hints(searched, [&](QStringView name, QStringView type) {
      if (auto it = index.find(name); it != index.end()) {
        QString& known = ctx.type_hints[*it].second;
        if (known != type) known = type.toString();
      } else {
        index.insert(name, ctx.type_hints.size());
        ctx.type_hints.emplace_back(name.toString(), type.toString());
      }
    });
  }
  return ctx;
}

}  // namespace zelo::assist::autocomplete
