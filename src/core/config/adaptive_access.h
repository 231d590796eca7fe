#pragma once
// How components read adaptive (machine-derived) runtime parameters.
//
// Every read names the parameter and carries the caller's own literal
// fallback, used when the adaptive configuration is unavailable or the read
// fails. The adaptive configuration installs itself as the source; without
// one (headless tests of other components) every read gives its fallback.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zelo::config {

class AdaptiveSource {
 public:
  virtual ~AdaptiveSource() = default;
  // The parameter's current value; 0 for a name outside the registry. May
  // throw when the value cannot be computed.
  virtual double get(const std::string& name) = 0;
  // The value rounded half to even.
  virtual int64_t get_int(const std::string& name) = 0;
};

void install_adaptive_source(std::shared_ptr<AdaptiveSource> source);
std::shared_ptr<AdaptiveSource> installed_adaptive_source();

// The value, or nullopt when there is no source or the read failed.
std::optional<int64_t> try_adaptive_get_int(const std::string& name);
std::optional<double> try_adaptive_get(const std::string& name);
// The value, or the fallback when the read fails.
int64_t adaptive_int_or(const std::string& name, int64_t fallback);
double adaptive_or(const std::string& name, double fallback);

}  // namespace zelo::config
