#pragma once
// Checks the syntax of a JavaScript text with Node.js: the text goes into a
// temporary copy (`zeloai_XXXXXX.cjs` or `.mjs` in the system's temporary
// folder, readable only by the user, removed afterwards) and `node --check`
// parses it without running it.
//
// The program is the `node_command` setting (default "node"), found on the
// search path unless it names a path; without it (or when it cannot be
// started, times out or answers something that is not a verdict) the check
// is Unavailable and callers must not write the change they wanted checked.
//
// TypeScript and JSX are not JavaScript to `node --check`; there is no check
// for them here.
//
// Threads: blocking (one child process per check); call it on a worker.
// Keeps no state, so any thread may call.
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

namespace zelo::assist::quality {

struct ScriptCheckResult {
  enum class Status {
    Parsed,       // node accepted the text
    SyntaxError,  // node refused it; `message` holds its words
    Unavailable,  // node could not be asked; `message` says why
  };
  Status status = Status::Unavailable;
  QString message;
  std::optional<int> line;

  bool parsed() const { return status == Status::Parsed; }
};

// How node reads the copy: a CommonJS script (top-level `return` allowed)
// or an ES module (`import`/`export` and top-level `await` allowed).
enum class ScriptKind { CommonJs, Module };

class ScriptSyntaxChecker {
 public:
  // An empty command reads the `node_command` setting at each use.
  explicit ScriptSyntaxChecker(QString node_command = {},
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

  // The node program to run, or nothing when it cannot be found.
  std::optional<QString> node_program() const;
  bool available() const { return node_program().has_value(); }

  ScriptCheckResult check(const QString& source, ScriptKind kind) const;

  // How node reads a text of this path: the first of script_kinds_for()
  // that parses. `result` is Parsed with that `kind`; else node's refusal
  // of the first way tried, or Unavailable.
  struct Reading {
    ScriptCheckResult result;
    ScriptKind kind = ScriptKind::CommonJs;
  };
  Reading reading_of(const QString& source, const QString& file_path) const;

 private:
  QString node_command_;
  std::chrono::milliseconds timeout_;
};

// Whether a file of this path can be checked as JavaScript: not TypeScript
// (".ts", ".mts", ".cts", ".tsx") nor JSX (".jsx").
bool checkable_as_javascript(const QString& file_path);
// The ways node may read a file of this path, in the order to try: ".mjs"
// only as a module, ".cjs" only as a script, anything else as a script
// first and then as a module.
std::vector<ScriptKind> script_kinds_for(const QString& file_path);

// node's verdict from its exit code and error output: Parsed for 0, the
// "SyntaxError: ..." line and the line number of its "<file>:<line>" header
// for a refusal, Unavailable for anything else.
ScriptCheckResult script_check_verdict(int exit_code, const QString& error_output);

}  // namespace zelo::assist::quality
