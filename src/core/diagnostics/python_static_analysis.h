#pragma once
// The ruff and pyright checks of the Python file open in the editor.
//
// Each runner writes the editor text (saved or not) into a private
// temporary copy (`zeloai_XXXXXX.py` in the system's temporary folder, mode
// 0600, removed before the call returns whatever happens), runs the checker
// on it with the real file's folder as working folder (so the project's
// configuration is found) and turns its JSON output into Problems rows that
// carry the real file's path.
//
// Where a checker comes from, in order, until one prints something:
//   1. the module of the Python on PATH (`python`, else `python3`), run with
//      -P so that nothing in the project folder (a `ruff.py`, a `json.py`)
//      can be imported in its place;
//   2. the checker's own program (PATH, then this installation's tool
//      folders, where the install script puts the npm pyright);
//   3. for ruff, our node wrapper over ruff's WebAssembly build
//      (resources/scripts/ruff_wasm_check.js).
// When none runs and the module road said the module is missing, one INFO
// notice row says how to install it.
//
// Blocking (up to the time-out); called on a worker thread. A set `cancel`
// ends the checker at once and gives no rows. Thread-safe.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "core/common/result.h"
#include "core/diagnostics/problem_entry.h"

namespace zelo::common {
class StopEvent;
}

namespace zelo::diagnostics {

// Where the runners find their programs.
struct CheckerTools {
  // The Python commands tried in order; the first found on PATH runs the
  // module road.
  QStringList python_programs{QStringLiteral("python"), QStringLiteral("python3")};
  // A program's path: PATH, then the installation's tool folders; none when
  // it is not found.
  std::function<std::optional<QString>(const QString& name)> find_program;
  // A program's path on PATH alone.
  std::function<std::optional<QString>(const QString& name)> find_on_path;
  // The folder of the ruff WebAssembly package; empty: no wrapper road.
  QString ruff_wasm_module;
};

// PATH, the installation's tool folders and its npm package folder.
CheckerTools default_checker_tools();

struct CheckerOptions {
  std::chrono::milliseconds timeout;
  int max_items;
  const common::StopEvent* cancel = nullptr;
};

inline constexpr CheckerOptions kRuffDefaults{std::chrono::seconds(15), 80};
inline constexpr CheckerOptions kPyrightDefaults{std::chrono::seconds(25), 120};

// Empty for a path that is empty or not a ".py" file (case ignored) and
// after a cancel. A checker that was stopped for its time-out (or for
// output over the limit) fails: it gave no result, which is not "no rows".
common::Result<ProblemList> ruff_diagnostics(const QString& file_path, const QString& code,
                                             const CheckerOptions& options = kRuffDefaults,
                                             const CheckerTools& tools = default_checker_tools());
// Fails when pyright's output is JSON whose top level is not an object, and
// as ruff_diagnostics does when it is stopped.
common::Result<ProblemList> pyright_diagnostics(const QString& file_path, const QString& code,
                                                const CheckerOptions& options = kPyrightDefaults,
                                                const CheckerTools& tools = default_checker_tools());

// E9… ERROR; F401 and F841 WARNING; other F… ERROR; anything else WARNING.
QString map_severity_from_ruff(const QString& code);

// The rows of ruff's JSON array output (at most `max_items`); none when the
// text is not JSON.
std::optional<ProblemList> parse_ruff_output(const QString& output, const QString& file_path, int max_items);
// The rows of pyright's `--outputjson` object; no rows when the text is not
// JSON, a failure when its top level is not an object.
common::Result<ProblemList> parse_pyright_output(const QString& output, const QString& file_path, int max_items);

}  // namespace zelo::diagnostics
