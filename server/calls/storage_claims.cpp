// syncStorageClaims: stores the caller's organization, role and readable
// background layers on the account, so every ID token minted afterwards (the
// page forces a refresh right after this call) carries them. Storage access
// itself is decided from the live profile on each request.
#include <boost/json/serialize.hpp>

#include "calls/handlers.hpp"

namespace trellik::calls {

boost::json::value sync_storage_claims(CallContext& ctx) {
    boost::json::array layers;
    for (const auto& layer : background_layers_for(ctx.caller.normalized_role)) layers.emplace_back(layer);
    boost::json::object claims{
        {"organizationId", ctx.caller.org}, {"role", ctx.caller.role}, {"backgroundLayers", layers}};
    ctx.tx.set_account_claims(ctx.caller.uid, boost::json::serialize(claims));
    return claims;
}

}  // namespace trellik::calls
