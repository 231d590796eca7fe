/*
 * Rethrows the exception being handled, rebuilding it only when a text it carries would reveal a
 * secret of the given mask, so callers can still catch by kind.
 */
#include "core/engine/providers/provider_error.h"

#include "core/common/secret_mask.h"
#include "core/common/text_utils.h"
#include "core/engine/http/http_status_error.h"
#include "core/engine/http/network_error.h"

namespace zelo::engine::providers {

namespace {

bool reveals(const common::SecretMask& mask, std::string_view text) { return mask.reveals(common::from_utf8(text)); }

}  // namespace

void rethrow_masked(const common::SecretMask& mask) {
  try {
    throw;
  } catch (const http::HttpStatusError& e) {
    // The bare throw keeps the original object, including a more derived type that a rebuilt copy
    // would lose.
    if (!reveals(mask, e.what()) && !reveals(mask, e.body())) throw;
    throw http::HttpStatusError(mask.apply_utf8(e.what()), e.status(), mask.apply_utf8(e.body()), e.retry_after());
  } catch (const http::NetworkError& e) {
    if (!reveals(mask, e.what())) throw;
    throw http::NetworkError(mask.apply_utf8(e.what()), e.connected(), e.timed_out(), e.code(), e.permanent());
  } catch (const ProviderError& e) {
    if (!reveals(mask, e.what())) throw;
    throw ProviderError(mask.apply(common::from_utf8(e.what())));
  } catch (const std::exception& e) {
    // Must stay the last handler: placed earlier, it would flatten a ProviderError into a plain
    // runtime_error.
    if (!reveals(mask, e.what())) throw;
    throw std::runtime_error(mask.apply_utf8(e.what()));
  }
}

}  // namespace zelo::engine::providers
