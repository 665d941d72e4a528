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

// The status line and header fields of serialize_response, ending with the
// blank line; the body (when `sends_body`) follows them as it stands, so a
// large answer is written without being copied behind its head.
std::string serialize_head(const HttpResponse& response, bool keep_alive);
bool sends_body(const HttpResponse& response, bool head_request);

// Whether `value` may be written as a header field value as it stands.
bool safe_header_value(std::string_view value);

}  // namespace trellik
