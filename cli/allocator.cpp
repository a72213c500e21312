#include "allocator.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepFreedPageBuffers() {
#if defined(__GLIBC__)
  // The largest threshold glibc accepts on 64-bit systems; the heap is only
  // given back when eight times that lies free at its top.
  constexpr int kLargestHeapBlock = 32 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  // One heap for every thread: a worker's freed blocks serve the next job
  // on any thread, where heaps of their own would each keep the largest
  // a thread ever held, and would each reserve 64 MiB of address space
  // that a limit on it (ulimit -v) counts. Threads that free their blocks
  // at once leave more free at the top of the one heap: given back each
  // time, it cost a page fault per 4 KiB when the next jobs took it again.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, 8 * kLargestHeapBlock);
#endif
}
