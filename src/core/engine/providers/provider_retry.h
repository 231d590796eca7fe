#pragma once
// Opening a provider request, with the retry and back-off of the OpenAI,
// xAI and Kimi adapters (the others open once through the same road).
//
// At most four attempts. An error status among 408, 409, 425, 429, 500, 502,
// 503, 504 and 529 is tried again, as is a failure that never reached the
// server (name resolution, refused connection, TLS, connect time-out). A
// failure after connecting (no answer in time, a dropped connection) is
// raised at once, since the request may have been delivered. The wait is the
// server's Retry-After (0.2 to 20 s) or 0.6 s x factor^attempt (same bounds).
// Waits go through the injectable sleeper and end early on the stop event.
//
// Runs on the caller's thread; logs the status and the wait, never the
// request's headers or body.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/stop_event.h"
#include "core/engine/http/http_transport.h"

namespace zelo::engine::providers {

class RetrySleeper;

// One received body, and one event of a stream, may hold at most this much.
inline constexpr size_t kMaxProviderBodyBytes = 16u * 1024u * 1024u;
inline constexpr int kMaxRetryAttempts = 4;

// A Retry-After value as seconds, at least 0; absent, empty or not a number
// (an HTTP date included) gives 0.
double _parse_retry_after_seconds(const std::optional<std::string>& value);
bool _should_retry_http(int status);
// The wait after the failed attempt `attempt_index` (from 0): a positive
// Retry-After, else 0.6 x factor^attempt_index; clamped to 0.2..20 s.
double _compute_backoff_seconds(int attempt_index, double retry_after_seconds, double factor);

struct RetryPolicy {
  QString provider_label;  // "OpenAI", "xAI", "Kimi", ... in log lines
  int max_attempts = kMaxRetryAttempts;
  double backoff_factor = 1.5;
};

// Opens a fresh request from `request_factory` per attempt. An address that
// breaks the rule of check_provider_address is refused before the first
// attempt. Returns the
// open stream of a 2xx answer, or nothing when the stop event ended the call
// (before the answer or during a wait). Throws http::HttpStatusError (with
// the whole error body, masked) for the final error status,
// http::NetworkError for the final network failure (a permanent one at
// once), ProviderError for an error body over the bound.
std::unique_ptr<http::HttpStream> _open_url_with_retry(http::HttpTransport& transport, RetrySleeper& sleeper,
                                                       const RetryPolicy& policy,
                                                       const std::function<http::HttpRequest()>& request_factory,
                                                       const common::StopEvent& stop);

// "16 MB" for whole megabytes, else "<n> bytes".
QString byte_size_text(size_t bytes);

// The rest of the body. Throws ProviderError once it passes `limit` bytes.
std::string read_body_bounded(http::HttpStream& stream, const QString& provider_label,
                              size_t limit = kMaxProviderBodyBytes);

// The body of an error answer, read as above, with every secret the request
// carried masked (an answer may quote the key it was sent).
std::string read_error_body(http::HttpStream& stream, const http::HttpRequest& request,
                            const QString& provider_label);

// One request sent once (the listings): the address checked first, the
// body read whole (bounded), an error answer's body masked.
struct ProviderAnswer {
  int status = 0;
  std::string body;
  bool stopped = false;  // the stop event ended it
  bool ok() const { return status >= 200 && status < 300; }
};
ProviderAnswer fetch_provider_answer(http::HttpTransport& transport, const http::HttpRequest& request,
                                     const QString& provider_label, const common::StopEvent* stop);

// Throws ProviderError "<what> <reason>." when `url` is not an address a key
// may be sent to: https, or plain http to this machine only, and no user
// name or password in it. `what` names it: "Kimi address", "Azure endpoint".
void check_provider_address(const std::string& url, const QString& what);

}  // namespace zelo::engine::providers
