#include "allocator.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepFreedPageBuffers() {
#if defined(__GLIBC__)
  // The largest threshold glibc accepts on 64-bit systems; the heap is only
  // given back when twice that lies free at its top.
  constexpr int kLargestHeapBlock = 32 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
#endif
}
