#pragma once
// A hosted provider call that cannot go ahead or was refused, with the text
// the user sees: a missing key, endpoint or deployment (raised before
// anything is sent), or "<Label> API error (<status>): <body>". The engine
// answers it with its "[SYSTEM] AI communication failed: " text.
#include <QString>
#include <stdexcept>

namespace zelo::common {
class SecretMask;
}

namespace zelo::engine::providers {

class ProviderError : public std::runtime_error {
 public:
  explicit ProviderError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Called inside a catch block: throws the failure being handled again, as
// it is when its texts hold none of `mask`'s secrets, else as a failure of
// the same kind (status error, network failure, provider error) whose texts
// have them masked.
[[noreturn]] void rethrow_masked(const common::SecretMask& mask);

}  // namespace zelo::engine::providers
