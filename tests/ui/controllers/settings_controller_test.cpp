// The model side of the settings controller against a fake window: the
// model menu from a loopback local model server, model changes, and Auto
// Model against a fake model-configuration service (lent keys, the local
// fallback, the configuration's numbers, a stalled or broken service), and
// a turn's refresh racing a model change.
#include "ui/controllers/settings_controller.h"

#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include "core/common/owned_thread.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/http/http_transport.h"
#include "core/engine/ollama_client.h"
#include "core/workspace/file_manager.h"
#include "fake_model_controls.h"
#include "fake_window.h"
#include "support/loopback_http_server.h"
#include "support/named_log_capture.h"
#include "support/qt_text.h"

namespace zelo::ui::controllers {
namespace {

using nlohmann::ordered_json;
using test::LoopbackHttpServer;
using test::ScriptedReply;
using Answer = FakeAutoModelService::Answer;
using ModelChange = SettingsController::ModelChange;

// The same text is the menu entry, the argument of a model change and a key in the stored limit
// maps, so the tests below can look up limits under it just as under a real model name.
const QString kAuto = QStringLiteral("Auto Model");

// Builds the body of a tags reply, with each name given under both "model" and "name". The list
// starts as an explicit array, so no names at all still gives {"models": []} rather than a null.
std::string tags(const std::vector<std::string>& names) {
  ordered_json models = ordered_json::array();
  for (const auto& name : names) models.push_back({{"model", name}, {"name", name}});
  return ordered_json{{"models", models}}.dump();
}

// An answer that arrives at once with a usable configuration. The second field set to true stands
// for a reply that is no JSON, and the third is a gate that holds the request until a test opens
// it; a missing first field means the service gave no configuration.
Answer config_answer(ordered_json config) { return Answer{std::move(config), false, nullptr}; }

// Settings and runtime keys are reached through global functions and shared by the whole process,
// so each test resets them on the way in and on the way out. Results of worker threads reach the
// controller through controls.poster, which runs nothing until the test drives it.
class SettingsControllerTest : public ::testing::Test {
 protected:
  SettingsControllerTest() {
    reset_settings();
    server.route("GET", "/api/tags", ScriptedReply::json(tags({})));
    window.offers_status = true;
  }
  ~SettingsControllerTest() override {
    // The workers use the controller: they end before it does.
    controls.workers.stop_all();
    reset_settings();
  }

  // The lent runtime keys are kept apart from the saved settings, so restoring the defaults is
  // paired with clearing them. Without the second step a key lent in one test could decide which
  // model the next one ends on.
  static void reset_settings() {
    EXPECT_TRUE(config::get_settings_manager().reset_to_defaults());
    config::clear_runtime_provider_api_keys();
  }

  // Runs as the initialiser of the engine member, so it may use only members declared above that
  // one: the server, for its address, and the files. The engine starts on qwen3.5:2b, which is
  // also the local fallback the tests expect.
  std::unique_ptr<engine::AIEngine> make_engine() {
    engine::EngineDependencies deps;
    deps.ollama = std::make_shared<engine::OllamaClient>(engine::http::default_http_transport(),
                                                         QString::fromStdString(server.base_url()));
    return std::make_unique<engine::AIEngine>(QStringLiteral("qwen3.5:2b"), &files, nullptr, deps);
  }

  static ordered_json setting(const char* key) { return config::get_setting(key); }
  // Reads one model's number from a settings map. A model with no entry gives 0, so an expected 0
  // means that nothing was stored for it.
  static int64_t stored(const char* map, const QString& model) {
    const ordered_json m = setting(map);
    const auto it = m.find(model.toStdString());
    return it == m.end() ? 0 : it->get<int64_t>();
  }

  // Picks "Auto Model" as the user would and waits for the change to end.
  void pick_auto_model() {
    controls.pick(kAuto);
    bool done = false;
    ASSERT_EQ(controller.on_model_change(kAuto, [&] { done = true; }), ModelChange::Pending);
    ASSERT_TRUE(controls.poster.run_until([&] { return done; }));
  }

  // Keeps the window's status calls and cuts the seven characters of "status|", which leaves the
  // text and its level, for example "Model changed to: qwen3.5:2b|info".
  QStringList messages() const {
    QStringList out;
    for (const QString& call : window.calls)
      if (call.startsWith(QLatin1String("status|"))) out << call.mid(7);
    return out;
  }

  // The order of these members matters. The engine is built from the server and the files, and the
  // controller from the window, the engine and the controls. Destruction runs the other way round,
  // so the controller goes before everything it refers to.
  LoopbackHttpServer server;
  workspace::FileManager files;
  std::unique_ptr<engine::AIEngine> engine = make_engine();
  FakeWindow window;
  FakeModelControls controls;
  SettingsController controller{window, engine.get(), &controls};
};

// ---------------------------------------------------------------------------
// The model menu

TEST_F(SettingsControllerTest, ModelMenuFromTheLocalServerAndTheDiscoveredModels) {
  struct Row {
    const char* why;
    std::optional<std::string> listing;  // none: the server fails
    ordered_json discovered;
    QString selection;
    QStringList entries;
    QString selected;
  };
  // In the third row llama3:8b comes from both the server and the discovered models, and
  // deepseek-chat is discovered twice, yet each shows once. The deepseek entry carries its
  // provider prefix while kimi-k2.5 stands bare. A failing server and an empty listing lead to the
  // same menu, with Auto Model alone.
  const std::vector<Row> rows = {
      {"no server and nothing discovered", std::nullopt, ordered_json::object(), "Loading...", {"Auto Model"},
       "Auto Model"},
      {"nothing listed", tags({}), ordered_json::object(), "Loading...", {"Auto Model"}, "Auto Model"},
      {"local models, then the discovered ones, each once",
       tags({"qwen3:8b", "llama3:8b"}),
       {{"deepseek", {"deepseek-chat", "deepseek-chat"}}, {"ollama", {"llama3:8b"}}, {"kimi", {"kimi-k2.5"}}},
       "Loading...",
       {"Auto Model", "qwen3:8b", "llama3:8b", "deepseek:deepseek-chat", "kimi-k2.5"},
       "Auto Model"},
      {"a listed selection stays", tags({"qwen3:8b"}), ordered_json::object(), "qwen3:8b",
       {"Auto Model", "qwen3:8b"}, "qwen3:8b"},
      {"a selection no longer listed becomes Auto Model", tags({"qwen3:8b"}), ordered_json::object(), "phi4",
       {"Auto Model", "qwen3:8b"}, "Auto Model"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    server.route("GET", "/api/tags",
                 row.listing ? ScriptedReply::json(*row.listing) : ScriptedReply::json("{\"error\": \"down\"}", 500));
    config::set_setting("provider_models", row.discovered);
    controls.pick(row.selection);
    controls.calls.clear();
    QStringList shown;
    bool done = false;
    ASSERT_TRUE(controller.load_models([&](const QStringList& entries) {
      shown = entries;
      done = true;
    }));
    // The poster has not run since the load began, so this holds even if the worker already has
    // its reply: the list reaches the menu only through the poster.
    EXPECT_EQ(controls.menu_text, row.selection) << "the menu keeps its text until the list arrives";
    ASSERT_TRUE(controls.poster.run_until([&] { return done; }));
    EXPECT_EQ(test::texts(shown), test::texts(row.entries));
    EXPECT_EQ(test::texts(controls.entries), test::texts(row.entries));
    EXPECT_EQ(controls.menu_text, row.selected);
    EXPECT_EQ(controls.selected_model(), row.selected);
  }
}

TEST_F(SettingsControllerTest, OnlyTheNewestOfOverlappingLoadsIsShown) {
  auto gate = std::make_shared<Gate>();
  server.route("GET", "/api/tags", [&](const test::RecordedRequest&) {
    gate->wait();
    return ScriptedReply::json(tags({"old"}));
  });
  int first_done = 0;
  ASSERT_TRUE(controller.load_models([&](const QStringList&) { ++first_done; }));
  // The first request must be inside the gated handler before the route is replaced. Otherwise it
  // could be answered by the new route, and the two loads would no longer differ.
  ASSERT_TRUE(gate->wait_for_caller());
  server.route("GET", "/api/tags", ScriptedReply::json(tags({"new"})));
  bool second_done = false;
  ASSERT_TRUE(controller.load_models([&](const QStringList&) { second_done = true; }));
  ASSERT_TRUE(controls.poster.run_until([&] { return second_done; }));
  // The older reply is let go only after the newer list is shown. Ending the workers and then
  // draining the poster gives the late result every chance to land, so a count of 0 means it was
  // dropped and not merely still on its way.
  gate->open();
  controls.workers.stop_all();
  controls.poster.run_all();
  EXPECT_EQ(first_done, 0);
  EXPECT_EQ(test::texts(controls.entries), test::texts({"Auto Model", "new"}));
}

// ---------------------------------------------------------------------------
// Changes to a named model

TEST_F(SettingsControllerTest, ANamedModelBecomesTheEngineModelWithTheRecommendedPairWhenOneIsMissing) {
  config::set_runtime_provider_api_key(QStringLiteral("deepseek"), QStringLiteral("lent"), 7);
  // The stored pair is now incomplete, with a context length of 8192 and no max tokens. The change
  // then writes the recommended 16000 and 4096 together instead of joining 8192 to a recommended
  // maximum.
  config::set_model_context_length(QStringLiteral("qwen3.5:2b"), 8192);  // no max tokens stored
  controls.pick(QStringLiteral("qwen3.5:2b"));
  // The blanks around the name are trimmed before it is used: the engine, the limit maps and the
  // message all show the bare name.
  EXPECT_EQ(controller.on_model_change(QStringLiteral(" qwen3.5:2b ")), ModelChange::Applied);
  EXPECT_EQ(engine->model_name(), QStringLiteral("qwen3.5:2b"));
  EXPECT_EQ(config::get_runtime_provider_api_key_id(QStringLiteral("deepseek")), std::nullopt) << "keys dropped";
  EXPECT_EQ(stored("model_context_lengths", "qwen3.5:2b"), 16000) << "the stored half is replaced too";
  EXPECT_EQ(stored("model_max_tokens", "qwen3.5:2b"), 4096);
  EXPECT_TRUE(controls.calls.contains(QStringLiteral("limits|qwen3.5:2b")));
  EXPECT_EQ(messages().last(), QStringLiteral("Model changed to: qwen3.5:2b|info"));

  // Both halves stored: kept as they are; ai_model follows.
  config::set_model_context_length(QStringLiteral("deepseek:deepseek-chat"), 32768);
  config::set_model_max_tokens(QStringLiteral("deepseek:deepseek-chat"), 2048);
  controls.pick(QStringLiteral("deepseek:deepseek-chat"));
  controller.on_model_change(QStringLiteral("deepseek:deepseek-chat"));
  EXPECT_EQ(stored("model_context_lengths", "deepseek:deepseek-chat"), 32768);
  EXPECT_EQ(stored("model_max_tokens", "deepseek:deepseek-chat"), 2048);
  EXPECT_EQ(setting("ai_model"), "deepseek:deepseek-chat");
  // A name of blanks only is empty once trimmed. The change is ignored and the engine keeps the
  // model it had.
  EXPECT_EQ(controller.on_model_change(QStringLiteral("   ")), ModelChange::Ignored);
  EXPECT_EQ(engine->model_name(), QStringLiteral("deepseek:deepseek-chat"));
}

TEST_F(SettingsControllerTest, AChangeDuringAChangeIsIgnored) {
  auto gate = std::make_shared<Gate>();
  controls.service->set(Answer{std::nullopt, false, gate});
  controls.pick(kAuto);
  bool done = false;
  ASSERT_EQ(controller.on_model_change(kAuto, [&] { done = true; }), ModelChange::Pending);
  // Once the service has a caller waiting at the gate, the transition is certain to be under way,
  // so the second change below cannot slip in before it.
  ASSERT_TRUE(gate->wait_for_caller());
  test::NamedLogCapture log("ui.settings_controller");
  EXPECT_EQ(controller.on_model_change(QStringLiteral("llama3:8b")), ModelChange::Ignored);
  EXPECT_TRUE(log.contains("Model change ignored during in-progress transition: llama3:8b"));
  EXPECT_EQ(engine->model_name(), QStringLiteral("qwen3.5:2b"));
  gate->open();
  ASSERT_TRUE(controls.poster.run_until([&] { return done; }));
  // The flag must be down by the time the completion callback has run, or the change that follows,
  // to the same name that was just refused, would be ignored as well.
  EXPECT_FALSE(controller.model_change_in_progress());
  controls.pick(QStringLiteral("llama3:8b"));
  EXPECT_EQ(controller.on_model_change(QStringLiteral("llama3:8b")), ModelChange::Applied);
  EXPECT_EQ(engine->model_name(), QStringLiteral("llama3:8b"));
}

// ---------------------------------------------------------------------------
// Auto Model

TEST_F(SettingsControllerTest, TheConfigurationsPrefixDecidesWhoseKeyIsAskedFor) {
  struct Row {
    const char* model;
    QStringList asked;
  };
  // The provider is taken from the prefix without regard to case, and both gemini and google lead
  // to a request for the google key. For openrouter and azure no key is asked for, and in
  // qwen3:14b the part before the colon is no provider, so that row asks for nothing either.
  const Row rows[] = {
      {"gemini:gemini-2.5-pro", {"google"}}, {"GOOGLE:gemini-2.5-flash", {"google"}},
      {"deepseek:deepseek-chat", {"deepseek"}}, {"openrouter:openai/gpt-4o", {}},
      {"azure:gpt-4o", {}}, {"qwen3:14b", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    // A fresh service for each row starts with an empty list of key requests, so the list compared
    // below holds this row's requests alone. The controller reaches the service through the
    // controls, which is why replacing it there is enough.
    controls.service = std::make_shared<FakeAutoModelService>();
    controls.service->set(config_answer({{"default_model", row.model}}));
    pick_auto_model();
    EXPECT_EQ(test::texts(controls.service->key_requests()), test::texts(row.asked));
  }
}

TEST_F(SettingsControllerTest, ALentKeyBecomesTheRuntimeKeyAndIsWrittenNowhere) {
  const QString key = QStringLiteral("sk-lent-7f3a9c1e5b");
  controls.service->set(config_answer({{"default_model", "gemini:gemini-2.5-pro"}, {"default_context_length", 1000000},
                                       {"default_max_tokens", 8192}, {"default_temperature", 0.2}}));
  controls.service->lend(QStringLiteral("google"), key, 42);
  // The captures have to be in place before the change, since a line logged earlier would escape
  // the search for the key further down. The default logger is captured too, for lines that go to
  // neither of the two named loggers.
  test::NamedLogCapture controller_log("ui.settings_controller");
  test::NamedLogCapture settings_log("core.settings");
  test::NamedLogCapture root_log(spdlog::default_logger());
  pick_auto_model();

  EXPECT_EQ(config::get_effective_provider_api_key(QStringLiteral("google")), key);
  EXPECT_EQ(config::get_runtime_provider_api_key_id(QStringLiteral("google")), 42);
  EXPECT_EQ(engine->model_name(), QStringLiteral("gemini:gemini-2.5-pro"));
  EXPECT_EQ(setting("ai_model"), "gemini:gemini-2.5-pro");
  // The configuration's limits are stored twice, under the resolved model and under the menu
  // entry, so that both names give the same numbers.
  EXPECT_EQ(stored("model_context_lengths", "gemini:gemini-2.5-pro"), 1000000);
  EXPECT_EQ(stored("model_context_lengths", kAuto), 1000000);
  EXPECT_EQ(setting("remote_auto_model_temperature"), 0.2);
  EXPECT_TRUE(controller_log.contains("Runtime provider key enabled for Auto Model provider: google"));
  EXPECT_EQ(messages().last(), QStringLiteral("Auto Model selected - using model profile: gemini:gemini-2.5-pro|info"));
  EXPECT_TRUE(controls.calls.contains(QStringLiteral("limits|Auto Model")));
  EXPECT_TRUE(controls.calls.contains(QStringLiteral("controls|Auto Model")));

  // Neither a file of the application folder nor a log line holds the key.
  const QByteArray needle = key.toUtf8();
  // Walks the whole application folder, hidden files included. A file that cannot be opened ends
  // the test, because an unread file would prove nothing about the key.
  QDirIterator it(qEnvironmentVariable("ZELO_HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  int files_read = 0;
  while (it.hasNext()) {
    QFile file(it.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << it.filePath().toStdString();
    EXPECT_FALSE(file.readAll().contains(needle)) << it.filePath().toStdString();
    ++files_read;
  }
  // Guards against an empty walk: with no files found, the loop would pass without having checked
  // anything.
  EXPECT_GT(files_read, 0);
  for (const auto* log : {&controller_log, &settings_log, &root_log})
    EXPECT_FALSE(log->contains(needle.toStdString()));

  // The next change drops it.
  controls.pick(QStringLiteral("qwen3.5:2b"));
  controller.on_model_change(QStringLiteral("qwen3.5:2b"));
  // A missing key and an empty one both count as dropped here, hence the fallback to an empty
  // string.
  EXPECT_EQ(config::get_effective_provider_api_key(QStringLiteral("google")).value_or(QString()), QString());
}

TEST_F(SettingsControllerTest, WithoutAnyKeyTheLocalModelTakesTheConfigurationsLimits) {
  struct Row {
    const char* why;
    bool guest;
    const char* message;
  };
  // Guest mode changes the wording of the notice and the flag in the log line, nothing else: both
  // rows end on the local model with the hosted model's limits, 32000 and 2048, stored for it and
  // for Auto Model.
  const Row rows[] = {
      {"an account's configuration", false, "API key missing for deepseek, using local model: qwen3.5:2b|warning"},
      {"a guest configuration", true,
       "Auto Model guest config only returned model metadata. deepseek key not available, using local model: "
       "qwen3.5:2b|warning"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Without the reset, the limits stored by the first row would satisfy the second row's checks
    // even if the second change stored nothing.
    reset_settings();
    window.calls.clear();
    controls.service->set(config_answer({{"default_model", "deepseek:deepseek-chat"},
                                         {"default_context_length", 32000},
                                         {"default_max_tokens", 2048},
                                         {"default_temperature", 0.35},
                                         {"guest_mode", row.guest}}));
    test::NamedLogCapture log("ui.settings_controller");
    pick_auto_model();
    EXPECT_EQ(engine->model_name(), QStringLiteral("qwen3.5:2b"));
    EXPECT_EQ(stored("model_context_lengths", "qwen3.5:2b"), 32000);
    EXPECT_EQ(stored("model_context_lengths", kAuto), 32000);
    EXPECT_EQ(stored("model_max_tokens", "qwen3.5:2b"), 2048);
    EXPECT_EQ(stored("model_max_tokens", kAuto), 2048);
    EXPECT_EQ(setting("remote_auto_model_temperature"), 0.35);
    EXPECT_EQ(test::texts(messages()), test::texts({row.message})) << "the fallback's notice is not overwritten";
    EXPECT_TRUE(log.contains(std::string("requires deepseek API key but neither local nor remote key is available "
                                         "(guest_mode=") +
                             (row.guest ? "True" : "False") + "). Falling back to local model."));
  }

  // With a saved key the configuration's model stays.
  reset_settings();
  // The service still lends no key, so what differs from the rows above is the saved one. It is
  // enough to keep the hosted model from being replaced by the local one.
  ASSERT_TRUE(config::set_provider_api_key(QStringLiteral("deepseek"), QStringLiteral("sk-saved")));
  test::NamedLogCapture log("ui.settings_controller");
  pick_auto_model();
  EXPECT_EQ(engine->model_name(), QStringLiteral("deepseek:deepseek-chat"));
  EXPECT_TRUE(log.contains("Auto Model remote key unavailable for deepseek; using persisted local key as fallback"));
}

TEST_F(SettingsControllerTest, TheConfigurationsNumbersAreNormalised) {
  // The temperature to fall back on when the configuration gives none that can be used. It lies
  // apart from every value that clamping or rounding yields in the rows below, so the two cases
  // cannot be mistaken for each other.
  config::set_setting("ai_temperature", 0.7);
  struct Row {
    ordered_json config;
    double temperature;
    int64_t context;
    int64_t max_tokens;
  };
  // Temperatures are held between 0 and 1 and rounded to two places: 1.7 becomes 1.0, -0.2 becomes
  // 0.0 and 0.456 becomes 0.46. Limits may come as text, so "65536" is read as a number, and
  // 1024.9 is cut to 1024. What cannot be read, such as "lots" or null, gives way to the
  // recommended 16000 and 4096.
  const Row rows[] = {
      {{{"default_temperature", 1.7}}, 1.0, 16000, 4096},
      {{{"default_temperature", -0.2}}, 0.0, 16000, 4096},
      {{{"default_temperature", 0.456}}, 0.46, 16000, 4096},
      {{{"default_temperature", "warm"}}, 0.7, 16000, 4096},  // ai_temperature
      {{{"default_context_length", "lots"}, {"default_max_tokens", nullptr}}, 0.7, 16000, 4096},
      {{{"default_context_length", "65536"}, {"default_max_tokens", 1024.9}}, 0.7, 65536, 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.config.dump());
    ordered_json config = row.config;
    // This name needs no provider key, so no row can end in the local fallback and have its
    // numbers stored under another model.
    config["default_model"] = "qwen3:14b";
    controls.service->set(config_answer(config));
    pick_auto_model();
    EXPECT_EQ(setting("remote_auto_model_temperature").get<double>(), row.temperature);
    EXPECT_EQ(stored("model_context_lengths", "qwen3:14b"), row.context);
    EXPECT_EQ(stored("model_max_tokens", kAuto), row.max_tokens);
  }
}

TEST_F(SettingsControllerTest, AStalledEmptyOrBrokenServiceGivesTheLocalFallbackWhileTheUiThreadAnswers) {
  // Only half of the pair is stored, as in the test of a named model, but here the 65536 is kept:
  // the fallback takes over the local model's own context length for Auto Model and does not put
  // the recommended 16000 in its place.
  config::set_model_context_length(QStringLiteral("qwen3.5:2b"), 65536);
  struct Row {
    const char* why;
    Answer answer;
    const char* log_line;
  };
  auto stall = std::make_shared<Gate>();
  const Row rows[] = {
      {"no configuration (an error status, a time-out)", Answer{std::nullopt, false, stall},
       "warning|Remote config failed, using local fallback"},
      {"an empty configuration", config_answer(ordered_json::object()),
       "warning|Remote config failed, using local fallback"},
      {"an answer that is no JSON", Answer{std::nullopt, true, nullptr},
       "error|Remote config fetch failed: Expecting value: line 1 column 1 (char 0), using local fallback"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The engine already starts on the fallback model. Moving it elsewhere first means the check
    // below can pass only if the fallback really set the name.
    engine->set_model_name(QStringLiteral("something-else"));
    window.calls.clear();
    controls.service->set(row.answer);
    test::NamedLogCapture log("ui.settings_controller");
    controls.pick(kAuto);
    bool done = false;
    ASSERT_EQ(controller.on_model_change(kAuto, [&] { done = true; }), ModelChange::Pending);
    if (row.answer.stall) {
      // The request hangs on its worker; the UI thread has nothing to wait for.
      ASSERT_TRUE(row.answer.stall->wait_for_caller());
      // With the request held at the gate, draining the poster returns at once and leaves the
      // change unfinished. This shows that the call to the service sits on a worker and does not
      // block the thread that runs the window.
      controls.poster.run_all();
      EXPECT_FALSE(done);
      EXPECT_TRUE(controller.model_change_in_progress());
      row.answer.stall->open();
    }
    ASSERT_TRUE(controls.poster.run_until([&] { return done; }));
    EXPECT_EQ(engine->model_name(), QStringLiteral("qwen3.5:2b"));
    EXPECT_EQ(stored("model_context_lengths", kAuto), 65536) << "the local model's own limits";
    EXPECT_EQ(test::texts(messages()), test::texts({"Auto Model selected - using local default: qwen3.5:2b|info"}));
    EXPECT_TRUE(log.contains(row.log_line)) << row.log_line;
  }
}

// The service's address is one the account token may not go to: the
// service gives nothing, and the fallback's notice says why, as a warning
// (asking again will not help), instead of the plain local-default line.
TEST_F(SettingsControllerTest, ARefusedServiceAddressIsNamedInTheFallbacksNotice) {
  const QString why = QStringLiteral("the model-configuration service address must use https");
  controls.service->set(Answer{std::nullopt, false, nullptr});
  controls.service->refuse_address(why);
  pick_auto_model();
  EXPECT_EQ(engine->model_name(), QStringLiteral("qwen3.5:2b"));
  EXPECT_EQ(test::texts(messages()),
            test::texts({"Auto Model: " + why + "; using local default: qwen3.5:2b|warning"}));
  // A lent key would be asked of the same service, so a refused address has to rule out that
  // request along with the configuration.
  EXPECT_TRUE(controls.service->key_requests().isEmpty()) << "no key is asked of a refused service";
}

TEST_F(SettingsControllerTest, RemoteAutoModelSwitchedOffUsesTheLocalModel) {
  config::set_setting("remote_auto_model_enabled", false);
  config::set_setting("ai_model", "");
  pick_auto_model();
  // With the remote side switched off the service is not even contacted, though the change still
  // reports Pending and ends through the poster, as the helper requires. The notice says "local
  // model" here, where a failed configuration gives "local default".
  EXPECT_EQ(controls.service->config_requests(), 0);
  EXPECT_EQ(engine->model_name(), QStringLiteral("qwen3.5:2b"));
  EXPECT_EQ(test::texts(messages()), test::texts({"Auto Model selected - using local model: qwen3.5:2b|info"}));
}

TEST_F(SettingsControllerTest, TheLocalFallbackIsNeverAHostedModelWithoutAKeyOfItsOwn) {
  // ai_model follows the model in effect: after a turn on a lent key it
  // names the hosted model.
  config::set_setting("ai_model", "deepseek:deepseek-chat");
  // No deepseek key is lent or saved at this point, so the hosted name in ai_model is passed over
  // and the engine ends on qwen3.5:2b.
  pick_auto_model();
  EXPECT_EQ(engine->model_name(), QStringLiteral("qwen3.5:2b"));

  config::set_setting("ai_model", "openai:gpt-4o");
  ASSERT_TRUE(config::set_provider_api_key(QStringLiteral("openai"), QStringLiteral("sk-own")));
  pick_auto_model();
  EXPECT_EQ(engine->model_name(), QStringLiteral("openai:gpt-4o")) << "the user's own key serves";
}

TEST_F(SettingsControllerTest, ATurnsRefreshShowsNothingAndAppliesOnlyUnderAutoModel) {
  controls.service->set(config_answer({{"default_model", "qwen3:14b"}}));
  controls.pick(kAuto);
  // Unlike a model change, the refresh works on the calling thread and returns the name of the
  // model in effect, so the engine can be checked straight after it without driving the poster.
  EXPECT_EQ(controller.refresh_auto_model_runtime(), QStringLiteral("qwen3:14b"));
  EXPECT_EQ(controls.poster.pending(), 0u) << "announce and apply_ui off: nothing for the UI thread";
  EXPECT_EQ(engine->model_name(), QStringLiteral("qwen3:14b"));

  controls.pick(QStringLiteral("llama3:8b"));
  controller.on_model_change(QStringLiteral("llama3:8b"));
  EXPECT_EQ(controller.refresh_auto_model_runtime(), QStringLiteral("llama3:8b"))
      << "a refresh while a named model is selected changes nothing";
  EXPECT_EQ(engine->model_name(), QStringLiteral("llama3:8b"));
}

// The older selector handlers reach the toolbar's limit menus; the
// failures of a menu become their messages.
TEST_F(SettingsControllerTest, TheOlderSelectorHandlersDriveTheLimitMenus) {
  controls.pick(QStringLiteral("qwen3:8b"));
  struct Row {
    std::function<void()> run;
    QStringList calls;
  };
  // The two apply calls use the model they are given, llama3:8b, while the others use the one
  // selected in the menu, qwen3:8b. A choice is passed to its menu first and the menu is refreshed
  // afterwards, so the order of the recorded calls matters.
  const std::vector<Row> rows = {
      {[&] { controller.apply_context_selector_for_model(QStringLiteral("llama3:8b")); }, {"context|llama3:8b"}},
      {[&] { controller.apply_max_tokens_selector_for_model(QStringLiteral("llama3:8b")); },
       {"max_tokens|llama3:8b"}},
      {[&] { controller.on_context_length_change_combined(QStringLiteral("32K")); },
       {"choose_context|32K", "context|qwen3:8b"}},
      {[&] { controller.on_max_tokens_change_combined(QStringLiteral("512")); },
       {"choose_max_tokens|512", "max_tokens|qwen3:8b"}},
      {[&] { controller.update_context_length_display(); }, {"context|qwen3:8b"}},
      {[&] { controller.update_max_tokens_display(); }, {"max_tokens|qwen3:8b"}},
  };
  for (const auto& row : rows) {
    controls.calls.clear();
    row.run();
    EXPECT_EQ(controls.calls, row.calls);
  }
  EXPECT_TRUE(messages().isEmpty());

  // From here on a choice fails with "menu gone". The controller has to turn that into an error
  // message of its own for each menu instead of letting the failure reach its caller.
  controls.choice_fails = true;
  controller.on_context_length_change_combined(QStringLiteral("8K"));
  controller.on_max_tokens_change_combined(QStringLiteral("8K"));
  EXPECT_EQ(messages(),
            (QStringList{"Context change error: menu gone|error", "Max tokens change error: menu gone|error"}));

  // Without the model controls there is nothing to drive.
  SettingsController alone{window, engine.get(), nullptr};
  controls.calls.clear();
  alone.on_context_length_change_combined(QStringLiteral("8K"));
  alone.update_max_tokens_display();
  EXPECT_TRUE(controls.calls.isEmpty());
  EXPECT_EQ(SettingsController::get_max_tokens_labels().first(), QStringLiteral("256"));
  // Labels count in units of 1024, so 32768 tokens are 32 times 1024 and read "32K".
  EXPECT_EQ(SettingsController::context_tokens_to_label(32768), QStringLiteral("32K"));
}

// ---------------------------------------------------------------------------
// Races (also run under ThreadSanitizer)

class SettingsControllerConcurrentTest : public SettingsControllerTest {};

TEST_F(SettingsControllerConcurrentTest, ATurnsRefreshRacingAChangeToANamedModelEndsOnTheNamedModel) {
  auto gate = std::make_shared<Gate>();
  controls.service->set(Answer{ordered_json{{"default_model", "qwen3:14b"}}, false, gate});
  controls.pick(kAuto);
  QString turn_model;
  common::OwnedThread turn("turn", [&](const common::StopEvent&) { turn_model = controller.refresh_auto_model_runtime(); });
  // By now the refresh has seen Auto Model selected and is held at the service. Changing the menu
  // earlier could let it see the named model at once, and there would be no race to test.
  ASSERT_TRUE(gate->wait_for_caller());
  controls.pick(QStringLiteral("llama3:8b"));
  EXPECT_EQ(controller.on_model_change(QStringLiteral("llama3:8b")), ModelChange::Applied)
      << "the change does not wait for the service";
  gate->open();
  turn.stop_and_join();
  // The thread writes turn_model, so it is read only after the join. The refresh gives up its own
  // qwen3:14b and returns the model the user chose meanwhile.
  EXPECT_EQ(turn_model, QStringLiteral("llama3:8b"));
  EXPECT_EQ(engine->model_name(), QStringLiteral("llama3:8b"));
  EXPECT_EQ(setting("ai_model"), "llama3:8b");
  // The overtaken configuration leaves no trace in the limits either: 0 means no entry was written
  // for its model.
  EXPECT_EQ(stored("model_context_lengths", "qwen3:14b"), 0);
}

TEST_F(SettingsControllerConcurrentTest, AnOlderAutoModelResultNeverOverridesANewerRefresh) {
  auto gate = std::make_shared<Gate>();
  // Queued answers are handed out before the standing one. The change, which asks first, gets
  // qwen3:14b and is held, and the turn's refresh then gets phi4 at once.
  controls.service->queue(Answer{ordered_json{{"default_model", "qwen3:14b"}}, false, gate});
  controls.service->set(config_answer({{"default_model", "phi4"}}));
  controls.pick(kAuto);
  bool done = false;
  ASSERT_EQ(controller.on_model_change(kAuto, [&] { done = true; }), ModelChange::Pending);
  ASSERT_TRUE(gate->wait_for_caller());
  QString turn_model;
  common::OwnedThread turn("turn", [&](const common::StopEvent&) { turn_model = controller.refresh_auto_model_runtime(); });
  // The newer refresh is finished before the older answer is released, so the older result arrives
  // last. It must be dropped for its age and not win by being the latest to write.
  turn.stop_and_join();
  EXPECT_EQ(turn_model, QStringLiteral("phi4"));
  gate->open();
  ASSERT_TRUE(controls.poster.run_until([&] { return done; }));
  EXPECT_EQ(engine->model_name(), QStringLiteral("phi4"));
  EXPECT_EQ(setting("ai_model"), "phi4");
}

// Signing out starts a resolution while a turn's own is on its way: the
// turn's is dropped, and the turn goes on with the model the newer one
// sets, never with the one it replaces.
TEST_F(SettingsControllerConcurrentTest, ATurnsRefreshOvertakenByANewerOneGoesOnWithItsModel) {
  auto turn_gate = std::make_shared<Gate>();
  auto account_gate = std::make_shared<Gate>();
  controls.service->queue(Answer{ordered_json{{"default_model", "account-pick:3b"}}, false, turn_gate});
  controls.service->queue(Answer{ordered_json{{"default_model", "phi4"}}, false, account_gate});
  controls.pick(kAuto);
  QString turn_model;
  common::OwnedThread turn("turn", [&](const common::StopEvent&) { turn_model = controller.refresh_auto_model_runtime(); });
  // The answers are queued in order, so the turn has to take its own before the account thread
  // asks. This wait also settles which of the two resolutions is the newer.
  ASSERT_TRUE(turn_gate->wait_for_caller());
  common::OwnedThread account("account", [&](const common::StopEvent&) {
    controller.refresh_auto_model_runtime(false, true, true);
  });
  ASSERT_TRUE(account_gate->wait_for_caller());
  // The turn's answer is released first, which can leave it with a result while the newer
  // resolution is still running. It may not return account-pick:3b then, but has to wait for phi4.
  turn_gate->open();
  account_gate->open();
  turn.stop_and_join();
  account.stop_and_join();
  EXPECT_EQ(turn_model, QStringLiteral("phi4"));
  EXPECT_EQ(engine->model_name(), QStringLiteral("phi4"));
  EXPECT_EQ(setting("ai_model"), "phi4");
}

// Three resolutions overlapping: the two overtaken ones wait only for the
// newest, never for each other, and both go on with its model.
TEST_F(SettingsControllerConcurrentTest, TwoOvertakenRefreshesWaitOnlyForTheNewest) {
  test::NamedLogCapture log("ui.settings_controller");
  std::vector<std::shared_ptr<Gate>> gates;
  for (const char* model : {"first:1b", "second:2b", "newest:3b"}) {
    gates.push_back(std::make_shared<Gate>());
    controls.service->queue(Answer{ordered_json{{"default_model", model}}, false, gates.back()});
  }
  controls.pick(kAuto);
  QString models[3];
  std::vector<std::unique_ptr<common::OwnedThread>> refreshes;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // Each thread writes its own element of models, and the array is read only after all three are
    // joined.
    refreshes.push_back(std::make_unique<common::OwnedThread>(
        "refresh", [&, i](const common::StopEvent&) { models[i] = controller.refresh_auto_model_runtime(); }));
    // Waiting here before starting the next refresh fixes their age: each takes the answer meant
    // for it, and the third is the newest.
    ASSERT_TRUE(gates[i]->wait_for_caller());
  }
  // The gates open from oldest to newest, so the overtaken refreshes can finish with the service
  // while the newest is still busy. If they waited for each other, the log line checked below
  // would tell.
  for (auto& gate : gates) gate->open();
  for (auto& refresh : refreshes) refresh->stop_and_join();
  for (const QString& model : models) EXPECT_EQ(model, QStringLiteral("newest:3b"));
  EXPECT_FALSE(log.contains("has not ended")) << "an overtaken refresh waited for another overtaken one";
}

TEST_F(SettingsControllerConcurrentTest, RepeatedRacesAlwaysEndOnTheUsersLastChoice) {
  // No gate holds the service here, so the scheduler decides how the refresh and the change
  // interleave, and repeating it reaches different orders. The names carry the round's number, so
  // a model left from an earlier round cannot satisfy a later check.
  for (int i = 0; i < 25; ++i) {
    const QString remote = QStringLiteral("remote-%1").arg(i);
    const QString chosen = QStringLiteral("chosen-%1").arg(i);
    controls.service->set(config_answer({{"default_model", remote.toStdString()}}));
    controls.pick(kAuto);
    common::OwnedThread turn("turn", [&](const common::StopEvent&) { controller.refresh_auto_model_runtime(); });
    controls.pick(chosen);
    controller.on_model_change(chosen);
    // The refresh may still be running when the change returns. Joining it first means the checks
    // see the final state, after any late write it might have made.
    turn.stop_and_join();
    ASSERT_EQ(engine->model_name(), chosen) << i;
    ASSERT_EQ(setting("ai_model"), chosen.toStdString()) << i;
  }
}

}  // namespace
}  // namespace zelo::ui::controllers
