/*
 * Keeps one language-server process per language and exchanges JSON-RPC messages with it. A
 * request, notification or document call takes the language's exchange lock, then asks
 * _server_locked for a live server, which is started or replaced when the settings, the project
 * root or the process state require it. A failed write or read disposes the server, so a later
 * call starts a new one. The slots, document versions and published diagnostics have a second
 * lock, taken after the exchange lock and not held while a server is written to or read from.
 * Python syntax diagnostics bypass the servers and come from the parser helper.
 */
#include "core/lsp/lsp_manager.h"

#include <QDir>
#include <QUrl>
#include <spdlog/spdlog.h>

#include "core/common/owned_thread.h"
#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/logging/qstring_format.h"
#include "core/lsp/lsp_server_process.h"
#include "core/analysis/python_syntax_service.h"
#include "core/workspace/path_containment.h"

namespace zelo::lsp {

using json = LSPManager::json;
using common::to_utf8;

namespace {

// How long a server that answered "shutdown" is given to end after "exit".
constexpr std::chrono::milliseconds kAnsweredShutdownGrace{50};

const QString kDefaultPythonServer = QStringLiteral("pylsp");
const QString kDefaultJavascriptServer = QStringLiteral("typescript-language-server");

// The choice of a language: the settings for Python and JavaScript, the one
// preset for HTML and CSS.
QString choice_for(LspLanguage language, const std::pair<QString, QString>& choices) {
  switch (language) {
    case LspLanguage::PYTHON: return choices.first;
    case LspLanguage::JAVASCRIPT: return choices.second;
    case LspLanguage::HTML: return QStringLiteral("vscode-html-language-server");
    case LspLanguage::CSS: return QStringLiteral("vscode-css-language-server");
  }
  return {};
}

// Gives text for whatever JSON type a server sends: null becomes empty, a string is taken as it
// is, and anything else becomes compact JSON, so the number 3 reads "3". The replace handler
// matters because dump() otherwise throws on invalid UTF-8.
QString text_of(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return common::from_utf8(value.get_ref<const std::string&>());
  return common::from_utf8(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Without an "id" this is a JSON-RPC notification, which gets no answer. _request adds the id that
// turns it into a request.
json message(const QString& method, const json& params) {
  return {{"jsonrpc", "2.0"}, {"method", to_utf8(method)}, {"params", params}};
}

// The protocol counts lines and characters from 0, and both values are passed on unchanged, so
// callers must already count that way.
json position_params(const QString& uri, int line, int character) {
  return {{"textDocument", {{"uri", to_utf8(uri)}}}, {"position", {{"line", line}, {"character", character}}}};
}

LSPCompletion completion_from(const json& item) {
  LSPCompletion c;
  c.label = item.contains("label") ? text_of(item["label"]) : QString();
  c.kind = item.contains("kind") && item["kind"].is_number_integer() ? item["kind"].get<int>() : 1;
  c.detail = item.contains("detail") ? text_of(item["detail"]) : QString();
  // Documentation comes either as a plain string or as an object whose text is under "value"; an
  // object without "value" gives an empty text.
  if (auto doc = item.find("documentation"); doc != item.end()) {
    if (doc->is_object()) {
      c.documentation = doc->contains("value") ? text_of((*doc)["value"]) : QString();
    } else {
      c.documentation = text_of(*doc);
    }
  }
  // A missing or null insertText falls back to the label, so an item with only {"label": "print"}
  // inserts "print". An empty string counts as given and is kept.
  if (auto insert = item.find("insertText"); insert != item.end() && !insert->is_null()) {
    c.insert_text = text_of(*insert);
  } else {
    c.insert_text = c.label;
  }
  c.priority = 5;
  return c;
}

}  // namespace

// At this first refresh no slot has a signature yet, so every language counts as changed.
// Disposing them does nothing because no process exists; servers start on first use.
LSPManager::LSPManager(LSPManagerOptions options) : _options(std::move(options)) { refresh_settings(); }

LSPManager::~LSPManager() {
  // Taking the exchange lock waits for a request still in progress before its server is disposed.
  // No "shutdown" request is sent from here; shutdown_all is the path that asks the servers to end
  // first.
  for (LspLanguage language : kLspLanguages) {
    std::lock_guard exchange(_slot(language).exchange);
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

LSPManager::Choices LSPManager::_read_choices() const {
  Choices choices{kDefaultPythonServer, kDefaultJavascriptServer};
  try {
    // Both settings are read before either choice is assigned, so an exception from one read
    // leaves both defaults in place. A blank setting also keeps its default.
    const QString python = common::py_strip(config::get_setting_string("python_lsp", QStringLiteral("pylsp")));
    const QString javascript = common::py_strip(config::get_setting_string("javascript_lsp", QStringLiteral("typescript-language-server")));
    if (!python.isEmpty()) choices.first = python;
    if (!javascript.isEmpty()) choices.second = javascript;
  } catch (const std::exception& e) {
    spdlog::debug("LSP settings refresh skipped: {}", e.what());
  }
  return choices;
}

// Works in three steps: note under the lock which configs differ, look up commands without it,
// then store the results under it again. With recheck_all even an unchanged command is looked up
// again, which finds a server installed or removed since. Without it, a change of the Python
// choice alone looks up only the Python command. Returns the languages whose command or arguments
// changed.
std::vector<LspLanguage> LSPManager::_apply_choices(const Choices& choices, bool recheck_all) {
  struct Built {
    LspLanguage language;
    LspServerConfig config;
    std::optional<QString> resolved;
    bool look_up;
  };
  std::vector<Built> built;
  {
    std::lock_guard lock(_tables_mutex);
    for (LspLanguage language : kLspLanguages) {
      const LspServerConfig config = describe_server_choice(lsp_language_name(language), choice_for(language, choices));
      const Slot& slot = _slot(language);
      const bool same = slot.signature && slot.config == config;
      // The command found earlier is carried along, so an entry that needs no lookup stores the
      // same value back.
      built.push_back({language, config, slot.resolved_command, recheck_all || !same});
    }
  }
  // Looking commands up touches the file system: done without the lock.
  for (Built& b : built) {
    if (b.look_up) b.resolved = resolve_server_command(b.config.command);
  }
  std::vector<LspLanguage> changed;
  std::lock_guard lock(_tables_mutex);
  for (const Built& b : built) {
    Slot& slot = _slot(b.language);
    const std::pair<QString, QStringList> signature{b.config.command, b.config.args};
    // A first-time signature counts as a change. A command that merely became available or
    // vanished does not, since only the configured command and arguments are compared.
    if (slot.signature != signature) changed.push_back(b.language);
    slot.signature = signature;
    slot.config = b.config;
    slot.resolved_command = b.resolved;
  }
  _applied_choices = choices;
  return changed;
}

std::vector<LspLanguage> LSPManager::refresh_settings() {
  const std::vector<LspLanguage> changed = _apply_choices(_read_choices(), true);
  // The tables lock is free again here, which _dispose_locked needs because it takes that lock
  // itself. Each changed language's exchange lock is taken in turn, so this can wait for a request
  // in progress.
  for (LspLanguage language : changed) {
    std::lock_guard exchange(_slot(language).exchange);
    _dispose_locked(language);
  }
  return changed;
}

std::map<LspLanguage, LspServerConfig> LSPManager::server_configs() const {
  std::lock_guard lock(_tables_mutex);
  std::map<LspLanguage, LspServerConfig> out;
  for (LspLanguage language : kLspLanguages) out[language] = _slot(language).config;
  return out;
}

// --- servers ---------------------------------------------------------------

std::optional<QString> LSPManager::_root() const {
  if (!_options.root_provider) return std::nullopt;
  std::optional<QString> root = _options.root_provider();
  // An empty root and a missing one both become nullopt, so switching between them does not make a
  // running server look stale.
  if (root && root->isEmpty()) return std::nullopt;
  return root;
}

// The caller holds the language's exchange lock but not the tables lock. The process is moved out
// of the slot first and disposed after the tables lock is released, so table readers do not wait
// for it to end. The opened set goes with the process, because a new server knows no documents;
// the version numbers stay, so they keep rising across a restart.
void LSPManager::_dispose_locked(LspLanguage language, std::optional<std::chrono::milliseconds> grace) {
  std::shared_ptr<LspServerProcess> process;
  {
    std::lock_guard lock(_tables_mutex);
    Slot& slot = _slot(language);
    process = std::move(slot.process);
    slot.process.reset();
    slot.opened.clear();
  }
  if (process) process->dispose(grace.value_or(LspServerProcess::kDisposeGrace));
}

bool LSPManager::start_server(LspLanguage language) {
  std::lock_guard exchange(_slot(language).exchange);
  return _server_locked(language) != nullptr;
}

// The caller holds the exchange lock. Returns the running server if it still fits, otherwise
// replaces it and completes the initialize handshake. Returns null when no command was found or
// any start step fails; the next call then tries again.
std::shared_ptr<LspServerProcess> LSPManager::_server_locked(LspLanguage language) {
  const QString name = lsp_language_name(language);
  // Only the two settings are read here; the configs are rebuilt when they
  // changed.
  const Choices choices = _read_choices();
  bool choices_changed = false;
  {
    std::lock_guard lock(_tables_mutex);
    choices_changed = _applied_choices != choices;
  }
  // The list of changed languages is not needed here. Another language affected by the new choices
  // keeps its process until its own next call compares process_config with the new config.
  if (choices_changed) _apply_choices(choices, false);

  const std::optional<QString> root = _root();
  std::shared_ptr<LspServerProcess> running;
  LspServerConfig config;
  std::optional<QString> command;
  bool stale = false;
  {
    std::lock_guard lock(_tables_mutex);
    const Slot& slot = _slot(language);
    running = slot.process;
    config = slot.config;
    command = slot.resolved_command;
    // A changed selection or a project opened elsewhere needs a new server.
    stale = running && (!(slot.process_config == slot.config) || slot.process_root != root);
  }
  if (running && !stale && running->running()) return running;
  // Reached for a stale server and for one that has ended by itself. Disposing it also clears the
  // opened set, so documents are sent in full to its successor.
  if (running) _dispose_locked(language);

  if (!command) {
    spdlog::debug("LSP server executable not found for {}: {}", name, config.command);
    return nullptr;
  }
  auto process = std::make_shared<LspServerProcess>(_options.io_timeout);
  // The program that was found is the one started, so a server found in the
  // installation's tool folders starts without being on PATH.
  if (const auto started = process->start(QStringList{*command} + config.args, root.value_or(QString())); !started) {
    spdlog::debug("Failed to start LSP server for {}: {}", name, started.error());
    return nullptr;
  }
  // Without a project root the server is told the current directory, while process_root below
  // still records nullopt, so the later stale check compares like with like.
  const QString root_folder = root.value_or(QDir::currentPath());
  const json params = {
      {"processId", nullptr},
      {"rootUri", root_folder.isEmpty() ? json(nullptr) : json(to_utf8(document_uri(root_folder)))},
      {"capabilities",
       {{"textDocument",
         {{"completion", {{"completionItem", {{"snippetSupport", true}}}}},
          {"hover", {{"contentFormat", json::array({"markdown", "plaintext"})}}}}}}},
  };
  QString error;
  const std::optional<json> response = _request(*process, QStringLiteral("initialize"), params, &error);
  // An error reply also counts as a response, so the presence of "result" is what shows that
  // initialize succeeded.
  if (!response || !response->contains("result")) {
    process->dispose();
    spdlog::debug("Failed to start LSP server for {}: {}", name,
                  response ? QStringLiteral("initialize answered without a result") : error);
    return nullptr;
  }
  // The protocol requires this notification after the initialize response and before ordinary
  // requests.
  if (const auto written = process->write_message(message(QStringLiteral("initialized"), json::object()));
      !written) {
    process->dispose();
    spdlog::debug("Failed to start LSP server for {}: {}", name, written.error());
    return nullptr;
  }
  // The process enters the slot only after the handshake, so has_running_server does not report
  // one that is still starting. The config and root stored are those it was started with, which
  // the stale check compares later.
  std::lock_guard lock(_tables_mutex);
  Slot& slot = _slot(language);
  slot.process = process;
  slot.process_config = config;
  slot.process_root = root;
  slot.opened.clear();
  return process;
}

// Keeps only the latest diagnostics of each URI, replacing the earlier ones. Messages with another
// method or without a usable URI are ignored, and a missing list is stored as an empty array.
void LSPManager::_store_server_message(const json& message) {
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string() || *method != "textDocument/publishDiagnostics") return;
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  const auto uri = params->find("uri");
  if (uri == params->end() || !uri->is_string() || uri->get_ref<const std::string&>().empty()) return;
  const auto diagnostics = params->find("diagnostics");
  std::lock_guard lock(_tables_mutex);
  last_published_diagnostics[common::from_utf8(uri->get_ref<const std::string&>())] =
      diagnostics == params->end() ? json::array() : *diagnostics;
}

// The exchange lock must be held, since two readers on one server would take each other's replies.
// Returns the whole reply, which may be an error, so callers look for "result" themselves. Returns
// nullopt only when writing or reading fails.
std::optional<json> LSPManager::_request(LspServerProcess& server, const QString& method, const json& params,
                                         QString* error) {
  // One atomic counter serves all languages, so ids stay unique even when several servers are used
  // at once.
  const int64_t id = next_request_id.fetch_add(1);
  json request = message(method, params);
  request["id"] = id;
  if (const auto written = server.write_message(request); !written) {
    if (error) *error = written.error();
    return std::nullopt;
  }
  // Reads until the matching reply arrives. With id 7 pending, a diagnostics notification is
  // stored, a late reply to id 6 is dropped, and the reply with id 7 is returned.
  for (;;) {
    std::optional<json> reply = server.read_message();
    if (!reply) {
      if (error) *error = QStringLiteral("no response from the LSP server");
      return std::nullopt;
    }
    // The response carries the request's id and no method; anything else is
    // the server's own message: diagnostics are kept, the rest dropped.
    if (reply->is_object() && !reply->contains("method")) {
      const auto reply_id = reply->find("id");
      if (reply_id != reply->end() && *reply_id == json(id)) return reply;
    }
    if (reply->is_object()) _store_server_message(*reply);
  }
}

std::optional<json> LSPManager::_request_locked(LspLanguage language, LspServerProcess& server, const QString& method,
                                                const json& params) {
  QString error;
  std::optional<json> response = _request(server, method, params, &error);
  if (!response) {
    spdlog::debug("LSP request failed: {}", error);
    // The server reference stays valid after this, because the callers hold a shared_ptr to the
    // process while the slot gives up its own.
    _dispose_locked(language);
  }
  return response;
}

bool LSPManager::_notify_locked(LspLanguage language, LspServerProcess& server, const QString& method,
                                const json& params) {
  if (const auto written = server.write_message(message(method, params)); !written) {
    spdlog::debug("LSP notification failed: {}", written.error());
    _dispose_locked(language);
    return false;
  }
  return true;
}

// The result is the full reply, possibly an error; nullopt means that no server could be used or
// the exchange failed.
std::optional<json> LSPManager::send_request(LspLanguage language, const QString& method, const json& params) {
  std::lock_guard exchange(_slot(language).exchange);
  const auto server = _server_locked(language);
  if (!server) return std::nullopt;
  return _request_locked(language, *server, method, params);
}

bool LSPManager::send_notification(LspLanguage language, const QString& method, const json& params) {
  std::lock_guard exchange(_slot(language).exchange);
  const auto server = _server_locked(language);
  // True means the message was written, not that the server acted on it.
  return server && _notify_locked(language, *server, method, params);
}

// --- documents -------------------------------------------------------------

QString LSPManager::document_uri(const QString& file_path, bool windows) {
  QString path = file_path;
  // Only the user's own home is expanded: "~/a.py" becomes the home path plus "/a.py", while
  // "~name/a.py" is left alone. The resulting URI is the key for versions, opened documents and
  // diagnostics, so callers must build it through this function.
  if (path == "~" || path.startsWith("~/") || (windows && path.startsWith("~\\"))) {
    path = QDir::homePath() + path.mid(1);
  }
  if (windows) {
    path.replace('\\', '/');
    if (path.size() >= 2 && path[1] == ':') {
      const QString drive = path.left(2);
      return QStringLiteral("file:///") + drive + QString::fromLatin1(QUrl::toPercentEncoding(path.mid(2), "/"));
    }
    return QStringLiteral("file://") + path;
  }
  const QString absolute = workspace::canonical_path(path);
  if (absolute.isEmpty()) return QStringLiteral("file://") + file_path;
  return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(absolute, "/"));
}

// Sends the full text, as didOpen the first time this server sees the URI and as didChange
// afterwards. The caller holds the exchange lock. False means the write failed and the server has
// been disposed.
bool LSPManager::_sync_document_locked(LspLanguage language, LspServerProcess& server, const QString& file_path,
                                       const QString& uri, const QString& text) {
  int64_t version = 0;
  bool opened = false;
  {
    std::lock_guard lock(_tables_mutex);
    // Numbered under the exchange lock, so versions reach the server in
    // the order they were given.
    version = ++document_versions[uri];
    opened = _slot(language).opened.count(uri) > 0;
  }
  if (!opened) {
    const json params = {{"textDocument",
                          {{"uri", to_utf8(uri)},
                           {"languageId", to_utf8(language_id_for(file_path))},
                           {"version", version},
                           {"text", to_utf8(text)}}}};
    if (!_notify_locked(language, server, QStringLiteral("textDocument/didOpen"), params)) return false;
    std::lock_guard lock(_tables_mutex);
    // Marked as open only after the write succeeded; otherwise a later call would send didChange
    // for a document the server never received.
    _slot(language).opened.insert(uri);
    return true;
  }
  // A content change without a range replaces the whole document, so no differences need to be
  // computed.
  const json params = {{"textDocument", {{"uri", to_utf8(uri)}, {"version", version}}},
                       {"contentChanges", json::array({{{"text", to_utf8(text)}}})}};
  return _notify_locked(language, server, QStringLiteral("textDocument/didChange"), params);
}

std::vector<LSPCompletion> LSPManager::get_completions(const QString& file_path, const QString& text, int line,
                                                       int character) {
  const LspLanguage language = detect_language_from_file(file_path);
  const QString uri = document_uri(file_path);
  // One exchange: the server that receives the text answers the request.
  std::lock_guard exchange(_slot(language).exchange);
  const auto server = _server_locked(language);
  if (!server) return {};
  if (!_sync_document_locked(language, *server, file_path, uri, text)) return {};
  const std::optional<json> response =
      _request_locked(language, *server, QStringLiteral("textDocument/completion"), position_params(uri, line, character));
  if (!response || !response->is_object() || !response->contains("result")) return {};
  const json& result = (*response)["result"];
  const json* items = nullptr;
  // The protocol allows a bare array or an object holding "items". A null result matches neither
  // and gives an empty list, as does an error reply above.
  if (result.is_object()) {
    if (auto it = result.find("items"); it != result.end() && it->is_array()) items = &*it;
  } else if (result.is_array()) {
    items = &result;
  }
  std::vector<LSPCompletion> out;
  if (!items) return out;
  for (const json& item : *items) {
    if (item.is_object()) out.push_back(completion_from(item));
  }
  return out;
}

bool LSPManager::checks_syntax_of(const QString& file_path) {
  const QString extension = file_extension(file_path);
  // Narrower than the server choice: "notes.txt" is served as Python by default, but its syntax is
  // not checked.
  return extension == QLatin1String(".py") || extension == QLatin1String(".pyw");
}

std::vector<LSPDiagnostic> LSPManager::get_diagnostics_sync(const QString& file_path, const QString& text) const {
  if (!checks_syntax_of(file_path)) return {};
  // The long-lived parser helper: no interpreter start per check.
  analysis::PythonSyntaxService& parser =
      _options.python_syntax ? *_options.python_syntax : analysis::get_python_syntax_service();
  const analysis::PythonParseResult parsed = parser.parse(text);
  // A parse that succeeded and one that could not be carried out both give an empty list; only a
  // syntax error is reported.
  if (parsed.status != analysis::PythonParseResult::Status::SyntaxError) return {};
  const int64_t line = std::max<int64_t>(0, parsed.line.value_or(1) - 1);
  const int64_t character = std::max<int64_t>(0, parsed.column.value_or(1) - 1);
  LSPDiagnostic diagnostic;
  diagnostic.range = {{line, character}, {line, character + 1}};
  diagnostic.severity = 1;
  const QString message = common::py_strip(parsed.message);
  diagnostic.message = message.isEmpty() ? QStringLiteral("SyntaxError") : message;
  diagnostic.source = QStringLiteral("python");
  return {diagnostic};
}

std::future<std::vector<LSPDiagnostic>> LSPManager::get_diagnostics(const QString& file_path,
                                                                   const QString& text) const {
  // The path and text are copied into the task, but the manager is captured by pointer and must
  // outlive it. The future from std::async waits in its destructor, so discarding it makes the
  // call synchronous.
  return std::async(std::launch::async, [this, file_path, text] { return get_diagnostics_sync(file_path, text); });
}

std::optional<QString> LSPManager::get_hover(const QString& file_path, int line, int character) {
  // The document is not synchronised first, so the server answers from the text it last received.
  // The same holds for definitions and references.
  const auto response = send_request(detect_language_from_file(file_path), QStringLiteral("textDocument/hover"),
                                     position_params(document_uri(file_path), line, character));
  if (!response || !response->contains("result") || !(*response)["result"].is_object()) return std::nullopt;
  const json& result = (*response)["result"];
  if (!result.contains("contents")) return std::nullopt;
  const json& contents = result["contents"];
  // Hover contents may be a string, an object with "value", or an array of these. ["a", {"value":
  // "b"}] gives "a" and "b" on separate lines.
  auto one = [](const json& v) { return v.is_object() && v.contains("value") ? text_of(v["value"]) : text_of(v); };
  if (contents.is_array()) {
    QStringList parts;
    for (const json& item : contents) parts << one(item);
    return parts.join('\n');
  }
  return one(contents);
}

std::optional<json> LSPManager::go_to_definition(const QString& file_path, int line, int character) {
  const auto response = send_request(detect_language_from_file(file_path), QStringLiteral("textDocument/definition"),
                                     position_params(document_uri(file_path), line, character));
  if (!response || !response->contains("result") || (*response)["result"].is_null()) return std::nullopt;
  // The result is handed on as the server sent it, so the caller must accept both a single
  // location and a list.
  return (*response)["result"];
}

json LSPManager::find_references(const QString& file_path, int line, int character) {
  json params = position_params(document_uri(file_path), line, character);
  params["context"] = {{"includeDeclaration", true}};
  const auto response =
      send_request(detect_language_from_file(file_path), QStringLiteral("textDocument/references"), params);
  // Failure, an error reply and a null result all give an empty array, so callers can iterate
  // without a check.
  if (!response || !response->contains("result") || (*response)["result"].is_null()) return json::array();
  return (*response)["result"];
}

void LSPManager::close_document(const QString& file_path) {
  const LspLanguage language = detect_language_from_file(file_path);
  const QString uri = document_uri(file_path);
  std::lock_guard exchange(_slot(language).exchange);
  if (const auto server = _server_locked(language)) {
    _notify_locked(language, *server, QStringLiteral("textDocument/didClose"), {{"textDocument", {{"uri", to_utf8(uri)}}}});
  }
  // Taken only now because the calls above take this lock themselves. The entries are erased even
  // when no server was available or the write failed, and a reopened document starts again at
  // version 1.
  std::lock_guard lock(_tables_mutex);
  _slot(language).opened.erase(uri);
  document_versions.erase(uri);
  last_published_diagnostics.erase(uri);
}

void LSPManager::shutdown_server(LspLanguage language) {
  std::lock_guard exchange(_slot(language).exchange);
  std::shared_ptr<LspServerProcess> server;
  {
    std::lock_guard lock(_tables_mutex);
    // The slot is read directly instead of through _server_locked, which would start a server
    // merely to stop it.
    server = _slot(language).process;
  }
  if (!server) return;
  bool answered = false;
  if (server->running()) {
    QString error;
    // Any reply counts as an answer, even an error. "exit" is sent in either case and its write
    // result is ignored, since the process is disposed next.
    answered = _request(*server, QStringLiteral("shutdown"), json::object(), &error).has_value();
    (void)server->write_message(message(QStringLiteral("exit"), json::object()));
  }
  // A server that answered the shutdown has nothing left to do: what
  // remains is its interpreter's own teardown (a Python server takes a
  // quarter of a second), which a signal shortens.
  _dispose_locked(language, answered ? std::optional(kAnsweredShutdownGrace) : std::nullopt);
}

void LSPManager::shutdown_all() {
  // Each stop waits, boundedly, for its server to answer and to end; the
  // servers are independent, so they are stopped side by side.
  std::vector<std::unique_ptr<common::OwnedThread>> stops;
  for (LspLanguage language : kLspLanguages) {
    {
      std::lock_guard lock(_tables_mutex);
      // The lock is released before the stop begins, because shutdown_server takes it too, also
      // when it runs on this thread.
      if (!_slot(language).process) continue;
    }
    auto stop = std::make_unique<common::OwnedThread>();
    if (stop->start("lsp_shutdown", [this, language](const common::StopEvent&) { shutdown_server(language); })) {
      stops.push_back(std::move(stop));
    } else {
      // If no thread could be started, this server is stopped here, one after the other, rather
      // than left running.
      shutdown_server(language);
    }
  }
  for (auto& stop : stops) stop->stop_and_join();
}

// --- tables ----------------------------------------------------------------

bool LSPManager::has_running_server(LspLanguage language) const {
  // Only the tables lock is taken, here and in the lookups below, so they can answer while a slow
  // request holds the exchange lock.
  std::lock_guard lock(_tables_mutex);
  const auto& process = _slot(language).process;
  return process && process->running();
}

std::optional<int64_t> LSPManager::document_version(const QString& uri) const {
  std::lock_guard lock(_tables_mutex);
  auto it = document_versions.find(uri);
  return it == document_versions.end() ? std::nullopt : std::optional<int64_t>(it->second);
}

bool LSPManager::is_document_open(LspLanguage language, const QString& uri) const {
  std::lock_guard lock(_tables_mutex);
  return _slot(language).opened.count(uri) > 0;
}

std::optional<json> LSPManager::published_diagnostics(const QString& uri) const {
  // Server messages are read only while a request waits for its reply, so this is the state as of
  // the latest exchange. An empty array means the server reported no problems; nullopt means
  // nothing is stored for the URI.
  std::lock_guard lock(_tables_mutex);
  auto it = last_published_diagnostics.find(uri);
  return it == last_published_diagnostics.end() ? std::nullopt : std::optional<json>(it->second);
}

}  // namespace zelo::lsp
