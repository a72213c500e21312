// How the process obtains memory for page buffers.
#pragma once

// libtiff frees its strip buffers and allocates them again for every page,
// and so do we. Large blocks normally come fresh from the kernel each time,
// which costs a page fault and a zeroed page for every 4 KiB: on a document
// of one-strip scanned pages that doubled the time spent outside the codec.
// This keeps blocks of up to 32 MiB in the heap once freed, so that the next
// page reuses them. Peak memory stays what one page needs.
void KeepFreedPageBuffers();
