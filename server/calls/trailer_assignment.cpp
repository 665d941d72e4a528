// assignTrailer, shipTrailer and returnTrailer: a trailer's assignment to a
// customer and driver, its departure from the yard and its return.
//
// What each call does to `status` and `loadStatus` (the trailer's yard status
// and the load shown on the map):
// - assignTrailer sets both to the chosen load status (an assigned trailer is
//   no longer available), and the assignment records it too;
// - shipTrailer and returnTrailer leave both as they are: a trailer comes
//   back with the load it left with; "Mark Available" is the explicit step
//   that makes it available again.
//
// An assignment makes its customer the trailer's yard customer
// (`currentCustomerId` and `currentCustomerName`); the return drops that
// customer again when it is still the assignment's, so a yard customer chosen
// later by a move stays. A departure (assign with leaveYard, or ship out)
// frees the spot, keeps the trailer in the yard it left (`yardId`) and stamps
// `shippedAt` on the assignment; it is recorded as TRAILER_SHIPPED_OUT, which
// the reports count as a departure, so an assignment that leaves at once
// writes TRAILER_ASSIGNED and then TRAILER_SHIPPED_OUT. The shipment and the
// return name the assignment's customer and driver, as the assignment does,
// so the arrivals and departures report can show who drove.
#include "calls/handlers.hpp"
#include "calls/trailer_records.hpp"
#include "calls/yard_tasks.hpp"
#include "calls/yard_visits.hpp"

namespace trellik::calls {
namespace {

bool is_driver_role(std::string_view role) { return role == "switcher_driver" || role == "driver"; }

std::string driver_label(const Map& user, std::string_view uid) {
    for (const char* field : {"name", "displayName", "email"}) {
        std::string value = text_field(user, field);
        if (!value.empty()) return value;
    }
    return std::string(uid);
}

void add_position(Map& activity, const std::optional<Document>& from) {
    if (!from) return;
    activity["fromPositionId"] = from->id;
    activity["fromPositionName"] = text_field(from->fields, "name");
}

// Marks the trailer as gone under `assignment` and records the departure.
void ship_out(CallContext& ctx, Document& trailer, Document& assignment, const std::string& customer_name,
              const std::string& driver_name) {
    auto from = leave_spot(ctx, trailer);
    assignment.fields["shippedAt"] = Timestamp::from_us(ctx.now_us);
    assignment.fields["shippedBy"] = ctx.caller.uid;
    ctx.tx.put(assignment);
    ctx.tx.put(trailer);
    reconcile_visit(ctx, trailer, VisitChange{.departure_kind = kDepartedShipped});
    Map activity = trailer_activity(trailer);
    add_position(activity, from);
    if (auto yard = text_field(trailer.fields, "yardId"); !yard.empty()) activity["yardId"] = yard;
    std::string customer_id = text_field(assignment.fields, "assignedCustomerId");
    if (!customer_id.empty()) activity["customerId"] = customer_id;
    if (!customer_name.empty()) activity["customerName"] = customer_name;
    if (!driver_name.empty()) activity["driverName"] = driver_name;
    ctx.record_activity("TRAILER_SHIPPED_OUT", std::move(activity));
    on_trailer_left_yard(ctx, trailer, "shipped_out");
}

std::string customer_name_of(CallContext& ctx, const Document& assignment) {
    std::string stored = text_field(assignment.fields, "assignedCustomerName");
    if (!stored.empty()) return stored;
    auto customer = own_record(ctx, "customers", text_field(assignment.fields, "assignedCustomerId"));
    return customer ? text_field(customer->fields, "name") : std::string{};
}

// The assignment's driver as named when it was made; for an assignment
// without that name, the driver's record as it is now.
std::string driver_name_of(CallContext& ctx, const Document& assignment) {
    std::string stored = text_field(assignment.fields, "assignedDriverName");
    if (!stored.empty()) return stored;
    std::string driver_id = text_field(assignment.fields, "assignedDriverId");
    if (driver_id.empty()) return {};
    auto driver = own_record(ctx, "users", driver_id);
    return driver ? driver_label(driver->fields, driver->id) : std::string{};
}

}  // namespace

boost::json::value assign_trailer(CallContext& ctx) {
    Document trailer = operated_trailer(ctx);
    const std::string label = unit_label(trailer);
    if (active_assignment(ctx, trailer)) {
        throw Refusal("FAILED_PRECONDITION",
                      label + " already has an active assignment. Return / Check In the trailer first.");
    }
    auto customer = own_record(ctx, "customers", ctx.text("customerId"));
    if (!customer || !active_exactly_true(customer->fields)) {
        throw Refusal("NOT_FOUND", "The selected customer is no longer available. Choose another customer.");
    }
    auto driver = own_record(ctx, "users", ctx.text("driverId"));
    if (!driver || !active_exactly_true(driver->fields) ||
        !is_driver_role(text_field(driver->fields, "role"))) {
        throw Refusal("NOT_FOUND", "The selected driver is no longer available. Choose another driver.");
    }
    const bool leave_yard = ctx.input.contains("leaveYard") && ctx.input.at("leaveYard").as_bool();
    const std::string load = ctx.text("loadStatus");
    const std::string customer_name = text_field(customer->fields, "name");
    const std::string driver_name = driver_label(driver->fields, driver->id);

    Document assignment;
    assignment.collection = "trailerAssignments";
    assignment.id = CallContext::new_id();
    assignment.fields = Map{{"organizationId", ctx.caller.org},
                            {"trailerId", trailer.id},
                            {"trailerUnitNumber", text_field(trailer.fields, "unitNumber")},
                            {"status", "active"},
                            {"assignedCustomerId", customer->id},
                            {"assignedCustomerName", customer_name},
                            {"assignedDriverId", driver->id},
                            {"assignedDriverName", driver_name},
                            {"loadStatus", load},
                            {"notes", ctx.text("notes")},
                            {"shippedAt", Null{}},
                            {"assignedAt", Timestamp::from_us(ctx.now_us)},
                            {"assignedBy", ctx.caller.uid}};
    trailer.fields["activeAssignmentId"] = assignment.id;
    trailer.fields["currentCustomerId"] = customer->id;
    trailer.fields["currentCustomerName"] = customer_name;
    trailer.fields["status"] = load;
    trailer.fields["loadStatus"] = load;

    Map activity = trailer_activity(trailer);
    activity["customerId"] = customer->id;
    activity["customerName"] = customer_name;
    activity["driverName"] = driver_name;
    activity["newValues"] = Map{{"loadStatus", load}};
    if (auto yard = trailer_yard_id(ctx, trailer); !yard.empty()) activity["yardId"] = yard;
    ctx.tx.put(assignment);
    ctx.tx.put(trailer);
    ctx.record_activity("TRAILER_ASSIGNED", std::move(activity));
    if (leave_yard) ship_out(ctx, trailer, assignment, customer_name, driver_name);
    return boost::json::object{{"trailerId", trailer.id}, {"assignmentId", assignment.id}};
}

boost::json::value ship_trailer(CallContext& ctx) {
    Document trailer = operated_trailer(ctx);
    const std::string label = unit_label(trailer);
    auto assignment = active_assignment(ctx, trailer);
    if (!assignment) {
        throw Refusal(
            "FAILED_PRECONDITION",
            label + " does not have an active assignment. Assign a customer before shipping it out.");
    }
    if (is_shipped_out(ctx, trailer))
        throw Refusal("FAILED_PRECONDITION", label + " has already left the yard.");
    ship_out(ctx, trailer, *assignment, customer_name_of(ctx, *assignment), driver_name_of(ctx, *assignment));
    return boost::json::object{{"trailerId", trailer.id}};
}

boost::json::value return_trailer(CallContext& ctx) {
    Document trailer = operated_trailer(ctx);
    if (text_field(trailer.fields, "activeAssignmentId").empty()) {
        throw Refusal("FAILED_PRECONDITION", "Trailer does not have an active assignment.");
    }
    const bool was_shipped = is_shipped_out(ctx, trailer);
    // Kept in the yard it left, so that it comes back there.
    if (auto yard = trailer_yard_id(ctx, trailer);
        !yard.empty() && text_field(trailer.fields, "positionId").empty())
        trailer.fields["yardId"] = yard;
    Map activity = trailer_activity(trailer);
    if (auto assignment = active_assignment(ctx, trailer)) {
        std::string customer_id = text_field(assignment->fields, "assignedCustomerId");
        std::string customer_name = customer_name_of(ctx, *assignment);
        std::string driver_name = driver_name_of(ctx, *assignment);
        assignment->fields["status"] = was_shipped ? "returned" : "ended";
        assignment->fields["endedAt"] = Timestamp::from_us(ctx.now_us);
        assignment->fields["endedBy"] = ctx.caller.uid;
        ctx.tx.put(*assignment);
        if (!customer_id.empty()) activity["customerId"] = customer_id;
        if (!customer_name.empty()) activity["customerName"] = customer_name;
        if (!driver_name.empty()) activity["driverName"] = driver_name;
        if (text_field(trailer.fields, "currentCustomerId") == customer_id) {
            trailer.fields.erase("currentCustomerId");
            trailer.fields.erase("currentCustomerName");
        }
    }
    // A dangling id (its assignment closed elsewhere) is cleared all the same.
    trailer.fields.erase("activeAssignmentId");
    if (auto yard = trailer_yard_id(ctx, trailer); !yard.empty()) activity["yardId"] = yard;
    ctx.tx.put(trailer);
    reconcile_visit(ctx, trailer, VisitChange{.arrival_kind = kArrivedReturned});
    ctx.record_activity("TRAILER_RETURNED", std::move(activity));
    return boost::json::object{{"trailerId", trailer.id}};
}

}  // namespace trellik::calls
