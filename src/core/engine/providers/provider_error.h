#pragma once
// A hosted provider call that cannot go ahead or was refused, with the text
// the user sees: a missing key, endpoint or deployment (raised before
// anything is sent), or "<Label> API error (<status>): <body>". The engine
// answers it with its "[SYSTEM] AI communication failed: " text.
#include <QString>
#include <stdexcept>

namespace zelo::engine::providers {

class ProviderError : public std::runtime_error {
 public:
  explicit ProviderError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

}  // namespace zelo::engine::providers
