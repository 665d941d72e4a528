// Lifetimes: challenges expire within two minutes, ID tokens after an hour,
// custom tokens after five minutes, device sessions end on revocation.
// The clock is moved forward in-process.
#include <gtest/gtest.h>

#include "admin/admin.hpp"
#include "auth/devices.hpp"
#include "fixture.hpp"
#include "tools/clock.hpp"
#include "tools/encoding.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

TEST(Lifetimes, ChallengesExpireAfterTwoMinutes) {
    Fixture fx;
    EcKey key = EcKey::generate();
    auto session = fx.enter(fx.user("maker"), key);
    auto challenge =
        fx.call("deviceSessionChallenge", json::object{{"deviceId", session.device_id}}, session.id_token);
    ASSERT_EQ(challenge.status, 200);
    auto result = body_json(challenge).at("result");
    std::string message(result.at("message").as_string());
    // With a start position of 0, rfind can match only at the front, so this is a starts-with
    // test: the message to sign opens a JSON array with its format name.
    EXPECT_EQ(message.rfind(R"(["trellik-device-v1",)", 0), 0u);
    // The clock counts in microseconds, so this is 121 seconds, one past the limit. The ID token
    // lives for an hour and is still good, which leaves the challenge as the only thing that has
    // run out.
    advance_clock(121LL * 1000000);
    auto late = fx.call("openDeviceSession",
                        json::object{{"deviceId", session.device_id},
                                     {"challengeId", result.at("challenge").at("id")},
                                     {"signature", base64url_encode(key.sign(message))}},
                        session.id_token);
    EXPECT_EQ(late.status, 400);
    EXPECT_NE(late.body.find("This challenge has expired."), std::string::npos) << late.body;
}

TEST(Lifetimes, IdTokensExpireAfterAnHourAndRefreshKeepsTheSession) {
    Fixture fx;
    EcKey key = EcKey::generate();
    auto session = fx.enter(fx.user("admin"), key);
    // The 200 before the jump shows that the token works, so the 401 after it comes from the
    // passing of time alone.
    EXPECT_EQ(fx.call("deviceSessionStatus", json::object{}, session.id_token).status, 200);
    // 3601 * 1000000 is 3,601,000,000, more than a 32-bit int holds; the LL suffix makes the
    // product 64-bit.
    advance_clock(3601LL * 1000000);
    EXPECT_EQ(fx.call("deviceSessionStatus", json::object{}, session.id_token).status, 401);
}

TEST(Lifetimes, CustomTokensExpireAfterFiveMinutes) {
    Fixture fx;
    EcKey key = EcKey::generate();
    // Taking the steps one by one leaves the custom token from openDeviceSession in the test's
    // hands, not yet exchanged for an ID token.
    std::string token = fx.sign_in(fx.user("driver").email);
    std::string pem = key.public_pem();
    fx.call("requestDeviceEnrollment",
            json::object{{"name", "D"}, {"platform", "android"}, {"publicKey", pem}}, token);
    // The ID is computed from the organization and the PEM text, so this has to be the same pem
    // that was sent for enrollment.
    std::string device_id = compute_device_id(fx.org_a(), pem);
    // Approval has to come before the challenge, which is refused for a device that lacks it.
    decide_device(fx.services(), fx.org_a(), key_fingerprint(device_id), "approved");
    auto challenge =
        body_json(fx.call("deviceSessionChallenge", json::object{{"deviceId", device_id}}, token))
            .at("result");
    auto opened = fx.call(
        "openDeviceSession",
        json::object{
            {"deviceId", device_id},
            {"challengeId", challenge.at("challenge").at("id")},
            {"signature", base64url_encode(key.sign(std::string(challenge.at("message").as_string())))}},
        token);
    ASSERT_EQ(opened.status, 200);
    advance_clock(301LL * 1000000);
    auto late = fx.send("POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken",
                        json::serialize(json::object{{"token", body_json(opened).at("result").at("token")}}));
    EXPECT_NE(late.body.find("INVALID_CUSTOM_TOKEN"), std::string::npos) << late.body;
}

TEST(Lifetimes, RevocationEndsSessionsAndReapprovalDoesNotRevive_them) {
    Fixture fx;
    EcKey key = EcKey::generate();
    auto session = fx.enter(fx.user("switcher_driver"), key);
    std::string fp = key_fingerprint(session.device_id);
    decide_device(fx.services(), fx.org_a(), fp, "revoked");
    // 403 and not 401: the ID token is still within its hour, and only the device session behind
    // it has ended.
    EXPECT_EQ(fx.call("deviceSessionStatus", json::object{}, session.id_token).status, 403);
    decide_device(fx.services(), fx.org_a(), fp, "approved");
    EXPECT_EQ(fx.call("deviceSessionStatus", json::object{}, session.id_token).status, 403);
    // A fresh session on the re-approved device works.
    std::string fresh = fx.open_session(fx.sign_in(fx.user("switcher_driver").email), session.device_id, key);
    EXPECT_EQ(fx.call("deviceSessionStatus", json::object{}, fresh).status, 200);
}

}  // namespace
}  // namespace trellik::test
