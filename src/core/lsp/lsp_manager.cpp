#include "core/lsp/lsp_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <spdlog/spdlog.h>

#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/lsp/lsp_server_process.h"
#include "core/workspace/path_containment.h"
#include "core/lsp/python_syntax_check.h"

namespace zelo::lsp {

using json = LSPManager::json;

namespace {

const QStringList kLanguages = {"python", "javascript", "html", "css"};

QString extension_of(const QString& path) {
  const QString name = path.section('/', -1).section('\\', -1);
  const int dot = name.lastIndexOf('.');
  // A leading dot starts a hidden name, not an extension (".py" has none).
  return dot > 0 ? name.mid(dot).toLower() : QString();
}

std::string str(const QString& s) { return s.toStdString(); }

std::vector<std::string> argv_of(const LspServerConfig& config) {
  std::vector<std::string> argv{config.command.toStdString()};
  for (const QString& a : config.args) argv.push_back(a.toStdString());
  return argv;
}

QString text_of(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

LSPManager::LSPManager(LSPManagerOptions options) : _options(std::move(options)) {
  for (const QString& language : kLanguages) _exchange_mutexes[language] = std::make_unique<std::mutex>();
  refresh_settings();
}

LSPManager::~LSPManager() {
  std::vector<QString> languages;
  {
    std::lock_guard lock(_tables_mutex);
    for (const auto& [language, server] : servers) languages.push_back(language);
  }
  for (const QString& language : languages) {
    std::lock_guard exchange(_exchange_mutex(language));
    _dispose_locked(language);
  }
}

// --- selection -------------------------------------------------------------

const std::vector<std::pair<QString, std::vector<LspServerPreset>>>& LSPManager::SERVER_OPTIONS() {
  return lsp_server_options();
}

LspServerStatus LSPManager::describe_server_selection(const QString& language, const QString& selection) {
  return get_lsp_server_status(language, selection);
}

std::vector<QString> LSPManager::_refresh_configs() {
  QString python = QStringLiteral("pylsp");
  QString javascript = QStringLiteral("typescript-language-server");
  try {
    const QString p = common::py_strip(config::get_setting_string("python_lsp", QStringLiteral("pylsp")));
    const QString j =
        common::py_strip(config::get_setting_string("javascript_lsp", QStringLiteral("typescript-language-server")));
    if (!p.isEmpty()) python = p;
    if (!j.isEmpty()) javascript = j;
  } catch (const std::exception& e) {
    spdlog::debug("LSP settings refresh skipped: {}", e.what());
  }
  const std::map<QString, QString> choices = {{"python", python},
                                              {"javascript", javascript},
                                              {"html", "vscode-html-language-server"},
                                              {"css", "vscode-css-language-server"}};
  // The configs keep only the choice, not whether it is available now; the
  // descriptions look at the file system, so they are made before locking.
  std::map<QString, LspServerConfig> configs;
  for (const QString& language : kLanguages) {
    const LspServerStatus status = get_lsp_server_status(language, choices.at(language));
    configs[language] = LspServerConfig{status.selection, status.command, status.args};
  }
  std::vector<QString> changed;
  std::lock_guard lock(_tables_mutex);
  for (const QString& language : kLanguages) {
    const LspServerConfig& config = configs.at(language);
    const std::pair<QString, QStringList> signature{config.command, config.args};
    auto it = server_signatures.find(language);
    if (it == server_signatures.end() || it->second != signature) changed.push_back(language);
    server_signatures[language] = signature;
    _server_configs[language] = config;
  }
  return changed;
}

std::vector<QString> LSPManager::refresh_settings() {
  const std::vector<QString> changed = _refresh_configs();
  for (const QString& language : changed) {
    std::lock_guard exchange(_exchange_mutex(language));
    _dispose_if_stale_locked(language);
  }
  return changed;
}

std::map<QString, LspServerConfig> LSPManager::server_configs() const {
  std::lock_guard lock(_tables_mutex);
  return _server_configs;
}

// --- servers ---------------------------------------------------------------

std::mutex& LSPManager::_exchange_mutex(const QString& language) {
  std::lock_guard lock(_tables_mutex);
  auto& slot = _exchange_mutexes[language];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::optional<QString> LSPManager::_root() const {
  if (!_options.root_provider) return std::nullopt;
  std::optional<QString> root = _options.root_provider();
  if (root && root->isEmpty()) return std::nullopt;
  return root;
}

void LSPManager::_dispose_locked(const QString& language) {
  std::shared_ptr<LspServerProcess> process;
  {
    std::lock_guard lock(_tables_mutex);
    auto it = servers.find(language);
    if (it == servers.end()) return;
    process = it->second.process;
    servers.erase(it);
    opened_documents.erase(language);
  }
  process->dispose();
}

void LSPManager::_dispose_if_stale_locked(const QString& language) {
  const std::optional<QString> root = _root();
  bool stale = false;
  {
    std::lock_guard lock(_tables_mutex);
    auto it = servers.find(language);
    if (it == servers.end()) return;
    auto config = _server_configs.find(language);
    // A changed selection or a project opened elsewhere needs a new server.
    stale = config == _server_configs.end() || !(config->second == it->second.config) || it->second.root != root;
  }
  if (stale) _dispose_locked(language);
}

std::shared_ptr<LspServerProcess> LSPManager::_live_server_locked(const QString& language) {
  std::lock_guard lock(_tables_mutex);
  auto it = servers.find(language);
  return it == servers.end() ? nullptr : it->second.process;
}

bool LSPManager::start_server(const QString& language) {
  std::lock_guard exchange(_exchange_mutex(language));
  return _start_server_locked(language);
}

bool LSPManager::_start_server_locked(const QString& language) {
  _refresh_configs();
  _dispose_if_stale_locked(language);
  if (auto running = _live_server_locked(language)) {
    if (running->running()) return true;
    _dispose_locked(language);
  }
  std::optional<LspServerConfig> config;
  {
    std::lock_guard lock(_tables_mutex);
    if (auto it = _server_configs.find(language); it != _server_configs.end()) config = it->second;
  }
  if (!config) {
    spdlog::debug("No LSP server configured for {}", str(language));
    return false;
  }
  if (!resolve_executable(config->command)) {
    spdlog::debug("LSP server executable not found for {}: {}", str(language), str(config->command));
    return false;
  }
  const std::optional<QString> root = _root();
  auto process = std::make_shared<LspServerProcess>(_options.io_timeout);
  try {
    if (common::OpResult started = process->start(argv_of(*config), root.value_or(QString())); !started) {
      throw std::runtime_error(started.text);
    }
    const QString root_folder = root.value_or(QDir::currentPath());
    json root_uri = nullptr;
    if (!root_folder.isEmpty()) root_uri = str(document_uri(root_folder));
    json params = {
        {"processId", nullptr},
        {"rootUri", root_uri},
        {"capabilities",
         {{"textDocument",
           {{"completion", {{"completionItem", {{"snippetSupport", true}}}}},
            {"hover", {{"contentFormat", json::array({"markdown", "plaintext"})}}}}}}},
    };
    QString error;
    std::optional<json> response = _request(*process, QStringLiteral("initialize"), params, &error);
    if (!response || !response->contains("result")) {
      process->dispose();
      spdlog::debug("Failed to start LSP server for {}: {}", str(language),
                    response ? std::string("initialize answered without a result") : str(error));
      return false;
    }
    if (common::OpResult written = process->write_message(
            {{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}});
        !written) {
      throw std::runtime_error(written.text);
    }
  } catch (const std::exception& e) {
    process->dispose();
    spdlog::debug("Failed to start LSP server for {}: {}", str(language), e.what());
    return false;
  }
  std::lock_guard lock(_tables_mutex);
  servers[language] = Server{process, *config, root};
  opened_documents[language].clear();
  return true;
}

void LSPManager::_store_server_message(const json& message) {
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string() || *method != "textDocument/publishDiagnostics") return;
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  const auto uri = params->find("uri");
  if (uri == params->end() || !uri->is_string() || uri->get<std::string>().empty()) return;
  const auto diagnostics = params->find("diagnostics");
  std::lock_guard lock(_tables_mutex);
  last_published_diagnostics[QString::fromStdString(uri->get<std::string>())] =
      diagnostics == params->end() ? json::array() : *diagnostics;
}

std::optional<json> LSPManager::_request(LspServerProcess& server, const QString& method, const json& params,
                                         QString* error) {
  const int64_t id = next_request_id.fetch_add(1);
  json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", str(method)}, {"params", params}};
  if (common::OpResult written = server.write_message(message); !written) {
    if (error) *error = QString::fromStdString(written.text);
    return std::nullopt;
  }
  for (;;) {
    std::optional<json> reply = server.read_message();
    if (!reply) {
      if (error) *error = QStringLiteral("no response from the LSP server");
      return std::nullopt;
    }
    if (reply->is_object() && !reply->contains("method")) {
      const auto reply_id = reply->find("id");
      if (reply_id != reply->end() && *reply_id == json(id)) return reply;
    }
    if (reply->is_object()) _store_server_message(*reply);
  }
}

std::optional<json> LSPManager::send_request(const QString& language, const QString& method, const json& params) {
  std::lock_guard exchange(_exchange_mutex(language));
  return _send_request_locked(language, method, params);
}

std::optional<json> LSPManager::_send_request_locked(const QString& language, const QString& method,
                                                     const json& params) {
  if (!_start_server_locked(language)) return std::nullopt;
  std::shared_ptr<LspServerProcess> server = _live_server_locked(language);
  if (!server || !server->running()) {
    _dispose_locked(language);
    return std::nullopt;
  }
  QString error;
  std::optional<json> response = _request(*server, method, params, &error);
  if (!response) {
    spdlog::debug("LSP request failed: {}", str(error));
    _dispose_locked(language);
  }
  return response;
}

bool LSPManager::send_notification(const QString& language, const QString& method, const json& params) {
  std::lock_guard exchange(_exchange_mutex(language));
  return _send_notification_locked(language, method, params);
}

bool LSPManager::_send_notification_locked(const QString& language, const QString& method, const json& params) {
  if (!_start_server_locked(language)) return false;
  std::shared_ptr<LspServerProcess> server = _live_server_locked(language);
  if (!server || !server->running()) {
    _dispose_locked(language);
    return false;
  }
  const common::OpResult written =
      server->write_message({{"jsonrpc", "2.0"}, {"method", str(method)}, {"params", params}});
  if (!written) {
    spdlog::debug("LSP notification failed: {}", written.text);
    _dispose_locked(language);
    return false;
  }
  return true;
}

// --- documents -------------------------------------------------------------

QString LSPManager::document_uri(const QString& file_path, bool windows) {
  QString path = file_path;
  if (path == "~" || path.startsWith("~/") || (windows && path.startsWith("~\\"))) {
    path = QDir::homePath() + path.mid(1);
  }
  if (windows) {
    path.replace('\\', '/');
    if (path.size() >= 2 && path[1] == ':') {
      const QString drive = path.left(2);
      return QStringLiteral("file:///") + drive +
             QString::fromLatin1(QUrl::toPercentEncoding(path.mid(2), "/"));
    }
    return QStringLiteral("file://") + path;
  }
  const QString absolute = workspace::canonical_path(path);
  if (absolute.isEmpty()) return QStringLiteral("file://") + file_path;
  return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(absolute, "/"));
}

std::optional<QString> LSPManager::_sync_document(const QString& language, const QString& file_path,
                                                  const QString& text) {
  const QString uri = document_uri(file_path);
  int64_t version = 0;
  {
    std::lock_guard lock(_tables_mutex);
    version = ++document_versions[uri];
  }
  std::lock_guard exchange(_exchange_mutex(language));
  // Started first, so that the open mark below belongs to the server that
  // receives the text.
  if (!_start_server_locked(language)) return std::nullopt;
  bool opened = false;
  {
    std::lock_guard lock(_tables_mutex);
    opened = opened_documents[language].count(uri) > 0;
  }
  if (!opened) {
    const json params = {{"textDocument",
                          {{"uri", str(uri)},
                           {"languageId", str(language_id_for(file_path))},
                           {"version", version},
                           {"text", str(text)}}}};
    if (!_send_notification_locked(language, QStringLiteral("textDocument/didOpen"), params)) return std::nullopt;
    std::lock_guard lock(_tables_mutex);
    if (servers.count(language)) opened_documents[language].insert(uri);
    return uri;
  }
  const json params = {{"textDocument", {{"uri", str(uri)}, {"version", version}}},
                       {"contentChanges", json::array({{{"text", str(text)}}})}};
  _send_notification_locked(language, QStringLiteral("textDocument/didChange"), params);
  return uri;
}

std::vector<LSPCompletion> LSPManager::get_completions(const QString& file_path, const QString& text, int line,
                                                       int character) {
  const QString language = detect_language_from_file(file_path);
  const std::optional<QString> uri = _sync_document(language, file_path, text);
  if (!uri) return {};
  const json params = {{"textDocument", {{"uri", str(*uri)}}}, {"position", {{"line", line}, {"character", character}}}};
  const std::optional<json> response = send_request(language, QStringLiteral("textDocument/completion"), params);
  if (!response || !response->is_object() || !response->contains("result")) return {};
  const json& result = (*response)["result"];
  json items = json::array();
  if (result.is_object()) {
    if (auto it = result.find("items"); it != result.end() && it->is_array()) items = *it;
  } else if (result.is_array()) {
    items = result;
  }
  std::vector<LSPCompletion> out;
  for (const json& item : items) {
    if (!item.is_object()) continue;
    LSPCompletion c;
    c.label = item.contains("label") ? text_of(item["label"]) : QString();
    c.kind = item.contains("kind") && item["kind"].is_number_integer() ? item["kind"].get<int>() : 1;
    c.detail = item.contains("detail") ? text_of(item["detail"]) : QString();
    if (auto doc = item.find("documentation"); doc != item.end()) {
      if (doc->is_object()) {
        c.documentation = doc->contains("value") ? text_of((*doc)["value"]) : QString();
      } else {
        c.documentation = text_of(*doc);
      }
    }
    if (auto insert = item.find("insertText"); insert != item.end() && !insert->is_null()) {
      c.insert_text = text_of(*insert);
    } else {
      c.insert_text = c.label;
    }
    c.priority = 5;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<LSPDiagnostic> LSPManager::get_diagnostics_sync(const QString& file_path, const QString& text) const {
  if (extension_of(file_path) != QLatin1String(".py")) return {};
  QString interpreter = _options.python_provider ? _options.python_provider() : QString();
  if (interpreter.isEmpty()) interpreter = QStringLiteral("python3");
  return check_python_syntax(file_path, text, interpreter);
}

std::future<std::vector<LSPDiagnostic>> LSPManager::get_diagnostics(const QString& file_path,
                                                                   const QString& text) const {
  return std::async(std::launch::async, [this, file_path, text] { return get_diagnostics_sync(file_path, text); });
}

std::optional<QString> LSPManager::get_hover(const QString& file_path, int line, int character) {
  const json params = {{"textDocument", {{"uri", str(document_uri(file_path))}}},
                       {"position", {{"line", line}, {"character", character}}}};
  const auto response = send_request(detect_language_from_file(file_path), "textDocument/hover", params);
  if (!response || !response->contains("result") || !(*response)["result"].is_object()) return std::nullopt;
  const json& result = (*response)["result"];
  if (!result.contains("contents")) return std::nullopt;
  const json& contents = result["contents"];
  auto one = [](const json& v) { return v.is_object() && v.contains("value") ? text_of(v["value"]) : text_of(v); };
  if (contents.is_array()) {
    QStringList parts;
    for (const json& item : contents) parts << one(item);
    return parts.join('\n');
  }
  return one(contents);
}

std::optional<json> LSPManager::go_to_definition(const QString& file_path, int line, int character) {
  const json params = {{"textDocument", {{"uri", str(document_uri(file_path))}}},
                       {"position", {{"line", line}, {"character", character}}}};
  const auto response = send_request(detect_language_from_file(file_path), "textDocument/definition", params);
  if (!response || !response->contains("result") || (*response)["result"].is_null()) return std::nullopt;
  return (*response)["result"];
}

json LSPManager::find_references(const QString& file_path, int line, int character) {
  const json params = {{"textDocument", {{"uri", str(document_uri(file_path))}}},
                       {"position", {{"line", line}, {"character", character}}},
                       {"context", {{"includeDeclaration", true}}}};
  const auto response = send_request(detect_language_from_file(file_path), "textDocument/references", params);
  if (!response || !response->contains("result") || (*response)["result"].is_null()) return json::array();
  return (*response)["result"];
}

void LSPManager::close_document(const QString& file_path) {
  const QString language = detect_language_from_file(file_path);
  const QString uri = document_uri(file_path);
  send_notification(language, "textDocument/didClose", {{"textDocument", {{"uri", str(uri)}}}});
  std::lock_guard lock(_tables_mutex);
  for (auto& [lang, uris] : opened_documents) uris.erase(uri);
  document_versions.erase(uri);
  last_published_diagnostics.erase(uri);
}

void LSPManager::shutdown_server(const QString& language) {
  std::lock_guard exchange(_exchange_mutex(language));
  std::shared_ptr<LspServerProcess> server = _live_server_locked(language);
  if (!server) return;
  if (server->running()) {
    QString error;
    _request(*server, QStringLiteral("shutdown"), json::object(), &error);
    server->write_message({{"jsonrpc", "2.0"}, {"method", "exit"}, {"params", json::object()}});
  }
  _dispose_locked(language);
}

void LSPManager::shutdown_all() {
  std::vector<QString> languages;
  {
    std::lock_guard lock(_tables_mutex);
    for (const auto& [language, server] : servers) languages.push_back(language);
  }
  for (const QString& language : languages) shutdown_server(language);
}

// --- tables ----------------------------------------------------------------

bool LSPManager::has_running_server(const QString& language) const {
  std::lock_guard lock(_tables_mutex);
  auto it = servers.find(language);
  return it != servers.end() && it->second.process->running();
}

std::optional<int64_t> LSPManager::document_version(const QString& uri) const {
  std::lock_guard lock(_tables_mutex);
  auto it = document_versions.find(uri);
  return it == document_versions.end() ? std::nullopt : std::optional<int64_t>(it->second);
}

bool LSPManager::is_document_open(const QString& language, const QString& uri) const {
  std::lock_guard lock(_tables_mutex);
  auto it = opened_documents.find(language);
  return it != opened_documents.end() && it->second.count(uri) > 0;
}

std::optional<json> LSPManager::published_diagnostics(const QString& uri) const {
  std::lock_guard lock(_tables_mutex);
  auto it = last_published_diagnostics.find(uri);
  return it == last_published_diagnostics.end() ? std::nullopt : std::optional<json>(it->second);
}

// --- rules -----------------------------------------------------------------

QString LSPManager::detect_language_from_file(const QString& file_path) {
  const QString ext = extension_of(file_path);
  if (ext == ".py") return QStringLiteral("python");
  if (ext == ".js" || ext == ".jsx" || ext == ".ts" || ext == ".tsx") return QStringLiteral("javascript");
  if (ext == ".html" || ext == ".htm") return QStringLiteral("html");
  if (ext == ".css" || ext == ".scss" || ext == ".sass" || ext == ".less") return QStringLiteral("css");
  return QStringLiteral("python");
}

QString LSPManager::language_id_for(const QString& file_path) {
  static const std::map<QString, QString> ids = {
      {".py", "python"},   {".js", "javascript"}, {".jsx", "javascriptreact"}, {".ts", "typescript"},
      {".tsx", "typescriptreact"}, {".html", "html"}, {".htm", "html"},     {".css", "css"},
      {".scss", "scss"},   {".sass", "sass"},     {".less", "less"}};
  const auto it = ids.find(extension_of(file_path));
  return it != ids.end() ? it->second : detect_language_from_file(file_path);
}

}  // namespace zelo::lsp
