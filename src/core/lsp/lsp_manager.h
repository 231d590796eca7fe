#pragma once
// The client of the language servers.
//
// One server process per language ("python", "javascript", "html", "css"),
// chosen by the user's selection (settings `python_lsp` and
// `javascript_lsp`), started at first need with the project root as its
// root, and spoken to in JSON-RPC 2.0 over its standard input and output.
// Documents are kept in sync by sending their whole text; completions come
// from the servers. Diagnostics do not: Python files get a local syntax
// check by the user's interpreter, other files none.
//
// Threads: completion workers and the UI thread call in at the same time.
// Each language has an exchange lock, held for a whole exchange (write and
// read) and while its server is started or disposed, so that two requests
// never share the pipes and a server is never disposed under a reader. The
// tables have their own lock, never held while talking to a server, and the
// request counter is atomic. Every wait on a server is bounded by the time
// limit; a server that fails an exchange is disposed and started again at
// the next need.
//
// No failure reaches the caller: requests answer nothing, notifications and
// starts false, completions []. Causes go to the debug log.
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "core/lsp/lsp_records.h"
#include "core/lsp/lsp_server_selection.h"

namespace zelo::lsp {

class LspServerProcess;

struct LSPManagerOptions {
  // Bound of each read of a message and each write to a server.
  std::chrono::milliseconds io_timeout{10000};
  // The project root; servers use it as their root and working folder
  // (the process's working folder when it gives nothing).
  std::function<std::optional<QString>()> root_provider;
  // The Python interpreter of the syntax check ("python3" when it gives
  // nothing).
  std::function<QString()> python_provider;
};

class LSPManager {
 public:
  using json = nlohmann::ordered_json;

  explicit LSPManager(LSPManagerOptions options = {});
  // Disposes every running server.
  ~LSPManager();
  LSPManager(const LSPManager&) = delete;
  LSPManager& operator=(const LSPManager&) = delete;

  // --- selection ---
  static const std::vector<std::pair<QString, std::vector<LspServerPreset>>>& SERVER_OPTIONS();
  static LspServerStatus describe_server_selection(const QString& language, const QString& selection);
  // Re-reads the selection; answers the languages whose command or
  // arguments changed (python, javascript, html, css order) and disposes
  // their running servers.
  std::vector<QString> refresh_settings();
  std::map<QString, LspServerConfig> server_configs() const;

  // --- protocol ---
  bool start_server(const QString& language);
  std::optional<json> send_request(const QString& language, const QString& method, const json& params);
  bool send_notification(const QString& language, const QString& method, const json& params);

  // --- editor operations ---
  std::vector<LSPCompletion> get_completions(const QString& file_path, const QString& text, int line, int character);
  std::vector<LSPDiagnostic> get_diagnostics_sync(const QString& file_path, const QString& text) const;
  std::future<std::vector<LSPDiagnostic>> get_diagnostics(const QString& file_path, const QString& text) const;
  std::optional<QString> get_hover(const QString& file_path, int line, int character);
  std::optional<json> go_to_definition(const QString& file_path, int line, int character);
  json find_references(const QString& file_path, int line, int character);
  void close_document(const QString& file_path);
  void shutdown_server(const QString& language);
  void shutdown_all();

  // --- tables (copies, for callers and tests) ---
  bool has_running_server(const QString& language) const;
  std::optional<int64_t> document_version(const QString& uri) const;
  bool is_document_open(const QString& language, const QString& uri) const;
  std::optional<json> published_diagnostics(const QString& uri) const;

  // --- rules ---
  static QString detect_language_from_file(const QString& file_path);
  static QString language_id_for(const QString& file_path);
  // The file URI of a path: made absolute ("~" expanded, links resolved)
  // and percent-encoded; on Windows "file:///C:/...".
  static QString document_uri(const QString& file_path, bool windows = kWindowsExecutableSearch);

 private:
  struct Server {
    std::shared_ptr<LspServerProcess> process;
    LspServerConfig config;
    std::optional<QString> root;
  };

  std::mutex& _exchange_mutex(const QString& language);
  // Rebuilds the configs; answers the changed languages.
  std::vector<QString> _refresh_configs();
  // The callers below hold the language's exchange lock.
  bool _start_server_locked(const QString& language);
  void _dispose_locked(const QString& language);
  void _dispose_if_stale_locked(const QString& language);
  std::shared_ptr<LspServerProcess> _live_server_locked(const QString& language);
  std::optional<json> _request(LspServerProcess& server, const QString& method, const json& params,
                               QString* error);
  std::optional<json> _send_request_locked(const QString& language, const QString& method, const json& params);
  bool _send_notification_locked(const QString& language, const QString& method, const json& params);
  void _store_server_message(const json& message);
  std::optional<QString> _sync_document(const QString& language, const QString& file_path, const QString& text);
  std::optional<QString> _root() const;

  LSPManagerOptions _options;
  std::atomic<int64_t> next_request_id{1};

  mutable std::mutex _tables_mutex;
  std::map<QString, std::unique_ptr<std::mutex>> _exchange_mutexes;
  std::map<QString, Server> servers;
  std::map<QString, std::set<QString>> opened_documents;
  std::map<QString, int64_t> document_versions;
  std::map<QString, json> last_published_diagnostics;
  std::map<QString, LspServerConfig> _server_configs;
  std::map<QString, std::pair<QString, QStringList>> server_signatures;
};

}  // namespace zelo::lsp
