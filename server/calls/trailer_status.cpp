// changeTrailerLoadStatus, markTrailerAvailable and updateTrailerNotes: the
// changes a trailer card makes without moving the trailer.
//
// - changeTrailerLoadStatus sets `status` and `loadStatus` to the chosen value
//   ("empty" or "loaded"), and the active assignment's `loadStatus` with them,
//   so the card's "Load:" line and the map agree.
// - markTrailerAvailable sets `status` to "available" and `loadStatus` to
//   "empty" (an available trailer carries no load); it is refused while the
//   trailer has an assignment, which must be returned first.
// - updateTrailerNotes replaces the trailer's notes only when the caller's
//   `previousNotes` still equal the notes as stored (the trailer's own notes,
//   else its active assignment's): when someone else saved first, the save is
//   refused and nobody's notes are lost.
#include "calls/handlers.hpp"
#include "calls/trailer_records.hpp"

namespace trellik::calls {

boost::json::value change_trailer_load_status(CallContext& ctx) {
    Document trailer = operated_trailer(ctx);
    const std::string load = ctx.text("loadStatus");
    if (is_shipped_out(ctx, trailer)) {
        throw Refusal("FAILED_PRECONDITION",
                      unit_label(trailer) + " has left the yard. Return / Check In the trailer first.");
    }
    trailer.fields["status"] = load;
    trailer.fields["loadStatus"] = load;
    if (auto assignment = active_assignment(ctx, trailer)) {
        assignment->fields["loadStatus"] = load;
        ctx.tx.put(*assignment);
    }
    Map activity = trailer_activity(trailer);
    activity["newValues"] = Map{{"loadStatus", load}};
    if (auto yard = trailer_yard_id(ctx, trailer); !yard.empty()) activity["yardId"] = yard;
    ctx.tx.put(trailer);
    ctx.record_activity(load == "loaded" ? "TRAILER_MARKED_LOADED" : "TRAILER_MARKED_EMPTY",
                        std::move(activity));
    return boost::json::object{{"trailerId", trailer.id}};
}

boost::json::value mark_trailer_available(CallContext& ctx) {
    Document trailer = operated_trailer(ctx);
    if (!text_field(trailer.fields, "activeAssignmentId").empty()) {
        throw Refusal("FAILED_PRECONDITION", "Return / Check In the trailer before marking it available.");
    }
    trailer.fields["status"] = "available";
    trailer.fields["loadStatus"] = "empty";
    Map activity = trailer_activity(trailer);
    activity["newValues"] = Map{{"loadStatus", "empty"}};
    if (auto yard = trailer_yard_id(ctx, trailer); !yard.empty()) activity["yardId"] = yard;
    ctx.tx.put(trailer);
    ctx.record_activity("TRAILER_MARKED_AVAILABLE", std::move(activity));
    return boost::json::object{{"trailerId", trailer.id}};
}

boost::json::value update_trailer_notes(CallContext& ctx) {
    if (!ctx.has("notes")) throw Refusal("INVALID_ARGUMENT", "Notes are required.");
    if (!ctx.has("previousNotes")) throw Refusal("INVALID_ARGUMENT", "Previous notes are required.");
    Document trailer = operated_trailer(ctx);
    std::string stored;
    auto own = trailer.fields.find("notes");
    if (own != trailer.fields.end() && !own->second.is_null()) {
        stored = text_field(trailer.fields, "notes");
    } else if (auto assignment = active_assignment(ctx, trailer)) {
        stored = text_field(assignment->fields, "notes");
    }
    if (stored != ctx.text("previousNotes")) {
        throw Refusal("ABORTED", "Someone else saved notes for " + unit_label(trailer) +
                                     " first. Copy your text, reopen Trellik to see their notes, then save "
                                     "again.");
    }
    trailer.fields["notes"] = ctx.text("notes");
    trailer.fields["notesUpdatedAt"] = Timestamp::from_us(ctx.now_us);
    trailer.fields["notesUpdatedBy"] = ctx.caller.uid;
    Map activity = trailer_activity(trailer);
    if (auto yard = trailer_yard_id(ctx, trailer); !yard.empty()) activity["yardId"] = yard;
    ctx.tx.put(trailer);
    ctx.record_activity("TRAILER_NOTES_UPDATED", std::move(activity));
    return boost::json::object{{"trailerId", trailer.id}};
}

}  // namespace trellik::calls
