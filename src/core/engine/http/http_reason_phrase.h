#pragma once
// The standard reason phrase of an HTTP status ("Not Found" for 404), for
// messages about error answers; the transport keeps no status line (HTTP/2
// has none).
#include <string>

namespace zelo::engine::http {

// The registered phrase, or an empty text for a status without one.
std::string http_reason_phrase(int status);

}  // namespace zelo::engine::http
