// Text encodings shared by the services: both Base64 alphabets, hex, and the
// URL decoding the SDK's requests need (percent-encoded object names, query
// strings and form bodies). Pure functions, no allocation tricks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace trellik {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet without padding (JWT parts, signatures, refresh tokens).
std::string base64url_encode(std::string_view bytes);
// Accepts only the URL-safe alphabet; padding is refused.
std::optional<std::string> base64url_decode(std::string_view text);

std::string hex_lower(std::string_view bytes);

// Decodes %XX escapes (and '+' as a blank when form is true). Refuses
// malformed escapes and NUL bytes so a decoded name can never hide one.
std::optional<std::string> percent_decode(std::string_view text, bool form = false);

// "a=1&b=2" into a map; later keys win. Malformed escapes drop the pair.
std::map<std::string, std::string> parse_query(std::string_view query);

// The path part of a request target (before '?') and the query after it.
std::string_view target_path(std::string_view target);
std::string_view target_query(std::string_view target);

bool is_valid_utf8(std::string_view text);

}  // namespace trellik
