// Record helpers shared by the yard layout callables (saveYardLayout and the
// position and row callables).
//
// Geometry is in canvas units (layoutX, layoutY, layoutWidth, layoutHeight)
// and degrees clockwise (layoutRotation). Every number is finite and within
// kGeometryLimit of zero, and sizes are at least 1, so a stored layout can
// always be drawn; whole numbers are stored as integers, fractions (the row
// spacing tool leaves them) as they are.
//
// Position names are unique within a yard, compared as users read them
// (fold_case); a trailer is never left naming a position that no longer
// exists.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "calls/fleet_records.hpp"

namespace trellik::calls {

inline constexpr double kGeometryLimit = 100000;
inline constexpr size_t kMaxRowSpaces = 200;

inline constexpr const char* kYardNotFound = "This yard was not found. Refresh Trellik and try again.";
inline constexpr const char* kPositionNotFound =
    "This yard position was not found. Refresh Trellik and try again.";

inline constexpr const char* kGeometryFields[] = {"layoutX", "layoutY", "layoutWidth", "layoutHeight",
                                                  "layoutRotation"};

// The caller's organization's yard that still counts, or a NOT_FOUND refusal.
inline Document own_active_yard(CallContext& ctx, std::string_view yard_id) {
    auto yard = own_record(ctx, "yards", yard_id);
    if (!yard || !active_unless_false(yard->fields)) throw Refusal("NOT_FOUND", kYardNotFound);
    return *yard;
}

inline Document own_position(CallContext& ctx, std::string_view position_id) {
    auto position = own_record(ctx, "yardPositions", position_id);
    if (!position) throw Refusal("NOT_FOUND", kPositionNotFound);
    return *position;
}

// A whole number as an integer value, anything else as a double.
inline Value number_value(double v) {
    if (v == std::floor(v) && std::fabs(v) < 9.0e15) return Value(int64_t(v));
    return Value(v);
}

// Checks one geometry number; `what` names it in the refusal.
inline double checked_geometry(std::string_view field, double v, const std::string& what) {
    bool size = field == "layoutWidth" || field == "layoutHeight";
    if (!std::isfinite(v) || std::fabs(v) > kGeometryLimit || (size && v < 1)) {
        std::string range = size ? "between 1 and 100000" : "between -100000 and 100000";
        throw Refusal("INVALID_ARGUMENT", what + " must be a number " + range + ".");
    }
    return v;
}

inline std::string geometry_label(std::string_view field) {
    if (field == "layoutX") return "Layout X";
    if (field == "layoutY") return "Layout Y";
    if (field == "layoutWidth") return "Layout width";
    if (field == "layoutHeight") return "Layout height";
    return "Layout rotation";
}

// Positions of `yard_id` in the caller's organization, in id order.
inline std::vector<Document> positions_of_yard(CallContext& ctx, std::string_view yard_id) {
    return ctx.tx.query_org_documents_where("yardPositions", ctx.caller.org, "yardId", yard_id);
}

// Refuses a name that another position of the yard already carries.
inline void check_name_free(CallContext& ctx, std::string_view yard_id, std::string_view name,
                            std::string_view except_id = {}) {
    std::string folded = fold_case(name);
    for (const auto& other : positions_of_yard(ctx, yard_id)) {
        if (other.id != except_id && fold_case(text_field(other.fields, "name")) == folded) {
            throw Refusal("ALREADY_EXISTS",
                          "A position named " + std::string(name) + " already exists in this yard.");
        }
    }
}

// Whether a trailer stands on the position: its own mark, or a trailer that
// still names it.
inline bool position_occupied(CallContext& ctx, const Document& position) {
    if (!text_field(position.fields, "occupiedByTrailerId").empty()) return true;
    for (const auto& trailer :
         ctx.tx.query_org_documents_where("trailers", ctx.caller.org, "positionId", position.id)) {
        if (active_unless_false(trailer.fields)) return true;
    }
    return false;
}

inline std::string position_label(const Document& position) {
    std::string name = text_field(position.fields, "name");
    return name.empty() ? "This position" : name;
}

inline void leave_row(Map& fields) {
    fields.erase("rowId");
    fields.erase("rowName");
    fields.erase("rowOrder");
}

}  // namespace trellik::calls
