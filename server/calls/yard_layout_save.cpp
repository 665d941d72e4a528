// saveYardLayout: how the system owner stores a yard's layout. One callable,
// three forms, told apart by the fields sent:
//   - `yardId` + `backgroundFit`: how the yard's background images are fitted
//     to the canvas (`cover`, `contain` or `stretch`).
// Every form names records of the caller's organization only; a yard of
// another organization is treated exactly like a missing one.
#include "calls/fleet_records.hpp"
#include "calls/handlers.hpp"

namespace trellik::calls {
namespace {

constexpr const char* kYardNotFound = "This yard was not found. Refresh Trellik and try again.";

Document own_yard(CallContext& ctx, std::string_view yard_id) {
    auto yard = own_record(ctx, "yards", yard_id);
    if (!yard || !active_unless_false(yard->fields)) throw Refusal("NOT_FOUND", kYardNotFound);
    return *yard;
}

boost::json::value save_background_fit(CallContext& ctx) {
    Document yard = own_yard(ctx, ctx.text("yardId"));
    std::string fit = ctx.text("backgroundFit");
    std::string old_fit = text_field(yard.fields, "backgroundFit");
    yard.fields["backgroundFit"] = fit;
    ctx.tx.put(yard);
    Map activity{{"yardId", yard.id}, {"newValues", Map{{"backgroundFit", fit}, {"yardId", yard.id}}}};
    if (!old_fit.empty()) activity["oldValues"] = Map{{"backgroundFit", old_fit}, {"yardId", yard.id}};
    ctx.record_activity("YARD_BACKGROUND_FIT_UPDATED", std::move(activity));
    return boost::json::object{{"yardId", yard.id}, {"backgroundFit", fit}};
}

}  // namespace

boost::json::value save_yard_layout(CallContext& ctx) {
    if (ctx.has("backgroundFit")) {
        if (!ctx.has("yardId")) throw Refusal("INVALID_ARGUMENT", "Yard id is required.");
        return save_background_fit(ctx);
    }
    throw Refusal("INVALID_ARGUMENT", "Nothing to save: send the yard's positions or its background fit.");
}

}  // namespace trellik::calls
