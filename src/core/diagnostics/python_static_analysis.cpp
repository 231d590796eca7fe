/*
 * Runs ruff or pyright over unsaved Python text and turns the JSON they print into problem rows.
 * ruff_diagnostics and pyright_diagnostics each hand a Checker and a parser to run_checker, which
 * writes the text to a TempCopy, gets the possible command lines from roads_for and tries them in
 * order under one shared deadline. The first output goes to the parser. The checker sees the
 * temporary file, so the parsers put the caller's file_path into the rows.
 */
#include "core/diagnostics/python_static_analysis.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <spdlog/spdlog.h>

#include "core/common/json_io.h"
#include "core/common/stop_event.h"
#include "core/common/text_utils.h"
#include "core/config/app_paths.h"
#include "core/diagnostics/checker_process.h"
#include "core/logging/qstring_format.h"
#include "core/lsp/lsp_server_selection.h"

namespace zelo::diagnostics {

using json = nlohmann::ordered_json;
using common::py_strip;

namespace {

constexpr const char* kRuffWasmPackage = "@astral-sh/ruff-wasm-nodejs";

QString ruff_wrapper_script() {
  // Read once per process, and a failed read is remembered too: the script then stays empty and
  // roads_for leaves out the Node road until a restart.
  static const QString script = [] {
    QFile f(config::get_resource_path(QStringLiteral("scripts/ruff_wasm_check.js")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }();
  return script;
}

bool is_python_path(const QString& path) {
  // Case is ignored, so "A.PY" counts, but a stub file such as "a.pyi" does not.
  return !path.isEmpty() && common::py_lower(path).endsWith(QLatin1String(".py"));
}

// The temporary copy of the text, removed when this goes out of scope.
class TempCopy {
 public:
  // Qt replaces the X run with a unique part and keeps the ending, so parallel checks get separate
  // files and the checkers still see a Python file name.
  explicit TempCopy(const QString& text) : file_(QDir::tempPath() + QStringLiteral("/zeloai_XXXXXX.py")) {
    // The destructor deletes the file by its path instead, so the copy must outlive the checker
    // process that reads it.
    file_.setAutoRemove(false);
    if (!file_.open()) return;
    // Only this user may read the text (the default, stated here).
    file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = text.toUtf8();
    // A short write or a failed flush leaves ok_ false, because a cut-off text would yield errors
    // the user's code does not have.
    ok_ = file_.write(bytes) == bytes.size() && file_.flush();
    // Set even when the write failed, so that the destructor also removes a partial file. When
    // open() failed the path stays empty and there is nothing to delete.
    path_ = file_.fileName();
    file_.close();
  }
  ~TempCopy() {
    if (path_.isEmpty()) return;
    // A file that is already gone is no failure; only one that remains is logged.
    if (!QFile::remove(path_) && QFileInfo::exists(path_))
      spdlog::debug("Temp cleanup ignored: {}", file_.errorString());
  }
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;
  bool ok() const { return ok_ && !path_.isEmpty(); }
  const QString& path() const { return path_; }

 private:
  QTemporaryFile file_;
  QString path_;
  bool ok_ = false;
};

// One way of running a checker.
struct Road {
  enum class Kind { Module, Program };
  Kind kind;
  std::vector<std::string> argv;
};

struct Checker {
  QString name;           // "ruff" / "pyright"
  QString display_name;   // "Ruff" / "Pyright"
  QStringList arguments;  // after the program (or "-m name"), before the file
};

// Lists the command lines in order of preference: the checker as a Python module, then its own
// program, then for ruff the WebAssembly build under Node. Tools that cannot be found add no road,
// so the list may be empty.
std::vector<Road> roads_for(const Checker& checker, const QString& copy, const CheckerTools& tools) {
  std::vector<Road> roads;
  const auto tail = [&](std::vector<std::string> argv) {
    for (const QString& a : checker.arguments) argv.push_back(common::to_utf8(a));
    argv.push_back(common::to_utf8(copy));
    return argv;
  };
  for (const QString& python : tools.python_programs) {
    const std::optional<QString> found = tools.find_on_path ? tools.find_on_path(python) : std::nullopt;
    if (!found) continue;
    // With -m, Python would put the working folder first on its module path, and that folder is
    // the checked file's own. -P prevents this, so a user's ruff.py beside the file is not run in
    // place of the checker.
    roads.push_back({Road::Kind::Module, tail({common::to_utf8(*found), "-P", "-m", common::to_utf8(checker.name)})});
    // One interpreter is enough: the first name that resolves is used, even if the module later
    // turns out to be missing from it.
    break;
  }
  if (tools.find_program) {
    if (const std::optional<QString> program = tools.find_program(checker.name))
      roads.push_back({Road::Kind::Program, tail({common::to_utf8(*program)})});
    if (checker.name == QLatin1String("ruff") && !tools.ruff_wasm_module.isEmpty()) {
      const std::optional<QString> node = tools.find_program(QStringLiteral("node"));
      const QString script = ruff_wrapper_script();
      if (node && !script.isEmpty()) {
        // Built without tail, because the wrapper script takes just the module and the copy, not
        // ruff's command-line options. The "--" ends Node's own options.
        roads.push_back({Road::Kind::Program,
                         {common::to_utf8(*node), "-e", common::to_utf8(script), "--",
                          common::to_utf8(tools.ruff_wasm_module), common::to_utf8(copy)}});
      }
    }
  }
  return roads;
}

// Runs the roads in order until one prints something. None: nothing came
// (see the notice rule); a notice row when only the module road ran and it
// reported the module missing.
using Parse = std::function<common::Result<ProblemList>(const QString& output)>;

common::Result<ProblemList> run_checker(const Checker& checker, const QString& file_path, const QString& code,
                                        const CheckerOptions& options, const CheckerTools& tools, const Parse& parse) {
  // Other file types count as having no findings, and this comes first so that no copy is written
  // for them.
  if (!is_python_path(file_path)) return ProblemList{};
  TempCopy copy(code);
  if (!copy.ok()) {
    spdlog::debug("{} check skipped: no temporary copy", checker.display_name);
    return ProblemList{};
  }
  const QFileInfo info(file_path);
  // A bare name such as "a.py" would resolve against this process's current folder, which says
  // nothing about the file, so it gets no working folder. The same holds for a folder that does
  // not exist.
  const QString folder = file_path.contains(QLatin1Char('/')) && info.absoluteDir().exists() ? info.absolutePath()
                                                                                             : QString();
  // One deadline covers all roads together. With a timeout of 10 s, a first road that takes 4 s
  // leaves 6 s for the next, so fallbacks do not multiply the wait.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool module_missing = false;
  bool program_ran = false;
  const auto stopped = [&]() -> common::Result<ProblemList> {
    // A cancelled check is no error: the caller gets an empty list, and only a timeout or too much
    // output gives a message. The flag is read first because both cases arrive as Stopped.
    if (options.cancel && options.cancel->is_set()) return ProblemList{};
    return common::Err(QStringLiteral("%1 was stopped: no answer within %2 ms, or output over the limit")
                           .arg(checker.display_name)
                           .arg(options.timeout.count()));
  };
  for (const Road& road : roads_for(checker, copy.path(), tools)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return stopped();
    const CheckerRun run = run_checker_command({road.argv, folder, left}, options.cancel);
    if (run.status == CheckerRun::Status::Stopped) return stopped();
    // A command that could not be started says nothing about the code, so the next road gets its
    // turn, whereas a stopped one ends the whole check.
    if (run.status == CheckerRun::Status::NotStarted) continue;
    // The exit code is not consulted, since these checkers also exit with a non-zero code when
    // they have findings. Output that the parser cannot use still ends the search.
    if (!run.out.isEmpty()) return parse(run.out);
    if (road.kind == Road::Kind::Program) {
      // The program started, so the checker is present and merely silent. This holds back the
      // notice even if the module road failed earlier.
      program_ran = true;
    } else if (run.exit_code != 0 && run.err.contains(QLatin1String("No module named")) &&
               run.err.contains(checker.name)) {
      module_missing = true;
    }
  }
  // If no road was found at all, module_missing is still false and the result is an empty list
  // without a notice.
  if (!module_missing || program_ran) return ProblemList{};
  return ProblemList{{QStringLiteral("INFO"),
                      QStringLiteral("%1 is enabled but not installed. Install with: pip install %2")
                          .arg(checker.display_name, checker.name),
                      QString(), 0, checker.name}};
}

// Missing and null fields read as empty, but a field of another type throws. The parsers catch
// that inside their loops, so one odd finding is lost and not the whole list.
QString text_field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not text");
  return py_strip(QString::fromStdString(it->get<std::string>()));
}

// The integer at object[a][b] (0 when missing); throws when it is not one.
int64_t nested_int(const json& object, const char* a, const char* b) {
  const auto outer = object.find(a);
  if (outer == object.end() || outer->is_null()) return 0;
  // On a value that is not an object, find returns end(), so an unexpected "location" or "start"
  // gives 0 instead of throwing.
  const auto inner = outer->find(b);
  if (inner == outer->end() || inner->is_null()) return 0;
  if (!inner->is_number_integer()) throw std::runtime_error("position is not a number");
  return inner->get<int64_t>();
}

// Negative numbers become 0, which rows read as no line, and numbers too large for an int stop at
// INT32_MAX instead of wrapping in the cast.
int clamp_line(int64_t line) { return static_cast<int>(std::clamp<int64_t>(line, 0, INT32_MAX)); }

}  // namespace

CheckerTools default_checker_tools() {
  CheckerTools tools;
  tools.find_program = [](const QString& name) { return lsp::resolve_server_command(name); };
  // The environment is read at each call, so a later change of this process's PATH is seen. The
  // WebAssembly module below is looked up just once, when the tools are made.
  tools.find_on_path = [](const QString& name) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    return lsp::resolve_executable(name, env.value(QStringLiteral("PATH")), env.value(QStringLiteral("PATHEXT")),
                                   lsp::kWindowsExecutableSearch);
  };
  if (const auto module = lsp::installed_npm_package(QLatin1String(kRuffWasmPackage), QStringLiteral("ruff_wasm.js")))
    tools.ruff_wasm_module = *module;
  return tools;
}

QString map_severity_from_ruff(const QString& code) {
  const QString c = common::py_upper(py_strip(code));
  if (c.startsWith(QLatin1String("E9"))) return QStringLiteral("ERROR");
  // These two must be tested before the general F rule, which would make them errors. So "F841"
  // gives WARNING, "F821" gives ERROR, and "E501" or an empty code falls through to WARNING.
  if (c == QLatin1String("F401") || c == QLatin1String("F841")) return QStringLiteral("WARNING");
  if (c.startsWith(QLatin1Char('F'))) return QStringLiteral("ERROR");
  return QStringLiteral("WARNING");
}

// Answers nullopt only for text that is not JSON. JSON of another shape gives an empty list.
std::optional<ProblemList> parse_ruff_output(const QString& output, const QString& file_path, int max_items) {
  const std::optional<json> parsed = common::parse_json(common::to_utf8(output));
  if (!parsed) return std::nullopt;
  ProblemList rows;
  if (!parsed->is_array()) return rows;
  for (const json& finding : *parsed) {
    // Counts the rows kept, so findings that were skipped do not use up the limit, and a limit of
    // 0 or less gives no rows.
    if (static_cast<int>(rows.size()) >= max_items) break;
    try {
      if (!finding.is_object()) continue;
      const QString code = text_field(finding, "code");
      const QString message = text_field(finding, "message");
      // Ruff counts rows from 1, as the problem rows do, so the number is taken over unchanged.
      const int line = clamp_line(nested_int(finding, "location", "row"));
      rows.push_back({map_severity_from_ruff(code), code.isEmpty() ? message : code + QStringLiteral(": ") + message,
                      file_path, line, QStringLiteral("ruff")});
    } catch (const std::exception&) {
      // A finding that cannot be read is skipped.
    }
  }
  return rows;
}

common::Result<ProblemList> parse_pyright_output(const QString& output, const QString& file_path, int max_items) {
  const std::optional<json> parsed = common::parse_json(common::to_utf8(output));
  // Text that is not JSON counts as no findings, while valid JSON of the wrong kind is an error
  // that reaches the caller through run_checker.
  if (!parsed) return ProblemList{};
  if (!parsed->is_object()) return common::Err("pyright output is not an object");
  ProblemList rows;
  const auto found = parsed->find("generalDiagnostics");
  if (found == parsed->end() || !found->is_array()) return rows;
  for (const json& finding : *found) {
    if (static_cast<int>(rows.size()) >= max_items) break;
    try {
      if (!finding.is_object()) continue;
      const QString severity = common::py_lower(text_field(finding, "severity"));
      const QString message = text_field(finding, "message");
      int64_t line = 0;
      if (const auto range = finding.find("range"); range != finding.end() && range->is_object())
        line = nested_int(*range, "start", "line");
      rows.push_back({severity == QLatin1String("error")     ? QStringLiteral("ERROR")
                      : severity == QLatin1String("warning") ? QStringLiteral("WARNING")
                                                             : QStringLiteral("INFO"),
                      message, file_path, clamp_line(line + 1), QStringLiteral("pyright")});
    } catch (const std::exception&) {
    }
  }
  return rows;
}

common::Result<ProblemList> ruff_diagnostics(const QString& file_path, const QString& code,
                                             const CheckerOptions& options, const CheckerTools& tools) {
  // JSON is the one format parse_ruff_output reads. The cache is off because each run checks a new
  // temporary file, for which stored results would be of no use.
  static const Checker ruff{QStringLiteral("ruff"), QStringLiteral("Ruff"),
                            {QStringLiteral("check"), QStringLiteral("--output-format"), QStringLiteral("json"),
                             QStringLiteral("--no-cache")}};
  return run_checker(ruff, file_path, code, options, tools, [&](const QString& out) -> common::Result<ProblemList> {
    // Unreadable output becomes an empty list here, so for ruff the errors a caller sees come from
    // run_checker's stop message alone.
    return parse_ruff_output(out, file_path, options.max_items).value_or(ProblemList{});
  });
}

common::Result<ProblemList> pyright_diagnostics(const QString& file_path, const QString& code,
                                                const CheckerOptions& options, const CheckerTools& tools) {
  static const Checker pyright{QStringLiteral("pyright"), QStringLiteral("Pyright"), {QStringLiteral("--outputjson")}};
  // The parser's result is passed on as it is, so output of the wrong JSON kind reaches the caller
  // as an error, unlike with ruff.
  return run_checker(pyright, file_path, code, options, tools,
                     [&](const QString& out) { return parse_pyright_output(out, file_path, options.max_items); });
}

}  // namespace zelo::diagnostics
