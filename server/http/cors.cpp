// CORS answers.
#include "http/cors.hpp"

namespace trellik {
namespace {

// Header names are echoed from the preflight only if they are plain tokens.
bool token_list(std::string_view s) {
    // CR and LF are not in the set, so an echoed value cannot start a new header line. An empty
    // string passes, which is why the caller tests for it separately.
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == ',' || c == ' ';
        if (!ok) return false;
    }
    return s.size() < 1024;
}

}  // namespace

// Compares exactly, with no wildcard or case folding: an origin that differs only in its port or a
// trailing slash does not match.
bool origin_allowed(const ServerConfig& config, std::string_view origin) {
    for (const auto& allowed : config.allowed_origins) {
        if (allowed == origin) return true;
    }
    return false;
}

HttpResponse preflight(const ServerConfig& config, const HttpRequest& request) {
    std::string_view origin = request.header("origin");
    // A missing Origin is looked up like any other value here, whereas handle_request lets it
    // through.
    if (!origin_allowed(config, origin)) {
        return HttpResponse{403, "text/plain; charset=utf-8", {}, "Origin not allowed.\n"};
    }
    HttpResponse response{204, "", {}, ""};
    std::string_view asked = request.header("access-control-request-headers");
    // The caller's own origin is echoed rather than `*`, so Vary tells caches not to reuse the
    // answer for another origin.
    response.headers = {
        {"Access-Control-Allow-Origin", std::string(origin)},
        {"Vary", "Origin"},
        {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS"},
        {"Access-Control-Allow-Headers",
         token_list(asked) && !asked.empty()
             ? std::string(asked)
             : "authorization, content-type, x-client-version, x-firebase-gmpid, x-firebase-client, "
               "x-firebase-locale, x-firebase-appcheck, google-cloud-resource-prefix, x-goog-api-client, "
               "x-goog-request-params, x-firebase-storage-version, x-goog-upload-protocol, range"},
        {"Access-Control-Max-Age", "3600"},
    };
    if (request.header("access-control-request-private-network") == "true") {
        response.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    }
    return response;
}

// Appends without looking for existing headers, so call it once per response and not on a
// preflight() answer: browsers reject a response with two Access-Control-Allow-Origin values.
void add_cors_headers(const ServerConfig& config, const HttpRequest& request, HttpResponse& response) {
    std::string_view origin = request.header("origin");
    if (origin.empty() || !origin_allowed(config, origin)) return;
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    response.headers.emplace_back("Vary", "Origin");
}

}  // namespace trellik
