// changeMyPassword: every signed-in user's own password, and the first
// password of an account signed in with a one-time password. The current
// password is checked (not after a one-time sign-in, which just proved it)
// and the attempts are limited exactly like sign-ins; the Argon2id work runs
// before the transaction. The change ends every other session of the
// account: its refresh tokens, its other device sessions and every ID token
// issued before (the session version rises). The caller's own session goes
// on through the single-use custom token in the answer, which carries the
// caller's device session, if any; the page signs in with it at once.
#include "auth/accounts.hpp"
#include "auth/accounts_rules.hpp"
#include "calls/handlers.hpp"
#include "calls/user_changes.hpp"
#include "tools/clock.hpp"
#include "tools/crypto.hpp"

namespace trellik::calls {
namespace {

std::string input_text(const boost::json::object& input, const char* name) {
    auto v = input.if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string{};
}

}  // namespace

boost::json::value prepare_password_change(const PrepareContext& p) {
    std::string current = input_text(p.input, "currentPassword");
    std::string fresh = input_text(p.input, "newPassword");
    std::optional<Account> account = p.services.store->read()->account_by_uid(p.caller.uid);
    if (!account) throw Refusal("UNAUTHENTICATED", "Sign in to continue.");
    bool first = account->password_state == kOneTimePasswordUsed;
    if (!first && current.empty()) throw Refusal("INVALID_ARGUMENT", "Current password is required.");
    if (auto problem = password_problem(fresh, account->email)) throw Refusal("INVALID_ARGUMENT", *problem);
    if (!first && fresh == current) {
        throw Refusal("INVALID_ARGUMENT", "The new password must be different from the current one.");
    }
    SignInLimiter& limiter = p.services.limiter;
    int64_t now = now_us();
    if (!first) {
        if (!limiter.begin(account->email, p.client_address, now)) {
            throw Refusal("RESOURCE_EXHAUSTED",
                          "Too many unsuccessful attempts. Please wait a few minutes and try again.");
        }
        if (!verify_password(account->password_hash, current)) {
            limiter.failed(account->email, p.client_address, now);
            throw Refusal("INVALID_ARGUMENT", "The current password is not correct.");
        }
        limiter.succeeded(account->email);
    } else if (verify_password(account->password_hash, fresh)) {
        throw Refusal("INVALID_ARGUMENT", "The new password must be different from the one-time password.");
    }
    return boost::json::object{
        {"hash", hash_password(fresh)}, {"was", account->password_hash}, {"first", first}};
}

boost::json::value change_my_password(CallContext& ctx) {
    const auto& prepared = ctx.prepared.as_object();
    auto account = ctx.tx.account_by_uid(ctx.caller.uid);
    if (!account || account->password_hash != prepared.at("was").as_string()) {
        throw Refusal("ABORTED", "Your password was changed meanwhile. Sign in again and try once more.");
    }
    std::string keep = ctx.caller.device_session_open ? ctx.caller.device_session : std::string{};
    ctx.tx.set_account_password(ctx.caller.uid, std::string(prepared.at("hash").as_string()), kPasswordSet,
                                true);
    ctx.tx.revoke_refresh_tokens(ctx.caller.uid);
    ctx.tx.end_sessions_of_user(ctx.caller.uid, keep);

    auto person = users::find_person(ctx.tx, ctx.caller.org, ctx.caller.uid);
    // The profile is written so that the live feed looks at this account's other streams now.
    person.profile.fields["updatedAt"] = Timestamp::from_us(ctx.now_us);
    ctx.tx.put(person.profile);
    Map activity = users::subject_fields(person);
    activity["newValues"] = Map{{"firstSignIn", prepared.at("first").as_bool()}};
    ctx.record_activity("USER_PASSWORD_CHANGED", std::move(activity));

    CustomClaims claims{ctx.caller.uid, random_id(24), keep};
    int64_t now = ctx.now_us / 1000000;
    ctx.tx.insert_custom_token(claims.jti, claims.uid, (now + kCustomTokenSeconds) * 1000000);
    return boost::json::object{{"token", ctx.services.tokens->issue_custom_token(claims, now)}};
}

}  // namespace trellik::calls
