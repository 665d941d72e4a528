// Organizations, users and device decisions from the command line.
#include "admin/admin.hpp"

#include "auth/devices.hpp"
#include "auth/roles.hpp"
#include "calls/device_activity.hpp"
#include "store/value.hpp"
#include "tools/clock.hpp"
#include "tools/crypto.hpp"

namespace trellik {

// Manages organizations, user accounts and device decisions directly in the store. The writing
// functions validate their arguments, open one write transaction, check what the store already
// holds, make their changes and commit last, so an AdminError is thrown before the commit is
// reached. A user consists of an account row for signing in and a "users" document under the same
// id that carries organization and role. Withdrawing access, from a device or a whole account,
// also revokes the refresh tokens that would otherwise keep fetching new ID tokens.
void check_password(const std::string& password) {
    if (password.size() < 8) throw AdminError("the password must have at least 8 characters");
    if (password.size() > 1024) throw AdminError("the password must have at most 1024 characters");
    if (password.find('\0') != std::string::npos) throw AdminError("the password must not contain NUL bytes");
}

std::string create_organization(Services& services, const std::string& name) {
    if (name.empty() || name.size() > 200)
        throw AdminError("the organization name must have 1 to 200 characters");
    auto tx = services.store->write();
    // The id is generated up front because the document also carries it as its own organizationId,
    // the field by which other records name their organization.
    Document org{"organizations", new_document_id(), {}, 0, 0};
    org.fields = Map{{"organizationId", org.id},
                     {"name", name},
                     {"displayName", name},
                     {"createdAt", Timestamp::from_us(now_us())}};
    tx->put(org);
    tx->commit();
    return org.id;
}

std::string add_user(Services& services, const std::string& org, const std::string& email_text,
                     const std::string& name, const std::string& role, const std::string& password) {
    std::string email = normalize_email(email_text);
    if (!plausible_email(email)) throw AdminError("not a valid e-mail address: " + email_text);
    if (!is_known_role(role)) {
        throw AdminError("unknown role " + role +
                         " (use system_owner, admin, maker, switcher_driver or driver)");
    }
    if (name.empty() || name.size() > 200) throw AdminError("the user name must have 1 to 200 characters");
    check_password(password);
    // Hashing is slow on purpose, so it is finished before the write transaction opens.
    std::string hash = hash_password(password);
    auto tx = services.store->write();
    if (!tx->get("organizations", org)) throw AdminError("no organization with id " + org);
    // Checked in the same transaction that inserts the account. A disabled account still occupies
    // its e-mail.
    if (tx->account_by_email(email)) throw AdminError("an account with e-mail " + email + " already exists");
    Account account;
    account.uid = random_id(28);
    account.email = email;
    account.password_hash = hash;
    account.created_us = now_us();
    tx->insert_account(account);
    // The profile must use the account's uid as its document id: token claims are built by looking
    // up "users" with that uid.
    Document profile{"users", account.uid, {}, 0, 0};
    profile.fields = Map{{"organizationId", org}, {"role", role},   {"displayName", name},
                         {"name", name},          {"email", email}, {"active", true}};
    tx->put(profile);
    tx->commit();
    return account.uid;
}

std::vector<DeviceRecord> list_devices(Services& services, const std::string& org) {
    auto tx = services.store->read();
    // Tells an unknown organization, which is an error, from one that simply has no devices.
    if (!tx->get("organizations", org)) throw AdminError("no organization with id " + org);
    return tx->list_devices(org);
}

DeviceRecord decide_device(Services& services, const std::string& org, const std::string& fingerprint,
                           const std::string& status) {
    auto device_id = device_id_from_fingerprint(fingerprint);
    if (!device_id) throw AdminError("not a key fingerprint (64 hexadecimal digits): " + fingerprint);
    auto tx = services.store->write();
    if (!tx->get("organizations", org)) throw AdminError("no organization with id " + org);
    auto device = tx->get_device(org, *device_id);
    if (!device) throw AdminError("no device with this fingerprint in organization " + org);
    // Repeating a decision writes neither a new decision time nor a second audit record; the
    // device comes back as stored.
    if (device->status != status) {
        // One time value serves the stored status, the returned record and the audit entry, so the
        // three agree.
        int64_t now = now_us();
        tx->set_device_status(org, *device_id, status, now);
        // Tokens and sessions end in the same transaction as the status change. Approving the
        // device later does not bring them back; it has to sign in again.
        if (status == "revoked") {
            tx->revoke_refresh_tokens_of_device(org, *device_id);
            tx->end_sessions_of_device(org, *device_id);
        }
        // The local copy is updated before the audit fields are built from it, and it is also what
        // the caller gets back.
        device->status = status;
        device->decided_us = now;
        // Decided on the server's command line, by whoever runs it there: no
        // account and no role, so the record says where it came from instead.
        Document log{"auditLogs", new_document_id(), {}, 0, 0};
        log.fields = device_activity_fields(*tx, *device);
        log.fields["organizationId"] = org;
        // Anything other than "approved" is logged as a revocation, so callers must pass one of
        // the two documented status values.
        log.fields["action"] = status == "approved" ? "DEVICE_APPROVED" : "DEVICE_REVOKED";
        log.fields["occurredAt"] = Timestamp::from_us(now);
        log.fields["actorDisplayName"] = "Server command line";
        log.fields["actorRole"] = "command line";
        log.fields["decidedOn"] = "command_line";
        log.fields["notes"] = "Device " + device->name + " (" + device->platform + "), key fingerprint " +
                              key_fingerprint(*device_id) + ", " + status + " on the server's command line.";
        tx->put(log);
    }
    tx->commit();
    return *device;
}

}  // namespace trellik

namespace trellik {

std::string disable_user(Services& services, const std::string& email_text) {
    std::string email = normalize_email(email_text);
    auto tx = services.store->write();
    auto account = tx->account_by_email(email);
    if (!account) throw AdminError("no account with e-mail " + email);
    // A disabled account's ID tokens are refused at once; its refresh tokens end here.
    tx->set_account_disabled(account->uid, true);
    // Both steps share one transaction, so the account is not left disabled with live refresh
    // tokens.
    tx->revoke_refresh_tokens(account->uid);
    tx->commit();
    return account->uid;
}

}  // namespace trellik
