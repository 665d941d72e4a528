// The system owner's Users tab: every account of the organization, adding a
// user with a one-time password, changing a role, disabling and enabling,
// and resetting a password. The changes themselves are in user_changes.cpp;
// here are the callables' rows, their one-time passwords (made and hashed
// before the transaction, shown once in the answer, never stored or logged
// in the clear) and their activity records.
#include "auth/accounts.hpp"
#include "auth/accounts_rules.hpp"
#include "calls/handlers.hpp"
#include "calls/user_changes.hpp"

namespace trellik {
namespace calls {
namespace {

// Builds one row of the listUsers answer. The caller's uid is passed in so that the caller's own
// row can be marked with `you`.
boost::json::value person_json(const users::Person& p, const std::string& caller_uid) {
    boost::json::value last = nullptr;
    // Microseconds become milliseconds, so 2500000 is sent as 2500. An account whose stored time
    // is zero or less keeps the null.
    if (p.account.last_login_us > 0) last = p.account.last_login_us / 1000;
    return boost::json::object{{"uid", p.account.uid},
                               {"name", p.name},
                               {"email", p.account.email},
                               {"role", p.role},
                               {"active", p.active},
                               {"lastSignInMillis", last},
                               {"oneTimePassword", p.account.password_state != kPasswordSet},
                               {"you", p.account.uid == caller_uid}};
}

// A fresh one-time password and its hash, made outside the transaction.
boost::json::value prepare_one_time_password(const PrepareContext&) {
    std::string password = make_one_time_password();
    // The two keys must match the names that add_user and reset_user_password ask prepared_text
    // for. The hash goes on to the account change, the password only into the answer.
    return boost::json::object{{"password", password}, {"hash", hash_password(password)}};
}

// Copies one string out of what the prepare step left in `ctx.prepared`. A missing key or a value
// that is not a string throws, so only handlers whose entry in user_callables names a prepare
// function may call it.
std::string prepared_text(const CallContext& ctx, const char* name) {
    return std::string(ctx.prepared.as_object().at(name).as_string());
}

// Compares the request's `userId` with the caller's uid. Handlers call it before the change, so a
// refused request alters and records nothing.
void refuse_self(const CallContext& ctx, std::string_view what) {
    if (ctx.text("userId") == ctx.caller.uid) throw Refusal("FAILED_PRECONDITION", std::string(what));
}

}  // namespace

// The organization comes from the caller, not from the request, and without people the answer is
// an empty `users` array.
boost::json::value list_users(CallContext& ctx) {
    boost::json::array out;
    for (const auto& person : users::list_people(ctx.tx, ctx.caller.org)) {
        out.push_back(person_json(person, ctx.caller.uid));
    }
    return boost::json::object{{"users", std::move(out)}};
}

boost::json::value add_user(CallContext& ctx) {
    // Only the hash is handed over for the new account.
    auto added =
        users::add_person(ctx.tx, ctx.caller.org, ctx.text("email"), ctx.text("name"), ctx.text("role"),
                          prepared_text(ctx, "hash"), kOneTimePasswordIssued, ctx.now_us);
    // Only the `activity` member is moved from, so `added.uid` is still intact for the answer
    // below.
    ctx.record_activity("USER_ADDED", std::move(added.activity));
    return boost::json::object{{"uid", added.uid}, {"oneTimePassword", prepared_text(ctx, "password")}};
}

boost::json::value change_user_role(CallContext& ctx) {
    auto changed =
        users::change_role(ctx.tx, ctx.caller.org, ctx.text("userId"), ctx.text("role"), ctx.now_us);
    // An empty result means no activity is recorded and the answer says `changed` is false. Moving
    // the contents out leaves the optional engaged, so has_value() below still reports true after
    // a change.
    if (changed) ctx.record_activity("USER_ROLE_CHANGED", std::move(*changed));
    return boost::json::object{{"changed", changed.has_value()}};
}

boost::json::value disable_user(CallContext& ctx) {
    refuse_self(ctx, "You cannot disable your own account. Ask another System Owner.");
    // The change runs first, as an argument of record_activity, so if it throws, no activity is
    // recorded.
    ctx.record_activity("USER_DISABLED",
                        users::disable_person(ctx.tx, ctx.caller.org, ctx.text("userId"), ctx.now_us));
    return boost::json::object{};
}

boost::json::value enable_user(CallContext& ctx) {
    ctx.record_activity("USER_ENABLED",
                        users::enable_person(ctx.tx, ctx.caller.org, ctx.text("userId"), ctx.now_us));
    return boost::json::object{};
}

boost::json::value reset_user_password(CallContext& ctx) {
    refuse_self(ctx, "Use Change my password for your own account.");
    // The account change gets the hash, while the clear password from the same prepare step goes
    // back in the answer, so both must come from one `ctx.prepared`.
    ctx.record_activity("USER_PASSWORD_RESET",
                        users::reset_password(ctx.tx, ctx.caller.org, ctx.text("userId"),
                                              prepared_text(ctx, "hash"), ctx.now_us));
    return boost::json::object{{"oneTimePassword", prepared_text(ctx, "password")}};
}

}  // namespace calls

std::vector<CallableDef> user_callables() {
    using enum Capability;
    using enum FieldType;
    const FieldSpec user_id{"userId", "User", String, true, 1, 128, {}, Format::RecordId};
    // assign_trailer accepts only "switcher_driver" and "driver" as drivers, so renaming either
    // here means changing is_driver_role too.
    const FieldSpec role{
        "role", "Role", String, true, 1, 40, {"system_owner", "admin", "maker", "switcher_driver", "driver"}};
    // The view refers to a string literal, which outlives this function, so the returned entries
    // can keep it.
    const std::string_view owners_only = "Only the System Owner can manage users.";
    // Entries are filled by position, so a new value must go in the order given below. The prepare
    // function comes last and is left out where the handler reads nothing prepared.
    return {
        // name, input, capability, device session, writes, handler, refusal text, prepare
        {"listUsers", {}, IsSystemOwner, true, false, calls::list_users, owners_only},
        {"addUser",
         {{"email", "E-mail", String, true, 1, 254},
          {"name", "Name", String, true, 1, kMaxUserNameLength, {}, Format::Name},
          role},
         IsSystemOwner,
         true,
         true,
         calls::add_user,
         owners_only,
         calls::prepare_one_time_password},
        {"changeUserRole", {user_id, role}, IsSystemOwner, true, true, calls::change_user_role, owners_only},
        {"disableUser", {user_id}, IsSystemOwner, true, true, calls::disable_user, owners_only},
        {"enableUser", {user_id}, IsSystemOwner, true, true, calls::enable_user, owners_only},
        {"resetUserPassword",
         {user_id},
         IsSystemOwner,
         true,
         true,
         calls::reset_user_password,
         owners_only,
         calls::prepare_one_time_password},
        // Anyone signed in, on a device session or on the device access screen.
        {"changeMyPassword",
         {{"currentPassword", "Current password", String, false, 0, 4096, {}, Format::Any, false},
          {"newPassword", "New password", String, true, 1, 4096, {}, Format::Any, false}},
         SignedIn,
         false,
         true,
         calls::change_my_password,
         owners_only,
         calls::prepare_password_change},
    };
}

// The match is exact and case-sensitive, so renaming changeMyPassword in the table above requires
// the same change here.
bool callable_before_new_password(std::string_view name) {
    return name == "enrollmentSession" || name == "changeMyPassword";
}

}  // namespace trellik
