// The guarded web fetch: the address classes, the URL rule, the time-out and
// size rules, and fetches against a loopback server.
//
// The real address rule refuses the loopback server, so fetch tests name
// made-up hosts ("fetch.test") that an injected resolver answers with
// 127.0.0.1, and run under a test rule that lets 127.0.0.1 alone pass. An
// address a test expects to be refused at connect time is another
// 127.0.0.0/8 address, or 127.0.0.1 under the real rule; private-range
// addresses appear only in tables that neither resolve nor connect.
#include "core/engine/safe_network_client.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/engine/host_address_rules.h"
#include "core/engine/http/http_transport.h"
#include "core/operations/tool_call.h"
#include "core/terminal/parallel_tool_executor.h"
#include "engine_fixture.h"
#include "support/loopback_http_server.h"
#include "support/named_log_capture.h"
#include "support/silent_listener.h"

namespace zelo::engine {

using test::ScriptedReply;

namespace {

TEST(HostAddressRulesTest, AddressClassesTable) {
  struct Case {
    const char* address;
    bool blocked;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"10.0.0.5", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},  // just past 172.16.0.0/12
      {"192.168.1.10", true},
      {"169.254.169.254", true},  // link-local (cloud metadata)
      {"100.64.0.1", false},      // shared address space does not count
      {"0.0.0.0", true},
      {"224.0.0.1", true},  // multicast
      {"240.0.0.1", true},  // reserved
      {"255.255.255.255", true},
      {"192.0.2.1", true},     // documentation
      {"198.18.0.1", true},    // benchmarking
      {"192.0.0.9", false},    // a global service inside 192.0.0.0/24
      {"8.8.8.8", false},
      {"93.184.216.34", false},
      {"::1", true},
      {"::", true},
      {"fe80::1%eth0", true},  // zone index ignored
      {"fc00::1", true},
      {"fd12:3456::1", true},
      {"ff02::1", true},
      {"2001:db8::1", true},  // documentation
      {"2002:7f00:1::", true},  // 6to4
      {"64:ff9b::7f00:1", true},  // outside 2000::/3
      {"2606:4700:4700::1111", false},
      {"::ffff:127.0.0.1", true},  // mapped: judged as 127.0.0.1
      {"::ffff:10.1.2.3", true},
      {"::ffff:8.8.8.8", false},
      {"not an address", false},
      {"127.1", false},  // not an address text (resolution turns it into 127.0.0.1)
      {"", false},
  };
  // A text that is not an address is answered with false, so this rule alone says nothing about
  // host names. They have to be resolved first or judged by the URL rule.
  for (const auto& c : cases) EXPECT_EQ(is_private_or_local_ip(c.address), c.blocked) << c.address;
}

TEST(HostAddressRulesTest, TheDefaultResolverAsksNoNameServerInTests) {
  // This has to hold before the lookup below, which would otherwise put a real question to a name
  // server.
  ASSERT_TRUE(http::restricted_to_loopback());
  const auto name = resolve_host_addresses(QStringLiteral("example.org"), 80);
  ASSERT_FALSE(name);
  EXPECT_TRUE(name.error().contains("resolves no names")) << name.error().toStdString();
  // A numeric address needs no name server, so it is still answered under the restriction and
  // comes back as its own single result.
  const auto numeric = resolve_host_addresses(QStringLiteral("127.0.0.1"), 80);
  ASSERT_TRUE(numeric) << numeric.error().toStdString();
  EXPECT_EQ(*numeric, QStringList{"127.0.0.1"});
}

// Made-up host names answered without any query, recording each question.
class FakeResolver {
 public:
  // The question is recorded before it is answered, so lookups that fail or throw are counted too.
  // A test that expects no lookup can therefore rely on the list staying the same length.
  common::Result<QStringList> operator()(const QString& host, int port) {
    std::lock_guard lock(mutex_);
    asked_.push_back(host + ':' + QString::number(port));
    // A resolver can fail in two ways, by throwing or by returning an error. The client words them
    // differently, as "Host resolve hatası" and "DNS resolve hatası".
    if (host == QLatin1String("broken.test")) throw std::runtime_error("resolver crashed");
    const auto it = names.find(host);
    if (it == names.end()) return common::Err(QStringLiteral("[Errno -2] Name or service not known"));
    return it->second;
  }
  // A copy is returned under the lock, so the caller can read it while further lookups are
  // recorded.
  QStringList asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // The table is public so that a test can add hosts of its own. It is changed without the lock,
  // so that has to happen before a client starts asking.
  std::map<QString, QStringList> names = {
      {"fetch.test", {"127.0.0.1"}},
      {"other.test", {"127.0.0.2"}},
      {"public.example", {"93.184.216.34"}},
      {"mixed.example", {"93.184.216.34", "10.0.0.5"}},
      {"empty.test", {}},
  };

 private:
  // It is mutable because asked() is const and still has to lock.
  mutable std::mutex mutex_;
  QStringList asked_;
};

// Lets the loopback test server (127.0.0.1) pass; refuses everything the real
// rule refuses besides.
bool test_rule(const QString& address) {
  return address != QLatin1String("127.0.0.1") && is_private_or_local_ip(address);
}

class SafeNetworkTest : public test::EngineTest {
 protected:
  SafeNetworkDependencies deps(bool real_rule = false) {
    SafeNetworkDependencies d;
    // The lambda holds its own shared pointer, so the resolver lives as long as a client that uses
    // it. Copies of the dependencies still record into the one list that the test reads.
    d.resolve = [r = resolver](const QString& host, int port) { return (*r)(host, port); };
    // With the real rule asked for, the field is left as it was made, so the client judges
    // addresses by its default.
    if (!real_rule) d.is_blocked = test_rule;
    return d;
  }
  // The test server under a made-up name.
  QString url(const QString& path, const QString& host = QStringLiteral("fetch.test")) const {
    return QStringLiteral("http://%1:%2%3").arg(host).arg(server.port()).arg(path);
  }

  // A new resolver is made for each test, so questions and added hosts do not carry over.
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
};

TEST_F(SafeNetworkTest, UrlRuleTable) {
  SafeNetworkClient client(deps(true));
  const QString long_url = QStringLiteral("https://public.example/") + QString(2001 - 23, 'a');
  ASSERT_EQ(long_url.size(), 2001);
  // Rows with two faults fix the order of the checks: the scheme comes before the port, and the
  // host before the length. An extension or an excessive length may be reported after the name was
  // looked up, which is why those rows allow a lookup.
  struct Case {
    QString url;
    QString error;  // empty: allowed
    bool resolves;  // whether the rule may ask the resolver
  } cases[] = {
      {"https://public.example/page?q=1", "", true},
      {"", "Geçersiz URL formatı", false},
      {"ftp://public.example/file", "Desteklenmeyen protokol: ftp", false},
      {"javascript:alert(1)", "Desteklenmeyen protokol: javascript", false},
      {"public.example/page", "Desteklenmeyen protokol: ", false},
      {"http:///page", "Host bilgisi eksik", false},
      {"http://public.example:70000/", "Geçersiz port: 70000", false},
      {"ftp://public.example:70000/", "Desteklenmeyen protokol: ftp", false},  // the scheme is judged first
      {"http://public.example:abc/", "Geçersiz port: abc", false},
      {"http://localhost:8080/", "Bloklu domain/IP: localhost", false},
      {"http://LOCALHOST.example/", "Bloklu domain/IP: localhost.example", false},  // a plain prefix test
      {"http://\uFF4C\uFF4F\uFF43\uFF41\uFF4C\uFF48\uFF4F\uFF53\uFF54:8080/", "Bloklu domain/IP: localhost",
       false},  // full-width letters name localhost too
      {"http://192.168.1.10/", "Bloklu domain/IP: 192.168.1.10", false},
      {"http://10.example.com/", "Bloklu domain/IP: 10.example.com", false},
      {"http://127.1/", "Bloklu domain/IP: 127.0.0.1", false},  // the parser writes it out
      {"http://[::1]/", "Bloklu domain/IP: ::1", false},
      {"http://[::ffff:127.0.0.1]/", "Bloklu domain/IP: ::ffff:127.0.0.1", false},
      {"http://[fe80::1%25eth0]/", "Bloklu domain/IP: fe80::1", false},
      {"http://169.254.169.254/latest/meta-data", "Bloklu domain/IP: 169.254.169.254", false},
      {"http://public.example/setup.EXE", "Bloklu dosya uzantısı: .exe", true},
      {"http://public.example/run.sh?x=1", "Bloklu dosya uzantısı: .sh", true},
      {"http://public.example/notes.sh.txt", "", true},
      {long_url, "URL çok uzun (max 2000 karakter)", true},
      {"http://fetch.test/", "Bloklu domain/IP: fetch.test -> 127.0.0.1", true},
      {"http://mixed.example/", "Bloklu domain/IP: mixed.example -> 10.0.0.5", true},
      {"http://unknown.test/", "DNS resolve hatası: [Errno -2] Name or service not known", true},
      {"http://broken.test/", "Host resolve hatası: resolver crashed", true},
      {"http://empty.test/", "Host icin IP bulunamadi: empty.test", true},
      {"http://192.168.1.10/" + QString(2001, 'a'), "Bloklu domain/IP: 192.168.1.10", false},  // the host first
  };
  for (const auto& c : cases) {
    // The list grows from row to row, so the count is taken anew before the call and compared
    // after it.
    const size_t asked_before = resolver->asked().size();
    const auto verdict = client.validate_url(c.url);
    const std::string label = c.url.left(80).toStdString();
    // This runs for allowed rows as well, where the error text has to be empty.
    EXPECT_EQ(verdict.error(), c.error) << label;
    EXPECT_EQ(bool(verdict), c.error.isEmpty()) << label;
    // The check goes one way: a row marked true may be resolved but does not have to be.
    if (!c.resolves) {
      EXPECT_EQ(resolver->asked().size(), asked_before) << label << ": resolved";
    }
  }
  // The port asked is the URL's, else the scheme's.
  EXPECT_TRUE(resolver->asked().contains("public.example:443"));
  EXPECT_TRUE(resolver->asked().contains("public.example:80"));
}

TEST_F(SafeNetworkTest, TimeoutAndDeclaredSizeRules) {
  SafeNetworkClient client(deps());
  // These are the values without any setting. The row results of 30 and the 10 MB limit below rest
  // on them.
  EXPECT_EQ(client.default_timeout(), 30);
  EXPECT_EQ(client.max_response_size_mb(), 10);
  // The capture has to exist before the calls whose messages are looked for further down.
  test::NamedLogCapture log("core.network_security");
  struct Case {
    nlohmann::ordered_json timeout;
    int seconds;
  } cases[] = {
      {nullptr, 30}, {0, 30}, {500, 300}, {12.9, 12}, {"x", 30}, {-5, 30}, {"45", 45}, {0.5, 30}, {true, 30},
  };
  // Fractions are dropped, so 12.9 gives 12 and 0.5 gives 0, which like a negative number falls
  // back to 30. Text counts if it is a number, a boolean does not, and 500 is lowered to 300 with
  // a warning.
  for (const auto& c : cases) EXPECT_EQ(client.validate_timeout(c.timeout), c.seconds) << c.timeout.dump();
  EXPECT_EQ(client.validate_timeout(std::optional<double>()), 30);
  EXPECT_TRUE(log.contains("warning|Timeout sınırlandı: 500s -> 300s"));

  const int64_t cap = 10LL * 1024 * 1024;
  // A reply that declares no length passes here. Its size is checked while the body is read.
  EXPECT_TRUE(client.check_response_size(std::nullopt));
  EXPECT_TRUE(client.check_response_size(cap));
  EXPECT_FALSE(client.check_response_size(cap + 1));
  // One byte over the limit still prints as 10.0MB, because the size is shown with one decimal.
  EXPECT_TRUE(log.contains("error|Yanıt çok büyük: 10.0MB (limit: 10MB)"));
}

TEST_F(SafeNetworkTest, SettingsAreReadOnceWhenTheClientIsMade) {
  set("max_response_size_mb", 3);
  set("network_timeout", 7);
  // The client is made between the two settings of the size, so it must keep 3 and ignore the
  // later 50.
  SafeNetworkClient client(deps());
  set("max_response_size_mb", 50);
  EXPECT_EQ(client.max_response_size_mb(), 3);
  // A missing time-out takes the client's own default, here the configured 7 and not 30.
  EXPECT_EQ(client.validate_timeout(nlohmann::ordered_json()), 7);
}

TEST_F(SafeNetworkTest, FetchSendsTheAgentAndDecodesWithReplacement) {
  // The bytes c3 a9 are a valid "é", while ff cannot occur in UTF-8 and is replaced by U+FFFD. The
  // fetch still succeeds.
  server.route("GET", "/page", ScriptedReply::json("caf\xc3\xa9 \xff!"));
  server.route("GET", "/empty", ScriptedReply::json("", 204));
  server.route("GET", "/missing", ScriptedReply::json("{}", 404));
  SafeNetworkClient client(deps());
  const auto page = client.safe_request(url("/page"));
  ASSERT_TRUE(page) << page.error().toStdString();
  EXPECT_EQ(*page, QStringLiteral("café \uFFFD!"));
  // Asserted before the first request is read by index, which would be out of range if nothing had
  // arrived.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "ZeloAIEditor/1.0");
  // An empty body is a success. The fallback "x" tells it apart from an error, which would also
  // have no text.
  EXPECT_EQ(client.safe_request(url("/empty")).value_or("x"), "");
  EXPECT_EQ(client.safe_request(url("/missing")).error(),
            "HTTP istek hatası: 404 Client Error: Not Found for url: " + url("/missing"));
  // The error of the URL rule is passed on behind a prefix that says at which stage the fetch
  // stopped.
  EXPECT_EQ(client.safe_request("ftp://public.example/x").error(),
            "URL validasyon hatası: Desteklenmeyen protokol: ftp");
}

TEST_F(SafeNetworkTest, TheRealRuleRefusesTheLoopbackServer) {
  server.route("GET", "/page", ScriptedReply::json("secret"));
  SafeNetworkClient client(deps(true));
  EXPECT_EQ(client.safe_request(url("/page")).error(),
            "URL validasyon hatası: Bloklu domain/IP: fetch.test -> 127.0.0.1");
  // The address is refused before the request is sent, so the server has nothing recorded.
  EXPECT_EQ(server.requests().size(), 0u);
}

// A name that passes the check with a public address but leads elsewhere when
// connecting is refused by the address actually connected to.
TEST_F(SafeNetworkTest, ANameThatAnswersDifferentlyAtConnectTimeIsRefused) {
  server.route("GET", "/page", ScriptedReply::json("secret"));
  auto d = deps(true);
  resolver->names["rebind.test"] = QStringList{"93.184.216.34"};
  // This replaces the addresses used for connecting and ignores the ones that were checked, which
  // stands for a name whose answer changes between the check and the connection.
  d.connect_addresses = [](const QString&, int, const QStringList&) { return QStringList{"127.0.0.1"}; };
  SafeNetworkClient client(d);
  // The URL rule by itself accepts the name, so the refusal below can only come from the later
  // check of the connected address.
  EXPECT_TRUE(client.validate_url(url("/page", "rebind.test")));
  // The late refusal is worded like an early one and names the address reached, not the public one
  // that was checked.
  EXPECT_EQ(client.safe_request(url("/page", "rebind.test")).error(),
            "URL validasyon hatası: Bloklu domain/IP: rebind.test -> 127.0.0.1");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(SafeNetworkTest, RedirectsAreFollowedByHandUpToFive) {
  // /chain/<n>/<i> redirects until i == n, alternating relative and absolute
  // locations.
  const auto chain = [&](int length) {
    // Steps 0 to length - 1 redirect and step length answers with text, so a chain of 5 takes six
    // requests and five redirects.
    for (int i = 0; i <= length; ++i) {
      const std::string path = "/chain/" + std::to_string(length) + "/" + std::to_string(i);
      if (i == length) {
        server.route("GET", path, ScriptedReply::json("end of " + std::to_string(length)));
        continue;
      }
      const std::string next = "/chain/" + std::to_string(length) + "/" + std::to_string(i + 1);
      ScriptedReply reply = ScriptedReply::json("", i % 2 ? 301 : 302);
      // Odd steps answer 301 with a full address and even steps 302 with a path, so both kinds of
      // status and location are met within one chain.
      reply.headers["Location"] = i % 2 ? url(QString::fromStdString(next)).toStdString() : next;
      server.route("GET", path, reply);
    }
  };
  chain(5);
  chain(6);
  SafeNetworkClient client(deps());
  const SafeFetchResult five = client.fetch(url("/chain/5/0"));
  // The error text is attached so that a failure names its cause and not merely a missing page.
  EXPECT_EQ(five.outcome.value_or(QString()), "end of 5") << five.outcome.error().toStdString();
  EXPECT_EQ(five.redirects, 5);
  EXPECT_EQ(client.safe_request(url("/chain/6/0")).error(), "Redirect limiti aşıldı (5)");
  // The sixth redirect is received but not followed: step 5 of this chain is asked for, step 6 is
  // not.
  EXPECT_EQ(server.request_count("/chain/6/6"), 0u);
}

TEST_F(SafeNetworkTest, EachRedirectTargetPassesTheRule) {
  const std::string port = std::to_string(server.port());
  // The outcome of a row is the page text when ok is set and the complete error text otherwise.
  // The Redirect prefix separates these refusals from one of the first address.
  struct Case {
    std::string location;
    QString outcome;  // the page text, or the error
    bool ok;
  } cases[] = {
      {"next", "next page", true},  // relative to /from/...
      {"http://other.test:" + port + "/x", "Redirect validasyon hatası: Bloklu domain/IP: other.test -> 127.0.0.2",
       false},
      {"http://127.0.0.2:" + port + "/x", "Redirect validasyon hatası: Bloklu domain/IP: 127.0.0.2", false},
      {"ftp://fetch.test/x", "Redirect validasyon hatası: Desteklenmeyen protokol: ftp", false},
      {"/tool.exe", "Redirect validasyon hatası: Bloklu dosya uzantısı: .exe", false},
      {"http://exa mple.test/", "Redirect validasyon hatası: URL parse hatası: Bad hostname", false},
      {"", "Redirect konumu eksik", false},
  };
  server.route("GET", "/from/next", ScriptedReply::json("next page"));
  SafeNetworkClient client(deps());
  int n = 0;
  for (const auto& c : cases) {
    // A path of its own for each row keeps the scripted replies apart. Since they all lie under
    // /from/, the relative location "next" leads to /from/next.
    const std::string path = "/from/" + std::to_string(n++);
    ScriptedReply reply = ScriptedReply::json("", 302);
    // The empty row leaves the header out altogether, which makes it a redirect without a
    // destination.
    if (!c.location.empty()) reply.headers["Location"] = c.location;
    server.route("GET", path, reply);
    const auto got = client.safe_request(url(QString::fromStdString(path)));
    EXPECT_EQ(bool(got), c.ok) << c.location;
    EXPECT_EQ(got ? *got : got.error(), c.outcome) << c.location;
  }
  // The messages alone would not show whether a target was contacted first, so the server's own
  // count is checked as well.
  EXPECT_EQ(server.request_count("/x"), 0u);
  EXPECT_EQ(server.request_count("/tool.exe"), 0u);
}

TEST_F(SafeNetworkTest, CookiesLiveForOneCall) {
  ScriptedReply login = ScriptedReply::json("", 302);
  login.headers["Set-Cookie"] = "sid=abc; Path=/";
  login.headers["Location"] = "/home";
  server.route("GET", "/login", login);
  // The page returns the Cookie header it received, so the text of the reply shows what the client
  // sent.
  server.route("GET", "/home", [](const test::RecordedRequest& r) {
    return ScriptedReply::json("cookie=" + r.header("Cookie"));
  });
  SafeNetworkClient client(deps());
  // The cookie is set by the redirect and must already go along with the request that follows it
  // in the same call.
  EXPECT_EQ(client.safe_request(url("/login")).value_or(QString()), "cookie=sid=abc");
  // The same client is used again, so an empty header means that cookies are not kept in the
  // client between calls.
  EXPECT_EQ(client.safe_request(url("/home")).value_or(QString()), "cookie=");
}

TEST_F(SafeNetworkTest, ProxiesFromTheEnvironmentAreIgnored) {
  server.route("GET", "/page", ScriptedReply::json("direct"));
  // Nothing listens on this port, so a fetch sent through the proxy would fail and could not
  // return "direct".
  const int dead_proxy = test::closed_loopback_port();
  const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(dead_proxy);
  qputenv("http_proxy", proxy);
  qputenv("HTTP_PROXY", proxy);
  // The client is made while the variables are set, so this covers reading them at creation as
  // well as at the request.
  SafeNetworkClient client(deps());
  const auto page = client.safe_request(url("/page"));
  // The variables belong to the whole process, so they are removed before the result is checked
  // and later tests do not inherit them.
  qunsetenv("http_proxy");
  qunsetenv("HTTP_PROXY");
  EXPECT_EQ(page.value_or(QString()), "direct") << page.error().toStdString();
}

TEST_F(SafeNetworkTest, BodiesAreCappedByDeclaredAndByCountedLength) {
  set("max_response_size_mb", 1);
  const size_t cap = 1024 * 1024;
  // The body is one byte larger than allowed and its length is declared, so the refusal can come
  // before any of it is read.
  server.route("GET", "/declared", ScriptedReply::json(std::string(cap + 1, 'x')));
  server.route("GET", "/exact", ScriptedReply::json(std::string(cap, 'x')));
  ScriptedReply endless;
  endless.content_type = "text/plain";
  endless.chunks = {{std::string(65536, 'y'), 0}};
  // The same 64 KiB block is sent over and over, so the reply has no end of its own and the fetch
  // stops only because the client counts.
  endless.repeat_chunks = true;
  server.route("GET", "/endless", endless);
  SafeNetworkClient client(deps());
  test::NamedLogCapture log("core.network_security");

  const SafeFetchResult declared = client.fetch(url("/declared"));
  EXPECT_EQ(declared.outcome.error(), "Yanıt boyutu limiti aşıldı");
  EXPECT_EQ(declared.body_bytes, 0u);  // refused on the headers
  EXPECT_TRUE(log.contains("error|Yanıt çok büyük: 1.0MB (limit: 1MB)"));

  // A body of exactly the limit is accepted. The bound is exceeded from the next byte on.
  EXPECT_EQ(client.fetch(url("/exact")).outcome.value_or(QString()).size(), static_cast<qsizetype>(cap));

  const SafeFetchResult endless_fetch = client.fetch(url("/endless"));
  EXPECT_EQ(endless_fetch.outcome.error(), "Yanıt boyutu limiti aşıldı (1MB)");
  EXPECT_GT(endless_fetch.body_bytes, cap);
  // The count is checked after a block has been read, so the total may pass the limit, but by no
  // more than one block.
  EXPECT_LE(endless_fetch.body_bytes, cap + SafeNetworkClient::kReadBlockBytes);
}

TEST_F(SafeNetworkTest, NetworkFailuresTable) {
  test::SilentListener silent;
  SafeNetworkClient client(deps());
  // The fraction of 1.9 is dropped, so the wait and the message are both one second.
  EXPECT_EQ(client.safe_request(QStringLiteral("http://fetch.test:%1/").arg(silent.port()), 1.9).error(),
            "İstek zaman aşımı (1s)");
  const auto refused =
      client.safe_request(QStringLiteral("http://fetch.test:%1/").arg(test::closed_loopback_port()));
  // The prefix alone is compared, because the rest of a refused connection's text comes from the
  // layers below.
  EXPECT_TRUE(refused.error().startsWith("HTTP istek hatası: ")) << refused.error().toStdString();
}

TEST_F(SafeNetworkTest, TheToolExecutorFetchesThroughTheSharedClientByDefault) {
  // No client is handed to the executor, so it has to use the shared one, which judges by the real
  // address rule.
  terminal::ParallelToolExecutor executor(2);
  operations::ToolCall call;
  call.id = QStringLiteral("w1");
  call.tool_type = operations::ToolType::WEB_SEARCH;
  call.parameters = operations::ToolParameters::from_json({{"url", "ftp://public.example/file"}});
  // The second call is a copy with its own id and address. The id has to differ because the
  // results are looked up by it.
  operations::ToolCall local = call;
  local.id = QStringLiteral("w2");
  local.parameters = operations::ToolParameters::from_json({{"url", "http://localhost:8080/admin"}});
  // Both addresses are refused before any name is looked up, one for its scheme and one for its
  // host, so the test needs neither the injected resolver nor a server.
  const auto results = executor.execute_parallel({call, local});
  ASSERT_EQ(results.count("w1"), 1u);
  EXPECT_FALSE(results.at("w1").success);
  EXPECT_EQ(results.at("w1").error, "URL validasyon hatası: Desteklenmeyen protokol: ftp");
  EXPECT_EQ(results.at("w2").error, "URL validasyon hatası: Bloklu domain/IP: localhost");
  // The free function gives the bare reason, without the prefix that a fetch puts in front of it.
  EXPECT_EQ(validate_url(QStringLiteral("http://[::1]/")).error(), "Bloklu domain/IP: ::1");
}

}  // namespace
}  // namespace zelo::engine
