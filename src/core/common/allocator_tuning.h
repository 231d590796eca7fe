#pragma once
// Process-wide settings of the C allocator, applied once at the start of a
// program that shows the window.
//
// Blocks of 1 MiB and more are mapped on their own. Without that, glibc
// serves blocks of up to 32 MiB from its arenas once a block of that size
// has been freed, and growing one (a streamed reply of tens of megabytes, a
// chat being read) copies it while the arena's lock is held: any thread
// freeing memory of that arena meanwhile waits, the UI thread among them
// (a Stop during a flood of a reply waited 137 ms in one free). A mapped
// block grows by moving its pages, without the copy and the lock.
//
// A heap gives memory back to the system only once 32 MiB at its end are
// free (glibc's default is 128 KiB). Each time it gives back, the system
// must tell every other core this process ran on to forget those pages,
// and waits for them; on a virtual machine whose host has taken one of
// those cores that wait lasted up to 20 ms of one UI slice, and a chat
// being shown, which frees and takes small blocks all the time, met it
// hundreds of times. The cost is that up to 32 MiB per heap stays with the
// process, never more than it used at its peak.

// Any C++ library header defines the C library's macros (__GLIBC__) that
// plain_allocator() reads, whichever file includes this one first.
#include <cstddef>

namespace zelo::common {

void tune_allocator();

// glibc's own allocator is the one in use (not a sanitizer's, which keeps
// its own heaps): what is said above of arenas, caches and mappings holds.
constexpr bool plain_allocator() {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

}  // namespace zelo::common
