// Writes an answer in HTTP/1.1 form. Header names and values that could
// break the framing (line breaks, NUL and other control bytes) are never
// written: such a field is dropped, and a bad content type is replaced with
// application/octet-stream. An answer to HEAD carries the length of the body
// it leaves out.
#pragma once

#include <string>

#include "http/message.hpp"

namespace trellik {

std::string serialize_response(const HttpResponse& response, bool keep_alive, bool head_request);

// Whether `value` may be written as a header field value as it stands.
bool safe_header_value(std::string_view value);

}  // namespace trellik
