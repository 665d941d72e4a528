// Account helpers: Argon2id password hashes (libsodium), e-mail checks and the
// limiter of failed sign-ins, kept per account and per client address.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trellik {

std::string hash_password(std::string_view password);
bool verify_password(std::string_view hash, std::string_view password);
// Spends the same time as a real check, for e-mails without an account.
void verify_dummy_password(std::string_view password);

std::string normalize_email(std::string_view email);  // trimmed, lower-case
bool plausible_email(std::string_view email);

// Counts failures in a sliding window. A key over its limit stays refused
// until its oldest failure leaves the window; success clears an account key.
class SignInLimiter {
  public:
    struct Limits {
        int per_account = 5;
        int per_address = 20;
        int64_t window_us = 15LL * 60 * 1000000;
    };
    SignInLimiter() = default;
    explicit SignInLimiter(Limits limits) : limits_(limits) {}

    bool allowed(std::string_view account, std::string_view address, int64_t now);
    void failed(std::string_view account, std::string_view address, int64_t now);
    void succeeded(std::string_view account);

  private:
    bool over(const std::string& key, int limit, int64_t now);
    Limits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<int64_t>> failures_;
};

}  // namespace trellik
