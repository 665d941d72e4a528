// Routing. Paths of the four services do not overlap: /identitytoolkit… and
// /securetoken… (sign-in), /v1/projects/… (documents), /v0/b/… (files) and
// /{project}/{region}/{name} (callables); /healthz and /readyz are for load
// balancers and service managers; /live/v1/changes is the live change feed.
#include "http/app.hpp"

#include <algorithm>

#include "auth/auth_service.hpp"
#include "calls/calls_service.hpp"
#include "calls/registry.hpp"
#include "docs/docs_service.hpp"
#include "files/files_service.hpp"
#include "files/page_files.hpp"
#include "http/cors.hpp"
#include "live/live_endpoint.hpp"
#include "tools/encoding.hpp"
#include "tools/log.hpp"

namespace trellik {
namespace {

// substr clamps to the length of `s`, so a string shorter than the prefix compares unequal and
// nothing throws.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Liveness: the process answers. Readiness: it can also reach its database,
// so a load balancer sends it requests.
HttpResponse health(Services& services, std::string_view path) {
    // The value read is dropped: what matters is that a failing read throws, which handle_request
    // turns into an error answer.
    if (path == "/readyz") services.store->read()->get_meta("schema");
    return HttpResponse{200, "application/json; charset=utf-8", {}, R"({"status":"ok"})"};
}

// The first match wins, so the order matters. The callable test comes last because it only counts
// slashes: "/v0/b/x" has three as well and would be taken for a callable if it were tried earlier.
HttpResponse route(Services& services, const HttpRequest& request) {
    std::string_view path = target_path(request.target);
    if ((path == "/healthz" || path == "/readyz") && request.method == "GET") return health(services, path);
    if (services.page && is_page_path(path))
        return services.page->answer(request, services.config.allowed_origins);
    if (starts_with(path, "/identitytoolkit.googleapis.com/") ||
        starts_with(path, "/securetoken.googleapis.com/")) {
        return handle_auth(services, request, path);
    }
    if (starts_with(path, "/v1/projects/")) return handle_docs(services, request, path);
    if (starts_with(path, "/v0/b/")) return handle_files(services, request, path);
    if (path == kLiveChangesPath) return handle_live_changes(services, request);
    // Exactly three slashes, as in "/project/region/name"; a longer or shorter path falls through
    // to the 404.
    if (path.size() > 1 && std::count(path.begin(), path.end(), '/') == 3)
        return handle_call(services, request, path);
    return HttpResponse{
        404, "application/json; charset=utf-8", {}, R"({"error":{"code":404,"message":"Not found."}})"};
}

}  // namespace

// Follows the same order as route(), uploads before callables, so that "/v0/b/x" gets the upload
// limit. Methods other than POST get the JSON limit on every path.
size_t body_limit_for(const Services& services, std::string_view method, std::string_view target) {
    const ServerConfig& config = services.config;
    std::string_view path = target_path(target);
    if (method == "POST" && starts_with(path, "/v0/b/")) return config.upload_body_limit;
    if (method == "POST" && services.calls && path.size() > 1 &&
        std::count(path.begin(), path.end(), '/') == 3) {
        // The name is what follows the last slash: "/p/r/save" looks up "save". An unknown name,
        // or a callable whose own limit is zero, falls back to the JSON limit.
        const CallableDef* def = services.calls->find(path.substr(path.rfind('/') + 1));
        if (def && def->body_limit) return def->body_limit;
    }
    return config.json_body_limit;
}

// This answer does not pass through handle_request, so the CORS headers are added here.
HttpResponse hashing_pool_busy(Services& services, const HttpRequest& request) {
    HttpResponse response = sign_in_busy(request);
    add_cors_headers(services.config, request, response);
    return response;
}

// The same method and prefix test as the upload case in body_limit_for; the two must change
// together, or a spooled body would be held to the JSON limit.
bool spools_body(const HttpRequest& head) {
    return head.method == "POST" && starts_with(target_path(head.target), "/v0/b/");
}

std::shared_ptr<BodySink> open_body_sink(Services& services, const HttpRequest& head) {
    if (!spools_body(head)) return nullptr;
    return open_upload_spool(services, head);
}

// An empty result lets the request go on. A refusal given here ends the request before
// handle_request sees it, which is why the origin check and the CORS headers are repeated.
std::optional<HttpResponse> screen_request(Services& services, const HttpRequest& head) {
    if (!spools_body(head)) return std::nullopt;  // only uploads are screened
    std::string_view origin = head.header("origin");
    if (!origin.empty() && !origin_allowed(services.config, origin)) {
        return HttpResponse{403,
                            "application/json; charset=utf-8",
                            {},
                            R"({"error":{"code":403,"message":"Origin not allowed."}})"};
    }
    auto refusal = screen_upload(services, head, target_path(head.target));
    if (refusal) add_cors_headers(services.config, head, *refusal);
    return refusal;
}

// Preflights are answered before the origin check and never reach route(). A request without an
// Origin header passes the check, since clients other than browsers seldom send one.
HttpResponse handle_request(Services& services, const HttpRequest& request) {
    if (request.method == "OPTIONS") return preflight(services.config, request);
    std::string_view origin = request.header("origin");
    if (!origin.empty() && !origin_allowed(services.config, origin)) {
        return HttpResponse{403,
                            "application/json; charset=utf-8",
                            {},
                            R"({"error":{"code":403,"message":"Origin not allowed."}})"};
    }
    HttpResponse response;
    try {
        // A request whose transaction lost a race with another instance's runs
        // again from the start; the client sees one answer.
        response = with_retries([&] { return route(services, request); });
    } catch (const StoreUnavailable& e) {
        // The exception's text goes to the log only; the client gets a fixed message, so database
        // details do not leak into answers.
        log::warn(std::string("request refused: ") + e.what());
        response = HttpResponse{
            503,
            "application/json; charset=utf-8",
            {{"retry-after", "5"}},
            R"({"error":{"code":503,"message":"The server cannot reach its database right now. Please try again shortly.","status":"UNAVAILABLE"}})"};
    } catch (const std::exception& e) {
        log::error(std::string("request failed: ") + e.what());
        response = HttpResponse{
            500,
            "application/json; charset=utf-8",
            {},
            R"({"error":{"code":500,"message":"The server could not complete this request.","status":"INTERNAL"}})"};
    }
    // Placed after the catch blocks so that the 503 and 500 answers carry the headers too.
    add_cors_headers(services.config, request, response);
    return response;
}

}  // namespace trellik
