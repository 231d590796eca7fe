#pragma once
// What a request carries that must never come back out in a text made from
// its answer: the values of its credential headers (Authorization with and
// without its scheme word, api-key, x-api-key, x-goog-api-key,
// Proxy-Authorization), the user and password of its URL, and the secrets
// the caller listed for its body. Error texts built from an answer pass
// through this mask where they are made (the transport's own failures, error
// bodies, a stream's failures), before anything logs, shows or stores them.
#include "core/common/secret_mask.h"
#include "core/engine/http/http_request.h"

namespace zelo::engine::http {

common::SecretMask secret_mask_of(const HttpRequest& request);

}  // namespace zelo::engine::http
