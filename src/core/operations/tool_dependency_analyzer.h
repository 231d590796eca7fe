#pragma once
// File dependencies between the calls of a batch: reads and replacements of
// a path wait for the writes of that path.
#include <string>
#include <vector>

#include "core/operations/tool_call.h"

namespace zelo::operations {

struct ToolConflict {
  ToolCall first;
  ToolCall second;
  std::string reason;
};

class ToolDependencyAnalyzer {
 public:
  // The same calls with dependencies added: every read and every
  // replacement of a path depends on every write of that path (wherever it
  // stands in the list). Nothing else gets a dependency.
  std::vector<ToolCall> analyze_dependencies(std::vector<ToolCall> calls) const;
  // Pairs in list order: two writes of one path ("Concurrent write to same
  // file"), two terminal calls of which one changes folder ("Directory
  // change commands must be sequential").
  std::vector<ToolConflict> detect_conflicts(const std::vector<ToolCall>& calls) const;
};

}  // namespace zelo::operations
