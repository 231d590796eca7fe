#pragma once
// Holds the large free stretches of the main thread's heap while it lives.
//
// Qt's text document keeps its text and its block and fragment tables each
// in one array grown by realloc. Once a large transcript has been emptied,
// the heap is full of free stretches (the layouts it kept); a new
// document's arrays grow in place inside one and are copied out whole when
// it is used up: about 100 ms for one copy of a transcript of tens of
// megabytes, in one slice of the UI thread. While a ballast holds every
// free stretch of half a mebibyte or more, a table passing the mapping
// threshold (tune_allocator) cannot grow inside the heap: it gets a
// mapping of its own and grows from then on by moving pages. A table that
// moves frees its old array, which is as large as the next table's next
// step: the holder tops the ballast up with it (top_up) before the tables
// grow again. Given back when the work is done; the stretches are then
// free for the small blocks that fill them best.
//
// The blocks are never written (glibc writes only its own headers), so a
// ballast costs address space, not memory. It takes nothing on another
// thread (those heaps are mapped, not the break's) or under a sanitizer
// (its allocator has no such stretches). Not copyable; one thread.
#include <cstddef>
#include <vector>

namespace zelo::common {

class HeapBallast {
 public:
  HeapBallast();
  ~HeapBallast();
  HeapBallast(const HeapBallast&) = delete;
  HeapBallast& operator=(const HeapBallast&) = delete;

  // Takes the stretches freed since: a table's old array, given back when
  // it moved, is as large as the next one needs.
  void top_up();
  // The bytes held.
  size_t bytes() const;

 private:
  std::vector<void*> blocks_;
};

}  // namespace zelo::common
