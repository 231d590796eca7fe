#include "core/services/slot_key.h"

#include <mutex>

namespace zelo::services {
namespace {

// Places are handed out once per key and never reused.
std::mutex g_slot_index_mutex;
std::size_t g_slot_count = 0;

}  // namespace

std::size_t SlotKeyBase::assign_index() const {
  std::lock_guard lock(g_slot_index_mutex);
  std::size_t assigned = index_plus_one_.load(std::memory_order_relaxed);
  if (assigned == 0) {
    assigned = ++g_slot_count;
    index_plus_one_.store(assigned, std::memory_order_release);
  }
  return assigned - 1;
}

}  // namespace zelo::services
