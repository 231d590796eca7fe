#pragma once
// Named chat sessions, one file each ("{id}.json", indent 2, non-ASCII kept)
// in the application's `sessions/` folder, which the per-project session
// files share. Nothing of the window's chat goes through it: the window's
// controller facade is its only caller.
//
// Every operation catches its failures, reports them through the message
// sink as errors and gives its failure result; successes are reported as
// information. Ids are the local creation time "YYYYMMDD_HHMMSS"; a taken id
// gets the next "_N" suffix, so two sessions made in one second are both
// kept. Only ids of that form ever become file names; export and import use
// the paths the user chose.
//
// One thread at a time (the UI thread).
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace zelo::session {

using ordered_json = nlohmann::ordered_json;

// A listed session file: a file that is not a session record has no id,
// title or times and the counts 0.
struct ChatSessionSummary {
  std::optional<QString> id;
  std::optional<QString> title;
  std::optional<QString> created_at;
  std::optional<QString> updated_at;
  int64_t message_count = 0;
  int64_t token_count = 0;
  QStringList tags;
};

struct ChatSessionStats {
  int64_t total_sessions = 0;
  int64_t total_messages = 0;
  int64_t total_tokens = 0;
  std::optional<QString> current_session;
  std::optional<QString> oldest_session;
  std::optional<QString> newest_session;
};

// Whether a session id has the form the store writes.
bool is_chat_session_id(const QString& id);
// Python's isoformat() of a local time: microseconds only when not zero.
QString iso_local_time(const QDateTime& time);

class ChatSessionStore {
 public:
  enum class MessageKind { Info, Error };
  struct Dependencies {
    QString session_dir;
    std::function<void(const QString& text, MessageKind kind)> show_message;
    // The settings `active_provider` and `current_model` (empty when unset).
    std::function<QString(const QString& key)> setting;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  };

  // Creates the folder ("Session dir error: {e}" on failure).
  explicit ChatSessionStore(Dependencies deps);

  // The session's file; nothing for an id not of the store's form.
  std::optional<QString> get_session_file_path(const QString& session_id) const;

  std::optional<QString> create_new_session(const std::optional<QString>& title = std::nullopt);
  std::optional<ordered_json> load_session(const QString& session_id);
  bool save_session(const QString& session_id, ordered_json session_data);
  bool delete_session(const QString& session_id);
  bool add_message_to_session(const QString& role, const QString& content, int64_t tokens = 0);
  ordered_json get_session_messages(const std::optional<QString>& session_id = std::nullopt);
  bool clear_session_messages(const std::optional<QString>& session_id = std::nullopt);
  std::vector<ChatSessionSummary> list_all_sessions();
  std::vector<ChatSessionSummary> search_sessions(const QString& query);
  std::vector<ChatSessionSummary> get_recent_sessions(int limit = 10);
  bool add_session_tag(const QString& tag, const std::optional<QString>& session_id = std::nullopt);
  bool remove_session_tag(const QString& tag, const std::optional<QString>& session_id = std::nullopt);
  std::vector<ChatSessionSummary> get_sessions_by_tag(const QString& tag);
  bool export_session(const QString& session_id, const QString& export_path);
  std::optional<QString> import_session(const QString& import_path);
  int cleanup_old_sessions(int days = 30);
  std::optional<ChatSessionStats> get_session_stats();
  ordered_json get_current_session_data() const;
  std::optional<QString> get_current_session_id() const { return current_session_id_; }
  bool rename_session(const QString& new_title, const std::optional<QString>& session_id = std::nullopt);

 private:
  void info(const QString& text) const;
  void error(const QString& text) const;
  // A new id from the clock, with a suffix when the file is taken.
  QString next_free_id() const;
  std::optional<QString> target_id(const std::optional<QString>& session_id) const;
  // Loads (and makes current) a session an operation works on.
  std::optional<ordered_json> session_for(const std::optional<QString>& session_id, QString& id);

  Dependencies deps_;
  std::optional<QString> current_session_id_;
  ordered_json current_session_data_ = ordered_json::object();
};

}  // namespace zelo::session
