// Discovery and the key test through the real chat engine against loopback
// stand-ins of the eight providers' listing APIs: the saved key travels in
// each provider's own header, and hostile answers (an HTML error page, a
// body that is no JSON, an error that echoes the key, a server that never
// answers) each end in one clear line with nothing stored and no key shown.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/agent/worker_threads.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/ollama_client.h"
#include "core/engine/providers/add_models_operations.h"
#include "core/engine/providers/anthropic_provider.h"
#include "core/engine/providers/azure_provider.h"
#include "core/engine/providers/deepseek_provider.h"
#include "core/engine/providers/gemini_provider.h"
#include "core/engine/providers/hosted_provider_router.h"
#include "core/engine/providers/kimi_provider.h"
#include "core/engine/providers/openai_provider.h"
#include "core/engine/providers/openrouter_provider.h"
#include "core/engine/providers/xai_provider.h"
#include "core/services/app_services.h"
#include "support/hang_guard.h"
#include "support/loopback_http_server.h"
#include "support/named_log_capture.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

namespace zelo::engine::providers {
namespace {

using nlohmann::ordered_json;
using test::LoopbackHttpServer;
using test::ScriptedReply;

// Runs model discovery and the key test from the user's command down to HTTP. AddModelsOperations
// asks an AIEngine through EngineProviderListings, the engine's router picks a real adapter, and
// the adapter calls a loopback server; the outcome comes back as lines in a port that merely
// records them. Keys and addresses come from the settings kept in a temporary directory, so a test
// saves a key and routes a listing before it starts an operation. The recorded lines are guarded
// by a mutex because one test runs discovery on a worker thread.
class LinePort final : public AddModelsPort {
 public:
  void chat_line(const QString& text, const QString& tag) override { add(tag + "|" + text); }
  void status(const QString& text, const QString& kind) override { add("status:" + kind + "|" + text); }
  // Recorded with the prefix "menu+" so that lines() can tell menu updates from chat lines. The
  // callback is dropped, as no test picks an entry.
  void add_menu_entries(const QStringList& entries, std::function<void(int)>) override {
    add("menu+" + entries.join(','));
  }
  void clear_menu_entries() override {}
  void reload_model_menu() override {}
  bool run_in_terminal(const QString&) override { return false; }
  void refresh_explorer_burst() override {}
  // Returns a copy made under the lock, so a caller can go through it while a worker adds more.
  QStringList calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  // Takes the lock itself, so it must not be called with mutex_ held: std::mutex cannot be locked
  // twice by one thread.
  void add(const QString& call) {
    std::lock_guard lock(mutex_);
    calls_ << call;
  }
  mutable std::mutex mutex_;
  QStringList calls_;
};

// Builds the list shape most providers share, for example {"data":[{"id":"o3","object":"model"}]}.
// Google's answer has another shape and is written out in its row.
std::string listing(const std::vector<std::string>& ids) {
  ordered_json data = ordered_json::array();
  for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
  return ordered_json{{"data", data}}.dump();
}

class ProviderDiscoveryLoopbackTest : public ::testing::Test {
 protected:
  ProviderDiscoveryLoopbackTest() {
    services::AppServicesOptions options;
    options.app_dir = home.path();
    options.notice = [](const QString&) {};
    services = std::make_unique<services::AppServices>(std::move(options));
    test::compose_test_services(*services);
    // The config functions take no services argument, so the scope is set up before the first of
    // them is called.
    scope = std::make_unique<services::AppServicesScope>(*services);

    // One server plays all the hosted providers. The prefixes /xai, /deepseek, /kimi and /azure
    // keep apart listings that would otherwise meet on the same path.
    const QString base = QString::fromStdString(server.base_url());
    auto router = std::make_shared<HostedProviderRouter>();
    router->add_adapter(std::make_shared<AnthropicProvider>(ProviderServices{}, base));
    router->add_adapter(std::make_shared<OpenAIProvider>(ProviderServices{}, base));
    router->add_adapter(std::make_shared<XaiProvider>(ProviderServices{}, base + "/xai"));
    router->add_adapter(std::make_shared<DeepSeekProvider>(ProviderServices{}, base + "/deepseek"));
    router->add_adapter(std::make_shared<KimiProvider>(ProviderServices{}, base));
    // Azure gets no base address here; it finds the server through the endpoint saved in its
    // settings below.
    router->add_adapter(std::make_shared<AzureProvider>(ProviderServices{}));
    router->add_adapter(std::make_shared<OpenRouterProvider>(ProviderServices{}, base));
    router->add_adapter(std::make_shared<GeminiProvider>(ProviderServices{}, base));
    EngineDependencies deps;
    deps.provider_router = router;
    // The local server is not running.
    deps.ollama = std::make_shared<OllamaClient>(
        http::default_http_transport(), QStringLiteral("http://127.0.0.1:%1").arg(test::closed_loopback_port()));
    engine = std::make_unique<AIEngine>(QStringLiteral("qwen3.5:2b"), nullptr, nullptr, deps);
    // Keeps a plain pointer to the engine, so no listing may be asked for once the engine is gone.
    listings = std::make_unique<EngineProviderListings>(engine.get());
    ops = std::make_unique<AddModelsOperations>(*listings, port);
    // The saved base_url wins over the address given to the Kimi adapter above: its listing is
    // expected at /kimi/v1/models.
    config::set_provider_config("kimi", {{"base_url", (base + "/kimi").toStdString()}});
    config::set_provider_config("azure",
                                {{"endpoint", (base + "/azure").toStdString()}, {"api_version", "2024-02-15-preview"}});
  }
  // Takes things down from the user's side inwards: the operations first, since they reach the
  // engine through listings, then the engine, then the scope, and the services last.
  ~ProviderDiscoveryLoopbackTest() override {
    ops.reset();
    engine.reset();
    scope.reset();
    services->shutdown();
  }

  QStringList lines() const {
    QStringList out;
    for (const QString& c : port.calls())
      if (!c.startsWith("menu+")) out << c;
    return out;
  }

  // Declared first and so destroyed last, which keeps the directory in place while the other
  // members go.
  test::TempDir home;
  std::unique_ptr<services::AppServices> services;
  std::unique_ptr<services::AppServicesScope> scope;
  LoopbackHttpServer server;
  std::unique_ptr<AIEngine> engine;
  std::unique_ptr<EngineProviderListings> listings;
  LinePort port;
  std::unique_ptr<AddModelsOperations> ops;
  // Never set in these tests; it serves the calls made on the test's own thread, which run to
  // their end.
  common::StopEvent stop;
};

// Each row runs the key test and then discovery, which together give three chat lines: the test's
// result, the note that models were added to the menu, and the count discovered. The count follows
// from the row's body, so two ids for openai give "Models: 2" and "models discovered: 2".
TEST_F(ProviderDiscoveryLoopbackTest, EachProviderListsWithItsSavedKeyInItsOwnHeader) {
  struct Row {
    const char* id;
    const char* path;
    const char* header;
    const char* header_value;  // with the key "k-<id>"
    std::string body;
    QString discovered;
    QString tested;
  };
  const std::vector<Row> rows = {
      {"anthropic", "/v1/models", "x-api-key", "k-anthropic", listing({"claude-x"}),
       "System: Anthropic models discovered: 1", "System: Anthropic key OK. Models: 1"},
      {"openai", "/v1/models", "Authorization", "Bearer k-openai", listing({"gpt-4o", "o3"}),
       "System: OpenAI models discovered: 2", "System: OpenAI key OK. Models: 2"},
      {"xai", "/xai/v1/models", "Authorization", "Bearer k-xai", listing({"grok-4"}),
       "System: xAI models discovered: 1", "System: xAI key OK. Models: 1"},
      {"deepseek", "/deepseek/v1/models", "Authorization", "Bearer k-deepseek", listing({"deepseek-chat"}),
       "System: DeepSeek models discovered: 1", "System: DeepSeek key OK. Models: 1"},
      {"kimi", "/kimi/v1/models", "Authorization", "Bearer k-kimi", listing({"kimi-k2.5", "moonshot-v1-8k"}),
       "System: Kimi models discovered: 2", "System: Kimi key OK. Models: 2"},
      {"azure", "/azure/openai/deployments", "api-key", "k-azure", listing({"prod-4o"}),
       "System: Azure deployments discovered: 1", "System: Azure settings OK. Deployments: 1"},
      {"openrouter", "/api/v1/models", "Authorization", "Bearer k-openrouter", listing({"a/b", "c/d", "e/f"}),
       "System: OpenRouter models discovered: 3", "System: OpenRouter key OK. Models: 3"},
      {"google", "/v1beta/models", "x-goog-api-key", "k-google",
       R"({"models": [{"name": "models/gemini-2.5-pro"}]})", "System: Google models discovered: 1",
       "System: Google key OK. Models: 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Anthropic and OpenAI share /v1/models, so the route has to be set again for each row.
    server.route("GET", row.path, ScriptedReply::json(row.body));
    ASSERT_TRUE(config::set_provider_api_key(row.id, QStringLiteral("k-%1").arg(row.id)));
    // Cleared after the key is saved, so that only the two operations below are counted.
    port.clear();
    server.clear_requests();
    ops->test_provider(row.id, stop);
    ops->discover(row.id, stop);
    const QStringList shown = lines();
    // Stops the test on a wrong count, because the lines are then read by index.
    ASSERT_EQ(shown.size(), 3) << shown.join('\n').toStdString();
    EXPECT_EQ(shown[0], "system|" + row.tested + "\n");
    // This line names the provider by its id ("openai"), while the other two use its display name
    // ("OpenAI").
    EXPECT_EQ(shown[1], QStringLiteral("system|System: %1 models added to model menu.\n").arg(row.id));
    EXPECT_EQ(shown[2], "system|" + row.discovered + "\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Request 0 is the one made by test_provider, request 1 the one made by discover.
    EXPECT_EQ(requests[0].header(row.header), row.header_value);
  }
}

// An HTML page is reduced to its text, so title and heading give "502 Bad Gateway" twice on one
// line. For the nested list the limit is 512 levels: the 513th bracket is the first one too many,
// at column 513 counted from one and char 512 counted from zero. The echoed key is replaced by
// asterisks before the message is shown.
TEST_F(ProviderDiscoveryLoopbackTest, HostileAnswersEndInOneClearLine) {
  // The saved key is the same text that the 401 reply echoes, which is what makes the masking
  // visible.
  ASSERT_TRUE(config::set_provider_api_key("openai", "sk-secret-123"));
  test::NamedLogCapture engine_log("core.ai_engine");
  test::NamedLogCapture providers_log("core.providers");
  struct Row {
    const char* why;
    ScriptedReply reply;
    QString line;
  };
  ScriptedReply html = ScriptedReply::json(
      "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n"
      "</body>\r\n</html>\r\n",
      502);
  html.content_type = "text/html";
  ScriptedReply not_json = ScriptedReply::json("Service temporarily unavailable, try again");
  not_json.content_type = "text/plain";
  const std::vector<Row> rows = {
      {"an HTML error page", html,
       "error|System: OpenAI discover failed: OpenAI API error (502): 502 Bad Gateway 502 Bad Gateway\n"},
      {"a 200 that is no JSON", not_json,
       "error|System: OpenAI discover failed: OpenAI model list is unreadable (Invalid JSON: line 1 column 1 (char "
       "0))\n"},
      {"JSON nested too deeply", ScriptedReply::json(std::string(5000, '[') + std::string(5000, ']')),
       "error|System: OpenAI discover failed: OpenAI model list is unreadable (JSON nested deeper than 512 levels: "
       "line 1 column 513 (char 512))\n"},
      {"a 401 that echoes the key",
       ScriptedReply::json(R"({"error": {"message": "Incorrect API key provided: sk-secret-123"}})", 401),
       "error|System: OpenAI discover failed: OpenAI API error (401): {\"error\": {\"message\": \"Incorrect API key "
       "provided: *************\"}}\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    server.route("GET", "/v1/models", row.reply);
    port.clear();
    ops->discover("openai", stop);
    // Comparing the whole list also rules out a second line, such as a note about added models.
    EXPECT_EQ(lines(), QStringList{row.line});
    EXPECT_TRUE(config::get_provider_models("openai").empty());
  }
  EXPECT_FALSE(engine_log.contains("sk-secret-123"));
  EXPECT_FALSE(providers_log.contains("sk-secret-123"));
  // Shows that the masked message did reach the engine's log, so the key's absence from it is not
  // just due to an empty log.
  EXPECT_TRUE(engine_log.contains("*************"));
}

// A server that cannot be reached counts as one without models: discovery reports an error, while
// the key test still says OK with 0 models. The provider's name is accepted in either case.
TEST_F(ProviderDiscoveryLoopbackTest, TheLocalServerStoppedListsNothing) {
  ops->discover("ollama", stop);
  ops->test_provider("Ollama", stop);
  EXPECT_EQ(lines(), (QStringList{"error|System: Ollama models list is empty.\n", "system|System: Ollama OK. Models: 0\n"}));
}

TEST_F(ProviderDiscoveryLoopbackTest, ASilentServerIsLeftWhenTheWorkerStops) {
  test::SilentListener silent;
  // Replaces the address from the fixture, so the listing goes to a port that never replies.
  config::set_provider_config("kimi", {{"base_url", QStringLiteral("http://127.0.0.1:%1").arg(silent.port()).toStdString()}});
  ASSERT_TRUE(config::set_provider_api_key("kimi", "k"));
  agent::WorkerThreads workers;
  // Written by the worker and read by the test's thread, hence atomic.
  std::atomic<bool> started{false};
  // Discovery gets the worker's own stop event and not the fixture's, because that is the one
  // stop_all can reach.
  ASSERT_TRUE(workers.start("discover_kimi", [&](const common::StopEvent& worker_stop) {
    // Set before the call, since discover does not return while the server is silent.
    started = true;
    ops->discover("kimi", worker_stop);
  }));
  // The caller goes on while the provider says nothing.
  const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
  while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(started);
  EXPECT_TRUE(port.calls().isEmpty());
  // Closing the window stops its workers: the pending listing ends well
  // before its 20 s time-out, and says nothing.
  const auto stopping = std::chrono::steady_clock::now();
  workers.stop_all();
  // The bound of 15 s lies below the 20 s time-out, so passing means the stop ended the listing
  // and not the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(15));
  // Looks at calls() and not lines(), so a menu update would fail the test too.
  EXPECT_TRUE(port.calls().isEmpty()) << port.calls().join('\n').toStdString();
  EXPECT_TRUE(config::get_provider_models("kimi").empty());
}

}  // namespace
}  // namespace zelo::engine::providers
