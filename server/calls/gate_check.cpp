// checkInTrailer and checkOutTrailer: the gate. Each is one transaction that
// does what the trailer card's own calls would do and records what the gate
// saw, on the trailer's visit (yard_visits.hpp).
//
// Check-in takes a trailer number: a trailer that has left the yard comes back
// as returnTrailer brings it back (its assignment closed as "returned"); a
// number no active trailer carries creates the trailer, as createTrailer does,
// but only when the page says it means a new trailer (`newTrailer`), so that a
// mistyped number is not added to the fleet. The trailer arrives in the chosen
// yard with the load status the gate saw, on the chosen open spot if any, and
// its visit opens with the gate's fields.
//
// Check-out takes an in-yard trailer off its spot and out of the yard: under
// its assignment when it has one (as shipTrailer does), else under an
// assignment opened for the departure, which names the carrier's driver and no
// customer, because only an assignment can hold a trailer out of the yard. A
// departure seal that differs from the recorded arrival seal is refused unless
// `sealMismatchConfirmed`; the visit records both.
//
// Each writes the activity record of the card's step it takes
// (TRAILER_CREATED, TRAILER_RETURNED, TRAILER_SHIPPED_OUT), so the Arrivals &
// Departures report and the activity filters still count the arrival or
// departure, and then its own TRAILER_CHECKED_IN or TRAILER_CHECKED_OUT.
#include "calls/dock_status.hpp"
#include "calls/handlers.hpp"
#include "calls/trailer_records.hpp"
#include "calls/yard_tasks.hpp"
#include "calls/yard_visits.hpp"

namespace trellik::calls {
namespace {

std::string taken_message(const Document& position) {
    std::string name = text_field(position.fields, "name");
    return (name.empty() ? std::string("That spot") : name) + " is already taken. Choose an open spot.";
}

// The active trailer of the caller's organization numbered `unit` (without case).
std::optional<Document> trailer_numbered(CallContext& ctx, const std::string& unit) {
    for (auto& trailer :
         ctx.tx.query_org_documents_where_folded("trailers", ctx.caller.org, "unitNumber", fold_case(unit))) {
        if (active_unless_false(trailer.fields)) return std::move(trailer);
    }
    return std::nullopt;
}

std::string customer_name_of(CallContext& ctx, const Document& assignment) {
    std::string stored = text_field(assignment.fields, "assignedCustomerName");
    if (!stored.empty()) return stored;
    auto customer = own_record(ctx, "customers", text_field(assignment.fields, "assignedCustomerId"));
    return customer ? text_field(customer->fields, "name") : std::string{};
}

}  // namespace

boost::json::value check_in_trailer(CallContext& ctx) {
    const std::string unit = ctx.text("unitNumber");
    if (fold_case(unit) == "tr-") throw Refusal("INVALID_ARGUMENT", "Enter the trailer number after TR-.");
    auto yard = own_record(ctx, "yards", ctx.text("yardId"));
    if (!yard || !active_unless_false(yard->fields)) {
        throw Refusal("NOT_FOUND", "The selected yard was not found. Choose a yard and try again.");
    }
    const std::string yard_name = text_field(yard->fields, "name");

    auto existing = trailer_numbered(ctx, unit);
    const bool new_trailer = !existing;
    if (existing && !is_shipped_out(ctx, *existing)) {
        std::string where = yard_name_of(ctx, trailer_yard_id(ctx, *existing));
        throw Refusal("FAILED_PRECONDITION", "Trailer number: " + unit + " is already in " +
                                                 (where.empty() ? std::string("a yard") : where) +
                                                 ". Check it out before checking it in again.");
    }
    if (new_trailer && !(ctx.has("newTrailer") && ctx.input.at("newTrailer").as_bool())) {
        throw Refusal("NOT_FOUND", "Trailer number: no trailer numbered " + unit +
                                       " has left a yard. Check the number, or add it as a new trailer.");
    }

    std::optional<Document> position;
    if (ctx.has("positionId")) {
        position = own_record(ctx, "yardPositions", ctx.text("positionId"));
        if (!position) {
            throw Refusal("NOT_FOUND",
                          "Position: that spot was not found. Refresh Trellik and choose another spot.");
        }
        if (text_field(position->fields, "yardId") != yard->id) {
            throw Refusal("FAILED_PRECONDITION", "Position: " + text_field(position->fields, "name") +
                                                     " is in another yard. Choose a spot in " + yard_name +
                                                     ".");
        }
        if (!text_field(position->fields, "occupiedByTrailerId").empty()) {
            throw Refusal("ALREADY_EXISTS", taken_message(*position));
        }
    }
    std::optional<Document> customer;
    if (ctx.has("customerId")) {
        customer = own_record(ctx, "customers", ctx.text("customerId"));
        if (!customer || !active_exactly_true(customer->fields)) {
            throw Refusal("NOT_FOUND",
                          "The selected customer is no longer available. Choose another customer.");
        }
    }
    const std::string load = ctx.text("loadStatus");

    Document trailer;
    if (new_trailer) {
        trailer.collection = "trailers";
        trailer.id = CallContext::new_id();
        trailer.fields = Map{{"organizationId", ctx.caller.org},
                             {"unitNumber", unit},
                             {"type", ""},
                             {"year", ""},
                             {"make", ""},
                             {"model", ""},
                             {"status", load == "loaded" ? "loaded" : "available"},
                             {"loadStatus", load},
                             {"active", true},
                             {"createdAt", Timestamp::from_us(ctx.now_us)},
                             {"createdBy", ctx.caller.uid}};
        Map activity = trailer_activity(trailer);
        activity["yardId"] = yard->id;
        activity["newValues"] = Map{{"yardId", yard->id}, {"yardName", yard_name}};
        ctx.record_activity("TRAILER_CREATED", std::move(activity));
    } else {
        trailer = std::move(*existing);
        Map activity = trailer_activity(trailer);
        if (auto assignment = active_assignment(ctx, trailer)) {
            std::string customer_id = text_field(assignment->fields, "assignedCustomerId");
            std::string customer_name = customer_name_of(ctx, *assignment);
            assignment->fields["status"] = "returned";
            assignment->fields["endedAt"] = Timestamp::from_us(ctx.now_us);
            assignment->fields["endedBy"] = ctx.caller.uid;
            ctx.tx.put(*assignment);
            if (!customer_id.empty()) activity["customerId"] = customer_id;
            if (!customer_name.empty()) activity["customerName"] = customer_name;
            if (text_field(trailer.fields, "currentCustomerId") == customer_id) {
                trailer.fields.erase("currentCustomerId");
                trailer.fields.erase("currentCustomerName");
            }
        }
        trailer.fields.erase("activeAssignmentId");
        trailer.fields["status"] = load;
        trailer.fields["loadStatus"] = load;
        activity["yardId"] = yard->id;
        ctx.record_activity("TRAILER_RETURNED", std::move(activity));
    }
    trailer.fields["yardId"] = yard->id;
    if (customer) {
        trailer.fields["currentCustomerId"] = customer->id;
        trailer.fields["currentCustomerName"] = text_field(customer->fields, "name");
    }
    try {
        if (position) {
            trailer.fields["positionId"] = position->id;
            position->fields["occupiedByTrailerId"] = trailer.id;
            ctx.tx.put(*position);
        }
        ctx.tx.put(trailer);
        ctx.tx.flush();
    } catch (const StoreConflict&) {
        // Another writer took the spot between the check and the write.
        throw Refusal("ALREADY_EXISTS", taken_message(*position));
    }
    // A switcher's task whose target this spot is has been done by the gate
    // (a trailer created just now has none); a dock slot booked for this
    // trailer or reference has arrived, and is at its door when the trailer
    // is parked there.
    if (position && !new_trailer) on_trailer_landed(ctx, trailer, *position);
    dock::on_trailer_checked_in(ctx, trailer, yard->id, ctx.text("reference"));
    if (position) dock::on_trailer_landed(ctx, trailer, *position);

    Map gate{{"carrierName", ctx.text("carrierName")},
             {"truckDriverName", ctx.text("truckDriverName")},
             {"tractorPlate", ctx.text("tractorPlate")},
             {"sealNumber", ctx.text("sealNumber")},
             {"reference", ctx.text("reference")},
             {"inspection", ctx.text("inspection")},
             {"inspectionNote", ctx.text("inspectionNote")},
             {"customerId", customer ? customer->id : text_field(trailer.fields, "currentCustomerId")},
             {"customerName", customer ? text_field(customer->fields, "name")
                                       : text_field(trailer.fields, "currentCustomerName")},
             {"loadStatus", load}};
    // A trailer that left has no open visit (and a new one none at all); one
    // left behind by older records is closed rather than reused, so the gate's
    // visit is this arrival's.
    const VisitChange arrival{
        .arrival_kind = kArrivedAtGate, .departure_kind = kDepartedAtGate, .arrival_fields = gate};
    if (!new_trailer) {
        if (auto stale = open_visit(ctx, trailer.id)) close_visit(ctx, *stale, arrival);
    }
    std::optional<Document> visit = open_new_visit(ctx, trailer, yard->id, arrival);

    Map activity = trailer_activity(trailer);
    activity["yardId"] = yard->id;
    if (visit) activity["visitId"] = visit->id;
    for (const char* field :
         {"carrierName", "truckDriverName", "tractorPlate", "sealNumber", "reference", "inspection"})
        activity[field] = gate[field];
    if (position) {
        activity["toPositionId"] = position->id;
        activity["toPositionName"] = text_field(position->fields, "name");
    }
    if (customer) {
        activity["customerId"] = customer->id;
        activity["customerName"] = text_field(customer->fields, "name");
    }
    activity["newValues"] = Map{{"loadStatus", load}};
    ctx.record_activity("TRAILER_CHECKED_IN", std::move(activity));
    boost::json::object result{{"trailerId", trailer.id}, {"newTrailer", new_trailer}};
    if (visit) result["visitId"] = visit->id;
    if (position) result["positionId"] = position->id;
    return result;
}

boost::json::value check_out_trailer(CallContext& ctx) {
    Document trailer = operated_trailer(ctx);
    const std::string label = unit_label(trailer);
    // The active assignment is read once: it decides both whether the
    // trailer is still here and what it leaves under.
    auto assignment = active_assignment(ctx, trailer);
    const bool shipped_out = !text_field(trailer.fields, "activeAssignmentId").empty() &&
                             text_field(trailer.fields, "positionId").empty() &&
                             (!assignment || !shipped_at_unset(*assignment));
    if (shipped_out) {
        throw Refusal("FAILED_PRECONDITION", "Trailer: " + label + " has already left the yard.");
    }
    const std::string seal = ctx.text("sealNumber");
    auto visit = open_visit(ctx, trailer.id);
    const std::string arrival_seal = visit ? text_field(visit->fields, "sealNumber") : std::string{};
    const bool seal_changed = !arrival_seal.empty() && seal != arrival_seal;
    const bool confirmed =
        ctx.has("sealMismatchConfirmed") && ctx.input.at("sealMismatchConfirmed").as_bool();
    if (seal_changed && !confirmed) {
        throw Refusal("FAILED_PRECONDITION",
                      "Seal number: " + (seal.empty() ? std::string("no seal") : seal) +
                          " differs from the arrival seal " + arrival_seal + ". Confirm the seal to check " +
                          label + " out.");
    }
    const std::string yard = trailer_yard_id(ctx, trailer);

    if (!assignment) {
        Document opened;
        opened.collection = "trailerAssignments";
        opened.id = CallContext::new_id();
        opened.fields = Map{{"organizationId", ctx.caller.org},
                            {"trailerId", trailer.id},
                            {"trailerUnitNumber", text_field(trailer.fields, "unitNumber")},
                            {"status", "active"},
                            {"assignedCustomerId", ""},
                            {"assignedCustomerName", ""},
                            {"assignedDriverId", ""},
                            {"assignedDriverName", ctx.text("truckDriverName")},
                            {"carrierName", ctx.text("carrierName")},
                            {"loadStatus", text_field(trailer.fields, "loadStatus")},
                            {"notes", ""},
                            {"gateDeparture", true},
                            {"assignedAt", Timestamp::from_us(ctx.now_us)},
                            {"assignedBy", ctx.caller.uid}};
        trailer.fields["activeAssignmentId"] = opened.id;
        assignment = std::move(opened);
    }
    auto from = leave_spot(ctx, trailer);
    assignment->fields["shippedAt"] = Timestamp::from_us(ctx.now_us);
    assignment->fields["shippedBy"] = ctx.caller.uid;
    ctx.tx.put(*assignment);
    ctx.tx.put(trailer);

    Map shipped = trailer_activity(trailer);
    if (from) {
        shipped["fromPositionId"] = from->id;
        shipped["fromPositionName"] = text_field(from->fields, "name");
    }
    if (!yard.empty()) shipped["yardId"] = yard;
    std::string customer_id = text_field(assignment->fields, "assignedCustomerId");
    std::string customer_name = customer_name_of(ctx, *assignment);
    if (!customer_id.empty()) shipped["customerId"] = customer_id;
    if (!customer_name.empty()) shipped["customerName"] = customer_name;
    Map checked_out = shipped;
    ctx.record_activity("TRAILER_SHIPPED_OUT", std::move(shipped));

    Map departure{{"departureCarrierName", ctx.text("carrierName")},
                  {"departureDriverName", ctx.text("truckDriverName")},
                  {"departureTractorPlate", ctx.text("tractorPlate")},
                  {"departureSealNumber", seal},
                  {"sealMismatch", seal_changed}};
    if (visit)
        close_visit(ctx, *visit,
                    VisitChange{.departure_kind = kDepartedAtGate, .departure_fields = departure});

    if (visit) checked_out["visitId"] = visit->id;
    checked_out["carrierName"] = ctx.text("carrierName");
    checked_out["truckDriverName"] = ctx.text("truckDriverName");
    checked_out["tractorPlate"] = ctx.text("tractorPlate");
    checked_out["sealNumber"] = seal;
    if (!arrival_seal.empty()) checked_out["arrivalSealNumber"] = arrival_seal;
    checked_out["sealMismatch"] = seal_changed;
    on_trailer_left_yard(ctx, trailer, "checked_out");
    ctx.record_activity("TRAILER_CHECKED_OUT", std::move(checked_out));
    boost::json::object result{{"trailerId", trailer.id}};
    if (visit) result["visitId"] = visit->id;
    return result;
}

}  // namespace trellik::calls
