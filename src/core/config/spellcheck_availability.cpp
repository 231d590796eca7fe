/*
 * Keeps one process-wide probe behind a mutex and asks the installed one on each query, caching no
 * answer.
 */
#include "core/config/spellcheck_availability.h"

#include <mutex>

namespace zelo::config {
namespace {
std::mutex g_mutex;
std::function<bool()> g_probe;
}  // namespace

bool is_spellcheck_available() {
  // Copied so the probe runs unlocked; one that itself called set_spellcheck_availability_probe
  // would otherwise deadlock.
  std::function<bool()> probe;
  {
    std::lock_guard lock(g_mutex);
    probe = g_probe;
  }
  if (!probe) return false;
  try {
    return probe();
  } catch (...) {
    return false;
  }
}

void set_spellcheck_availability_probe(std::function<bool()> probe) {
  std::lock_guard lock(g_mutex);
  g_probe = std::move(probe);
}

}  // namespace zelo::config
