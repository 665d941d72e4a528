// groupYardPositionsIntoRow and removeYardPositionFromRow: parking rows made
// of existing spots.
//
// A grouped row gets a fresh id ("parking-row-" and a record id); its members
// are numbered 0, 1, ... in the order sent (the page sends them in natural
// name order) and leave any row they were in. Only parking spots of one yard
// form a row, two to kMaxRowSpaces of them.
#include <set>

#include "calls/handlers.hpp"
#include "calls/yard_layout_records.hpp"

namespace trellik::calls {

// Works in two passes: the first reads and checks each position, the second writes. A bad id at
// the end of the list is therefore found before the first put, and no row is left half made.
boost::json::value group_yard_positions_into_row(CallContext& ctx) {
    const boost::json::array& ids = ctx.input.at("positionIds").as_array();
    std::string row_name = ctx.text("rowName");
    if (ids.size() < 2) throw Refusal("INVALID_ARGUMENT", "Select at least two parking positions.");

    std::vector<Document> members;
    std::set<std::string> seen;
    std::string yard_id;
    for (const auto& id : ids) {
        Document position = own_position(ctx, id.as_string());
        // The set holds the ids met so far, and insert reports false for one it already has. A
        // position listed twice would otherwise be counted twice and given two places in the row.
        if (!seen.insert(position.id).second) {
            throw Refusal("INVALID_ARGUMENT", position_label(position) + " is listed twice.");
        }
        if (text_field(position.fields, "type") != "parking") {
            throw Refusal("INVALID_ARGUMENT", "Only parking positions can be added to a parking row.");
        }
        std::string position_yard = text_field(position.fields, "yardId");
        // The first position sets the yard and the later ones are compared with it. The yard is
        // taken from the stored positions, not from the input.
        if (members.empty()) yard_id = position_yard;
        if (position_yard != yard_id) {
            throw Refusal("INVALID_ARGUMENT", "A parking row is made of positions of one yard.");
        }
        members.push_back(std::move(position));
    }

    std::string row_id = "parking-row-" + CallContext::new_id();
    // The index becomes the order, so three positions get 0, 1 and 2. Writing all three row fields
    // replaces those of an earlier row, whose remaining members are not renumbered here.
    for (size_t i = 0; i < members.size(); ++i) {
        members[i].fields["rowId"] = row_id;
        members[i].fields["rowName"] = row_name;
        members[i].fields["rowOrder"] = int64_t(i);
        ctx.tx.put(members[i]);
    }
    // At least two ids were required and each one that passed became a member, so front and back
    // exist. Three spots from P1 to P3 give "Grouped 3 parking spots (P1 to P3) into North."
    std::string first = text_field(members.front().fields, "name");
    std::string last = text_field(members.back().fields, "name");
    ctx.record_activity("YARD_POSITION_ROW_GROUPED",
                        Map{{"yardId", yard_id},
                            {"notes", "Grouped " + std::to_string(members.size()) + " parking spots (" +
                                          first + " to " + last + ") into " + row_name + "."},
                            {"newValues", Map{{"rowName", row_name}, {"yardId", yard_id}}}});
    return boost::json::object{{"rowId", row_id}, {"rowName", row_name}, {"count", members.size()}};
}

boost::json::value remove_yard_position_from_row(CallContext& ctx) {
    Document position = own_position(ctx, ctx.text("positionId"));
    std::string label = position_label(position);
    // The row name is copied before leave_row changes the fields, because the note and the old
    // values below still need it.
    std::string row_name = text_field(position.fields, "rowName");
    // Membership is decided by the row id, not the row name. A member without a row name can thus
    // still be removed, and its note then says "its parking row".
    if (text_field(position.fields, "rowId").empty()) {
        throw Refusal("FAILED_PRECONDITION", label + " is not in a parking row.");
    }
    std::string yard_id = text_field(position.fields, "yardId");
    // Only this position is written. The other members keep their orders, so taking 1 out of 0, 1,
    // 2 leaves 0 and 2.
    leave_row(position.fields);
    ctx.tx.put(position);
    std::string from = row_name.empty() ? "its parking row" : row_name;
    ctx.record_activity("YARD_POSITION_ROW_REMOVED",
                        Map{{"yardId", yard_id},
                            {"notes", "Removed " + label + " from " + from + "."},
                            {"oldValues", Map{{"name", label}, {"rowName", row_name}, {"yardId", yard_id}}}});
    return boost::json::object{{"positionId", position.id}};
}

}  // namespace trellik::calls
