#pragma once
// Dependencies between the calls of a batch: reads and replacements of a path
// wait for the writes of that path, and terminal calls run one after another
// in list order (the shell runs them in order anyway; chained, each call's
// output is its own).
#include <QString>
#include <vector>

#include "core/operations/tool_call.h"

namespace zelo::operations {

struct ToolConflict {
  ToolCall first;
  ToolCall second;
  QString reason;
};

class ToolDependencyAnalyzer {
 public:
  // The same calls with dependencies added: every read and every
  // replacement of a path depends on every write of that path (wherever it
  // stands in the list), and every terminal call on the terminal call listed
  // before it.
  std::vector<ToolCall> analyze_dependencies(std::vector<ToolCall> calls) const;
  // Pairs in list order: two writes of one path ("Concurrent write to same
  // file"), two terminal calls of which one changes folder ("Directory
  // change commands must be sequential").
  std::vector<ToolConflict> detect_conflicts(const std::vector<ToolCall>& calls) const;
};

}  // namespace zelo::operations
