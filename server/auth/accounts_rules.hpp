// What a new account and a new password must be, the same wherever they are
// set: the owner's Users tab, "Change my password", the first sign-in with a
// one-time password and the command line.
//
// Passwords: at least 12 characters (code points), at most 1024 bytes, no
// NUL, not the account's e-mail address or the part before its @, and not
// one of the most common passwords (the list shipped with the server,
// compared without case). E-mails are kept trimmed and in lower case, so
// they are unique ignoring case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trellik {

inline constexpr size_t kMinPasswordLength = 12;
inline constexpr size_t kMaxPasswordBytes = 1024;
inline constexpr size_t kMaxUserNameLength = 100;

// Why `password` cannot be the new password of the account with `email`
// (already normalized), as a sentence for the user; nullopt when it can.
std::optional<std::string> password_problem(std::string_view password, std::string_view email);
bool is_common_password(std::string_view password);

// A new account's e-mail: local part, one @, a domain of dot-separated
// labels of letters, digits and hyphens with at least one dot. Stricter than
// sign-in's check, which must keep admitting the accounts that exist.
bool valid_new_email(std::string_view normalized_email);

// A fresh one-time password: 16 characters from 31 letters and digits that
// cannot be mistaken for one another, in four groups ("abcd-efgh-…"), about
// 79 bits. It passes password_problem.
std::string make_one_time_password();

}  // namespace trellik
