// Runs one callable: identity, organization, device session and capability
// checks, input validation, then the handler inside one transaction that
// commits only when the handler succeeds. Internal failures are logged and
// answered with a generic message; no internal detail reaches the client.
#include "calls/calls_service.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "calls/registry.hpp"
#include "tools/clock.hpp"
#include "tools/log.hpp"

namespace trellik {
namespace {

namespace json = boost::json;

// The HTTP code is derived from the status name, so the code and the body's status cannot
// disagree: "NOT_FOUND" goes out as 404 with the same name inside the error object.
HttpResponse call_error(std::string_view status, std::string_view message) {
    json::object error{{"status", status}, {"message", message}};
    return HttpResponse{http_status_of(status),
                        "application/json; charset=utf-8",
                        {},
                        json::serialize(json::object{{"error", error}})};
}

// A failed admission check comes back as a response through `refused`, while exceptions from
// validation, the prepare step, the handler or the store pass through to handle_call, which turns
// them into answers or rethrows them.
HttpResponse run(Services& services, const CallableDef& def, const json::value& data, std::string_view token,
                 std::string_view client_address) {
    std::optional<HttpResponse> refused;
    // The first failing check decides the message, and the null check must stay first because the
    // later branches dereference the caller. Someone with a one-time password and no open device
    // session is told to choose a new password, not to use an approved device.
    auto admit = [&](const std::optional<Caller>& caller) {
        if (!caller) {
            refused = call_error("UNAUTHENTICATED", "Sign in to continue.");
        } else if (!caller->has_profile) {
            refused = call_error("PERMISSION_DENIED", "Your account does not have a Trellik profile.");
        } else if (caller->password_change_required && !callable_before_new_password(def.name)) {
            refused = call_error("PERMISSION_DENIED", "Choose a new password before you continue.");
        } else if (def.needs_device_session && !caller->device_session_open) {
            refused =
                call_error("PERMISSION_DENIED",
                           "Device access could not be verified. Open Trellik again on an approved device.");
        } else if (!has_capability(caller->normalized_role, def.capability)) {
            refused = call_error("PERMISSION_DENIED", def.denied_message);
        }
        return !refused;
    };
    json::value prepared;
    if (def.prepare) {
        // The same checks as below, then the slow part outside any write
        // transaction; the handler's own transaction checks everything again.
        auto tx = services.store->read();
        auto caller = resolve_caller(services, *tx, token);
        if (!admit(caller)) return std::move(*refused);
        auto input = validate_input(data, def.input);
        // Ends the read before the slow step, so no transaction stays open while it works;
        // `caller` and `input` are locals that outlive it.
        tx.reset();
        prepared = def.prepare(PrepareContext{services, *caller, input, client_address});
    }
    json::value result;
    auto body = [&](Tx& tx) {
        // Resolved again even after a prepare step, since the account, role or device session may
        // have changed while that step ran.
        auto caller = resolve_caller(services, tx, token);
        // False tells write_with not to commit; the reason travels out in `refused`.
        if (!admit(caller)) return false;
        CallContext ctx(services, tx, *caller, validate_input(data, def.input), now_us());
        // Stays a JSON null for callables without a prepare step.
        ctx.prepared = prepared;
        ctx.client_address = std::string(client_address);
        result = def.handler(ctx);
        return def.writes;
    };
    if (def.writes) {
        services.store->write_with(body);
    } else {
        // The temporary transaction lives until the end of this full expression, so it covers the
        // whole handler run; the returned bool has no use here.
        body(*services.store->read());
    }
    if (refused) return std::move(*refused);
    return HttpResponse{
        200, "application/json; charset=utf-8", {}, json::serialize(json::object{{"result", result}})};
}

}  // namespace

// Several names share a code, so clients must read the status name to tell them apart. "INTERNAL"
// and any unlisted name fall through to 500.
int http_status_of(std::string_view status) {
    if (status == "INVALID_ARGUMENT" || status == "FAILED_PRECONDITION" || status == "OUT_OF_RANGE")
        return 400;
    if (status == "UNAUTHENTICATED") return 401;
    if (status == "PERMISSION_DENIED") return 403;
    if (status == "NOT_FOUND") return 404;
    if (status == "ALREADY_EXISTS" || status == "ABORTED") return 409;
    if (status == "RESOURCE_EXHAUSTED") return 429;
    if (status == "UNIMPLEMENTED") return 501;
    if (status == "UNAVAILABLE") return 503;
    return 500;
}

HttpResponse handle_call(Services& services, const HttpRequest& request, std::string_view path) {
    const std::string prefix = "/" + services.config.project_id + "/us-central1/";
    // substr clamps its length, so a path shorter than the prefix simply compares unequal. With
    // project "demo", "/demo/us-central1/abc" leaves the name "abc".
    if (path.substr(0, prefix.size()) != prefix)
        return call_error("NOT_FOUND", "This action does not exist.");
    std::string_view name = path.substr(prefix.size());
    const CallableDef* def = services.calls->find(name);
    if (!def) return call_error("NOT_FOUND", "This action does not exist.");
    if (request.method != "POST") return call_error("INVALID_ARGUMENT", "Actions are called with POST.");
    boost::system::error_code ec;
    auto body = json::parse(request.body, ec);
    if (ec || !body.is_object()) return call_error("INVALID_ARGUMENT", "The request is not valid JSON.");
    const json::value* data = body.as_object().if_contains("data");
    // Static, so the reference handed to run stays valid; a body without "data" is validated as
    // null input.
    static const json::value null_value;
    try {
        return run(services, *def, data ? *data : null_value, bearer_token(request), request.remote_address);
    } catch (const Refusal& refusal) {
        return call_error(refusal.status, refusal.what());
    } catch (const StoreUnavailable&) {
        // Handlers are tried in order, so this and the conflict case must stand before the
        // std::exception one, which would otherwise answer a passing condition with INTERNAL.
        throw;  // answered as unavailable by the router
    } catch (const TransactionConflict&) {
        throw;  // the router runs the request again
    } catch (const std::exception& e) {
        log::error("callable " + std::string(name) + " failed: " + e.what());
        return call_error("INTERNAL", "The server could not complete this request. Please try again.");
    }
}

}  // namespace trellik
