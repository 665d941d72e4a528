// Password hashing and e-mail checks.
#include "auth/accounts.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace trellik {
namespace {

// Turns passwords into storable hashes, checks them again, and brings e-mail text into the single
// form used for lookups. Both password functions start libsodium through this helper before using
// it. Callers normalize an address first and then test whether it is plausible.
void ensure_sodium() {
    // Initialized once, even with several threads arriving together; a failed start is remembered
    // and throws on every later call.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not start");
}

}  // namespace

std::string hash_password(std::string_view password) {
    ensure_sodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("not enough memory to hash the password");
    }
    // The buffer holds NUL-terminated text that includes the salt and cost settings, so
    // verification needs nothing else.
    return out;
}

bool verify_password(std::string_view hash, std::string_view password) {
    ensure_sodium();
    // libsodium expects a terminated string, which a string_view does not promise.
    std::string h(hash);
    return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

void verify_dummy_password(std::string_view password) {
    static const std::string dummy = hash_password("no account has this password");
    (void)verify_password(dummy, password);
}

std::string normalize_email(std::string_view email) {
    while (!email.empty() && std::isspace(static_cast<unsigned char>(email.front()))) email.remove_prefix(1);
    while (!email.empty() && std::isspace(static_cast<unsigned char>(email.back()))) email.remove_suffix(1);
    std::string out(email);
    // Taken as unsigned char because tolower is undefined for negative values.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool plausible_email(std::string_view email) {
    size_t at = email.find('@');
    // "@b" fails on at == 0, and "a@" fails because 1 + 1 reaches its size of 2.
    if (email.size() > 254 || at == 0 || at == std::string_view::npos || at + 1 >= email.size()) return false;
    if (email.find('@', at + 1) != std::string_view::npos) return false;
    return std::none_of(email.begin(), email.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

}  // namespace trellik
