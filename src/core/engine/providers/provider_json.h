#pragma once
// Reading JSON text that a provider sent. Bytes that are not UTF-8 are read
// as if replaced by U+FFFD first (as a lenient decoder would), so one bad
// byte in a string does not make a whole reply unreadable.
#include <QString>
#include <nlohmann/json.hpp>
#include <string_view>

namespace zelo::engine::providers {

// The UTF-8 byte-order mark some servers put before a body.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The value, or a discarded value when the text is not JSON. A byte-order
// mark before the JSON is skipped.
nlohmann::ordered_json parse_provider_json(std::string_view text);
// The value; throws the JSON reader's error when the text is not JSON.
nlohmann::ordered_json parse_provider_json_or_throw(std::string_view text);
// A model listing's body: the value, nested at most as deep as every other
// JSON the system reads from a peer; otherwise throws ProviderError
// "<label> model list is unreadable (Invalid JSON: line 1 column 1 (char
// 0))", naming the position only (the body itself is
// never quoted).
nlohmann::ordered_json parse_listing_json(std::string_view text, const QString& label);

}  // namespace zelo::engine::providers
