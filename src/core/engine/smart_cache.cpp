/*
 * Learns from finished exchanges and suggests from them, using two maps keyed by the request's
 * shape. Learning appends to the full list of a shape and refreshes a short list from its tail;
 * suggesting reads only the short list, so a shape offers nothing before its fourth record.
 */
#include "core/engine/smart_cache.h"

#include "core/common/masked_cut.h"
#include "core/common/text_utils.h"

namespace zelo::engine {

namespace {

bool starts_with_any(const QString& text, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes) {
    if (text.startsWith(QLatin1String(p))) return true;
  }
  return false;
}

}  // namespace

PatternType SmartCache::classify(const QString& user_text) {
  // Length is judged first, so "Fix this" is a short command and not a fix command.
  if (common::cp_length(user_text) < 50) return PatternType::SHORT_COMMAND;
  if (starts_with_any(user_text, {"Create", "Write", "Make"})) return PatternType::CREATION_COMMAND;
  if (starts_with_any(user_text, {"Fix", "Debug", "Help"})) return PatternType::FIX_COMMAND;
  return PatternType::GENERAL;
}

void SmartCache::learn_pattern(const ModelMessages& messages, const QString& response, double now_seconds) {
  if (messages.size() < 2 || messages.back().role != QLatin1String("user")) return;
  const QString& input = messages.back().content;
  const PatternType type = classify(input);
  auto& learnt = user_patterns_[type];
  learnt.push_back(PatternRecord{input, common::masked_left(response, 100), now_seconds});
  // The short list is replaced whole: after records 1 to 5 it holds 3, 4 and 5, and the suggestion
  // is the reply of 5.
  if (learnt.size() > 3) pattern_cache_[type].assign(learnt.end() - 3, learnt.end());
}

std::optional<QString> SmartCache::get_pattern_suggestion(const ModelMessages& messages) const {
  if (messages.empty() || messages.back().role != QLatin1String("user")) return std::nullopt;
  const PatternType type = classify(messages.back().content);
  // General requests are recorded like the others, but share no shape that would make an earlier
  // reply fitting.
  if (type == PatternType::GENERAL) return std::nullopt;
  const auto it = pattern_cache_.find(type);
  if (it == pattern_cache_.end() || it->second.empty()) return std::nullopt;
  return it->second.back().response;
}

}  // namespace zelo::engine
