// How the process obtains memory for page buffers.
#pragma once

// libtiff frees its strip buffers and allocates them again for every page,
// and so do we. Large blocks normally come fresh from the kernel each time,
// which costs a page fault and a zeroed page for every 4 KiB: on 60 scanned
// pages of one LZW strip each, 17,700 faults and a third of the run's time.
// This keeps blocks of up to 32 MiB in the heap once freed, so that the next
// page reuses them. Peak memory stays what one page needs. Worker threads
// share the one heap.
void KeepFreedPageBuffers();
