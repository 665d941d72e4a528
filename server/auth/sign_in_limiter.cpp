/*
 * Decides whether a password attempt may go ahead by counting timed events per account and per
 * client address. SignInLimiter holds the rules and does each check and count inside one update()
 * call, which hands it a view of the counts. The memory form makes that call one step with a
 * mutex, the store form with a write transaction that is retried on conflict. Callers run begin()
 * before the password check, then failed() or succeeded() with its outcome.
 */
#include "auth/sign_in_limiter.hpp"

#include "store/store.hpp"

namespace trellik {

class MemoryLimiterCounts::Map : public LimiterCounts::View {
  public:
    explicit Map(MemoryLimiterCounts& owner) : owner_(owner) {}
    int recent(const std::string& key, int64_t since) override {
        auto it = owner_.events_.find(key);
        if (it == owner_.events_.end()) return 0;
        // Dropping from the front relies on times being added in roughly ascending order.
        auto& times = it->second;
        while (!times.empty() && times.front() < since) times.pop_front();
        if (times.empty()) {
            owner_.events_.erase(it);
            return 0;
        }
        return int(times.size());
    }
    void add(const std::string& key, int64_t at, int times) override {
        if (owner_.events_.size() >= owner_.max_keys_ && !owner_.events_.contains(key))
            owner_.events_.clear();
        auto& list = owner_.events_[key];
        for (int i = 0; i < times; ++i) list.push_back(at);
    }
    void clear(const std::string& key) override { owner_.events_.erase(key); }

  private:
    MemoryLimiterCounts& owner_;
};

// The mutex is held while `fn` runs and is not recursive, so `fn` must not call update() again.
void MemoryLimiterCounts::update(const std::function<void(View&)>& fn) {
    std::lock_guard lock(mutex_);
    Map view(*this);
    fn(view);
}

namespace {
class StoreView : public LimiterCounts::View {
  public:
    explicit StoreView(Tx& tx) : tx_(tx) {}
    int recent(const std::string& key, int64_t since) override { return tx_.limiter_recent(key, since); }
    void add(const std::string& key, int64_t at, int times) override { tx_.limiter_add(key, at, times); }
    void clear(const std::string& key) override { tx_.limiter_clear(key); }

  private:
    Tx& tx_;
};
}  // namespace

// Each attempt opens a new transaction and runs `fn` from the start, so `fn` must reset any result
// it leaves outside. After kMaxTransactionAttempts conflicts, the last one goes to the caller.
void StoreLimiterCounts::update(const std::function<void(View&)>& fn) {
    for (int attempt = 1;; ++attempt) {
        try {
            auto tx = store_.write();
            StoreView view(*tx);
            fn(view);
            tx->commit();
            return;
        } catch (const TransactionConflict&) {
            if (attempt >= kMaxTransactionAttempts) throw;
            pause_before_retry(attempt);
        }
    }
}

SignInLimiter::SignInLimiter(Limits limits, std::unique_ptr<LimiterCounts> counts)
    : limits_(limits), counts_(counts ? std::move(counts) : std::make_unique<MemoryLimiterCounts>()) {}

namespace {
// The prefixes keep accounts and addresses apart in the one key space, even when their texts are
// equal.
std::string account_key(std::string_view account) { return "a:" + std::string(account); }
std::string address_key(std::string_view address) { return "i:" + std::string(address); }
}  // namespace

bool SignInLimiter::begin(std::string_view account, std::string_view, int64_t now) {
    bool allowed = false;
    counts_->update([&](LimiterCounts::View& counts) {
        allowed = false;  // the function may run again after a lost race
        std::string key = account_key(account);
        // The + 1 makes the window end exactly: with 900,000,000 microseconds, a failure at time 0
        // still counts at 899,999,999 and no longer at 900,000,000. A refused attempt adds
        // nothing, so retrying does not lengthen the wait.
        if (counts.recent(key, now - limits_.window_us + 1) >= limits_.per_account) return;
        counts.add(key, now, 1);
        allowed = true;
    });
    return allowed;
}

// The account's own failure was already counted by begin(), so only the address is charged here.
// With the default limits, the 101st failure from an address finds 1 of 5 used on a fresh account,
// adds the other 4, and the account's next attempt is refused.
void SignInLimiter::failed(std::string_view account, std::string_view address, int64_t now) {
    counts_->update([&](LimiterCounts::View& counts) {
        std::string key = address_key(address);
        counts.add(key, now, 1);
        if (counts.recent(key, now - limits_.window_us + 1) > limits_.per_address) {
            std::string a = account_key(account);
            int left = limits_.per_account - counts.recent(a, now - limits_.window_us + 1);
            if (left > 0) counts.add(a, now, left);
        }
    });
}

// Clears the account only; failures counted for the address stay until they age out.
void SignInLimiter::succeeded(std::string_view account) {
    counts_->update([&](LimiterCounts::View& counts) { counts.clear(account_key(account)); });
}

}  // namespace trellik
