// Device enrollment callables: the caller's enrollment profile, reading and
// requesting this machine's enrollment, and the system owner's list and
// decisions. A request for a device that already has a record changes
// nothing, so a revoked device stays revoked; decisions end the device's
// sessions and their refresh tokens on revocation and are recorded as
// activity records. Pending requests are limited per user and organization.
#include "auth/devices.hpp"
#include "calls/device_activity.hpp"
#include "calls/handlers.hpp"
#include "tools/crypto.hpp"

namespace trellik::calls {
namespace {

constexpr size_t kPendingPerUser = 3;
constexpr size_t kPendingPerOrganization = 50;

std::string describe(const DeviceRecord& d) {
    return "Device " + d.name + " (" + d.platform + "), key fingerprint " + key_fingerprint(d.device_id) +
           ".";
}

// Requests wait for the system owner; a user or an organization with many
// already waiting cannot add more, so nobody can flood the owner's list and
// the activity log.
void check_pending_requests(CallContext& ctx) {
    size_t mine = 0, all = 0;
    for (const auto& device : ctx.tx.list_devices(ctx.caller.org)) {
        if (device.status != "pending") continue;
        ++all;
        if (device.requested_by_uid == ctx.caller.uid) ++mine;
    }
    if (mine >= kPendingPerUser) {
        throw Refusal("RESOURCE_EXHAUSTED",
                      "You already have " + std::to_string(mine) +
                          " device requests waiting for approval. Ask your System Owner "
                          "to review them before requesting access for another device.");
    }
    if (all >= kPendingPerOrganization) {
        throw Refusal(
            "RESOURCE_EXHAUSTED",
            "Your organization has " + std::to_string(all) +
                " device requests waiting for approval. Ask your System Owner to review them before "
                "requesting access for another device.");
    }
}

}  // namespace

boost::json::value enrollment_session(CallContext& ctx) {
    std::string name = ctx.caller.display_name.empty() ? ctx.caller.email : ctx.caller.display_name;
    return boost::json::object{
        {"uid", ctx.caller.uid},     {"organizationId", ctx.caller.org},
        {"role", ctx.caller.role},   {"name", name},
        {"email", ctx.caller.email}, {"passwordChangeRequired", ctx.caller.password_change_required}};
}

boost::json::value get_device_enrollment(CallContext& ctx) {
    auto device = ctx.tx.get_device(ctx.caller.org, ctx.text("deviceId"));
    if (!device) return nullptr;
    return device_json(*device);
}

boost::json::value request_device_enrollment(CallContext& ctx) {
    std::string pem = ctx.text("publicKey");
    if (!parse_device_public_key(pem)) {
        throw Refusal("INVALID_ARGUMENT",
                      "Device public key must be the 178-byte P-256 public key of this device.");
    }
    std::string device_id = compute_device_id(ctx.caller.org, pem);
    if (auto existing = ctx.tx.get_device(ctx.caller.org, device_id)) return device_json(*existing);
    check_pending_requests(ctx);

    DeviceRecord device;
    device.org = ctx.caller.org;
    device.device_id = device_id;
    device.name = ctx.text("name");
    device.platform = ctx.text("platform");
    device.status = "pending";
    device.public_key = pem;
    device.requested_by = ctx.caller.display_name.empty()
                              ? ctx.caller.email
                              : ctx.caller.display_name + " (" + ctx.caller.email + ")";
    device.requested_by_uid = ctx.caller.uid;
    device.requested_us = ctx.now_us;
    auto requested = device_activity_fields(ctx.tx, device);
    requested["notes"] = describe(device);
    ctx.record_activity("DEVICE_ENROLLMENT_REQUESTED", requested);
    // The demo organization lets its system owner in at once, for the first device only.
    if (ctx.caller.normalized_role == "system_owner" && ctx.tx.auto_approve_owner_device(ctx.caller.org)) {
        device.status = "approved";
        device.decided_us = ctx.now_us;
        ctx.tx.set_auto_approve_owner_device(ctx.caller.org, false);
        auto approved = device_activity_fields(ctx.tx, device);
        approved["notes"] =
            describe(device) + " Approved on request as the demo organization's first system-owner device.";
        ctx.record_activity("DEVICE_APPROVED", std::move(approved));
    }
    ctx.tx.insert_device(device);
    return device_json(device);
}

boost::json::value list_device_enrollments(CallContext& ctx) {
    boost::json::array out;
    for (const auto& device : ctx.tx.list_devices(ctx.caller.org)) out.push_back(device_json(device));
    return out;
}

boost::json::value decide_device_enrollment(CallContext& ctx) {
    std::string device_id = ctx.text("deviceId");
    std::string status = ctx.text("status");
    auto device = ctx.tx.get_device(ctx.caller.org, device_id);
    if (!device) throw Refusal("NOT_FOUND", "This device request was not found.");
    if (device->status != status) {
        ctx.tx.set_device_status(ctx.caller.org, device_id, status, ctx.now_us);
        if (status == "revoked") {
            // Before the sessions end: the refresh tokens are found through them.
            ctx.tx.revoke_refresh_tokens_of_device(ctx.caller.org, device_id);
            ctx.tx.end_sessions_of_device(ctx.caller.org, device_id);
        }
        device->status = status;
        device->decided_us = ctx.now_us;
        auto decided = device_activity_fields(ctx.tx, *device);
        decided["notes"] = describe(*device);
        ctx.record_activity(status == "approved" ? "DEVICE_APPROVED" : "DEVICE_REVOKED", std::move(decided));
    }
    return device_json(*device);
}

}  // namespace trellik::calls
