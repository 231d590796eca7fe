#pragma once
// Shared pieces of the hosted provider tests: settings and keys held in
// maps, a sleeper that records its waits and never waits, a transport that
// counts the connections still open, and a loopback server standing in for
// the providers' APIs.
#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/chat_stream.h"
#include "core/engine/http/curl_transport.h"
#include "core/engine/providers/provider_adapter.h"
#include "core/engine/providers/provider_settings_source.h"
#include "core/engine/providers/retry_sleeper.h"
#include "support/loopback_http_server.h"

namespace zelo::test {

class FakeProviderSettings final : public engine::providers::ProviderSettingsSource {
 public:
  std::optional<QString> effective_api_key(const QString& provider) const override {
    std::lock_guard lock(mutex_);
    if (auto it = runtime_keys.find(provider); it != runtime_keys.end() && !it->second.isEmpty()) return it->second;
    return find(saved_keys, provider);
  }
  std::optional<QString> saved_api_key(const QString& provider) const override {
    std::lock_guard lock(mutex_);
    return find(saved_keys, provider);
  }
  std::optional<int64_t> runtime_key_id(const QString& provider) const override {
    std::lock_guard lock(mutex_);
    return find(runtime_key_ids, provider);
  }
  nlohmann::ordered_json provider_config(const QString& provider) const override {
    std::lock_guard lock(mutex_);
    return find(configs, provider).value_or(nlohmann::ordered_json::object());
  }
  nlohmann::ordered_json setting(const QString& key) const override {
    std::lock_guard lock(mutex_);
    return find(settings, key).value_or(nullptr);
  }

  std::map<QString, QString> saved_keys;
  std::map<QString, QString> runtime_keys;
  std::map<QString, int64_t> runtime_key_ids;
  std::map<QString, nlohmann::ordered_json> configs;
  std::map<QString, nlohmann::ordered_json> settings;

 private:
  template <typename V>
  static std::optional<V> find(const std::map<QString, V>& map, const QString& key) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  mutable std::mutex mutex_;
};

// Records each wait and returns at once; `on_sleep` runs first (a test sets
// the stop event there to stop a call during its wait).
class RecordingSleeper final : public engine::providers::RetrySleeper {
 public:
  bool sleep(double seconds, const common::StopEvent& stop) override {
    waits.push_back(seconds);
    if (on_sleep) on_sleep();
    return !stop.is_set();
  }
  std::vector<double> waits;
  std::function<void()> on_sleep;
};

// The libcurl transport, counting the streams not yet closed.
class CountingTransport final : public engine::http::HttpTransport {
 public:
  std::unique_ptr<engine::http::HttpStream> open(const engine::http::HttpRequest& request,
                                                 const common::StopEvent* stop) override {
    ++opened;
    return std::make_unique<Counted>(inner_.open(request, stop), open_streams);
  }
  std::atomic<int> opened{0};
  std::atomic<int> open_streams{0};

 private:
  class Counted final : public engine::http::HttpStream {
   public:
    Counted(std::unique_ptr<engine::http::HttpStream> inner, std::atomic<int>& open)
        : inner_(std::move(inner)), open_(open) {
      ++open_;
    }
    ~Counted() override { --open_; }
    int status() const override { return inner_->status(); }
    const engine::http::HttpHeaders& headers() const override { return inner_->headers(); }
    bool read(std::string& out) override { return inner_->read(out); }
    bool stopped() const override { return inner_->stopped(); }

   private:
    std::unique_ptr<engine::http::HttpStream> inner_;
    std::atomic<int>& open_;
  };
  engine::http::CurlTransport inner_;
};

// The chat path of the OpenAI-style providers.
inline constexpr const char* kChatPath = "/v1/chat/completions";

// "data: <json>" events of an OpenAI-style stream.
inline std::string openai_delta(const std::string& content, const char* finish_reason = nullptr) {
  nlohmann::ordered_json choice = {{"index", 0}, {"delta", {{"content", content}}}};
  choice["finish_reason"] = finish_reason ? nlohmann::ordered_json(finish_reason) : nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json{{"choices", nlohmann::ordered_json::array({choice})}}.dump();
}

inline std::string openai_reply(const std::string& content) {
  return nlohmann::ordered_json{
      {"choices", nlohmann::ordered_json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}}
      .dump();
}

// The texts of the chunks that carry one, in order.
inline std::vector<QString> texts_of(const std::vector<engine::ChatStreamChunk>& chunks) {
  std::vector<QString> out;
  for (const auto& c : chunks) {
    if (c.content) out.push_back(*c.content);
  }
  return out;
}

class ProviderTest : public ::testing::Test {
 protected:
  ProviderTest() {
    settings_->saved_keys = {{"openai", "sk-openai"}, {"xai", "sk-xai"},         {"deepseek", "sk-deepseek"},
                             {"kimi", "sk-kimi"},     {"azure", "az-key"},       {"openrouter", "sk-or"},
                             {"google", "g-key"}};
  }

  engine::providers::ProviderServices services() const { return {transport_, settings_, sleeper_}; }

  // An adapter pointed at the loopback server.
  template <typename Provider>
  std::shared_ptr<Provider> make() {
    return std::make_shared<Provider>(services(), QString::fromStdString(server.base_url()));
  }

  // The recorded requests to `path`.
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  nlohmann::ordered_json body_of(const std::string& path, size_t n = 0) const {
    const auto all = requests_to(path);
    if (n >= all.size()) return nullptr;
    return nlohmann::ordered_json::parse(all[n].body);
  }

  // Reads the first chunk (its text `first`), then sets the stop event from
  // another thread while the next read waits on a server gone silent: the
  // stream must end with the final record alone and close its connection.
  // Returns that record.
  engine::ChatStreamChunk stop_after_first_chunk(engine::ChatStream& stream, const QString& first) {
    const auto chunk = stream.next();
    EXPECT_TRUE(chunk && chunk->content == first);
    std::thread stopper([this] { stop.set(); });
    const auto last = stream.next();
    stopper.join();
    EXPECT_TRUE(last && last->done) << "the final record";
    EXPECT_FALSE(last && last->content) << "no further chunk";
    EXPECT_FALSE(stream.next());
    EXPECT_EQ(transport_->open_streams, 0) << "the connection is closed";
    return last.value_or(engine::ChatStreamChunk::text(QStringLiteral("no final record")));
  }

  static engine::ModelMessages conversation() {
    return {engine::ModelMessage::system("be brief"), engine::ModelMessage::user("hello")};
  }

  LoopbackHttpServer server;
  std::shared_ptr<FakeProviderSettings> settings_ = std::make_shared<FakeProviderSettings>();
  std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
  std::shared_ptr<CountingTransport> transport_ = std::make_shared<CountingTransport>();
  common::StopEvent stop;
};

}  // namespace zelo::test

// The provider tests are written inside the providers' namespace.
namespace zelo::engine::providers {
using nlohmann::ordered_json;
using test::ScriptedReply;
}  // namespace zelo::engine::providers
