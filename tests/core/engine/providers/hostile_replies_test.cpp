// What a confused or broken service can send, and what must never leak.
#include <gtest/gtest.h>

#include "core/engine/http/http_status_error.h"
#include "core/engine/http/network_error.h"
#include "core/engine/providers/deepseek_provider.h"
#include "core/engine/providers/gemini_provider.h"
#include "core/engine/providers/openai_provider.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/xai_provider.h"
#include "provider_fixture.h"
#include "support/named_log_capture.h"

namespace zelo::engine::providers {

namespace {
// Feeds the adapters gateway pages, cut streams, oversized replies and a stalled connection, and
// checks which text or error the caller gets. Replies are scripted on a loopback server: route()
// sets the standing answer, and queue_reply() puts single replies ahead of it. Two tests also read
// the transport's count of open streams, because a failed read has to release its connection. The
// last two tests look at what must stay inside: keys out of the log, and test traffic on loopback
// addresses.
const std::string kGatewayPage502 = "<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>";
}  // namespace

class HostileRepliesTest : public test::ProviderTest {};

TEST_F(HostileRepliesTest, BrokenRepliesGiveTheirErrorOrText) {
  auto deepseek = make<DeepSeekProvider>();
  auto openai = make<OpenAIProvider>();

  server.route("POST", test::kChatPath, ScriptedReply::json(kGatewayPage502, 502));
  try {
    deepseek->chat_text(conversation(), "", nullptr, stop);
    FAIL() << "expected the API error";
  } catch (const http::HttpStatusError& e) {
    EXPECT_EQ(e.what(), "DeepSeek API error (502): " + kGatewayPage502) << "the whole page, not shortened";
  }
  EXPECT_THROW(drain(*openai->chat_stream(conversation(), "gpt-4o", nullptr, stop)), http::HttpStatusError);
  // The waits of both calls above are counted, so three in total also means that DeepSeek gave up
  // on its 502 without waiting.
  EXPECT_EQ(sleeper_->waits.size(), 3u) << "OpenAI retried the 502 three times first";

  // With a 200 status, a body that is not JSON is handed back as the reply text; the 502 page
  // above was an error because of its status.
  server.route("POST", test::kChatPath, ScriptedReply::json("Service temporarily unavailable", 200));
  EXPECT_EQ(openai->chat_text(conversation(), "gpt-4o", nullptr, stop).value_or(""),
            "Service temporarily unavailable");

  // A stream cut in the middle of an event: ended cleanly, the event is
  // dropped; ended by a dead connection, the failure reaches the reader.
  ScriptedReply cut;
  cut.content_type = "text/event-stream";
  cut.chunks = {{"data: " + test::openai_delta("kept") + "\n\n", 0}, {"data: {\"choices\":[{\"delta\":", 0}};
  server.route("POST", test::kChatPath, cut);
  auto chunks = drain(*openai->chat_stream(conversation(), "gpt-4o", nullptr, stop));
  EXPECT_EQ(test::texts_of(chunks), std::vector<QString>{"kept"});
  // The server sent no finish reason before closing, so the adapter supplies "stop" itself.
  EXPECT_EQ(chunks.back().done_reason.value_or(""), "stop");
  // The same chunks are sent again, but now the connection drops after them where before the reply
  // ended normally. That difference alone decides between a quiet end and an error.
  cut.drop_after_chunks = true;
  server.route("POST", test::kChatPath, cut);
  auto stream = openai->chat_stream(conversation(), "gpt-4o", nullptr, stop);
  EXPECT_EQ(stream->next()->content.value_or(""), "kept");
  EXPECT_THROW(stream->next(), http::NetworkError);
  // The failure is raised once; after that the stream counts as finished and further reads give
  // nothing.
  EXPECT_FALSE(stream->next());
  // The stream object is still alive here, so a count of zero means that the failure closed the
  // connection, not the destructor.
  EXPECT_EQ(transport_->open_streams, 0);
}

TEST_F(HostileRepliesTest, AnEndlessLineOrBodyIsCutAtTheBound) {
  // Seventeen of these 1 MB pieces pass the 16 MB limit by one, so the size check is what ends the
  // reply.
  const std::string mb(1024 * 1024, 'x');
  ScriptedReply endless;
  endless.content_type = "text/event-stream";
  // No line end ever follows this prefix, so the event stays incomplete and keeps growing until
  // the limit cuts it off.
  endless.chunks.push_back({"data: ", 0});
  for (int i = 0; i < 17; ++i) endless.chunks.push_back({mb, 0});
  server.route("POST", test::kChatPath, endless);
  try {
    drain(*make<OpenAIProvider>()->chat_stream(conversation(), "gpt-4o", nullptr, stop));
    FAIL() << "expected the size error";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "OpenAI stream event is larger than 16 MB; the reply was ended.");
  }

  // The same limit applies to a plain reply. The empty model name below makes the Gemini adapter
  // use its default, which is the model in this route.
  ScriptedReply huge;
  for (int i = 0; i < 17; ++i) huge.chunks.push_back({mb, 0});
  server.route("POST", "/v1beta/models/gemini-1.5-pro:generateContent", huge);
  try {
    make<GeminiProvider>()->chat_text(conversation(), "", nullptr, stop);
    FAIL() << "expected the size error";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "Google reply is larger than 16 MB; the call was ended.");
  }
  EXPECT_EQ(transport_->open_streams, 0);
}

TEST_F(HostileRepliesTest, StopEndsABlockedReadAndClosesTheConnection) {
  ScriptedReply slow;
  slow.content_type = "text/event-stream";
  // The first event arrives at once and the second is held back by a long delay, so the reader is
  // waiting on the connection when the stop comes.
  slow.chunks = {{"data: " + test::openai_delta("first") + "\n\n", 0},
                 {"data: " + test::openai_delta("never") + "\n\n", 30000}};
  server.route("POST", test::kChatPath, slow);
  stop_after_first_chunk(*make<OpenAIProvider>()->chat_stream(conversation(), "gpt-4o", nullptr, stop), "first");
  server.stop();
}

TEST_F(HostileRepliesTest, KeysAreNeverLogged) {
  // Both captures have to exist before the calls, since they can only hold lines logged after they
  // start.
  test::NamedLogCapture providers("core.providers");
  test::NamedLogCapture engine_log("core.ai_engine");
  // Each key contains the word SECRET, so one search per line covers all three providers.
  settings_->saved_keys = {{"openai", "sk-SECRET-1"}, {"xai", "sk-SECRET-2"}, {"google", "SECRET-3"}};
  settings_->configs["openai"] = {{"api_mode", "responses"}};
  // Two 503 replies come before the standing 401, so the first call goes through retries, which
  // log, and then fails for good.
  server.queue_reply("POST", test::kChatPath, ScriptedReply::json("{}", 503));
  server.queue_reply("POST", test::kChatPath, ScriptedReply::json("{}", 503));
  server.route("POST", test::kChatPath, ScriptedReply::json(R"({"error":"bad key"})", 401));
  server.route("GET", "/v1/models", ScriptedReply::json("{}", 500));
  EXPECT_ANY_THROW(make<OpenAIProvider>()->chat_text(conversation(), "gpt-4o", nullptr, stop));
  EXPECT_ANY_THROW(drain(*make<XaiProvider>()->chat_stream(conversation(), "grok-3", {{"stop", "x"}}, stop)));
  EXPECT_ANY_THROW(make<OpenAIProvider>()->list_models());
  EXPECT_ANY_THROW(make<GeminiProvider>()->chat_text(conversation(), "", nullptr, stop));
  std::vector<std::string> all = providers.lines();
  const auto more = engine_log.lines();
  all.insert(all.end(), more.begin(), more.end());
  // Guards the loop below: with no captured lines it would pass without having checked anything.
  EXPECT_GE(all.size(), 3u) << "the retries and the mode line were logged";
  for (const auto& line : all) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(HostileRepliesTest, TestsReachOnlyLoopbackAddresses) {
  // The adapters' public addresses are refused before anything is resolved.
  auto real = std::make_shared<OpenAIProvider>(services());
  try {
    real->chat_text(conversation(), "gpt-4o", nullptr, stop);
    FAIL() << "expected the refusal";
  } catch (const http::NetworkError& e) {
    EXPECT_NE(std::string(e.what()).find("loopback addresses only"), std::string::npos) << e.what();
    // The error must say that no connection was made, which separates a refusal from a link that
    // broke later.
    EXPECT_FALSE(e.connected());
  }
  struct Case {
    const char* url;
    bool loopback;
  } cases[] = {{"http://127.0.0.1:80/x", true},     {"http://127.8.9.10/", true},
               {"http://localhost:1/", true},        {"http://[::1]:5/", true},
               {"https://api.openai.com/v1", false}, {"http://127.0.0.1.example.com/", false},
               {"http://10.0.0.1/", false},          {"not a url", false}};
  for (const auto& c : cases) EXPECT_EQ(http::is_loopback_url(c.url), c.loopback) << c.url;
}

}  // namespace zelo::engine::providers
