/*
 * Workers started by the constructor take jobs from one mutex-guarded queue in the order submit()
 * added them, and the destructor lets them empty that queue before joining them.
 */
#include "auth/hashing_pool.hpp"

namespace trellik {

HashingPool::HashingPool(size_t threads, size_t queue_limit) : queue_limit_(queue_limit) {
    // At least one worker starts, since with none accepted work would never run.
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) threads_.emplace_back([this] { run(); });
}

HashingPool::~HashingPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a worker between testing its wait condition and going to
        // sleep cannot miss the wake-up.
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
}

bool HashingPool::submit(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        // The limit covers waiting jobs only; those already running have left the queue.
        if (stopping_ || queue_.size() >= queue_limit_) return false;
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
    return true;
}

void HashingPool::run() {
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // An empty queue after the wait means the pool is stopping.
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs without the lock, so other workers and submit() can go on. An exception leaving the
        // thread would end the process.
        try {
            work();
        } catch (...) {
        }
    }
}

}  // namespace trellik
