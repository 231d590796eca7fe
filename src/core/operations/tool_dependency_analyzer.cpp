/*
 * Compares the calls of a batch with each other, either to add ordering or to report pairs that
 * clash. The two methods are independent: two writes of one path are reported as a conflict but
 * get no dependency here.
 */
#include "core/operations/tool_dependency_analyzer.h"

namespace zelo::operations {

namespace {
QString command_of(const ToolCall& call) { return call.parameters.command.value_or(QString()); }
}  // namespace

std::vector<ToolCall> ToolDependencyAnalyzer::analyze_dependencies(std::vector<ToolCall> calls) const {
  // Points into `calls`; it stays valid because the loop edits elements but never resizes the
  // vector.
  const ToolCall* previous_terminal = nullptr;
  for (size_t i = 0; i < calls.size(); ++i) {
    ToolCall& call = calls[i];
    if (call.tool_type == ToolType::TERMINAL) {
      // Terminals t1, t2, t3 give t2 a dependency on t1 and t3 one on t2; the id test avoids a
      // self-dependency when neighbours share an id.
      if (previous_terminal && previous_terminal->id != call.id) call.dependencies.insert(previous_terminal->id);
      previous_terminal = &call;
      continue;
    }
    if (call.tool_type != ToolType::READ_FILE && call.tool_type != ToolType::SEARCH_REPLACE) continue;
    // A missing path reads as empty and so matches writes that lack one too.
    const QString path = call.file_path();
    for (size_t j = 0; j < calls.size(); ++j) {
      if (j == i || calls[j].tool_type != ToolType::WRITE_FILE) continue;
      if (calls[j].file_path() == path) call.dependencies.insert(calls[j].id);
    }
  }
  return calls;
}

std::vector<ToolConflict> ToolDependencyAnalyzer::detect_conflicts(const std::vector<ToolCall>& calls) const {
  std::vector<ToolConflict> out;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Starting after i visits each pair once: three writes of one path give three conflicts.
    for (size_t j = i + 1; j < calls.size(); ++j) {
      const ToolCall& a = calls[i];
      const ToolCall& b = calls[j];
      if (a.tool_type == ToolType::WRITE_FILE && b.tool_type == ToolType::WRITE_FILE &&
          a.file_path() == b.file_path()) {
        out.push_back({a, b, QStringLiteral("Concurrent write to same file")});
      } else if (a.tool_type == ToolType::TERMINAL && b.tool_type == ToolType::TERMINAL &&
                 (command_of(a).startsWith(QLatin1String("cd ")) || command_of(b).startsWith(QLatin1String("cd ")))) {
        out.push_back({a, b, QStringLiteral("Directory change commands must be sequential")});
      }
    }
  }
  return out;
}

}  // namespace zelo::operations
