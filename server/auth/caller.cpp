// Caller resolution and the role model.
#include "auth/caller.hpp"

#include <algorithm>
#include <cctype>

#include "auth/roles.hpp"
#include "http/message.hpp"
#include "tools/clock.hpp"

namespace trellik {

// Turns a request's token into a Caller and answers what a role may do. The token taken from the
// header goes to resolve_caller, which verifies it, loads the account, profile and device session
// in one lookup and fills in the role and session state. The role tests compare exact lower-case
// names, so they need the output of normalize_role, which resolve_caller keeps in normalized_role.
std::string_view bearer_token(const HttpRequest& request) {
    std::string_view value = request.header("authorization");
    for (std::string_view scheme : {"Bearer ", "Firebase "}) {
        // The scheme is matched with case, and a scheme with nothing after it counts as no token.
        if (value.size() > scheme.size() && value.substr(0, scheme.size()) == scheme) {
            return value.substr(scheme.size());
        }
    }
    return {};
}

std::string normalize_role(std::string_view role) {
    while (!role.empty() && std::isspace(static_cast<unsigned char>(role.front()))) role.remove_prefix(1);
    while (!role.empty() && std::isspace(static_cast<unsigned char>(role.back()))) role.remove_suffix(1);
    std::string out(role);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool is_known_role(std::string_view role) {
    return role == "system_owner" || role == "admin" || role == "maker" || role == "switcher_driver" ||
           role == "driver";
}

// A role not named here gets only SignedIn. CanOperateTrailers leaves out system_owner, so that
// role is not a superset of admin.
bool has_capability(std::string_view r, Capability capability) {
    switch (capability) {
        case Capability::SignedIn:
            return true;
        case Capability::IsManager:
            return r == "admin" || r == "system_owner";
        case Capability::CanEditFleet:
            return r == "admin" || r == "maker" || r == "system_owner";
        case Capability::CanEditNotes:
            return r == "admin" || r == "system_owner" || r == "switcher_driver";
        case Capability::CanOperateTrailers:
            return r == "admin" || r == "switcher_driver";
        case Capability::IsSystemOwner:
            return r == "system_owner";
    }
    return false;
}

std::vector<std::string> background_layers_for(std::string_view r) {
    if (r == "admin" || r == "system_owner") return {"aerial", "clean", "blueprint"};
    if (r == "switcher_driver") return {"clean", "blueprint"};
    return {"clean"};
}

bool session_is_open(const CallerRecords& records, std::string_view uid, std::string_view org, int64_t now) {
    const auto& session = records.session;
    // The session must belong to this user and this organization, and one whose expires_us equals
    // now is already closed.
    if (org.empty() || !session || session->ended || session->uid != uid || session->org != org ||
        session->expires_us <= now) {
        return false;
    }
    return records.device && records.device->status == "approved";
}

std::optional<Caller> resolve_caller(Services& services, Tx& tx, std::string_view id_token) {
    if (id_token.empty()) return std::nullopt;
    auto claims = services.tokens->verify_id_token(id_token, now_seconds());
    if (!claims) return std::nullopt;
    // One lookup for the account, its profile and its device session.
    CallerRecords records = tx.caller_records(claims->uid, claims->device_session);
    const auto& account = records.account;
    // A disabled account or an outdated session version overrules a token that still verifies.
    if (!account || account->disabled || claims->session_version != account->session_version)
        return std::nullopt;
    Caller caller;
    caller.password_change_required = account->password_state != kPasswordSet;
    caller.uid = account->uid;
    caller.email = account->email;
    caller.device_session = claims->device_session;
    if (records.profile) {
        auto fields = decode_fields(records.profile->fields_json);
        // A profile that cannot be decoded is an error; treating it as absent would return a
        // caller without organization or role.
        if (!fields) throw StoreError("stored record cannot be read");
        caller.org = text_field(*fields, "organizationId");
        // A profile without organizationId counts as none, though role and name are still filled
        // in.
        caller.has_profile = !caller.org.empty();
        caller.role = text_field(*fields, "role");
        caller.normalized_role = normalize_role(caller.role);
        caller.display_name = text_field(*fields, "displayName");
        if (caller.display_name.empty()) caller.display_name = text_field(*fields, "name");
    }
    // The device session stays closed until the user has set their own password. A true result
    // from session_is_open also guarantees that records.session is present when its device_id is
    // read.
    if (caller.has_profile && !caller.password_change_required &&
        session_is_open(records, caller.uid, caller.org, now_us())) {
        caller.device_session_open = true;
        caller.device_id = records.session->device_id;
    }
    return caller;
}

}  // namespace trellik
