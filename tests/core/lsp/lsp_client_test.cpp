#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <numeric>
#include <thread>

#include "core/lsp/lsp_manager.h"
#include "core/lsp/lsp_server_process.h"
#include "support/file_gateway_fakes.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using zelo::test::gateway::ScopedSettings;
using zelo::lsp::LSPCompletion;
using zelo::lsp::LspLanguage;
using zelo::lsp::LSPManager;
using zelo::lsp::LSPManagerOptions;

constexpr LspLanguage kPython = LspLanguage::PYTHON;

namespace {

const QString kFakeServer = QStringLiteral(ZELO_TEST_DATA_DIR "/lsp/fake_lsp_server.py");

// The system interpreter when there is one: version-manager shims on PATH can
// take seconds per start.
QString fast_python() {
  return QFileInfo("/usr/bin/python3").isExecutable() ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

// A project folder with a scripted server: `python_lsp` names a wrapper that
// runs the fake server in the given scenario and logs what it receives.
class LspClientTest : public zelo::test::TempProjectTest {
 protected:
  // A program `name` in `dir` that runs the scripted server in `scenario`.
  QString write_server(const zelo::test::TempDir& dir, const QString& name, const QString& scenario) {
    const QString log = tools.file(scenario + ".log");
    const QString wrapper = dir.write(name, QStringLiteral("#!/bin/sh\nexec '%1' '%2' '%3' '%4' \"$@\"\n")
                                                .arg(fast_python(), kFakeServer, scenario, log)
                                                .toUtf8());
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    logs[scenario] = log;
    return wrapper;
  }
  QString server_for(const QString& scenario) { return write_server(tools, scenario + ".sh", scenario); }
  void use(const QString& scenario) {
    settings.reset();
    settings.emplace(std::map<std::string, zelo::config::SettingValue>{
        {"python_lsp", server_for(scenario).toStdString()}});
  }
  // The messages the scripted server received, with their framing (a
  // line it is still writing is not one yet).
  std::vector<json> received(const QString& scenario) {
    std::vector<json> out;
    QFile f(logs[scenario]);
    if (!f.open(QIODevice::ReadOnly)) return out;
    QList<QByteArray> lines = f.readAll().split('\n');
    lines.removeLast();  // empty, or a line without its end
    for (const QByteArray& line : lines) {
      if (!line.isEmpty()) out.push_back(json::parse(line.toStdString()));
    }
    return out;
  }
  std::vector<std::string> methods(const QString& scenario) {
    std::vector<std::string> out;
    for (const json& e : received(scenario)) out.push_back(e["message"].value("method", std::string("<response>")));
    return out;
  }
  // The methods once the server recorded "exit". The client ends a server
  // a moment after writing it; the fake records from a process that ending
  // does not reach, whenever it is scheduled.
  std::vector<std::string> methods_through_exit(const QString& scenario) {
    std::vector<std::string> m;
    zelo::test::wait_until([&] {
      m = methods(scenario);
      return !m.empty() && m.back() == "exit";
    });
    return m;
  }
  // The exchange time-out is the hang guard's: a scripted server under the
  // sanitizers on a busy machine may take seconds to answer.
  std::unique_ptr<LSPManager> make_manager(std::chrono::milliseconds io = zelo::test::kHangGuard) {
    LSPManagerOptions options;
    options.io_timeout = io;
    options.root_provider = [this] { return std::optional<QString>(project.path()); };
    return std::make_unique<LSPManager>(options);
  }
  static std::vector<QString> labels(const std::vector<LSPCompletion>& items) {
    std::vector<QString> out;
    for (const auto& c : items) out.push_back(c.label);
    return out;
  }

  zelo::test::TempDir tools;
  std::map<QString, QString> logs;
  std::optional<ScopedSettings> settings;
};

TEST_F(LspClientTest, FirstCompletionOpensThenChangesWithWholeText) {
  use("map");
  auto lsp = make_manager();
  const QString file = project.write("a.py", "");
  const QString text = QString::fromUtf8("s = 'ğ'\ns.");
  const auto items = lsp->get_completions(file, text, 1, 2);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (LSPCompletion{"alpha", 3, "fn", QString::fromUtf8("Alpha ğ"), "alpha(${1:x})", 5}));
  EXPECT_EQ(items[1], (LSPCompletion{"beta", 1, "", "plain", "beta", 5}));
  EXPECT_EQ(items[2], (LSPCompletion{"gamma", 6, "", "", "gamma", 5}));
  lsp->get_completions(file, text + "u", 1, 3);

  EXPECT_EQ(methods("map"), (std::vector<std::string>{"initialize", "initialized", "textDocument/didOpen",
                                                      "textDocument/completion", "textDocument/didChange",
                                                      "textDocument/completion"}));
  const auto log = received("map");
  const json& init = log[0]["message"]["params"];
  const QString uri = LSPManager::document_uri(file);
  EXPECT_TRUE(init["processId"].is_null());
  EXPECT_EQ(init["rootUri"], LSPManager::document_uri(project.path()).toStdString()) << "the project is the root";
  EXPECT_EQ(init["capabilities"]["textDocument"]["completion"]["completionItem"]["snippetSupport"], true);
  EXPECT_EQ(init["capabilities"]["textDocument"]["hover"]["contentFormat"], json::array({"markdown", "plaintext"}));

  const json& open = log[2];
  EXPECT_EQ(open["message"]["params"]["textDocument"],
            (json{{"uri", uri.toStdString()}, {"languageId", "python"}, {"version", 1}, {"text", text.toStdString()}}));
  // The length counts bytes: "ğ" is two.
  EXPECT_EQ(open["content_length"].get<size_t>(), open["message"].dump().size());
  EXPECT_EQ(log[3]["message"]["params"]["position"], (json{{"line", 1}, {"character", 2}}));
  const json& change = log[4]["message"]["params"];
  EXPECT_EQ(change["textDocument"], (json{{"uri", uri.toStdString()}, {"version", 2}}));
  EXPECT_EQ(change["contentChanges"], json::array({{{"text", (text + "u").toStdString()}}}));
  // Ids come from one counter and grow.
  EXPECT_LT(log[3]["message"]["id"].get<int>(), log[5]["message"]["id"].get<int>());
  EXPECT_EQ(lsp->document_version(uri), 2);
  EXPECT_TRUE(lsp->is_document_open(kPython, uri));
}

TEST_F(LspClientTest, ResultShapesAndExtraHeadersGiveTheSameCompletions) {
  std::vector<QString> expected{"alpha", "beta", "gamma"};
  for (const char* scenario : {"map", "array", "extra_header"}) {
    use(scenario);
    auto lsp = make_manager();
    EXPECT_EQ(labels(lsp->get_completions(project.write("m.py", "x"), "x", 0, 1)), expected) << scenario;
  }
}

TEST_F(LspClientTest, ServerMessagesDuringARequestAreStoredOrDropped) {
  use("interleave");
  auto lsp = make_manager();
  const QString file = project.write("b.py", "");
  EXPECT_EQ(labels(lsp->get_completions(file, "b", 0, 1)).size(), 3u);
  EXPECT_EQ(lsp->published_diagnostics(LSPManager::document_uri(file)), json::array({{{"message", "unused"}}}));
  EXPECT_TRUE(lsp->has_running_server(kPython));
  // The server's own request got no answer.
  for (const std::string& m : methods("interleave")) EXPECT_NE(m, "<response>");
}

TEST_F(LspClientTest, FailedExchangesDisposeTheServerAndAnswerEmpty) {
  struct Case {
    const char* scenario;
    std::chrono::milliseconds io;
  };
  // A bad header and an error response end the exchange at once: their
  // time-out is twice the hang guard, so an exchange that waited for it
  // would show. The silent server ends only by its short time-out.
  const std::chrono::milliseconds never = 2 * zelo::test::kHangGuard;
  for (const Case& c : {Case{"bad_header", never}, Case{"hang", 300ms}, Case{"error", never}}) {
    use(c.scenario);
    auto lsp = make_manager(c.io);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(lsp->get_completions(project.write("c.py", ""), "c", 0, 1).empty()) << c.scenario;
    EXPECT_LT(std::chrono::steady_clock::now() - started, zelo::test::kHangGuard) << c.scenario;
    // An error response is a response: the server stays.
    EXPECT_EQ(lsp->has_running_server(kPython), std::string(c.scenario) == "error") << c.scenario;
  }
  // send_request answers an error response whole.
  auto lsp = make_manager();
  const auto reply = lsp->send_request(kPython, "textDocument/completion",
                                       {{"textDocument", {{"uri", "file:///x.py"}}}, {"position", {{"line", 0}, {"character", 0}}}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["error"]["message"], "boom");
}

TEST_F(LspClientTest, ServerExitingMidRequestIsRestartedAndTheDocumentReopened) {
  use("exit_once");
  auto lsp = make_manager();
  const QString file = project.write("d.py", "");
  EXPECT_TRUE(lsp->get_completions(file, "d", 0, 1).empty());
  EXPECT_FALSE(lsp->has_running_server(kPython));
  EXPECT_EQ(labels(lsp->get_completions(file, "d.", 0, 2)).size(), 3u);
  std::vector<int> open_versions;
  int initializes = 0;
  for (const json& e : received("exit_once")) {
    if (e["message"].value("method", "") == "textDocument/didOpen") {
      open_versions.push_back(e["message"]["params"]["textDocument"]["version"].get<int>());
    }
    if (e["message"].value("method", "") == "initialize") ++initializes;
  }
  EXPECT_EQ(initializes, 2);
  EXPECT_EQ(open_versions, (std::vector<int>{1, 2}));
}

TEST_F(LspClientTest, UnresolvableCommandStartsNothing) {
  settings.emplace(std::map<std::string, zelo::config::SettingValue>{{"python_lsp", "no-such-lsp-server-zz"}});
  auto lsp = make_manager();
  EXPECT_FALSE(lsp->start_server(kPython));
  EXPECT_TRUE(lsp->get_completions(project.write("e.py", ""), "e", 0, 1).empty());
  EXPECT_FALSE(lsp->send_notification(kPython, "x", json::object()));
  EXPECT_FALSE(lsp->send_request(kPython, "x", json::object()).has_value());
}

TEST_F(LspClientTest, ConcurrentCompletionsNeverShareAnExchange) {
  use("map");
  auto lsp = make_manager();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const QString file = project.file(QStringLiteral("t%1.py").arg(t));
      for (int i = 0; i < 3; ++i) good += lsp->get_completions(file, "x", 0, 1).size() == 3u;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 12);
}

TEST_F(LspClientTest, CloseShutdownAndRefresh) {
  use("map");
  auto lsp = make_manager();
  EXPECT_TRUE(lsp->refresh_settings().empty()) << "the constructor already read the selection";
  const QString file = project.write("f.py", "");
  const QString uri = LSPManager::document_uri(file);
  lsp->get_completions(file, "f", 0, 1);
  lsp->close_document(file);
  // The server reads its input in order: once this answers, it saw didClose.
  lsp->get_completions(project.write("g.py", ""), "g", 0, 1);
  EXPECT_FALSE(lsp->document_version(uri).has_value());
  EXPECT_FALSE(lsp->is_document_open(kPython, uri));

  // Changing the selection disposes the running server, once.
  ASSERT_TRUE(lsp->has_running_server(kPython));
  use("array");
  EXPECT_EQ(lsp->refresh_settings(), (std::vector<LspLanguage>{kPython}));
  EXPECT_FALSE(lsp->has_running_server(kPython));
  EXPECT_TRUE(lsp->refresh_settings().empty());

  lsp->get_completions(file, "f", 0, 1);
  lsp->shutdown_all();
  EXPECT_FALSE(lsp->has_running_server(kPython));
  const auto m = methods_through_exit("array");
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(m.end() - 2, m.end()), (std::vector<std::string>{"shutdown", "exit"}));
  ASSERT_GE(methods("map").size(), 5u);
  EXPECT_EQ(methods("map")[4], "textDocument/didClose");
}

// The close stops every running server (side by side): each is asked to
// shut down and to exit, and none runs afterwards.
TEST_F(LspClientTest, ShutdownAllStopsEveryRunningServer) {
  settings.emplace(std::map<std::string, zelo::config::SettingValue>{
      {"python_lsp", server_for("map").toStdString()}, {"javascript_lsp", server_for("array").toStdString()}});
  auto lsp = make_manager();
  lsp->get_completions(project.write("f.py", ""), "f", 0, 1);
  lsp->get_completions(project.write("f.js", ""), "f", 0, 1);
  ASSERT_TRUE(lsp->has_running_server(kPython));
  ASSERT_TRUE(lsp->has_running_server(LspLanguage::JAVASCRIPT));
  lsp->shutdown_all();
  EXPECT_FALSE(lsp->has_running_server(kPython));
  EXPECT_FALSE(lsp->has_running_server(LspLanguage::JAVASCRIPT));
  for (const QString scenario : {"map", "array"}) {
    const auto m = methods_through_exit(scenario);
    ASSERT_GE(m.size(), 2u) << scenario.toStdString();
    EXPECT_EQ(std::vector<std::string>(m.end() - 2, m.end()), (std::vector<std::string>{"shutdown", "exit"}))
        << scenario.toStdString();
  }
  lsp->shutdown_all();  // nothing left to stop
}

// Completions for one document from several threads at once, as when the
// user types while earlier requests are still out: each change is numbered,
// sent and followed by its own request on one server, so the server sees
// the versions in order, none lost, and every request right after the text
// it is about.
TEST_F(LspClientTest, ConcurrentChangesReachTheServerInVersionOrder) {
  use("map");
  auto lsp = make_manager();
  const QString file = project.write("race.py", "");
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const int call = t * kRounds + i;
        lsp->get_completions(file, QStringLiteral("text %1").arg(call), 0, call);
      }
    });
  }
  for (auto& th : threads) th.join();

  std::vector<int64_t> versions;
  std::string last_text;
  int requests = 0;
  for (const json& e : received("map")) {
    const json& m = e["message"];
    const std::string method = m.value("method", "");
    if (method == "textDocument/didOpen") {
      versions.push_back(m["params"]["textDocument"]["version"]);
      last_text = m["params"]["textDocument"]["text"];
    } else if (method == "textDocument/didChange") {
      versions.push_back(m["params"]["textDocument"]["version"]);
      last_text = m["params"]["contentChanges"][0]["text"];
    } else if (method == "textDocument/completion") {
      ++requests;
      EXPECT_EQ(last_text, "text " + std::to_string(m["params"]["position"]["character"].get<int>()));
    }
  }
  std::vector<int64_t> expected(kThreads * kRounds);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(versions, expected);
  EXPECT_EQ(requests, kThreads * kRounds);
  EXPECT_EQ(lsp->document_version(LSPManager::document_uri(file)), kThreads * kRounds);
}

// Sets PATH for one test and puts it back.
class ScopedPath {
 public:
  explicit ScopedPath(const QString& first_folder) : saved_(qgetenv("PATH")) {
    qputenv("PATH", first_folder.toUtf8() + ":" + saved_);
  }
  ~ScopedPath() { qputenv("PATH", saved_); }

 private:
  QByteArray saved_;
};

// The command is looked up when the choice changes or the settings road
// asks for a refresh, never on an ordinary request: a server installed
// while the client runs is found at the next refresh.
TEST_F(LspClientTest, CommandIsLookedUpOnRefreshNotOnEachRequest) {
  zelo::test::TempDir bin;
  ScopedPath path(bin.path());
  settings.emplace(std::map<std::string, zelo::config::SettingValue>{{"python_lsp", "zelo-late-lsp"}});
  auto lsp = make_manager();
  const QString file = project.write("late.py", "");
  EXPECT_TRUE(lsp->get_completions(file, "x", 0, 1).empty()) << "not installed yet";

  write_server(bin, "zelo-late-lsp", "map");
  EXPECT_TRUE(lsp->get_completions(file, "x", 0, 1).empty()) << "a request does not search PATH again";
  EXPECT_TRUE(lsp->refresh_settings().empty()) << "the command itself did not change";
  EXPECT_EQ(lsp->get_completions(file, "x", 0, 1).size(), 3u);
  ASSERT_TRUE(lsp->server_configs().count(kPython));
  EXPECT_EQ(lsp->server_configs().at(kPython).command, "zelo-late-lsp");
}

TEST(LspFraming, LengthCountsBytesAndBodyIsCompact) {
  EXPECT_EQ(zelo::lsp::LspServerProcess::encode({{"t", "ğ"}, {"n", {1, 2}}}),
            "Content-Length: 20\r\n\r\n{\"t\":\"ğ\",\"n\":[1,2]}");
}

TEST_F(LspClientTest, ServerFollowsTheProjectRoot) {
  use("map");
  zelo::test::TempDir other;
  std::optional<QString> root = project.path();
  LSPManagerOptions options;
  options.root_provider = [&root] { return root; };
  LSPManager lsp(options);
  lsp.get_completions(project.write("h.py", ""), "h", 0, 1);
  root = other.path();
  lsp.get_completions(other.write("h.py", ""), "h", 0, 1);
  std::vector<std::string> roots;
  for (const json& e : received("map")) {
    if (e["message"].value("method", "") == "initialize") roots.push_back(e["message"]["params"]["rootUri"]);
  }
  EXPECT_EQ(roots, (std::vector<std::string>{LSPManager::document_uri(project.path()).toStdString(),
                                             LSPManager::document_uri(other.path()).toStdString()}));
}

// --- real servers ---------------------------------------------------------
//
// The servers are named by their presets, as a user who never opened the
// settings has them: the client finds them on PATH (pylsp from Debian) or in
// the tool folder that the install script fills (the npm servers).

TEST_F(LspClientTest, RealPylspCompletesPython) {
  if (!zelo::lsp::resolve_server_command("pylsp")) GTEST_SKIP() << "pylsp is not installed";
  settings.emplace(std::map<std::string, zelo::config::SettingValue>{{"python_lsp", ""}});
  auto lsp = make_manager(30s);
  const QString file = project.write("main.py", "");
  const QString text = "import os\nos.pa";
  const auto names = labels(lsp->get_completions(file, text, 1, 5));
  EXPECT_NE(std::find(names.begin(), names.end(), QString("path")), names.end());
  // A second round goes through didChange on the same server.
  const auto again = lsp->get_completions(file, "import os\nos.ge", 1, 5);
  bool getcwd = false;
  for (const auto& c : again) getcwd |= c.label.startsWith("getcwd");
  EXPECT_TRUE(getcwd);
  EXPECT_EQ(lsp->document_version(LSPManager::document_uri(file)), 2);
  // After the server has gone, the next request starts a new one and opens
  // the document again with the next version.
  lsp->shutdown_server(kPython);
  EXPECT_FALSE(lsp->has_running_server(kPython));
  const auto after = labels(lsp->get_completions(file, text, 1, 5));
  EXPECT_NE(std::find(after.begin(), after.end(), QString("path")), after.end());
  EXPECT_EQ(lsp->document_version(LSPManager::document_uri(file)), 3);
  EXPECT_TRUE(lsp->is_document_open(kPython, LSPManager::document_uri(file)));
}

TEST_F(LspClientTest, RealNpmServersCompleteByPresetName) {
  if (QStandardPaths::findExecutable("node").isEmpty()) GTEST_SKIP() << "node is not installed";
  struct Case {
    const char* command;  // the language's preset
    const char* file;
    const char* text;
    int line, character;
    const char* expected;  // a label among the completions
  } cases[] = {
      {"typescript-language-server", "app.js", "const s = 'x';\ns.toU", 1, 5, "toUpperCase"},
      {"vscode-css-language-server", "style.css", "a { col", 0, 7, "color"},
      {"vscode-html-language-server", "index.html", "<di", 0, 3, "div"},
  };
  settings.emplace(std::map<std::string, zelo::config::SettingValue>{{"javascript_lsp", ""}});
  auto lsp = make_manager(30s);
  int ran = 0;
  for (const Case& c : cases) {
    if (!zelo::lsp::resolve_server_command(c.command)) continue;
    ++ran;
    const QString file = project.write(c.file, "");
    std::vector<LSPCompletion> items;
    // A server may answer the first request before its project is loaded.
    for (int attempt = 0; attempt < 3 && items.empty(); ++attempt) {
      items = lsp->get_completions(file, c.text, c.line, c.character);
    }
    const auto names = labels(items);
    EXPECT_NE(std::find(names.begin(), names.end(), QString(c.expected)), names.end())
        << c.command << ": " << items.size() << " items";
  }
  if (ran == 0) GTEST_SKIP() << "no npm language server is installed (scripts/install-deps.sh)";
}

}  // namespace
