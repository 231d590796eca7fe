#pragma once
// A JavaScript text read as code: comments, quoted texts, template literals
// (their `${}` parts included) and regular-expression literals are blanked
// (line breaks kept, so offsets and lines stay those of the text; the quotes
// and slashes that delimit a literal stay, so a literal still reads as a
// token), and questions about a function declaration are answered on what
// is left.
//
// It serves the arrow-function rewrite, which must not change what a
// program does: a declaration qualifies only when it stands where a
// statement starts (not `async`, not `export default`, not an expression or
// an object's method), at the top of the file or of a function body (not in
// a block, where a declaration and a `const` reach differently), its body
// uses neither `this`, `arguments`, `super` nor `new.target` (an arrow
// function takes them from outside), and its name is not used above the
// declaration (a declaration is hoisted, a `const` is not), not assigned to,
// not called with `new` and not asked for its `prototype`. The reading is
// lexical and errs towards refusing; the rewritten text is still checked by
// the JavaScript parser before it is written.
//
// Threads: an immutable value once built.
#include <QString>

namespace zelo::assist::quality {

class ScriptSource {
 public:
  explicit ScriptSource(const QString& text);

  // The text with comments and literals blanked.
  const QString& code() const { return code_; }

  // Whether the function declaration whose `function` keyword starts at
  // `keyword`, named `name`, with its body's "{" at `body_open`, may become
  // `const name = (...) => {` without changing what the program does.
  bool arrow_rewrite_keeps_meaning(int keyword, const QString& name, int body_open) const;

 private:
  // The last code character before `at` that is not white space, or -1.
  int previous_significant(int at) const;
  // The word that ends at `end` (inclusive), empty when none does.
  QString word_ending_at(int end) const;
  bool line_break_between(int from, int to) const;
  bool starts_statement(int keyword) const;
  bool in_function_scope(int keyword) const;
  // The index of the bracket that closes (or opens) the one at `at`, or -1.
  int matching_bracket(int at) const;

  QString code_;
};

}  // namespace zelo::assist::quality
