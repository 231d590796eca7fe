#include "core/terminal/parallel_tool_executor.h"

#include <QDir>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/common/text_utils.h"
#include "core/config/adaptive_access.h"
#include "core/terminal/shared_terminal.h"

namespace zelo::terminal {

namespace {

using SteadyClock = std::chrono::steady_clock;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

int worker_count(std::optional<int> given) {
  const int64_t n = given ? *given : config::adaptive_int_or("tool_max_concurrent", 4);
  return n < 1 ? 1 : static_cast<int>(std::min<int64_t>(n, 1024));
}

std::optional<std::string> text_param(const operations::ToolCall& call, const char* key) {
  const auto it = call.parameters.find(key);
  if (it == call.parameters.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> run_in_shared_terminal(const std::string& command,
                                                  const std::optional<std::string>& working_directory) {
  return get_terminal(working_directory).execute_command(command, true, 30.0);
}

}  // namespace

ParallelToolExecutor::ParallelToolExecutor(std::optional<int> max_concurrent, Services services)
    : max_concurrent_(worker_count(max_concurrent)), services_(std::move(services)) {}

void ParallelToolExecutor::set_services(Services services) {
  std::lock_guard lock(services_mutex_);
  services_ = std::move(services);
}

ParallelToolExecutor::Services ParallelToolExecutor::services() const {
  std::lock_guard lock(services_mutex_);
  return services_;
}

std::map<std::string, operations::ToolResult> ParallelToolExecutor::results() const {
  std::lock_guard lock(results_mutex_);
  return results_;
}

void ParallelToolExecutor::store_result(operations::ToolResult result) {
  std::lock_guard lock(results_mutex_);
  results_[result.tool_id] = std::move(result);
}

std::shared_ptr<std::mutex> ParallelToolExecutor::path_lock(const std::string& path) {
  const std::string key = QDir::cleanPath(QString::fromStdString(path)).toStdString();
  std::lock_guard lock(path_locks_mutex_);
  auto& slot = path_locks_[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::map<std::string, operations::ToolResult> ParallelToolExecutor::execute_parallel(const std::vector<operations::ToolCall>& input,
                                                                         const ProgressCallback& progress_callback) {
  {
    std::lock_guard lock(results_mutex_);
    progress_callback_ = progress_callback;
  }
  const std::vector<operations::ToolCall> calls = dependency_analyzer.analyze_dependencies(input);
  for (const auto& conflict : dependency_analyzer.detect_conflicts(calls)) {
    spdlog::warn("[SECURITY] Tool conflict detected: {} vs {} - {}", conflict.first.id, conflict.second.id,
                 conflict.reason);
  }

  // Kahn's layering: each group is every remaining call whose dependencies
  // inside this batch have all run.
  std::map<std::string, std::vector<size_t>> by_id;
  for (size_t i = 0; i < calls.size(); ++i) by_id[calls[i].id].push_back(i);
  std::vector<int> in_degree(calls.size(), 0);
  std::vector<std::vector<size_t>> dependents(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    for (const auto& dep : calls[i].dependencies) {
      const auto it = by_id.find(dep);
      if (it == by_id.end()) continue;
      for (size_t j : it->second) {
        ++in_degree[i];
        dependents[j].push_back(i);
      }
    }
  }
  std::vector<std::vector<size_t>> groups;
  std::vector<bool> placed(calls.size(), false);
  size_t remaining = calls.size();
  while (remaining > 0) {
    std::vector<size_t> group;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (!placed[i] && in_degree[i] == 0) group.push_back(i);
    }
    if (group.empty()) {
      std::string ids;
      for (size_t i = 0; i < calls.size(); ++i) {
        if (placed[i]) continue;
        if (!ids.empty()) ids += ", ";
        ids += calls[i].id;
      }
      spdlog::error("[SECURITY] Circular dependency detected: {}", ids);
      break;
    }
    for (size_t i : group) {
      placed[i] = true;
      --remaining;
      for (size_t d : dependents[i]) --in_degree[d];
    }
    groups.push_back(std::move(group));
  }

  for (size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    spdlog::info("[SECURITY] Executing group {}/{}: {} tools", g + 1, groups.size(), group.size());
    const auto group_start = SteadyClock::now();
    std::atomic<size_t> next{0};
    auto worker = [&] {
      for (size_t k = next++; k < group.size(); k = next++) {
        const operations::ToolCall& call = calls[group[k]];
        operations::ToolResult result;
        try {
          result = execute_tool(call);
        } catch (const std::exception& e) {
          spdlog::error("[SECURITY] Tool execution error: {} - {}", call.id, e.what());
          result = operations::ToolResult{call.id, false, nullptr, std::string(e.what()), seconds_since(group_start)};
        }
        if (result.success) {
          spdlog::debug("[SECURITY] Tool succeeded: {}", call.id);
        } else {
          spdlog::warn("[SECURITY] Tool failed: {} - {}", call.id, result.error.value_or(""));
        }
        store_result(std::move(result));
      }
    };
    const size_t workers = std::min<size_t>(static_cast<size_t>(max_concurrent_), group.size());
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    if (progress_callback) {
      progress_callback("batch", static_cast<double>(g + 1) / static_cast<double>(groups.size()));
    }
  }
  return results();
}

operations::ToolResult ParallelToolExecutor::execute_tool(const operations::ToolCall& call) {
  const auto start = SteadyClock::now();
  operations::ToolResult result;
  result.tool_id = call.id;
  try {
    switch (call.tool_type) {
      case operations::ToolType::READ_FILE:
        result.result = run_read(call);
        break;
      case operations::ToolType::WRITE_FILE:
        result.result = run_write(call);
        break;
      case operations::ToolType::SEARCH_REPLACE:
        result.result = run_replace(call);
        break;
      case operations::ToolType::TERMINAL:
        result.result = run_terminal(call);
        break;
      case operations::ToolType::WEB_SEARCH:
        result.result = run_web(call);
        break;
      default:
        throw std::runtime_error("Unknown tool type: " + operations::tool_type_text(call.tool_type));
    }
    result.success = true;
  } catch (const std::exception& e) {
    result.success = false;
    result.result = nullptr;
    result.error = e.what();
  }
  result.duration = seconds_since(start);
  return result;
}

nlohmann::ordered_json ParallelToolExecutor::run_read(const operations::ToolCall& call) {
  const auto path = text_param(call, "file_path");
  if (!path || path->empty()) throw std::runtime_error("file_path required");
  const auto files = services().files;
  if (!files) throw std::runtime_error("No project file gateway is available");
  const auto read = files->read_file(common::from_utf8(*path));
  if (!read) throw std::runtime_error(common::to_utf8(read.error()));
  return common::to_utf8(*read);
}

nlohmann::ordered_json ParallelToolExecutor::run_write(const operations::ToolCall& call) {
  const auto path = text_param(call, "file_path");
  const auto content = text_param(call, "content");
  if (!path || path->empty() || !content) throw std::runtime_error("file_path and content required");
  const auto files = services().files;
  if (!files) throw std::runtime_error("Failed to write " + *path);
  const auto lock = path_lock(*path);
  std::lock_guard guard(*lock);
  const auto written = files->write_file(common::from_utf8(*path), common::from_utf8(*content));
  if (!written) {
    spdlog::warn("[SECURITY] Write of {} refused: {}", *path, common::to_utf8(written.error()));
    throw std::runtime_error("Failed to write " + *path);
  }
  return true;
}

nlohmann::ordered_json ParallelToolExecutor::run_replace(const operations::ToolCall& call) {
  const auto path = text_param(call, "file_path");
  const auto search = text_param(call, "search");
  const auto replace = text_param(call, "replace");
  if (!path || path->empty() || !search || !replace) {
    throw std::runtime_error("file_path, search, and replace required");
  }
  const auto files = services().files;
  if (!files) throw std::runtime_error("Failed to read " + *path + ": No project file gateway is available");
  // Read, replace and write as one step against other writes of the path.
  const auto lock = path_lock(*path);
  std::lock_guard guard(*lock);
  const auto read = files->read_file(common::from_utf8(*path));
  if (!read) throw std::runtime_error("Failed to read " + *path + ": " + common::to_utf8(read.error()));
  std::string content = common::to_utf8(*read);
  bool changed = false;
  if (!search->empty()) {
    std::string out;
    out.reserve(content.size());
    size_t pos = 0;
    for (size_t hit; (hit = content.find(*search, pos)) != std::string::npos; pos = hit + search->size()) {
      out.append(content, pos, hit - pos);
      out += *replace;
    }
    out.append(content, pos, std::string::npos);
    changed = out != content;
    content = std::move(out);
  }
  if (!changed) {
    spdlog::warn("[SECURITY] No replacement made in {}", *path);
    return false;
  }
  const auto written = files->write_file(common::from_utf8(*path), common::from_utf8(content));
  if (!written) {
    spdlog::warn("[SECURITY] Write of {} refused: {}", *path, common::to_utf8(written.error()));
    throw std::runtime_error("Failed to write " + *path);
  }
  return true;
}

nlohmann::ordered_json ParallelToolExecutor::run_terminal(const operations::ToolCall& call) {
  const auto command = text_param(call, "command");
  if (!command || command->empty()) throw std::runtime_error("command required");
  const auto working_directory = text_param(call, "working_directory");
  const TerminalRunner runner = services().terminal ? services().terminal : TerminalRunner(run_in_shared_terminal);
  return runner(*command, working_directory).value_or(std::string());
}

nlohmann::ordered_json ParallelToolExecutor::run_web(const operations::ToolCall& call) {
  const auto it = call.parameters.find("url");
  if (it == call.parameters.end() || it->is_null()) throw std::runtime_error("url required");
  const std::string url = it->is_string() ? it->get<std::string>() : it->dump();
  const auto web = services().web;
  if (!web) throw std::runtime_error("Web fetch is not available");
  const auto fetched = web->safe_web_request(common::from_utf8(url), std::nullopt);
  if (!fetched) throw std::runtime_error(common::to_utf8(fetched.error()));
  return common::to_utf8(*fetched);
}

ParallelToolExecutor& get_parallel_executor(std::optional<int> max_concurrent) {
  static ParallelToolExecutor executor(max_concurrent);
  return executor;
}

}  // namespace zelo::terminal
