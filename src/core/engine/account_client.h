#pragma once
// The client of the maker's account service: sign-in and registration.
//
// A request is a JSON POST to "/api/auth.php?action=login|register" on the
// origin of the setting `remote_api_url` (unless an address is given), with
// a 30-second bound on connecting and on waiting for the answer, sent once.
// The body carries the password, so the address must be https; plain http is
// accepted only for a loopback host (a local stand-in of the service).
// Another address is refused before anything is sent.
//
// The reply body is read as JSON whatever the HTTP status and handed back
// as it is (it need not be an object). A request that fails becomes a reply
// made here, `success` false with one of these `error` texts:
// - no connection made (also a connect time-out): kCannotConnectText;
// - connected, then silent past the time-out: kTimeoutText;
// - anything else (a body that is not JSON, a body over 1 MB, a refused
//   address): "API Error: <reason>".
//
// Never throws and logs nothing: neither the password nor a token ever
// reaches a log. Calls block their thread; any thread may call, and a set
// stop event ends a request promptly (its reply is then a failure).
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/common/stop_event.h"

namespace zelo::engine {

namespace http {
class HttpTransport;
}

inline constexpr const char* kCannotConnectText = "Cannot connect to ZeloNet. Please check your internet connection.";
inline constexpr const char* kTimeoutText = "Connection timeout. Please try again.";
inline constexpr const char* kApiErrorPrefix = "API Error: ";

struct AccountServiceOptions {
  // The service's address; empty: "/api/auth.php" on the origin of
  // `remote_api_url` (read at each request).
  QString url;
  // Null: the process-wide transport.
  std::shared_ptr<http::HttpTransport> transport;
  long connect_timeout_ms = 30000;
  long reply_timeout_ms = 30000;
  size_t max_reply_bytes = 1024 * 1024;
};

class AccountClient {
 public:
  explicit AccountClient(AccountServiceOptions options = {});

  // Body fields in this order: username, password, device_id.
  nlohmann::ordered_json login(const QString& username, const QString& password, const QString& device_id,
                               const common::StopEvent* stop = nullptr) const;
  // Body fields in this order: username, email, password, device_id.
  nlohmann::ordered_json register_account(const QString& username, const QString& email, const QString& password,
                                          const QString& device_id, const common::StopEvent* stop = nullptr) const;

  // The address asked (without the query).
  QString account_api_url() const;

 private:
  nlohmann::ordered_json post(const char* action, const nlohmann::ordered_json& body,
                              const common::StopEvent* stop) const;

  AccountServiceOptions options_;
};

// True for an https address with a host, or an http one whose host is a
// loopback address, without a user name or password in it (the rule of
// http/secure_address.h).
bool is_safe_account_url(const QString& address);

}  // namespace zelo::engine
