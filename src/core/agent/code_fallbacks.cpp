#include "core/agent/code_fallbacks.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>

#include "core/agent/source_units.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::agent {

namespace {

using common::make_regex;
using common::RegexFlag;
using Strategy = SearchReplaceStrategy;

// The append rule: the content, a line break when it lacks one, a blank
// line, then the trimmed replacement ending in a line break.
SearchReplaceOutcome append_block(const QString& content, const QString& replacement, Strategy id) {
  const QString block = common::py_strip(replacement);
  if (content.isEmpty() || block.isEmpty()) return SearchReplaceOutcome::declined();
  return SearchReplaceOutcome::applied(with_final_newline(content) + u'\n' + with_final_newline(block), id);
}

// A dispatcher's two members: the first that applies, else the second's answer.
template <class Second>
SearchReplaceOutcome or_else(SearchReplaceOutcome first, Second second) {
  return first.is_applied() ? first : second();
}

// --- Python ---

// Leading white-space characters of a line.
int leading_space(QStringView line) {
  int n = 0;
  while (n < line.size() && is_space(line[n])) ++n;
  return n;
}

// Follows triple-quoted strings across lines, so that a line inside one (a
// docstring or a text starting at column 0) never ends a definition.
class TripleQuoteTracker {
 public:
  bool inside() const { return !delimiter_.isEmpty(); }

  void feed(QStringView line) {
    int i = 0;
    while (i < line.size()) {
      if (inside()) {
        const int close = line.indexOf(delimiter_, i);
        if (close < 0) return;
        i = close + 3;
        delimiter_.clear();
        continue;
      }
      const QChar c = line[i];
      if (c == u'#') return;
      if (c == u'"' || c == u'\'') {
        const QString triple(3, c);
        if (line.mid(i, 3) == triple) {
          delimiter_ = triple;
          i += 3;
          continue;
        }
        // A short string: to its closing quote on this line.
        ++i;
        while (i < line.size() && line[i] != c) i += (line[i] == u'\\') ? 2 : 1;
        ++i;
        continue;
      }
      ++i;
    }
  }

 private:
  QString delimiter_;
};

// The lines of a text as ranges of [start, end) without the line feed.
struct LineCursor {
  const QString& text;
  int start = 0;
  bool at_end() const { return start >= text.size(); }
  int end() const {
    const int nl = text.indexOf(u'\n', start);
    return nl < 0 ? text.size() : nl;
  }
  QStringView line() const { return QStringView(text).mid(start, end() - start); }
  void next() {
    const int nl = text.indexOf(u'\n', start);
    start = nl < 0 ? text.size() : nl + 1;
  }
};

// The end of the definition whose line starts at `def_start` with an
// indentation of `indent` characters: before the first non-blank line,
// outside a triple-quoted string, that is indented no deeper than the
// definition itself (the next definition or class, a decorator, module
// code). Blank lines on the way belong to the definition.
int python_definition_end(const QString& content, int def_start, int indent) {
  TripleQuoteTracker strings;
  LineCursor cursor{content, def_start};
  strings.feed(cursor.line());
  for (cursor.next(); !cursor.at_end(); cursor.next()) {
    const QStringView line = cursor.line();
    if (!strings.inside() && !is_blank(line.toString()) && leading_space(line) <= indent) return cursor.start;
    strings.feed(line);
  }
  return content.size();
}

// Where an indented replacement goes inside the class whose line starts at
// `class_start`: before the first line after it that starts at column 0
// (outside a triple-quoted string), or the end of the file.
int python_class_end(const QString& content, int class_start) {
  TripleQuoteTracker strings;
  LineCursor cursor{content, class_start};
  strings.feed(cursor.line());
  for (cursor.next(); !cursor.at_end(); cursor.next()) {
    const QStringView line = cursor.line();
    if (!strings.inside() && !line.isEmpty() && !is_space(line[0])) return cursor.start;
    strings.feed(line);
  }
  return content.size();
}

// --- scripts ---

enum class DeclarationKind { Function, Binding, Class };

struct ScriptUnit {
  QString name;
  DeclarationKind kind;
};

const QString& script_name_pattern() {
  static const QString name = QStringLiteral(R"([\p{L}_$][\p{L}\p{N}_$]*)");
  return name;
}

// The name the replacement declares: a function, an arrow function bound
// by const/let/var, or a class, tried in that order over the whole text.
std::optional<ScriptUnit> declared_script_unit(const QString& replacement) {
  const QString& name = script_name_pattern();
  static const QRegularExpression function_re = make_regex(
      R"(^[^\S\n]*(?:export\s+(?:default\s+)?)?(?:async\s+)?function(?:\s*\*\s*|\s+)()" + name + R"()\s*\()",
      RegexFlag::Multiline);
  static const QRegularExpression binding_re = make_regex(
      R"(^[^\S\n]*(?:export\s+)?(?:const|let|var)\s+()" + name + R"()\s*=\s*(?:async\s*)?(?:\([^)]*\)|)" + name +
          R"()?\s*=>[^\S\n]*\{)",
      RegexFlag::Multiline);
  static const QRegularExpression class_re =
      make_regex(R"(^[^\S\n]*(?:export\s+(?:default\s+)?)?class\s+()" + name + ")", RegexFlag::Multiline);
  const std::pair<const QRegularExpression*, DeclarationKind> kinds[] = {
      {&function_re, DeclarationKind::Function},
      {&binding_re, DeclarationKind::Binding},
      {&class_re, DeclarationKind::Class},
  };
  for (const auto& [re, kind] : kinds) {
    const auto m = common::re_search(*re, replacement, 0, u"the replacement");
    if (m.hasMatch()) return ScriptUnit{m.captured(1), kind};
  }
  return std::nullopt;
}

// The declaration of `name` in the file, tried as a function, a binding and
// a class: where its first word starts and where the located text ends.
struct LocatedUnit {
  int word = 0;
  int after = 0;
  DeclarationKind kind = DeclarationKind::Function;
};

std::optional<LocatedUnit> locate_script_unit(const QString& content, const QString& name) {
  const QString n = QRegularExpression::escape(name);
  // Group 1 spans the declaration from its first word to the name.
  const QString line_start = QStringLiteral(R"((?:\A|\n)[^\S\n]*()");
  const std::pair<QString, DeclarationKind> patterns[] = {
      {line_start + QStringLiteral(R"((?:export\s+(?:default\s+)?)?(?:async\s+)?function(?:\s*\*\s*|\s+))") + n +
           QStringLiteral(R"()\s*\()"),
       DeclarationKind::Function},
      {line_start + QStringLiteral(R"((?:export\s+)?(?:const|let|var)\s+)") + n + QStringLiteral(R"()\s*=)"),
       DeclarationKind::Binding},
      {line_start + QStringLiteral(R"((?:export\s+(?:default\s+)?)?class\s+)") + n +
           QStringLiteral(R"()(?![\p{L}\p{N}_$]))"),
       DeclarationKind::Class},
  };
  for (const auto& [pattern, kind] : patterns) {
    const auto m = common::re_search(make_regex(pattern), content, 0, u"the file");
    if (m.hasMatch()) return LocatedUnit{m.capturedStart(1), m.capturedEnd(0), kind};
  }
  return std::nullopt;
}

// The "{" that opens the located unit's block: the first one outside
// parentheses and brackets (a destructured parameter is not the body),
// strings and comments. A binding must reach it before its statement ends
// (a ";", or a line break after which the expression cannot go on): a
// constant without a block of its own has no unit to replace.
std::optional<int> unit_open_brace(const QString& content, const LocatedUnit& unit) {
  static const QString kContinuesAfter = QStringLiteral("=>,(+-*/%&|?:!<[");
  static const QString kContinuesBefore = QStringLiteral("{.?:=+-*/%&|,([");
  int depth = unit.kind == DeclarationKind::Function ? 1 : 0;  // the located text ends after "("
  const bool statement = unit.kind == DeclarationKind::Binding;
  QChar last;  // the last character that is not white space
  for (int i = unit.after; i < content.size(); ++i) {
    const QChar c = content[i];
    if (const auto skipped = skip_comment_or_string(content, i, BraceSyntax::Script)) {
      if (c != u'/') last = c;  // a quoted text ends an expression; a comment does not
      i = *skipped - 1;
      continue;
    }
    if (c == u'(' || c == u'[') {
      ++depth;
    } else if (c == u')' || c == u']') {
      if (depth > 0) --depth;
    } else if (c == u'{' && depth == 0) {
      return i;
    } else if (statement && depth == 0 && c == u';') {
      return std::nullopt;
    } else if (statement && depth == 0 && c == u'\n' && !last.isNull() && !kContinuesAfter.contains(last)) {
      int j = i + 1;
      while (j < content.size() && is_space(content[j])) ++j;
      if (j >= content.size() || !kContinuesBefore.contains(content[j])) return std::nullopt;
    }
    if (!is_space(c)) last = c;
  }
  return std::nullopt;
}

// The brace block rule: the unit from the start of its line (blank lines
// before it included) to the "}" that closes its block, replaced by the
// trimmed replacement.
std::optional<QString> replace_brace_unit(const QString& content, int word, int open,
                                          const QString& replacement, BraceSyntax syntax) {
  const auto end = brace_block_end(content, open, syntax);
  if (!end) return std::nullopt;
  return replace_range(content, {unit_start_before(content, word), *end}, with_final_newline(common::py_strip(replacement)));
}

}  // namespace

bool is_python_file(const QString& filename) { return lower_suffix(filename) == u".py"; }
bool is_css_file(const QString& filename) { return lower_suffix(filename) == u".css"; }
bool is_script_file(const QString& filename) {
  static const QStringList kSuffixes{".js", ".ts", ".jsx", ".tsx"};
  return kSuffixes.contains(lower_suffix(filename));
}

// --- Python ---

SearchReplaceOutcome try_python_dispatch_fallback(const QString& filename, const QString& content,
                                                  const QString& replacement) {
  if (!is_python_file(filename) || is_blank(replacement)) return SearchReplaceOutcome::declined();
  return or_else(try_python_def_replace_fallback(content, replacement),
                 [&] { return try_python_insert_fallback(content, replacement); });
}

SearchReplaceOutcome try_python_def_replace_fallback(const QString& content, const QString& replacement) {
  if (content.isEmpty() || is_blank(replacement)) return SearchReplaceOutcome::declined();
  static const QRegularExpression def_re = make_regex(R"(^[^\S\n]*def\s+([^\W\d]\w*)\s*\()", RegexFlag::Multiline);
  const auto declared = common::re_search(def_re, replacement, 0, u"the replacement");
  if (!declared.hasMatch()) return SearchReplaceOutcome::declined();
  const QRegularExpression here = make_regex(
      R"(^([ \t]*)def\s+)" + QRegularExpression::escape(declared.captured(1)) + R"(\s*\()", RegexFlag::Multiline);
  const auto found = common::re_search(here, content, 0, u"the file");
  if (!found.hasMatch()) return SearchReplaceOutcome::declined();
  const int start = found.capturedStart(0);
  const int end = python_definition_end(content, start, found.capturedLength(1));
  return SearchReplaceOutcome::applied(replace_range(content, {start, end}, with_final_newline(replacement)),
                                       Strategy::PyDefReplace);
}

SearchReplaceOutcome try_python_insert_fallback(const QString& content, const QString& replacement) {
  if (is_blank(replacement)) return SearchReplaceOutcome::declined();
  int indent = 0;
  for (const QString& line : replacement.split(u'\n')) {
    if (!is_blank(line)) {
      indent = leading_space(line);
      break;
    }
  }
  int point = content.size();
  static const QRegularExpression class_re = make_regex(R"(^[ \t]*class\s+\w+)", RegexFlag::Multiline);
  const auto classes = common::re_find_all(class_re, content, u"the file");
  if (!classes.failed && !classes.matches.empty() && indent > 0) {
    int chosen = classes.matches.front().capturedStart(0);
    if (const int theme = content.indexOf(u"theme", 0, Qt::CaseInsensitive); theme >= 0) {
      for (const auto& m : classes.matches) {
        if (m.capturedStart(0) < theme) chosen = m.capturedStart(0);
      }
    }
    point = python_class_end(content, chosen);
  }
  QString before = content.left(point);
  const QString after = content.mid(point);
  if (!before.isEmpty()) before = with_final_newline(before);
  QString block = with_final_newline(replacement);
  if (!after.isEmpty() && !block.endsWith(u"\n\n")) block += u'\n';
  return SearchReplaceOutcome::applied(before + block + after, Strategy::PyInsert);
}

// --- CSS ---

QString css_selector_header(const QString& replacement) {
  const int brace = replacement.indexOf(u'{');
  if (brace < 0) return {};
  const QString head = common::py_strip(replacement.left(brace));
  const QStringList lines = common::py_splitlines(head);
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    if (!is_blank(*it)) return common::py_strip(*it);
  }
  return {};
}

SearchReplaceOutcome try_css_dispatch_fallback(const QString& filename, const QString& content,
                                               const QString& replacement) {
  if (!is_css_file(filename) || is_blank(replacement) || css_selector_header(replacement).isEmpty()) {
    return SearchReplaceOutcome::declined();
  }
  return or_else(try_css_selector_block_replace_fallback(content, replacement),
                 [&] { return try_css_append_block_fallback(content, replacement); });
}

SearchReplaceOutcome try_css_selector_block_replace_fallback(const QString& content, const QString& replacement) {
  const QString header = css_selector_header(replacement);
  if (content.isEmpty() || is_blank(replacement) || header.isEmpty()) return SearchReplaceOutcome::declined();
  const QRegularExpression rule = make_regex(
      R"((?:\A|\n)[^\S\n]*()" + QRegularExpression::escape(header) + R"()\s*\{)", RegexFlag::IgnoreCase);
  const auto found = common::re_search(rule, content, 0, u"the file");
  if (!found.hasMatch()) return SearchReplaceOutcome::declined();
  const auto replaced = replace_brace_unit(content, found.capturedStart(1), found.capturedEnd(0) - 1, replacement,
                                           BraceSyntax::Css);
  if (!replaced) return SearchReplaceOutcome::declined(QStringLiteral("rule block not closed"));
  return SearchReplaceOutcome::applied(*replaced, Strategy::CssSelectorBlockReplace);
}

SearchReplaceOutcome try_css_append_block_fallback(const QString& content, const QString& replacement) {
  return append_block(content, replacement, Strategy::CssAppendBlock);
}

// --- scripts ---

SearchReplaceOutcome try_js_dispatch_fallback(const QString& filename, const QString& content,
                                              const QString& replacement) {
  if (!is_script_file(filename) || is_blank(replacement)) return SearchReplaceOutcome::declined();
  return or_else(try_js_named_block_replace_fallback(content, replacement),
                 [&] { return try_js_append_block_fallback(content, replacement); });
}

SearchReplaceOutcome try_js_named_block_replace_fallback(const QString& content, const QString& replacement) {
  if (content.isEmpty() || is_blank(replacement)) return SearchReplaceOutcome::declined();
  const auto declared = declared_script_unit(replacement);
  if (!declared) return SearchReplaceOutcome::declined();
  const auto unit = locate_script_unit(content, declared->name);
  if (!unit) return SearchReplaceOutcome::declined();
  const auto open = unit_open_brace(content, *unit);
  if (!open) return SearchReplaceOutcome::declined(QStringLiteral("declaration has no block of its own"));
  const auto replaced = replace_brace_unit(content, unit->word, *open, replacement, BraceSyntax::Script);
  if (!replaced) return SearchReplaceOutcome::declined(QStringLiteral("block not closed"));
  return SearchReplaceOutcome::applied(*replaced, Strategy::JsNamedBlockReplace);
}

SearchReplaceOutcome try_js_append_block_fallback(const QString& content, const QString& replacement) {
  return append_block(content, replacement, Strategy::JsAppendBlock);
}

}  // namespace zelo::agent
