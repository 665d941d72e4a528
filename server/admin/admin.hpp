// Administration that scripts drive from the command line: organizations,
// users, device approvals and the demo organization. Each function runs in
// one write transaction and throws AdminError with a one-line message.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services.hpp"

namespace trellik {

struct AdminError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string create_organization(Services& services, const std::string& name);
// The currency the organization's detention amounts are in: three capital
// letters (ISO 4217), e.g. USD or EUR.
void set_organization_currency(Services& services, const std::string& org, const std::string& currency);
// Users, by e-mail (trimmed, any case), under the same rules as the owner's
// Users tab: passwords as auth/accounts_rules.hpp says, and the last active
// system owner of an organization is never demoted or disabled. Each change
// writes its activity record, naming the server's command line as the actor.
std::string add_user(Services& services, const std::string& org, const std::string& email,
                     const std::string& name, const std::string& role, const std::string& password);
// Disables the account with this e-mail at once: its sessions, device
// sessions and live streams end. Returns its user id.
std::string disable_user(Services& services, const std::string& email);
std::string enable_user(Services& services, const std::string& email);
// Returns whether the role changed (false: it already was `role`).
bool change_user_role(Services& services, const std::string& email, const std::string& role);
// A new one-time password (returned, shown once); the account's sessions end.
std::string reset_user_password(Services& services, const std::string& email);

struct UserRow {
    std::string email, name, role;
    bool active = false;
    bool one_time_password = false;
    int64_t last_sign_in_us = 0;
};
std::vector<UserRow> list_users(Services& services, const std::string& org);
std::vector<DeviceRecord> list_devices(Services& services, const std::string& org);
// status is "approved" or "revoked"; returns the device as changed.
DeviceRecord decide_device(Services& services, const std::string& org, const std::string& fingerprint,
                           const std::string& status);

struct DemoAccount {
    std::string role;
    std::string email;
    std::string name;
    std::string password;
};
struct DemoResult {
    bool created = false;
    std::string org;
    std::vector<DemoAccount> accounts;
};
// Seeds the demo organization once; a second run changes nothing.
// Without `password` each account gets a generated one.
DemoResult seed_demo(Services& services, const std::optional<std::string>& password);

// Checks of the demo's password: 8 to 1024 bytes, no NUL.
void check_password(const std::string& password);

}  // namespace trellik
