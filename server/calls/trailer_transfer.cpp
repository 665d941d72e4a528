// transferTrailer: sends an in-yard trailer to another yard of the same
// organization. It arrives without a spot (its old spot is freed) and keeps
// its customer, assignment, notes, `status` and `loadStatus`; the page shows
// it once the destination yard is chosen.
#include "calls/handlers.hpp"
#include "calls/trailer_records.hpp"
#include "calls/yard_tasks.hpp"
#include "calls/yard_visits.hpp"

namespace trellik::calls {

boost::json::value transfer_trailer(CallContext& ctx) {
    Document trailer = operated_trailer(ctx);
    const std::string label = unit_label(trailer);
    auto destination = own_record(ctx, "yards", ctx.text("toYardId"));
    if (!destination || !active_unless_false(destination->fields)) {
        throw Refusal("NOT_FOUND", "The destination yard was not found. Choose another yard.");
    }
    if (is_shipped_out(ctx, trailer)) {
        throw Refusal("FAILED_PRECONDITION",
                      label + " has left the yard. Return / Check In the trailer before transferring it.");
    }
    const std::string from_yard = trailer_yard_id(ctx, trailer);
    if (from_yard == destination->id) {
        throw Refusal(
            "FAILED_PRECONDITION",
            label + " is already in " + text_field(destination->fields, "name") + ". Choose another yard.");
    }
    auto from = leave_spot(ctx, trailer);
    trailer.fields["yardId"] = destination->id;
    ctx.tx.put(trailer);
    reconcile_visit(ctx, trailer,
                    VisitChange{.arrival_kind = kArrivedTransferred, .departure_kind = kDepartedTransferred});

    Map activity = trailer_activity(trailer);
    activity["yardId"] = destination->id;
    if (from) {
        activity["fromPositionId"] = from->id;
        activity["fromPositionName"] = text_field(from->fields, "name");
    }
    activity["oldValues"] = Map{{"yardId", from_yard}, {"yardName", yard_name_of(ctx, from_yard)}};
    activity["newValues"] =
        Map{{"yardId", destination->id}, {"yardName", text_field(destination->fields, "name")}};
    ctx.record_activity("TRAILER_TRANSFERRED", std::move(activity));
    on_trailer_left_yard(ctx, trailer, "transferred");
    return boost::json::object{{"trailerId", trailer.id}};
}

}  // namespace trellik::calls
