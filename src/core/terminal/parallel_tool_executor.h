#pragma once
// Runs a batch of tool calls (read, write, replace, terminal, web fetch) in
// groups ordered by their dependencies; the calls of one group run at the
// same time on up to `max_concurrent` worker threads, which are joined
// before the next group starts. The caller's thread blocks until the batch
// is done and records the results as the calls finish.
//
// File access goes only through the bound rooted gateway (never through
// unconfined reads), and writes and replacements of one path are serialised
// so two calls of a group never collide on the same file. Terminal calls of
// a batch run one after another in list order (the dependency analyser
// chains them), and each call's result holds only its own command's output.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/operations/tool_call.h"
#include "core/operations/tool_dependency_analyzer.h"
#include "core/workspace/tool_services.h"
#include "core/services/slot_key.h"

namespace zelo::terminal {

class ParallelToolExecutor {
 public:
  using ProgressCallback = std::function<void(const QString& text, double fraction)>;
  // Runs a command in the shared terminal (waiting briefly); nullopt when it
  // gave no value.
  using TerminalRunner =
      std::function<std::optional<QString>(const QString& command, const std::optional<QString>& working_directory)>;

  struct Services {
    std::shared_ptr<workspace::ToolFileGateway> files;  // without one, file calls fail
    std::shared_ptr<workspace::WebFetcher> web;         // default: the process-wide web fetch
    TerminalRunner terminal;                            // default: the shared terminal, timeout 30
  };

  // Worker count: the given one, else the adaptive `tool_max_concurrent`
  // (4 when unavailable); at least 1.
  explicit ParallelToolExecutor(std::optional<int> max_concurrent = std::nullopt, Services services = {});

  // Runs the batch and returns all results so far (results are kept across
  // batches). Calls in a dependency cycle never run and get no result.
  std::map<QString, operations::ToolResult> execute_parallel(const std::vector<operations::ToolCall>& calls,
                                                             const ProgressCallback& progress_callback = nullptr);

  int max_concurrent() const { return max_concurrent_; }
  std::map<QString, operations::ToolResult> results() const;
  // Binds the services (the window binds its file gateway once it exists).
  void set_services(Services services);

  operations::ToolDependencyAnalyzer dependency_analyzer;

 private:
  operations::ToolResult execute_tool(const operations::ToolCall& call);
  operations::OperationValue run_read(const operations::ToolCall& call);
  operations::OperationValue run_write(const operations::ToolCall& call);
  operations::OperationValue run_replace(const operations::ToolCall& call);
  operations::OperationValue run_terminal(const operations::ToolCall& call);
  operations::OperationValue run_web(const operations::ToolCall& call);
  Services services() const;
  std::shared_ptr<std::mutex> path_lock(const QString& path);
  void store_result(operations::ToolResult result);

  const int max_concurrent_;

  // Each mutex guards the fields below it; none is held while taking another.
  mutable std::mutex services_mutex_;
  Services services_;

  mutable std::mutex results_mutex_;
  std::map<QString, operations::ToolResult> results_;
  ProgressCallback progress_callback_;

  std::mutex path_locks_mutex_;
  std::map<QString, std::shared_ptr<std::mutex>> path_locks_;
};

// The slot of the process-wide tool executor in the application services.
extern const services::SlotKey<ParallelToolExecutor> kParallelToolExecutorSlot;

// The slot of the web fetch a tool executor uses when none is bound. The
// composition root chooses it (the engine's guarded safe network client, in
// the application).
extern const services::SlotKey<workspace::WebFetcher> kToolWebFetcherSlot;

// The shared executor; the first call's worker count wins.
ParallelToolExecutor& get_parallel_executor(std::optional<int> max_concurrent = std::nullopt);

}  // namespace zelo::terminal
