// The limiter of failed sign-ins. Its rules live here; the counts live
// behind LimiterCounts: in memory for one server process, or in the database
// that several instances share.
//
// Rules:
// - An account with `per_account` failures in the window is refused until
//   its oldest failure leaves the window; a success clears its failures.
// - Each attempt counts as a failure from the moment it is let through until
//   it succeeds, checked and counted in one step, so concurrent wrong
//   passwords cannot overshoot the account's limit.
// - Failures are also counted per client address, but an address never
//   refuses anyone: a whole office shares one. Once an address has more than
//   `per_address` failures in the window, each further failure from it spends
//   the account's whole allowance, so guessing across many accounts from one
//   address gets one try per account, while the correct password of an
//   account that is not itself limited always gets through.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trellik {

// Timed events per key. update() runs its function with no other update in
// between, so a check and a count made inside it are one step.
class LimiterCounts {
  public:
    class View {
      public:
        virtual ~View() = default;
        // Events of `key` at or after `since`.
        virtual int recent(const std::string& key, int64_t since) = 0;
        virtual void add(const std::string& key, int64_t at, int times) = 0;
        virtual void clear(const std::string& key) = 0;
    };
    virtual ~LimiterCounts() = default;
    virtual void update(const std::function<void(View&)>& fn) = 0;
};

// One process's counts. Old events are dropped as keys are read; a flood of
// new keys is cut off at `max_keys`.
class MemoryLimiterCounts : public LimiterCounts {
  public:
    explicit MemoryLimiterCounts(size_t max_keys = 100000) : max_keys_(max_keys) {}
    void update(const std::function<void(View&)>& fn) override;

  private:
    class Map;
    std::mutex mutex_;
    size_t max_keys_;
    std::unordered_map<std::string, std::deque<int64_t>> events_;
};

class Store;

// Counts kept in a store that several instances share. Each update is one
// write transaction, run again by itself when it loses a race, so a check
// and its count stay one step across instances.
class StoreLimiterCounts : public LimiterCounts {
  public:
    explicit StoreLimiterCounts(Store& store) : store_(store) {}
    void update(const std::function<void(View&)>& fn) override;

  private:
    Store& store_;
};

class SignInLimiter {
  public:
    struct Limits {
        int per_account = 5;
        int per_address = 100;
        int64_t window_us = 15LL * 60 * 1000000;
    };
    SignInLimiter() : SignInLimiter(Limits{}) {}
    explicit SignInLimiter(Limits limits, std::unique_ptr<LimiterCounts> counts = nullptr);

    // Whether this attempt may check its password; if so it is counted as a
    // failure until succeeded() says otherwise.
    bool begin(std::string_view account, std::string_view address, int64_t now);
    // The attempt let through by begin() had a wrong password.
    void failed(std::string_view account, std::string_view address, int64_t now);
    // The attempt had the right password: the account's failures are cleared.
    void succeeded(std::string_view account);

  private:
    Limits limits_;
    std::unique_ptr<LimiterCounts> counts_;
};

}  // namespace trellik
