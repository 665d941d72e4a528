// The whole server as one function from request to response: CORS, then
// routing by path prefix to the four services. The socket layer
// (http/server.cpp) and the tests both call it.
#pragma once

#include "http/message.hpp"
#include "services.hpp"

namespace trellik {

HttpResponse handle_request(Services& services, const HttpRequest& request);

// Largest body accepted for a request with this method and target.
size_t body_limit_for(const ServerConfig& config, std::string_view method, std::string_view target);

}  // namespace trellik
