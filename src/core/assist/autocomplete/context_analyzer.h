#pragma once
// Reads the text around a cursor for the smart completion engine: which
// line and column the cursor is on, the lines around it, the function and
// class it sits in, the names assigned above it, the modules the file
// imports and the python type hints, all found with per-language regular
// expressions. Also decides a file's language.
//
// Positions are code points. Every input is accepted: an odd text or
// position gives a thinner context, never an error. Lines longer than
// kMaxSearchedLine UTF-16 units are not searched for names, imports, hints
// or scopes (a search of one such line can take time that grows with the
// square of its length); their text still counts for the current line.
//
// Threads: no state; any thread.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace zelo::assist::autocomplete {

struct CodeContext {
  QString file_path;
  // The cursor's code-point offset, as passed in.
  int64_t position = 0;
  // The cursor's line without its line break.
  QString current_line;
  // Line breaks before the cursor (from 0).
  int64_t line_number = 0;
  // Cursor offset minus the offset of its line's start; may pass the line's
  // end when the position lies beyond the text.
  int64_t column_number = 0;
  // The cursor's line with up to three lines before and after it.
  QStringList surrounding_lines;
  // The nearest function definition at or above the cursor's line; nothing
  // when there is none, or the nearest is a javascript constant bound to a
  // parenthesis.
  std::optional<QString> function_scope;
  // A class name between that definition and the cursor's line: the one
  // farthest up.
  std::optional<QString> class_scope;
  // Names assigned on the lines before the cursor's line, first appearance
  // first, without repeats.
  QStringList variable_scope;
  // Imported module names anywhere in the text, first appearance first.
  QStringList import_statements;
  // Python "name: type" pairs anywhere in the text, in order of first
  // appearance of the name; a later pair for a name replaces its type.
  std::vector<std::pair<QString, QString>> type_hints;
  nlohmann::ordered_json project_context = nlohmann::ordered_json::object();
};

class ContextAnalyzer {
 public:
  static constexpr qsizetype kMaxSearchedLine = 10'000;

  CodeContext analyze_context(const QString& code, int64_t position, const QString& file_path) const;
  // python, javascript, html, css or "text": by the path's extension, else
  // by cues in the text.
  static QString detect_language(const QString& file_path, const QString& code);
};

}  // namespace zelo::assist::autocomplete
