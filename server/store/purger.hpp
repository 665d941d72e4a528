// The periodic purge of what can no longer be used (Tx::purge_expired_batch),
// on a thread of its own and in short write transactions of a few hundred
// rows each, so that requests and the live feed go on beside it: one long
// transaction over a day's change rows held the writer, and every request
// behind it, for seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "store/store.hpp"

namespace trellik {

struct PurgeSettings {
    std::chrono::milliseconds every{std::chrono::minutes(10)};
    size_t rows_per_batch = 500;
    // Between two batches: other writers get the writer in between.
    std::chrono::milliseconds pause{5};
};

class Purger {
  public:
    Purger(Store& store, PurgeSettings settings = {}, std::function<int64_t()> now = {});
    ~Purger();  // stops, leaving at most the batch in progress to finish
    Purger(const Purger&) = delete;
    Purger& operator=(const Purger&) = delete;

    // Purges everything due now, batch by batch, on the calling thread;
    // returns the number of rows dropped.
    size_t purge_now();
    // How many write transactions purge_now used, the last time (for tests).
    size_t last_batches() const { return last_batches_; }

  private:
    void run();
    bool wait(std::chrono::milliseconds how_long);  // false once stopping

    Store& store_;
    PurgeSettings settings_;
    std::function<int64_t()> now_;
    std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;  // guarded by mutex_
    std::atomic<size_t> last_batches_{0};
    std::thread thread_;
};

}  // namespace trellik
