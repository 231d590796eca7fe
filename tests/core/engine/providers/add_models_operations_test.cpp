// The work behind the "Add Models" popup against scripted listings and the
// real settings store (keys in memory, the settings file in a temporary
// folder): the test and discovery lines, the menu additions, saving a key
// dialog (also into a store that refuses), clearing keys and discoveries,
// and the model pull in real bash.
#include "core/engine/providers/add_models_operations.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <mutex>

#include "core/common/child_process.h"
#include "core/config/in_memory_secret_store.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_manager.h"
#include "core/services/app_services.h"
#include "support/hang_guard.h"
#include "support/named_log_capture.h"
#include "support/refusing_secret_store.h"
#include "support/scripted_provider_listings.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

namespace zelo::engine::providers {
namespace {

using nlohmann::ordered_json;
using test::ScriptedProviderListings;

// The window as the operations see it: every call recorded in order.
class RecordingPort final : public AddModelsPort {
 public:
  void chat_line(const QString& text, const QString& tag) override { record(tag + "|" + text); }
  void status(const QString& text, const QString& kind) override { record("status:" + kind + "|" + text); }
  void add_menu_entries(const QStringList& entries, std::function<void(int)> added) override {
    int count = 0;
    {
      std::lock_guard lock(mutex_);
      for (const QString& e : entries) {
        if (menu.contains(e)) continue;
        menu << e;
        ++count;
      }
      calls << "menu+" + entries.join(',');
    }
    if (added) added(count);
  }
  void clear_menu_entries() override {
    std::lock_guard lock(mutex_);
    menu.clear();
    calls << "menu-clear";
  }
  void reload_model_menu() override { record("menu-reload"); }
  bool run_in_terminal(const QString& command) override {
    record("terminal|" + command);
    if (run) run(command);
    return true;
  }
  void refresh_explorer_burst() override { record("explorer-burst"); }

  void record(const QString& call) {
    std::lock_guard lock(mutex_);
    calls << call;
  }
  // The chat lines only.
  QStringList lines() const {
    QStringList out;
    for (const QString& c : calls)
      if (c.startsWith("system|") || c.startsWith("error|") || c.startsWith("warning|")) out << c;
    return out;
  }

  QStringList calls;
  QStringList menu;
  std::function<void(const QString&)> run;

 private:
  std::mutex mutex_;
};

using RefusingStore = test::RefusingSecretStore;

class AddModelsOperationsTest : public ::testing::Test {
 protected:
  AddModelsOperationsTest() {
    services::AppServicesOptions options;
    options.app_dir = home.path();
    options.notice = [](const QString&) {};
    services = std::make_unique<services::AppServices>(std::move(options));
    test::compose_test_services(*services, store);
    scope = std::make_unique<services::AppServicesScope>(*services);
  }
  ~AddModelsOperationsTest() override {
    scope.reset();
    services->shutdown();
  }

  static QStringList stored_models(const char* provider) {
    QStringList out;
    for (const auto& id : config::get_provider_models(provider)) out << QString::fromStdString(id.get<std::string>());
    return out;
  }

  test::TempDir home;
  std::shared_ptr<RefusingStore> store = std::make_shared<RefusingStore>();
  std::unique_ptr<services::AppServices> services;
  std::unique_ptr<services::AppServicesScope> scope;
  ScriptedProviderListings listings;
  RecordingPort port;
  AddModelsOperations ops{listings, port};
  common::StopEvent stop;
};

TEST_F(AddModelsOperationsTest, TestAndDiscoveryLinesPerProvider) {
  listings.set("openai", {"gpt-4o", "gpt-4.1-mini"});
  listings.set("azure", {"dep1"});
  listings.fail("anthropic", "Anthropic API error (401): invalid x-api-key");
  listings.local = QStringList{"qwen3.5:2b"};
  struct Row {
    QString provider;
    QString line;
  };
  const std::vector<Row> tests = {
      {"OpenAI", "system|System: OpenAI key OK. Models: 2\n"},
      {"azure", "system|System: Azure settings OK. Deployments: 1\n"},
      {"ANTHROPIC", "error|System: Anthropic key test failed: Anthropic API error (401): invalid x-api-key\n"},
      {"google", "error|System: Google key test failed: google API key not set.\n"},
      {"Ollama", "system|System: Ollama OK. Models: 1\n"},
      {"Mistral", "system|System: Mistral test not implemented.\n"},
  };
  for (const Row& row : tests) {
    port.calls.clear();
    ops.test_provider(row.provider, stop);
    EXPECT_EQ(port.lines(), QStringList{row.line}) << row.provider.toStdString();
  }
  // A test stores nothing.
  EXPECT_TRUE(stored_models("openai").isEmpty());

  const std::vector<Row> discoveries = {
      {"openai", "system|System: OpenAI models discovered: 2\n"},
      {"azure", "system|System: Azure deployments discovered: 1\n"},
      {"anthropic", "error|System: Anthropic discover failed: Anthropic API error (401): invalid x-api-key\n"},
      {"ollama", "system|System: Ollama models discovered: 1\n"},
  };
  for (const Row& row : discoveries) {
    port.calls.clear();
    ops.discover(row.provider, stop);
    EXPECT_EQ(port.lines().last(), row.line) << row.provider.toStdString();
  }
  EXPECT_EQ(stored_models("openai"), (QStringList{"gpt-4o", "gpt-4.1-mini"}));
  EXPECT_EQ(stored_models("azure"), QStringList{"dep1"});
  EXPECT_TRUE(stored_models("anthropic").isEmpty());
  EXPECT_EQ(stored_models("ollama"), QStringList{"qwen3.5:2b"});
  // Hosted models join the menu in their menu form, local ones as they are.
  EXPECT_EQ(port.menu, (QStringList{"openai:gpt-4o", "openai:gpt-4.1-mini", "azure:dep1", "qwen3.5:2b"}));
}

TEST_F(AddModelsOperationsTest, DiscoveryWithoutKeyOrWithAnEmptyListStoresNothing) {
  ops.discover("openai", stop);
  EXPECT_EQ(port.lines(), QStringList{"error|System: OpenAI discover failed: openai API key not set.\n"});
  port.calls.clear();
  ops.discover("ollama", stop);  // the local server is not running
  EXPECT_EQ(port.lines(), QStringList{"error|System: Ollama models list is empty.\n"});
  port.calls.clear();
  ops.test_provider("ollama", stop);
  EXPECT_EQ(port.lines(), QStringList{"system|System: Ollama OK. Models: 0\n"});
  listings.set("azure", {});
  port.calls.clear();
  ops.discover("azure", stop);
  EXPECT_EQ(port.lines(), QStringList{"error|System: Azure deployments list is empty.\n"});
  EXPECT_TRUE(port.menu.isEmpty());
  EXPECT_TRUE(config::get_setting("provider_models").empty());
}

TEST_F(AddModelsOperationsTest, HostileListingsGiveOneClearLineAndUsableIds) {
  // 20,000 ids, each listed twice, among them blanks and broken ones.
  QStringList many;
  for (int i = 0; i < 20000; ++i) many << QStringLiteral("m-%1").arg(i);
  QStringList listed = many + many;
  listed << "" << "   " << "evil\nid" << QString::fromUtf8("tab\tid") << " m-7 ";
  listings.set("deepseek", listed);
  ops.discover("deepseek", stop);
  EXPECT_EQ(port.lines(), (QStringList{"system|System: deepseek models added to model menu.\n",
                                       "system|System: DeepSeek models discovered: 20000\n"}));
  const QStringList stored = stored_models("deepseek");
  ASSERT_EQ(stored.size(), 20000);
  EXPECT_EQ(stored.first(), "m-0");
  EXPECT_EQ(stored.last(), "m-19999");
  EXPECT_EQ(port.menu.size(), 20000);
  EXPECT_EQ(port.menu.first(), "deepseek:m-0");

  // A listing of nothing usable stores nothing and keeps what was there.
  listings.set("deepseek", {"", "bad\rid"});
  port.calls.clear();
  ops.discover("deepseek", stop);
  EXPECT_EQ(port.lines(), QStringList{"error|System: DeepSeek models list is empty.\n"});
  EXPECT_EQ(stored_models("deepseek").size(), 20000);
}

TEST_F(AddModelsOperationsTest, SavingKeysAndWhatJoinsTheMenu) {
  // DeepSeek after a discovery: the discovered entries, not the suggestions.
  listings.set("deepseek", {"deepseek-chat", "deepseek-v4"});
  ops.discover("deepseek", stop);
  port.calls.clear();
  port.menu.clear();
  SavePlan plan = plan_form_save(provider_key_form(*find_provider("deepseek"), "", ordered_json::object()),
                                 FormValues{{{"api_key", " 'Bearer sk-deep' "}}, {}});
  ops.save(plan);
  EXPECT_EQ(port.lines(), (QStringList{"system|System: DeepSeek API key saved.\n",
                                       "system|System: DeepSeek models added to model menu.\n"}));
  EXPECT_EQ(port.menu, (QStringList{"deepseek:deepseek-chat", "deepseek:deepseek-v4"}));
  EXPECT_EQ(config::get_provider_api_key("deepseek"), "sk-deep");
  EXPECT_EQ(store->inner.read("provider_api_key:deepseek"), "sk-deep");

  // Azure with only a key and nothing discovered: the suggestion.
  port.calls.clear();
  port.menu.clear();
  const ProviderForm azure = provider_key_form(*find_provider("azure"), "", ordered_json::object());
  FormValues values = initial_values(azure);
  values.texts["api_key"] = "az-key";
  ops.save(plan_form_save(azure, values));
  EXPECT_EQ(port.lines(), (QStringList{"system|System: Azure settings saved.\n", "system|System: Azure API key saved.\n",
                                       "system|System: azure models added to model menu.\n"}));
  EXPECT_EQ(port.menu, QStringList{"azure:openai-gpt-4o"});
  EXPECT_EQ(config::get_provider_config("azure"),
            (ordered_json{{"endpoint", ""}, {"api_version", "2024-02-15-preview"}}));

  // Anthropic with an empty key field keeps the saved key and stores the
  // record.
  ASSERT_TRUE(config::set_provider_api_key("anthropic", "sk-ant-saved"));
  port.calls.clear();
  const ProviderForm anthropic = provider_key_form(*find_provider("anthropic"), "", ordered_json::object());
  values = initial_values(anthropic);
  values.texts["cache_min_chars"] = "10";
  ops.save(plan_form_save(anthropic, values));
  EXPECT_EQ(port.lines(), QStringList{"system|System: Anthropic advanced settings saved.\n"});
  EXPECT_EQ(config::get_provider_api_key("anthropic"), "sk-ant-saved");
  EXPECT_EQ(config::get_provider_config("anthropic")["cache_min_chars"], 32);

  // No key reached the settings file.
  for (const char* key : {"sk-deep", "az-key", "sk-ant-saved"}) {
    EXPECT_FALSE(home.read("editor_settings.json").contains(key)) << key;
  }
}

TEST_F(AddModelsOperationsTest, ARefusingStoreNeverReadsAsSaved) {
  store->refuse_writes = true;
  test::NamedLogCapture settings_log("core.settings");
  test::NamedLogCapture providers_log("core.providers");
  ops.save(plan_form_save(provider_key_form(*find_provider("openai"), "", ordered_json::object()),
                          FormValues{{{"api_key", "sk-refused-1"}}, {}}));
  EXPECT_EQ(port.lines(),
            QStringList{"error|System: Failed to save OpenAI API key: The keyring is locked\n"});
  EXPECT_TRUE(port.menu.isEmpty()) << "no models join for a key that was not saved";
  // Nothing half-stored: the running system has no key either.
  EXPECT_EQ(config::get_provider_api_key("openai").value_or(QString()), "");
  EXPECT_EQ(store->inner.read("provider_api_key:openai"), std::nullopt);
  EXPECT_FALSE(settings_log.contains("sk-refused-1"));
  EXPECT_FALSE(providers_log.contains("sk-refused-1"));
  EXPECT_TRUE(settings_log.contains("could not be stored in the protected store"));
  EXPECT_FALSE(home.read("editor_settings.json").contains("sk-refused-1"));

  // Kimi: the key fails, the record is still stored.
  port.calls.clear();
  const ProviderForm kimi = provider_key_form(*find_provider("kimi"), "", ordered_json::object());
  FormValues values = initial_values(kimi);
  values.texts["api_key"] = "sk-kimi";
  ops.save(plan_form_save(kimi, values));
  EXPECT_EQ(port.lines(), (QStringList{"error|System: Failed to save Kimi API key: The keyring is locked\n",
                                       "system|System: Kimi advanced settings saved.\n"}));
}

// A keyring that waits for its user (a new keyring's password prompt) past
// the save's wait: the save says so, as a warning and not a failure, and
// the key is not used yet. When the keyring answers, seconds later, the
// key it stored is the one the app uses and lists in the key index, and
// Clear APIs removes it.
TEST_F(AddModelsOperationsTest, AKeyringThatAnswersLateIsToldSoAndItsKeyIsUsedOnceItAnswers) {
  store->hold_answers = true;
  const ProviderForm kimi = provider_key_form(*find_provider("kimi"), "", ordered_json::object());
  FormValues values = initial_values(kimi);
  values.texts["api_key"] = "sk-kimi-late";
  ops.save(plan_form_save(kimi, values));
  EXPECT_EQ(port.lines(),
            (QStringList{"warning|System: Kimi API key: the keyring has not answered yet — finish its prompt, then "
                         "press Save again\n",
                         "system|System: Kimi advanced settings saved.\n"}));
  EXPECT_EQ(config::get_provider_api_key("kimi").value_or(QString()), "") << "not used before the keyring answers";

  store->answer_held();  // the user finished the keyring's prompt
  EXPECT_EQ(config::get_provider_api_key("kimi"), "sk-kimi-late");
  EXPECT_EQ(config::get_effective_provider_api_key("kimi"), "sk-kimi-late");
  EXPECT_TRUE(store->inner.read("provider_api_keys").value_or(QString()).contains("kimi")) << "listed in the index";
  EXPECT_FALSE(home.read("editor_settings.json").contains("sk-kimi-late"));

  port.calls.clear();
  ops.clear_all_apis();
  EXPECT_EQ(port.lines(), QStringList{"system|System: All API keys cleared\n"});
  EXPECT_EQ(store->inner.read("provider_api_key:kimi"), std::nullopt);
  EXPECT_EQ(config::get_provider_api_key("kimi").value_or(QString()), "");
}

// A keyring that refuses once its prompt is done leaves no key, and an
// answer for a key saved since counts no more than the newer save.
TEST_F(AddModelsOperationsTest, ALateRefusalOrAnOlderLateAnswerChangesNothing) {
  const auto save_openai = [&](const char* key) {
    ops.save(plan_form_save(provider_key_form(*find_provider("openai"), "", ordered_json::object()),
                            FormValues{{{"api_key", key}}, {}}));
  };
  store->hold_answers = true;
  save_openai("sk-refused-late");
  store->answer_held(QStringLiteral("The user dismissed the prompt"));
  EXPECT_EQ(config::get_provider_api_key("openai").value_or(QString()), "");
  EXPECT_EQ(store->inner.read("provider_api_key:openai"), std::nullopt);

  // Two saves while the keyring waits: it answers both, in order; the
  // second is what it holds and what the app uses.
  store->hold_answers = true;
  save_openai("sk-old");
  save_openai("sk-new");
  EXPECT_EQ(store->held(), 2u);
  store->answer_held();
  EXPECT_EQ(config::get_provider_api_key("openai"), "sk-new");
  EXPECT_EQ(store->inner.read("provider_api_key:openai"), "sk-new");
}

// Clear APIs while the keyring waits for its user: the line says the
// keyring has not answered (a warning, no failure) and names whose keys
// wait; until it answers they are the keys in use. Its late answer is taken
// in: the keys are gone from the app, the store and the key index. A late
// refusal leaves them where they were.
TEST_F(AddModelsOperationsTest, ClearAPIsWhileTheKeyringWaitsIsToldSoAndItsLateAnswerIsTakenIn) {
  const auto save_keys = [](const char* suffix) {
    ASSERT_TRUE(config::set_provider_api_key("kimi", QStringLiteral("sk-kimi-") + suffix));
    ASSERT_TRUE(config::set_provider_api_key("openai", QStringLiteral("sk-openai-") + suffix));
  };
  ASSERT_NO_FATAL_FAILURE(save_keys("1"));
  store->hold_answers = true;
  ops.clear_all_apis();
  EXPECT_EQ(port.lines(),
            QStringList{"warning|System: API keys of OpenAI, Kimi not cleared yet: the keyring has not answered yet — "
                        "finish its prompt, then press Clear APIs again\n"});
  EXPECT_EQ(store->inner.read("provider_api_key:kimi"), "sk-kimi-1") << "nothing removed before it answers";
  EXPECT_EQ(config::get_provider_api_key("kimi"), "sk-kimi-1") << "still the key in use";

  store->answer_held();  // the user finished the keyring's prompt
  for (const char* provider : {"kimi", "openai"}) {
    EXPECT_EQ(config::get_provider_api_key(provider).value_or(QString()), "") << provider;
    EXPECT_EQ(store->inner.read(QStringLiteral("provider_api_key:") + provider), std::nullopt) << provider;
  }
  EXPECT_EQ(store->inner.read("provider_api_keys"), std::nullopt) << "the index lists no key";
  port.calls.clear();
  ops.clear_all_apis();
  EXPECT_EQ(port.lines(), QStringList{"system|System: All API keys cleared\n"});

  ASSERT_NO_FATAL_FAILURE(save_keys("2"));
  store->hold_answers = true;
  ops.clear_all_apis();
  store->answer_held(QStringLiteral("The user dismissed the prompt"));
  EXPECT_EQ(config::get_provider_api_key("kimi"), "sk-kimi-2");
  EXPECT_EQ(store->inner.read("provider_api_key:openai"), "sk-openai-2");
  EXPECT_TRUE(store->inner.read("provider_api_keys").value_or(QString()).contains("kimi"));
}

// The address a dialog saves is one the key may be sent to: https, or plain
// http to this machine; one off the machine over plain http or with a user
// name or password in it is refused with its reason and never stored (nor
// shown again with its password).
TEST_F(AddModelsOperationsTest, AProviderAddressAKeyMayNotBeSentToIsRefused) {
  struct Case {
    const char* provider;
    const char* field;
    const char* address;
    const char* refusal;  // nullptr: stored
  } cases[] = {
      {"azure", "endpoint", "https://res.openai.azure.com/", nullptr},
      {"azure", "endpoint", "http://127.0.0.1:8080", nullptr},
      {"azure", "endpoint", "http://res.openai.azure.com",
       "error|System: Failed to save Azure settings: the endpoint must use https (plain http only to this machine: "
       "localhost, 127.0.0.1, ::1)\n"},
      {"azure", "endpoint", "file:///tmp/azure", "error|System: Failed to save Azure settings: the endpoint is not a "
                                                 "valid http or https address\n"},
      {"kimi", "base_url", "http://localhost:9000/v1", nullptr},
      {"kimi", "base_url", "https://ann:pw-in-url@proxy.example",
       "error|System: Failed to save Kimi settings: the Base URL must not hold a user name or password: the key goes "
       "in the API Key field\n"},
      {"kimi", "base_url", "http://10.1.2.3/v1",
       "error|System: Failed to save Kimi settings: the Base URL must use https (plain http only to this machine: "
       "localhost, 127.0.0.1, ::1)\n"},
  };
  for (const Case& c : cases) {
    config::set_provider_config(c.provider, ordered_json::object());
    port.calls.clear();
    const ProviderForm form = provider_key_form(*find_provider(c.provider), "", ordered_json::object());
    FormValues values = initial_values(form);
    values.texts[c.field] = c.address;
    ops.save(plan_form_save(form, values));
    const auto stored = config::get_provider_config(c.provider);
    if (c.refusal) {
      EXPECT_EQ(port.lines(), QStringList{c.refusal}) << c.address;
      EXPECT_EQ(stored, ordered_json::object()) << c.address << ": nothing stored";
    } else {
      EXPECT_EQ(port.lines().size(), 1) << c.address;
      EXPECT_TRUE(port.lines().value(0).startsWith("system|")) << port.lines().join(',').toStdString();
      EXPECT_TRUE(stored.contains(c.field)) << c.address;
    }
  }
  EXPECT_FALSE(home.read("editor_settings.json").contains("pw-in-url"));
  // An address stored by hand with a password is shown with it masked.
  const ProviderForm shown = provider_key_form(*find_provider("kimi"), "",
                                               ordered_json{{"base_url", "https://ann:pw-in-url@proxy.example"}});
  EXPECT_EQ(initial_values(shown).texts["base_url"], "https://***:*********@proxy.example");
}

TEST_F(AddModelsOperationsTest, KeysKeptInMemoryOnlySaySo) {
  // A store that does not outlive the run: the key works now, and the user
  // is told it lasts until the application closes.
  auto memory = std::make_shared<config::InMemorySecretStore>();
  services::AppServicesOptions options;
  options.app_dir = home.path();
  options.notice = [](const QString&) {};
  services::AppServices in_memory(std::move(options));
  test::compose_test_services(in_memory, memory);
  services::AppServicesScope use(in_memory);
  ops.save(plan_form_save(provider_key_form(*find_provider("xai"), "", ordered_json::object()),
                          FormValues{{{"api_key", "xai-1"}}, {}}));
  // One line, true of what happened: not "saved" and then "will not
  // persist".
  EXPECT_EQ(port.lines().first(),
            "warning|System: xAI API key kept until the application closes: no system credential store is "
            "available.\n");
  for (const QString& line : port.lines()) EXPECT_FALSE(line.contains("saved")) << line.toStdString();
  EXPECT_EQ(config::get_provider_api_key("xai"), "xai-1");
  in_memory.shutdown();
}

TEST_F(AddModelsOperationsTest, ClearApisKeepsRecordsAndDiscoveriesAndNamesWhatStayed) {
  ASSERT_TRUE(config::set_provider_api_key("openai", "sk-o"));
  ASSERT_TRUE(config::set_provider_api_key("kimi", "sk-k"));
  config::set_provider_config("azure", {{"endpoint", "https://r.example"}});
  config::set_provider_models("openai", ordered_json::array({"gpt-4o"}));
  config::set_runtime_provider_api_key("deepseek", "lent", ordered_json(4));

  store->refuse_removal_of = QStringList{"provider_api_key:kimi"};
  ops.clear_all_apis();
  EXPECT_EQ(port.lines(),
            QStringList{"error|System: Failed to clear APIs: the protected store still holds the keys of Kimi "
                        "(The keyring is locked)\n"});
  EXPECT_EQ(config::get_provider_api_key("openai").value_or(QString()), "");
  EXPECT_EQ(config::get_provider_api_key("kimi"), "sk-k");
  EXPECT_EQ(config::get_effective_provider_api_key("deepseek").value_or(QString()), "") << "lent keys are dropped";

  store->refuse_removal_of.clear();
  port.calls.clear();
  ops.clear_all_apis();
  EXPECT_EQ(port.lines(), QStringList{"system|System: All API keys cleared\n"});
  EXPECT_EQ(config::get_provider_api_key("kimi").value_or(QString()), "");
  EXPECT_EQ(store->inner.read("provider_api_key:kimi"), std::nullopt);
  EXPECT_EQ(config::get_provider_config("azure")["endpoint"], "https://r.example");
  EXPECT_EQ(stored_models("openai"), QStringList{"gpt-4o"});
}

TEST_F(AddModelsOperationsTest, ClearDiscoveriesEmptiesTheMenuAndFillsItAgain) {
  config::set_provider_models("openai", ordered_json::array({"gpt-4o"}));
  config::set_provider_models("ollama", ordered_json::array({"llama3"}));
  ASSERT_TRUE(config::set_provider_api_key("openai", "sk-o"));
  ops.clear_all_discoveries();
  EXPECT_EQ(port.calls, (QStringList{"menu-clear", "menu-reload", "system|System: All discovered models cleared\n"}));
  EXPECT_TRUE(stored_models("openai").isEmpty());
  EXPECT_TRUE(stored_models("ollama").isEmpty());
  EXPECT_EQ(config::get_provider_api_key("openai"), "sk-o");
}

TEST_F(AddModelsOperationsTest, AStoppedListingSaysNothing) {
  listings.set("openai", {"gpt-4o"});
  stop.set();
  ops.discover("openai", stop);
  ops.test_provider("openai", stop);
  EXPECT_TRUE(port.calls.isEmpty()) << port.calls.join('\n').toStdString();
  EXPECT_TRUE(stored_models("openai").isEmpty());
}

// The pull in real bash: a recording `ollama` first on PATH writes each
// argument it gets on a line of its own.
TEST_F(AddModelsOperationsTest, PullRunsOnlyValidNamesEachAsOneArgument) {
  test::TempDir work;
  const QString record = work.file("argv.txt");
  work.write("bin/ollama", QStringLiteral("#!/bin/bash\nprintf '%s\\n' \"$#\" \"$@\" >> %1\n").arg(record).toUtf8());
  QFile::setPermissions(work.file("bin/ollama"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner);
  port.run = [&](const QString& command) {
    common::ChildProcess bash;
    common::ChildProcessOptions options;
    options.argv = {"/bin/bash", "-c", command.toStdString()};
    options.working_dir = work.path().toStdString();
    options.env_overrides["PATH"] = (work.file("bin") + ":" + qEnvironmentVariable("PATH")).toStdString();
    options.stdout_mode = options.stderr_mode = common::ChildProcessOptions::Redirect::Null;
    options.stdin_mode = common::ChildProcessOptions::Redirect::Null;
    ASSERT_TRUE(bash.start(options));
    EXPECT_EQ(bash.wait(test::kHangGuard), 0);
  };

  ops.pull_model("  qwen2.5:latest\t");
  EXPECT_EQ(port.calls, (QStringList{"system|System: ollama pull qwen2.5:latest\n",
                                     "terminal|ollama pull 'qwen2.5:latest'", "explorer-burst"}));
  EXPECT_EQ(work.read("argv.txt"), "2\npull\nqwen2.5:latest\n");

  const QStringList refused = {"a b", "a\"b", "$(touch x)", "-rf", QString::fromUtf8("ç"), "qwen\n", "a\nb",
                               "a'b", "`id`", "a;b"};
  for (const QString& name : refused) {
    port.calls.clear();
    ops.pull_model(name);
    ASSERT_EQ(port.calls.size(), 1) << name.toStdString();
    EXPECT_TRUE(port.calls[0].startsWith("error|System: \"")) << port.calls[0].toStdString();
    EXPECT_TRUE(port.calls[0].contains("is not a valid model name")) << port.calls[0].toStdString();
    EXPECT_FALSE(port.calls[0].mid(6).contains('\n') && port.calls[0].indexOf('\n') != port.calls[0].size() - 1)
        << "one line";
  }
  EXPECT_EQ(work.read("argv.txt"), "2\npull\nqwen2.5:latest\n") << "nothing else ran";
  EXPECT_FALSE(work.exists("x"));
  // An empty answer closes the prompt and does nothing.
  port.calls.clear();
  ops.pull_model("   ");
  EXPECT_TRUE(port.calls.isEmpty());
}

TEST_F(AddModelsOperationsTest, MembersNoRoadCallsUseTheStoreAndStatusMessages) {
  EXPECT_TRUE(ops.has_api_key("Ollama"));
  EXPECT_FALSE(ops.has_api_key("openai"));
  ASSERT_TRUE(config::set_provider_api_key("openai", "sk-o"));
  EXPECT_TRUE(ops.has_api_key("OpenAI"));
  qputenv("MOONSHOT_API_KEY", "from-env");
  EXPECT_TRUE(ops.has_api_key("kimi"));
  qunsetenv("MOONSHOT_API_KEY");

  listings.set("azure", {"d1", "d2"});
  EXPECT_EQ(ops.discover_only("azure", stop), (QStringList{"d1", "d2"}));
  ops.test_provider_status("azure", stop);
  ops.test_provider_status("nobody", stop);
  ops.discover_and_add_provider("Azure", stop);
  ops.discover_and_add_provider("OpenAI", stop);
  EXPECT_EQ(port.calls, (QStringList{"status:info|Azure: 2 deployments discovered", "status:info|✅ Azure: 2 deployments",
                                     "status:warning|Test not implemented for nobody",
                                     "status:info|Discovering Azure models...", "menu+d1,d2",
                                     "status:info|Added 2 models from Azure",
                                     "status:info|Discovering OpenAI models...",
                                     "status:error|Discovery error for OpenAI: openai API key not set.",
                                     "status:warning|No models found for OpenAI. Check API key."}));
  EXPECT_TRUE(stored_models("azure").size() == 2) << "the threaded discovery stores the ids";
}

}  // namespace
}  // namespace zelo::engine::providers
