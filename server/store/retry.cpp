// The pause between attempts of a transaction that lost a race: random, so
// two transactions that collided do not collide again in step, and growing
// with the attempt, up to a few milliseconds.
#include <chrono>
#include <random>
#include <thread>

#include "store/store.hpp"

namespace trellik {

int Tx::limiter_recent(std::string_view, int64_t) { throw StoreError("this store keeps no sign-in counts"); }
void Tx::limiter_add(std::string_view, int64_t, int) {
    throw StoreError("this store keeps no sign-in counts");
}
void Tx::limiter_clear(std::string_view) { throw StoreError("this store keeps no sign-in counts"); }

void pause_before_retry(int attempt) {
    thread_local std::minstd_rand random{std::random_device{}()};
    int ceiling_us = 200 * std::min(attempt, 20);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % unsigned(ceiling_us + 1)));
}

}  // namespace trellik
