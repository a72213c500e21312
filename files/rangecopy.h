// Copying bytes from one file into another without passing them through
// the program where the system allows.
#pragma once

#include <cstdint>

// Copies `size` bytes of `from`, starting at from_offset, into `to` at
// to_offset: inside the kernel with copy_file_range(2), which also lets
// file systems that can share the extents, else (pipes, devices, other
// file systems on older kernels) by reading and writing. Neither file's
// position moves. Returns 0, or the system's error number (EIO when `from`
// ends early).
int CopyRange(int from, uint64_t from_offset, int to, uint64_t to_offset,
              uint64_t size);
