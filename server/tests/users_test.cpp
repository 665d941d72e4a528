// The organization's people: the owner's callables and the command line
// (adding with a one-time password, roles, disabling, resets), everyone's own
// password, and the rules every path shares: the last active system owner
// stays, a one-time password signs in once and then only lets its user choose
// a password, and ending sessions ends them at once (tokens, device sessions,
// live streams). Who may call what is in security_test.cpp's table.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "admin/admin.hpp"
#include "auth/accounts_rules.hpp"
#include "fixture.hpp"
#include "live/live_feed.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

TEST(PasswordRules, RefuseShortCommonAndOwnEmailPasswords) {
    // Length is counted in characters, not bytes, and the bound is inclusive: 11 are refused, 12
    // pass. The common list and the e-mail are compared without regard to case, and the part
    // before the @ is refused on its own as well, as "Ada.Lovelace" shows.
    const struct {
        const char* password;
        const char* problem;  // within the refusal; "" for none
    } cases[] = {
        {"eleven char", "at least 12 characters"},
        {"twelve chars", ""},
        {"ÄÖÜäöüÄÖÜäö", "at least 12 characters"},  // 11 characters in 22 bytes
        {"ÄÖÜäöüÄÖÜäöü", ""},
        {"password1234", "most common"},
        {"PassWord1234", "most common"},
        {"qwertyuiop123", "most common"},
        {"123456789012", "most common"},
        {"ada.lovelace@example.com", "e-mail address"},
        {"Ada.Lovelace", "e-mail address"},
        {"correct horse battery", ""},
        {"with\0nul byte inside", "NUL"},
    };
    for (const auto& c : cases) {
        std::string password = c.password;
        // Building a string from a char pointer stops at the first NUL, which would leave "with"
        // and a refusal for its length. The explicit length of 20 (4 + 1 + 15) keeps the NUL and
        // what follows it.
        if (std::string_view(c.problem) == "NUL") password = std::string("with\0nul byte inside", 20);
        auto problem = password_problem(password, "ada.lovelace@example.com");
        if (!*c.problem) {
            // The streamed text is evaluated when the check fails, so the empty optional of an
            // accepted password is not dereferenced.
            EXPECT_FALSE(problem) << c.password << ": " << *problem;
        } else {
            // ASSERT and not EXPECT, because the next line dereferences the refusal.
            ASSERT_TRUE(problem) << c.password;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.password << ": " << *problem;
        }
    }
    // There is an upper bound too: 1025 characters are refused although they are neither common
    // nor like the e-mail.
    EXPECT_TRUE(password_problem(std::string(1025, 'x'), "a@b.example"));
    // The generator's output differs from call to call, so it is sampled 50 times. Its 19
    // characters must pass the same rules as a password a person chooses.
    for (int i = 0; i < 50; ++i) {
        std::string once = make_one_time_password();
        EXPECT_EQ(once.size(), 19u);
        EXPECT_FALSE(password_problem(once, "a@b.example")) << once;
    }
}

TEST(PasswordRules, NewEmailsMustBeAddresses) {
    // Tags after a plus, an apostrophe, hyphens inside a label and several domain labels have to
    // stay accepted when the rule is tightened.
    for (const char* good : {"ada@example.com", "a.b+c@mail.example.co.uk", "o'neil@x-y.example"}) {
        EXPECT_TRUE(valid_new_email(good)) << good;
    }
    // Each entry breaks the form in one place: a missing part, a domain without a dot, a doubled
    // @, a space, a label that is empty or starts with a hyphen, a dot at either end, or a quote.
    for (const char* bad : {"", "ada", "ada@", "@example.com", "ada@example", "ada@@example.com",
                            "a b@example.com", "ada@exa mple.com", "ada@-example.com", "ada@example..com",
                            ".ada@example.com", "ada@example.com.", "ad\"a@example.com"}) {
        EXPECT_FALSE(valid_new_email(bad)) << bad;
    }
}

class PeopleTest : public ::testing::Test {
  protected:
    HttpResponse call(const std::string& name, const json::object& data, const std::string& token) {
        return fx.call(name, data, token);
    }
    // For answers already checked to be a success: a refusal has no "result", and at() then
    // throws. The value is returned as a copy, so it outlives the parsed body.
    json::value result(const HttpResponse& r) { return body_json(r).at("result"); }
    // Hands back the whole response instead of a token, so tests can look at refusals, their
    // status and their error code.
    HttpResponse sign_in_with(const std::string& email, const std::string& password) {
        return fx.send("POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k",
                       json::serialize(json::object{{"email", email}, {"password", password}}));
    }
    HttpResponse sign_in_with_token(const std::string& custom) {
        return fx.send("POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken",
                       json::serialize(json::object{{"token", custom}}));
    }
    std::string id_token_of(const HttpResponse& r) {
        return std::string(body_json(r).at("idToken").as_string());
    }
    HttpResponse refresh(const std::string& refresh_token) {
        return fx.send("POST", "/securetoken.googleapis.com/v1/token",
                       "grant_type=refresh_token&refresh_token=" + refresh_token);
    }
    std::string uid(const char* key) { return fx.user(key).uid; }
    Map profile(const char* key) { return fx.services().store->read()->get("users", uid(key))->fields; }
    // Counts organization A's active system owners. Whether one is active comes from the account's
    // disabled flag, not the profile's copy of it, and both are read in one transaction so they
    // belong to the same moment. Each profile must have an account, as the lookup is dereferenced
    // directly.
    size_t owners() {
        size_t n = 0;
        auto tx = fx.services().store->read();
        for (const auto& p : tx->query_org_documents("users", fx.org_a())) {
            bool active = !tx->account_by_uid(p.id)->disabled;
            n += active && text_field(p.fields, "role") == "system_owner";
        }
        return n;
    }
    // Opens a new read for each call, so it sees what the last request committed. Organization A's
    // records are searched, and another organization's do not count.
    std::vector<Document> logs(const char* action) {
        std::vector<Document> out;
        for (auto& log : fx.services().store->read()->query_org_documents("auditLogs", fx.org_a())) {
            if (text_field(log.fields, "action") == action) out.push_back(std::move(log));
        }
        return out;
    }
    // Every call makes a new key, so entering twice as one user gives two separate device
    // sessions. Tests that need the refresh token read fx.last_refresh_token right after this,
    // before another sign-in can replace it.
    Fixture::Session enter(const char* key) {
        return fx.enter(fx.user(key), keys.emplace_back(EcKey::generate()));
    }

    Fixture fx;
    // A deque, because adding at its end leaves references to earlier elements valid; a vector
    // could move the keys while a session still refers to one.
    std::deque<EcKey> keys;
};

TEST_F(PeopleTest, BadInputIsRefusedWithAClearMessageAndChangesNothing) {
    auto owner = enter("system_owner");
    auto accounts = [&] {
        return fx.services().store->read()->query_org_documents("users", fx.org_a()).size();
    };
    // The padding and capitals are deliberate: the e-mail must be stored trimmed and in lower
    // case, the name trimmed with its capitals kept.
    auto added = call(
        "addUser", {{"email", "  Ada.Lovelace@Example.COM "}, {"name", " Ada Lovelace "}, {"role", "driver"}},
        owner.id_token);
    ASSERT_EQ(added.status, 200) << added.body;
    std::string ada = std::string(result(added).at("uid").as_string());
    auto stored = fx.services().store->read()->get("users", ada)->fields;
    EXPECT_EQ(text_field(stored, "email"), "ada.lovelace@example.com");
    EXPECT_EQ(text_field(stored, "name"), "Ada Lovelace");
    EXPECT_EQ(std::get<bool>(stored.at("active").v), true);
    // Taken after the one successful addition, so the refused calls below have to leave both
    // numbers exactly as they are.
    size_t before = accounts(), records = logs("USER_ADDED").size();

    // One character over the limit of 100.
    const std::string long_name(101, 'n');
    // All cases run against the same state, which works because each must change nothing. A user
    // of another organization gets the same 404 as an unknown id, so the answer does not reveal
    // that the account exists. Role names are matched with their case ("Admin" fails), e-mails
    // without it (the capitals still give 409). One case sends a wrong current password, which
    // stays below the five failures that make an account wait, so the sign-in at the end still
    // works.
    const struct {
        const char* callable;
        json::object data;
        int status;
        const char* message;
    } cases[] = {
        {"addUser",
         {{"email", "not an e-mail"}, {"name", "X"}, {"role", "driver"}},
         400,
         "must be an e-mail address"},
        {"addUser",
         {{"email", "x@localhost"}, {"name", "X"}, {"role", "driver"}},
         400,
         "must be an e-mail address"},
        {"addUser",
         {{"email", "ADA.LOVELACE@example.com"}, {"name", "X"}, {"role", "driver"}},
         409,
         "already exists"},
        {"addUser",
         {{"email", "x@example.com"}, {"name", long_name}, {"role", "driver"}},
         400,
         "Name must be at most 100 characters long."},
        {"addUser",
         {{"email", "x@example.com"}, {"name", "   "}, {"role", "driver"}},
         400,
         "Name is required."},
        {"addUser", {{"email", "x@example.com"}, {"name", "X"}, {"role", "superuser"}}, 400, "Role must be"},
        {"addUser", {{"email", "x@example.com"}, {"name", "X"}, {"role", "Admin"}}, 400, "Role must be"},
        {"changeUserRole", {{"userId", ada}, {"role", "root"}}, 400, "Role must be"},
        {"changeUserRole", {{"userId", "nobody"}, {"role", "admin"}}, 404, "not found"},
        {"changeUserRole", {{"userId", uid("ownerB")}, {"role", "admin"}}, 404, "not found"},
        {"disableUser", {{"userId", uid("ownerB")}}, 404, "not found"},
        {"resetUserPassword", {{"userId", uid("system_owner")}}, 400, "Change my password"},
        {"disableUser", {{"userId", uid("system_owner")}}, 400, "your own account"},
        {"enableUser", {{"userId", ada}}, 400, "already active"},
        {"changeMyPassword", {{"currentPassword", kPassword}, {"newPassword", kPassword}}, 400, "different"},
        {"changeMyPassword",
         {{"currentPassword", "wrong password!"}, {"newPassword", "a fresh password"}},
         400,
         "not correct"},
        {"changeMyPassword", {{"newPassword", "a fresh password"}}, 400, "Current password is required."},
        {"changeMyPassword", {{"currentPassword", kPassword}, {"newPassword", "short"}}, 400, "at least 12"},
        {"changeMyPassword",
         {{"currentPassword", kPassword}, {"newPassword", "system_owner@a.example"}},
         400,
         "e-mail address"},
        {"changeMyPassword",
         {{"currentPassword", kPassword}, {"newPassword", "Welcome12345"}},
         400,
         "most common"},
    };
    for (const auto& c : cases) {
        auto r = call(c.callable, c.data, owner.id_token);
        SCOPED_TRACE(std::string(c.callable) + " " + json::serialize(c.data));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
    }
    EXPECT_EQ(accounts(), before);
    EXPECT_EQ(logs("USER_ADDED").size(), records);
    EXPECT_TRUE(logs("USER_ROLE_CHANGED").empty());
    EXPECT_TRUE(logs("USER_PASSWORD_CHANGED").empty());
    // The owner still signs in with the old password: nothing was half-done.
    EXPECT_EQ(sign_in_with(fx.user("system_owner").email, kPassword).status, 200);
}

TEST_F(PeopleTest, TheLastActiveOwnerIsNeverDemotedOrDisabled) {
    auto owner = enter("system_owner");
    auto last = call("changeUserRole", {{"userId", uid("system_owner")}, {"role", "admin"}}, owner.id_token);
    EXPECT_EQ(last.status, 400);
    EXPECT_NE(last.body.find("last active System Owner"), std::string::npos) << last.body;
    // The command line's functions must hold the same rule as the callables; they report it by
    // throwing.
    EXPECT_THROW(change_user_role(fx.services(), fx.user("system_owner").email, "admin"), AdminError);
    EXPECT_THROW(disable_user(fx.services(), fx.user("system_owner").email), AdminError);

    // With a second owner the first may step down; the second then is the last.
    ASSERT_EQ(
        call("changeUserRole", {{"userId", uid("admin")}, {"role", "system_owner"}}, owner.id_token).status,
        200);
    // Entered after the promotion, and used from here on because the first owner is about to be
    // disabled.
    auto second = enter("admin");
    ASSERT_EQ(call("disableUser", {{"userId", uid("system_owner")}}, second.id_token).status, 200);
    // The first owner still has the role but is disabled, so the count of active ones is 1 and
    // this demotion would make it 0.
    auto refused = call("changeUserRole", {{"userId", uid("admin")}, {"role", "maker"}}, second.id_token);
    EXPECT_EQ(refused.status, 400) << refused.body;
    // A disabled owner does not count: enabling them makes them count again.
    ASSERT_EQ(call("enableUser", {{"userId", uid("system_owner")}}, second.id_token).status, 200);
    // With the first owner enabled the count is 2, so the same kind of demotion now passes and
    // leaves 1.
    EXPECT_EQ(call("changeUserRole", {{"userId", uid("admin")}, {"role", "admin"}}, second.id_token).status,
              200);
    EXPECT_EQ(owners(), 1u);
    // Another organization's owner touches nothing here.
    EXPECT_EQ(logs("USER_ROLE_CHANGED").size(), 2u);
}

TEST_F(PeopleTest, TwoOwnersDemotingEachOtherAtOnceLeaveExactlyOneOwner) {
    auto first = enter("system_owner");
    ASSERT_EQ(
        call("changeUserRole", {{"userId", uid("admin")}, {"role", "system_owner"}}, first.id_token).status,
        200);
    auto second = enter("admin");
    // One round may happen to run the two requests one after the other; repeating gives them more
    // chances to overlap. Both sessions are reused throughout, so a role change must not end them.
    for (int round = 0; round < 6; ++round) {
        // Each thread writes its own response, and both are read after the joins, so no lock is
        // needed.
        HttpResponse a, b;
        std::thread one([&] {
            a = call("changeUserRole", {{"userId", uid("admin")}, {"role", "admin"}}, first.id_token);
        });
        std::thread two([&] {
            b = call("changeUserRole", {{"userId", uid("system_owner")}, {"role", "admin"}}, second.id_token);
        });
        one.join();
        two.join();
        SCOPED_TRACE("round " + std::to_string(round) + ": " + a.body + " / " + b.body);
        // If both passed, no owner would be left; if neither did, a valid demotion was lost. The
        // loser's status is left open, since it depends on which rule stops it: no longer being an
        // owner, or being the last one.
        EXPECT_EQ((a.status == 200) + (b.status == 200), 1);
        ASSERT_EQ(owners(), 1u);
        // The winner makes the other an owner again for the next round.
        const auto& winner = a.status == 200 ? first : second;
        const char* loser = a.status == 200 ? "admin" : "system_owner";
        ASSERT_EQ(call("changeUserRole", {{"userId", uid(loser)}, {"role", "system_owner"}}, winner.id_token)
                      .status,
                  200);
    }
}

TEST_F(PeopleTest, AResetEndsEverySessionAndItsOneTimePasswordSignsInOnceForANewPassword) {
    auto owner = enter("system_owner");
    auto switcher = enter("switcher_driver");
    std::string switcher_refresh = fx.last_refresh_token;
    // A token from the password alone, without a device session, so that the reset is checked
    // against this kind as well.
    std::string password_only = fx.sign_in(fx.user("switcher_driver").email);
    const std::string email = fx.user("switcher_driver").email;

    auto reset = call("resetUserPassword", {{"userId", uid("switcher_driver")}}, owner.id_token);
    ASSERT_EQ(reset.status, 200) << reset.body;
    std::string once = std::string(result(reset).at("oneTimePassword").as_string());

    // Their next request is refused, whatever it is.
    EXPECT_EQ(call("deviceSessionStatus", {}, switcher.id_token).status, 401);
    EXPECT_EQ(call("enrollmentSession", {}, password_only).status, 401);
    EXPECT_EQ(fx.send("POST", "/v1/projects/trellik-local/databases/(default)/documents:batchGet",
                      R"({"documents":["projects/trellik-local/databases/(default)/documents/users/)" +
                          uid("switcher_driver") + "\"]}",
                      switcher.id_token)
                  .status,
              401);
    EXPECT_NE(refresh(switcher_refresh).body.find("INVALID_REFRESH_TOKEN"), std::string::npos);
    EXPECT_EQ(sign_in_with(email, kPassword).status, 400);

    // The one-time password signs in once, for choosing a password only.
    auto first = sign_in_with(email, once);
    ASSERT_EQ(first.status, 200) << first.body;
    std::string token = id_token_of(first);
    // Still answered in this state, since the client learns from it that a password has to be
    // chosen. Another callable with the same token gets 403.
    auto profile = call("enrollmentSession", {}, token);
    EXPECT_NE(profile.body.find(R"("passwordChangeRequired":true)"), std::string::npos) << profile.body;
    auto elsewhere = call("getDeviceEnrollment", {{"deviceId", switcher.device_id}}, token);
    EXPECT_EQ(elsewhere.status, 403);
    EXPECT_NE(elsewhere.body.find("Choose a new password before you continue."), std::string::npos);
    // Tried before a new password is chosen: the one-time password is used up by the sign-in
    // itself, not by the change that follows.
    EXPECT_EQ(sign_in_with(email, once).status, 400) << "replayed after use";
    // No current password is sent, as the account is waiting for its first own one. The refusal
    // must leave the token usable, because the next call needs it.
    auto same = call("changeMyPassword", {{"newPassword", once}}, token);
    EXPECT_NE(same.body.find("different from the one-time password"), std::string::npos) << same.body;

    auto chosen = call("changeMyPassword", {{"newPassword", "my own yard password"}}, token);
    ASSERT_EQ(chosen.status, 200) << chosen.body;
    auto again = sign_in_with_token(std::string(result(chosen).at("token").as_string()));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_NE(
        call("enrollmentSession", {}, id_token_of(again)).body.find(R"("passwordChangeRequired":false)"),
        std::string::npos);
    EXPECT_EQ(sign_in_with(email, once).status, 400);
    EXPECT_EQ(sign_in_with(email, "my own yard password").status, 200);

    // Recorded, with no password, hash or one-time password anywhere.
    ASSERT_EQ(logs("USER_PASSWORD_RESET").size(), 1u);
    EXPECT_EQ(text_field(logs("USER_PASSWORD_RESET")[0].fields, "targetUserEmail"), email);
    // One record, although two changes were tried: the refused one is not logged. The firstSignIn
    // flag marks a change made after a one-time password.
    ASSERT_EQ(logs("USER_PASSWORD_CHANGED").size(), 1u);
    EXPECT_EQ(encode_fields(logs("USER_PASSWORD_CHANGED")[0].fields)
                      .find(R"("firstSignIn":{"booleanValue":true})") != std::string::npos,
              true);
    // Searches the encoded form of all the organization's records, so a secret in a field nobody
    // thought of is found too. "$argon2" is how an encoded Argon2 hash begins.
    for (const auto& log : fx.services().store->read()->query_org_documents("auditLogs", fx.org_a())) {
        std::string all = encode_fields(log.fields);
        EXPECT_EQ(all.find(once), std::string::npos);
        EXPECT_EQ(all.find("my own yard password"), std::string::npos);
        EXPECT_EQ(all.find("$argon2"), std::string::npos);
    }
}

TEST_F(PeopleTest, ChangingMyPasswordEndsMyOtherSessionsAndThisOneGoesOn) {
    // The same user on two devices: the first changes the password, the second must be thrown out.
    auto here = enter("driver");
    auto there = enter("driver");
    std::string there_refresh = fx.last_refresh_token;
    auto changed =
        call("changeMyPassword", {{"currentPassword", kPassword}, {"newPassword", "a driver's new password"}},
             here.id_token);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(call("deviceSessionStatus", {}, there.id_token).status, 401);
    EXPECT_NE(refresh(there_refresh).body.find("INVALID_REFRESH_TOKEN"), std::string::npos);
    // This session goes on under the custom token of the answer, on the same device session.
    auto kept = sign_in_with_token(std::string(result(changed).at("token").as_string()));
    ASSERT_EQ(kept.status, 200);
    auto status = call("deviceSessionStatus", {}, id_token_of(kept));
    EXPECT_EQ(status.status, 200) << status.body;
    // The same device id shows that the session was carried over and not replaced by a new
    // enrollment.
    EXPECT_NE(status.body.find(here.device_id), std::string::npos);
    EXPECT_EQ(sign_in_with(fx.user("driver").email, kPassword).status, 400);
    ASSERT_EQ(logs("USER_PASSWORD_CHANGED").size(), 1u);

    // Wrong current passwords count like failed sign-ins: after five (the
    // sign-in with the old password above is the first) even the right one waits.
    std::string token = id_token_of(kept);
    // These four and the earlier sign-in make five failures. Sign-in and password change share the
    // count, so the sixth attempt waits although its password is right, and so does a sign-in. The
    // change answers 429, the sign-in 400.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(
            call("changeMyPassword",
                 {{"currentPassword", "not my password"}, {"newPassword", "one more new password"}}, token)
                .status,
            400);
    }
    auto limited = call(
        "changeMyPassword",
        {{"currentPassword", "a driver's new password"}, {"newPassword", "one more new password"}}, token);
    EXPECT_EQ(limited.status, 429) << limited.body;
    EXPECT_EQ(sign_in_with(fx.user("driver").email, "a driver's new password").status, 400)
        << "the account waits";
}

TEST_F(PeopleTest, DisablingEndsEverySessionAtOnceAndARoleChangeCountsOnTheNextRequest) {
    auto owner = enter("system_owner");
    auto switcher = enter("switcher_driver");
    // A trailer operation on a trailer that does not exist: the role passes, the trailer is missing.
    auto operate = [&] { return call("shipTrailer", {{"trailerId", "missing"}}, switcher.id_token); };
    EXPECT_EQ(operate().status, 404);
    ASSERT_EQ(call("changeUserRole", {{"userId", uid("switcher_driver")}, {"role", "driver"}}, owner.id_token)
                  .status,
              200);
    EXPECT_EQ(operate().status, 403);
    EXPECT_EQ(text_field(profile("switcher_driver"), "role"), "driver");
    auto listed = call("listUsers", {}, owner.id_token);
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(result(listed).at("users").as_array().size(), 5u) << "organization A only";

    ASSERT_EQ(call("disableUser", {{"userId", uid("switcher_driver")}}, owner.id_token).status, 200);
    EXPECT_EQ(call("deviceSessionStatus", {}, switcher.id_token).status, 401);
    EXPECT_EQ(std::get<bool>(profile("switcher_driver").at("active").v), false);
    // The password is right, so the error code has to name the disabled account as the reason.
    EXPECT_NE(sign_in_with(fx.user("switcher_driver").email, kPassword).body.find("USER_DISABLED"),
              std::string::npos);
    ASSERT_EQ(call("enableUser", {{"userId", uid("switcher_driver")}}, owner.id_token).status, 200);
    EXPECT_EQ(std::get<bool>(profile("switcher_driver").at("active").v), true);
    EXPECT_EQ(sign_in_with(fx.user("switcher_driver").email, kPassword).status, 200);
    // The old token got 401 while the account was disabled and gets 403 now: enabling restores the
    // account, but not the device session that disabling ended. The user has to enter again.
    EXPECT_EQ(call("deviceSessionStatus", {}, switcher.id_token).status, 403)
        << "its device session stays ended";
    EXPECT_EQ(logs("USER_DISABLED").size(), 1u);
    EXPECT_EQ(logs("USER_ENABLED").size(), 1u);
}

TEST_F(PeopleTest, TheCommandLineKeepsTheSameRules) {
    // A password that is too short, one equal to the e-mail, a common one, and an e-mail already
    // in use once trimmed and lower-cased.
    EXPECT_THROW(add_user(fx.services(), fx.org_a(), "new@a.example", "New", "driver", "short"), AdminError);
    EXPECT_THROW(add_user(fx.services(), fx.org_a(), "new@a.example", "New", "driver", "new@a.example"),
                 AdminError);
    EXPECT_THROW(add_user(fx.services(), fx.org_a(), "New@A.example", "New", "driver", "password123456"),
                 AdminError);
    EXPECT_THROW(add_user(fx.services(), fx.org_a(), " ADMIN@a.example ", "Twice", "driver", kPassword),
                 AdminError);
    // Succeeding here also shows that the refused attempts above left no account behind for this
    // e-mail.
    add_user(fx.services(), fx.org_a(), " New@A.example ", "New", "driver", kPassword);
    EXPECT_TRUE(change_user_role(fx.services(), "NEW@a.example", "maker"));
    // Giving the role a user already has is no error: it returns false and writes no record, which
    // the count of one at the end confirms. Disabling twice, by contrast, throws.
    EXPECT_FALSE(change_user_role(fx.services(), "new@a.example", "maker"));
    EXPECT_THROW(change_user_role(fx.services(), "new@a.example", "boss"), AdminError);
    disable_user(fx.services(), "new@a.example");
    EXPECT_THROW(disable_user(fx.services(), "new@a.example"), AdminError);
    enable_user(fx.services(), "new@a.example");
    // Comes after enabling, since a disabled account could not sign in with either password. The
    // old one must stop working as soon as the new one is issued.
    std::string once = reset_user_password(fx.services(), "new@a.example");
    EXPECT_EQ(sign_in_with("new@a.example", kPassword).status, 400);
    EXPECT_EQ(sign_in_with("new@a.example", once).status, 200);
    auto rows = list_users(fx.services(), fx.org_a());
    ASSERT_EQ(rows.size(), 6u);
    auto added = logs("USER_ADDED");
    ASSERT_EQ(added.size(), 6u) << "the fixture's five and this one";
    // No signed-in user stands behind a command, so the record names the command line as the
    // actor.
    EXPECT_EQ(text_field(added.back().fields, "actorDisplayName"), "Server command line");
    for (const char* action : {"USER_ROLE_CHANGED", "USER_DISABLED", "USER_ENABLED", "USER_PASSWORD_RESET"}) {
        // Exactly one of each: the repeated role change, the unknown role and the second disabling
        // must not be recorded.
        EXPECT_EQ(logs(action).size(), 1u) << action;
    }
}

// What a stream sends, for one test.
class Lines final : public StreamSink {
  public:
    // Locks because the test may be waiting in wait_for while text arrives. Notifying on each
    // piece makes the waiter search again at once.
    bool send(std::string data) override {
        std::lock_guard lock(mutex_);
        text_ += data;
        changed_.notify_all();
        return true;
    }
    // Text is stored as it arrives, so there is never a backlog to report.
    size_t queued() const override { return 0; }
    // Goes through send so that wait_for sees the closing line as well. It must not take the mutex
    // itself: send locks it, and std::mutex is not recursive.
    void finish(std::string last) override { send(std::move(last)); }
    void abort() override {}
    // Searches everything received so far, so a piece that came before the call, or was split over
    // two sends, is still found. Returns false if it has not come within five seconds.
    bool wait_for(const std::string& piece) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return text_.find(piece) != std::string::npos; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

// Disabling reaches the live feed through the profile's change, not the
// periodic recheck: with the recheck an hour away the streams still end.
TEST_F(PeopleTest, DisablingEndsTheLiveStreamsOfTheAccountAtOnce) {
    LiveSettings settings;
    settings.recheck = std::chrono::hours(1);
    Services& services = fx.services();
    // Taken off before the feed is replaced: the assignment destroys the old feed, and a commit in
    // between could otherwise wake one that is gone.
    services.store->set_commit_listener(nullptr);
    services.live = std::make_unique<LiveFeed>(services, settings);
    // The listener holds a plain pointer to the new feed, so it has to be replaced or cleared
    // before services.live changes again.
    services.store->set_commit_listener(
        [feed = services.live.get()](const std::vector<std::string>& organizations) {
            feed->wake(organizations);
        });
    auto owner = enter("system_owner");
    for (const char* how : {"command line", "callable"}) {
        // A new session each round, because disabling ended the device session of the round
        // before.
        auto switcher = enter("switcher_driver");
        auto response = fx.send("GET", "/live/v1/changes", "", switcher.id_token);
        ASSERT_EQ(response.status, 200) << response.body;
        // A new sink each round, so that the "end" line of the first cannot satisfy the wait of
        // the second.
        auto lines = std::make_shared<Lines>();
        response.stream->start(lines);
        // Waits until the stream is running; otherwise the account could be disabled before there
        // is a stream to end.
        ASSERT_TRUE(lines->wait_for("hello"));
        if (std::string_view(how) == "command line") {
            disable_user(services, fx.user("switcher_driver").email);
        } else {
            ASSERT_EQ(call("disableUser", {{"userId", uid("switcher_driver")}}, owner.id_token).status, 200);
        }
        // Five seconds of waiting against a recheck an hour away: the line can arrive in time only
        // if the commit itself woke the feed.
        EXPECT_TRUE(lines->wait_for(R"({"type":"end","reason":"revoked"})")) << how;
        // Needed for the second round, in which the same user has to sign in again.
        enable_user(services, fx.user("switcher_driver").email);
    }
}

}  // namespace
}  // namespace trellik::test
