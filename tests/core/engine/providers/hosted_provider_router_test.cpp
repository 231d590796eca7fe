// Routing by model name through the engine, and the usage reports of keys
// lent by the model-configuration service.
#include <gtest/gtest.h>

#include "core/common/held_secrets.h"

#include "../engine_fixture.h"
#include "core/engine/providers/hosted_provider_router.h"
#include "core/engine/providers/openai_provider.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/usage_reporter.h"
#include "provider_fixture.h"

namespace zelo::engine::providers {

namespace {
// Checks how a model name selects a hosted provider or the local server, and when the use of a
// lent key is reported. Fake adapters log their calls into one vector owned by the fixture and a
// recording reporter keeps the reports, so a test can run the engine and then look at both. The
// router treats a key as lent when the settings hold a runtime key id for that provider, which
// tests set before the call. The later fixture puts the OpenAI adapter behind the router, with its
// own loopback server, to check real requests and error texts.
struct Call {
  QString provider;
  QString model;
  bool stream = false;
  ModelMessages messages;
  ordered_json options;
};

// An adapter that answers from a script and records each call.
class FakeAdapter final : public ProviderAdapter {
 public:
  // The address is only there to satisfy the base class, as both chat methods answer from members.
  // The calls pointer is borrowed, so the vector must outlive the adapter.
  FakeAdapter(const QString& id, std::vector<Call>* calls)
      : ProviderAdapter(id, id, {}, QStringLiteral("http://127.0.0.1:9")), calls_(calls) {}

  std::optional<QString> chat_text(const ModelMessages& messages, const QString& raw_model,
                                   const ordered_json& options, const common::StopEvent&) override {
    // The call is recorded before the failure check, so a failing call is still counted.
    calls_->push_back({provider_id(), raw_model, false, messages, options});
    if (fail) throw ProviderError(QStringLiteral("%1 failed").arg(provider_id()));
    return QStringLiteral("reply of ") + provider_id();
  }
  std::unique_ptr<ChatStream> chat_stream(const ModelMessages& messages, const QString& raw_model,
                                          const ordered_json& options, const common::StopEvent&) override {
    calls_->push_back({provider_id(), raw_model, true, messages, options});
    // This fails before any stream exists, which is a set-up failure. A failure in the middle of
    // reading is scripted with throw_after.
    if (fail) throw ProviderError(QStringLiteral("%1 failed").arg(provider_id()));
    // The stream takes its own copy of the records, so a test can change them for the next call
    // without touching a stream already handed out.
    return std::make_unique<Scripted>(records, throw_after);
  }
  // The id in the name shows which adapter answered a listing.
  QStringList list_models(const common::StopEvent* = nullptr) override { return {provider_id() + "-model"}; }

  bool fail = false;
  std::vector<ChatStreamChunk> records = {ChatStreamChunk::text("a"), ChatStreamChunk::final_record("stop")};
  bool throw_after = false;  // fail once the records are read

 protected:
  // An empty result is enough, because chat_text and chat_stream are both replaced above and
  // neither asks for a prepared call.
  PreparedCall prepare_call(const ModelMessages&, const QString&, const ordered_json&, bool) override { return {}; }

 private:
  class Scripted final : public ChatStream {
   public:
    Scripted(std::vector<ChatStreamChunk> records, bool throw_after)
        : records_(std::move(records)), throw_after_(throw_after) {}
    // Hands out the records in order. Once they are used up, each further read throws if
    // throw_after is set and otherwise reports the end; the index stays put, so the outcome
    // repeats.
    std::optional<ChatStreamChunk> next() override {
      if (i_ < records_.size()) return records_[i_++];
      if (throw_after_) throw std::runtime_error("connection reset");
      return std::nullopt;
    }

   private:
    std::vector<ChatStreamChunk> records_;
    bool throw_after_;
    size_t i_ = 0;
  };
  std::vector<Call>* calls_;
};

class RecordingReporter final : public UsageReporter {
 public:
  // The report is stored before the throw, so even a failing reporter shows what it was told.
  bool report_usage(const QString& model, int64_t key_id, bool success) override {
    reports.push_back({model, key_id, success});
    if (fail) throw std::runtime_error("service down");
    return true;
  }
  struct Report {
    QString model;
    int64_t key_id;
    bool success;
    bool operator==(const Report&) const = default;
  };
  std::vector<Report> reports;
  bool fail = false;
};

}  // namespace

TEST(ProviderRouteTest, ModelNamesTable) {
  // The text before the first colon must be a provider id, in any case; the rest is the model,
  // later colons included, so "deepseek:deepseek-chat:beta" gives "deepseek-chat:beta". Without a
  // colon, the start of the name decides. A colon after anything else means a local name, which is
  // why "deepseek-coder" is routed but "deepseek-coder:6.7b" is not. The model part keeps its
  // case, and "azure:" is routed with an empty model.
  struct Case {
    const char* name;
    std::optional<ProviderRoute> route;
  } cases[] = {
      {"anthropic:claude-x", ProviderRoute{"anthropic", "claude-x"}},
      {"claude-x", ProviderRoute{"anthropic", "claude-x"}},
      {"Anthropic: claude-x ", ProviderRoute{"anthropic", "claude-x"}},
      {"openrouter:openai/gpt-4o", ProviderRoute{"openrouter", "openai/gpt-4o"}},
      {"azure:my-deployment", ProviderRoute{"azure", "my-deployment"}},
      {"azure:", ProviderRoute{"azure", ""}},
      {"deepseek:deepseek-chat:beta", ProviderRoute{"deepseek", "deepseek-chat:beta"}},
      {"deepseek-coder", ProviderRoute{"deepseek", "deepseek-coder"}},
      {"Moonshot-V1-8K", ProviderRoute{"kimi", "Moonshot-V1-8K"}},
      {"GPT-4o", ProviderRoute{"openai", "GPT-4o"}},
      {"o1-preview", ProviderRoute{"openai", "o1-preview"}},
      {"gemini-1.5-pro", ProviderRoute{"google", "gemini-1.5-pro"}},
      {"grok-3", ProviderRoute{"xai", "grok-3"}},
      {"o4-mini", std::nullopt},  // no bare prefix for o4
      {"gpt4", std::nullopt},
      {"deepseek-coder:6.7b", std::nullopt},  // "deepseek-coder" is no provider
      {"qwen3.5:2b", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(route_model_name(c.name), c.route) << c.name;
}

class RouterThroughEngineTest : public test::EngineTest {
 protected:
  // Each hosted id gets a fake, kept in adapters as the same object the router holds, so a test
  // can change its script between calls. The local server answers "local", which tells the two
  // destinations apart.
  void SetUp() override {
    EngineTest::SetUp();
    for (const QString& id : hosted_provider_ids()) {
      auto adapter = std::make_shared<FakeAdapter>(id, &calls);
      adapters[id] = adapter;
      router->add_adapter(adapter);
    }
    server.route("POST", "/api/chat", ScriptedReply::json(R"({"message":{"content":"local"}})"));
  }
  std::unique_ptr<AIEngine> engine_for(const QString& model) {
    EngineDependencies deps;
    deps.provider_router = router;
    return make_engine(model, deps);
  }

  // Declared ahead of the adapters and the router so that it is destroyed after them; each fake
  // holds a raw pointer to it.
  std::vector<Call> calls;
  std::map<QString, std::shared_ptr<FakeAdapter>> adapters;
  std::shared_ptr<test::FakeProviderSettings> keys = std::make_shared<test::FakeProviderSettings>();
  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
  // Must stay below keys and reporter. Members are initialised in the order they are declared, and
  // the router is built from those two.
  std::shared_ptr<HostedProviderRouter> router = std::make_shared<HostedProviderRouter>(keys, reporter);
};

TEST_F(RouterThroughEngineTest, EachNameReachesItsProviderOrTheLocalServer) {
  struct Case {
    const char* name;
    const char* provider;  // nullptr: the local server
    const char* model_id;
  } cases[] = {
      {"Anthropic: claude-x", "anthropic", "claude-x"},
      {"openrouter:openai/gpt-4o", "openrouter", "openai/gpt-4o"},
      {"azure:my-deployment", "azure", "my-deployment"},
      {"deepseek:deepseek-chat:beta", "deepseek", "deepseek-chat:beta"},
      {"deepseek-coder", "deepseek", "deepseek-coder"},
      {"o4-mini", nullptr, nullptr},
      {"gpt4", nullptr, nullptr},
      {"deepseek-coder:6.7b", nullptr, nullptr},
      {"qwen3.5:2b", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    calls.clear();
    server.clear_requests();
    auto engine = engine_for(c.name);
    // "mode" is an option for the engine itself and must not reach the adapter; temperature must
    // arrive unchanged.
    const QString reply =
        engine->chat_text(ModelMessages{ModelMessage::user("hi")}, ordered_json{{"mode", "chat"}, {"temperature", 0.4}});
    if (!c.provider) {
      EXPECT_EQ(reply, "local") << c.name;
      EXPECT_TRUE(calls.empty()) << c.name;
      EXPECT_EQ(chat_body()["model"], c.name) << c.name << ": the whole name, colon included";
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(reply, QStringLiteral("reply of ") + c.provider) << c.name;
    EXPECT_EQ(calls[0].provider, c.provider) << c.name;
    EXPECT_EQ(calls[0].model, c.model_id) << c.name;
    EXPECT_EQ(calls[0].options, (ordered_json{{"temperature", 0.4}})) << c.name << ": engine keys removed";
    // The test passes only a user message, so the system message in front was added by the engine
    // before routing.
    EXPECT_EQ(calls[0].messages.front().role, "system") << c.name;
    EXPECT_EQ(server.request_count("/api/chat"), 0u) << c.name;
  }
}

TEST_F(RouterThroughEngineTest, OneReportPerCallWithALentKey) {
  auto engine = engine_for("deepseek-chat");
  engine->chat_text(ModelMessages{ModelMessage::user("x")});
  drain(*engine->chat_stream(ModelMessages{ModelMessage::user("x")}));
  EXPECT_TRUE(reporter->reports.empty()) << "saved keys are never reported";

  // The id alone turns reporting on here, since the fakes never ask for a key.
  keys->runtime_key_ids["deepseek"] = 42;
  engine->chat_text(ModelMessages{ModelMessage::user("x")});
  drain(*engine->chat_stream(ModelMessages{ModelMessage::user("x")}));
  adapters["deepseek"]->fail = true;
  // The engine turns the adapter's exception into reply text, so the caller sees no throw, yet the
  // router must still report the call as failed.
  EXPECT_EQ(engine->chat_text(ModelMessages{ModelMessage::user("x")}),
            "[SYSTEM] AI communication failed: deepseek failed");
  using R = RecordingReporter::Report;
  // Reports carry the provider and the model even though the engine was given the bare name
  // "deepseek-chat".
  EXPECT_EQ(reporter->reports, (std::vector<R>{{"deepseek:deepseek-chat", 42, true},
                                               {"deepseek:deepseek-chat", 42, true},
                                               {"deepseek:deepseek-chat", 42, false}}));
}

TEST_F(RouterThroughEngineTest, StreamReports) {
  keys->runtime_key_ids["openai"] = 7;
  auto engine = engine_for("openai:gpt-4o");
  auto& fake = *adapters["openai"];
  // Clears earlier reports, runs the reader and returns the success flags in order. The length of
  // the result therefore checks how often a report was made as well as what it said.
  auto reports_after = [&](std::function<void()> read) {
    reporter->reports.clear();
    read();
    std::vector<bool> out;
    for (const auto& r : reporter->reports) out.push_back(r.success);
    return out;
  };
  auto stream = [&] { return engine->chat_stream(ModelMessages{ModelMessage::user("x")}); };

  // The stream itself ends normally here; the final record's reason, once trimmed and case folded,
  // makes it a failure.
  fake.records = {ChatStreamChunk::text("a"), ChatStreamChunk::final_record(" ERROR ")};
  EXPECT_EQ(reports_after([&] { drain(*stream()); }), std::vector<bool>{false}) << "reason error in any case";

  fake.records = {ChatStreamChunk::text("a"), ChatStreamChunk::final_record("length")};
  // One read takes the text "a", then the temporary stream is destroyed. Neither a final record
  // nor a failure was seen, so there is nothing to report.
  EXPECT_EQ(reports_after([&] { stream()->next(); }), std::vector<bool>{}) << "a reader that stops early";

  // The records from the step above are still in place: "a", then the final "length", which is
  // reported as a success. The throw on the third read must not add a second report.
  fake.throw_after = true;
  EXPECT_EQ(reports_after([&] { EXPECT_THROW(drain(*stream()), std::runtime_error); }), std::vector<bool>{true})
      << "a failure after the final record reports once";

  // Without a final record the throw is the first outcome the router sees, so it is reported as a
  // failure.
  fake.records = {ChatStreamChunk::text("a")};
  EXPECT_EQ(reports_after([&] { EXPECT_THROW(drain(*stream()), std::runtime_error); }), std::vector<bool>{false})
      << "a failure before it";

  fake.throw_after = false;
  fake.fail = true;
  std::vector<ChatStreamChunk> chunks;
  // No exception is expected this time: the engine turns a failure to open the stream into two
  // chunks, the text and an "error" record.
  EXPECT_EQ(reports_after([&] { chunks = drain(*stream()); }), std::vector<bool>{false}) << "a set-up failure";
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].done_reason.value_or(""), "error");

  reporter->fail = true;
  fake.fail = false;
  // The final record triggers the report, and the reporter throws at that point. The reader must
  // still receive the record and a normal end.
  fake.records = {ChatStreamChunk::final_record("stop")};
  EXPECT_EQ(drain(*stream()).size(), 1u) << "a failing report never fails the call";
}

TEST_F(RouterThroughEngineTest, ListingsThroughTheEngine) {
  // The engine is built for a local model, which shows that listings do not depend on the model it
  // was made for.
  auto engine = engine_for("qwen3.5:2b");
  struct Case {
    std::function<common::Result<QStringList>()> list;
    const char* first;
  } cases[] = {
      {[&] { return engine->list_openai_models(); }, "openai-model"},
      {[&] { return engine->list_xai_models(); }, "xai-model"},
      {[&] { return engine->list_deepseek_models(); }, "deepseek-model"},
      {[&] { return engine->list_kimi_models(); }, "kimi-model"},
      {[&] { return engine->list_azure_deployments(); }, "azure-model"},
      {[&] { return engine->list_openrouter_models(); }, "openrouter-model"},
      {[&] { return engine->list_google_models(); }, "google-model"},
  };
  for (const auto& c : cases) {
    const auto ids = c.list();
    ASSERT_TRUE(ids) << c.first;
    // The whole list is compared, so an id from a second adapter would fail the test too.
    EXPECT_EQ(*ids, QStringList{c.first});
  }
}

// The real adapters behind the engine's default router.
class DefaultRouterTest : public test::EngineTest {
 protected:
  std::shared_ptr<test::FakeProviderSettings> keys = std::make_shared<test::FakeProviderSettings>();
  std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
  // Stands for the hosted service and is separate from the fixture's server, which plays the local
  // one. A test can thus tell where a request went, or that neither got one.
  test::LoopbackHttpServer provider;

  // Only the OpenAI adapter is added to this router, so a call for another hosted provider finds
  // no adapter.
  std::unique_ptr<AIEngine> engine_for(const QString& model) {
    auto router = std::make_shared<HostedProviderRouter>(keys, reporter);
    router->add_adapter(std::make_shared<OpenAIProvider>(ProviderServices{nullptr, keys, nullptr},
                                                         QString::fromStdString(provider.base_url())));
    EngineDependencies deps;
    deps.provider_router = router;
    return make_engine(model, deps);
  }
};

// A model list that names a held key: the ids the engine hands on (to the
// model menu and the settings file) have it masked.
TEST_F(DefaultRouterTest, AListedIdThatNamesAHeldKeyIsMasked) {
  const QString held_key = QStringLiteral("sk-held-LISTED-5d2e8a");
  common::HeldSecretShare held;
  // The published key differs from the saved one used for the request, so masking has to work from
  // the held secrets and not just from the key in use.
  held.publish({held_key});
  keys->saved_keys["openai"] = "sk-saved-openai";
  provider.route("GET", "/v1/models",
                 ScriptedReply::json(R"({"data":[{"id":"gpt-4o"},{"id":"echo-sk-held-LISTED-5d2e8a"}]})"));
  auto engine = engine_for("qwen3.5:2b");
  const auto ids = engine->list_openai_models();
  ASSERT_TRUE(ids) << ids.error().toStdString();
  // The id is kept and only the key inside it is replaced, one star for each of its 21 characters;
  // "echo-" survives.
  EXPECT_EQ(*ids, (QStringList{"gpt-4o", "echo-" + QString(held_key.size(), '*')}));
}

TEST_F(DefaultRouterTest, AMissingKeyIsTheFailureTextAndNothingIsSent) {
  auto engine = engine_for("gpt-4o");
  const QString expected =
      "[SYSTEM] AI communication failed: OpenAI API key not set. Use + Add Models... → OpenAI to save it.";
  EXPECT_EQ(engine->chat_text(ModelMessages{ModelMessage::user("x")}), expected);
  const auto chunks = drain(*engine->chat_stream(ModelMessages{ModelMessage::user("x")}));
  // A stream that cannot start still gives a readable stream: first the same text as the plain
  // call, then a record with the reason "error".
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].content.value_or(""), expected);
  EXPECT_EQ(chunks[1].done_reason.value_or(""), "error");
  EXPECT_TRUE(provider.requests().empty());
  EXPECT_TRUE(server.requests().empty()) << "not sent to the local server either";
  const auto listing = engine->list_openai_models();
  ASSERT_FALSE(listing);
  // Listings return the bare error, without the "[SYSTEM]" prefix or the advice on saving a key.
  EXPECT_EQ(listing.error(), "OpenAI API key not set.");
  // The google adapter was never added to this router, so the error is about the provider and not
  // about a key.
  const auto unknown = engine->list_google_models();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Hosted provider 'google' is not available in this build.");
}

TEST_F(DefaultRouterTest, ALentKeyIsUsedAndReportedOnce) {
  // The second event carries both text and the finish reason, so "lo" must not be lost when the
  // stream ends.
  provider.route("POST", "/v1/chat/completions",
                 ScriptedReply::sse({test::openai_delta("Hel"), test::openai_delta("lo", "stop")}));
  // The two entries do different jobs: the key goes into the Authorization header, and its id into
  // the usage report.
  keys->runtime_keys["openai"] = "sk-lent";
  keys->runtime_key_ids["openai"] = 3;
  auto engine = engine_for("openai:gpt-4o");
  const auto chunks = drain(*engine->chat_stream(ModelMessages{ModelMessage::user("x")}));
  EXPECT_EQ(test::texts_of(chunks), (std::vector<QString>{"Hel", "lo"}));
  EXPECT_EQ(provider.requests().at(0).header("Authorization"), "Bearer sk-lent");
  using R = RecordingReporter::Report;
  EXPECT_EQ(reporter->reports, (std::vector<R>{{"openai:gpt-4o", 3, true}}));
}

TEST_F(DefaultRouterTest, TheEnginesOwnRouterKnowsEveryProvider) {
  const auto router = make_default_provider_router();
  for (const QString& id : hosted_provider_ids()) EXPECT_TRUE(router->adapter(id)) << id.toStdString();
  // No router is passed in, so the engine falls back on its own. The Anthropic key error then
  // shows that the bare "claude-" name reached the hosted adapter.
  auto engine = make_engine("claude-3-opus");
  EXPECT_EQ(engine->chat_text(ModelMessages{ModelMessage::user("x")}),
            "[SYSTEM] AI communication failed: Anthropic API key not set. Use + Add Models... → Anthropic to save it.");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace zelo::engine::providers
