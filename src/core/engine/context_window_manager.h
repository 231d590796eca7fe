#pragma once
// Token estimates and fitting prioritised context pieces (system prompt,
// user message, files, history) into a token budget, shortening file
// contents from the middle when they do not fit.
//
// A manager never changes after construction, so any thread may read it.
// One manager exists per process (`get_context_manager`); the chat engine
// makes sure it exists on each call, sized by the setting
// ai_context_max_tokens. The engine's own history trimming does not use it.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/engine/model_message.h"
#include "core/services/slot_key.h"

namespace zelo::engine {

enum class ContextSource { SYSTEM, USER, FILE, HISTORY };
// "system", "user", "file", "history".
QString context_source_name(ContextSource source);

struct ContextChunk {
  QString content;
  int64_t tokens = 0;
  int priority = 0;  // lower is more important
  ContextSource source = ContextSource::SYSTEM;
};

struct ContextFitMetadata {
  int64_t total_tokens = 0;
  int64_t max_tokens = 0;
  int64_t available_tokens = 0;
  int64_t chunks_included = 0;
  int64_t chunks_total = 0;
  int64_t truncated_files = 0;
};

struct FittedContext {
  QString text;  // the taken pieces joined by blank lines
  ContextFitMetadata metadata;
};

// (path, content)
using FileContents = std::vector<std::pair<QString, QString>>;

class ContextWindowManager {
 public:
  static constexpr double tokens_per_char = 0.25;

  // A size or reserve that is missing or not positive takes the adaptive
  // parameter (ai_context_max_tokens, ai_context_reserve_tokens), else 25000
  // and 1000. A reserve not below the size becomes max(256, size / 4).
  explicit ContextWindowManager(std::optional<int64_t> max_tokens = std::nullopt,
                                std::optional<int64_t> reserve_tokens = std::nullopt);

  int64_t max_tokens() const { return max_tokens_; }
  int64_t reserve_tokens() const { return reserve_tokens_; }
  int64_t available_tokens() const { return max_tokens_ - reserve_tokens_; }

  // 0 for an empty text; else max(chars / 4, words + chars / 10), at least 1.
  static int64_t estimate_tokens(const QString& text);

  // The pieces in priority order: system prompt 1, user message 2, files 3
  // to 5 by size (smallest first), then the history newest first from 6 on
  // (an empty message is skipped but takes its number).
  std::vector<ContextChunk> chunk_context(const QString& system_prompt, const QString& user_message,
                                          const FileContents& file_contents,
                                          const ModelMessages& conversation_history = {}) const;
  // Takes the pieces in order while they fit; a file piece that does not fit
  // is shortened from the middle when more than 100 tokens remain; later
  // pieces are still tried after one is skipped.
  FittedContext optimize_context(const std::vector<ContextChunk>& chunks) const;
  // (fits, estimated tokens)
  std::pair<bool, int64_t> check_context_size(const QString& context) const;

  // A file text shortened to about `max_tokens`: up to ten head and tail
  // lines kept, whole middle lines while they fit, a marker between.
  QString _truncate_file_content(const QString& content, int64_t max_tokens) const;

 private:
  int64_t max_tokens_;
  int64_t reserve_tokens_;
};

// The slot of the process-wide context window manager in the application services.
extern const services::SlotKey<const ContextWindowManager> kContextWindowManagerSlot;

// The process-wide manager. A positive `max_tokens`, or without one a
// positive setting ai_context_max_tokens, is the wanted size; the manager is
// built on first use and rebuilt only when a different wanted size is
// asked for. Safe to call from any thread.
std::shared_ptr<const ContextWindowManager> get_context_manager(std::optional<int64_t> max_tokens = std::nullopt);

}  // namespace zelo::engine
