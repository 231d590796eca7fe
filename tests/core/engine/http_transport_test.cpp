/*
 * Exercises the HTTP client against a scripted server on the loopback interface: a test registers
 * a reply for a method and path, sends a request, and compares what comes back with the script and
 * with what the server recorded. A route has to be registered before its request goes out. send()
 * returns a whole response, while open() gives a stream that is read piece by piece until read()
 * returns false or throws. Connection failures arrive as NetworkError, whose flags tell the cases
 * apart, whereas an error status is an ordinary response. LineReader cuts bytes into lines, either
 * fed by hand or pulling from an open stream.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/common/stop_event.h"
#include "core/engine/http/curl_transport.h"
#include "core/engine/http/http_headers.h"
#include "core/engine/http/http_status_error.h"
#include "core/engine/http/line_reader.h"
#include "core/engine/http/network_error.h"
#include "support/hang_guard.h"
#include "support/loopback_http_server.h"

using namespace zelo::engine::http;
using zelo::common::StopEvent;
using zelo::test::LoopbackHttpServer;
using zelo::test::ScriptedReply;

namespace {

// A port on which nothing listens: a server is started and stopped again.
int closed_port() {
  // The number is read while the server still runs; once stop() has closed the listener,
  // connecting to it is refused.
  LoopbackHttpServer server;
  const int port = server.port();
  server.stop();
  return port;
}

// Sends `first` at once, then nothing for `pause_ms`.
ScriptedReply stalled_reply(const std::string& first, int pause_ms) {
  // Each chunk pairs its text with a wait in milliseconds. The second one keeps the reply
  // unfinished, so the client sees an open but silent connection instead of the end of the body.
  ScriptedReply reply;
  reply.content_type = "application/x-ndjson";
  reply.chunks = {{first, 0}, {"late\n", pause_ms}};
  return reply;
}

}  // namespace

TEST(HttpTransportTest, WholeRequestCarriesMethodHeadersAndBody) {
  LoopbackHttpServer server;
  ScriptedReply reply = ScriptedReply::json(R"({"ok":true})", 201);
  reply.headers["X-Extra"] = "one";
  server.route("POST", "/echo", reply);
  CurlTransport transport;
  HttpRequest request = HttpRequest::post_json(server.base_url() + "/echo", R"({"a":1})");
  request.headers.emplace_back("Authorization", "Bearer k");
  const HttpResponse response = transport.send(request);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"({"ok":true})");
  // Set as "X-Extra" and looked up as "x-extra": header names match whatever their case.
  EXPECT_EQ(response.headers.get("x-extra").value_or(""), "one");
  EXPECT_FALSE(response.stopped);
  const auto recorded = server.requests();
  // An ASSERT, because the lines below index recorded[0] and must not run on an empty list.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].body, R"({"a":1})");
  EXPECT_EQ(recorded[0].header("Authorization"), "Bearer k");
  // The test never sets this header itself; post_json() adds it.
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
}

// A 429 is no exception: the caller gets the status, the body and the wait the server asks for,
// and decides for itself whether to try again.
TEST(HttpTransportTest, ErrorStatusIsReturnedWithRetryAfter) {
  LoopbackHttpServer server;
  ScriptedReply reply = ScriptedReply::json(R"({"error":"slow down"})", 429);
  reply.headers["Retry-After"] = "3";
  server.route("GET", "/limited", reply);
  CurlTransport transport;
  const HttpResponse response = transport.send(HttpRequest::get(server.base_url() + "/limited"));
  EXPECT_EQ(response.status, 429);
  EXPECT_FALSE(response.ok());
  EXPECT_EQ(response.retry_after(), std::optional<double>(3.0));
  EXPECT_EQ(response.body, R"({"error":"slow down"})");
}

TEST(HttpTransportTest, RetryAfterValues) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"3", 3.0},
      {" 60 ", 60.0},
      {"0.5", 0.5},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"1e3", std::nullopt},
  };
  // Only a plain, non-negative decimal number of seconds counts, with blanks around it ignored. A
  // date, a sign, an empty text or an exponent gives nullopt, so "1e3" is not read as 1000.
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.text), c.seconds) << c.text;
}

TEST(HttpTransportTest, RefusedConnectionIsClassifiedAsNeverConnected) {
  CurlTransport transport;
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  try {
    transport.send(HttpRequest::get(url));
    // FAIL() returns from the test instead of throwing, so the catch below sees only what send()
    // threw.
    FAIL() << "expected a network error";
  } catch (const NetworkError& e) {
    // Not connected means the server cannot have acted on the request, which a caller needs to
    // know before repeating it.
    EXPECT_FALSE(e.connected());
    EXPECT_FALSE(e.timed_out());
  }
}

TEST(HttpTransportTest, SilenceAfterConnectingIsAnIdleTimeOut) {
  LoopbackHttpServer server;
  server.route("GET", "/slow", stalled_reply("{\"a\":1}\n", 600'000));
  CurlTransport transport;
  HttpRequest request = HttpRequest::get(server.base_url() + "/slow");
  // One second against a ten-minute pause: the first chunk arrives at once, and the silence after
  // it uses up the limit.
  request.idle_timeout_ms = 1000;
  auto stream = transport.open(request);
  std::string body;
  ASSERT_TRUE(stream->read(body));
  EXPECT_EQ(body, "{\"a\":1}\n");
  try {
    while (stream->read(body)) {
    }
    FAIL() << "expected an idle time-out";
  } catch (const NetworkError& e) {
    // Both flags are set here, unlike a refused connection, where both are false.
    EXPECT_TRUE(e.connected());
    EXPECT_TRUE(e.timed_out());
  }
  server.stop();
}

TEST(HttpTransportTest, StopEventEndsAStalledStreamAndClosesIt) {
  LoopbackHttpServer server;
  server.route("GET", "/stall", stalled_reply("first\n", 600'000));
  CurlTransport transport;
  StopEvent stop;
  // The stream watches the event through this pointer, so stop is declared first and outlives the
  // stream.
  auto stream = transport.open(HttpRequest::get(server.base_url() + "/stall"), &stop);
  std::string body;
  ASSERT_TRUE(stream->read(body));
  // The event is set from a second thread because this one is blocked in read() by then.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.set();
  });
  const auto started = std::chrono::steady_clock::now();
  // A stop ends the stream with false, like a normal end, and not with an exception. Only
  // stopped() tells the two apart, and body keeps the chunk read earlier.
  EXPECT_FALSE(stream->read(body));
  const auto waited = std::chrono::steady_clock::now() - started;
  setter.join();
  EXPECT_TRUE(stream->stopped());
  EXPECT_EQ(body, "first\n");
  // Ended by the stop, long before the server's next chunk (ten minutes
  // away, far past the hang guard).
  EXPECT_LT(waited, zelo::test::kHangGuard);
  // Closes the client's side while the server is still running.
  stream.reset();
  server.stop();
}

TEST(HttpTransportTest, StopSetBeforeOpeningSendsNothing) {
  LoopbackHttpServer server;
  server.route("GET", "/x", ScriptedReply::json("{}"));
  CurlTransport transport;
  StopEvent stop;
  stop.set();
  auto stream = transport.open(HttpRequest::get(server.base_url() + "/x"), &stop);
  EXPECT_TRUE(stream->stopped());
  // Status 0 stands for no reply at all; open() still returns a usable stream object.
  EXPECT_EQ(stream->status(), 0);
  std::string body;
  EXPECT_FALSE(stream->read(body));
  EXPECT_EQ(server.request_count("/x"), 0u);
}

TEST(HttpTransportTest, BodyOverTheLimitFails) {
  LoopbackHttpServer server;
  server.route("GET", "/big", ScriptedReply::json(std::string(100000, 'x')));
  CurlTransport transport;
  HttpRequest request = HttpRequest::get(server.base_url() + "/big");
  request.max_body_bytes = 1000;
  // 100000 bytes against a limit of 1000 must throw, not hand back a shortened body as if it were
  // whole.
  EXPECT_THROW(transport.send(request), NetworkError);
}

TEST(LineReaderTest, LinesSurviveAnySplitOfTheBytes) {
  const std::string input = "data: {\"a\":1}\r\n\r\ndata: two\n\n{\"x\":\"ü\"}\nlast-without-newline";
  // Both "\r\n" and "\n" end a line and are dropped. A blank line comes out as an empty string,
  // which is still a value, so the loops below end only on nullopt.
  const std::vector<std::string> expected = {"data: {\"a\":1}", "", "data: two", "", "{\"x\":\"ü\"}",
                                             "last-without-newline"};
  // A fixed seed gives the same splits on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    LineReader reader;
    std::vector<std::string> got;
    size_t pos = 0;
    while (pos < input.size()) {
      // Pieces of 1 to 6 bytes, cut to what is left: a draw of 5 with 3 bytes remaining feeds 3.
      // Splits can therefore fall inside "\r\n" or between the two bytes of "ü".
      const size_t n = std::min<size_t>(input.size() - pos, 1 + rng() % 6);
      reader.feed(std::string_view(input).substr(pos, n));
      pos += n;
      while (auto line = reader.next_line()) got.push_back(*line);
    }
    // Releases the last line, which has no line break; until then the reader must hold it back,
    // since more of it could follow.
    reader.finish();
    while (auto line = reader.next_line()) got.push_back(*line);
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

TEST(LineReaderTest, PullsLinesFromAStream) {
  LoopbackHttpServer server;
  server.route("GET", "/nd", ScriptedReply::ndjson({"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}, 5));
  CurlTransport transport;
  auto stream = transport.open(HttpRequest::get(server.base_url() + "/nd"));
  // With a stream the reader fetches bytes itself, so no feed() or finish() is needed. It gets a
  // plain pointer, and stream must stay alive while lines are read.
  LineReader reader(stream.get());
  std::vector<std::string> got;
  while (auto line = reader.next_line()) got.push_back(*line);
  EXPECT_EQ(got, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
}

TEST(LineReaderTest, LongStreamIsReadInFull) {
  // Many lines through one buffer: consumed bytes are dropped as reading goes.
  LineReader reader;
  // Holds the line read most recently, which after the loop must be the last one fed.
  std::string expected_last;
  size_t count = 0;
  for (int i = 0; i < 50000; ++i) {
    reader.feed("line-" + std::to_string(i) + "\n");
    while (auto line = reader.next_line()) {
      ++count;
      expected_last = *line;
    }
  }
  EXPECT_EQ(count, 50000u);
  EXPECT_EQ(expected_last, "line-49999");
}

TEST(LineReaderTest, ABoundedLineFailsInsteadOfGrowing) {
  // No stream, only fed bytes, and at most 8 bytes to a line. The bound excludes the line end:
  // "01234567\r\n" passes further down with exactly 8.
  LineReader reader(nullptr, 8);
  reader.feed("short\n0123456789");
  EXPECT_EQ(reader.next_line().value_or("?"), "short");
  EXPECT_THROW(reader.next_line(), LineTooLongError) << "no line break in sight";
  LineReader whole(nullptr, 8);
  whole.feed("0123456789\n");
  EXPECT_THROW(whole.next_line(), LineTooLongError) << "a complete line over the bound";
  LineReader exact(nullptr, 8);
  exact.feed("01234567\r\n");
  EXPECT_EQ(exact.next_line().value_or("?"), "01234567");
}

TEST(HttpTransportTest, BytesBeforeADroppedConnectionAreHandedOutFirst) {
  LoopbackHttpServer server;
  ScriptedReply dropped;
  dropped.content_type = "application/x-ndjson";
  dropped.chunks = {{"{\"n\":1}\n", 0}};
  dropped.drop_after_chunks = true;
  server.route("GET", "/drop", dropped);
  CurlTransport transport;
  // The chunk and the drop may reach the client together or apart, so several rounds are run; the
  // bytes must come out before the error each time.
  for (int round = 0; round < 10; ++round) {
    auto stream = transport.open(HttpRequest::get(server.base_url() + "/drop"));
    EXPECT_EQ(stream->status(), 200);
    std::string body;
    try {
      while (stream->read(body)) {
      }
      // Unlike FAIL(), this does not leave the test, so the body check and the remaining rounds
      // still run.
      ADD_FAILURE() << "expected the dropped connection";
    } catch (const NetworkError& e) {
      EXPECT_TRUE(e.connected());
    }
    EXPECT_EQ(body, "{\"n\":1}\n") << "round " << round;
  }
}

// In test runs a request reaches only this machine: a host name passes only
// when the request pins it (and its port) to loopback addresses.
TEST(HttpTransportTest, LoopbackRestrictionAcceptsOnlyLoopbackPins) {
  const auto request = [](const std::string& url, std::optional<HostPin> pin) {
    HttpRequest r = HttpRequest::get(url);
    r.pin = std::move(pin);
    return r;
  };
  struct Case {
    const char* label;
    HttpRequest request;
    bool stays;
  } cases[] = {
      {"loopback literal", request("http://127.0.0.1:8080/x", std::nullopt), true},
      {"IPv6 loopback", request("http://[::1]:8080/x", std::nullopt), true},
      {"a name without a pin", request("http://fetch.test:8080/x", std::nullopt), false},
      {"a name pinned to loopback", request("http://Fetch.test:8080/x", HostPin{"fetch.test", 8080, {"127.0.0.1"}}),
       true},
      {"default port", request("http://fetch.test/x", HostPin{"fetch.test", 80, {"127.0.0.1", "::1"}}), true},
      {"a pin for another port", request("http://fetch.test:8081/x", HostPin{"fetch.test", 8080, {"127.0.0.1"}}),
       false},
      {"a pin for another host", request("http://other.test:8080/x", HostPin{"fetch.test", 8080, {"127.0.0.1"}}),
       false},
      {"one address off the machine",
       request("http://fetch.test:80/x", HostPin{"fetch.test", 80, {"127.0.0.1", "10.0.0.5"}}), false},
      {"an empty pin", request("http://fetch.test:80/x", HostPin{"fetch.test", 80, {}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(stays_on_loopback(c.request), c.stays) << c.label;

  CurlTransport transport;
  // An unpinned name has to fail in send() as well, not just in the predicate.
  EXPECT_THROW(transport.send(request("http://fetch.test:9/x", std::nullopt)), NetworkError);
}

// The connect check sees the address actually connected to; refusing it
// sends nothing.
TEST(HttpTransportTest, ConnectCheckRefusesBeforeAnythingIsSent) {
  LoopbackHttpServer server;
  server.route("GET", "/x", ScriptedReply::json("{}"));
  CurlTransport transport;
  HttpRequest r = HttpRequest::get("http://pinned.test:" + std::to_string(server.port()) + "/x");
  r.pin = HostPin{"pinned.test", server.port(), {"127.0.0.1"}};
  std::vector<std::string> seen;
  // A returned text refuses the connection and becomes the message of the exception; nullopt lets
  // it go ahead.
  r.connect_check = [&](const std::string& address) -> std::optional<std::string> {
    seen.push_back(address);
    return "refused " + address;
  };
  try {
    transport.send(r);
    FAIL() << "expected a refusal";
  } catch (const BlockedAddressError& e) {
    EXPECT_EQ(std::string(e.what()), "refused 127.0.0.1");
    EXPECT_FALSE(e.connected());
  }
  EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(server.requests().size(), 0u);
  // The same request with a consenting check succeeds, which shows that the callback alone caused
  // the refusal.
  r.connect_check = [](const std::string&) { return std::nullopt; };
  EXPECT_EQ(transport.send(r).status, 200);
}
