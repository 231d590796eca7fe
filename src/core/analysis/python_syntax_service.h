#pragma once
// Python source parsing through the user's own Python interpreter.
//
// One long-lived helper process (the interpreter run isolated with `-I` and
// the helper script from the resources) answers parse requests as JSON lines
// over its pipes. The helper builds syntax trees with the standard `ast`
// module (and, for compile(), a code object it drops), so parsing gives
// Python's own error wording and never runs the code it is given.
//
// The helper starts on first use and is restarted when it has died. A request
// that gets no answer within the time-out ends the helper (the next request
// starts a new one). When no interpreter can be started, requests answer
// Unavailable and callers skip the checks that need a parser; a failed start
// is retried only after a pause, or at once after set_interpreter.
//
// Thread-safe: requests from several threads are serialised by one lock.
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/common/child_process.h"
#include "core/common/json_io.h"
#include "core/services/slot_key.h"

namespace zelo::analysis {

// An import statement of the parsed source.
struct PythonImport {
  bool is_from = false;        // "from m import x" rather than "import m"
  QString module;              // module name without leading dots; empty when none is named
  int level = 0;               // number of leading dots of a relative import
  QStringList names;           // imported names as written ("*" for a star import)
};

// A function, async function or class definition of the parsed source.
struct PythonDefinition {
  QString kind;                // "function", "async_function" or "class"
  QString name;
  int line = 0;                // line of the def/class keyword (1-based)
  int end_line = 0;            // last line of the definition
  QStringList decorators;      // decorator expressions as source text, no "@" (functions only)
  QStringList arguments;       // ordinary positional parameters (functions only)
  std::optional<QString> docstring;  // cleaned docstring
};

// One node of the breadth-first walk: an import or a definition.
struct PythonOutlineNode {
  enum class Kind { Import, Definition };
  Kind kind = Kind::Import;
  PythonImport import;
  PythonDefinition definition;
};

// One node of a tree request, in ast.walk order. Only the kinds the analysers
// read are listed: blocks (If, While, For, AsyncFor, ExceptHandler, With,
// AsyncWith), BoolOp, FunctionDef, AsyncFunctionDef, ClassDef, Name, Import
// and ImportFrom, and when asked Try and TryStar; `parent` is the index of
// the nearest listed ancestor.
struct PythonTreeNode {
  QString kind;                // the ast class name
  int parent = -1;             // index into the tree list, -1 at the top
  int line = 0;                // 1-based; 0 for nodes without a position
  int column = 0;              // 0-based offset as the parser gives it
  int end_line = 0;
  QString name;                // definitions and names
  QString context;             // names: "Store", "Load" or "Del"
  QString op;                  // BoolOp: "And" or "Or"
  int argument_count = 0;      // functions: ordinary positional parameters
  QString module;              // ImportFrom
  int level = 0;               // ImportFrom
  // Imports: (name, alias) pairs; the alias is empty when none is given.
  std::vector<std::pair<QString, QString>> aliases;
  // Functions, when the request asked for results: whether the function's
  // own body returns a value (not a bare None) or yields; nested functions,
  // lambdas and classes do not count. Nothing when not asked.
  std::optional<bool> gives_value;
};

// What a tree request lists beyond the blocks, boolean operations and
// definitions. Narrower lists cost less to build and carry; `parent` then
// links to the nearest ancestor that is listed under the same options.
struct PythonTreeOptions {
  bool all_names = true;   // false: only the names assigned to (Store context)
  bool imports = true;     // Import and ImportFrom nodes
  bool builtins = true;    // the interpreter's built-in names
  bool function_results = false;  // functions: whether they give a value (gives_value)
  bool try_statements = false;    // Try and TryStar nodes, listed like blocks
};

struct PythonParseResult {
  enum class Status {
    Parsed,       // the source is valid Python
    SyntaxError,  // the parser refused it (message, line and column as Python words them)
    Invalid,      // the parser failed otherwise (null bytes, nesting too deep, ...)
    Unavailable,  // no interpreter could be asked (missing, crashed, timed out)
  };
  Status status = Status::Unavailable;
  QString message;
  std::optional<int> line;
  std::optional<int> column;
  // Imports and definitions in ast.walk order (outline requests only).
  std::vector<PythonOutlineNode> nodes;
  // Tree requests only: the listed nodes and the interpreter's built-in names.
  std::vector<PythonTreeNode> tree;
  QStringList builtins;

  bool parsed() const { return status == Status::Parsed; }
};

struct PythonSyntaxServiceOptions {
  // The interpreter the user chose; empty uses the fallbacks only.
  QString interpreter;
  // Tried in order when the chosen interpreter cannot be started.
  QStringList fallback_interpreters{QStringLiteral("python3")};
  std::chrono::milliseconds request_timeout{10000};
  std::chrono::milliseconds start_timeout{10000};
  // After a failed start, requests answer Unavailable for this long.
  std::chrono::milliseconds retry_after_failure{30000};
};

class PythonSyntaxService {
 public:
  explicit PythonSyntaxService(PythonSyntaxServiceOptions options = {});
  ~PythonSyntaxService();
  PythonSyntaxService(const PythonSyntaxService&) = delete;
  PythonSyntaxService& operator=(const PythonSyntaxService&) = delete;

  // Syntax check as the parser sees it (what the editor's compile check
  // shows while the user types).
  PythonParseResult parse(const QString& source);
  // Syntax check as running the text would see it: also what the grammar
  // allows and the compiler refuses (`yield` or a walrus where a
  // comprehension forbids it, `return` outside a function, `nonlocal` at
  // module level). A rewrite of the user's code must pass this one.
  PythonParseResult compile(const QString& source);
  // Syntax check plus the imports and definitions of the tree.
  PythonParseResult outline(const QString& source);
  // Syntax check plus the analysers' node list and the built-in names.
  PythonParseResult tree(const QString& source, const PythonTreeOptions& options = {});

  // Switches to another interpreter (the helper restarts on the next request).
  void set_interpreter(const QString& interpreter);
  // True when a helper runs or can be started now.
  bool available();
  // Ends the helper; the next request starts a new one.
  void shutdown();
  // Ends the requests waiting for an answer now (any thread, never waits):
  // each answers Unavailable within a twentieth of a second and its helper
  // goes (a late answer must not be taken for another request's). Requests
  // made afterwards run as usual. The window's close uses it, so that a
  // check of a very large file does not hold the close for its whole parse.
  void interrupt();
  // Process id of the running helper, for diagnostics and tests.
  std::optional<int> helper_pid() const;

  // The helper script text (from the compiled-in resources).
  static QString helper_script();
  // The argument list that starts the helper with an interpreter.
  static std::vector<std::string> helper_argv(const QString& interpreter);

 private:
  PythonParseResult request(const char* op, const QString& source, const PythonTreeOptions& options = {});
  // How a start of the helper ended.
  enum class Start { Running, Failed, Interrupted };
  // Starts the helper when none runs; caller holds _mutex. With `interrupts`
  // (the count the request began with), an interrupt() during the start ends
  // it at once: the half-started helper goes and nothing counts as failed.
  Start _ensure_started_locked(std::optional<std::uint64_t> interrupts = std::nullopt);
  Start _start_with_locked(const QString& interpreter, std::optional<std::uint64_t> interrupts);
  void _stop_locked();

  PythonSyntaxServiceOptions _options;
  mutable std::mutex _mutex;
  std::unique_ptr<common::ChildProcess> _helper;
  std::optional<std::chrono::steady_clock::time_point> _failed_at;
  long long _next_id = 1;
  // Counts interrupt() calls; a request ends when it changes under it.
  std::atomic<std::uint64_t> _interrupts{0};
};

// The slot of the process-wide Python syntax service in the application services.
extern const services::SlotKey<PythonSyntaxService> kPythonSyntaxServiceSlot;

// The process-wide service, created on first use with the default options.
PythonSyntaxService& get_python_syntax_service();

}  // namespace zelo::analysis
