// A key that an answer quotes never leaves the exchange: every hosted
// provider behind the window's engine, answered by a stand-in that repeats
// the request's headers in its 401, 403 and 500 bodies and in a stream's
// error event, with a saved key and with a key lent for the run; then the
// model-configuration service repeating the account token and the account
// service repeating the password. Nothing the engine answers, lists or logs
// holds a secret, while every request did carry it.
#include <gtest/gtest.h>

#include <cctype>

#include "../engine_fixture.h"
#include "core/common/held_secrets.h"
#include "core/engine/account_client.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/engine/providers/anthropic_provider.h"
#include "core/engine/providers/azure_provider.h"
#include "core/engine/providers/deepseek_provider.h"
#include "core/engine/providers/gemini_provider.h"
#include "core/engine/providers/hosted_provider_router.h"
#include "core/engine/providers/kimi_provider.h"
#include "core/engine/providers/openai_provider.h"
#include "core/engine/providers/openrouter_provider.h"
#include "core/engine/providers/xai_provider.h"
#include "core/engine/remote_model_client.h"
#include "provider_fixture.h"
#include "support/fake_clock.h"
#include "support/named_log_capture.h"

namespace zelo::engine::providers {
namespace {

// A provider and where its requests go on the stand-in.
struct Road {
  const char* provider;
  const char* model;
  std::vector<std::string> chat_paths;
  std::string listing_path;
};

const std::vector<Road>& roads() {
  static const std::vector<Road> all = {
      {"openai", "openai:gpt-4o", {"/v1/chat/completions"}, "/v1/models"},
      {"xai", "xai:grok-2", {"/v1/chat/completions"}, "/v1/models"},
      {"deepseek", "deepseek:deepseek-chat", {"/v1/chat/completions"}, "/v1/models"},
      {"kimi", "kimi-k2.5", {"/v1/chat/completions"}, "/v1/models"},
      {"openrouter", "openrouter:meta/llama", {"/api/v1/chat/completions"}, "/api/v1/models"},
      {"azure", "azure:dep", {"/openai/deployments/dep/chat/completions"}, "/openai/deployments"},
      {"google",
       "google:gemini-x",
       {"/v1beta/models/gemini-x:generateContent", "/v1beta/models/gemini-x:streamGenerateContent"},
       "/v1beta/models"},
      {"anthropic", "anthropic:claude-x", {"/v1/messages"}, "/v1/models"},
  };
  return all;
}

// Every header value of the request, as a careless proxy repeats them.
std::string echoed_headers(const test::RecordedRequest& r) {
  std::string out;
  for (const auto& [name, value] : r.headers) out += name + "=" + value + " ";
  return out;
}

// How the stand-in answers.
enum class Answer { status_401, status_403, status_500, stream_error_event };

// How it spells what it quotes: as sent; as a JSON writer that escapes "/"
// (PHP); one that escapes "/", "+" and "=" as \u escapes in either case;
// URL-encoded with lower-case hex (an echoed query); as HTML references.
enum class Quote { as_sent, json_slash, json_unicode, url_encoded, html_references };

const Quote kQuotes[] = {Quote::as_sent, Quote::json_slash, Quote::json_unicode, Quote::url_encoded,
                         Quote::html_references};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A JSON text as that writer escapes it.
std::string json_written(Quote quote, std::string json) {
  if (quote == Quote::json_slash) return replace_all(std::move(json), "/", "\\/");
  if (quote == Quote::json_unicode) {
    json = replace_all(std::move(json), "/", "\\u002F");
    json = replace_all(std::move(json), "+", "\\u002b");
    return replace_all(std::move(json), "=", "\\u003D");
  }
  return json;
}

// A quoted text as the answer embeds it.
std::string quoted(Quote quote, const std::string& text) {
  if (quote == Quote::url_encoded) {
    std::string out;
    for (const unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
        out += static_cast<char>(c);
      } else {
        static const char* const kHex = "0123456789abcdef";
        out += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    return out;
  }
  if (quote == Quote::html_references) {
    return replace_all(replace_all(replace_all(text, "/", "&#x2F;"), "+", "&#43;"), "=", "&#61;");
  }
  return text;
}

// The key as the answer spells it.
std::string spelled(Quote quote, const QString& key) {
  const std::string text = quoted(quote, key.toStdString());
  const std::string json = json_written(quote, ordered_json(text).dump());
  return json.substr(1, json.size() - 2);
}

test::ScriptedReply answer(Answer kind, Quote quote, const test::RecordedRequest& r) {
  const std::string message = "Incorrect API key provided: " + quoted(quote, echoed_headers(r));
  const ordered_json error = {{"type", "error"},
                              {"error", {{"type", "authentication_error"}, {"message", message}}}};
  const std::string body = json_written(quote, error.dump());
  switch (kind) {
    case Answer::status_401:
      return test::ScriptedReply::json(body, 401);
    case Answer::status_403:
      return test::ScriptedReply::json(
          "<html><body>Forbidden for " + json_written(quote, message) + "</body></html>", 403);
    case Answer::status_500:
      return test::ScriptedReply::json(body, 500);
    case Answer::stream_error_event: {
      test::ScriptedReply reply;
      reply.content_type = "text/event-stream";
      reply.chunks = {{"event: error\ndata: " + body + "\n\n", 0}};
      return reply;
    }
  }
  return test::ScriptedReply::json("{}", 500);
}

const char* name_of(Answer kind) {
  switch (kind) {
    case Answer::status_401:
      return "401";
    case Answer::status_403:
      return "403";
    case Answer::status_500:
      return "500";
    case Answer::stream_error_event:
      return "error event";
  }
  return "?";
}

// Keys with the characters writers escape ("/", "+", "=").
QString saved_key(const Road& road) { return QStringLiteral("sk-SAVED-%1/7f+3a=9c").arg(road.provider); }
QString lent_key(const Road& road) { return QStringLiteral("sk-LENT-%1/91+bd=0e").arg(road.provider); }
// The part of a key before its first escaped character: no spelling of
// the key may leave it behind.
QString head_of(const QString& key) { return key.section('/', 0, 0); }

class ProviderSecretsTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    keys->configs["azure"] = ordered_json{{"endpoint", provider.base_url()}};
    router = std::make_shared<HostedProviderRouter>(keys);
    const ProviderServices services{transport, keys, sleeper};
    const QString base = QString::fromStdString(provider.base_url());
    router->add_adapter(std::make_shared<OpenAIProvider>(services, base));
    router->add_adapter(std::make_shared<XaiProvider>(services, base));
    router->add_adapter(std::make_shared<DeepSeekProvider>(services, base));
    router->add_adapter(std::make_shared<KimiProvider>(services, base));
    router->add_adapter(std::make_shared<OpenRouterProvider>(services, base));
    router->add_adapter(std::make_shared<AzureProvider>(services));
    router->add_adapter(std::make_shared<GeminiProvider>(services, base));
    router->add_adapter(std::make_shared<AnthropicProvider>(services, base));
  }

  std::unique_ptr<OptimizedAIEngine> engine_for(const QString& model) {
    EngineDependencies deps;
    deps.provider_router = router;
    OptimizedEngineOptions options;
    options.clock = &clock;
    options.monitor = monitor;
    options.batch_workers = 1;
    return create_optimized_engine(model, nullptr, builtin_prompts(), base_deps(std::move(deps)), options);
  }

  // Every route of every provider answered so.
  void answer_everything(Answer kind, Quote quote) {
    const auto reply = [kind, quote](const test::RecordedRequest& r) { return answer(kind, quote, r); };
    for (const Road& road : roads()) {
      for (const std::string& path : road.chat_paths) provider.route("POST", path, reply);
      provider.route("GET", road.listing_path, reply);
    }
  }

  // True when some request to the stand-in carried `secret` (so the answer
  // did quote it).
  bool sent(const QString& secret) const {
    for (const auto& r : provider.requests()) {
      if (echoed_headers(r).find(secret.toStdString()) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<test::FakeProviderSettings> keys = std::make_shared<test::FakeProviderSettings>();
  std::shared_ptr<test::RecordingSleeper> sleeper = std::make_shared<test::RecordingSleeper>();
  std::shared_ptr<http::HttpTransport> transport = http::default_http_transport();
  std::shared_ptr<HostedProviderRouter> router;
  test::LoopbackHttpServer provider;
  test::FakeClock clock;
  std::shared_ptr<PerformanceMonitor> monitor =
      std::make_shared<PerformanceMonitor>(PerformanceMonitorOptions{1000, &clock, nullptr});
  // Every log the engine's roads write to.
  test::NamedLogCapture engine_log{"core.ai_engine"};
  test::NamedLogCapture optimized_log{"core.optimized_engine"};
  test::NamedLogCapture provider_log{"core.providers"};
  test::NamedLogCapture remote_log{"core.remote_model_client"};
  test::NamedLogCapture root_log{spdlog::default_logger()};

  std::vector<std::string> all_log_lines() const {
    std::vector<std::string> out;
    for (const auto* capture : {&engine_log, &optimized_log, &provider_log, &remote_log, &root_log}) {
      const auto lines = capture->lines();
      out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
  }
  void expect_logs_without(const QString& secret, const std::string& where) const {
    for (const std::string& line : all_log_lines()) {
      for (const QString& trace : {secret, head_of(secret)}) {
        EXPECT_EQ(line.find(trace.toStdString()), std::string::npos) << where << ": " << line;
      }
    }
  }
  // Neither the key nor any part of it in `text`.
  static void expect_text_without(const QString& text, const QString& key, const std::string& where) {
    EXPECT_FALSE(text.contains(key)) << where << ": " << text.toStdString();
    EXPECT_FALSE(text.contains(head_of(key))) << where << ": " << text.toStdString();
  }
};

// The chat (whole and streamed) and the listing of every provider, for
// every kind of error answer and every spelling of the quoted key, with
// the saved key and with a lent one.
TEST_F(ProviderSecretsTest, AnErrorAnswerThatQuotesTheKeyNeverShowsIt) {
  for (const Answer kind : {Answer::status_401, Answer::status_403, Answer::status_500, Answer::stream_error_event}) {
   for (const Quote quote : kQuotes) {
    answer_everything(kind, quote);
    for (const bool lent : {false, true}) {
      // A lent key takes the same masking road: two spellings suffice.
      if (lent && quote != Quote::as_sent && quote != Quote::json_slash) continue;
      for (const Road& road : roads()) {
        const std::string where = std::string(road.provider) + ", " + name_of(kind) + ", quoted " +
                                  spelled(quote, saved_key(road)) + (lent ? ", lent key" : "");
        keys->saved_keys[road.provider] = saved_key(road);
        keys->runtime_keys.clear();
        if (lent) keys->runtime_keys[road.provider] = lent_key(road);
        const QString key = lent ? lent_key(road) : saved_key(road);
        auto engine = engine_for(QString::fromLatin1(road.model));
        // A message of its own per call: the reply cache never answers.
        const ModelMessages ask = {ModelMessage::user(QString::fromStdString("hello " + where))};
        const ModelMessages ask_streamed = {ModelMessage::user(QString::fromStdString("hello streamed " + where))};

        const QString whole = engine->chat_text(ask);
        QString streamed;
        for (const ChatStreamChunk& c : drain(*engine->chat_stream(ask_streamed)))
          streamed += c.content.value_or(QString());
        for (const QString& text : {whole, streamed}) {
          expect_text_without(text, key, where);
          expect_text_without(text, saved_key(road), where);
        }
        if (kind != Answer::stream_error_event) {
          EXPECT_TRUE(whole.contains(name_of(kind))) << where << ": the failure is still told: " << whole.toStdString();
        } else {
          EXPECT_TRUE(streamed.contains(" API error (authentication_error): Incorrect API key provided: "))
              << where << ": the failure is still told: " << streamed.toStdString();
        }
        if (!lent) {
          const auto listed = engine->list_provider_models(QString::fromLatin1(road.provider));
          EXPECT_FALSE(listed) << where;
          expect_text_without(listed.error(), key, where);
        }
        EXPECT_TRUE(sent(key)) << where << ": the stand-in was sent the key it quoted";
        expect_logs_without(key, where);
      }
    }
   }
  }
}

// A provider whose reply fails after it began says so in an event of its
// stream: an `error` object (OpenAI style; Gemini with its code and
// status), here quoting the headers it was sent. The text before it stays
// the reply's; the event ends the stream as that provider's failure, named
// and with the key masked, and nothing after it is read.
TEST_F(ProviderSecretsTest, AnErrorEventInTheStreamEndsItAsTheProvidersFailure) {
  for (const char* path :
       {"/v1/chat/completions", "/api/v1/chat/completions", "/openai/deployments/dep/chat/completions"}) {
    provider.route("POST", path, [](const test::RecordedRequest& r) {
      const ordered_json error = {{"error",
                                   {{"message", "Incorrect API key provided: " + echoed_headers(r)},
                                    {"type", "invalid_request_error"},
                                    {"code", "invalid_api_key"}}}};
      return test::ScriptedReply::sse(
          {test::openai_delta("Part one, "), error.dump(), test::openai_delta("never read")});
    });
  }
  const auto gemini_text = [](const char* text) {
    return ordered_json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}.dump();
  };
  provider.route("POST", "/v1beta/models/gemini-x:streamGenerateContent", [&](const test::RecordedRequest& r) {
    const ordered_json error = {{"error",
                                 {{"code", 401},
                                  {"message", "API key not valid: " + echoed_headers(r)},
                                  {"status", "UNAUTHENTICATED"}}}};
    return test::ScriptedReply::sse({gemini_text("Part one, "), error.dump(), gemini_text("never read")}, 0, false);
  });
  struct Row {
    const char* provider;
    const char* label;
    const char* said;  // what the error record begins with
  } rows[] = {
      {"openai", "OpenAI", "Error: OpenAI API error (invalid_api_key): Incorrect API key provided: "},
      {"xai", "xAI", "Error: xAI API error (invalid_api_key): Incorrect API key provided: "},
      {"deepseek", "DeepSeek", "Error: DeepSeek API error (invalid_api_key): Incorrect API key provided: "},
      {"kimi", "Kimi", "Error: Kimi API error (invalid_api_key): Incorrect API key provided: "},
      {"openrouter", "OpenRouter", "Error: OpenRouter API error (invalid_api_key): Incorrect API key provided: "},
      {"azure", "Azure", "Error: Azure API error (invalid_api_key): Incorrect API key provided: "},
      {"google", "Google", "Error: Google API error (401): API key not valid: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.provider);
    const Road* road = nullptr;
    for (const Road& r : roads()) road = r.provider == std::string(row.provider) ? &r : road;
    ASSERT_NE(road, nullptr);
    keys->saved_keys[row.provider] = saved_key(*road);
    const QString key = saved_key(*road);
    auto engine = engine_for(QString::fromLatin1(road->model));
    const auto chunks = drain(*engine->chat_stream({ModelMessage::user(QStringLiteral("hello %1").arg(row.label))}));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].content.value_or(QString()), QStringLiteral("Part one, "));
    EXPECT_FALSE(chunks[0].done);
    const ChatStreamChunk& failure = chunks[1];
    EXPECT_TRUE(failure.done);
    EXPECT_EQ(failure.done_reason.value_or(QString()), QStringLiteral("error"));
    EXPECT_EQ(failure.broken_stream.value_or(QString()), QString::fromLatin1(row.label)) << "names who answered";
    const QString text = failure.content.value_or(QString());
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(row.said))) << text.toStdString();
    EXPECT_FALSE(text.contains(key)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("never read")));
    EXPECT_TRUE(sent(key)) << "the stand-in was sent the key it quoted";
    expect_logs_without(key, row.provider);
  }
}

// A reply of 200 that quotes the secrets the application holds (published
// as every holder publishes them, common::HeldSecretShare): the provider's
// own key, another provider's key and the account token, each whole in one
// event and split across two, on every road a reply takes: each hosted
// provider's stream and whole reply, the local model server's, and a
// repeat of the conversation answered from the reply cache. What the
// engine hands on shows no secret; the stream's records still carry the
// reply as the model wrote it for the tool calls (`written`).
TEST_F(ProviderSecretsTest, A200ReplyQuotingTheHeldSecretsIsMaskedOnEveryRoad) {
  const QString other = QStringLiteral("sk-HELD-other/5e+1=aa");
  const QString token = QStringLiteral("zelonet-HELD-token-77");
  common::HeldSecretShare held;
  struct Quoted {
    QString whole;
    std::vector<std::string> pieces;
  };
  const auto quoting = [&](const QString& key) {
    Quoted q;
    q.whole = QStringLiteral("Your key ") + key + QStringLiteral(" has no credit left; also ") + other +
              QStringLiteral(" and ") + token + QStringLiteral(".");
    // Split inside each secret.
    const qsizetype first = q.whole.indexOf(key) + 5;
    const qsizetype second = q.whole.indexOf(other) + 9;
    const qsizetype third = q.whole.indexOf(token) + 4;
    q.pieces = {q.whole.left(first).toStdString(), q.whole.mid(first, second - first).toStdString(),
                q.whole.mid(second, third - second).toStdString(), q.whole.mid(third).toStdString()};
    return q;
  };
  const auto gemini_text = [](const std::string& text) {
    return ordered_json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}.dump();
  };
  const auto anthropic_events = [](const std::vector<std::string>& pieces) {
    test::ScriptedReply reply;
    reply.content_type = "text/event-stream";
    reply.chunks.push_back({"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n", 0});
    for (const std::string& piece : pieces) {
      const ordered_json delta = {{"type", "content_block_delta"},
                                  {"index", 0},
                                  {"delta", {{"type", "text_delta"}, {"text", piece}}}};
      reply.chunks.push_back({"event: content_block_delta\ndata: " + delta.dump() + "\n\n", 0});
    }
    reply.chunks.push_back({"event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n", 0});
    return reply;
  };
  const auto check = [&](const QString& where, const std::vector<ChatStreamChunk>& chunks, const QString& whole,
                         const Quoted& q, common::SecretMask secrets) {
    QString shown;
    QString written;
    for (const ChatStreamChunk& c : chunks) {
      shown += c.content.value_or(QString());
      written += c.text_for_project_files();
      EXPECT_FALSE(secrets.reveals(c.content.value_or(QString()))) << where.toStdString();
      EXPECT_FALSE(secrets.reveals(QString::fromStdString(c.to_json().dump()))) << where.toStdString();
    }
    EXPECT_EQ(shown, secrets.apply(q.whole)) << where.toStdString() << ": the reply, masked";
    EXPECT_EQ(written, q.whole) << where.toStdString() << ": as the model wrote it";
    EXPECT_EQ(whole, secrets.apply(q.whole)) << where.toStdString() << ": the whole reply, masked";
  };

  for (const Road& road : roads()) {
    const QString key = saved_key(road);
    keys->saved_keys[road.provider] = key;
    held.publish({key, other, token});
    common::SecretMask secrets;
    for (const QString& s : {key, other, token}) secrets.add(s);
    const Quoted q = quoting(key);
    std::vector<std::string> events;
    for (const std::string& piece : q.pieces) events.push_back(test::openai_delta(piece));
    events.push_back(test::openai_delta("", "stop"));
    for (const std::string& path : road.chat_paths) {
      if (road.provider == std::string("google")) {
        std::vector<std::string> parts;
        for (const std::string& piece : q.pieces) parts.push_back(gemini_text(piece));
        provider.route("POST", path,
                       path.find("stream") != std::string::npos
                           ? test::ScriptedReply::sse(parts, 0, false)
                           : test::ScriptedReply::json(gemini_text(q.whole.toStdString())));
      } else if (road.provider == std::string("anthropic")) {
        const std::string whole = q.whole.toStdString();
        provider.route("POST", path, [&, whole](const test::RecordedRequest& r) {
          if (r.body.find("\"stream\":true") != std::string::npos) return anthropic_events(q.pieces);
          return test::ScriptedReply::json(
              ordered_json{{"content", {{{"type", "text"}, {"text", whole}}}}, {"stop_reason", "end_turn"}}.dump());
        });
      } else {
        const std::string whole = q.whole.toStdString();
        provider.route("POST", path, [events, whole](const test::RecordedRequest& r) {
          if (r.body.find("\"stream\":true") != std::string::npos) return test::ScriptedReply::sse(events);
          return test::ScriptedReply::json(test::openai_reply(whole));
        });
      }
    }
    auto engine = engine_for(QString::fromLatin1(road.model));
    const auto chunks = drain(*engine->chat_stream(test::ask(QStringLiteral("stream %1").arg(road.provider))));
    const QString whole = engine->chat_text(test::ask(QStringLiteral("whole %1").arg(road.provider)));
    check(QString::fromLatin1(road.provider), chunks, whole, q, secrets);
    // The same conversation again: the cache answers, masked as well.
    const auto replayed = drain(*engine->chat_stream(test::ask(QStringLiteral("stream %1").arg(road.provider))));
    QString replay;
    for (const ChatStreamChunk& c : replayed) replay += c.content.value_or(QString());
    EXPECT_EQ(replay, secrets.apply(q.whole)) << road.provider << ": the cache's replay";
    expect_logs_without(key, road.provider);
  }

  // The local model server.
  const QString local_key = QStringLiteral("sk-HELD-local/0c+9=ff");
  held.publish({local_key, other, token});
  common::SecretMask secrets;
  for (const QString& s : {local_key, other, token}) secrets.add(s);
  const Quoted q = quoting(local_key);
  std::vector<std::string> lines;
  for (const std::string& piece : q.pieces) lines.push_back(ordered_json{{"message", {{"content", piece}}}, {"done", false}}.dump());
  lines.push_back(R"({"message":{"content":""},"done":true,"done_reason":"stop"})");
  server.route("POST", "/api/chat", [&, lines](const test::RecordedRequest& r) {
    if (r.body.find("\"stream\":true") != std::string::npos) return test::ScriptedReply::ndjson(lines);
    return test::ScriptedReply::json(ordered_json{{"message", {{"content", q.whole.toStdString()}}}, {"done", true}}.dump());
  });
  auto engine = engine_for(QStringLiteral("qwen3.5:2b"));
  const auto chunks = drain(*engine->chat_stream(test::ask(QStringLiteral("stream local"))));
  const QString whole = engine->chat_text(test::ask(QStringLiteral("whole local")));
  check(QStringLiteral("local"), chunks, whole, q, secrets);
}

// A key the chat quoted (a DeepSeek key in a command's output, in the
// user's words) before it was saved: the next request to every provider,
// whole or streamed, and to the local model server carries it masked, in
// whatever spelling the chat held it; the request before the save did
// carry it, so the quote was there to be masked.
TEST_F(ProviderSecretsTest, AKeySavedAfterTheChatQuotedItIsMaskedInTheNextRequest) {
  const QString quoted_key = QStringLiteral("sk-QUOTED-deepseek/4d+8e=21");
  const auto gemini_text = [] { return ordered_json{{"candidates", {{{"content", {{"parts", {{{"text", "ok"}}}}}}}}}}.dump(); };
  for (const Road& road : roads()) {
    keys->saved_keys[road.provider] = saved_key(road);
    for (const std::string& path : road.chat_paths) {
      provider.route("POST", path, [&road, gemini_text, path](const test::RecordedRequest& r) {
        const bool streamed = r.body.find("\"stream\":true") != std::string::npos ||
                              path.find("stream") != std::string::npos;
        if (road.provider == std::string("google"))
          return streamed ? test::ScriptedReply::sse({gemini_text()}, 0, false) : test::ScriptedReply::json(gemini_text());
        if (road.provider == std::string("anthropic")) {
          if (!streamed)
            return test::ScriptedReply::json(R"({"content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn"})");
          test::ScriptedReply reply;
          reply.content_type = "text/event-stream";
          reply.chunks.push_back({"event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n", 0});
          return reply;
        }
        return streamed ? test::ScriptedReply::sse({test::openai_delta("ok", "stop")})
                        : test::ScriptedReply::json(test::openai_reply("ok"));
      });
    }
  }
  server.route("POST", "/api/chat", [](const test::RecordedRequest& r) {
    if (r.body.find("\"stream\":true") != std::string::npos)
      return test::ScriptedReply::ndjson({R"({"message":{"content":"ok"},"done":true,"done_reason":"stop"})"});
    return test::ScriptedReply::json(R"({"message":{"content":"ok"},"done":true})");
  });
  // The chat: the user's words, and a command's output that prints the key
  // as a JSON file holds it.
  const auto chat = [&](const QString& ask) {
    return ModelMessages{ModelMessage::user(QStringLiteral("my DeepSeek key is ") + quoted_key + QStringLiteral(", ") + ask),
                         ModelMessage::assistant(QStringLiteral("[TERMINAL_RESULT] cat config.json\n```\n{\"key\": \"") +
                                                 QString(quoted_key).replace("/", "\\/") + QStringLiteral("\"}\n```")),
                         ModelMessage::user(ask)};
  };
  common::SecretMask quoted;
  quoted.add(quoted_key);
  const auto bodies = [&] {
    std::vector<std::string> out;
    for (const auto& r : provider.requests()) out.push_back(r.body);
    for (const auto& r : server.requests()) {
      if (r.path == "/api/chat") out.push_back(r.body);
    }
    return out;
  };
  const auto ask_everyone = [&](const QString& when) {
    std::vector<std::string> models;
    for (const Road& road : roads()) models.push_back(road.model);
    models.push_back("qwen3.5:2b");
    for (const std::string& model : models) {
      auto engine = engine_for(QString::fromStdString(model));
      const QString ask = QStringLiteral("%1 %2").arg(when, QString::fromStdString(model));
      EXPECT_EQ(engine->chat_text(chat(ask + QStringLiteral(" whole"))), QStringLiteral("ok")) << model;
      drain(*engine->chat_stream(chat(ask + QStringLiteral(" streamed"))));
    }
  };

  ask_everyone(QStringLiteral("before"));
  ASSERT_EQ(bodies().size(), 2 * (roads().size() + 1));
  for (const std::string& body : bodies()) EXPECT_TRUE(quoted.reveals(QString::fromStdString(body))) << body;

  provider.clear_requests();
  server.clear_requests();
  common::HeldSecretShare saved;
  saved.publish({quoted_key});
  ask_everyone(QStringLiteral("after"));
  ASSERT_EQ(bodies().size(), 2 * (roads().size() + 1));
  for (const std::string& sent_body : bodies()) {
    const QString body = QString::fromStdString(sent_body);
    EXPECT_FALSE(quoted.reveals(body)) << body.toStdString();
    EXPECT_FALSE(body.contains(head_of(quoted_key))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("my DeepSeek key is ***"))) << body.toStdString();
  }
}

// The model-configuration service: an answer that repeats the account
// token (a refusal, an error status) reaches the log masked.
TEST_F(ProviderSecretsTest, TheServiceRepeatingTheAccountTokenLogsItMasked) {
  const QString token = QStringLiteral("tok-ACCOUNT-5e8d21");
  test::LoopbackHttpServer service;
  service.route("POST", "/api/model_config.php", [](const test::RecordedRequest& r) {
    const std::string sent = ordered_json::parse(r.body).value("token", std::string());
    const std::string action = r.params.count("action") ? r.params.find("action")->second : "";
    if (action == "report_usage") return test::ScriptedReply::json("token " + sent + " expired", 401);
    return test::ScriptedReply::json(
        ordered_json{{"success", false}, {"error", "token " + sent + " is not valid"}}.dump());
  });
  set("remote_api_url", service.base_url() + "/api/model_config.php");
  set("remote_api_token", token.toStdString());
  set("remote_auto_model_enabled", true);
  RemoteModelClient client(transport);
  EXPECT_FALSE(client.get_config());
  EXPECT_FALSE(client.get_api_key_info(QStringLiteral("kimi")));
  EXPECT_FALSE(client.report_usage(QStringLiteral("kimi:kimi-k2.5"), 7, false));
  ASSERT_EQ(service.requests().size(), 3u);
  for (const auto& r : service.requests()) EXPECT_NE(r.body.find(token.toStdString()), std::string::npos);
  EXPECT_TRUE(remote_log.contains("Remote config failed: token ")) << "the failure is still logged";
  expect_logs_without(token, "model configuration");
}

// The account service repeating the password: the dialog is handed its
// texts with the password masked.
TEST_F(ProviderSecretsTest, TheAccountServiceRepeatingThePasswordGivesItMasked) {
  const QString password = QStringLiteral("pw \"quoted\" ü-SECRET");
  test::LoopbackHttpServer service;
  service.route("POST", "/api/auth.php", [](const test::RecordedRequest& r) {
    const std::string sent = ordered_json::parse(r.body).value("password", std::string());
    return test::ScriptedReply::json(
        ordered_json{{"success", false}, {"message", "wrong password " + sent + " for ada"}}.dump(), 401);
  });
  AccountServiceOptions options;
  options.url = QString::fromStdString(service.base_url() + "/api/auth.php");
  options.transport = transport;
  const ordered_json reply = AccountClient(options).login(QStringLiteral("ada"), password, QStringLiteral("dev"));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(reply.value("message", std::string()).rfind("wrong password ", 0), 0u) << reply.dump();
  EXPECT_FALSE(QString::fromStdString(reply.dump(-1, ' ', false)).contains(password)) << reply.dump();
  EXPECT_EQ(reply.dump().find("SECRET"), std::string::npos) << reply.dump();
}

// A sign-in that succeeds keeps the account record and the token as the
// service sent them, though the password is the user name and a member's
// name; a text of the reply still has the password masked.
TEST_F(ProviderSecretsTest, ASuccessfulSignInKeepsItsRecordWhateverThePassword) {
  for (const QString& password : {QStringLiteral("alice1"), QStringLiteral("user"), QStringLiteral("token")}) {
    SCOPED_TRACE(password.toStdString());
    test::LoopbackHttpServer service;
    service.route("POST", "/api/auth.php", [](const test::RecordedRequest& r) {
      const std::string sent = ordered_json::parse(r.body).value("password", std::string());
      return test::ScriptedReply::json(ordered_json{{"success", true},
                                                    {"message", "welcome, your password " + sent + " is weak"},
                                                    {"user", {{"username", "alice1"}}},
                                                    {"token", "tok-alice1-user-token"}}
                                           .dump());
    });
    AccountServiceOptions options;
    options.url = QString::fromStdString(service.base_url() + "/api/auth.php");
    options.transport = transport;
    const ordered_json reply = AccountClient(options).login(QStringLiteral("alice1"), password, QStringLiteral("dev"));
    ASSERT_TRUE(reply.contains("user")) << reply.dump();
    EXPECT_EQ(reply["user"].value("username", std::string()), "alice1") << reply.dump();
    EXPECT_EQ(reply.value("token", std::string()), "tok-alice1-user-token") << reply.dump();
    EXPECT_FALSE(QString::fromStdString(reply.value("message", std::string())).contains(password + " is weak"))
        << reply.dump();
  }
}

}  // namespace
}  // namespace zelo::engine::providers
