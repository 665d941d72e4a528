// ID tokens and custom tokens, both ES256 JWTs signed with the server key.
// ID tokens last one hour and carry Firebase-style claims plus the caller's
// organization, role and, once a device session is open, its id. Custom
// tokens (from openDeviceSession) last five minutes and are single-use: the
// store records each one and sign-in consumes it.
//
// Verified ID tokens are cached by their exact text until they expire; the
// cache only saves signature checks, every other check runs on each request.
#pragma once

#include <boost/json/object.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tools/crypto.hpp"

namespace trellik {

constexpr int64_t kIdTokenSeconds = 3600;
constexpr int64_t kCustomTokenSeconds = 300;

struct IdClaims {
    std::string uid;
    std::string email;
    std::string device_session;    // empty without a device session
    std::string sign_in_provider;  // "password" or "custom"
    int64_t auth_time = 0;
    int64_t issued_at = 0;
    int64_t expires_at = 0;
    int64_t session_version = 0;  // "sv": the account's session version at issue
};

struct CustomClaims {
    std::string uid;
    std::string jti;
    std::string device_session;
};

class Tokens {
  public:
    Tokens(EcKey key, std::string project_id);

    // `extra` holds the custom claims (organization, role) placed at top level.
    std::string issue_id_token(const IdClaims& claims, const boost::json::object& extra) const;
    std::optional<IdClaims> verify_id_token(std::string_view token, int64_t now_seconds);

    std::string issue_custom_token(const CustomClaims& claims, int64_t now_seconds) const;
    std::optional<CustomClaims> verify_custom_token(std::string_view token, int64_t now_seconds) const;

    const EcKey& key() const { return key_; }
    const std::string& key_id() const { return key_id_; }

  private:
    EcKey key_;
    std::string key_id_;
    std::string project_id_;
    std::string issuer_;
    std::mutex cache_mutex_;
    std::unordered_map<std::string, IdClaims> cache_;  // guarded by cache_mutex_
    size_t sweep_at_ = 4096;                           // guarded by cache_mutex_
};

}  // namespace trellik
