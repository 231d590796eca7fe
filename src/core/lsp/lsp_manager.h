#pragma once
// The client of the language servers.
//
// One server process per language (python, javascript, html, css), chosen
// by the user's selection (settings `python_lsp` and `javascript_lsp`),
// started at first need with the project root as its root, and spoken to in
// JSON-RPC 2.0 over its standard input and output. Documents are kept in
// sync by sending their whole text; completions come from the servers.
// Diagnostics do not: Python files (.py, .pyw) get a local syntax check by
// the Python syntax service (the user's interpreter parsing, never running,
// the text), other files none.
//
// Threads: completion workers and the UI thread call in at the same time.
// Each language has an exchange lock, held for a whole exchange and while
// its server is started or disposed, so that two requests never share the
// pipes and a server is never disposed under a reader. A completion is one
// exchange: its document's version is numbered, the text is sent and the
// request is made under one hold of the lock, on one server, so a server
// sees versions in order and never gets a request for a document it was not
// given. The tables have their own lock, taken after an exchange lock and
// never held while talking to a server; the request counter is atomic.
// Every wait on a server is bounded by the time limit; a server that fails
// an exchange is disposed and started again at the next need.
//
// Server choice: the configs are rebuilt (and their commands looked up) when
// refresh_settings() is called or a start attempt finds the two selection
// settings changed, never on an ordinary request.
//
// No failure reaches the caller: requests answer nothing, notifications and
// starts false, completions []. Causes go to the debug log.
#include <QString>
#include <array>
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
#include <utility>
#include <vector>

#include "core/lsp/lsp_language.h"
#include "core/lsp/lsp_records.h"
#include "core/lsp/lsp_server_selection.h"

namespace zelo::analysis {
class PythonSyntaxService;
}

namespace zelo::lsp {

class LspServerProcess;

struct LSPManagerOptions {
  // Bound of each read of a message and each write to a server.
  std::chrono::milliseconds io_timeout{10000};
  // The project root; servers use it as their root and working folder
  // (the process's working folder when it gives nothing).
  std::function<std::optional<QString>()> root_provider;
  // The parser of the Python syntax check (the process-wide service when
  // none); not owned, it outlives the manager.
  analysis::PythonSyntaxService* python_syntax = nullptr;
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
  // Re-reads the selection and looks the commands up again; answers the
  // languages whose command or arguments changed (in kLspLanguages order)
  // and disposes their running servers.
  std::vector<LspLanguage> refresh_settings();
  std::map<LspLanguage, LspServerConfig> server_configs() const;

  // --- protocol ---
  bool start_server(LspLanguage language);
  std::optional<json> send_request(LspLanguage language, const QString& method, const json& params);
  bool send_notification(LspLanguage language, const QString& method, const json& params);

  // --- editor operations ---
  std::vector<LSPCompletion> get_completions(const QString& file_path, const QString& text, int line, int character);
  std::vector<LSPDiagnostic> get_diagnostics_sync(const QString& file_path, const QString& text) const;
  // Whether get_diagnostics_sync checks this file at all (Python sources);
  // for any other file it finds nothing without reading the text.
  static bool checks_syntax_of(const QString& file_path);
  std::future<std::vector<LSPDiagnostic>> get_diagnostics(const QString& file_path, const QString& text) const;
  std::optional<QString> get_hover(const QString& file_path, int line, int character);
  std::optional<json> go_to_definition(const QString& file_path, int line, int character);
  json find_references(const QString& file_path, int line, int character);
  void close_document(const QString& file_path);
  void shutdown_server(LspLanguage language);
  // Stops every running server, side by side.
  void shutdown_all();

  // --- tables (copies, for callers and tests) ---
  bool has_running_server(LspLanguage language) const;
  std::optional<int64_t> document_version(const QString& uri) const;
  bool is_document_open(LspLanguage language, const QString& uri) const;
  std::optional<json> published_diagnostics(const QString& uri) const;

  // --- rules ---
  // The file URI of a path: made absolute ("~" expanded, links resolved)
  // and percent-encoded; on Windows "file:///C:/...".
  static QString document_uri(const QString& file_path, bool windows = kWindowsExecutableSearch);

 private:
  // The two selection settings (python, javascript), trimmed, defaults for
  // empty values.
  using Choices = std::pair<QString, QString>;

  // Per language. `exchange` guards the server's pipes; the other members
  // are read and written under _tables_mutex.
  struct Slot {
    std::mutex exchange;
    LspServerConfig config;
    std::optional<QString> resolved_command;
    std::optional<std::pair<QString, QStringList>> signature;
    std::shared_ptr<LspServerProcess> process;
    LspServerConfig process_config;
    std::optional<QString> process_root;
    std::set<QString> opened;
  };

  Slot& _slot(LspLanguage language) { return _slots[static_cast<size_t>(language)]; }
  const Slot& _slot(LspLanguage language) const { return _slots[static_cast<size_t>(language)]; }

  Choices _read_choices() const;
  // Builds the configs of `choices` and looks up the commands of those that
  // changed (all of them when `recheck_all`); answers the changed languages.
  std::vector<LspLanguage> _apply_choices(const Choices& choices, bool recheck_all);

  // The callers below hold the language's exchange lock.
  // A live server for the language, started when needed; null when none
  // can be had.
  std::shared_ptr<LspServerProcess> _server_locked(LspLanguage language);
  // Ends the language's server, waiting `grace` (the process's default when
  // none) for it to end by itself.
  void _dispose_locked(LspLanguage language, std::optional<std::chrono::milliseconds> grace = std::nullopt);
  // Runs a request on `server`; a failed exchange disposes the server.
  std::optional<json> _request_locked(LspLanguage language, LspServerProcess& server, const QString& method,
                                      const json& params);
  // Writes a notification to `server`; a failed write disposes the server.
  bool _notify_locked(LspLanguage language, LspServerProcess& server, const QString& method, const json& params);
  // Opens the document on `server` or sends its new text, under the next
  // version number. False when the server failed (it is then disposed).
  bool _sync_document_locked(LspLanguage language, LspServerProcess& server, const QString& file_path,
                             const QString& uri, const QString& text);

  std::optional<json> _request(LspServerProcess& server, const QString& method, const json& params, QString* error);
  void _store_server_message(const json& message);
  std::optional<QString> _root() const;

  LSPManagerOptions _options;
  std::atomic<int64_t> next_request_id{1};

  mutable std::mutex _tables_mutex;
  std::array<Slot, kLspLanguages.size()> _slots;
  std::optional<Choices> _applied_choices;
  std::map<QString, int64_t> document_versions;
  std::map<QString, json> last_published_diagnostics;
};

}  // namespace zelo::lsp
