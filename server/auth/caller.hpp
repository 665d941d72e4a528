// Who is calling: the account behind a verified ID token, its profile
// (organization and role, read fresh on every request) and whether the token
// carries a device session that is still open on a still-approved device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services.hpp"

namespace trellik {

struct Caller {
    std::string uid;
    std::string email;
    bool has_profile = false;
    std::string org;
    std::string role;  // as stored
    std::string normalized_role;
    std::string display_name;
    std::string device_session;  // id from the token, if any
    std::string device_id;       // set when the session is open
    bool device_session_open = false;
    // Signed in with a one-time password: nothing but choosing a new one.
    bool password_change_required = false;
};

// nullopt when the token is missing, malformed, forged, expired, names an
// account that no longer exists or is disabled, or was issued before the
// account's sessions were ended (a password reset or change).
std::optional<Caller> resolve_caller(Services& services, Tx& tx, std::string_view id_token);

// Whether the records' device session is open at `now` for this account and
// organization, on a device still approved.
bool session_is_open(const CallerRecords& records, std::string_view uid, std::string_view org, int64_t now);

}  // namespace trellik
