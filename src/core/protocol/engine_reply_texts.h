#pragma once
// The fixed texts the chat engine answers with in place of a model's reply,
// and the notes it adds to a reply it changed. A reply that is one of these
// texts (or begins with the failure prefix) did not come from a model, so it
// must never be cached or replayed as one.
#include <QString>

namespace zelo::protocol {

// A call refused by the rate limiter (whole reply, or the stream's text
// before its "rate_limited" final record).
inline constexpr const char* kRateLimitedReply = "[SECURITY] Rate limit exceeded. Please wait a moment.";

// A whole local reply judged a loop.
inline constexpr const char* kLoopRecoveryMessage =
    "[SYSTEM] Repetition detected. Stop repeating the same step and choose a different next action.";

// A failed call: this prefix, then the error's text.
inline constexpr const char* kCommunicationFailurePrefix = "[SYSTEM] AI communication failed: ";

// Appended (after two line breaks) to a whole reply clipped to the size limit.
inline constexpr const char* kClipNote =
    "[SYSTEM: Output clipped after a natural boundary because it exceeded the runtime response limit. Continue only "
    "if more work remains.]";

// Ends a clipped thought block.
inline constexpr const char* kThoughtEllipsis = "...";

// A whole reply that is one of the fixed texts above in place of a model's
// answer: a failed call, a refusal ("[SECURITY] " texts: rate limit, input
// blocked) or the built-in loop recovery. An engine configured with a loop
// recovery text of its own checks that text besides.
inline bool is_engine_reply_text(const QString& text) {
  return text.startsWith(QLatin1String(kCommunicationFailurePrefix)) ||
         text.startsWith(QLatin1String("[SECURITY] ")) || text == QLatin1String(kLoopRecoveryMessage);
}

}  // namespace zelo::protocol
