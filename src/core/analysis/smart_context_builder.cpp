/*
 * Picks the parts of a file to show with one symbol and lays them out as prompt text.
 * build_context cuts the symbol's lines out of the content, and those lines decide most of the
 * rest: which imports are kept and which called names are looked up in the symbol table, joined by
 * names that match the message. The size is estimated last, and only related code gives way when
 * it is over the budget. The builder holds nothing but that budget, so calls do not affect each
 * other.
 */
#include "core/analysis/smart_context_builder.h"

#include <QSet>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/services/app_services.h"

namespace zelo::analysis {

using common::cp_length;
using common::make_regex;
using common::py_lower;

namespace {

// The lines start..end (1-based, inclusive) as a list, with slice semantics.
QStringList line_slice(const QStringList& lines, int start, int end) {
  // Both ends are clamped, so a range past the end gives the lines there are and a reversed one
  // gives none. Of ten lines, 3..5 becomes from 2 and to 5, three lines; 9..20 becomes 8 and 10,
  // two lines.
  const int from = std::clamp(start - 1, 0, static_cast<int>(lines.size()));
  const int to = std::clamp(end, 0, static_cast<int>(lines.size()));
  return from < to ? lines.mid(from, to - from) : QStringList();
}

qsizetype joined_length(const QStringList& parts) {
  qsizetype n = 0;
  for (const auto& p : parts) n += cp_length(p);
  return n;
}

}  // namespace

QString ContextChunk::to_prompt() const {
  QStringList parts;
  if (!imports.isEmpty()) {
    parts << QStringLiteral("# Imports") << QString();
    parts << imports;
    parts << QString();
  }
  parts << QStringLiteral("# Target Code") << QString() << target_code;
  if (!related_code.isEmpty()) {
    parts << QString() << QStringLiteral("# Related Code (for context)") << QString();
    parts << related_code;
  }
  return parts.join(QLatin1Char('\n'));
}

nlohmann::ordered_json ContextChunk::inclusion_flags() const {
  return nlohmann::ordered_json{{"imports", !imports.isEmpty()},
                      {"target_code", !target_code.isEmpty()},
                      {"related_code", !related_code.isEmpty()}};
}

SmartContextBuilder::SmartContextBuilder(int max_context_tokens) : _max_context_tokens(max_context_tokens) {}

QStringList SmartContextBuilder::_find_used_imports(const QString& code, const QStringList& imports) {
  QStringList used;
  for (const QString& entry : imports) {
    // "from os.path import join" is cut at " import " and loses "from ", which leaves os.path;
    // "import json" leaves json. Other entries are taken as module names.
    QString module;
    if (entry.contains(QLatin1String("import ")) && entry.contains(QLatin1String("from "))) {
      module = entry.section(QStringLiteral(" import "), 0, 0).replace(QLatin1String("from "), QString()).trimmed();
    } else if (entry.contains(QLatin1String("import "))) {
      module = QString(entry).replace(QLatin1String("import "), QString()).trimmed();
    } else {
      module = entry;
    }
    // The module name goes into the patterns as it stands: import entries
    // hold dotted Python names, so "." may stand for any character and an
    // empty module matches any word before a full stop.
    const QRegularExpression attribute = make_regex(QStringLiteral("\\b%1\\.").arg(module));
    const QRegularExpression call = make_regex(QStringLiteral("\\b%1\\(").arg(module));
    if (common::re_search(attribute, code).hasMatch() || common::re_search(call, code).hasMatch() ||
        code.contains(QStringLiteral("from ") + module)) {
      used << entry;
    }
  }
  return used;
}

QStringList SmartContextBuilder::_find_called_names(const QString& code) {
  static const QRegularExpression call = make_regex(R"(\b([a-zA-Z_][a-zA-Z0-9_]*)\s*\()");
  static const QSet<QString> builtins = {"int",   "len",   "map",   "set",    "str",     "bool",    "dict",  "list",
                                         "open",  "type",  "float", "input",  "print",   "range",   "super", "tuple",
                                         "filter", "delattr", "getattr", "hasattr", "setattr", "isinstance"};
  // A definition's own name also stands before a bracket, so for code starting with "def load("
  // the first name found is load.
  QStringList names;
  for (const auto& m : common::re_find_all(call, code, u"the code of the request's file").matches) {
    const QString name = m.captured(1);
    if (!builtins.contains(name)) names << name;
  }
  return names;
}

ContextChunk SmartContextBuilder::build_context(const QString& content, const CodeSymbol& target,
                                                const QStringList& imports, const SymbolTable& symbols,
                                                const QString& message) const {
  ContextChunk chunk;
  const QStringList lines = content.split(QLatin1Char('\n'));
  const QStringList target_lines = line_slice(lines, target.start_line, target.end_line);
  chunk.target_code = target_lines.join(QLatin1Char('\n'));
  chunk.imports = _find_used_imports(chunk.target_code, imports);

  QStringList related_names = _find_called_names(chunk.target_code);
  // An empty message is skipped because it would be contained in every name and make each symbol
  // related.
  if (!message.isEmpty()) {
    const QString wanted = py_lower(message);
    for (const auto& [name, symbol] : symbols) {
      const QString lower = py_lower(name);
      if (lower.contains(wanted) || wanted.contains(lower)) related_names << name;
    }
  }
  // The limit counts names before the lookup. Called names come first, so message matches get only
  // the places they leave, and a name missing from the table uses up a place without adding code.
  for (const QString& name : related_names.mid(0, 5)) {
    if (const CodeSymbol* symbol = symbols.find(name)) {
      chunk.related_code << line_slice(lines, symbol->start_line, symbol->end_line).join(QLatin1Char('\n'));
    }
  }

  // The lengths are summed before the division: 100 + 1200 + 702 gives 2002 / 4 = 500. Headings
  // and joining newlines are not counted.
  auto estimate = [&] {
    return static_cast<int>(
        (joined_length(chunk.imports) + cp_length(chunk.target_code) + joined_length(chunk.related_code)) / 4);
  };
  chunk.total_tokens_estimate = estimate();
  if (chunk.total_tokens_estimate > _max_context_tokens) {
    // Trimmed once by half; the target and its imports are never cut.
    const qsizetype keep = std::max<qsizetype>(1, chunk.related_code.size() / 2);
    chunk.related_code = chunk.related_code.mid(0, keep);
    chunk.total_tokens_estimate = estimate();
  }

  for (int i = 0; i < target_lines.size(); ++i) chunk.line_mapping[i + 1] = target.start_line + i;
  return chunk;
}

constinit const services::SlotKey<SmartContextBuilder> kSmartContextBuilderSlot{"the context builder"};

SmartContextBuilder& get_context_builder(int max_context_tokens) {
  return *services::current().get(kSmartContextBuilderSlot,
                                  [&] { return std::make_unique<SmartContextBuilder>(max_context_tokens); });
}

}  // namespace zelo::analysis
