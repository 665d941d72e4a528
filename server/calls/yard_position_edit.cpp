// createYardPosition, renameYardPosition, changeYardPositionType and
// deleteYardPosition: the layout editor's changes to single positions, each
// with its activity record.
//
// Names are unique within a yard (compared without case and surrounding
// space). A new space of a parking row carries the row's id, name and order;
// a row holds at most kMaxRowSpaces spaces. A position a trailer stands on is
// never deleted, so no trailer is left naming a missing spot. A position that
// becomes a dock leaves its parking row, since only parking spots form rows.
#include "calls/handlers.hpp"
#include "calls/yard_layout_records.hpp"

namespace trellik::calls {
namespace {

// Reads a number straight from the call's input. A missing field and a field that is not a number
// both come back as 0, so neither is an error here; checked_geometry still sees the value before
// it is stored.
double input_number(CallContext& ctx, std::string_view name) {
    const boost::json::value* v = ctx.input.if_contains(name);
    return v && v->is_number() ? v->to_number<double>() : 0;
}

}  // namespace

// Every check that can refuse comes before the put, so a refused call stores no position and
// records no activity. The row inputs go together: a row id needs the type parking, a row name and
// a row order, while a row name or order without a row id is refused.
boost::json::value create_yard_position(CallContext& ctx) {
    Document yard = own_active_yard(ctx, ctx.text("yardId"));
    std::string name = ctx.text("name");
    std::string type = ctx.text("type");
    Map fields{{"organizationId", ctx.caller.org}, {"yardId", yard.id}, {"name", name}, {"type", type}};
    // Each key of the list is read, checked and stored in the same way, so a key added to
    // kGeometryFields needs no further line here.
    for (const char* key : kGeometryFields) {
        fields[key] = number_value(checked_geometry(key, input_number(ctx, key), geometry_label(key)));
    }

    std::string row_id = ctx.text("rowId");
    Map new_values{
        {"name", name}, {"type", type}, {"yardId", yard.id}, {"yardName", text_field(yard.fields, "name")}};
    if (!row_id.empty()) {
        if (type != "parking")
            throw Refusal("INVALID_ARGUMENT", "Only parking positions can be added to a parking row.");
        std::string row_name = ctx.text("rowName");
        if (row_name.empty())
            throw Refusal("INVALID_ARGUMENT", "Row name is required for a space of a parking row.");
        size_t members = 0;
        // The size of the row is counted from the yard's positions that carry its id, each match
        // adding 1. With kMaxRowSpaces - 1 members the new space still fits; with kMaxRowSpaces it
        // is refused.
        for (const auto& other : positions_of_yard(ctx, yard.id))
            members += text_field(other.fields, "rowId") == row_id;
        if (members >= kMaxRowSpaces) {
            throw Refusal("FAILED_PRECONDITION",
                          "A parking row holds at most " + std::to_string(kMaxRowSpaces) + " spaces.");
        }
        fields["rowId"] = row_id;
        fields["rowName"] = row_name;
        const boost::json::value* order = ctx.input.if_contains("rowOrder");
        // The tests run left to right, so as_int64 is reached only for a value that is present and
        // held as a whole number. Orders count from 0, so the last valid one is kMaxRowSpaces - 1.
        if (!order || !order->is_int64() || order->as_int64() < 0 ||
            order->as_int64() >= int64_t(kMaxRowSpaces)) {
            throw Refusal("INVALID_ARGUMENT", "Row order must be a whole number from 0 to 199.");
        }
        fields["rowOrder"] = order->as_int64();
        new_values["rowName"] = row_name;
    } else if (ctx.has("rowName") || ctx.has("rowOrder")) {
        // Without an id there is no row to join, so the call is refused rather than storing the
        // position and dropping the row name or order that was sent.
        throw Refusal("INVALID_ARGUMENT", "Row id is required for a space of a parking row.");
    }
    check_name_free(ctx, yard.id, name);

    Document position{"yardPositions", CallContext::new_id(), std::move(fields), 0, 0};
    ctx.tx.put(position);
    ctx.record_activity("YARD_POSITION_CREATED",
                        Map{{"yardId", yard.id}, {"newValues", std::move(new_values)}});
    return boost::json::object{{"positionId", position.id}, {"id", position.id}};
}

// Only the name changes: the fields of a parking row stay in the document, so a renamed space
// keeps its row and its place in it. The old name is copied out before it is overwritten because
// the activity record needs both.
boost::json::value rename_yard_position(CallContext& ctx) {
    Document position = own_position(ctx, ctx.text("positionId"));
    std::string yard_id = text_field(position.fields, "yardId");
    std::string old_name = text_field(position.fields, "name");
    std::string new_name = ctx.text("newName");
    // Unlike in create_yard_position, the check also gets the position's own id, so the spot being
    // renamed can be told apart from the others that hold names in the yard.
    check_name_free(ctx, yard_id, new_name, position.id);
    position.fields["name"] = new_name;
    ctx.tx.put(position);
    ctx.record_activity("YARD_POSITION_RENAMED",
                        Map{{"yardId", yard_id},
                            {"oldValues", Map{{"name", old_name}, {"yardId", yard_id}}},
                            {"newValues", Map{{"name", new_name}, {"yardId", yard_id}}}});
    return boost::json::object{{"positionId", position.id}, {"name", new_name}};
}

// The old type is read before the field is overwritten, since the activity record shows both. The
// type and the row fields change in one document and are stored by one put.
boost::json::value change_yard_position_type(CallContext& ctx) {
    Document position = own_position(ctx, ctx.text("positionId"));
    std::string yard_id = text_field(position.fields, "yardId");
    std::string name = text_field(position.fields, "name");
    std::string old_type = text_field(position.fields, "type");
    std::string new_type = ctx.text("newType");
    position.fields["type"] = new_type;
    // This must come before the put, or the stored dock would still carry its row. A change from
    // parking to parking keeps the row.
    if (new_type != "parking") leave_row(position.fields);
    ctx.tx.put(position);
    Map old_values{{"name", name}, {"yardId", yard_id}};
    // A position stored without a type gets no type entry in the old values, rather than an empty
    // one. The delete below does the same.
    if (!old_type.empty()) old_values["type"] = old_type;
    ctx.record_activity("YARD_POSITION_TYPE_CHANGED",
                        Map{{"yardId", yard_id},
                            {"oldValues", std::move(old_values)},
                            {"newValues", Map{{"name", name}, {"type", new_type}, {"yardId", yard_id}}}});
    return boost::json::object{{"positionId", position.id}, {"type", new_type}};
}

boost::json::value delete_yard_position(CallContext& ctx) {
    Document position = own_position(ctx, ctx.text("positionId"));
    std::string label = position_label(position);
    // The occupancy check stands before the remove, so a refusal leaves the position in place and
    // records no activity.
    if (position_occupied(ctx, position)) {
        throw Refusal("FAILED_PRECONDITION",
                      label + " cannot be deleted because it is occupied. Move its trailer first.");
    }
    std::string yard_id = text_field(position.fields, "yardId");
    ctx.tx.remove("yardPositions", position.id);
    // The old values come from the copy read at the start, which still holds the name and type
    // after the remove.
    Map old_values{{"name", text_field(position.fields, "name")}, {"yardId", yard_id}};
    if (auto type = text_field(position.fields, "type"); !type.empty()) old_values["type"] = type;
    ctx.record_activity("YARD_POSITION_DELETED",
                        Map{{"yardId", yard_id}, {"oldValues", std::move(old_values)}});
    return boost::json::object{{"positionId", position.id}};
}

}  // namespace trellik::calls
