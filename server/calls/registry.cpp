// The table of callables. Capabilities are the dashboard's; enrollment
// callables run before a device session exists, every other callable needs
// one.
#include "calls/registry.hpp"

#include "calls/handlers.hpp"

namespace trellik {

// Builds the rows that CallRegistry takes over, checks and indexes by name. Each row fills
// CallableDef by position, so the order of values must follow the struct's fields. The two
// adjacent flags are the device session and then writes, and swapping them still compiles. A row
// that stops after its handler, such as createTrailer without its last string, would fall back to
// the struct's default denied_message. Field rows work the same way: a trailing false, as on
// publicKey and signature, turns trimming off, so those values are measured as sent.
std::vector<CallableDef> callable_table() {
    using enum Capability;
    using enum FieldType;
    // Equal minimum and maximum make the length exact: 63 or 65 characters fail, and 64 must still
    // satisfy the DeviceId format. Each row that lists this spec gets its own copy, so the local
    // may end with the function.
    const FieldSpec device_id{"deviceId", "Device id", String, true, 64, 64, {}, Format::DeviceId};
    return {
        // name, input, capability, device session, writes, handler, refusal text
        {"syncStorageClaims", {}, SignedIn, true, true, calls::sync_storage_claims},
        {"createYard",
         {{"name", "Yard name", String, true, 1, 100, {}, Format::Name},
          {"address", "Address", String, true, 1, 250, {}, Format::Name}},
         IsManager,
         true,
         true,
         calls::create_yard,
         "Only managers can add yards."},

        {"enrollmentSession", {}, SignedIn, false, false, calls::enrollment_session},
        {"getDeviceEnrollment", {device_id}, SignedIn, false, false, calls::get_device_enrollment},
        {"requestDeviceEnrollment",
         {{"name", "Device name", String, true, 1, 80, {}, Format::Name},
          {"platform", "Device type", String, true, 1, 20, {"windows", "android"}},
          {"publicKey", "Device public key", String, true, 178, 178, {}, Format::Any, false}},
         SignedIn,
         false,
         true,
         calls::request_device_enrollment},
        {"listDeviceEnrollments",
         {},
         IsSystemOwner,
         true,
         false,
         calls::list_device_enrollments,
         "Only the System Owner can review device requests."},
        {"decideDeviceEnrollment",
         {device_id, {"status", "Status", String, true, 1, 20, {"approved", "revoked"}}},
         IsSystemOwner,
         true,
         true,
         calls::decide_device_enrollment,
         "Only the System Owner can approve or revoke devices."},
        {"deviceSessionChallenge", {device_id}, SignedIn, false, true, calls::device_session_challenge},
        {"openDeviceSession",
         {device_id,
          {"challengeId", "Challenge id", String, true, 1, 128, {}, Format::RecordId},
          {"signature", "Signature", String, true, 86, 86, {}, Format::Base64Url, false}},
         SignedIn,
         false,
         true,
         calls::open_device_session},
        {"deviceSessionStatus", {}, SignedIn, true, false, calls::device_session_status},

        {"createTrailer",
         {{"unitNumber", "Trailer number", String, true, 1, 100, {}, Format::Name},
          {"type", "Type", String, false, 0, 100, {}, Format::Name},
          {"year", "Year", String, false, 0, 100},
          {"make", "Make", String, false, 0, 100, {}, Format::Name},
          {"model", "Model", String, false, 0, 100, {}, Format::Name},
          {"yardId", "Yard", String, false, 0, 128}},
         CanEditFleet,
         true,
         true,
         calls::create_trailer,
         "Only admins, makers and the System Owner can add trailers."},
        {"removeTrailer",
         {{"trailerId", "Trailer id", String, true, 1, 128, {}, Format::RecordId}},
         CanEditFleet,
         true,
         true,
         calls::remove_trailer,
         "Only admins, makers and the System Owner can remove trailers."},
        {"createCustomer",
         {{"name", "Customer name", String, true, 1, 100, {}, Format::Name}},
         IsManager,
         true,
         true,
         calls::create_customer,
         "Only managers can add customers."},
        {"removeCustomer",
         {{"customerId", "Customer id", String, true, 1, 128, {}, Format::RecordId}},
         IsManager,
         true,
         true,
         calls::remove_customer,
         "Only managers can remove customers."},
        {"deleteAuditLog",
         {{"auditLogId", "Activity record id", String, true, 1, 128, {}, Format::RecordId}},
         IsSystemOwner,
         true,
         true,
         calls::delete_audit_log,
         "Only the System Owner can delete activity records."},
        {"getDeletedAuditLogs",
         {},
         IsSystemOwner,
         true,
         false,
         calls::get_deleted_audit_logs,
         "Only the System Owner can view deleted activity."},
    };
}

// Moves the rows into table_ first, then maps each name to its index. The body has to read table_,
// because the parameter has been moved from. Any bad row throws, so no registry exists with a
// partial index.
CallRegistry::CallRegistry(std::vector<CallableDef> table) : table_(std::move(table)) {
    for (size_t i = 0; i < table_.size(); ++i) {
        // The handler defaults to nullptr, so a row cut short before it compiles and is caught
        // here, at construction rather than on a call.
        if (!table_[i].handler)
            throw std::logic_error("callable without handler: " + std::string(table_[i].name));
        // emplace keeps the existing entry and returns false for a repeated name. With createYard
        // at index 1 and again at index 5, the map would hold 1 and the later row could never be
        // found, hence the throw.
        if (!by_name_.emplace(std::string(table_[i].name), i).second) {
            throw std::logic_error("duplicate callable name: " + std::string(table_[i].name));
        }
    }
}

// Matches the exact, case-sensitive name and returns nullptr for an unknown one, so callers must
// test the result. The pointer refers into table_ and must not outlive the registry.
const CallableDef* CallRegistry::find(std::string_view name) const {
    // The map's transparent std::less<> lets a string_view be looked up without building a
    // std::string.
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &table_[it->second];
}

}  // namespace trellik
