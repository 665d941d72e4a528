// Password and e-mail rules, and one-time passwords.
#include "auth/accounts_rules.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "tools/crypto.hpp"

namespace trellik {

namespace passwords {
// Decides whether a new password or e-mail is acceptable and makes one-time passwords.
// password_problem runs its checks in a fixed order and returns the sentence for the first that
// fails, asking is_common_password last. That function looks the folded password up in a set built
// once from the newline-separated text declared here. valid_new_email and make_one_time_password
// stand apart and share no state with the rest.
extern const std::string_view kCommonPasswords;
}

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so é, stored as C3 A9, counts
// once.
size_t code_points(std::string_view s) {
    return size_t(std::count_if(s.begin(), s.end(),
                                [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const std::unordered_set<std::string_view>& common_passwords() {
    // Built on the first call and kept. The entries are views into kCommonPasswords, not copies,
    // so that text must outlive the set. Only the candidate is folded, so a list entry with a
    // capital letter would never match.
    static const std::unordered_set<std::string_view> set = [] {
        std::unordered_set<std::string_view> out;
        std::string_view rest = passwords::kCommonPasswords;
        while (!rest.empty()) {
            size_t eol = rest.find('\n');
            std::string_view line = rest.substr(0, eol);
            if (!line.empty()) out.insert(line);
            if (eol == std::string_view::npos) break;
            rest.remove_prefix(eol + 1);
        }
        return out;
    }();
    return set;
}

}  // namespace

bool is_common_password(std::string_view password) {
    return common_passwords().contains(lower_ascii(password));
}

std::optional<std::string> password_problem(std::string_view password, std::string_view email) {
    if (password.find('\0') != std::string_view::npos) return "The password must not contain NUL characters.";
    if (code_points(password) < kMinPasswordLength) {
        return "The password must have at least " + std::to_string(kMinPasswordLength) + " characters.";
    }
    if (password.size() > kMaxPasswordBytes) return "The password is too long (at most 1024 bytes).";
    std::string folded = lower_ascii(password);
    // Without an @, find gives npos and the whole address is taken as the local part.
    std::string_view local = email.substr(0, email.find('@'));
    if (!email.empty() && (folded == email || folded == local)) {
        return "The password must not be your e-mail address.";
    }
    if (is_common_password(password)) {
        return "This password is one of the most common passwords. Choose one that is harder to guess.";
    }
    return std::nullopt;
}

bool valid_new_email(std::string_view email) {
    if (email.empty() || email.size() > 254) return false;
    size_t at = email.find('@');
    // Position 0 means an empty local part, and 64 is the longest one allowed. Ruling out 0 here
    // is what lets front() and back() be called on local below.
    if (at == 0 || at == std::string_view::npos || at > 64 ||
        email.find('@', at + 1) != std::string_view::npos)
        return false;
    std::string_view local = email.substr(0, at), domain = email.substr(at + 1);
    auto local_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$%&'*+/=?^_`{|}~.-").find(c) != std::string_view::npos;
    };
    if (!std::all_of(local.begin(), local.end(), local_char) || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos) {
        return false;
    }
    if (domain.find('.') == std::string_view::npos || domain.size() > 253) return false;
    size_t start = 0;
    // The bound is <= so that a trailing dot is caught: for "a.com." start reaches 6, the size,
    // and the empty label is refused.
    while (start <= domain.size()) {
        size_t dot = domain.find('.', start);
        std::string_view label =
            domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

std::string make_one_time_password() {
    // No 0/o, 1/l/i: read aloud or copied by hand without mistakes.
    static constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    // Bytes at or above the last whole multiple of the alphabet are drawn
    // again, so that every character is equally likely.
    constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
    std::string out;
    size_t drawn = 0;
    while (drawn < 16) {
        for (char byte : random_bytes(16)) {
            unsigned value = static_cast<unsigned char>(byte);
            // The alphabet has 31 characters, so kLimit is 256 - 8 = 248 and bytes 248 to 255 are
            // skipped. If two are skipped in the first batch, the second supplies the missing two
            // and the drawn == 16 test ignores the bytes left over.
            if (value >= kLimit || drawn == 16) continue;
            if (drawn > 0 && drawn % 4 == 0) out += '-';
            out += kAlphabet[value % kAlphabet.size()];
            ++drawn;
        }
    }
    return out;
}

}  // namespace trellik
