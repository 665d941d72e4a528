// CORS for the allowed app origins. Every SDK request is preflighted and
// every answer, errors included, needs the allow-origin header, or the page
// sees only network failures. The Origin is echoed only when it is allowed.
#pragma once

#include "http/message.hpp"
#include "services.hpp"

namespace trellik {

bool origin_allowed(const ServerConfig& config, std::string_view origin);
HttpResponse preflight(const ServerConfig& config, const HttpRequest& request);
void add_cors_headers(const ServerConfig& config, const HttpRequest& request, HttpResponse& response);

}  // namespace trellik
