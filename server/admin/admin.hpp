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
std::string add_user(Services& services, const std::string& org, const std::string& email,
                     const std::string& name, const std::string& role, const std::string& password);
// Disables the account with this e-mail and ends every refresh token of it;
// returns its user id.
std::string disable_user(Services& services, const std::string& email);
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

// Checks of a new password: 8 to 1024 bytes, no NUL.
void check_password(const std::string& password);

}  // namespace trellik
