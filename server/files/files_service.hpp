// File storage as the storage SDK speaks it: multipart upload with content
// type and custom metadata, metadata read, download and delete of the yard
// background images. Reads follow the role's background layers, uploads and
// deletes are the system owner's; everything needs an open device session.
// Refusals are 4xx (the SDK retries 5xx for minutes); a missing object is
// 404, which the page recognises as storage/object-not-found.
#pragma once

#include <string_view>

#include "http/message.hpp"
#include "services.hpp"

namespace trellik {

HttpResponse handle_files(Services& services, const HttpRequest& request, std::string_view path);

}  // namespace trellik
