/*
 * Packs the pieces of a model prompt into a token budget, using estimates from character and word
 * counts instead of a tokenizer. chunk_context gives each piece a cost and a priority and returns
 * them sorted; optimize_context walks its list as given without sorting again, so the order handed
 * in decides who gets the budget. A file piece that is too large goes through
 * _truncate_file_content and is measured again before it is taken. The shared manager sits in a
 * service slot and is replaced whole, never resized.
 */
#include "core/engine/context_window_manager.h"

#include <algorithm>
#include <mutex>

#include "core/common/enum_names.h"
#include "core/common/text_utils.h"
#include "core/config/adaptive_access.h"
#include "core/config/settings_access.h"
#include "core/logging/log.h"
#include "core/services/app_services.h"

namespace zelo::engine {

namespace {

std::shared_ptr<spdlog::logger> window_log() {
  static const auto logger = logging::get_logger("core.context_window_manager");
  return logger;
}

constexpr std::pair<ContextSource, const char*> kSourceNames[] = {
    {ContextSource::SYSTEM, "system"},
    {ContextSource::USER, "user"},
    {ContextSource::FILE, "file"},
    {ContextSource::HISTORY, "history"},
};

// The comparison is strict: with 101 tokens left a file is still cut, to a target of 81 tokens
// after the margin, which is 324 characters.
constexpr int kFileFitMinimum = 100;  // tokens left below which a file is not shortened
constexpr int kFileFitMargin = 20;
constexpr qsizetype kEdgeLines = 10;
constexpr qsizetype kMarkerLength = 21;  // "\n...\n[truncated]\n...\n"

// Turns zero and negative values into "not set", so the value_or chains in the constructor move on
// to the next source.
std::optional<int64_t> positive(std::optional<int64_t> value) { return value && *value > 0 ? value : std::nullopt; }

std::optional<int64_t> positive_adaptive(const char* name) { return positive(config::try_adaptive_get_int(name)); }

}  // namespace

QString context_source_name(ContextSource source) { return common::enum_name(kSourceNames, source); }

ContextWindowManager::ContextWindowManager(std::optional<int64_t> max_tokens, std::optional<int64_t> reserve_tokens) {
  max_tokens_ = positive(max_tokens).value_or(positive_adaptive("ai_context_max_tokens").value_or(25000));
  reserve_tokens_ = positive(reserve_tokens).value_or(positive_adaptive("ai_context_reserve_tokens").value_or(1000));
  // Keeps a small window usable: a size of 800 with the default reserve of 1000 gets max(256, 200)
  // = 256, leaving 544 tokens for content.
  if (reserve_tokens_ >= max_tokens_) reserve_tokens_ = std::max<int64_t>(256, max_tokens_ / 4);
}

int64_t ContextWindowManager::estimate_tokens(const QString& text) {
  if (text.isEmpty()) return 0;
  const int64_t chars = common::cp_length(text);
  const int64_t words = common::py_split_whitespace(text).size();
  // The word term governs ordinary prose and the character term long unbroken text: "hello world"
  // gives max(2, 2 + 1) = 3, while one word of 400 characters gives max(100, 1 + 40) = 100.
  return std::max<int64_t>(1, std::max(chars / 4, words + chars / 10));
}

std::vector<ContextChunk> ContextWindowManager::chunk_context(const QString& system_prompt, const QString& user_message,
                                                              const FileContents& file_contents,
                                                              const ModelMessages& conversation_history) const {
  std::vector<ContextChunk> chunks;
  if (!system_prompt.isEmpty()) {
    chunks.push_back({system_prompt, estimate_tokens(system_prompt), 1, ContextSource::SYSTEM});
  }
  if (!user_message.isEmpty()) {
    chunks.push_back({user_message, estimate_tokens(user_message), 2, ContextSource::USER});
  }

  std::vector<ContextChunk> files;
  for (const auto& [path, content] : file_contents) {
    const int64_t tokens = estimate_tokens(content);
    // The priority goes by the bare content, while the 10 extra tokens stand for the path line and
    // fences: a file of 495 tokens has priority 3 but costs 505.
    const int priority = tokens < 500 ? 3 : (tokens < 1000 ? 4 : 5);
    files.push_back(
        {QStringLiteral("File: %1\n```\n%2\n```").arg(path, content), tokens + 10, priority, ContextSource::FILE});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const ContextChunk& a, const ContextChunk& b) { return a.tokens < b.tokens; });
  chunks.insert(chunks.end(), files.begin(), files.end());

  int number = 0;
  // The number advances in the loop header, so `continue` uses it up as well: of three messages
  // with an empty middle one, the newest gets 6 and the oldest 8.
  for (auto it = conversation_history.rbegin(); it != conversation_history.rend(); ++it, ++number) {
    if (it->content.isEmpty()) continue;
    chunks.push_back({it->content, estimate_tokens(it->content), 6 + number, ContextSource::HISTORY});
  }

  // Stability matters here: files sharing a priority stay smallest first, as sorted above.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const ContextChunk& a, const ContextChunk& b) { return a.priority < b.priority; });
  return chunks;
}

FittedContext ContextWindowManager::optimize_context(const std::vector<ContextChunk>& chunks) const {
  const int64_t available = available_tokens();
  FittedContext out;
  QStringList taken;
  int64_t total = 0;
  for (const ContextChunk& chunk : chunks) {
    if (total + chunk.tokens <= available) {
      taken << chunk.content;
      total += chunk.tokens;
      continue;
    }
    const int64_t remaining = available - total;
    // Only files may be cut; a system, user or history piece goes in whole or is left out, and a
    // smaller piece after it can still use the room.
    if (chunk.source != ContextSource::FILE || remaining <= kFileFitMinimum) continue;
    // With 1000 available and 700 used, a 600-token file is cut towards 280 tokens. Pieces from
    // chunk_context already carry their wrapper, so the path line and closing fence survive as
    // part of the head and tail.
    const QString shortened = _truncate_file_content(chunk.content, remaining - kFileFitMargin);
    const int64_t tokens = estimate_tokens(shortened);
    // Head and tail lines can be long enough that the shortened text still
    // does not fit; the budget holds either way.
    if (shortened.isEmpty() || tokens > remaining) continue;
    taken << shortened;
    total += tokens;
    ++out.metadata.truncated_files;
  }
  out.text = taken.join(QStringLiteral("\n\n"));
  out.metadata.total_tokens = total;
  out.metadata.max_tokens = max_tokens_;
  out.metadata.available_tokens = available;
  out.metadata.chunks_included = taken.size();
  out.metadata.chunks_total = static_cast<int64_t>(chunks.size());
  if (out.metadata.truncated_files > 0) {
    window_log()->warn("[SECURITY] Context truncated: {} files shortened", out.metadata.truncated_files);
  }
  return out;
}

QString ContextWindowManager::_truncate_file_content(const QString& content, int64_t max_tokens) const {
  // At 0.25 tokens per character, 280 tokens allow 1120 characters.
  const auto target_chars = static_cast<int64_t>(static_cast<double>(max_tokens) / tokens_per_char);
  if (common::cp_length(content) <= target_chars) return content;

  const QStringList lines = content.split('\n');
  const qsizetype n = lines.size();
  // A third at most on each side keeps head and tail from overlapping: 30 lines give 10 each, 12
  // give 4, and fewer than three give none.
  const qsizetype edge = std::min(kEdgeLines, n / 3);
  const QString head = lines.mid(0, edge).join('\n');
  const QString tail = edge > 0 ? lines.mid(n - edge).join('\n') : QString();
  const int64_t space_left = target_chars - common::cp_length(head) - common::cp_length(tail) - kMarkerLength;
  // Head and tail are kept even when they alone exceed the target, so the result can be longer
  // than asked and the caller has to measure it again.
  if (space_left <= 100) return head + QStringLiteral("\n...\n[content truncated]\n...\n") + tail;

  QString middle;
  int64_t middle_length = 0;
  for (qsizetype i = edge; i < n - edge; ++i) {
    const int64_t line_length = common::cp_length(lines[i]);
    // Stops at the first line that does not fit, so the middle is an unbroken run following the
    // head. The >= leaves room for the newline: with 120 characters left, three lines of 39 fill
    // it exactly.
    if (middle_length + line_length >= space_left) break;
    middle += lines[i] + '\n';
    middle_length += line_length + 1;
  }
  return head + QStringLiteral("\n...\n") + middle + QStringLiteral("...\n") + tail;
}

std::pair<bool, int64_t> ContextWindowManager::check_context_size(const QString& context) const {
  const int64_t tokens = estimate_tokens(context);
  // An exact fit passes. An overflow is only logged and reported; the text is not shortened here.
  const bool fits = tokens <= available_tokens();
  if (!fits) {
    window_log()->warn("[SECURITY] Context overflow: {} tokens (limit: {})", tokens, available_tokens());
  }
  return {fits, tokens};
}

constinit const services::SlotKey<const ContextWindowManager> kContextWindowManagerSlot{"the context window manager"};

std::shared_ptr<const ContextWindowManager> get_context_manager(std::optional<int64_t> max_tokens) {
  // Serialises the size check and replacement of concurrent callers.
  static std::mutex replace_mutex;
  // An argument that is given but not positive does not fall back to the setting: it means no
  // wanted size, which keeps an existing manager.
  const std::optional<int64_t> wanted =
      max_tokens ? positive(max_tokens) : positive(config::get_setting_int("ai_context_max_tokens", 0));
  services::AppServices& services = services::current();
  std::lock_guard lock(replace_mutex);
  std::shared_ptr<const ContextWindowManager> manager = services.peek(kContextWindowManagerSlot);
  // After a call asking for 8000, a call without a wanted size keeps the 8000 manager, while a
  // positive setting of 25000 replaces it. Callers still holding the old one keep it alive through
  // their shared pointer.
  if (!manager || (wanted && *wanted != manager->max_tokens())) {
    manager = std::make_shared<const ContextWindowManager>(wanted);
    services.install(kContextWindowManagerSlot, manager);
  }
  return manager;
}

}  // namespace zelo::engine
