// The whole server as one function from request to response: CORS, then
// routing by path prefix to the four services. The socket layer
// (http/server.cpp) and the tests both call it.
#pragma once

#include <memory>
#include <optional>

#include "http/message.hpp"
#include "services.hpp"

namespace trellik {

HttpResponse handle_request(Services& services, const HttpRequest& request);

// Looks at a request whose head has arrived and whose body has not: an
// answer when the request is refused whatever its body holds (an upload to
// a bucket, object or caller that may not write), so the body is never read.
std::optional<HttpResponse> screen_request(Services& services, const HttpRequest& head);

// Password sign-ins run on the hashing pool; when its queue is full this
// is their answer (with CORS headers).
bool needs_hashing_pool(const HttpRequest& request);
HttpResponse hashing_pool_busy(Services& services, const HttpRequest& request);

// Whether a request's body goes to a BodySink as it arrives (a storage
// upload) rather than into memory, and, once the request passed
// screen_request, that sink.
bool spools_body(const HttpRequest& head);
std::shared_ptr<BodySink> open_body_sink(Services& services, const HttpRequest& head);

// Largest body accepted for a request with this method and target: an
// upload's, a callable's own (calls/registry.cpp), else the JSON limit.
size_t body_limit_for(const Services& services, std::string_view method, std::string_view target);

}  // namespace trellik
