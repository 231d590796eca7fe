/*
 * Keeps the installed adaptive source and turns a missing source or a std::exception from it into
 * nullopt, which the _or variants replace with the caller's fallback.
 */
#include "core/config/adaptive_access.h"

#include "core/common/installed_slot.h"

namespace zelo::config {
namespace {
constinit common::InstalledSlot<AdaptiveSource> g_source;
}  // namespace

void install_adaptive_source(std::shared_ptr<AdaptiveSource> source) { g_source.install(std::move(source)); }

std::shared_ptr<AdaptiveSource> installed_adaptive_source() { return g_source.get(); }

std::optional<int64_t> try_adaptive_get_int(const std::string& name) {
  // The local shared_ptr keeps the source alive for this read, even if another one is installed
  // meanwhile.
  auto src = installed_adaptive_source();
  if (!src) return std::nullopt;
  try {
    return src->get_int(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<double> try_adaptive_get(const std::string& name) {
  auto src = installed_adaptive_source();
  if (!src) return std::nullopt;
  try {
    return src->get(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int64_t adaptive_int_or(const std::string& name, int64_t fallback) {
  // A 0 from the source is a value, not a failure, so it does not trigger the fallback.
  return try_adaptive_get_int(name).value_or(fallback);
}

double adaptive_or(const std::string& name, double fallback) { return try_adaptive_get(name).value_or(fallback); }

}  // namespace zelo::config
