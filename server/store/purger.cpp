/*
 * Deletes expired rows through repeated small write transactions, from a background thread that
 * sleeps one full interval before its first purge. Both that sleep and the pause between batches
 * go through wait, so the destructor can cut either short. A purge interrupted this way returns
 * the count dropped so far.
 */
#include "store/purger.hpp"

#include <exception>
#include <string>

#include "tools/clock.hpp"
#include "tools/log.hpp"

namespace trellik {

Purger::Purger(Store& store, PurgeSettings settings, std::function<int64_t()> now)
    : store_(store), settings_(settings), now_(now ? std::move(now) : std::function<int64_t()>(now_us)) {
    thread_ = std::thread([this] { run(); });
}

Purger::~Purger() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    thread_.join();
}

bool Purger::wait(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex_);
    return !stop_cv_.wait_for(lock, how_long, [&] { return stopping_; });
}

size_t Purger::purge_now() {
    size_t total = 0, batches = 0;
    int64_t now = now_();
    for (;;) {
        size_t dropped;
        {
            auto tx = store_.write();
            dropped = tx->purge_expired_batch(now, settings_.rows_per_batch);
            tx->commit();
        }
        ++batches;
        total += dropped;
        // A short batch means nothing due is left: 1200 rows at 500 per batch go as 500, 500, 200,
        // while exactly 1000 take a third, empty batch.
        if (dropped < settings_.rows_per_batch) break;
        {
            // With a zero pause wait is not called, so stopping has to be checked here.
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        if (settings_.pause.count() > 0 && !wait(settings_.pause)) break;
    }
    last_batches_ = batches;
    return total;
}

void Purger::run() {
    while (wait(settings_.every)) {
        // An exception leaving the thread function would terminate the process; caught here, the
        // purge is tried again after the next interval.
        try {
            size_t dropped = purge_now();
            if (dropped > 0) log::debug("purged " + std::to_string(dropped) + " expired rows");
        } catch (const std::exception& e) {
            log::error(std::string("purge failed: ") + e.what());
        }
    }
}

}  // namespace trellik
