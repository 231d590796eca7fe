#pragma once
// The engine's context store: short summaries of the code files the user
// worked on and a short chat history, a size-bounded single-message prompt
// built from them, and their file ai_context.json in the application folder.
//
// The store reads its file once, when it is built; every change (a file
// summary, a history entry, a clean-up) rewrites the whole file atomically
// as ordered JSON (indent 2, non-ASCII characters as they are). A file that
// cannot be read or decoded stops the load where it failed (what was rebuilt
// before stays) and is never written by the load; load and save failures go
// to the log and never reach the caller.
//
// Threads: one lock guards the store, so the engine's UI-thread calls and
// its background tasks may use it at once. The prompt manager is not
// thread-safe: whoever hands it in serialises its use (the engine builds
// prompts under its own prompt lock, taken before this store's lock).
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/clock.h"
#include "core/engine/model_message.h"

namespace zelo::config {
class PromptManager;
}

namespace zelo::engine {

// The summary of one file.
struct CodeContext {
  QString file_path;
  QString content_hash;   // MD5 of the UTF-8 content, lower-case hex
  QString last_modified;  // local ISO time of the update (not the file's time)
  int64_t size = 0;       // characters
  QString language;
  QStringList imports;
  QStringList functions;
  QStringList classes;
  std::vector<int64_t> important_lines;  // 1-based lines of the functions and classes, in file order

  bool operator==(const CodeContext&) const = default;
  // The nine fields in this order.
  nlohmann::ordered_json to_json() const;
  // Exactly the nine fields, each of its type; throws std::runtime_error
  // naming what is wrong otherwise.
  static CodeContext from_json(const nlohmann::ordered_json& record);
};

// One history entry.
struct ChatContext {
  QString role;  // "user" or "assistant"
  QString content;
  QString timestamp;                    // local ISO time of recording
  std::optional<QString> file_context;  // the active file then
  std::optional<QString> action_type;   // the caller's label

  bool operator==(const ChatContext&) const = default;
  nlohmann::ordered_json to_json() const;
  // role, content and timestamp required, file_context and action_type
  // optional (text or null), nothing else; throws std::runtime_error.
  static ChatContext from_json(const nlohmann::ordered_json& record);
};

class ContextManager {
 public:
  // The file name inside the application folder.
  static constexpr const char* kContextFileName = "ai_context.json";

  // An empty `context_file` means ai_context.json in the application
  // folder; no prompt manager means one of the store's own (built-ins plus
  // the user's overrides). Loads the file.
  explicit ContextManager(int64_t max_context_size = 30000, int64_t max_history = 20,
                          std::shared_ptr<config::PromptManager> prompt_manager = nullptr,
                          const QString& context_file = QString(),
                          const common::Clock& clock = common::system_clock());
  ContextManager(const ContextManager&) = delete;
  ContextManager& operator=(const ContextManager&) = delete;

  // The prompt hand-over of the engine's prompt reload.
  void set_prompt_manager(std::shared_ptr<config::PromptManager> prompt_manager);
  std::shared_ptr<config::PromptManager> prompt_manager() const;

  // Summarises the content, stores it under the path (an earlier summary
  // keeps its place), makes the path the active file and saves.
  CodeContext update_file_context(const QString& file_path, const QString& content);
  // Appends an entry stamped now with the active file, keeps the newest
  // max_history entries and saves.
  void add_chat_message(const QString& role, const QString& content,
                        const std::optional<QString>& action_type = std::nullopt);
  void add_assistant_message(const QString& content);

  // The prompt for a single-message model call: system section, file
  // section, recent history, the request and the instructions, shortened to
  // max_context_size characters.
  QString get_optimized_prompt(const QString& user_request, bool is_continuation = false) const;
  // A system message (the given prompt or the built-in one), then the newest
  // `max_messages` history entries (max_history when absent or not
  // positive), oldest first.
  ModelMessages get_messages_for_api(const std::optional<QString>& system_prompt = std::nullopt,
                                     std::optional<int64_t> max_messages = std::nullopt) const;
  // Drops summaries and entries stamped before now minus `days` (a time
  // that cannot be read counts as now) and saves.
  void clear_old_context(int64_t days = 7);

  void save_context();
  void load_context();

  // The shortening rule: a text within the limit unchanged; otherwise the
  // first five lines dropped while more than 50 lines remain, until it fits;
  // then 100 characters cut from the end while it is over the limit and
  // longer than 100 characters.
  static QString _truncate_prompt(const QString& prompt, int64_t max_length);
  // The summary of one file as update_file_context makes it, stamped
  // `last_modified`: only Python files are scanned, for imports, def and
  // class lines.
  static CodeContext summarize(const QString& file_path, const QString& content, const QString& last_modified);
  // The language of a path by its extension ("text" outside the table).
  static QString language_of(const QString& file_path);

  // Copies of the state.
  std::vector<std::pair<QString, CodeContext>> code_contexts() const;
  std::vector<ChatContext> chat_history() const;
  std::optional<QString> active_file() const;
  QString session_start() const;

  const int64_t max_context_size;
  const int64_t max_history;
  const QString context_file;

 private:
  QString now_text() const;
  // The store as the file holds it.
  nlohmann::ordered_json to_json_locked() const;
  void save_locked() const;
  QString system_section_locked(bool is_continuation) const;
  std::optional<QString> render_runtime_locked(const QString& name, bool with_empty_context) const;

  const common::Clock& clock_;
  mutable std::mutex mutex_;
  std::shared_ptr<config::PromptManager> prompt_manager_;
  std::vector<std::pair<QString, CodeContext>> code_contexts_;  // insertion order
  std::vector<ChatContext> chat_history_;                       // oldest first
  std::optional<QString> active_file_;
  QString session_start_;  // local ISO time
};

}  // namespace zelo::engine
