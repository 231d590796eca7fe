#pragma once
// The completion list of Ctrl+Space: names of functions, classes and
// variables defined near the cursor, the language's snippets, and up to five
// suggestions of the language model, at most ten items, highest priority
// first, each text once.
//
// The names are read only from a window of 500 code points before the cursor
// and 200 after it. The model's suggestions are cached per (language,
// cursor offset, text) in a first-in-first-out cache of
// `completion_cache_size` entries (1000 without the parameter); a hit does
// not refresh an entry, and an empty answer is cached too. A suggestion's
// row shows the reply masked; accepting it inserts the text as the model
// wrote it. A reply that is
// one of the chat engine's own texts (a failed call, a refusal, the loop
// recovery) is not a suggestion: it gives no item and is not cached, so the
// next request asks again. A stopped call is not cached either.
//
// Positions are code points. Threads: get_completions runs on the
// completion workers, several at once; the tables are read-only and the
// cache sits under a lock that is never held during a model call.
#include <QString>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "core/assist/autocomplete/completion_chat.h"
#include "core/assist/autocomplete/completion_item.h"

namespace zelo::assist::autocomplete {

class AICompletionEngine {
 public:
  static constexpr size_t kMaxItems = 10;
  static constexpr int kDefaultCacheSize = 1000;

  // `max_cache_size`: nothing reads the adaptive parameter.
  explicit AICompletionEngine(std::shared_ptr<CompletionChat> chat, std::optional<int> max_cache_size = std::nullopt);

  // `code` is the whole text, `cursor_pos` the cursor's code-point offset,
  // `file_path` the open file or empty. `stop` ends the model call (none:
  // the call runs to its end).
  std::vector<CompletionItem> get_completions(const QString& code, int64_t cursor_pos, const QString& file_path,
                                              const common::StopEvent* stop = nullptr);

  // The steps.
  // python, javascript, html or css: by extension, else by cues; python
  // when nothing decides.
  static QString detect_language(const QString& code, const QString& file_path);
  // 500 code points before the cursor to 200 after it.
  static QString get_context(const QString& code, int64_t cursor_pos);
  // The run of letters, digits and underscores around the cursor.
  static QString extract_current_word(const QString& code, int64_t cursor_pos);
  std::vector<CompletionItem> get_pattern_based_completions(const QString& code, int64_t cursor_pos,
                                                            const QString& language) const;
  std::vector<CompletionItem> get_snippet_completions(const QString& code, int64_t cursor_pos,
                                                      const QString& language) const;
  // The model's suggestions (from the cache when it holds the request). The
  // code window and the word the model is sent are cut from the code with
  // every held secret masked.
  std::vector<CompletionItem> get_ai_completion(const QString& code, int64_t cursor_pos, const QString& language,
                                                const common::StopEvent* stop = nullptr);

  void clear_cache();
  size_t cache_entries() const;
  int max_cache_size() const { return max_cache_size_; }

 private:
  static std::vector<CompletionItem> masked_again(std::vector<CompletionItem> items);
  // (language, cursor offset, hash of the whole text)
  using CacheKey = std::tuple<QString, int64_t, size_t>;

  std::shared_ptr<CompletionChat> chat_;
  int max_cache_size_;
  mutable std::mutex cache_mutex_;
  std::map<CacheKey, std::vector<CompletionItem>> cache_;
  // Keys in the order they were stored, oldest first.
  std::deque<CacheKey> cache_order_;
};

}  // namespace zelo::assist::autocomplete
