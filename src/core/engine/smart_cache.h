#pragma once
// A small memory of what the user asked and how the model began to answer,
// grouped by the shape of the request ("short_command", "creation_command",
// "fix_command", "general").
//
// `learn_pattern` records every stored reply whose conversation ends with a
// user message (and has at least two messages); once a shape has more than
// 3 records, its suggestions are its newest 3. Not thread-safe: the
// optimised engine keeps it under the lock of its cache state.
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "core/common/name_table.h"
#include "core/engine/model_message.h"

namespace zelo::engine {

enum class PatternType { SHORT_COMMAND, CREATION_COMMAND, FIX_COMMAND, GENERAL };
inline constexpr common::NameTable<PatternType, 4> kPatternTypeNames{{{PatternType::SHORT_COMMAND, "short_command"},
                                                                      {PatternType::CREATION_COMMAND, "creation_command"},
                                                                      {PatternType::FIX_COMMAND, "fix_command"},
                                                                      {PatternType::GENERAL, "general"}}};
constexpr const auto& name_table(PatternType) { return kPatternTypeNames; }

struct PatternRecord {
  QString input;     // the user's text
  QString response;  // the first 100 characters of the reply
  double timestamp = 0.0;
};

class SmartCache {
 public:
  // Shorter than 50 characters: short; else beginning with "Create",
  // "Write" or "Make": creation; else "Fix", "Debug" or "Help": fix (case
  // as written); else general.
  static PatternType classify(const QString& user_text);

  void learn_pattern(const ModelMessages& messages, const QString& response, double now_seconds);
  // The newest suggestion of the last user message's shape; nothing for
  // "general" or without one.
  std::optional<QString> get_pattern_suggestion(const ModelMessages& messages) const;

  const std::map<PatternType, std::vector<PatternRecord>>& user_patterns() const { return user_patterns_; }
  const std::map<PatternType, std::vector<PatternRecord>>& pattern_cache() const { return pattern_cache_; }

 private:
  std::map<PatternType, std::vector<PatternRecord>> pattern_cache_;
  std::map<PatternType, std::vector<PatternRecord>> user_patterns_;
};

}  // namespace zelo::engine
