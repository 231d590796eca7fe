#pragma once
// The guarded web fetch used by tools that read pages on the model's behalf.
//
// A page is read only from the public internet: URLs naming this machine,
// a local network or an executable download are refused before any
// connection. The host's addresses are resolved and judged, and the
// connection is pinned to the addresses that passed; every connection about
// to be opened is judged again by its actual address (so a name that answers
// differently at connect time is refused), proxies from the environment are
// ignored (a proxy would reach what the rule forbids), redirects are
// followed by hand with the whole rule on each hop, cookies live for one
// call, and the body is capped. Messages are Turkish, as the tools show them.
//
// Settings (`max_response_size_mb`, `network_timeout`) are read once when
// the client is made. The client holds no mutable state: fetches may run on
// any number of threads at once, each blocking its caller. Nothing throws;
// every failure is the Result's text.
//
// The resolver, the address rule and the addresses a connection is pinned
// to are injectable, so tests can let the loopback test server pass a rule
// that refuses it by default.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/common/result.h"
#include "core/workspace/tool_services.h"
#include "core/services/slot_key.h"

namespace zelo::engine {

namespace http {
class HttpTransport;
}

struct SafeNetworkDependencies {
  // Null: the process-wide transport.
  std::shared_ptr<http::HttpTransport> transport;
  // Every address of a host; the error text when resolution fails (any other
  // failure may be thrown). Empty: getaddrinfo.
  std::function<common::Result<QStringList>(const QString& host, int port)> resolve;
  // True for an address no request may reach; judged on the URL's literal
  // host, on every resolved address and on every address connected to.
  // Empty: is_private_or_local_ip.
  std::function<bool(const QString& address)> is_blocked;
  // The addresses a connection to a checked host name is pinned to. Empty:
  // exactly those the check approved.
  std::function<QStringList(const QString& host, int port, const QStringList& approved)> connect_addresses;
};

// A URL as the client reads it (libcurl's parser, so the check and the fetch
// read it alike).
struct ParsedUrl {
  QString url;     // the parser's normalised form, the one fetched
  QString scheme;  // lower case
  QString host;    // lower case, trimmed, IPv6 without brackets
  int port = 0;    // the URL's port, else 443 for https and 80 for http
  QString path;    // without query or fragment
};

// A host that passed the address rule, with the addresses it resolved to.
struct CheckedTarget {
  ParsedUrl url;
  QStringList addresses;  // empty for a numeric host
};

// One fetch in detail (what `safe_request` answers, and what it took).
struct SafeFetchResult {
  common::Result<QString> outcome;
  // Body bytes taken from the network by the last exchange, the block that
  // passed the size limit included.
  size_t body_bytes = 0;
  int redirects = 0;
};

class SafeNetworkClient final : public workspace::WebFetcher {
 public:
  static constexpr int kMaxTimeout = 300;
  static constexpr int kMaxRedirects = 5;
  static constexpr size_t kReadBlockBytes = 8192;
  static constexpr qsizetype kMaxUrlLength = 2000;

  explicit SafeNetworkClient(SafeNetworkDependencies dependencies = {});

  int max_response_size_mb() const { return max_response_size_mb_; }
  int default_timeout() const { return default_timeout_; }
  // Host-name prefixes refused as written ("localhost", "127.0.0.1",
  // "0.0.0.0", "10.", "172.16." ... "172.31.", "192.168.").
  static const QStringList& blocked_domains();
  // Path endings of executable downloads (".exe", ".dll", ...).
  static const QStringList& blocked_extensions();

  // Nothing when the URL may be fetched, else the reason.
  common::Result<void> validate_url(const QString& url) const;
  // Whole seconds: absent, below 1 or not a number gives the default time-out;
  // fractions are cut off; above 300 gives 300 (logged).
  int validate_timeout(const nlohmann::ordered_json& timeout) const;
  int validate_timeout(std::optional<double> timeout) const;
  // False (logged) when a declared body length passes the size limit.
  bool check_response_size(std::optional<int64_t> declared_bytes) const;

  // The page as text (UTF-8, undecodable bytes replaced), or the reason.
  common::Result<QString> safe_request(const QString& url, std::optional<double> timeout = std::nullopt) const;
  SafeFetchResult fetch(const QString& url, std::optional<double> timeout = std::nullopt) const;

  // The tool executor's fetch: safe_request.
  common::Result<QString> safe_web_request(const QString& url, std::optional<double> timeout_seconds) override;

  // The steps of the address rule.
  bool _is_private_or_local_ip(const QString& text) const;
  common::Result<QStringList> _resolve_host_addresses(const QString& host, int port) const;
  common::Result<CheckedTarget> _validate_resolved_target(const ParsedUrl& url) const;

 private:
  common::Result<CheckedTarget> check_url(const QString& url) const;

  SafeNetworkDependencies deps_;
  int max_response_size_mb_;
  int default_timeout_;
};

// The slot of the process-wide safe network client in the application services.
extern const services::SlotKey<SafeNetworkClient> kSafeNetworkClientSlot;

// The process-wide client (built on first use from the settings of that
// moment) and its shortcuts.
std::shared_ptr<SafeNetworkClient> get_safe_network_client();
common::Result<QString> safe_web_request(const QString& url, std::optional<double> timeout = std::nullopt);
common::Result<void> validate_url(const QString& url);

}  // namespace zelo::engine
