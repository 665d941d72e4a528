// The table of callables. Capabilities are the dashboard's; enrollment
// callables run before a device session exists, every other callable needs
// one.
#include "calls/registry.hpp"

#include "calls/handlers.hpp"

namespace trellik {

std::vector<CallableDef> callable_table() {
    using enum Capability;
    using enum FieldType;
    const FieldSpec device_id{"deviceId", "Device id", String, true, 64, 64, {}, Format::DeviceId};
    const FieldSpec trailer_id{"trailerId", "Trailer id", String, true, 1, 128, {}, Format::RecordId};
    const FieldSpec load_status{"loadStatus", "Load status", String, true, 1, 20, {"empty", "loaded"}};
    const std::string_view operators_only = "Only admins and switcher drivers can run trailer operations.";
    return {
        // name, input, capability, device session, writes, handler, refusal text
        {"syncStorageClaims", {}, SignedIn, true, true, calls::sync_storage_claims},
        {"createYard",
         {{"name", "Yard name", String, true, 1, 100}, {"address", "Address", String, true, 1, 250}},
         IsManager,
         true,
         true,
         calls::create_yard,
         "Only managers can add yards."},

        {"enrollmentSession", {}, SignedIn, false, false, calls::enrollment_session},
        {"getDeviceEnrollment", {device_id}, SignedIn, false, false, calls::get_device_enrollment},
        {"requestDeviceEnrollment",
         {{"name", "Device name", String, true, 1, 80},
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
         {{"unitNumber", "Trailer number", String, true, 1, 100},
          {"type", "Type", String, false, 0, 100},
          {"year", "Year", String, false, 0, 100},
          {"make", "Make", String, false, 0, 100},
          {"model", "Model", String, false, 0, 100},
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
         {{"name", "Customer name", String, true, 1, 100}},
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

        // Trailer operations: the cards of the Yard tab and moves on the map.
        {"updateTrailerNotes",
         {trailer_id,
          {"notes", "Notes", String, false, 0, 5000, {}, Format::Any, false},
          {"previousNotes", "Previous notes", String, false, 0, 100000, {}, Format::Any, false}},
         CanEditNotes,
         true,
         true,
         calls::update_trailer_notes,
         "Only admins, switcher drivers and the System Owner can edit trailer notes."},
        {"assignTrailer",
         {trailer_id,
          {"customerId", "Customer", String, true, 1, 128, {}, Format::RecordId},
          {"driverId", "Driver", String, true, 1, 128, {}, Format::RecordId},
          load_status,
          {"notes", "Notes", String, false, 0, 5000, {}, Format::Any, false},
          {"leaveYard", "Leave yard", Boolean, false}},
         CanOperateTrailers,
         true,
         true,
         calls::assign_trailer,
         operators_only},
        {"shipTrailer", {trailer_id}, CanOperateTrailers, true, true, calls::ship_trailer, operators_only},
        {"returnTrailer",
         {trailer_id},
         CanOperateTrailers,
         true,
         true,
         calls::return_trailer,
         operators_only},
        {"changeTrailerLoadStatus",
         {trailer_id, load_status},
         CanOperateTrailers,
         true,
         true,
         calls::change_trailer_load_status,
         operators_only},
        {"markTrailerAvailable",
         {trailer_id},
         CanOperateTrailers,
         true,
         true,
         calls::mark_trailer_available,
         operators_only},
        {"transferTrailer",
         {trailer_id, {"toYardId", "Destination yard", String, true, 1, 128, {}, Format::RecordId}},
         CanEditNotes,
         true,
         true,
         calls::transfer_trailer,
         "Only admins, switcher drivers and the System Owner can transfer trailers."},
        {"moveTrailer",
         {trailer_id,
          {"newPositionId", "Position", String, true, 1, 128, {}, Format::RecordId},
          {"customerId", "Customer", String, false, 1, 128, {}, Format::RecordId}},
         CanOperateTrailers,
         true,
         true,
         calls::move_trailer,
         operators_only},
        // The yard layout: positions, parking rows, background fit and the built-in layout.
        {"saveYardLayout",
         {{"yardId", "Yard id", String, false, 1, 128, {}, Format::RecordId},
          {"backgroundFit", "Background fit", String, false, 1, 20, {"cover", "contain", "stretch"}}},
         IsSystemOwner,
         true,
         true,
         calls::save_yard_layout,
         "Only the System Owner can save yard layouts."},
    };
}

CallRegistry::CallRegistry(std::vector<CallableDef> table) : table_(std::move(table)) {
    for (size_t i = 0; i < table_.size(); ++i) {
        if (!table_[i].handler)
            throw std::logic_error("callable without handler: " + std::string(table_[i].name));
        if (!by_name_.emplace(std::string(table_[i].name), i).second) {
            throw std::logic_error("duplicate callable name: " + std::string(table_[i].name));
        }
    }
}

const CallableDef* CallRegistry::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &table_[it->second];
}

}  // namespace trellik
