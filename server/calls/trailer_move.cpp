// moveTrailer: puts an in-yard trailer on another spot of its yard, and with
// `customerId` makes that customer its yard customer.
//
// Invariants kept in the call's one transaction: the trailer's `positionId`
// and the destination's `occupiedByTrailerId` name each other, and the spot
// it left is open again. The store refuses any write that would give a spot
// two trailers or a trailer two spots (see store.hpp), so of two moves racing
// onto one free spot exactly one wins and the other is told the spot is
// taken. A move leaves `status`, `loadStatus` and the assignment alone.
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

}  // namespace

boost::json::value move_trailer(CallContext& ctx) {
    Document trailer = operated_trailer(ctx);
    const std::string label = unit_label(trailer);
    auto destination = own_record(ctx, "yardPositions", ctx.text("newPositionId"));
    if (!destination) {
        throw Refusal("NOT_FOUND", "That position was not found. Refresh Trellik and choose another spot.");
    }
    if (is_shipped_out(ctx, trailer)) {
        throw Refusal("FAILED_PRECONDITION",
                      label + " has left the yard. Return / Check In the trailer before moving it.");
    }
    if (text_field(trailer.fields, "positionId") == destination->id) {
        throw Refusal("FAILED_PRECONDITION", "That trailer is already in that position.");
    }
    if (!text_field(destination->fields, "occupiedByTrailerId").empty()) {
        throw Refusal("ALREADY_EXISTS", taken_message(*destination));
    }
    const std::string from_yard = trailer_yard_id(ctx, trailer);
    const std::string to_yard = text_field(destination->fields, "yardId");
    if (!from_yard.empty() && from_yard != to_yard) {
        throw Refusal(
            "FAILED_PRECONDITION",
            "That position is in another yard. Use Transfer Trailer to move " + label + " between yards.");
    }
    std::optional<Document> customer;
    if (ctx.has("customerId")) {
        customer = own_record(ctx, "customers", ctx.text("customerId"));
        if (!customer || !active_exactly_true(customer->fields)) {
            throw Refusal("NOT_FOUND",
                          "The selected customer is no longer available. Choose another customer.");
        }
    }

    auto from = leave_spot(ctx, trailer);
    trailer.fields["positionId"] = destination->id;
    if (!to_yard.empty()) trailer.fields["yardId"] = to_yard;
    if (customer) {
        trailer.fields["currentCustomerId"] = customer->id;
        trailer.fields["currentCustomerName"] = text_field(customer->fields, "name");
    }
    destination->fields["occupiedByTrailerId"] = trailer.id;
    try {
        ctx.tx.put(trailer);
        ctx.tx.put(*destination);
        ctx.tx.flush();
    } catch (const StoreConflict&) {
        // Another writer took the spot between the check and the write.
        throw Refusal("ALREADY_EXISTS", taken_message(*destination));
    }
    // A trailer of no yard enters one by its first move; within a yard the visit stays.
    if (from_yard.empty()) reconcile_visit(ctx, trailer, VisitChange{.arrival_kind = kArrivedAdded});

    dock::on_trailer_landed(ctx, trailer, *destination);

    Map activity = trailer_activity(trailer);
    if (from) {
        activity["fromPositionId"] = from->id;
        activity["fromPositionName"] = text_field(from->fields, "name");
    }
    activity["toPositionId"] = destination->id;
    activity["toPositionName"] = text_field(destination->fields, "name");
    if (!to_yard.empty()) activity["yardId"] = to_yard;
    if (customer) {
        activity["customerId"] = customer->id;
        activity["customerName"] = text_field(customer->fields, "name");
    }
    ctx.record_activity("TRAILER_MOVED", std::move(activity));
    on_trailer_landed(ctx, trailer, *destination);
    return boost::json::object{{"trailerId", trailer.id}, {"positionId", destination->id}};
}

}  // namespace trellik::calls
