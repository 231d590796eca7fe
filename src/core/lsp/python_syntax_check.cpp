/*
 * Checks a Python text by passing it to an interpreter that runs a small parsing script. The text
 * goes in on standard input; the script prints one JSON object for a syntax error and nothing
 * otherwise, and that object becomes the single diagnostic. A failed start, a time-out and an
 * unreadable report all give an empty list, which the caller cannot tell from a text that parsed.
 */
#include "core/lsp/python_syntax_check.h"

#include <spdlog/spdlog.h>

#include "core/common/child_process.h"
#include "core/common/json_io.h"
#include "core/common/text_utils.h"
#include "core/logging/qstring_format.h"

namespace zelo::lsp {

namespace {

// Reads the source from stdin and only parses it. Isolated mode (-I) keeps
// the project's own modules (say a json.py in the working folder) and the
// PYTHON* variables out of the interpreter.
constexpr const char* kCheckScript = R"PY(
import ast, json, sys
source = sys.stdin.buffer.read().decode("utf-8", "replace")
try:
    ast.parse(source, filename=sys.argv[1])
except SyntaxError as error:
    print(json.dumps({"line": error.lineno, "offset": error.offset, "msg": error.msg}))
except Exception:
    pass
)PY";

}  // namespace

std::vector<LSPDiagnostic> check_python_syntax(const QString& file_name, const QString& text,
                                               const QString& interpreter, std::chrono::milliseconds time_limit) {
  common::ChildProcessOptions options;
  // Arguments after the script text reach it from sys.argv[1] on, so the file name must come
  // directly after it.
  options.argv = {interpreter.isEmpty() ? std::string("python3") : interpreter.toStdString(), "-I", "-c",
                  kCheckScript, file_name.toStdString()};
  options.stderr_mode = common::ChildProcessOptions::Redirect::Null;
  common::ChildProcess process;
  if (const auto started = process.start(options); !started) {
    spdlog::debug("Python syntax check unavailable: {}", started.error());
    return {};
  }
  // The write and the read below share this one limit.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  // Sending the whole text before reading cannot deadlock, because the script prints only after it
  // has read all its input.
  if (!process.write_stdin(common::to_utf8(text), left())) {
    process.terminate(std::chrono::milliseconds(200));
    return {};
  }
  // The script reads up to the end of its input; with the pipe left open it would wait until the
  // time limit.
  process.close_stdin();
  const common::ChildProcess::ReadResult out = process.read_all(common::ChildProcess::Stream::Stdout, left());
  // Done before the result is looked at, so that a child whose read timed out is ended too.
  process.terminate(std::chrono::milliseconds(200));
  if (!out.ok()) return {};
  const std::string report = common::to_utf8(common::py_strip(common::from_utf8(out.data)));
  if (report.empty()) return {};
  const std::optional<nlohmann::ordered_json> parsed = common::parse_json(report);
  if (!parsed || !parsed->is_object()) return {};
  auto number = [&](const char* key) -> int64_t {
    const auto it = parsed->find(key);
    // Python may report no line or offset, which arrives as null; that counts as 1, the first
    // position.
    return it != parsed->end() && it->is_number_integer() ? it->get<int64_t>() : 1;
  };
  const int64_t line = std::max<int64_t>(0, number("line") - 1);
  const int64_t character = std::max<int64_t>(0, number("offset") - 1);
  QString message;
  if (const auto it = parsed->find("msg"); it != parsed->end() && it->is_string()) {
    message = common::py_strip(QString::fromStdString(it->get<std::string>()));
  }
  LSPDiagnostic diagnostic;
  diagnostic.range = {{line, character}, {line, character + 1}};
  diagnostic.severity = 1;
  diagnostic.message = message.isEmpty() ? QStringLiteral("SyntaxError") : message;
  diagnostic.source = QStringLiteral("python");
  return {diagnostic};
}

}  // namespace zelo::lsp
