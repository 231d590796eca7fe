// The model-configuration client against a loopback stand-in for the
// service, with real settings (a temporary folder, keys in memory) and a log
// file of its own that must never hold a token.
#include "core/engine/remote_model_client.h"
#include "core/engine/remote_auto_model_service.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <QFile>
#include <mutex>

#include "core/config/in_memory_secret_store.h"
#include "core/config/profile_session.h"
#include "core/config/settings_access.h"
#include "core/config/settings_manager.h"
#include "core/engine/providers/hosted_provider_router.h"
#include "core/engine/providers/openai_provider.h"
#include "core/engine/providers/usage_reporter.h"
#include "core/engine/http/http_transport.h"
#include "core/logging/log.h"
#include "core/services/app_services.h"
#include "support/loopback_http_server.h"
#include "support/named_log_capture.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

namespace zelo::engine {

using nlohmann::ordered_json;
using test::RecordedRequest;
using test::ScriptedReply;

namespace {

constexpr const char* kServicePath = "/api/model_config.php";

// A stored account session the test can change, or make unreadable.
class FakeSessions final : public config::ProfileSessionStore {
 public:
  config::ProfileSession load_saved_profile_session() const override {
    std::lock_guard lock(mutex_);
    if (broken) throw std::runtime_error("session file damaged");
    config::ProfileSession session;
    if (!token.isEmpty()) session.token = token;
    return session;
  }
  void set(const QString& t, bool b = false) {
    std::lock_guard lock(mutex_);
    token = t;
    broken = b;
  }

 private:
  mutable std::mutex mutex_;
  QString token;
  bool broken = false;
};

// Fresh application services on a temporary folder: the real settings
// manager (file and in-memory protected store), the fake session store and
// a file sink on the client's log.
class RemoteServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_source_ = config::installed_settings_source();
    services::AppServicesOptions options;
    options.app_dir = home.path();
    options.notice = [](const QString&) {};
    services_ = std::make_unique<services::AppServices>(std::move(options));
    test::compose_test_services(*services_, secrets);
    scope_ = std::make_unique<services::AppServicesScope>(*services_);
    config::get_settings_manager();  // installs itself as the settings source
    services_->install(config::kProfileSessionStoreSlot, sessions);
    set("remote_api_url", (base() + "/").toStdString());
    log_sink_ = std::make_shared<spdlog::sinks::basic_file_sink_mt>(home.file("remote.log").toStdString());
    logger_ = logging::get_logger("core.remote_model_client");
    logger_->sinks().push_back(log_sink_);
    server.route("POST", kServicePath, [this](const RecordedRequest& r) { return answer(r); });
  }

  void TearDown() override {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_sink_), sinks.end());
    scope_.reset();
    services_->shutdown();
    services_.reset();
    config::install_settings_source(previous_source_);
  }

  QString base() const { return QString::fromStdString(server.base_url()) + kServicePath; }
  static void set(const std::string& key, const config::SettingValue& value) { config::set_setting(key, value); }

  // The service's replies by action; a test replaces them.
  ScriptedReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    const auto action = r.params.find("action");
    const std::string name = action == r.params.end() ? "" : action->second;
    const auto it = replies.find(name);
    return it == replies.end() ? ScriptedReply::json(R"({"success":false,"error":"unknown action"})") : it->second;
  }
  void reply(const std::string& action, ScriptedReply r) {
    std::lock_guard lock(mutex_);
    replies[action] = std::move(r);
  }

  std::vector<RecordedRequest> requests() const { return server.requests(); }
  ordered_json body(size_t n) const { return ordered_json::parse(requests().at(n).body); }
  std::string action_of(size_t n) const {
    const auto params = requests().at(n).params;
    const auto it = params.find("action");
    return it == params.end() ? "" : it->second;
  }
  QByteArray log_file() {
    log_sink_->flush();
    QFile f(home.file("remote.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  test::TempDir home;
  test::LoopbackHttpServer server;
  std::shared_ptr<config::InMemorySecretStore> secrets = std::make_shared<config::InMemorySecretStore>();
  std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
  std::mutex mutex_;
  std::map<std::string, ScriptedReply> replies = {
      {"get_config",
       ScriptedReply::json(R"({"success":true,"config":{"default_model":"deepseek:deepseek-chat",)"
                           R"("default_context_length":32000,"default_max_tokens":2048,"default_temperature":0.3,)"
                           R"("guest_mode":true,"api_keys":[1,2,3]}})")},
      {"get_api_key", ScriptedReply::json(R"({"success":true,"api_key":"sk-lent-9f8e","api_key_id":17})")},
      {"report_usage", ScriptedReply::json(R"({"success":true})")},
  };

 private:
  std::shared_ptr<config::SettingsSource> previous_source_;
  std::unique_ptr<services::AppServices> services_;
  std::unique_ptr<services::AppServicesScope> scope_;
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> log_sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

TEST_F(RemoteServiceTest, TheThreeActionsPostJsonToTheServiceAddress) {
  set("remote_api_token", "acct-7c1d");
  RemoteModelClient client;
  const auto config = client.get_config();
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->empty);
  EXPECT_EQ(config->default_model, QStringLiteral("deepseek:deepseek-chat"));
  EXPECT_EQ(config->default_context_length, 32000);
  EXPECT_EQ(config->default_max_tokens, 2048);
  EXPECT_EQ(config->default_temperature, 0.3);
  EXPECT_EQ(config->guest_mode, true);
  EXPECT_EQ(config->api_key_count, 3u);

  const auto key = client.get_api_key_info("deepseek");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->api_key, "sk-lent-9f8e");
  EXPECT_EQ(key->api_key_id, 17);
  EXPECT_EQ(key->provider, "deepseek");  // the reply names none
  EXPECT_EQ(client.get_api_key("deepseek"), QStringLiteral("sk-lent-9f8e"));

  EXPECT_TRUE(client.report_usage("deepseek:deepseek-chat", 17, false));

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kServicePath);  // the trailing "/" of the setting is gone
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  EXPECT_EQ(sent[0].target, std::string(kServicePath) + "?action=get_config");
  EXPECT_EQ(sent[1].target, std::string(kServicePath) + "?action=get_api_key");
  EXPECT_EQ(sent[3].target, std::string(kServicePath) + "?action=report_usage");
  EXPECT_EQ(body(0), (ordered_json{{"app_id", "zelo_ai_editor"}, {"token", "acct-7c1d"}}));
  EXPECT_EQ(action_of(1), "get_api_key");
  EXPECT_EQ(body(1), (ordered_json{{"app_id", "zelo_ai_editor"}, {"token", "acct-7c1d"}, {"provider", "deepseek"}}));
  EXPECT_EQ(action_of(3), "report_usage");
  EXPECT_EQ(body(3), (ordered_json{{"app_id", "zelo_ai_editor"},
                                   {"token", "acct-7c1d"},
                                   {"model", "deepseek:deepseek-chat"},
                                   {"api_key_id", 17},
                                   {"success", false}}));
  const QByteArray log = log_file();
  EXPECT_TRUE(log.contains("Request data: app_id=zelo_ai_editor, token=*********, guest_mode=False")) << log.data();
  EXPECT_TRUE(log.contains("Remote API response summary: success=True, has_config=True, "
                           "default_model=deepseek:deepseek-chat, api_key_count=3, guest_mode=True"));
  EXPECT_TRUE(log.contains("Remote config received: default_model=deepseek:deepseek-chat, context_length=32000, "
                           "max_tokens=2048"));
  EXPECT_FALSE(log.contains("acct-7c1d"));
  EXPECT_FALSE(log.contains("sk-lent-9f8e"));
}

TEST_F(RemoteServiceTest, WithAutoModelOffOnlyTheConfigurationIsNotAsked) {
  set("remote_auto_model_enabled", false);
  set("ai_model", "qwen3.5:2b");
  RemoteModelClient client;
  EXPECT_FALSE(client.get_config());
  EXPECT_EQ(client.get_default_model(), QStringLiteral("qwen3.5:2b"));
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(log_file().contains("Remote Auto Model disabled in settings; skipping ZeloNet config fetch"));
  EXPECT_TRUE(client.get_api_key_info("openai"));
  EXPECT_TRUE(client.report_usage("openai:gpt-4o", 3));
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(action_of(0), "get_api_key");
  EXPECT_EQ(action_of(1), "report_usage");

  set("remote_auto_model_enabled", true);
  EXPECT_EQ(client.get_default_model(), QStringLiteral("deepseek:deepseek-chat"));
}

TEST_F(RemoteServiceTest, TokenPrecedenceTable) {
  struct Case {
    const char* label;
    QString setting;
    QString session;
    bool session_broken;
    bool guest_on;
    QString guest_token;
    QString sent;
    const char* guest_flag;
  } cases[] = {
      {"the setting wins over a session", "acct-1111", "sess-2222", false, true, "guest-3333", "acct-1111", "False"},
      {"a stored session fills in", "", "sess-4444", false, true, "guest-3333", "sess-4444", "False"},
      {"guest token without an account", "", "", false, true, " guest-5555 ", "guest-5555", "True"},
      {"guest mode off sends nothing", "", "", false, false, "guest-5555", "", "False"},
      {"an empty guest token sends nothing", "", "", false, true, "  ", "", "False"},
      {"an unreadable session counts as none", "", "sess-6666", true, true, "guest-7777", "guest-7777", "True"},
  };
  for (const auto& c : cases) {
    set("remote_api_token", c.setting.toStdString());
    set("remote_guest_mode_enabled", c.guest_on);
    set("remote_guest_token", c.guest_token.toStdString());
    sessions->set(c.session, c.session_broken);
    server.clear_requests();
    RemoteModelClient client;
    ASSERT_TRUE(client.get_config()) << c.label;
    EXPECT_EQ(body(0)["token"], c.sent.toStdString()) << c.label;
    const QString masked = mask_token(c.sent);
    EXPECT_TRUE(log_file().contains(QStringLiteral("token=%1, guest_mode=%2").arg(masked, c.guest_flag).toUtf8()))
        << c.label;
  }
  EXPECT_TRUE(log_file().contains("Failed to read token from user session: session file damaged"));

  // The session's token was kept as the setting: in the protected store,
  // never in the settings file; later requests take it from there.
  set("remote_api_token", "");
  sessions->set("sess-8888");
  RemoteModelClient client;
  EXPECT_TRUE(client.get_api_key_info("openai"));
  sessions->set("");
  EXPECT_TRUE(client.report_usage("openai:gpt-4o", 1));
  const auto sent = requests();
  EXPECT_EQ(body(sent.size() - 1)["token"], "sess-8888");
  EXPECT_EQ(config::get_setting_string("remote_api_token", QString()), "sess-8888");
  EXPECT_EQ(secrets->read("remote_api_token").value_or(QString()), "sess-8888");
  QFile settings_file(home.file("editor_settings.json"));
  ASSERT_TRUE(settings_file.open(QIODevice::ReadOnly));
  const QByteArray stored = settings_file.readAll();
  EXPECT_FALSE(stored.contains("sess-8888"));
  EXPECT_FALSE(stored.contains("acct-1111"));

  const QByteArray log = log_file();
  for (const char* token : {"acct-1111", "sess-2222", "sess-4444", "guest-5555", "sess-6666", "guest-7777",
                            "sess-8888", "guest-3333"}) {
    EXPECT_FALSE(log.contains(token)) << token;
  }
}

TEST_F(RemoteServiceTest, ASuccessWithoutConfigurationIsAnEmptyRecord) {
  reply("get_config", ScriptedReply::json(R"({"success":true})"));
  RemoteModelClient client;
  const auto config = client.get_config();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->empty);
  EXPECT_FALSE(config->default_model);
  EXPECT_TRUE(log_file().contains("Remote API response summary: success=True, has_config=False, default_model=None, "
                                  "api_key_count=0, guest_mode=None"));
  EXPECT_TRUE(log_file().contains("Remote config received: default_model=None, context_length=16000, "
                                  "max_tokens=4096"));
}

TEST_F(RemoteServiceTest, FailuresGiveNothingAndAreLogged) {
  struct Case {
    ScriptedReply reply;
    const char* config_log;
    const char* key_log;
    const char* usage_log;
  } cases[] = {
      {ScriptedReply::json("{}", 500), "HTTP error getting remote config: 500 - Internal Server Error",
       "HTTP error getting API key: 500 - Internal Server Error",
       "Error reporting usage: HTTP Error 500: Internal Server Error"},
      {ScriptedReply::json("<html>busy</html>"), "Error getting remote config: Invalid JSON",
       "Error getting API key: Invalid JSON", "Error reporting usage: Invalid JSON"},
      {ScriptedReply::json("[1,2]"), "Error getting remote config: reply is not a JSON object",
       "Error getting API key: reply is not a JSON object", "Error reporting usage: reply is not a JSON object"},
      {ScriptedReply::json(R"({"success":false,"error":"quota used up"})"), "Remote config failed: quota used up",
       "API key request failed: quota used up", nullptr},
      {ScriptedReply::json(R"({"success":true,"api_key":""})"), nullptr,
       "API key request failed: the reply holds no key", nullptr},
  };
  for (const auto& c : cases) {
    for (const char* action : {"get_config", "get_api_key", "report_usage"}) reply(action, c.reply);
    test::NamedLogCapture log("core.remote_model_client");
    RemoteModelClient client;
    if (c.config_log) {
      EXPECT_FALSE(client.get_config()) << c.config_log;
      EXPECT_TRUE(log.contains(std::string("error|") + c.config_log)) << c.config_log;
    }
    EXPECT_FALSE(client.get_api_key_info("openai")) << c.key_log;
    EXPECT_TRUE(log.contains(std::string("error|") + c.key_log)) << c.key_log;
    // A reply with success true confirms the report whatever else it holds.
    EXPECT_EQ(client.report_usage("openai:gpt-4o", 5), c.reply.body.find("\"success\":true") != std::string::npos);
    if (c.usage_log) {
      EXPECT_TRUE(log.contains(std::string("error|") + c.usage_log)) << c.usage_log;
    }
  }

  set("remote_api_url", QStringLiteral("http://127.0.0.1:%1/api/model_config.php").arg(test::closed_loopback_port())
                            .toStdString());
  test::NamedLogCapture log("core.remote_model_client");
  RemoteModelClient client;
  EXPECT_FALSE(client.get_config());
  EXPECT_FALSE(client.get_api_key_info("openai"));
  EXPECT_FALSE(client.report_usage("openai:gpt-4o", 5));
  EXPECT_TRUE(log.contains("error|URL error getting remote config: ")) << testing::PrintToString(log.lines());
  EXPECT_TRUE(log.contains("error|URL error getting API key: "));
  EXPECT_TRUE(log.contains("error|Error reporting usage: "));
}

// The process's transport, with every request it is handed recorded.
class RecordingTransport final : public http::HttpTransport {
 public:
  std::unique_ptr<http::HttpStream> open(const http::HttpRequest& request, const common::StopEvent* stop) override {
    {
      std::lock_guard lock(mutex_);
      urls_.push_back(request.url);
    }
    return inner_->open(request, stop);
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  std::shared_ptr<http::HttpTransport> inner_ = http::default_http_transport();
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

// The account token goes only where no one on the way can read it: https,
// or plain http to this machine. Any other address is refused before the
// transport is handed anything, for every action, and is named; a refused
// request is not tried again.
TEST_F(RemoteServiceTest, TheTokenGoesOnlyOverHttpsOrToThisMachine) {
  const QString token = QStringLiteral("acct-ADDR-4d2f91");
  set("remote_api_token", token.toStdString());
  struct Row {
    const char* why;
    std::string url;
    const char* refusal;  // nullptr: the address is used
  } rows[] = {
      // Shape only: this run reaches loopback addresses alone, so the
      // transport refuses the host, but the client did hand it over.
      {"https to the service", "https://config.zelo.example/api/model_config.php", nullptr},
      {"plain http to this machine", base().toStdString(), nullptr},
      {"plain http to another machine", "http://config.zelo.example/api/model_config.php", "must use https"},
      {"plain http to the local network", "http://192.168.1.20:8080/api/model_config.php", "must use https"},
      {"a user and password in the address", "https://ann:pw-ADDR-77e0@config.zelo.example/api/model_config.php",
       "must not hold a user name or password"},
      {"no http address at all", "file:///etc/zelo/model_config.php", "is not a valid http or https address"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    set("remote_api_url", row.url);
    server.clear_requests();
    test::NamedLogCapture log("core.remote_model_client");
    auto transport = std::make_shared<RecordingTransport>();
    RemoteModelClient client(transport);
    const auto config = client.get_config();
    const auto key = client.get_api_key_info("deepseek");
    const bool reported = client.report_usage("deepseek:deepseek-chat", 17);
    if (!row.refusal) {
      EXPECT_EQ(client.address_refusal(), std::nullopt);
      EXPECT_EQ(transport->urls().size(), 3u) << "each action sent once";
      if (row.url == base().toStdString()) {
        EXPECT_TRUE(config && key && reported);
        ASSERT_EQ(requests().size(), 3u);
        EXPECT_EQ(body(0)["token"], token.toStdString());
      }
      continue;
    }
    const std::string refusal = std::string("the model-configuration service address ") + row.refusal;
    EXPECT_TRUE(transport->urls().empty()) << "nothing was sent";
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(config);
    EXPECT_FALSE(key);
    EXPECT_FALSE(reported);
    EXPECT_EQ(client.address_refusal().value_or(QString()), QString::fromStdString(refusal));
    EXPECT_TRUE(log.contains("error|URL error getting remote config: " + refusal))
        << testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("error|URL error getting API key: " + refusal));
    EXPECT_TRUE(log.contains("error|Error reporting usage: " + refusal));
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find(token.toStdString()), std::string::npos) << line;
      EXPECT_EQ(line.find("pw-ADDR-77e0"), std::string::npos) << line;
    }
  }
  // The refresh's view names the refusal for the user.
  EXPECT_TRUE(RemoteAutoModelService().address_refusal().startsWith("the model-configuration service address "));
  set("remote_api_url", base().toStdString());
  EXPECT_EQ(RemoteAutoModelService().address_refusal(), QString());
}

// The window's Auto Model refresh asks through the process-wide client: the
// service the settings name, its record in the refresh's terms, and nothing
// (never an exception) when the service cannot be reached.
TEST_F(RemoteServiceTest, TheAutoModelRefreshAsksTheServiceOfTheMoment) {
  RemoteAutoModelService service;
  const auto config = service.get_config();
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->empty);
  EXPECT_EQ(config->default_model, QStringLiteral("deepseek:deepseek-chat"));
  EXPECT_EQ(config->default_context_length, 32000);
  EXPECT_EQ(config->default_max_tokens, 2048);
  EXPECT_EQ(config->default_temperature, 0.3);
  EXPECT_TRUE(config->guest_mode);
  const auto key = service.get_api_key_info("deepseek");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->api_key, "sk-lent-9f8e");
  EXPECT_EQ(key->api_key_id, 17);

  reply("get_config", ScriptedReply::json(R"({"success":true})"));
  const auto empty = service.get_config();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty);
  EXPECT_FALSE(empty->guest_mode);

  set("remote_api_url", QStringLiteral("http://127.0.0.1:%1/api/model_config.php").arg(test::closed_loopback_port())
                            .toStdString());
  refresh_remote_client();
  EXPECT_FALSE(service.get_config());
  EXPECT_FALSE(service.get_api_key_info("deepseek"));
}

TEST_F(RemoteServiceTest, RefreshReplacesTheSharedClientWhileACallKeepsItsOwn) {
  const auto first = get_remote_client();
  EXPECT_EQ(get_remote_client(), first);
  refresh_remote_client();
  const auto second = get_remote_client();
  EXPECT_NE(second, first);
  // A caller holding the old instance finishes with it, reading the
  // settings of the moment.
  set("remote_app_id", "other_app");
  EXPECT_TRUE(first->report_usage("openai:gpt-4o", 2));
  EXPECT_EQ(body(0)["app_id"], "other_app");
}

// A provider call made with a key lent by the service reports its use there
// once; a call with a saved key reports nothing.
TEST_F(RemoteServiceTest, ALentKeyCallSendsOneUsageReport) {
  test::LoopbackHttpServer provider;
  provider.route("POST", "/v1/chat/completions",
                 ScriptedReply::json(R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})"));
  auto& keys = config::get_settings_manager().runtime_provider_keys();
  keys.set("openai", "sk-lent-1", config::SettingValue(42));
  providers::HostedProviderRouter router;
  router.add_adapter(std::make_shared<providers::OpenAIProvider>(providers::ProviderServices{},
                                                                 QString::fromStdString(provider.base_url())));
  common::StopEvent stop;
  const ModelMessages messages = {ModelMessage::user("hello")};
  const auto answer = router.try_provider_chat("openai:gpt-4o", messages, ordered_json::object(), false, stop);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "hi");
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(action_of(0), "report_usage");
  EXPECT_EQ(body(0)["model"], "openai:gpt-4o");
  EXPECT_EQ(body(0)["api_key_id"], 42);
  EXPECT_EQ(body(0)["success"], true);
  EXPECT_EQ(provider.requests().at(0).header("Authorization"), "Bearer sk-lent-1");

  keys.clear();
  config::get_settings_manager().set_setting("provider_api_keys", ordered_json{{"openai", "sk-saved"}});
  ASSERT_TRUE(router.try_provider_chat("openai:gpt-4o", messages, ordered_json::object(), false, stop));
  EXPECT_EQ(requests().size(), 1u);

  // An installed reporter takes the service's place.
  providers::install_usage_reporter(std::make_shared<providers::NullUsageReporter>());
  keys.set("openai", "sk-lent-2", config::SettingValue(43));
  ASSERT_TRUE(router.try_provider_chat("openai:gpt-4o", messages, ordered_json::object(), false, stop));
  EXPECT_EQ(requests().size(), 1u);
}

}  // namespace
}  // namespace zelo::engine
