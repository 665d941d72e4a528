// Bounds on the C allocator for a long-running server. Without them glibc
// keeps a heap per thread (up to eight per core) and, once a large block has
// been freed, serves later large blocks from those heaps too, keeping what
// they held: bursts of multi-megabyte request bodies then leave the process
// at many times the body budget for good.
#pragma once

#include <cstddef>

namespace trellik {

// At start, before the worker threads: few heaps, and blocks of 256 KiB and
// more always mapped on their own, so that freeing one returns it at once.
void bound_allocator();

// After freeing a large block that may have come from a heap (a body that
// grew in place): gives the heaps' free memory back to the system, at most
// once a second so that a burst costs one pass.
void release_free_memory(size_t freed_bytes);

}  // namespace trellik
