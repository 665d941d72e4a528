// Base64 (RFC 4648 sections 4 and 5), hex and percent decoding.
#include "tools/encoding.hpp"

#include <array>

namespace trellik {
namespace {

// Translates between raw bytes and their text forms, and takes request targets apart. Both base64
// variants share encode and decode and differ in alphabet and padding. parse_query splits first
// and then runs percent_decode on each piece. Malformed input to a decoder gives an empty
// optional, and the functions keep no state between calls.
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Joins three bytes into 24 bits and cuts them into four 6-bit indexes, so "Man" becomes "TWFu". A
// last single byte needs two characters and a last pair needs three: "M" gives "TQ==", or "TQ"
// without padding.
std::string encode(std::string_view in, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    size_t rest = in.size() - i;
    if (rest == 1) {
        uint32_t n = uint8_t(in[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

std::optional<std::string> decode(std::string_view in, const char* alphabet, bool padded) {
    // Characters outside the alphabet keep -1. That includes '=', so padding in the middle, or a
    // third pad, is refused in the loop.
    std::array<int, 256> table;
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[uint8_t(alphabet[i])] = i;
    if (padded) {
        // The length is checked with its padding still on, so the padded form accepts "TQ==" but
        // not "TQ".
        if (in.size() % 4 != 0) return std::nullopt;
        size_t pads = 0;
        while (pads < 2 && pads < in.size() && in[in.size() - 1 - pads] == '=') ++pads;
        in.remove_suffix(pads);
    }
    // A single leftover character carries 6 bits, too few for a byte.
    if (in.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(in.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        int v = table[uint8_t(c)];
        if (v < 0) return std::nullopt;
        // Bits already written may stay in the accumulator or shift out at the top; at most 12 are
        // pending, and the mask picks the byte wanted.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xff);
        }
    }
    // Leftover bits must be zero, so every text has exactly one decoding.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::optional<std::string> base64_decode(std::string_view text) { return decode(text, kStd, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }
std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, kUrl, false); }

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // The cast matters where char is signed: a byte such as 0xAB would otherwise give a
        // negative index.
        out += digits[uint8_t(c) >> 4];
        out += digits[uint8_t(c) & 15];
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text, bool form) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both hex digits must exist, so a text ending in "%4" fails.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, the letter A. An escaped plus stays a plus, since only
            // a literal one becomes a space.
            c = char(hi * 16 + lo);
            i += 2;
        } else if (form && c == '+') {
            c = ' ';
        }
        // Checked after decoding, so "%00" is refused as well as a raw zero byte.
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        size_t amp = query.find('&');
        // Splitting comes before decoding, so an escaped '&' or '=' stays part of its key or
        // value.
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        size_t eq = pair.find('=');
        auto key = percent_decode(pair.substr(0, eq), true);
        auto value =
            percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        // A malformed pair is dropped without failing the rest, and a repeated key keeps its last
        // value: "a=1&a=2" gives 2.
        if (key && value && !key->empty()) out[*key] = *value;
    }
    return out;
}

// Without a '?' the whole target is the path. The result points into the caller's text and must
// not outlive it.
std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view target_query(std::string_view target) {
    size_t q = target.find('?');
    return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        uint8_t c = uint8_t(s[i]);
        // The lead byte's high bits tell how many continuation bytes follow: 0xE2 >> 4 is 14, so
        // two. 99 marks a byte that cannot start a character.
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 99;
        // The last continuation byte must lie inside the text, so a character cut off at the end
        // fails before it is read.
        if (n == 99 || i + n >= s.size()) return false;
        if (n > 0 && (c == 0xc0 || c == 0xc1 || c > 0xf4)) return false;
        for (size_t k = 1; k <= n; ++k) {
            if ((uint8_t(s[i + k]) & 0xc0) != 0x80) return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace trellik
