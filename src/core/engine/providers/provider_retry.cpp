/*
 * Opens provider requests under one set of rules: the address is checked before anything is sent,
 * bodies are read up to a bound, and error bodies are masked before they leave. One path sends
 * once and returns the answer whatever its status. The other loops over attempts, hands back the
 * open stream of a 2xx answer, and turns each retryable failure into a wait through the sleeper. A
 * stop yields an empty pointer there, not an exception.
 */
#include "core/engine/providers/provider_retry.h"

#include <algorithm>
#include <cmath>

#include "core/engine/http/http_headers.h"
#include "core/engine/http/http_status_error.h"
#include "core/engine/http/network_error.h"
#include "core/engine/http/request_secrets.h"
#include "core/engine/http/secure_address.h"
#include "core/engine/providers/provider_error.h"
#include "core/engine/providers/provider_log.h"
#include "core/engine/providers/retry_sleeper.h"

namespace zelo::engine::providers {

namespace {

constexpr double kMinWait = 0.2;
constexpr double kMaxWait = 20.0;

}  // namespace

double _parse_retry_after_seconds(const std::optional<std::string>& value) {
  if (!value) return 0.0;
  return std::max(0.0, http::parse_retry_after(*value).value_or(0.0));
}

bool _should_retry_http(int status) {
  switch (status) {
    case 408:
    case 409:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
    case 529:
      return true;
    default:
      return false;
  }
}

double _compute_backoff_seconds(int attempt_index, double retry_after_seconds, double factor) {
  // With factor 1.5 and no Retry-After the waits are 0.6, 0.9 and 1.35 s. A Retry-After of 120 is
  // cut to 20, one of 0.05 raised to 0.2.
  const double wait = retry_after_seconds > 0 ? retry_after_seconds : 0.6 * std::pow(factor, attempt_index);
  // Clamping would let a NaN through, so a wait that is not finite becomes the longest one first.
  if (!std::isfinite(wait)) return kMaxWait;
  return std::clamp(wait, kMinWait, kMaxWait);
}

QString byte_size_text(size_t bytes) {
  constexpr size_t kMiB = 1024 * 1024;
  // 16777216 gives "16 MB", while 1536 gives "1536 bytes"; the first test keeps 0 from reading "0
  // MB".
  if (bytes >= kMiB && bytes % kMiB == 0) return QStringLiteral("%1 MB").arg(bytes / kMiB);
  return QStringLiteral("%1 bytes").arg(bytes);
}

std::string read_body_bounded(http::HttpStream& stream, const QString& provider_label, size_t limit) {
  std::string body;
  while (stream.read(body)) {
    // Checked after each read, so an endless body is cut off early; exactly `limit` bytes still
    // pass.
    if (body.size() > limit) {
      throw ProviderError(
          QStringLiteral("%1 reply is larger than %2; the call was ended.").arg(provider_label, byte_size_text(limit)));
    }
  }
  return body;
}

std::string read_error_body(http::HttpStream& stream, const http::HttpRequest& request,
                            const QString& provider_label) {
  // Masking runs on the complete body, so a secret split across two reads is still found.
  return http::secret_mask_of(request).apply_utf8(read_body_bounded(stream, provider_label));
}

void check_provider_address(const std::string& url, const QString& what) {
  const http::AddressVerdict verdict = http::judge_secure_address(url);
  if (verdict == http::AddressVerdict::usable) return;
  throw ProviderError(QStringLiteral("%1 %2.").arg(what, http::address_refusal_reason(verdict)));
}

ProviderAnswer fetch_provider_answer(http::HttpTransport& transport, const http::HttpRequest& request,
                                     const QString& provider_label, const common::StopEvent* stop) {
  check_provider_address(request.url, provider_label + QStringLiteral(" address"));
  const auto response = transport.open(request, stop);
  ProviderAnswer answer;
  answer.status = response->status();
  // ok() judges the status set just above, so the status has to be stored before the body is read.
  answer.body = answer.ok() ? read_body_bounded(*response, provider_label)
                            : read_error_body(*response, request, provider_label);
  // Asked after the read so that a stop during the body counts too. The body may then be
  // incomplete even when ok() is true.
  answer.stopped = response->stopped();
  return answer;
}

std::unique_ptr<http::HttpStream> _open_url_with_retry(http::HttpTransport& transport, RetrySleeper& sleeper,
                                                       const RetryPolicy& policy,
                                                       const std::function<http::HttpRequest()>& request_factory,
                                                       const common::StopEvent& stop) {
  const int attempts = std::max(1, policy.max_attempts);
  // This extra request is built only for its address, so the factory runs once more than there are
  // attempts. Standing outside the try block, a refusal leaves at once.
  check_provider_address(request_factory().url, policy.provider_label + QStringLiteral(" address"));
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt + 1 >= attempts;
    double wait = 0;
    try {
      const http::HttpRequest request = request_factory();
      std::unique_ptr<http::HttpStream> response = transport.open(request, &stop);
      if (response->stopped()) return nullptr;
      const int status = response->status();
      if (status >= 200 && status < 300) return response;
      const std::string body = read_error_body(*response, request, policy.provider_label);
      // A stop during the read may leave a partial body, which must be neither raised as the
      // server's error nor tried again.
      if (response->stopped()) return nullptr;
      const auto retry_after = response->headers().get("Retry-After");
      if (last || !_should_retry_http(status)) {
        // The error carries Retry-After as parsed, without the 0.2 to 20 s bounds, or nothing when
        // the header is absent.
        throw http::HttpStatusError("HTTP Error " + std::to_string(status), status, body,
                                    retry_after ? http::parse_retry_after(*retry_after) : std::nullopt);
      }
      wait = _compute_backoff_seconds(attempt, _parse_retry_after_seconds(retry_after), policy.backoff_factor);
      // Names the attempt to come: after the first failure (attempt 0) the line says 2/4.
      provider_log()->warn("{} retryable HTTP error {}; retrying in {:.2f}s (attempt {}/{})", policy.provider_label,
                           status, wait, attempt + 2, attempts);
    } catch (const http::NetworkError& e) {
      // Only a request that never reached the server is sent again, and
      // only when sending it again can succeed.
      if (e.connected() || e.permanent() || last) throw;
      wait = _compute_backoff_seconds(attempt, 0.0, policy.backoff_factor);
      provider_log()->warn("{} transient network error; retrying in {:.2f}s (attempt {}/{})", policy.provider_label,
                           wait, attempt + 2, attempts);
    }
    // The failed response went out of scope with the try block, so it is not held during the wait.
    if (!sleeper.sleep(wait, stop)) return nullptr;
  }
}

}  // namespace zelo::engine::providers
