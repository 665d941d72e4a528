// A bounded pool of worker threads for slow work (Argon2id password checks
// cost tens of milliseconds of CPU and 64 MiB each). It keeps that work off
// the I/O threads, so other requests are served while sign-ins hash, and
// its queue limit answers "try again" instead of letting a flood of
// sign-ins wait without end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trellik {

class HashingPool {
  public:
    HashingPool(size_t threads, size_t queue_limit);
    ~HashingPool();  // finishes the queued work, then joins
    HashingPool(const HashingPool&) = delete;
    HashingPool& operator=(const HashingPool&) = delete;

    // Queues `work`; false (and `work` dropped) when the queue is full.
    // Exceptions from `work` are caught and dropped: the work reports its own result.
    bool submit(std::function<void()> work);

  private:
    void run();
    size_t queue_limit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace trellik
