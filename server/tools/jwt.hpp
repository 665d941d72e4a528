// Compact JWS with ES256, the only algorithm the server signs or accepts.
// Verification is strict: the header must name ES256 and the server's key id,
// the signature must be 64 raw bytes in the low-S form, and the payload must
// be a JSON object.
#pragma once

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tools/crypto.hpp"

namespace trellik {

std::string jwt_sign(const boost::json::object& claims, const EcKey& key, std::string_view key_id);
std::optional<boost::json::object> jwt_verify(std::string_view token, const EcKey& key,
                                              std::string_view key_id);

}  // namespace trellik
