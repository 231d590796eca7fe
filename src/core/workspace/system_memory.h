#pragma once
// The machine's physical memory, as the file gateway's memory check needs it.
#include <cstdint>
#include <functional>

namespace zelo::workspace {

struct SystemMemory {
  uint64_t total = 0;      // bytes
  uint64_t available = 0;  // bytes
  double percent = 0.0;    // share in use, one decimal: (total - available) / total * 100
};

// Reads /proc/meminfo (MemTotal, MemAvailable). Throws std::runtime_error
// when the figures cannot be had.
SystemMemory read_system_memory();

// The figures for given totals (percent rounded to one decimal).
SystemMemory make_system_memory(uint64_t total, uint64_t available);

// A source of memory figures; may throw. Tests pass fixed figures.
using MemoryProbe = std::function<SystemMemory()>;

}  // namespace zelo::workspace
