// Document reads as the lite document SDK sends them: batchGet of single
// documents and runQuery with the organization equality filter, plus the
// activity records newest first in pages after a cursor. Only the reads the
// page makes are served, and only within the caller's organization, on an
// open device session; everything else is refused with the SDK's
// permission error.
#pragma once

#include <string_view>

#include "http/message.hpp"
#include "services.hpp"

namespace trellik {

HttpResponse handle_docs(Services& services, const HttpRequest& request, std::string_view path);

// Collections that the organization query may read.
bool is_queryable_collection(std::string_view collection);

}  // namespace trellik
