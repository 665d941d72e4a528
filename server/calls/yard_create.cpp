// createYard: adds a yard to the caller's organization. The first yard of an
// organization becomes its primary yard; later ones do not.
#include "calls/handlers.hpp"

namespace trellik::calls {

boost::json::value create_yard(CallContext& ctx) {
    std::string name = ctx.text("name");
    std::string address = ctx.text("address");
    bool has_active_yard = false;
    for (const auto& yard : ctx.tx.query_org_documents("yards", ctx.caller.org)) {
        auto active = yard.fields.find("active");
        if (active == yard.fields.end() || active->second != Value(false)) has_active_yard = true;
    }
    Document yard;
    yard.collection = "yards";
    yard.id = CallContext::new_id();
    yard.fields = Map{
        {"organizationId", ctx.caller.org}, {"name", name},   {"address", address},
        {"isPrimary", !has_active_yard},    {"active", true}, {"createdAt", Timestamp::from_us(ctx.now_us)},
        {"createdBy", ctx.caller.uid}};
    ctx.tx.put(yard);
    ctx.record_activity("YARD_CREATED",
                        Map{{"yardId", yard.id}, {"newValues", Map{{"name", name}, {"yardId", yard.id}}}});
    return boost::json::object{{"yardId", yard.id}, {"id", yard.id}};
}

}  // namespace trellik::calls
