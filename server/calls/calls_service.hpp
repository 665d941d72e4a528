// Callable endpoint: POST /{project}/us-central1/{name} with {"data": …},
// answering {"result": …} or the SDK's error shape
// {"error":{"status":…,"message":…}} with a message meant for the user.
#pragma once

#include <string_view>

#include "http/message.hpp"
#include "services.hpp"

namespace trellik {

HttpResponse handle_call(Services& services, const HttpRequest& request, std::string_view path);

// The HTTP status of a canonical error status name.
int http_status_of(std::string_view status);

}  // namespace trellik
