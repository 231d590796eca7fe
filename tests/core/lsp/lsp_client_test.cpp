#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <thread>

#include "core/lsp/lsp_manager.h"
#include "core/lsp/lsp_server_process.h"
#include "support/file_gateway_fakes.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using zelo::test::gateway::ScopedSettings;
using zelo::lsp::LSPCompletion;
using zelo::lsp::LSPManager;
using zelo::lsp::LSPManagerOptions;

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
  QString server_for(const QString& scenario) {
    const QString log = tools.file(scenario + ".log");
    const QString wrapper = tools.write(scenario + ".sh", QStringLiteral("#!/bin/sh\nexec '%1' '%2' '%3' '%4' \"$@\"\n")
                                                            .arg(fast_python(), kFakeServer, scenario, log)
                                                            .toUtf8());
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    logs[scenario] = log;
    return wrapper;
  }
  void use(const QString& scenario) {
    settings.reset();
    settings.emplace(std::map<std::string, zelo::config::SettingValue>{
        {"python_lsp", server_for(scenario).toStdString()}});
  }
  // The messages the scripted server received, with their framing.
  std::vector<json> received(const QString& scenario) {
    std::vector<json> out;
    QFile f(logs[scenario]);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (!line.isEmpty()) out.push_back(json::parse(line.toStdString()));
    }
    return out;
  }
  std::vector<std::string> methods(const QString& scenario) {
    std::vector<std::string> out;
    for (const json& e : received(scenario)) out.push_back(e["message"].value("method", std::string("<response>")));
    return out;
  }
  std::unique_ptr<LSPManager> make_manager(std::chrono::milliseconds io = 5s) {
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
  EXPECT_TRUE(lsp->is_document_open("python", uri));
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
  EXPECT_TRUE(lsp->has_running_server("python"));
  // The server's own request got no answer.
  for (const std::string& m : methods("interleave")) EXPECT_NE(m, "<response>");
}

TEST_F(LspClientTest, FailedExchangesDisposeTheServerAndAnswerEmpty) {
  struct Case {
    const char* scenario;
    std::chrono::milliseconds io;
  };
  for (const Case& c : {Case{"bad_header", 5s}, Case{"hang", 300ms}, Case{"error", 5s}}) {
    use(c.scenario);
    auto lsp = make_manager(c.io);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(lsp->get_completions(project.write("c.py", ""), "c", 0, 1).empty()) << c.scenario;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.scenario;
    // An error response is a response: the server stays.
    EXPECT_EQ(lsp->has_running_server("python"), std::string(c.scenario) == "error") << c.scenario;
  }
  // send_request answers an error response whole.
  auto lsp = make_manager();
  const auto reply = lsp->send_request("python", "textDocument/completion",
                                       {{"textDocument", {{"uri", "file:///x.py"}}}, {"position", {{"line", 0}, {"character", 0}}}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["error"]["message"], "boom");
}

TEST_F(LspClientTest, ServerExitingMidRequestIsRestartedAndTheDocumentReopened) {
  use("exit_once");
  auto lsp = make_manager();
  const QString file = project.write("d.py", "");
  EXPECT_TRUE(lsp->get_completions(file, "d", 0, 1).empty());
  EXPECT_FALSE(lsp->has_running_server("python"));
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
  EXPECT_FALSE(lsp->start_server("python"));
  EXPECT_TRUE(lsp->get_completions(project.write("e.py", ""), "e", 0, 1).empty());
  EXPECT_FALSE(lsp->send_notification("python", "x", json::object()));
  EXPECT_FALSE(lsp->send_request("python", "x", json::object()).has_value());
  EXPECT_FALSE(lsp->start_server("cobol")) << "no config for the language";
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
  EXPECT_FALSE(lsp->is_document_open("python", uri));

  // Changing the selection disposes the running server, once.
  ASSERT_TRUE(lsp->has_running_server("python"));
  use("array");
  EXPECT_EQ(lsp->refresh_settings(), (std::vector<QString>{"python"}));
  EXPECT_FALSE(lsp->has_running_server("python"));
  EXPECT_TRUE(lsp->refresh_settings().empty());

  lsp->get_completions(file, "f", 0, 1);
  lsp->shutdown_all();
  EXPECT_FALSE(lsp->has_running_server("python"));
  const auto m = methods("array");
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(m.end() - 2, m.end()), (std::vector<std::string>{"shutdown", "exit"}));
  ASSERT_GE(methods("map").size(), 5u);
  EXPECT_EQ(methods("map")[4], "textDocument/didClose");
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

QString find_server(const QString& name) {
  const QString local = QStringLiteral(ZELO_NODE_BIN_DIR "/") + name;
  if (QFileInfo(local).isExecutable()) return local;
  return QStandardPaths::findExecutable(name);
}

TEST_F(LspClientTest, RealPylspCompletesPython) {
  const QString pylsp = find_server("pylsp");
  if (pylsp.isEmpty()) GTEST_SKIP() << "pylsp is not installed";
  settings.emplace(std::map<std::string, zelo::config::SettingValue>{{"python_lsp", pylsp.toStdString()}});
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
  lsp->shutdown_server("python");
  EXPECT_FALSE(lsp->has_running_server("python"));
  const auto after = labels(lsp->get_completions(file, text, 1, 5));
  EXPECT_NE(std::find(after.begin(), after.end(), QString("path")), after.end());
  EXPECT_EQ(lsp->document_version(LSPManager::document_uri(file)), 3);
  EXPECT_TRUE(lsp->is_document_open("python", LSPManager::document_uri(file)));
}

TEST_F(LspClientTest, RealTypescriptServerCompletesJavascript) {
  const QString tsls = find_server("typescript-language-server");
  if (tsls.isEmpty()) GTEST_SKIP() << "typescript-language-server is not installed";
  if (QStandardPaths::findExecutable("node").isEmpty()) GTEST_SKIP() << "node is not installed";
  settings.emplace(std::map<std::string, zelo::config::SettingValue>{{"javascript_lsp", tsls.toStdString()}});
  auto lsp = make_manager(30s);
  const QString file = project.write("app.js", "");
  const QString text = "const s = 'x';\ns.toU";
  std::vector<LSPCompletion> items;
  // The server may answer the first request before its project is loaded.
  for (int attempt = 0; attempt < 3 && items.empty(); ++attempt) items = lsp->get_completions(file, text, 1, 5);
  bool upper = false;
  for (const auto& c : items) upper |= c.label == "toUpperCase";
  EXPECT_TRUE(upper) << items.size() << " items";
}

}  // namespace
