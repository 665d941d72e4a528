#include "tools/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace trellik {

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return unsigned(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Handlers block on the store (a commit waits for the log flush that covers
// it), so there are more threads than cores: writers waiting together share
// one flush, and on 2 cores 4 threads made about half the moves of 8. Threads
// beyond the work at hand cost more than they add, though: they all wait on
// the one condition variable of Asio's scheduler, every completed operation
// wakes one, and the threads that wake them queue on that condition
// variable's lock behind woken threads that have no core yet. With 32 threads
// on 15 cores and 16 busy connections, reads fell from 112,904/s (8 threads)
// to 7,551/s, p99 6.9 ms, with most threads inside pthread_cond_signal; 16
// threads there read about a quarter less than 8 and moved no more. So 8,
// and one per two cores on machines of more than 16, at most 16. A database
// over the network keeps its threads waiting on round trips instead: four
// per core, at most 32 (each may hold a PostgreSQL connection).
unsigned worker_threads(unsigned cores, bool store_over_network) {
    cores = std::max(1u, cores);
    if (store_over_network) return std::clamp(4 * cores, 8u, 32u);
    return std::clamp(cores / 2, 8u, 16u);
}

}  // namespace trellik
