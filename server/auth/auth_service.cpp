// Sign-in endpoints. Passwords are checked against Argon2id hashes; failures
// are limited (auth/sign_in_limiter.hpp), and an unknown e-mail costs the
// same time as a wrong password so the answer reveals nothing. The listener
// runs password sign-ins on the hashing pool (needs_hashing_pool).
#include "auth/auth_service.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "auth/caller.hpp"
#include "tools/clock.hpp"
#include "tools/crypto.hpp"
#include "tools/encoding.hpp"

namespace trellik {
namespace {

namespace json = boost::json;

// Answers the sign-in endpoints. handle_auth picks a handler by exact path; the handler parses the
// body, checks the request against the store and replies through ok or auth_error. Both sign-in
// handlers make their tokens with open_sign_in inside a write transaction that they commit
// themselves, while lookup and refresh only read. ID tokens are made in id_token_for, so their
// claims come from the records as the current transaction sees them. needs_hashing_pool and
// sign_in_busy serve the code that schedules requests, not the handlers.
HttpResponse auth_error(std::string_view code, std::string_view text = {}, int status = 400) {
    std::string message(code);
    // The code comes first and the text follows after " : ", the form in which the auth SDK tells
    // the two apart.
    if (!text.empty()) message += " : " + std::string(text);
    json::object error{{"code", status},
                       {"message", message},
                       {"errors", json::array{json::object{
                                      {"message", message}, {"domain", "global"}, {"reason", "invalid"}}}}};
    return HttpResponse{
        status, "application/json; charset=utf-8", {}, json::serialize(json::object{{"error", error}})};
}

HttpResponse ok(const json::object& body) {
    return HttpResponse{200, "application/json; charset=utf-8", {}, json::serialize(body)};
}

std::optional<json::object> json_body(const HttpRequest& request) {
    boost::system::error_code ec;
    auto v = json::parse(request.body, ec);
    if (ec || !v.is_object()) return std::nullopt;
    return std::move(v.as_object());
}

// A missing member and one of another type both become an empty string, so a valid e-mail with
// {"password": 5} is answered with MISSING_PASSWORD.
std::string string_member(const json::object& o, const char* name) {
    auto v = o.if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string{};
}

// Claims the page and the storage rules read: organization and role from the
// profile, then whatever syncStorageClaims stored on the account.
json::object profile_claims(Tx& tx, std::string_view uid) {
    json::object claims;
    if (auto account = tx.account_by_uid(uid)) {
        boost::system::error_code ec;
        auto stored = json::parse(account->claims_json, ec);
        // Stored claims replace the whole object, so they must come first; the assignments after
        // this then win over stored claims named sv, organizationId or role. Claims that do not
        // parse are left out and the token is still issued.
        if (!ec && stored.is_object()) claims = std::move(stored.as_object());
        // Tokens of an older version are refused: their sessions were ended.
        claims["sv"] = account->session_version;
    }
    if (auto profile = tx.get("users", uid)) {
        claims["organizationId"] = text_field(profile->fields, "organizationId");
        claims["role"] = text_field(profile->fields, "role");
    }
    return claims;
}

std::string id_token_for(Services& services, Tx& tx, std::string_view uid, std::string_view email,
                         std::string_view device_session, std::string_view provider) {
    int64_t now = now_seconds();
    IdClaims c{std::string(uid),
               std::string(email),
               std::string(device_session),
               std::string(provider),
               now,
               now,
               now + kIdTokenSeconds};
    return services.tokens->issue_id_token(c, profile_claims(tx, uid));
}

HttpResponse sign_in_with_password(Services& services, const HttpRequest& request) {
    auto body = json_body(request);
    if (!body) return auth_error("INVALID_JSON");
    std::string email = normalize_email(string_member(*body, "email"));
    std::string password = string_member(*body, "password");
    if (!plausible_email(email)) return auth_error("INVALID_EMAIL");
    if (password.empty()) return auth_error("MISSING_PASSWORD");
    // Refused before the limiter and the hash, so an oversized password costs neither a hash nor a
    // counted failure. The bound lies above kMaxPasswordBytes (1024), so it cannot shut out a
    // password that password_problem accepted.
    if (password.size() > 4096) return auth_error("INVALID_LOGIN_CREDENTIALS");
    int64_t now = now_us();
    // Asked before the hash is computed, so a blocked attempt does no hashing work. An attempt let
    // through is reported further down with failed or succeeded, under the same normalized e-mail.
    if (!services.limiter.begin(email, request.remote_address, now)) {
        return auth_error("TOO_MANY_ATTEMPTS_TRY_LATER",
                          "Too many unsuccessful sign-in attempts. Please wait a few minutes and try again.");
    }
    std::optional<Account> account;
    {
        // The account is kept outside this block and the read transaction ends with it, so none is
        // held open during the slow Argon2id check.
        auto tx = services.store->read();
        account = tx->account_by_email(email);
    }
    bool good = false;
    if (account) {
        good = verify_password(account->password_hash, password);
    } else {
        verify_dummy_password(password);
    }
    if (!good) {
        services.limiter.failed(email, request.remote_address, now);
        return auth_error("INVALID_LOGIN_CREDENTIALS");
    }
    // The password was right but is already spent. It counts as a failure and gets the same code
    // as a wrong password.
    if (account->password_state == kOneTimePasswordUsed) {
        // A one-time password signs in once; the user then chooses their own.
        services.limiter.failed(email, request.remote_address, now);
        return auth_error("INVALID_LOGIN_CREDENTIALS");
    }
    services.limiter.succeeded(email);
    // Tested only after the password matched, so the disabled state is shown here only to someone
    // who knows the password.
    if (account->disabled) return auth_error("USER_DISABLED");
    auto tx = services.store->write();
    if (account->password_state == kOneTimePasswordIssued) {
        // Checked again in the writing transaction, so two sign-ins at once use it once.
        auto now_stored = tx->account_by_uid(account->uid);
        // account was read before the hash, in another transaction. Comparing the hash as well as
        // the state also catches a password replaced in between, even by another one-time
        // password, which would leave the state at kOneTimePasswordIssued.
        if (!now_stored || now_stored->password_hash != account->password_hash ||
            now_stored->password_state != kOneTimePasswordIssued) {
            return auth_error("INVALID_LOGIN_CREDENTIALS");
        }
        // Marked in the same transaction that stores the refresh token, so one commit covers both.
        // Until the state becomes kPasswordSet, resolve_caller reports password_change_required
        // for this account.
        tx->set_password_state(account->uid, kOneTimePasswordUsed);
    }
    auto tokens = open_sign_in(services, *tx, account->uid, account->email, "", "password");
    tx->set_last_login(account->uid, now);
    tx->commit();
    return ok(json::object{{"kind", "identitytoolkit#VerifyPasswordResponse"},
                           {"localId", account->uid},
                           {"email", account->email},
                           {"idToken", tokens.id_token},
                           {"registered", true},
                           {"refreshToken", tokens.refresh_token},
                           {"expiresIn", std::to_string(kIdTokenSeconds)}});
}

HttpResponse sign_in_with_custom_token(Services& services, const HttpRequest& request) {
    auto body = json_body(request);
    if (!body) return auth_error("INVALID_JSON");
    auto claims = services.tokens->verify_custom_token(string_member(*body, "token"), now_seconds());
    if (!claims) return auth_error("INVALID_CUSTOM_TOKEN");
    auto tx = services.store->write();
    // Using up the token, storing the refresh token and setting the last login share one commit,
    // which is reached only when the account checks below pass too.
    if (!tx->consume_custom_token(claims->jti, claims->uid, now_us()))
        return auth_error("INVALID_CUSTOM_TOKEN");
    auto account = tx->account_by_uid(claims->uid);
    if (!account) return auth_error("USER_NOT_FOUND");
    if (account->disabled) return auth_error("USER_DISABLED");
    // The device session from the custom token is stored with the refresh token, which lets
    // refresh refuse once that session has ended.
    auto tokens = open_sign_in(services, *tx, account->uid, account->email, claims->device_session, "custom");
    tx->set_last_login(account->uid, now_us());
    tx->commit();
    return ok(json::object{{"kind", "identitytoolkit#VerifyCustomTokenResponse"},
                           {"idToken", tokens.id_token},
                           {"refreshToken", tokens.refresh_token},
                           {"expiresIn", std::to_string(kIdTokenSeconds)},
                           {"isNewUser", false}});
}

HttpResponse lookup(Services& services, const HttpRequest& request) {
    auto body = json_body(request);
    if (!body) return auth_error("INVALID_JSON");
    auto claims = services.tokens->verify_id_token(string_member(*body, "idToken"), now_seconds());
    if (!claims) return auth_error("INVALID_ID_TOKEN");
    auto tx = services.store->read();
    auto account = tx->account_by_uid(claims->uid);
    if (!account) return auth_error("USER_NOT_FOUND");
    if (account->disabled) return auth_error("USER_DISABLED");
    // A token that verifies is not enough: profile_claims put the version current at issue into it
    // as sv, so changing the account's version refuses earlier tokens even before they expire.
    if (claims->session_version != account->session_version) return auth_error("INVALID_ID_TOKEN");
    // passwordHash is a fixed string, the same for every account, not the stored hash. Times are
    // stored in microseconds and sent as milliseconds in text: 1700000000000000 becomes
    // "1700000000000".
    json::object user{{"localId", account->uid},
                      {"email", account->email},
                      {"emailVerified", false},
                      {"providerUserInfo", json::array{json::object{{"providerId", "password"},
                                                                    {"email", account->email},
                                                                    {"federatedId", account->email},
                                                                    {"rawId", account->email}}}},
                      {"passwordHash", "UkVEQUNURUQ="},
                      {"createdAt", std::to_string(account->created_us / 1000)},
                      {"lastLoginAt", std::to_string(account->last_login_us / 1000)}};
    if (auto profile = tx->get("users", account->uid)) {
        std::string name = text_field(profile->fields, "displayName");
        if (name.empty()) name = text_field(profile->fields, "name");
        if (!name.empty()) user["displayName"] = name;
    }
    return ok(json::object{{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", json::array{user}}});
}

HttpResponse refresh(Services& services, const HttpRequest& request) {
    auto form = parse_query(request.body);
    if (form["grant_type"] != "refresh_token") return auth_error("INVALID_GRANT_TYPE");
    const std::string& token = form["refresh_token"];
    // The tokens open_sign_in makes are 32 bytes in base64url, 43 characters without padding, so
    // 200 leaves ample room and keeps long input away from the digest and the lookup.
    if (token.empty() || token.size() > 200) return auth_error("INVALID_REFRESH_TOKEN");
    auto tx = services.store->read();
    auto row = tx->find_refresh_token(sha256(token));
    if (!row || row->revoked) return auth_error("INVALID_REFRESH_TOKEN");
    if (!row->device_session.empty()) {
        // A device revocation ends the session and its refresh tokens together; this holds even if not.
        auto session = tx->get_session(row->device_session);
        if (session && session->ended) return auth_error("INVALID_REFRESH_TOKEN");
    }
    auto account = tx->account_by_uid(row->uid);
    if (!account) return auth_error("USER_NOT_FOUND");
    if (account->disabled) return auth_error("USER_DISABLED");
    // Built from the current records, so a changed role or organization reaches the client at its
    // next refresh. The provider is inferred from the device session: an empty one means a
    // password sign-in.
    std::string id_token = id_token_for(services, *tx, account->uid, account->email, row->device_session,
                                        row->device_session.empty() ? "password" : "custom");
    // The same refresh token goes back, not a new one, so a read transaction is enough.
    // access_token and id_token carry one and the same string.
    return ok(json::object{{"access_token", id_token},
                           {"expires_in", std::to_string(kIdTokenSeconds)},
                           {"token_type", "Bearer"},
                           {"refresh_token", token},
                           {"id_token", id_token},
                           {"user_id", account->uid},
                           {"project_id", services.config.project_id}});
}

}  // namespace

// Does not commit; the caller has to commit tx before handing the tokens out. The store is given
// only the SHA-256 of the refresh token, which refresh computes again to find the row, so the
// plain token cannot be read back later.
SignInTokens open_sign_in(Services& services, Tx& tx, std::string_view uid, std::string_view email,
                          std::string_view device_session, std::string_view provider) {
    SignInTokens out;
    out.refresh_token = base64url_encode(random_bytes(32));
    tx.insert_refresh_token(sha256(out.refresh_token), uid, device_session, now_us());
    out.id_token = id_token_for(services, tx, uid, email, device_session, provider);
    return out;
}

namespace {
// Callables that hash passwords (before their transaction) and so run on the pool too.
bool is_hashing_callable(std::string_view path) {
    for (std::string_view name : {"/changeMyPassword", "/addUser", "/resetUserPassword"}) {
        // Matches the end of the path, and the slash in each name keeps /x/readdUser from matching
        // /addUser. The path must be longer than the name, so a bare /addUser does not match.
        if (path.size() > name.size() && path.substr(path.size() - name.size()) == name) return true;
    }
    return false;
}
}  // namespace

// The sign-in path here must stay the same as the one in handle_auth, and a new callable that
// hashes must be added to is_hashing_callable; otherwise this returns false for it.
bool needs_hashing_pool(const HttpRequest& request) {
    if (request.method != "POST") return false;
    std::string_view path = target_path(request.target);
    return path == "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword" ||
           is_hashing_callable(path);
}

HttpResponse sign_in_busy(const HttpRequest& request) {
    constexpr std::string_view text = "The server is busy signing others in. Please try again in a moment.";
    if (is_hashing_callable(target_path(request.target))) {
        // In the callables' error shape, so the page shows the text.
        json::object error{{"status", "RESOURCE_EXHAUSTED"}, {"message", text}};
        return HttpResponse{
            429, "application/json; charset=utf-8", {}, json::serialize(json::object{{"error", error}})};
    }
    return auth_error("TOO_MANY_ATTEMPTS_TRY_LATER", text, 429);
}

// Paths are compared whole, so one with a trailing slash ends in OPERATION_NOT_ALLOWED, with
// status 400.
HttpResponse handle_auth(Services& services, const HttpRequest& request, std::string_view path) {
    if (request.method != "POST") return auth_error("METHOD_NOT_ALLOWED", {}, 405);
    if (path == "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword") {
        return sign_in_with_password(services, request);
    }
    if (path == "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken") {
        return sign_in_with_custom_token(services, request);
    }
    if (path == "/identitytoolkit.googleapis.com/v1/accounts:lookup") return lookup(services, request);
    if (path == "/securetoken.googleapis.com/v1/token") return refresh(services, request);
    // Sign-up, password reset and the rest are administered on the command line.
    return auth_error("OPERATION_NOT_ALLOWED");
}

}  // namespace trellik
