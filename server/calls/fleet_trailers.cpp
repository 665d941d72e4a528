// createTrailer and removeTrailer: the fleet register of the Trailer List tab.
//
// A new trailer starts active and `available`, with no position, in the yard
// the page sends (none when the organization has no yard yet). Unit numbers
// identify trailers in every message and report, so two active trailers of
// one organization never share one (compared without case).
//
// Removal is soft, so assignments and activity records can still name the
// trailer. It keeps the consistency rules: every position that names the
// trailer as its occupant is freed, every open assignment of the trailer is
// closed, and the trailer keeps neither a position nor an active assignment.
// The trailer remembers the yard it stood in.
#include <algorithm>

#include "calls/dock_status.hpp"
#include "calls/fleet_records.hpp"
#include "calls/handlers.hpp"
#include "calls/yard_tasks.hpp"
#include "calls/yard_visits.hpp"

namespace trellik::calls {
namespace {

bool is_year(std::string_view year) {
    if (year.empty()) return true;
    if (year.size() != 4) return false;
    for (char c : year) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The bare "TR-" that the add form starts with, which names no trailer.
bool is_bare_prefix(std::string_view unit) { return fold_case(unit) == "tr-"; }

std::string yard_name(CallContext& ctx, std::string_view yard_id) {
    auto yard = own_record(ctx, "yards", yard_id);
    return yard ? text_field(yard->fields, "name") : std::string{};
}

}  // namespace

boost::json::value create_trailer(CallContext& ctx) {
    std::string unit = ctx.text("unitNumber");
    std::string year = ctx.text("year");
    std::string yard_id = ctx.text("yardId");
    if (is_bare_prefix(unit)) throw Refusal("INVALID_ARGUMENT", "Enter the trailer number after TR-.");
    if (!is_year(year)) throw Refusal("INVALID_ARGUMENT", "Year must be empty or four digits.");

    std::string yard_label;
    if (!yard_id.empty()) {
        auto yard = own_record(ctx, "yards", yard_id);
        if (!yard || !active_unless_false(yard->fields)) {
            throw Refusal("NOT_FOUND", "The selected yard was not found. Choose a yard and try again.");
        }
        yard_label = text_field(yard->fields, "name");
    }
    if (value_taken(ctx, "trailers", "unitNumber", unit, active_unless_false)) {
        throw Refusal("ALREADY_EXISTS", "A trailer numbered " + unit + " already exists.");
    }

    Document trailer;
    trailer.collection = "trailers";
    trailer.id = CallContext::new_id();
    trailer.fields = Map{{"organizationId", ctx.caller.org},
                         {"unitNumber", unit},
                         {"type", ctx.text("type")},
                         {"year", year},
                         {"make", ctx.text("make")},
                         {"model", ctx.text("model")},
                         {"status", "available"},
                         {"loadStatus", "empty"},
                         {"active", true},
                         {"createdAt", Timestamp::from_us(ctx.now_us)},
                         {"createdBy", ctx.caller.uid}};
    Map activity{{"trailerId", trailer.id}, {"trailerUnitNumber", unit}};
    Map new_values;
    if (!ctx.text("type").empty()) new_values["type"] = ctx.text("type");
    if (!yard_id.empty()) {
        trailer.fields["yardId"] = yard_id;
        activity["yardId"] = yard_id;
        new_values["yardId"] = yard_id;
        new_values["yardName"] = yard_label;
    }
    if (!new_values.empty()) activity["newValues"] = std::move(new_values);
    ctx.tx.put(trailer);
    reconcile_visit(ctx, trailer, VisitChange{.arrival_kind = kArrivedAdded});
    ctx.record_activity("TRAILER_CREATED", std::move(activity));
    return boost::json::object{{"trailerId", trailer.id}, {"id", trailer.id}};
}

boost::json::value remove_trailer(CallContext& ctx) {
    auto trailer = own_record(ctx, "trailers", ctx.text("trailerId"));
    if (!trailer) throw Refusal("NOT_FOUND", "This trailer was not found. Refresh Trellik and try again.");
    Map& fields = trailer->fields;
    std::string unit = text_field(fields, "unitNumber");
    std::string label = unit.empty() ? "This trailer" : unit;
    if (!active_unless_false(fields))
        throw Refusal("FAILED_PRECONDITION", label + " has already been removed.");

    Map activity{{"trailerId", trailer->id}, {"trailerUnitNumber", unit}};
    std::string position_id = text_field(fields, "positionId");
    std::string yard_id = text_field(fields, "yardId");
    // The trailer's own spot is usually among those it occupies: read once.
    std::optional<Document> own_position;
    for (auto& position : ctx.tx.query_org_documents_where("yardPositions", ctx.caller.org,
                                                           "occupiedByTrailerId", trailer->id)) {
        position.fields.erase("occupiedByTrailerId");
        ctx.tx.put(position);
        if (position.id == position_id) own_position = std::move(position);
    }
    if (!own_position) own_position = own_record(ctx, "yardPositions", position_id);
    if (own_position) dock::on_trailer_left_position(ctx, *trailer, *own_position);
    if (const auto& position = own_position) {
        activity["fromPositionId"] = position_id;
        activity["fromPositionName"] = text_field(position->fields, "name");
        if (auto position_yard = text_field(position->fields, "yardId"); !position_yard.empty()) {
            yard_id = position_yard;
        }
    }

    std::string assignment_id = text_field(fields, "activeAssignmentId");
    std::string customer_id;
    auto assignments =
        ctx.tx.query_org_documents_where("trailerAssignments", ctx.caller.org, "trailerId", trailer->id);
    bool named_found = std::any_of(assignments.begin(), assignments.end(),
                                   [&](const Document& a) { return a.id == assignment_id; });
    if (!named_found) {
        if (auto named = own_record(ctx, "trailerAssignments", assignment_id)) assignments.push_back(*named);
    }
    for (auto& assignment : assignments) {
        if (text_field(assignment.fields, "status") != "active") continue;
        assignment.fields["status"] = "ended";
        assignment.fields["endedAt"] = Timestamp::from_us(ctx.now_us);
        assignment.fields["endedBy"] = ctx.caller.uid;
        assignment.fields["endReason"] = "trailer_removed";
        ctx.tx.put(assignment);
        if (customer_id.empty() || assignment.id == assignment_id) {
            customer_id = text_field(assignment.fields, "assignedCustomerId");
        }
    }
    if (auto customer = own_record(ctx, "customers", customer_id)) {
        activity["customerId"] = customer_id;
        activity["customerName"] = text_field(customer->fields, "name");
    }

    fields.erase("positionId");
    fields.erase("activeAssignmentId");
    if (!yard_id.empty()) {
        fields["yardId"] = yard_id;
        activity["yardId"] = yard_id;
        activity["oldValues"] = Map{{"yardId", yard_id}, {"yardName", yard_name(ctx, yard_id)}};
    }
    fields["active"] = false;
    fields["removedAt"] = Timestamp::from_us(ctx.now_us);
    fields["removedBy"] = ctx.caller.uid;
    ctx.tx.put(*trailer);
    reconcile_visit(ctx, *trailer, VisitChange{.departure_kind = kDepartedRemoved});
    ctx.record_activity("TRAILER_REMOVED", std::move(activity));
    on_trailer_left_yard(ctx, *trailer, "removed");
    return boost::json::object{{"trailerId", trailer->id}};
}

}  // namespace trellik::calls
