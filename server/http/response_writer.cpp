/*
 * Builds the head of an answer, and its body when that is held in memory, as one string. The
 * status is settled first, because it decides whether a body and its framing fields may appear at
 * all. Fields follow only if their name and value pass the checks. No state is kept between calls.
 */
#include "http/response_writer.hpp"

#include <algorithm>

namespace trellik {
namespace {

// Narrower than the token rule the request parser uses: letters, digits, "-" and "_" only, so a
// space or colon cannot get into a name.
bool safe_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

const char* reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        // Any status not listed still gets a phrase, so the status line keeps its three parts.
        default:
            return "Status";
    }
}

}  // namespace

bool safe_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

std::string serialize_response(const HttpResponse& response, bool keep_alive, bool head_request) {
    // Keeps the code at three digits; 42 or 1000 goes out as 500.
    int status = response.status >= 100 && response.status <= 999 ? response.status : 500;
    bool bodiless = status == 204 || status == 304 || status < 200;
    std::string out;
    out.reserve(256 + (head_request || bodiless ? 0 : response.body.size()));
    out += "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
    out += "Server: trellik-server\r\n";
    if (!response.content_type.empty()) {
        out += "Content-Type: ";
        out += safe_header_value(response.content_type) ? response.content_type : "application/octet-stream";
        out += "\r\n";
    }
    for (const auto& [name, value] : response.headers) {
        if (!safe_header_name(name) || !safe_header_value(value)) continue;
        out += name + ": " + value + "\r\n";
    }
    // A streamed body has no known length, so chunks mark its end. The caller sends them after
    // this head, and `body` must be empty.
    if (response.stream && !bodiless) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!bodiless) {
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    if (!head_request && !bodiless) out += response.body;
    return out;
}

}  // namespace trellik
