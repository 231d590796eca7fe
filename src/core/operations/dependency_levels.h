#pragma once
// The one way batches of dependent work are ordered and run here: the
// parallel tool executor and the operation batch processor both layer their
// items by dependencies and run each level on a pool of threads that lives
// for that level.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelo::operations {

struct DependencyLevels {
  // Item indices per level, in input order within a level.
  std::vector<std::vector<size_t>> levels;
  // Items that can never be placed (in a cycle, or waiting for one that is),
  // in input order.
  std::vector<size_t> unplaced;
};

// Levels of a batch: level 0 holds every item that waits for nothing in the
// batch, each further level every remaining item whose predecessors are all
// in earlier levels. `predecessors[i]` lists the items item i waits for, as
// indices into the same batch (a repeated index counts once); what lies
// outside the batch is the caller's to settle before.
DependencyLevels layer_by_dependencies(const std::vector<std::vector<size_t>>& predecessors);

// Runs task(i) for every i below `count` on up to `workers` threads that live
// for this call, and calls on_finished(i, failure) on the calling thread for
// each item as it finishes, in finishing order. `failure` holds the text of
// an exception the task let escape. Every thread is joined before this
// returns, whatever a task or on_finished does: exceptions from on_finished
// are logged and the level goes on. When no thread can be started the items
// run on the calling thread.
using LevelTask = std::function<void(size_t index)>;
using LevelFinished = std::function<void(size_t index, const std::optional<std::string>& failure)>;
void run_level(size_t count, int workers, const LevelTask& task, const LevelFinished& on_finished);

}  // namespace zelo::operations
