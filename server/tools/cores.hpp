// How many cores this process may run on. A server started under taskset, a
// systemd unit's CPUAffinity= or a container's cpuset sees every core of the
// machine in std::thread::hardware_concurrency(), but runs on its share only,
// and sizes its thread pools on that share.
#pragma once

namespace trellik {

unsigned usable_cores();  // at least 1

}  // namespace trellik
