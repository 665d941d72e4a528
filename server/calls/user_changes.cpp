// The people of an organization: see user_changes.hpp.
#include "calls/user_changes.hpp"

#include "auth/accounts.hpp"
#include "auth/accounts_rules.hpp"
#include "auth/roles.hpp"
#include "calls/registry.hpp"
#include "tools/crypto.hpp"

namespace trellik::users {
namespace {

// `active` comes from the account's disabled flag, not from the profile's own `active` field, so
// the account decides should the two differ. `role` and `name` are copies taken here: a later edit
// of `profile.fields` does not change them.
Person person_of(Document profile, Account account) {
    Person p;
    p.role = text_field(profile.fields, "role");
    for (const char* field : {"name", "displayName", "email"}) {
        p.name = text_field(profile.fields, field);
        if (!p.name.empty()) break;
    }
    // With `name`, `displayName` and the profile's `email` all missing or empty, the account's
    // e-mail stands in.
    if (p.name.empty()) p.name = account.email;
    p.active = !account.disabled;
    // The moves come last because the lines above still read the profile's fields and the
    // account's e-mail.
    p.profile = std::move(profile);
    p.account = std::move(account);
    return p;
}

// Counts the bytes that do not continue a UTF-8 sequence: "é" is 0xc3 0xa9, and 0xa9 is skipped,
// so it counts as one.
size_t code_points(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

// The role is compared in its normalized form because `Person` holds it as stored; a disabled
// owner does not count.
bool is_active_owner(const Person& p) { return p.active && normalize_role(p.role) == "system_owner"; }

// Refuses a change that would leave `org` without an active system owner
// other than `uid`, when `uid` is one now.
void keep_an_owner(Tx& tx, const std::string& org, const Person& person) {
    // Someone who is not an active owner now cannot lower the number of owners, so the
    // organization need not be read.
    if (!is_active_owner(person)) return;
    // `list_people` leaves out profiles without an account, so such a profile never counts as the
    // remaining owner.
    for (const auto& other : list_people(tx, org)) {
        if (other.account.uid != person.account.uid && is_active_owner(other)) return;
    }
    throw Refusal(
        "FAILED_PRECONDITION",
        person.name +
            " is the organization's last active System Owner. Make another user System Owner first.");
}

// Stores the whole profile as held in memory. Callers edit `profile.fields` first; an edit made
// after this call would not be saved by it.
void write_profile(Tx& tx, Person& person, int64_t now_us) {
    person.profile.fields["updatedAt"] = Timestamp::from_us(now_us);
    tx.put(person.profile);
}

// Every way in ends now: refresh tokens and device sessions (the live feed
// ends the streams of those sessions on the change of the profile).
void end_every_session(Tx& tx, const std::string& uid) {
    tx.revoke_refresh_tokens(uid);
    tx.end_sessions_of_user(uid, "");
}

}  // namespace

std::vector<Person> list_people(Tx& tx, const std::string& org) {
    std::vector<Person> out;
    for (auto& profile : tx.query_org_documents("users", org)) {
        // An account and its profile share one id, as `add_person` creates them.
        auto account = tx.account_by_uid(profile.id);
        if (!account) continue;  // a profile without an account signs nobody in
        out.push_back(person_of(std::move(profile), std::move(*account)));
    }
    return out;
}

// A missing profile, a missing account and a user of another organization get the same refusal, so
// the answer does not tell that a uid exists elsewhere.
Person find_person(Tx& tx, const std::string& org, const std::string& uid) {
    auto profile = tx.get("users", uid);
    auto account = profile ? tx.account_by_uid(uid) : std::nullopt;
    // The order matters: the profile is dereferenced only once the first test has shown that it
    // exists.
    if (!profile || !account || text_field(profile->fields, "organizationId") != org) {
        throw Refusal("NOT_FOUND", "This user was not found. Refresh the list and try again.");
    }
    return person_of(std::move(*profile), std::move(*account));
}

// The e-mail lookup is not limited to `org`. An account of another organization is found here and
// then refused by `find_person`, with that function's message.
Person find_person_by_email(Tx& tx, const std::string& org, const std::string& email) {
    auto account = tx.account_by_email(normalize_email(email));
    if (!account) throw Refusal("NOT_FOUND", "No user of this organization has the e-mail " + email + ".");
    return find_person(tx, org, account->uid);
}

Map subject_fields(const Person& person) {
    return Map{{"targetUserId", person.account.uid},
               {"targetUserName", person.name},
               {"targetUserEmail", person.account.email}};
}

// Every check comes before the first write, so a refusal leaves neither an account nor a profile
// behind.
Added add_person(Tx& tx, const std::string& org, const std::string& email_text, const std::string& name,
                 const std::string& role, const std::string& password_hash, int password_state,
                 int64_t now_us) {
    std::string email = normalize_email(email_text);
    if (!valid_new_email(email)) {
        throw Refusal("INVALID_ARGUMENT", "E-mail must be an e-mail address, such as name@example.com.");
    }
    if (!is_known_role(role)) {
        throw Refusal("INVALID_ARGUMENT",
                      "Role must be system_owner, admin, maker, switcher_driver or driver.");
    }
    // The limit is in code points, not bytes: 60 times "é" takes 120 bytes but counts as 60.
    if (name.empty() || code_points(name) > kMaxUserNameLength) {
        throw Refusal("INVALID_ARGUMENT", "Name must have 1 to 100 characters.");
    }
    // The lookup takes no organization, so an e-mail used in another one is refused as well.
    if (tx.account_by_email(email)) {
        throw Refusal("ALREADY_EXISTS", "An account with the e-mail " + email + " already exists.");
    }
    Account account;
    account.uid = random_id(28);
    account.email = email;
    account.password_hash = password_hash;
    account.password_state = password_state;
    account.created_us = now_us;
    tx.insert_account(account);
    // The profile takes the account's uid as its id; `find_person` and `list_people` join the two
    // by it.
    Document profile{"users", account.uid, {}, 0, 0};
    profile.fields = Map{{"organizationId", org},
                         {"role", role},
                         {"displayName", name},
                         {"name", name},
                         {"email", email},
                         {"active", true},
                         {"createdAt", Timestamp::from_us(now_us)}};
    tx.put(profile);
    Person person = person_of(profile, account);
    Map activity = subject_fields(person);
    activity["newValues"] = Map{{"role", role}, {"name", name}, {"email", email}};
    return Added{account.uid, std::move(activity)};
}

std::optional<Map> change_role(Tx& tx, const std::string& org, const std::string& uid,
                               const std::string& role, int64_t now_us) {
    if (!is_known_role(role)) {
        throw Refusal("INVALID_ARGUMENT",
                      "Role must be system_owner, admin, maker, switcher_driver or driver.");
    }
    Person person = find_person(tx, org, uid);
    // Compared with the role exactly as stored, and before any write, so `updatedAt` stays as it
    // was.
    if (person.role == role) return std::nullopt;
    // Making someone an owner cannot remove the last one. With a single active owner, a change to
    // admin is refused here; with two, it passes.
    if (role != "system_owner") keep_an_owner(tx, org, person);
    std::string old_role = person.role;
    person.profile.fields["role"] = role;
    write_profile(tx, person, now_us);
    Map activity = subject_fields(person);
    activity["oldValues"] = Map{{"role", old_role}};
    activity["newValues"] = Map{{"role", role}};
    return activity;
}

Map disable_person(Tx& tx, const std::string& org, const std::string& uid, int64_t now_us) {
    Person person = find_person(tx, org, uid);
    if (!person.active) throw Refusal("FAILED_PRECONDITION", person.name + " is already disabled.");
    // Runs before the writes, so a refusal comes while the account, its sessions and its profile
    // are still untouched.
    keep_an_owner(tx, org, person);
    tx.set_account_disabled(uid, true);
    end_every_session(tx, uid);
    // The account's flag was set above and the profile's copy follows in the same transaction.
    // `person.active` keeps its loaded value, which does no harm: `subject_fields` reads just the
    // uid, name and e-mail.
    person.profile.fields["active"] = false;
    write_profile(tx, person, now_us);
    Map activity = subject_fields(person);
    activity["oldValues"] = Map{{"active", true}};
    activity["newValues"] = Map{{"active", false}};
    return activity;
}

// Needs no owner check, since enabling can only add an active owner. Sessions ended by
// `disable_person` are not brought back.
Map enable_person(Tx& tx, const std::string& org, const std::string& uid, int64_t now_us) {
    Person person = find_person(tx, org, uid);
    if (person.active) throw Refusal("FAILED_PRECONDITION", person.name + " is already active.");
    tx.set_account_disabled(uid, false);
    person.profile.fields["active"] = true;
    write_profile(tx, person, now_us);
    Map activity = subject_fields(person);
    activity["oldValues"] = Map{{"active", false}};
    activity["newValues"] = Map{{"active", true}};
    return activity;
}

// Takes a finished hash, so no hashing runs inside the transaction. A disabled person is not
// refused, and nothing here sets the account's disabled flag.
Map reset_password(Tx& tx, const std::string& org, const std::string& uid, const std::string& password_hash,
                   int64_t now_us) {
    Person person = find_person(tx, org, uid);
    tx.set_account_password(uid, password_hash, kOneTimePasswordIssued, true);
    end_every_session(tx, uid);
    // The profile is written too, so the live feed looks at this user's streams now.
    write_profile(tx, person, now_us);
    return subject_fields(person);
}

}  // namespace trellik::users
