// Device sessions. A challenge is random, single-use, expires within two
// minutes and is bound to the user, the organization and the device; its
// message begins with ["trellik-device-v1", as the desktop program requires.
// openDeviceSession checks the ECDSA P-256 signature (raw r||s over SHA-256
// of the message) against the stored device key and answers a single-use
// custom token for the same account whose ID tokens carry the session id.
#include <boost/json/serialize.hpp>

#include "auth/devices.hpp"
#include "calls/handlers.hpp"
#include "tools/clock.hpp"
#include "tools/crypto.hpp"
#include "tools/encoding.hpp"

namespace trellik::calls {
namespace {

constexpr const char* kApprovalRequired = "System-owner device approval is required.";

DeviceRecord approved_device(CallContext& ctx, const std::string& device_id) {
    auto device = ctx.tx.get_device(ctx.caller.org, device_id);
    if (!device || device->status != "approved") throw Refusal("FAILED_PRECONDITION", kApprovalRequired);
    return *device;
}

}  // namespace

boost::json::value device_session_challenge(CallContext& ctx) {
    std::string device_id = ctx.text("deviceId");
    approved_device(ctx, device_id);
    Challenge c;
    c.id = random_id(24);
    c.uid = ctx.caller.uid;
    c.org = ctx.caller.org;
    c.device_id = device_id;
    c.expires_us = ctx.now_us + ctx.services.config.challenge_seconds * 1000000;
    std::string expires_at = format_time_us(c.expires_us);
    boost::json::array message{
        "trellik-device-v1", c.id, c.org, c.device_id, c.uid, base64url_encode(random_bytes(32)), expires_at};
    c.message = boost::json::serialize(message);
    ctx.tx.insert_challenge(c);
    return boost::json::object{
        {"challenge", boost::json::object{{"id", c.id}, {"deviceId", device_id}, {"expiresAt", expires_at}}},
        {"message", c.message}};
}

boost::json::value open_device_session(CallContext& ctx) {
    std::string device_id = ctx.text("deviceId");
    auto challenge = ctx.tx.get_challenge(ctx.text("challengeId"));
    if (!challenge || challenge->uid != ctx.caller.uid || challenge->org != ctx.caller.org ||
        challenge->device_id != device_id) {
        throw Refusal("PERMISSION_DENIED", "This challenge was not issued to this account and device.");
    }
    if (challenge->used)
        throw Refusal("FAILED_PRECONDITION", "This challenge was already used. Please try again.");
    if (challenge->expires_us <= ctx.now_us) {
        throw Refusal("FAILED_PRECONDITION", "This challenge has expired. Please try again.");
    }
    DeviceRecord device = approved_device(ctx, device_id);
    auto key = parse_device_public_key(device.public_key);
    auto signature = base64url_decode(ctx.text("signature"));
    if (!key || !signature || !key->verify(challenge->message, *signature)) {
        throw Refusal("PERMISSION_DENIED", "The device signature could not be verified.");
    }
    if (!ctx.tx.use_challenge(challenge->id)) {
        throw Refusal("FAILED_PRECONDITION", "This challenge was already used. Please try again.");
    }
    DeviceSession session{random_id(24),  ctx.caller.uid,
                          ctx.caller.org, device_id,
                          ctx.now_us,     ctx.now_us + ctx.services.config.device_session_seconds * 1000000,
                          false};
    ctx.tx.insert_session(session);
    CustomClaims claims{ctx.caller.uid, random_id(24), session.id};
    int64_t now = ctx.now_us / 1000000;
    ctx.tx.insert_custom_token(claims.jti, claims.uid, (now + kCustomTokenSeconds) * 1000000);
    return boost::json::object{{"token", ctx.services.tokens->issue_custom_token(claims, now)},
                               {"sessionId", session.id},
                               {"expiresAt", format_time_us(session.expires_us)}};
}

boost::json::value device_session_status(CallContext& ctx) {
    // The framework has already checked that the session is open on an approved device.
    return boost::json::object{
        {"valid", true}, {"deviceId", ctx.caller.device_id}, {"sessionId", ctx.caller.device_session}};
}

}  // namespace trellik::calls
