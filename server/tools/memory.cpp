#include "tools/memory.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>

namespace trellik {

void bound_allocator() {
#ifdef M_ARENA_MAX
    // Sanitizer builds bring their own allocator; these calls are then no-ops.
    mallopt(M_ARENA_MAX, 4);
    // A fixed threshold also stops glibc from raising it after each large free.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
#endif
}

void release_free_memory(size_t freed_bytes) {
    if (freed_bytes < (size_t{1} << 20)) return;
    static std::atomic<int64_t> last_ms{0};
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    int64_t last = last_ms.load();
    if (now - last < 1000 || !last_ms.compare_exchange_strong(last, now)) return;
    malloc_trim(0);
}

}  // namespace trellik
