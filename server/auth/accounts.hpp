// Account helpers: Argon2id password hashes (libsodium) and e-mail checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trellik {

std::string hash_password(std::string_view password);
bool verify_password(std::string_view hash, std::string_view password);
// Spends the same time as a real check, for e-mails without an account.
void verify_dummy_password(std::string_view password);

std::string normalize_email(std::string_view email);  // trimmed, lower-case
bool plausible_email(std::string_view email);

}  // namespace trellik
