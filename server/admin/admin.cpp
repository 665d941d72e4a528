// Organizations, users and device decisions from the command line.
#include "admin/admin.hpp"

#include "auth/accounts_rules.hpp"
#include "auth/devices.hpp"
#include "auth/roles.hpp"
#include "calls/device_activity.hpp"
#include "calls/registry.hpp"
#include "calls/user_changes.hpp"
#include "store/value.hpp"
#include "tools/clock.hpp"
#include "tools/crypto.hpp"

namespace trellik {

// Sizes are counted in bytes, so a character outside ASCII counts more than once: 7 ASCII letters
// are refused, 8 and 1024 pass, 1025 are refused. add_user does not come through here but asks
// password_problem, which also gets the e-mail.
void check_password(const std::string& password) {
    if (password.size() < 8) throw AdminError("the password must have at least 8 characters");
    if (password.size() > 1024) throw AdminError("the password must have at most 1024 characters");
    if (password.find('\0') != std::string::npos) throw AdminError("the password must not contain NUL bytes");
}

// The name's length is in bytes too, with 200 still accepted. Existing names are not looked up, so
// a second call with the same name writes another organization; callers tell them apart by the
// returned id.
std::string create_organization(Services& services, const std::string& name) {
    if (name.empty() || name.size() > 200)
        throw AdminError("the organization name must have 1 to 200 characters");
    auto tx = services.store->write();
    Document org{"organizations", new_document_id(), {}, 0, 0};
    // The document's own id is repeated as a field, and the one name given fills both name fields.
    org.fields = Map{{"organizationId", org.id},
                     {"name", name},
                     {"displayName", name},
                     {"createdAt", Timestamp::from_us(now_us())}};
    tx->put(org);
    tx->commit();
    return org.id;
}

void set_organization_currency(Services& services, const std::string& org, const std::string& currency) {
    // Starts from the length and can only turn false in the loop: "USD" stays true, "usd" fails on
    // its first letter, and "EURO" or an empty text is false from the start. Only the form is
    // checked, not whether such a currency exists.
    bool code = currency.size() == 3;
    for (char c : currency) code = code && c >= 'A' && c <= 'Z';
    if (!code)
        throw AdminError("the currency must be an ISO 4217 code of three capital letters, e.g. USD or EUR");
    auto tx = services.store->write();
    // Read inside the write transaction and put back whole, so the organization's other fields are
    // kept.
    auto doc = tx->get("organizations", org);
    if (!doc) throw AdminError("no organization with id " + org);
    doc->fields["currency"] = currency;
    tx->put(*doc);
    tx->commit();
}

namespace {

// Runs `change` in a write transaction; the store's refusals become one-line errors.
template <class Change>
auto user_change(Services& services, Change&& change) {
    // The change gets the open transaction and must not commit it itself. Only a Refusal is
    // translated; an AdminError, such as the one from org_of, passes through as it is. Either way
    // the commit is not reached.
    auto tx = services.store->write();
    try {
        // The result is held in a variable until the commit is done, so `change` must return a
        // value; a void lambda would not compile.
        auto result = change(*tx);
        tx->commit();
        return result;
    } catch (const Refusal& refusal) {
        throw AdminError(refusal.what());
    }
}

// Goes from e-mail to account to the profile under the account's uid, which names the
// organization. A missing account and an account without a profile give the same error.
std::string org_of(Tx& tx, const std::string& email) {
    auto account = tx.account_by_email(normalize_email(email));
    auto profile = account ? tx.get("users", account->uid) : std::nullopt;
    if (!profile) throw AdminError("no user with e-mail " + normalize_email(email));
    return text_field(profile->fields, "organizationId");
}

// Done on the server's command line, by whoever runs it there: no account
// and no role, so the record says where it came from instead.
void record_command_line(Tx& tx, const std::string& org, const char* action, Map fields, int64_t now) {
    // The caller's fields go in first, so the ones set below win over any of the same name.
    // Nothing is committed here: the record shares the caller's transaction, and so is stored
    // together with the change it describes.
    Document log{"auditLogs", new_document_id(), std::move(fields), 0, 0};
    log.fields["organizationId"] = org;
    log.fields["action"] = action;
    log.fields["occurredAt"] = Timestamp::from_us(now);
    log.fields["actorDisplayName"] = "Server command line";
    log.fields["actorRole"] = "command line";
    log.fields["decidedOn"] = "command_line";
    tx.put(log);
}

}  // namespace

std::string add_user(Services& services, const std::string& org, const std::string& email_text,
                     const std::string& name, const std::string& role, const std::string& password) {
    std::string email = normalize_email(email_text);
    if (!valid_new_email(email)) throw AdminError("not a valid e-mail address: " + email_text);
    if (!is_known_role(role)) {
        throw AdminError("unknown role " + role +
                         " (use system_owner, admin, maker, switcher_driver or driver)");
    }
    if (auto problem = password_problem(password, email)) throw AdminError(*problem);
    // Hashed before user_change opens its transaction, so the write transaction is not held open
    // during the hashing.
    std::string hash = hash_password(password);
    return user_change(services, [&](Tx& tx) {
        if (!tx.get("organizations", org)) throw AdminError("no organization with id " + org);
        int64_t now = now_us();
        auto added = users::add_person(tx, org, email, name, role, hash, kPasswordSet, now);
        // add_person returns the uid and the activity fields together; the fields are moved into
        // the record, the uid is the result.
        record_command_line(tx, org, "USER_ADDED", std::move(added.activity), now);
        return added.uid;
    });
}

// The command names no organization, so org_of derives it from the e-mail before the person is
// looked up within it. Returns the person's uid.
std::string disable_user(Services& services, const std::string& email) {
    return user_change(services, [&](Tx& tx) {
        std::string org = org_of(tx, email);
        auto person = users::find_person_by_email(tx, org, email);
        int64_t now = now_us();
        // disable_person runs first, as an argument, and returns the fields of the record; if it
        // throws, no record is put.
        record_command_line(tx, org, "USER_DISABLED", users::disable_person(tx, org, person.account.uid, now),
                            now);
        return person.account.uid;
    });
}

// The counterpart of disable_user, with the same lookup and the same order of change and record.
std::string enable_user(Services& services, const std::string& email) {
    return user_change(services, [&](Tx& tx) {
        std::string org = org_of(tx, email);
        auto person = users::find_person_by_email(tx, org, email);
        int64_t now = now_us();
        record_command_line(tx, org, "USER_ENABLED", users::enable_person(tx, org, person.account.uid, now),
                            now);
        return person.account.uid;
    });
}

// Returns false when change_role reports no change by returning an empty optional; then no record
// is written, though the transaction still commits.
bool change_user_role(Services& services, const std::string& email, const std::string& role) {
    if (!is_known_role(role)) {
        throw AdminError("unknown role " + role +
                         " (use system_owner, admin, maker, switcher_driver or driver)");
    }
    return user_change(services, [&](Tx& tx) {
        std::string org = org_of(tx, email);
        auto person = users::find_person_by_email(tx, org, email);
        int64_t now = now_us();
        auto changed = users::change_role(tx, org, person.account.uid, role, now);
        if (changed) record_command_line(tx, org, "USER_ROLE_CHANGED", std::move(*changed), now);
        return changed.has_value();
    });
}

// The password in plain text exists only here and in the return value; the transaction gets its
// hash. It is returned only after the commit, so a failed reset throws instead of handing out a
// password that was not stored.
std::string reset_user_password(Services& services, const std::string& email) {
    std::string password = make_one_time_password();
    std::string hash = hash_password(password);
    user_change(services, [&](Tx& tx) {
        std::string org = org_of(tx, email);
        auto person = users::find_person_by_email(tx, org, email);
        int64_t now = now_us();
        record_command_line(tx, org, "USER_PASSWORD_RESET",
                            users::reset_password(tx, org, person.account.uid, hash, now), now);
        // Unused by the caller; user_change needs some value to return.
        return true;
    });
    return password;
}

std::vector<UserRow> list_users(Services& services, const std::string& org) {
    auto tx = services.store->read();
    // Without this check a mistyped id could look like an organization that has no users.
    if (!tx->get("organizations", org)) throw AdminError("no organization with id " + org);
    std::vector<UserRow> out;
    for (const auto& p : users::list_people(*tx, org)) {
        // The fifth value is true for any password state other than kPasswordSet, the state
        // add_user gives.
        out.push_back(UserRow{p.account.email, p.name, p.role, p.active,
                              p.account.password_state != kPasswordSet, p.account.last_login_us});
    }
    return out;
}

std::vector<DeviceRecord> list_devices(Services& services, const std::string& org) {
    auto tx = services.store->read();
    if (!tx->get("organizations", org)) throw AdminError("no organization with id " + org);
    return tx->list_devices(org);
}

// The activity record knows two outcomes: "approved" becomes DEVICE_APPROVED and any other status
// DEVICE_REVOKED. The fingerprint is turned into a device id before a transaction is opened.
DeviceRecord decide_device(Services& services, const std::string& org, const std::string& fingerprint,
                           const std::string& status) {
    auto device_id = device_id_from_fingerprint(fingerprint);
    if (!device_id) throw AdminError("not a key fingerprint (64 hexadecimal digits): " + fingerprint);
    auto tx = services.store->write();
    if (!tx->get("organizations", org)) throw AdminError("no organization with id " + org);
    auto device = tx->get_device(org, *device_id);
    if (!device) throw AdminError("no device with this fingerprint in organization " + org);
    // Repeating a decision changes nothing: the earlier decision time stays and no second record
    // is written.
    if (device->status != status) {
        int64_t now = now_us();
        tx->set_device_status(org, *device_id, status, now);
        if (status == "revoked") {
            // In the same transaction as the new status, so the device's refresh tokens and
            // sessions end together with its approval.
            tx->revoke_refresh_tokens_of_device(org, *device_id);
            tx->end_sessions_of_device(org, *device_id);
        }
        // This copy was read before the update; it is brought up to date because the record below
        // and the return value are made from it.
        device->status = status;
        device->decided_us = now;
        // Decided on the server's command line, by whoever runs it there: no
        // account and no role, so the record says where it came from instead.
        Document log{"auditLogs", new_document_id(), {}, 0, 0};
        // Replaces the whole map, so it has to come before the single fields are set.
        log.fields = device_activity_fields(*tx, *device);
        log.fields["organizationId"] = org;
        log.fields["action"] = status == "approved" ? "DEVICE_APPROVED" : "DEVICE_REVOKED";
        log.fields["occurredAt"] = Timestamp::from_us(now);
        log.fields["actorDisplayName"] = "Server command line";
        log.fields["actorRole"] = "command line";
        log.fields["decidedOn"] = "command_line";
        log.fields["notes"] = "Device " + device->name + " (" + device->platform + "), key fingerprint " +
                              key_fingerprint(*device_id) + ", " + status + " on the server's command line.";
        tx->put(log);
    }
    // Also reached when the status was already the wanted one; then there is nothing to store.
    tx->commit();
    return *device;
}

}  // namespace trellik
