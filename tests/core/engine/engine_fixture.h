#pragma once
// Shared pieces of the engine tests: settings held in a map, and a loopback
// server speaking the local model server's API.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/config/model_limits.h"
#include "core/config/prompt_manager.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "support/loopback_http_server.h"
#include "support/named_log_capture.h"
#include "support/temp_dir.h"

namespace zelo::test {

// A conversation of one user message.
inline engine::ModelMessages ask(const QString& text) { return {engine::ModelMessage::user(text)}; }

// Answers every model in memory with `prefix` and the last message: whole,
// or as two text records and a final "stop". For the suites that run many
// calls at once under ThreadSanitizer, which would otherwise mostly watch
// the test server's own threads.
class EchoRouter final : public engine::ProviderRouter {
 public:
  explicit EchoRouter(QString prefix) : prefix_(std::move(prefix)) {}
  std::optional<engine::ChatReply> try_provider_chat(const QString&, const engine::ModelMessages& messages,
                                                     const nlohmann::ordered_json&, bool stream,
                                                     const common::StopEvent&) override {
    const QString last = messages.empty() ? QString() : messages.back().content;
    engine::ChatReply reply;
    if (!stream) {
      reply.text = prefix_ + last;
      return reply;
    }
    reply.stream = std::make_unique<engine::ChunkListStream>(std::vector<engine::ChatStreamChunk>{
        engine::ChatStreamChunk::text(prefix_), engine::ChatStreamChunk::text(last),
        engine::ChatStreamChunk::final_record(QStringLiteral("stop"))});
    return reply;
  }

 private:
  const QString prefix_;
};

class MapSettingsSource final : public config::SettingsSource {
 public:
  std::optional<config::SettingValue> get(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  config::SettingValue get_all() const override {
    std::lock_guard lock(mutex_);
    config::SettingValue out = config::SettingValue::object();
    for (const auto& [k, v] : values_) out[k] = v;
    return out;
  }
  bool set(const std::string& key, const config::SettingValue& value) override {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, config::SettingValue> values_;
};

// A project folder, settings in a map (installed for the test), a fake
// local model server and prompts read from the built-ins only.
class EngineTest : public TempProjectTest {
 protected:
  void SetUp() override {
    previous_settings_ = config::installed_settings_source();
    settings_ = std::make_shared<MapSettingsSource>();
    config::install_settings_source(settings_);
  }
  void TearDown() override { config::install_settings_source(previous_settings_); }

  void set(const std::string& key, const config::SettingValue& value) { settings_->set(key, value); }

  std::shared_ptr<config::PromptManager> builtin_prompts() {
    return std::make_shared<config::PromptManager>(prompt_dir.file("prompt_overrides.json"), false,
                                                   prompt_dir.file("prompt_config.json"));
  }

  std::shared_ptr<engine::OllamaClient> client() {
    return std::make_shared<engine::OllamaClient>(engine::http::default_http_transport(),
                                                  QString::fromStdString(server.base_url()));
  }

  // The fake server's client, model limits from the recommendation table
  // (the process-wide settings manager is never built in tests), and no
  // call limit unless the test gives one (the shared limiter counts the
  // calls of every test in the process).
  engine::EngineDependencies base_deps(engine::EngineDependencies deps = {}) {
    if (!deps.ollama) deps.ollama = client();
    if (!deps.rate_limiter) deps.rate_limiter = std::make_shared<engine::AllowAllRateLimiter>();
    if (!deps.model_limits) {
      deps.model_limits = [](const QString& name, int64_t, int64_t) {
        const auto limits = config::get_recommended_model_limits(name);
        return std::pair<int64_t, int64_t>{limits.context_length, limits.max_tokens};
      };
    }
    return deps;
  }

  std::unique_ptr<engine::AIEngine> make_engine(const QString& model = QStringLiteral("qwen3.5:2b"),
                                                engine::EngineDependencies deps = {},
                                                workspace::FileManager* files = nullptr) {
    deps = base_deps(std::move(deps));
    return std::make_unique<engine::AIEngine>(model, files, builtin_prompts(), std::move(deps));
  }

  // The model records of /api/tags for these names.
  void serve_models(const std::vector<std::string>& names) {
    nlohmann::ordered_json models = nlohmann::ordered_json::array();
    for (const auto& n : names) models.push_back({{"name", n}, {"model", n}, {"size", 1}});
    server.route("GET", "/api/tags", ScriptedReply::json(nlohmann::ordered_json{{"models", models}}.dump()));
  }

  // The body of the n-th /api/chat request.
  nlohmann::ordered_json chat_body(size_t n = 0) const {
    size_t seen = 0;
    for (const auto& r : server.requests()) {
      if (r.path != "/api/chat") continue;
      if (seen++ == n) return nlohmann::ordered_json::parse(r.body);
    }
    return nullptr;
  }

  TempDir prompt_dir;
  LoopbackHttpServer server;
  std::shared_ptr<MapSettingsSource> settings_;

 private:
  std::shared_ptr<config::SettingsSource> previous_settings_;
};

}  // namespace zelo::test
