/*
 * Checks and outlines Python source by talking to a long-lived Python helper process, one JSON
 * line per request and per reply. The public calls funnel into request(), which starts the helper
 * if needed, writes the line, waits for the reply with its id and converts it into a
 * PythonParseResult. The mutex guards the helper, the options and the time of the last failed
 * start, and methods ending in _locked expect the caller to hold it. The interrupt counter is
 * changed without the mutex, so a running request can be stopped from another thread. After a
 * time-out, a failed write or an interrupt the helper is dropped, and a later request starts a new
 * one.
 */
#include "core/analysis/python_syntax_service.h"

#include <QDir>
#include <QFile>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/logging/qstring_format.h"

#include "core/common/text_utils.h"
#include "core/config/app_paths.h"
#include "core/services/app_services.h"

namespace zelo::analysis {

using common::ChildProcess;
using common::ordered_json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Anything that is not a string, null included, becomes an empty text. Lists read with it
// therefore keep their length: ["a", null] gives "a" and "".
QString json_text(const nlohmann::ordered_json& value) {
  return value.is_string() ? common::from_utf8(value.get_ref<const std::string&>()) : QString();
}

std::optional<int> json_int(const nlohmann::ordered_json& value) {
  if (value.is_number_integer()) return static_cast<int>(value.get<long long>());
  return std::nullopt;
}

QStringList json_texts(const nlohmann::ordered_json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const auto& item : value) out << json_text(item);
  return out;
}

// Entries that are not objects or have an unknown "t" are left out and the rest is still read, so
// the result can be shorter than the input.
std::vector<PythonOutlineNode> read_nodes(const nlohmann::ordered_json& nodes) {
  std::vector<PythonOutlineNode> out;
  if (!nodes.is_array()) return out;
  out.reserve(nodes.size());
  for (const auto& n : nodes) {
    if (!n.is_object()) continue;
    const std::string t = n.value("t", "");
    PythonOutlineNode node;
    if (t == "import" || t == "from") {
      node.kind = PythonOutlineNode::Kind::Import;
      node.import.is_from = t == "from";
      // Asking for the raw JSON with a null default leaves the type check to json_text and
      // json_int; asking value() for a text or a number directly would throw on a wrong type.
      node.import.module = json_text(n.value("module", nlohmann::ordered_json()));
      node.import.level = json_int(n.value("level", nlohmann::ordered_json())).value_or(0);
      node.import.names = json_texts(n.value("names", nlohmann::ordered_json()));
    } else if (t == "function" || t == "async_function" || t == "class") {
      node.kind = PythonOutlineNode::Kind::Definition;
      auto& d = node.definition;
      d.kind = QString::fromStdString(t);
      d.name = json_text(n.value("name", nlohmann::ordered_json()));
      d.line = json_int(n.value("line", nlohmann::ordered_json())).value_or(0);
      // Without an end line the definition counts as a single line.
      d.end_line = json_int(n.value("end", nlohmann::ordered_json())).value_or(d.line);
      d.decorators = json_texts(n.value("decorators", nlohmann::ordered_json()));
      d.arguments = json_texts(n.value("args", nlohmann::ordered_json()));
      const auto doc = n.value("doc", nlohmann::ordered_json());
      // Set only for a string, so that an empty docstring stays distinct from none at all.
      if (doc.is_string()) d.docstring = json_text(doc);
    } else {
      continue;
    }
    out.push_back(std::move(node));
  }
  return out;
}

// Tree nodes come as arrays: kind, parent, line, column, end line, name,
// context, operator, argument count, module, level, [[name, alias], ...],
// gives-value (functions, when asked); a node ends where its kind has
// nothing more to say.
std::vector<PythonTreeNode> read_tree(const nlohmann::ordered_json& nodes) {
  std::vector<PythonTreeNode> out;
  if (!nodes.is_array()) return out;
  out.reserve(nodes.size());
  // A shared null that outlives the loop, so the lambda below can return a reference even for a
  // position past the end of a short array. With five items, at(5) is null and the name comes out
  // empty.
  static const nlohmann::ordered_json none;
  for (const auto& n : nodes) {
    if (!n.is_array() || n.empty()) continue;
    auto at = [&n](size_t i) -> const nlohmann::ordered_json& { return i < n.size() ? n[i] : none; };
    PythonTreeNode node;
    node.kind = json_text(at(0));
    // -1 marks a node at the top of the tree. When three nodes have been read, parents 0 to 2 are
    // accepted and a parent of 3 is turned into -1.
    node.parent = json_int(at(1)).value_or(-1);
    // A parent always comes before its children; anything else is dropped
    // to the top so that walks up the tree always end.
    if (node.parent >= static_cast<int>(out.size())) node.parent = -1;
    node.line = json_int(at(2)).value_or(0);
    node.column = json_int(at(3)).value_or(0);
    node.end_line = json_int(at(4)).value_or(node.line);
    node.name = json_text(at(5));
    node.context = json_text(at(6));
    node.op = json_text(at(7));
    node.argument_count = json_int(at(8)).value_or(0);
    node.module = json_text(at(9));
    node.level = json_int(at(10)).value_or(0);
    // Entries that are not pairs are skipped. A null alias becomes an empty text.
    if (const auto& names = at(11); names.is_array()) {
      for (const auto& pair : names) {
        if (pair.is_array() && pair.size() == 2) node.aliases.emplace_back(json_text(pair[0]), json_text(pair[1]));
      }
    }
    if (const auto& gives = at(12); gives.is_boolean()) node.gives_value = gives.get<bool>();
    out.push_back(std::move(node));
  }
  return out;
}

// The Unavailable status tells callers that the source could not be checked, as opposed to checked
// and found wrong.
PythonParseResult unavailable(const QString& why) {
  PythonParseResult r;
  r.status = PythonParseResult::Status::Unavailable;
  r.message = why;
  return r;
}

}  // namespace

// No process is started here; the first available() or request() does that.
PythonSyntaxService::PythonSyntaxService(PythonSyntaxServiceOptions options) : _options(std::move(options)) {}

PythonSyntaxService::~PythonSyntaxService() {
  std::lock_guard lock(_mutex);
  _stop_locked();
}

QString PythonSyntaxService::helper_script() {
  // Read once and kept for the life of the process. If the file can't be opened the text stays
  // empty, and _start_with_locked then reports a failed start.
  static const QString script = [] {
    QFile f(config::get_resource_path(QStringLiteral("scripts/python_syntax_helper.py")));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
  }();
  return script;
}

// The whole script is passed as the -c argument, so the interpreter does not have to open the
// script file itself.
std::vector<std::string> PythonSyntaxService::helper_argv(const QString& interpreter) {
  // -I: no user site folder, no PYTHON* variables, and the working folder is
  // not put on the import path, so nothing from the project can be imported.
  return {common::to_utf8(interpreter), "-I", "-c", common::to_utf8(helper_script())};
}

void PythonSyntaxService::set_interpreter(const QString& interpreter) {
  std::lock_guard lock(_mutex);
  // Setting the same interpreter again keeps the running helper. A real change stops it and clears
  // the failure time, so the next request tries the new interpreter at once and does not sit out
  // the retry pause.
  if (_options.interpreter == interpreter) return;
  _options.interpreter = interpreter;
  _stop_locked();
  _failed_at.reset();
}

// This is more than a query: it starts a helper when none is running and can block for up to the
// start timeout for each candidate interpreter.
bool PythonSyntaxService::available() {
  std::lock_guard lock(_mutex);
  return _ensure_started_locked() == Start::Running;
}

// Not final: a later request starts a fresh helper.
void PythonSyntaxService::shutdown() {
  std::lock_guard lock(_mutex);
  _stop_locked();
}

// Takes no lock, since the request it should stop is holding it. A counter needs no reset, unlike
// a flag: each request compares it with the value it saw at its own beginning, so requests made
// afterwards are not affected.
void PythonSyntaxService::interrupt() { _interrupts.fetch_add(1); }

std::optional<int> PythonSyntaxService::helper_pid() const {
  // Waits for the mutex, so this can block while a request is running.
  std::lock_guard lock(_mutex);
  if (_helper && _helper->running()) return static_cast<int>(_helper->pid());
  return std::nullopt;
}

// The caller holds the mutex. Without a helper this does nothing, so it can be called repeatedly.
void PythonSyntaxService::_stop_locked() {
  if (!_helper) return;
  _helper->terminate(milliseconds(500));
  _helper.reset();
}

// Tries a single interpreter: starts it, then waits for a JSON line whose "ready" is true. Failed
// lets the caller go on to the next candidate, while Interrupted tells it to give up altogether.
PythonSyntaxService::Start PythonSyntaxService::_start_with_locked(const QString& interpreter,
                                                                    std::optional<std::uint64_t> interrupts) {
  if (interpreter.trimmed().isEmpty()) return Start::Failed;
  if (helper_script().isEmpty()) {
    spdlog::error("Python syntax helper script is missing from the resources");
    return Start::Failed;
  }
  auto child = std::make_unique<ChildProcess>();
  common::ChildProcessOptions opts;
  opts.argv = helper_argv(interpreter);
  opts.working_dir = common::to_utf8(QDir::tempPath());
  // Nothing here reads the error stream, and an unread pipe could fill up and stall the helper.
  opts.stderr_mode = common::ChildProcessOptions::Redirect::Null;
  const auto started = child->start(opts);
  if (!started) {
    spdlog::debug("Python syntax helper could not start with {}: {}", common::to_utf8(interpreter), started.error());
    return Start::Failed;
  }
  // The interpreter's own start can take a second or more on a busy
  // machine; its ready line is awaited in slices, so an interrupt (the
  // window's close) does not wait for it.
  constexpr milliseconds kSlice{50};
  const auto deadline = steady_clock::now() + _options.start_timeout;
  common::ChildProcess::ReadResult ready;
  while (true) {
    // Without a starting count to compare with, the start can't be interrupted and runs until it
    // is ready, fails or times out.
    if (interrupts && _interrupts.load() != *interrupts) {
      spdlog::debug("Python syntax helper start interrupted");
      child->terminate(milliseconds(500));
      return Start::Interrupted;
    }
    const auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()));
    ready = child->read_line(ChildProcess::Stream::Stdout, std::min(left, kSlice));
    // Only a time-out with more than one slice left goes round again. With 120 ms left the waits
    // are 50, 50 and 20 ms; after the last one the loop ends and the empty answer counts as a
    // failed start.
    if (ready.status == ChildProcess::ReadStatus::Timeout && left > kSlice) continue;
    break;
  }
  const auto hello = ready.ok() ? common::parse_json(ready.data) : std::nullopt;
  if (!hello || !hello->is_object() || hello->value("ready", false) != true) {
    spdlog::warn("Python syntax helper did not start with {}", common::to_utf8(interpreter));
    child->terminate(milliseconds(500));
    return Start::Failed;
  }
  // The child becomes the helper only once it has said it is ready, so request() never writes to
  // one that is still starting.
  _helper = std::move(child);
  return Start::Running;
}

PythonSyntaxService::Start PythonSyntaxService::_ensure_started_locked(std::optional<std::uint64_t> interrupts) {
  if (_helper && _helper->running()) return Start::Running;
  _stop_locked();  // a helper that died is reaped before a new one starts
  // After a round in which every candidate failed, requests within the retry pause fail at once,
  // without launching processes again.
  if (_failed_at && steady_clock::now() - *_failed_at < _options.retry_after_failure) return Start::Failed;
  // The configured interpreter is tried first, then the fallbacks without repeating it: "python3"
  // with fallbacks "python3" and "python" gives two candidates, not three.
  QStringList candidates;
  if (!_options.interpreter.isEmpty()) candidates << _options.interpreter;
  for (const auto& c : _options.fallback_interpreters) {
    if (!candidates.contains(c)) candidates << c;
  }
  for (const auto& candidate : candidates) {
    const Start start = _start_with_locked(candidate, interrupts);
    if (start == Start::Running) _failed_at.reset();
    // An interrupt leaves the loop as well, without recording a failure, so the next request may
    // try again immediately.
    if (start != Start::Failed) return start;
  }
  // The failure time stays set when the pause runs out, so repeated failed rounds warn just once,
  // until a successful start or a new interpreter clears it.
  if (!_failed_at) spdlog::warn("No Python interpreter available; Python syntax checks are skipped");
  _failed_at = steady_clock::now();
  return Start::Failed;
}

PythonParseResult PythonSyntaxService::request(const char* op, const QString& source,
                                               const PythonTreeOptions& options) {
  // Read before the lock is taken, so that an interrupt arriving while this call queues behind
  // another request still counts for it. The mutex is then held until the answer is in, which
  // keeps a single request in flight.
  const std::uint64_t interrupts = _interrupts.load();
  std::lock_guard lock(_mutex);
  // Interrupted while waiting for the lock: no helper is started for it.
  if (_interrupts.load() != interrupts) return unavailable(QStringLiteral("interrupted"));
  switch (_ensure_started_locked(interrupts)) {
    case Start::Running: break;
    case Start::Interrupted: return unavailable(QStringLiteral("interrupted"));
    case Start::Failed: return unavailable(QStringLiteral("no Python interpreter"));
  }

  const long long id = _next_id++;
  nlohmann::ordered_json req = {{"id", id}, {"op", op}, {"source", common::to_utf8(source)}};
  if (!options.all_names) req["names"] = "store";
  if (!options.imports) req["imports"] = false;
  if (!options.builtins) req["builtins"] = false;
  if (options.function_results) req["results"] = true;
  if (options.try_statements) req["tries"] = true;
  // JSON escapes newlines inside the source, so the request stays on one line and the final
  // newline marks its end. Non-ASCII characters are escaped too, and invalid UTF-8 is replaced
  // where dump() would otherwise throw.
  const std::string line = req.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";

  // One deadline covers both the write and the wait for the answer; the time spent starting the
  // helper is not part of it.
  const auto deadline = steady_clock::now() + _options.request_timeout;
  auto remaining = [&] {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()));
  };
  // A failed write may have left part of a line in the pipe, which would run into the next
  // request, so this helper can't be used further.
  if (!_helper->write_stdin(line, remaining())) {
    spdlog::warn("Python syntax helper stopped taking requests; it will be restarted");
    _stop_locked();
    return unavailable(QStringLiteral("helper not responding"));
  }
  // The answer is awaited in short slices, so that an interrupt ends the
  // wait soon; a partial line stays buffered between slices.
  constexpr milliseconds kSlice{50};
  while (true) {
    // The helper may still be working on this source and can't be told to stop, so it is ended
    // along with the request.
    if (_interrupts.load() != interrupts) {
      spdlog::debug("Python syntax request interrupted; the helper will be restarted");
      _stop_locked();
      return unavailable(QStringLiteral("interrupted"));
    }
    const milliseconds left = remaining();
    const auto got = _helper->read_line(ChildProcess::Stream::Stdout, std::min(left, kSlice));
    if (got.status == ChildProcess::ReadStatus::Timeout && left > kSlice) continue;
    if (!got.ok()) {
      // Timed out or died: a late answer must not be taken for the next
      // request's, so the helper goes.
      spdlog::warn("Python syntax helper gave no answer ({}); it will be restarted",
                   got.status == ChildProcess::ReadStatus::Timeout ? "time-out" : "ended");
      _stop_locked();
      return unavailable(QStringLiteral("helper gave no answer"));
    }
    const auto reply = common::parse_json(got.data);
    // Lines that are not JSON objects, or that carry another id, are passed over and the wait goes
    // on without extending the deadline.
    if (!reply || !reply->is_object()) continue;
    const auto rid = reply->value("id", nlohmann::ordered_json());
    if (!rid.is_number_integer() || rid.get<long long>() != id) continue;

    PythonParseResult result;
    // One conversion serves all four operations: a list the reply does not contain arrives as null
    // and is read as empty.
    if (reply->value("ok", false) == true) {
      result.status = PythonParseResult::Status::Parsed;
      result.nodes = read_nodes(reply->value("nodes", nlohmann::ordered_json()));
      result.tree = read_tree(reply->value("tree", nlohmann::ordered_json()));
      result.builtins = json_texts(reply->value("builtins", nlohmann::ordered_json()));
      return result;
    }
    const std::string kind = reply->value("kind", "");
    result.message = json_text(reply->value("msg", nlohmann::ordered_json()));
    // Only a syntax error carries a position, and line or column stays empty when it is not an
    // integer. An unknown kind is reported as Unavailable, so trouble in the helper is not
    // mistaken for bad source.
    if (kind == "syntax") {
      result.status = PythonParseResult::Status::SyntaxError;
      result.line = json_int(reply->value("lineno", nlohmann::ordered_json()));
      result.column = json_int(reply->value("offset", nlohmann::ordered_json()));
    } else if (kind == "other") {
      result.status = PythonParseResult::Status::Invalid;
    } else {
      result.status = PythonParseResult::Status::Unavailable;
    }
    return result;
  }
}

PythonParseResult PythonSyntaxService::parse(const QString& source) { return request("parse", source); }

PythonParseResult PythonSyntaxService::compile(const QString& source) { return request("compile", source); }

PythonParseResult PythonSyntaxService::outline(const QString& source) { return request("outline", source); }

// The one operation that passes on the caller's options; the other three run with the defaults.
PythonParseResult PythonSyntaxService::tree(const QString& source, const PythonTreeOptions& options) {
  return request("tree", source, options);
}

// constinit guarantees initialisation at compile time, so the key is usable from other static
// initialisers. The callback ends the helper process through shutdown().
constinit const services::SlotKey<PythonSyntaxService> kPythonSyntaxServiceSlot{
    "the Python syntax service", [](PythonSyntaxService& s) { s.shutdown(); }};

PythonSyntaxService& get_python_syntax_service() {
  // The factory builds the service with default options; a configured interpreter has to be given
  // through set_interpreter().
  return *services::current().get(kPythonSyntaxServiceSlot, [] { return std::make_unique<PythonSyntaxService>(); });
}

}  // namespace zelo::analysis
