/*
 * Reads the total and available memory from the kernel's text table and derives the share in use
 * from them.
 */
#include "core/workspace/system_memory.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zelo::workspace {

SystemMemory make_system_memory(uint64_t total, uint64_t available) {
  SystemMemory m;
  m.total = total;
  m.available = available;
  if (total > 0) {
    // Capping `available` at `total` keeps the unsigned subtraction from wrapping round.
    const double used = static_cast<double>(total - std::min(available, total));
    // Scaled to tenths of a percent before rounding: 2 used of 3 gives 666.67, then 667, then
    // 66.7.
    m.percent = std::nearbyint(used / static_cast<double>(total) * 1000.0) / 10.0;
  }
  return m;
}

SystemMemory read_system_memory() {
  std::ifstream in("/proc/meminfo");
  if (!in) throw std::runtime_error("cannot open /proc/meminfo");
  uint64_t total_kb = 0, available_kb = 0;
  bool have_total = false, have_available = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    uint64_t value = 0;
    // Lines without a number after the name are passed over; the colon stays part of the name.
    if (!(fields >> name >> value)) continue;
    if (name == "MemTotal:") {
      total_kb = value;
      have_total = true;
    } else if (name == "MemAvailable:") {
      available_kb = value;
      have_available = true;
    }
  }
  if (!have_total || !have_available) throw std::runtime_error("/proc/meminfo lacks MemTotal or MemAvailable");
  // The table counts in units of 1024 bytes.
  return make_system_memory(total_kb * 1024, available_kb * 1024);
}

}  // namespace zelo::workspace
