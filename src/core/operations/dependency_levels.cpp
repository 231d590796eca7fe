/*
 * Sorts items into levels by counting the predecessors each still waits for, and runs one level on
 * a pool that lives for that call. Pool threads only execute tasks and queue their outcomes; the
 * calling thread takes them off the queue and reports them, so callbacks of one level do not
 * overlap.
 */
#include "core/operations/dependency_levels.h"

#include "core/common/guarded_call.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace zelo::operations {

DependencyLevels layer_by_dependencies(const std::vector<std::vector<size_t>>& predecessors) {
  const size_t count = predecessors.size();
  std::vector<size_t> waiting(count, 0);
  std::vector<std::vector<size_t>> dependents(count);
  for (size_t i = 0; i < count; ++i) {
    std::vector<size_t> unique = predecessors[i];
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    for (size_t p : unique) {
      // An index outside the batch adds no wait, so it counts as already satisfied.
      if (p >= count) continue;
      ++waiting[i];
      dependents[p].push_back(i);
    }
  }
  DependencyLevels out;
  std::vector<bool> placed(count, false);
  size_t remaining = count;
  while (remaining > 0) {
    std::vector<size_t> level;
    for (size_t i = 0; i < count; ++i) {
      // The whole level is collected before any count drops; otherwise an item could join the
      // level of its own predecessor. With predecessors {}, {0}, {0, 1} the counts are 0, 1, 2 and
      // the levels {0}, {1}, {2}.
      if (!placed[i] && waiting[i] == 0) level.push_back(i);
    }
    // Items remain but each waits for another: a cycle, an item naming itself, or something behind
    // one.
    if (level.empty()) break;
    for (size_t i : level) {
      placed[i] = true;
      --remaining;
      for (size_t d : dependents[i]) --waiting[d];
    }
    out.levels.push_back(std::move(level));
  }
  for (size_t i = 0; i < count; ++i) {
    if (!placed[i]) out.unplaced.push_back(i);
  }
  return out;
}

namespace {

std::optional<std::string> run_guarded(const LevelTask& task, size_t index) {
  return common::call_guarded([&] { task(index); });
}

void deliver(const LevelFinished& on_finished, size_t index, const std::optional<std::string>& failure) {
  if (const auto error = common::call_guarded([&] { on_finished(index, failure); })) {
    spdlog::error("[SECURITY] Level callback failed: {}", *error);
  }
}

// Joins every thread of the pool when the level ends, however it ends.
class JoinAll {
 public:
  explicit JoinAll(std::vector<std::thread>& pool) : pool_(pool) {}
  ~JoinAll() {
    for (std::thread& t : pool_) {
      if (t.joinable()) t.join();
    }
  }
  JoinAll(const JoinAll&) = delete;
  JoinAll& operator=(const JoinAll&) = delete;

 private:
  std::vector<std::thread>& pool_;
};

}  // namespace

void run_level(size_t count, int workers, const LevelTask& task, const LevelFinished& on_finished) {
  if (count == 0) return;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<size_t, std::optional<std::string>>> finished;
  std::atomic<size_t> next{0};
  auto pool_body = [&] {
    // The atomic increment hands each index to exactly one thread; running past count just ends
    // the loop.
    for (size_t i = next++; i < count; i = next++) {
      auto failure = run_guarded(task, i);
      {
        std::lock_guard lock(mutex);
        finished.emplace_back(i, std::move(failure));
      }
      ready.notify_one();
    }
  };

  std::vector<std::thread> pool;
  // Declared after the mutex, queue and counter, so it is destroyed first and the threads are
  // joined while that shared state still exists.
  const JoinAll join_all(pool);
  const size_t wanted = std::min(count, static_cast<size_t>(std::max(workers, 1)));
  pool.reserve(wanted);
  for (size_t w = 0; w < wanted; ++w) {
    try {
      pool.emplace_back(pool_body);
    } catch (const std::system_error& e) {
      spdlog::warn("[SECURITY] Worker thread could not be started: {}", e.what());
      break;
    }
  }
  if (pool.empty()) {
    for (size_t i = next++; i < count; i = next++) deliver(on_finished, i, run_guarded(task, i));
    return;
  }
  for (size_t delivered = 0; delivered < count; ++delivered) {
    std::pair<size_t, std::optional<std::string>> item;
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return !finished.empty(); });
      item = std::move(finished.front());
      finished.pop_front();
    }
    // Called with the mutex released, so a slow callback does not keep pool threads from queuing
    // outcomes.
    deliver(on_finished, item.first, item.second);
  }
}

}  // namespace zelo::operations
