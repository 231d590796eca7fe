#pragma once
// While it lives, the small blocks this thread allocates come from this
// thread's own heap.
//
// glibc keeps, per thread, a short cache of small blocks the thread freed,
// and serves the thread's next requests of those sizes from it first. A
// block another thread allocated (a stored chat's entry, read on a worker)
// and the UI thread freed sits in that cache and is handed out again on the
// UI thread, yet still belongs to the worker's heap. A buffer that starts
// as such a block and then grows by realloc (Qt's text document keeps its
// text and its tables each in one such buffer) grows inside the worker's
// heap and is copied out of it whole, tens of megabytes at a time, once
// that heap has no room left: one long stop of the window. A scope takes
// every block out of the cache for its lifetime and fills the cache with
// blocks of this thread's own heap, so whatever is built inside it starts
// there (a block freed inside it finds the cache full and goes back to its
// own heap); the blocks taken are given back when it ends.
//
// Costs a few hundred small allocations. Does nothing off glibc or under a
// sanitizer (its allocator keeps no such cache). Not copyable; one thread.
#include <vector>

namespace zelo::common {

class OwnHeapScope {
 public:
  OwnHeapScope();
  ~OwnHeapScope();
  OwnHeapScope(const OwnHeapScope&) = delete;
  OwnHeapScope& operator=(const OwnHeapScope&) = delete;

 private:
  std::vector<void*> taken_;
};

}  // namespace zelo::common
