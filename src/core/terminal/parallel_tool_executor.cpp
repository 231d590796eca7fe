/*
 * Runs tool calls level by level: execute_parallel turns dependency ids into predecessor indices,
 * layers them, and lets workers run execute_tool for each call of a level. execute_tool picks a
 * run_ handler by tool type; a handler either returns a value or throws, and the throw becomes the
 * error text of the call's result. Handlers take a fresh copy of the services for each use, and
 * the two that change files also hold a mutex for their path. Results gather in one map by call id
 * that outlives the batch.
 */
#include "core/terminal/parallel_tool_executor.h"

#include <QDir>
#include <spdlog/spdlog.h>

#include <chrono>
#include <stdexcept>

#include "core/common/text_utils.h"
#include "core/config/adaptive_access.h"
#include "core/logging/qstring_format.h"
#include "core/operations/dependency_levels.h"
#include "core/terminal/shared_terminal.h"
#include "core/services/app_services.h"

namespace zelo::terminal {

using operations::OperationValue;
using operations::ToolCall;
using operations::ToolResult;
using operations::ToolType;

namespace {

using SteadyClock = std::chrono::steady_clock;

// A handler's failure: its text becomes the call's error.
class ToolFailure : public std::runtime_error {
 public:
  explicit ToolFailure(const QString& text) : std::runtime_error(text.toStdString()) {}
};

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Clamps to 1..1024: 0 and -3 give 1, 5000 gives 1024. The setting is read only when no count was
// given.
int worker_count(std::optional<int> given) {
  const int64_t n = given ? *given : config::adaptive_int_or("tool_max_concurrent", 4);
  return n < 1 ? 1 : static_cast<int>(std::min<int64_t>(n, 1024));
}

std::optional<QString> run_in_shared_terminal_30s(const QString& command,
                                                  const std::optional<QString>& working_directory) {
  return run_in_shared_terminal(command, working_directory, 30.0);
}

}  // namespace

ParallelToolExecutor::ParallelToolExecutor(std::optional<int> max_concurrent, Services services)
    : max_concurrent_(worker_count(max_concurrent)), services_(std::move(services)) {}

void ParallelToolExecutor::set_services(Services services) {
  std::lock_guard lock(services_mutex_);
  services_ = std::move(services);
}

// Returns a copy, so a handler keeps its own reference to a gateway or fetcher even if
// set_services replaces it during the call.
ParallelToolExecutor::Services ParallelToolExecutor::services() const {
  std::lock_guard lock(services_mutex_);
  return services_;
}

std::map<QString, ToolResult> ParallelToolExecutor::results() const {
  std::lock_guard lock(results_mutex_);
  return results_;
}

void ParallelToolExecutor::store_result(ToolResult result) {
  std::lock_guard lock(results_mutex_);
  // std::move is only a cast here, so the key is still read from the intact result before the
  // assignment empties it. A later result with the same id replaces the earlier one.
  results_[result.tool_id] = std::move(result);
}

// The cleaned path is the key, so a/./b.txt and a//b.txt share the mutex of a/b.txt. Entries are
// never erased: dropping one while a call still holds its mutex would give the next caller a
// different mutex for the same file.
std::shared_ptr<std::mutex> ParallelToolExecutor::path_lock(const QString& path) {
  const QString key = QDir::cleanPath(path);
  std::lock_guard lock(path_locks_mutex_);
  auto& slot = path_locks_[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::map<QString, ToolResult> ParallelToolExecutor::execute_parallel(const std::vector<ToolCall>& input,
                                                                     const ProgressCallback& progress_callback) {
  {
    std::lock_guard lock(results_mutex_);
    progress_callback_ = progress_callback;
  }
  const std::vector<ToolCall> calls = dependency_analyzer.analyze_dependencies(input);
  for (const auto& conflict : dependency_analyzer.detect_conflicts(calls)) {
    spdlog::warn("[SECURITY] Tool conflict detected: {} vs {} - {}", conflict.first.id, conflict.second.id,
                 conflict.reason);
  }

  // Dependencies on ids outside this batch are ignored.
  std::map<QString, std::vector<size_t>> by_id;
  // Keeps a list for each id because ids may repeat; a call that depends on a repeated id then
  // waits for all calls carrying it.
  for (size_t i = 0; i < calls.size(); ++i) by_id[calls[i].id].push_back(i);
  std::vector<std::vector<size_t>> predecessors(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    for (const QString& dep : calls[i].dependencies) {
      if (auto it = by_id.find(dep); it != by_id.end()) {
        predecessors[i].insert(predecessors[i].end(), it->second.begin(), it->second.end());
      }
    }
  }
  const operations::DependencyLevels layered = operations::layer_by_dependencies(predecessors);
  // Calls that could not be placed in a level belong to or depend on a cycle; they are logged here
  // and skipped by the loop below.
  if (!layered.unplaced.empty()) {
    QStringList ids;
    for (size_t i : layered.unplaced) ids << calls[i].id;
    spdlog::error("[SECURITY] Circular dependency detected: {}", ids.join(QStringLiteral(", ")));
  }

  const auto& groups = layered.levels;
  for (size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    spdlog::info("[SECURITY] Executing group {}/{}: {} tools", g + 1, groups.size(), group.size());
    const auto group_start = SteadyClock::now();
    // Sized before the workers start, so each one writes only its own slot and the vector never
    // reallocates under them.
    std::vector<ToolResult> finished(group.size());
    operations::run_level(
        group.size(), max_concurrent_, [&](size_t k) { finished[k] = execute_tool(calls[group[k]]); },
        [&](size_t k, const std::optional<std::string>& failure) {
          const ToolCall& call = calls[group[k]];
          ToolResult result = std::move(finished[k]);
          // execute_tool already turns standard exceptions into results, so this covers what still
          // escapes it. The call's own start time is lost by then, so the duration counts from the
          // start of the group.
          if (failure) {
            spdlog::error("[SECURITY] Tool execution error: {} - {}", call.id, *failure);
            result = ToolResult{call.id, false, {}, QString::fromStdString(*failure), seconds_since(group_start)};
          }
          if (result.success) {
            spdlog::debug("[SECURITY] Tool succeeded: {}", call.id);
          } else {
            spdlog::warn("[SECURITY] Tool failed: {} - {}", call.id, result.error.value_or(QString()));
          }
          store_result(std::move(result));
        });
    // Reported once after each group: three groups give 1/3, 2/3 and 1.0, and an empty batch
    // reports nothing.
    if (progress_callback) {
      progress_callback(QStringLiteral("batch"), static_cast<double>(g + 1) / static_cast<double>(groups.size()));
    }
  }
  return results();
}

// Catches at one place for all handlers, so one failing call becomes a failed result and the rest
// of its group goes on. The duration is set on both paths.
ToolResult ParallelToolExecutor::execute_tool(const ToolCall& call) {
  const auto start = SteadyClock::now();
  ToolResult result;
  result.tool_id = call.id;
  try {
    switch (call.tool_type) {
      case ToolType::READ_FILE:
        result.result = run_read(call);
        break;
      case ToolType::WRITE_FILE:
        result.result = run_write(call);
        break;
      case ToolType::SEARCH_REPLACE:
        result.result = run_replace(call);
        break;
      case ToolType::TERMINAL:
        result.result = run_terminal(call);
        break;
      case ToolType::WEB_SEARCH:
        result.result = run_web(call);
        break;
      default:
        throw ToolFailure(QStringLiteral("Unknown tool type: ") + operations::tool_type_text(call.tool_type));
    }
    result.success = true;
  } catch (const std::exception& e) {
    result.success = false;
    result.result = {};
    result.error = QString::fromStdString(e.what());
  }
  result.duration = seconds_since(start);
  return result;
}

OperationValue ParallelToolExecutor::run_read(const ToolCall& call) {
  const auto& path = call.parameters.file_path;
  if (!path || path->isEmpty()) throw ToolFailure(QStringLiteral("file_path required"));
  const auto files = services().files;
  if (!files) throw ToolFailure(QStringLiteral("No project file gateway is available"));
  const auto read = files->read_file(*path);
  if (!read) throw ToolFailure(read.error());
  return *read;
}

// The gateway's reason for a refusal goes to the log; the call's error names only the path.
OperationValue ParallelToolExecutor::run_write(const ToolCall& call) {
  const auto& path = call.parameters.file_path;
  const auto& content = call.parameters.content;
  if (!path || path->isEmpty() || !content) throw ToolFailure(QStringLiteral("file_path and content required"));
  const auto files = services().files;
  if (!files) throw ToolFailure(QStringLiteral("Failed to write ") + *path);
  // The named pointer is declared before the guard, so the mutex is still owned when the guard
  // unlocks it at the end of the scope.
  const auto lock = path_lock(*path);
  std::lock_guard guard(*lock);
  const auto written = files->write_file(*path, *content);
  if (!written) {
    spdlog::warn("[SECURITY] Write of {} refused: {}", *path, written.error());
    throw ToolFailure(QStringLiteral("Failed to write ") + *path);
  }
  return true;
}

// Replaces every occurrence of the search text. A text that changes nothing is no failure: the
// call succeeds with the value false, and only a missing parameter, a missing gateway or a failed
// read or write throws.
OperationValue ParallelToolExecutor::run_replace(const ToolCall& call) {
  const auto& path = call.parameters.file_path;
  const auto& search = call.parameters.search;
  const auto& replace = call.parameters.replace;
  if (!path || path->isEmpty() || !search || !replace) {
    throw ToolFailure(QStringLiteral("file_path, search, and replace required"));
  }
  const auto files = services().files;
  if (!files) throw ToolFailure(QStringLiteral("Failed to read ") + *path + ": No project file gateway is available");
  // Read, replace and write as one step against other writes of the path.
  const auto lock = path_lock(*path);
  std::lock_guard guard(*lock);
  const auto read = files->read_file(*path);
  if (!read) throw ToolFailure(QStringLiteral("Failed to read ") + *path + ": " + read.error());
  const QString content = *read;
  QString replaced = content;
  // Qt inserts the replacement around every character when the search text is empty (ab with -
  // becomes -a-b-), so an empty search is skipped and ends as no replacement.
  if (!search->isEmpty()) replaced.replace(*search, *replace);
  // Comparing whole texts covers both a search text that was not found and a replacement equal to
  // it, and saves a write in either case.
  if (replaced == content) {
    spdlog::warn("[SECURITY] No replacement made in {}", *path);
    return false;
  }
  const auto written = files->write_file(*path, replaced);
  if (!written) {
    spdlog::warn("[SECURITY] Write of {} refused: {}", *path, written.error());
    throw ToolFailure(QStringLiteral("Failed to write ") + *path);
  }
  return true;
}

// The call succeeds whenever the runner returns: a command's non-zero exit code shows only in the
// returned text, and no value becomes an empty string.
OperationValue ParallelToolExecutor::run_terminal(const ToolCall& call) {
  const auto& command = call.parameters.command;
  if (!command || command->isEmpty()) throw ToolFailure(QStringLiteral("command required"));
  const TerminalRunner bound = services().terminal;
  const TerminalRunner runner = bound ? bound : TerminalRunner(run_in_shared_terminal_30s);
  return runner(*command, call.parameters.working_directory).value_or(QString());
}

OperationValue ParallelToolExecutor::run_web(const ToolCall& call) {
  const auto& url = call.parameters.url;
  if (!url) throw ToolFailure(QStringLiteral("url required"));
  const auto bound = services().web;
  // A bound fetcher wins; the process-wide slot is looked up only when there is none.
  const std::shared_ptr<workspace::WebFetcher> web = bound ? bound : services::current().get(kToolWebFetcherSlot);
  const auto fetched = web->safe_web_request(*url, std::nullopt);
  if (!fetched) throw ToolFailure(fetched.error());
  return *fetched;
}

// constinit makes both keys constants from program start, so code running during static
// initialisation of another source can use them too.
constinit const services::SlotKey<ParallelToolExecutor> kParallelToolExecutorSlot{"the tool executor"};
constinit const services::SlotKey<workspace::WebFetcher> kToolWebFetcherSlot{"the tool executor's web fetch"};

ParallelToolExecutor& get_parallel_executor(std::optional<int> max_concurrent) {
  return *services::current().get(kParallelToolExecutorSlot,
                                  [&] { return std::make_unique<ParallelToolExecutor>(max_concurrent); });
}

}  // namespace zelo::terminal
