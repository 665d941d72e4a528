// How many cores this process may run on. A server started under taskset, a
// systemd unit's CPUAffinity= or a container's cpuset sees every core of the
// machine in std::thread::hardware_concurrency(), but runs on its share only,
// and sizes its thread pools on that share.
#pragma once

namespace trellik {

unsigned usable_cores();  // at least 1

// The HTTP server's worker threads on `cores` usable cores, for a store in
// the process's own files (SQLite) or over the network (PostgreSQL).
unsigned worker_threads(unsigned cores, bool store_over_network);

}  // namespace trellik
