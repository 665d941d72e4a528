// The Content-Security-Policy hash source of a script: a single quote,
// "sha256-", the standard Base64 (with padding) of the SHA-256 digest of the
// script's bytes, and a single quote.
#pragma once

#include <string>
#include <string_view>

namespace trellik::bundle::gen {

std::string sha256_token(std::string_view bytes);

}  // namespace trellik::bundle::gen
