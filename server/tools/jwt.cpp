// ES256 JWT signing and strict verification.
#include "tools/jwt.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "tools/encoding.hpp"

namespace trellik {

// The signature covers the encoded text "header.payload" itself, so jwt_verify can check the
// received characters without serialising anything again.
std::string jwt_sign(const boost::json::object& claims, const EcKey& key, std::string_view key_id) {
    boost::json::object header{{"alg", "ES256"}, {"kid", key_id}, {"typ", "JWT"}};
    std::string input = base64url_encode(boost::json::serialize(header)) + "." +
                        base64url_encode(boost::json::serialize(claims));
    return input + "." + base64url_encode(key.sign(input));
}

std::optional<boost::json::object> jwt_verify(std::string_view token, const EcKey& key,
                                              std::string_view key_id) {
    // The bound comes before any decoding or parsing: 8192 characters still pass, 8193 do not.
    if (token.size() > 8192) return std::nullopt;
    size_t dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return std::nullopt;
    size_t dot2 = token.find('.', dot1 + 1);
    // Exactly two dots must be present. In "ab.cd.ef" they stand at 2 and 5, so the payload is the
    // 2 characters from index 3; "ab.cd" and "a.b.c.d" are both refused here.
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
        return std::nullopt;
    auto header_text = base64url_decode(token.substr(0, dot1));
    auto payload_text = base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    auto signature = base64url_decode(token.substr(dot2 + 1));
    if (!header_text || !payload_text || !signature || signature->size() != 64) return std::nullopt;
    boost::system::error_code ec;
    auto header = boost::json::parse(*header_text, ec);
    if (ec || !header.is_object()) return std::nullopt;
    const auto& h = header.as_object();
    auto alg = h.if_contains("alg");
    auto kid = h.if_contains("kid");
    // if_contains yields null for a missing name, and the type test must precede as_string, which
    // needs a string value.
    if (!alg || !alg->is_string() || alg->as_string() != "ES256") return std::nullopt;
    if (!kid || !kid->is_string() || kid->as_string() != key_id) return std::nullopt;
    // Only the low-S form that jwt_sign makes: one token, one spelling.
    if (!has_low_s(*signature) || !key.verify(token.substr(0, dot2), *signature)) return std::nullopt;
    // Parsed only once the signature holds. The claims come back unexamined, so judging them is
    // left to the caller.
    auto payload = boost::json::parse(*payload_text, ec);
    if (ec || !payload.is_object()) return std::nullopt;
    return std::move(payload.as_object());
}

}  // namespace trellik
