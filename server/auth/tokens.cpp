// ID and custom token issue and verification.
#include "auth/tokens.hpp"

#include "tools/encoding.hpp"
#include "tools/jwt.hpp"

namespace trellik {
namespace {

constexpr const char* kCustomAudience = "trellik-custom-token";

std::string string_claim(const boost::json::object& o, const char* name) {
    auto v = o.if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string{};
}

int64_t int_claim(const boost::json::object& o, const char* name) {
    auto v = o.if_contains(name);
    if (!v) return 0;
    if (v->is_int64()) return v->as_int64();
    if (v->is_uint64()) return int64_t(v->as_uint64());
    return 0;
}

}  // namespace

Tokens::Tokens(EcKey key, std::string project_id)
    : key_(std::move(key)),
      key_id_(hex_lower(sha256(key_.public_pem())).substr(0, 16)),
      project_id_(std::move(project_id)),
      issuer_("https://securetoken.google.com/" + project_id_) {}

std::string Tokens::issue_id_token(const IdClaims& c, const boost::json::object& extra) const {
    boost::json::object claims = extra;
    boost::json::object identities;
    if (!c.email.empty()) identities["email"] = boost::json::array{boost::json::string(c.email)};
    claims["iss"] = issuer_;
    claims["aud"] = project_id_;
    claims["auth_time"] = c.auth_time;
    claims["iat"] = c.issued_at;
    claims["exp"] = c.expires_at;
    claims["sub"] = c.uid;
    claims["user_id"] = c.uid;
    claims["email"] = c.email;
    claims["email_verified"] = false;
    claims["firebase"] =
        boost::json::object{{"identities", identities}, {"sign_in_provider", c.sign_in_provider}};
    if (!c.device_session.empty()) claims["device_session"] = c.device_session;
    return jwt_sign(claims, key_, key_id_);
}

std::optional<IdClaims> Tokens::verify_id_token(std::string_view token, int64_t now) {
    {
        std::lock_guard lock(cache_mutex_);
        auto it = cache_.find(std::string(token));
        if (it != cache_.end()) {
            if (it->second.expires_at > now) return it->second;
            cache_.erase(it);
            return std::nullopt;
        }
    }
    auto claims = jwt_verify(token, key_, key_id_);
    if (!claims) return std::nullopt;
    IdClaims c;
    c.uid = string_claim(*claims, "sub");
    c.email = string_claim(*claims, "email");
    c.device_session = string_claim(*claims, "device_session");
    c.auth_time = int_claim(*claims, "auth_time");
    c.issued_at = int_claim(*claims, "iat");
    c.expires_at = int_claim(*claims, "exp");
    c.session_version = int_claim(*claims, "sv");
    if (auto fb = claims->if_contains("firebase"); fb && fb->is_object()) {
        c.sign_in_provider = string_claim(fb->as_object(), "sign_in_provider");
    }
    // A custom token is signed by the same key; its audience keeps it out.
    if (string_claim(*claims, "iss") != issuer_ || string_claim(*claims, "aud") != project_id_ ||
        c.uid.empty() || c.expires_at <= now || c.issued_at > now + 300 ||
        c.expires_at - c.issued_at > kIdTokenSeconds) {
        return std::nullopt;
    }
    std::lock_guard lock(cache_mutex_);
    if (cache_.size() > 50000) cache_.clear();
    cache_.emplace(std::string(token), c);
    return c;
}

std::string Tokens::issue_custom_token(const CustomClaims& c, int64_t now) const {
    boost::json::object claims{{"iss", issuer_}, {"aud", kCustomAudience},
                               {"uid", c.uid},   {"jti", c.jti},
                               {"iat", now},     {"exp", now + kCustomTokenSeconds}};
    if (!c.device_session.empty()) claims["device_session"] = c.device_session;
    return jwt_sign(claims, key_, key_id_);
}

std::optional<CustomClaims> Tokens::verify_custom_token(std::string_view token, int64_t now) const {
    auto claims = jwt_verify(token, key_, key_id_);
    if (!claims) return std::nullopt;
    if (string_claim(*claims, "iss") != issuer_ || string_claim(*claims, "aud") != kCustomAudience ||
        int_claim(*claims, "exp") <= now) {
        return std::nullopt;
    }
    CustomClaims c{string_claim(*claims, "uid"), string_claim(*claims, "jti"),
                   string_claim(*claims, "device_session")};
    if (c.uid.empty() || c.jti.empty()) return std::nullopt;
    return c;
}

}  // namespace trellik
