// Runs one piece of start-up work on a separate thread with a stack of a
// chosen size and waits for it. The host configuration is built this way so
// that its size never depends on the main thread's stack limit.
#pragma once

#include <cstddef>
#include <functional>

namespace trellik {

inline constexpr std::size_t kConfigStackBytes = std::size_t{8} << 20;  // 8 MiB

// Runs `work` on a new thread with a stack of `stack_bytes` and joins it.
// Returns false, without running `work`, when the thread cannot be started.
// Exceptions thrown by `work` are the caller's to catch inside `work`.
bool run_on_large_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace trellik
