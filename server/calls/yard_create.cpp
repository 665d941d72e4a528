// createYard: adds a yard to the caller's organization. The first yard of an
// organization becomes its primary yard; later ones do not. Two active yards
// never share a name (compared without case and surrounding white space), as
// for customers and trailers: the yard drop-down shows nothing else to tell
// them apart. A removed yard's name may be used again.
#include "calls/fleet_records.hpp"
#include "calls/handlers.hpp"
#include "calls/yard_visits.hpp"

namespace trellik::calls {

boost::json::value create_yard(CallContext& ctx) {
    std::string name = ctx.text("name");
    std::string address = ctx.text("address");
    bool has_active_yard = false;
    for (const auto& yard : ctx.tx.query_org_documents("yards", ctx.caller.org)) {
        if (!active_unless_false(yard.fields)) continue;
        has_active_yard = true;
        if (fold_case(text_field(yard.fields, "name")) == fold_case(name)) {
            throw Refusal("ALREADY_EXISTS", "A yard named " + name + " already exists.");
        }
    }
    Document yard;
    yard.collection = "yards";
    yard.id = CallContext::new_id();
    yard.fields = Map{
        {"organizationId", ctx.caller.org}, {"name", name},   {"address", address},
        {"isPrimary", !has_active_yard},    {"active", true}, {"createdAt", Timestamp::from_us(ctx.now_us)},
        {"createdBy", ctx.caller.uid}};
    ctx.tx.put(yard);
    // Trailers of no yard belong to the first yard from now on: their visits open here.
    if (!has_active_yard) {
        for (const auto& trailer : ctx.tx.query_org_documents("trailers", ctx.caller.org)) {
            if (text_field(trailer.fields, "yardId").empty() &&
                text_field(trailer.fields, "positionId").empty())
                reconcile_visit(ctx, trailer, VisitChange{.arrival_kind = kArrivedAdded});
        }
    }
    ctx.record_activity("YARD_CREATED",
                        Map{{"yardId", yard.id}, {"newValues", Map{{"name", name}, {"yardId", yard.id}}}});
    return boost::json::object{{"yardId", yard.id}, {"id", yard.id}};
}

}  // namespace trellik::calls
