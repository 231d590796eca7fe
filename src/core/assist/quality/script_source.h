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
// an object's method) at the top level of the file (not in a block or a
// function body), neither its parameter list (default values) nor its body
// uses `this`, `arguments`, `super` or `new.target` (an arrow function
// takes them from outside), and its name is declared nowhere else (no
// second function, variable, class, import or parameter of that name), is
// not used above the declaration (a declaration is hoisted, a `const` is
// not) nor inside another function (a hoisted function declared below may
// be called above the declaration's line, and so may anything it reaches),
// is never a constructor (`new`), a class's base (`extends`), the right
// side of `instanceof` or asked for its `prototype` (an arrow function has
// none), is never assigned to (plain or compound assignment, `++`/`--`, a
// destructuring pattern, the variable of a `for…of` or `for…in`) and is
// not reached through the global object (only a declaration makes a
// property of it in a page's script): not `window.name`, `self["name"]`,
// `globalThis[key]` (a key it cannot read may be the name), nor the global
// object handed on as a value (`Reflect.get(window, …)`, `"name" in self`,
// `const g = globalThis`). Nothing is rewritten in a script that runs code
// made from text, by any spelling the reading can see (`eval`, `Function`,
// as a plain name, a property such as `window.eval` or a quoted key such
// as `globalThis["eval"]`, also inside a template's `${}` part; a type
// test such as `typeof eval` or `f instanceof Function` runs nothing), or
// that spells a name with escapes: such code reads names the reading cannot
// see (the function's own, above its line) and, inside the body, the
// body's own `arguments` and `this`. The reading is lexical and errs
// towards refusing; the rewritten text is still checked by the JavaScript
// parser before it is offered and again before it is written.
//
// Threads: an immutable value once built.
#include <QSet>
#include <QString>
#include <utility>
#include <vector>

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
  // No bracket of any kind is open at `at`.
  bool at_top_level(int at) const { return enclosing_[static_cast<size_t>(at)] < 0; }
  // The index of the bracket that closes (or opens) the one at `at`, or -1.
  int matching_bracket(int at) const;
  // The first code character after `at` that is not white space, or the
  // text's length.
  int next_significant(int at) const;
  // Whether the use of the function's name at [at, end) binds or changes
  // the name, or needs what only a declared function has.
  bool use_refuses_rewrite(int at, int end) const;
  // Whether the bracket group that opens at `open` (and is not closed
  // before `at`) makes the names in it bindings: a destructuring pattern or
  // a parameter list.
  bool binds_names(int open) const;
  // Whether the "{" at `open` starts a block or a function or class body
  // (not an object literal or pattern).
  bool opens_block(int open) const;
  // Whether what starts at `start` is the variable of a `for (… of` or
  // `for (… in` whose next word is at `after`.
  bool for_loop_variable(int start, int after) const;
  // Whether the "{" at `open` starts the body of a function, a method or
  // an arrow function (not a block, a class body or an object literal).
  bool opens_function_body(int open) const;
  // Whether the code at `at` runs only when some function is called: it
  // lies in a function's body, a method's or an arrow function's (with or
  // without braces).
  bool inside_function(int at) const;
  // Whether an arrow function without braces, at the level of the bracket
  // that opens at `open` (-1: the top level), has begun before `at` in the
  // same expression.
  bool concise_arrow_before(int open, int at) const;
  // Whether the word at [at, end) is an object literal's key ("{ name: 1 }").
  bool property_key(int at, int end) const;
  // Notes, once, each way the script reaches into the global object: the
  // properties it names (global_properties_), and whether it hands the
  // object on or indexes it where the reading cannot follow
  // (global_object_escapes_).
  void read_global_object_uses();
  // Notes, once, whether the script may run code made from text or spells
  // a name with escapes (runs_text_code_).
  void read_text_code_uses();

  QString text_;  // as given (string keys are read from it)
  // The code inside template literals' "${...}" parts, [start, end) in
  // text_ (blanked in code_); filled while code_ is made.
  std::vector<std::pair<int, int>> substitutions_;
  QString code_;
  // The properties the script reads or writes on the global object, by
  // name or quoted key; and whether it reaches the object in a way whose
  // property cannot be told.
  QSet<QString> global_properties_;
  bool global_object_escapes_ = false;
  bool runs_text_code_ = false;
  // For each position, the innermost bracket ("{", "[" or "(") open there,
  // or -1.
  std::vector<int> enclosing_;
};

}  // namespace zelo::assist::quality
