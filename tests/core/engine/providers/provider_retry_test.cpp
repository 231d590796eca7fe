// Retry and back-off of the provider requests, on a sleeper that records its
// waits and never waits.
#include <gtest/gtest.h>

#include "core/engine/http/http_status_error.h"
#include "core/engine/http/network_error.h"
#include "core/engine/providers/deepseek_provider.h"
#include "core/engine/providers/kimi_provider.h"
#include "core/engine/providers/openai_provider.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/provider_retry.h"
#include "core/engine/providers/retry_sleeper.h"
#include "core/engine/providers/xai_provider.h"
#include "provider_fixture.h"

namespace zelo::engine::providers {

namespace {
ScriptedReply status_reply(int status, const std::string& body, const char* retry_after = nullptr) {
  ScriptedReply r = ScriptedReply::json(body, status);
  if (retry_after) r.headers["Retry-After"] = retry_after;
  return r;
}

// A port on which nothing listens.
int closed_port() {
  test::LoopbackHttpServer server;
  const int port = server.port();
  server.stop();
  return port;
}

}  // namespace

TEST(RetryRulesTest, RetryAfterAndBackoff) {
  struct Case {
    std::optional<std::string> header;
    double seconds;
  } parse_cases[] = {{"3", 3.0},   {" 2.5 ", 2.5}, {"Wed, 21 Oct 2026 07:28:00 GMT", 0.0},
                     {"", 0.0},    {"-4", 0.0},    {std::nullopt, 0.0}};
  for (const auto& c : parse_cases) EXPECT_EQ(_parse_retry_after_seconds(c.header), c.seconds) << c.header.value_or("none");

  struct Wait {
    int attempt;
    double retry_after;
    double factor;
    double expected;
  } waits[] = {
      {0, 3.0, 1.5, 3.0},    // the server's wait
      {0, 60.0, 1.5, 20.0},  // clamped to 20 s
      {0, 0.05, 1.5, 0.2},   // and to 0.2 s
      {0, 0.0, 1.5, 0.6},    {1, 0.0, 1.5, 0.9}, {2, 0.0, 1.5, 1.35},
      {2, 0.0, 3.0, 5.4},    {9, 0.0, 3.0, 20.0}, {3, 0.0, 0.1, 0.2},
  };
  for (const auto& w : waits) {
    EXPECT_NEAR(_compute_backoff_seconds(w.attempt, w.retry_after, w.factor), w.expected, 1e-9)
        << w.attempt << " " << w.retry_after << " " << w.factor;
  }
  for (int status : {408, 409, 425, 429, 500, 502, 503, 504, 529}) EXPECT_TRUE(_should_retry_http(status)) << status;
  for (int status : {400, 401, 403, 404, 422, 501}) EXPECT_FALSE(_should_retry_http(status)) << status;
}

TEST(RetryRulesTest, TheRealSleeperWakesOnTheStopEvent) {
  StopAwareSleeper sleeper;
  common::StopEvent stop;
  EXPECT_TRUE(sleeper.sleep(0.0, stop));
  stop.set();
  EXPECT_FALSE(sleeper.sleep(20.0, stop)) << "a set event ends the wait at once";
}

class ProviderRetryTest : public test::ProviderTest {};

TEST_F(ProviderRetryTest, RetryAfterDecidesTheWait) {
  struct Case {
    const char* retry_after;
    double wait;
  } cases[] = {{"3", 3.0}, {"60", 20.0}, {"Wed, 21 Oct 2026 07:28:00 GMT", 0.6}};
  auto openai = make<OpenAIProvider>();
  for (const auto& c : cases) {
    sleeper_->waits.clear();
    server.clear_requests();
    server.queue_reply("POST", test::kChatPath, status_reply(429, R"({"error":"slow down"})", c.retry_after));
    server.route("POST", test::kChatPath, ScriptedReply::json(test::openai_reply("ok")));
    EXPECT_EQ(openai->chat_text(conversation(), "gpt-4o", nullptr, stop).value_or("?"), "ok") << c.retry_after;
    EXPECT_EQ(sleeper_->waits, std::vector<double>{c.wait}) << c.retry_after;
    EXPECT_EQ(requests_to(test::kChatPath).size(), 2u);
  }
}

TEST_F(ProviderRetryTest, FourBusyAnswersGiveThreeWaitsThenTheLastBody) {
  for (int i = 1; i <= 4; ++i) {
    server.queue_reply("POST", test::kChatPath, status_reply(503, "busy " + std::to_string(i)));
  }
  auto kimi = make<KimiProvider>();
  try {
    kimi->chat_text(conversation(), "moonshot-v1-8k", nullptr, stop);
    FAIL() << "expected the API error";
  } catch (const http::HttpStatusError& e) {
    EXPECT_STREQ(e.what(), "Kimi API error (503): busy 4");
    EXPECT_EQ(e.status(), 503);
  }
  ASSERT_EQ(sleeper_->waits.size(), 3u);
  EXPECT_NEAR(sleeper_->waits[0], 0.6, 1e-9);
  EXPECT_NEAR(sleeper_->waits[1], 0.9, 1e-9);
  EXPECT_NEAR(sleeper_->waits[2], 1.35, 1e-9);
  EXPECT_EQ(requests_to(test::kChatPath).size(), 4u);
}

TEST_F(ProviderRetryTest, TheBackoffFactorComesFromTheSettings) {
  settings_->settings["ai_retry_backoff_factor"] = 2.0;
  server.queue_reply("POST", test::kChatPath, status_reply(500, "x"));
  server.queue_reply("POST", test::kChatPath, status_reply(500, "x"));
  server.route("POST", test::kChatPath, ScriptedReply::json(test::openai_reply("ok")));
  EXPECT_EQ(make<OpenAIProvider>()->chat_text(conversation(), "gpt-4o", nullptr, stop).value_or(""), "ok");
  ASSERT_EQ(sleeper_->waits.size(), 2u);
  EXPECT_NEAR(sleeper_->waits[1], 1.2, 1e-9);
}

TEST_F(ProviderRetryTest, StatusesThatAreNotRetried) {
  struct Case {
    const char* why;
    std::function<std::optional<QString>()> call;
    int status;
    const char* text;
  } cases[] = {
      {"xAI 401", [&] { return make<XaiProvider>()->chat_text(conversation(), "grok-3", nullptr, stop); }, 401,
       "xAI API error (401): denied"},
      {"OpenAI 400", [&] { return make<OpenAIProvider>()->chat_text(conversation(), "gpt-4o", nullptr, stop); }, 400,
       "OpenAI API error (400): denied"},
      {"DeepSeek never retries, even a 503",
       [&] { return make<DeepSeekProvider>()->chat_text(conversation(), "", nullptr, stop); }, 503,
       "DeepSeek API error (503): denied"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    sleeper_->waits.clear();
    server.route("POST", test::kChatPath, status_reply(c.status, "denied"));
    try {
      c.call();
      ADD_FAILURE() << c.why;
    } catch (const http::HttpStatusError& e) {
      EXPECT_STREQ(e.what(), c.text) << c.why;
    }
    EXPECT_TRUE(sleeper_->waits.empty()) << c.why;
    EXPECT_EQ(requests_to(test::kChatPath).size(), 1u) << c.why;
  }
}

TEST_F(ProviderRetryTest, ARefusedConnectionIsRetriedADroppedOneIsNot) {
  // Nothing listens: four attempts, three waits, the transport's own text.
  auto offline = std::make_shared<OpenAIProvider>(services(), QStringLiteral("http://127.0.0.1:%1").arg(closed_port()));
  EXPECT_THROW(offline->chat_text(conversation(), "gpt-4o", nullptr, stop), http::NetworkError);
  EXPECT_EQ(transport_->opened, 4);
  EXPECT_EQ(sleeper_->waits.size(), 3u);

  // A reply cut after its headers may have been delivered: raised at once.
  sleeper_->waits.clear();
  ScriptedReply cut;
  cut.content_type = "application/json";
  cut.chunks = {{R"({"choices":[{"message":)", 0}};
  cut.drop_after_chunks = true;
  server.route("POST", test::kChatPath, cut);
  try {
    make<OpenAIProvider>()->chat_text(conversation(), "gpt-4o", nullptr, stop);
    FAIL() << "expected a network error";
  } catch (const http::NetworkError& e) {
    EXPECT_TRUE(e.connected());
  }
  EXPECT_TRUE(sleeper_->waits.empty());
  EXPECT_EQ(requests_to(test::kChatPath).size(), 1u);
}

// Where a key may be sent: https, or plain http to this machine; an address
// off the machine over plain http, one with a user or password in it and a
// scheme that is no web address are refused before anything is opened (a
// set-up failure of a stream too), and nothing is tried again. An https
// address passes the rule; in this run the transport then refuses every
// host off the loopback, which no retry can heal either.
TEST_F(ProviderRetryTest, AKeyIsSentOnlyOverHttpsOrToThisMachine) {
  server.route("POST", test::kChatPath, ScriptedReply::json(test::openai_reply("ok")));
  const std::string local = server.base_url();
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* why;
    std::string base_url;
    const char* refusal;  // nullptr: the rule lets it through
  } cases[] = {
      {"plain http to this machine", local, nullptr},
      {"localhost by name", "http://localhost:" + port, nullptr},
      {"https", "https://kimi.proxy.example/", nullptr},
      {"plain http elsewhere", "http://kimi.proxy.example",
       "Kimi address must use https (plain http only to this machine: localhost, 127.0.0.1, ::1)."},
      {"a file address", "file:///etc/passwd", "Kimi address is not a valid http or https address."},
      {"a user and password", "https://ann:pw-7@kimi.proxy.example",
       "Kimi address must not hold a user name or password: the key goes in the API Key field."},
      {"a password, even to this machine", "http://ann:pw-7@127.0.0.1:" + port,
       "Kimi address must not hold a user name or password: the key goes in the API Key field."},
  };
  for (const Case& c : cases) {
    settings_->configs["kimi"] = ordered_json{{"base_url", c.base_url}};
    server.clear_requests();
    transport_->opened = 0;
    sleeper_->waits.clear();
    const auto kimi = make<KimiProvider>();
    if (c.refusal) {
      for (const bool stream : {false, true}) {
        try {
          if (stream) {
            (void)kimi->chat_stream(conversation(), "kimi-k2.5", nullptr, stop);
          } else {
            (void)kimi->chat_text(conversation(), "kimi-k2.5", nullptr, stop);
          }
          ADD_FAILURE() << c.why << ": not refused";
        } catch (const ProviderError& e) {
          EXPECT_STREQ(e.what(), c.refusal) << c.why;
        }
      }
      EXPECT_THROW(kimi->list_models(&stop), ProviderError) << c.why;
      EXPECT_EQ(transport_->opened, 0) << c.why << ": nothing opened";
    } else if (c.base_url == local || c.base_url.rfind("http://localhost", 0) == 0) {
      EXPECT_EQ(kimi->chat_text(conversation(), "kimi-k2.5", nullptr, stop), QStringLiteral("ok")) << c.why;
      EXPECT_EQ(requests_to(test::kChatPath).size(), 1u) << c.why;
    } else {
      try {
        (void)kimi->chat_text(conversation(), "kimi-k2.5", nullptr, stop);
        ADD_FAILURE() << c.why << ": the loopback-only transport let it through";
      } catch (const http::NetworkError& e) {
        EXPECT_TRUE(e.permanent()) << c.why << ": " << e.what();
      }
      EXPECT_EQ(transport_->opened, 1) << c.why << ": one attempt";
    }
    EXPECT_TRUE(sleeper_->waits.empty()) << c.why << ": nothing is tried again";
  }
}

TEST_F(ProviderRetryTest, AStreamRetriesBeforeItsFirstRecord) {
  server.queue_reply("POST", test::kChatPath, status_reply(502, "<html>bad gateway</html>"));
  server.route("POST", test::kChatPath, ScriptedReply::sse({test::openai_delta("hi", "stop")}));
  auto stream = make<OpenAIProvider>()->chat_stream(conversation(), "gpt-4o", nullptr, stop);
  EXPECT_EQ(requests_to(test::kChatPath).size(), 0u) << "nothing is sent before the first read";
  const auto chunks = drain(*stream);
  EXPECT_EQ(test::texts_of(chunks), std::vector<QString>{"hi"});
  EXPECT_EQ(sleeper_->waits.size(), 1u);
  EXPECT_EQ(requests_to(test::kChatPath).size(), 2u);
}

TEST_F(ProviderRetryTest, StopDuringAWaitEndsTheCall) {
  server.route("POST", test::kChatPath, status_reply(503, "busy"));
  sleeper_->on_sleep = [&] { stop.set(); };
  auto openai = make<OpenAIProvider>();
  const auto chunks = drain(*openai->chat_stream(conversation(), "gpt-4o", nullptr, stop));
  ASSERT_EQ(chunks.size(), 1u) << "only the final record";
  EXPECT_TRUE(chunks[0].done);
  EXPECT_EQ(chunks[0].done_reason.value_or(""), "stop");

  stop.clear();
  server.clear_requests();
  EXPECT_FALSE(openai->chat_text(conversation(), "gpt-4o", nullptr, stop).has_value()) << "a stopped whole reply";
  EXPECT_EQ(requests_to(test::kChatPath).size(), 1u);
  EXPECT_EQ(transport_->open_streams, 0);
}

}  // namespace zelo::engine::providers
