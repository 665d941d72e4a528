// ID and custom token issue and verification.
#include "auth/tokens.hpp"

#include <algorithm>

#include "tools/encoding.hpp"
#include "tools/jwt.hpp"

namespace trellik {
namespace {

// Custom and ID tokens share key, key id and issuer, so the audience is what tells them apart.
// verify_custom_token requires this value, which keeps ID tokens out of custom-token sign-in.
constexpr const char* kCustomAudience = "trellik-custom-token";

// A missing claim and one of the wrong type both read as empty, so callers need just one test for
// empty.
std::string string_claim(const boost::json::object& o, const char* name) {
    auto v = o.if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string{};
}

// Seconds since 1970 up to the year 9999: a time claim outside that range is
// no time at all, and inside it no sum or difference of two can overflow.
constexpr int64_t kLatestTime = 253402300799;

// A counter such as the session version: a whole number a page can hold
// exactly (0 to 2^53), 0 when absent; nullopt for anything else.
std::optional<int64_t> count_claim(const boost::json::object& o, const char* name) {
    auto v = o.if_contains(name);
    if (!v) return 0;
    if (!v->is_int64() || v->as_int64() < 0 || v->as_int64() > (int64_t{1} << 53)) return std::nullopt;
    return v->as_int64();
}

std::optional<int64_t> time_claim(const boost::json::object& o, const char* name) {
    auto v = o.if_contains(name);
    if (!v || !v->is_int64()) return std::nullopt;  // too large for int64 arrives as uint64
    int64_t t = v->as_int64();
    if (t < 0 || t > kLatestTime) return std::nullopt;
    return t;
}

}  // namespace

// Members are initialized in the order they are declared: key_id_ needs key_, and issuer_ reads
// the member project_id_ because the parameter has been moved from. The key id is the first 16 hex
// digits of the public key's hash, so it changes with the key.
Tokens::Tokens(EcKey key, std::string project_id)
    : key_(std::move(key)),
      key_id_(hex_lower(sha256(key_.public_pem())).substr(0, 16)),
      project_id_(std::move(project_id)),
      issuer_("https://securetoken.google.com/" + project_id_) {}

std::string Tokens::issue_id_token(const IdClaims& c, const boost::json::object& extra) const {
    // The extra claims go in first, so that the issuer, subject and times set below replace any of
    // the same name.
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
    auto auth_time = time_claim(*claims, "auth_time");
    auto issued_at = time_claim(*claims, "iat");
    auto expires_at = time_claim(*claims, "exp");
    if (!auth_time || !issued_at || !expires_at || now < 0 || now > kLatestTime) return std::nullopt;
    c.auth_time = *auth_time;
    c.issued_at = *issued_at;
    c.expires_at = *expires_at;
    // Absent from tokens made before session versions: version 0.
    auto session_version = count_claim(*claims, "sv");
    if (!session_version) return std::nullopt;
    c.session_version = *session_version;
    if (auto fb = claims->if_contains("firebase"); fb && fb->is_object()) {
        c.sign_in_provider = string_claim(fb->as_object(), "sign_in_provider");
    }
    // A custom token is signed by the same key; its audience keeps it out.
    if (string_claim(*claims, "iss") != issuer_ || string_claim(*claims, "aud") != project_id_ ||
        c.uid.empty() || c.expires_at <= now || c.issued_at > now + 300 || c.expires_at < c.issued_at ||
        c.expires_at - c.issued_at > kIdTokenSeconds) {
        return std::nullopt;
    }
    std::lock_guard lock(cache_mutex_);
    // Tokens that expired stay until looked up again, and most never are (a
    // client moves on to its next token): they go once the cache has doubled.
    if (cache_.size() >= sweep_at_) {
        std::erase_if(cache_, [&](const auto& entry) { return entry.second.expires_at <= now; });
        sweep_at_ = std::max<size_t>(4096, 2 * cache_.size());
    }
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
    auto issued_at = time_claim(*claims, "iat");
    auto expires_at = time_claim(*claims, "exp");
    if (string_claim(*claims, "iss") != issuer_ || string_claim(*claims, "aud") != kCustomAudience ||
        !issued_at || !expires_at || *expires_at <= now || *issued_at > now + 300 ||
        *expires_at < *issued_at || *expires_at - *issued_at > kCustomTokenSeconds) {
        return std::nullopt;
    }
    CustomClaims c{string_claim(*claims, "uid"), string_claim(*claims, "jti"),
                   string_claim(*claims, "device_session")};
    if (c.uid.empty() || c.jti.empty()) return std::nullopt;
    return c;
}

}  // namespace trellik
