// Where a key may travel, what a request carries that its answer may never
// repeat, and the transport's failures that cannot heal.
#include <gtest/gtest.h>

#include "core/engine/http/curl_transport.h"
#include "core/engine/http/network_error.h"
#include "core/engine/http/request_secrets.h"
#include "core/engine/http/secure_address.h"
#include "support/loopback_http_server.h"

namespace zelo::engine::http {
namespace {

TEST(SecureAddress, HttpsOrPlainHttpToThisMachineWithoutAUserOrPassword) {
  struct Case {
    const char* url;
    AddressVerdict verdict;
  } cases[] = {
      {"https://api.moonshot.ai", AddressVerdict::usable},
      {"HTTPS://Res.OpenAI.Azure.com/", AddressVerdict::usable},
      {"https://proxy.example:8443/v1", AddressVerdict::usable},
      {"http://127.0.0.1:8080", AddressVerdict::usable},
      {"http://127.8.9.10/v1", AddressVerdict::usable},
      {"http://localhost:1234", AddressVerdict::usable},
      {"http://[::1]:5000/", AddressVerdict::usable},
      // The key would cross the network readable by anyone on the way.
      {"http://api.moonshot.ai", AddressVerdict::not_https},
      {"http://10.0.0.5:8080", AddressVerdict::not_https},
      {"http://127.0.0.1.example.com/", AddressVerdict::not_https},
      // Keys go in headers; an address is stored and shown in clear.
      {"https://user:secret@proxy.example", AddressVerdict::user_info},
      {"https://sk-in-the-address@proxy.example", AddressVerdict::user_info},
      {"http://user:pw@127.0.0.1:8080", AddressVerdict::user_info},
      // Not an address a request can go to.
      {"file:///etc/passwd", AddressVerdict::malformed},
      {"ftp://files.example/x", AddressVerdict::malformed},
      {"https:///v1/chat", AddressVerdict::malformed},
      {"api.moonshot.ai", AddressVerdict::malformed},
      {"", AddressVerdict::malformed},
      {"https://exa mple.com", AddressVerdict::malformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_secure_address(c.url), c.verdict) << c.url;
    EXPECT_EQ(address_refusal_reason(c.verdict).isEmpty(), c.verdict == AddressVerdict::usable) << c.url;
  }
}

// Credential headers (with and without their scheme word), the user and
// password of the address, decoded too, and what the caller listed.
TEST(RequestSecrets, TheCredentialHeadersTheAddressAndTheListedSecrets) {
  HttpRequest r = HttpRequest::post_json("https://ann:p%40ss@api.example/v1", "{}");
  r.headers = {{"authorization", "Bearer sk-bearer"}, {"api-key", "az-key"},        {"X-Api-Key", "ant-key"},
               {"x-goog-api-key", "g-key"},           {"X-Title", "Zelo AI Agent"}, {"Accept", "text/plain"}};
  r.secrets = {"token-123"};
  const common::SecretMask mask = secret_mask_of(r);
  for (const char* secret : {"Bearer sk-bearer", "sk-bearer", "az-key", "ant-key", "g-key", "p%40ss", "p@ss", "ann",
                             "token-123"}) {
    EXPECT_TRUE(mask.reveals(QString::fromUtf8(secret))) << secret;
  }
  for (const char* plain : {"Zelo AI Agent", "text/plain", "api.example"}) {
    EXPECT_FALSE(mask.reveals(QString::fromUtf8(plain))) << plain;
  }
  EXPECT_TRUE(secret_mask_of(HttpRequest::get("https://api.example/v1")).empty());
}

// A scheme the client does not speak, an address it cannot read and a host
// this run may not reach fail at once and for good (nothing is sent, and
// sending again cannot help); the texts never show the address's password.
TEST(TransportFailures, ThoseThatCannotHealArePermanentAndMasked) {
  test::LoopbackHttpServer server;
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* why;
    std::string url;
    bool permanent;
  } cases[] = {
      {"a scheme the client refuses", "ftp://127.0.0.1:" + port + "/x", true},
      {"a port no address can have", "http://127.0.0.1:99999/x", true},
      {"a host off this machine in a test run", "http://user:pw-secret@provider.example/x", true},
      {"nobody listens (may heal)", "http://127.0.0.1:1/x", false},
  };
  CurlTransport transport;
  for (const Case& c : cases) {
    HttpRequest request = HttpRequest::get(c.url);
    request.connect_timeout_ms = 2000;
    try {
      transport.send(request);
      ADD_FAILURE() << c.why << ": no failure";
    } catch (const NetworkError& e) {
      EXPECT_EQ(e.permanent(), c.permanent) << c.why << ": " << e.what();
      EXPECT_FALSE(e.connected()) << c.why;
      EXPECT_EQ(std::string(e.what()).find("pw-secret"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zelo::engine::http
