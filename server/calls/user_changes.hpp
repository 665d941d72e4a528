// Changes to an organization's people, shared by the owner's callables and
// the server's command line: adding an account, changing a role, disabling
// and enabling, and resetting a password. Each runs inside the caller's write
// transaction and returns the fields of its activity record; the caller
// writes the record (with its actor) in the same transaction.
//
// Invariants, checked inside the transaction that makes the change, so that
// two owners acting at once cannot both pass (the SQLite store runs writers
// one at a time, PostgreSQL's serializable transactions refuse the second):
// - the organization keeps at least one active system owner: the last one
//   is never demoted or disabled, whoever asks;
// - an account's profile `active` is false exactly while the account is
//   disabled, and `role`, `name`, `displayName` and `email` keep the forms
//   the page reads;
// - disabling ends every session and device session of the account at once
//   (its live streams end with them), a reset ends them too and refuses
//   every ID token issued before it.
// Passwords and their hashes appear in no record and no message.
#pragma once

#include <string>
#include <vector>

#include "store/store.hpp"
#include "store/value.hpp"

namespace trellik::users {

struct Person {
    Document profile;
    Account account;
    std::string name;  // name, else displayName, else e-mail
    std::string role;  // as stored
    bool active = false;
};

// The organization's accounts with their profiles, in profile id order.
std::vector<Person> list_people(Tx& tx, const std::string& org);
// The person `uid` of `org`; throws Refusal NOT_FOUND for any other.
Person find_person(Tx& tx, const std::string& org, const std::string& uid);
// Looks a person up by e-mail instead (the command line).
Person find_person_by_email(Tx& tx, const std::string& org, const std::string& email);

// The activity record's fields naming the account concerned.
Map subject_fields(const Person& person);

struct Added {
    std::string uid;
    Map activity;
};
// `email` as typed (trimmed and lower-cased here), `name` already trimmed.
// The account starts with `password_hash` in `password_state`.
Added add_person(Tx& tx, const std::string& org, const std::string& email, const std::string& name,
                 const std::string& role, const std::string& password_hash, int password_state,
                 int64_t now_us);
// Empty when the role is already `role`: nothing changes and nothing is recorded.
std::optional<Map> change_role(Tx& tx, const std::string& org, const std::string& uid,
                               const std::string& role, int64_t now_us);
Map disable_person(Tx& tx, const std::string& org, const std::string& uid, int64_t now_us);
Map enable_person(Tx& tx, const std::string& org, const std::string& uid, int64_t now_us);
Map reset_password(Tx& tx, const std::string& org, const std::string& uid, const std::string& password_hash,
                   int64_t now_us);

}  // namespace trellik::users
