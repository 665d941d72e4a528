// Helpers shared by the trailer operation callables (trailer_*.cpp): finding
// the caller's trailer, its active assignment, whether it has left the yard,
// which yard it belongs to, and taking it off its spot.
//
// The notions follow the page's own derived notions, so the server refuses
// exactly what the page would not offer:
// - active assignment: the record named by `activeAssignmentId` whose
//   `status` is exactly "active";
// - shipped out: an `activeAssignmentId`, no `positionId`, and an active
//   assignment that is missing, has no `shippedAt` field, or has it set;
// - a trailer's yard: its position's yard, else its `yardId`, else the
//   primary yard (the flagged one, else the only one).
#pragma once

#include <optional>
#include <string>

#include "calls/dock_status.hpp"
#include "calls/fleet_records.hpp"

namespace trellik::calls {

inline constexpr const char* kTrailerNotFound = "This trailer was not found. Refresh Trellik and try again.";

// "TR-104", or "This trailer" for a record without a number.
inline std::string unit_label(const Document& trailer) {
    std::string unit = text_field(trailer.fields, "unitNumber");
    return unit.empty() ? "This trailer" : unit;
}

// The caller's active trailer named by the request's `trailerId`; refuses a
// missing, foreign or removed one.
inline Document operated_trailer(CallContext& ctx) {
    auto trailer = own_record(ctx, "trailers", ctx.text("trailerId"));
    if (!trailer) throw Refusal("NOT_FOUND", kTrailerNotFound);
    if (!active_unless_false(trailer->fields))
        throw Refusal("FAILED_PRECONDITION", unit_label(*trailer) + " has been removed from the fleet.");
    return *trailer;
}

inline std::optional<Document> active_assignment(CallContext& ctx, const Document& trailer) {
    auto assignment = own_record(ctx, "trailerAssignments", text_field(trailer.fields, "activeAssignmentId"));
    if (!assignment || text_field(assignment->fields, "status") != "active") return std::nullopt;
    return assignment;
}

inline bool shipped_at_unset(const Document& assignment) {
    auto it = assignment.fields.find("shippedAt");
    if (it == assignment.fields.end()) return false;
    return it->second.is_null() || it->second == Value(std::string());
}

inline bool is_shipped_out(CallContext& ctx, const Document& trailer) {
    if (text_field(trailer.fields, "activeAssignmentId").empty()) return false;
    if (!text_field(trailer.fields, "positionId").empty()) return false;
    auto assignment = active_assignment(ctx, trailer);
    return !assignment || !shipped_at_unset(*assignment);
}

inline std::string primary_yard_id(CallContext& ctx) {
    std::string only;
    int count = 0;
    for (const auto& yard : ctx.tx.query_org_documents("yards", ctx.caller.org)) {
        if (!active_unless_false(yard.fields)) continue;
        auto flag = yard.fields.find("isPrimary");
        if (flag != yard.fields.end() && flag->second == Value(true)) return yard.id;
        only = yard.id;
        ++count;
    }
    return count == 1 ? only : std::string{};
}

// The trailer's yard as the page derives it; "" when it belongs to none.
inline std::string trailer_yard_id(CallContext& ctx, const Document& trailer) {
    if (auto position = own_record(ctx, "yardPositions", text_field(trailer.fields, "positionId"))) {
        return text_field(position->fields, "yardId");
    }
    std::string yard = text_field(trailer.fields, "yardId");
    return yard.empty() ? primary_yard_id(ctx) : yard;
}

// Takes the trailer off its spot: every position naming it as occupant is
// freed and its `positionId` dropped, while its `yardId` keeps the yard it
// stood in, so it stays listed there; a dock slot it stood there for is
// done. Returns the position it stood on, if any. The caller puts the
// trailer.
inline std::optional<Document> leave_spot(CallContext& ctx, Document& trailer) {
    std::string yard = trailer_yard_id(ctx, trailer);
    auto from = own_record(ctx, "yardPositions", text_field(trailer.fields, "positionId"));
    for (auto& position : ctx.tx.query_org_documents_where("yardPositions", ctx.caller.org,
                                                           "occupiedByTrailerId", trailer.id)) {
        position.fields.erase("occupiedByTrailerId");
        ctx.tx.put(position);
    }
    trailer.fields.erase("positionId");
    if (!yard.empty()) trailer.fields["yardId"] = yard;
    if (from) dock::on_trailer_left_position(ctx, trailer, *from);
    return from;
}

inline std::string yard_name_of(CallContext& ctx, std::string_view yard_id) {
    auto yard = own_record(ctx, "yards", yard_id);
    return yard ? text_field(yard->fields, "name") : std::string{};
}

// The activity fields that name the trailer.
inline Map trailer_activity(const Document& trailer) {
    return Map{{"trailerId", trailer.id}, {"trailerUnitNumber", text_field(trailer.fields, "unitNumber")}};
}

}  // namespace trellik::calls
