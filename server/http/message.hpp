// The request and response every service handles: plain values with no
// socket behind them, so the handlers are pure functions that the tests call
// directly. http/server.cpp converts to and from Beast's messages.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellik {

struct HttpRequest {
    std::string method;                                        // upper case
    std::string target;                                        // raw, percent escapes intact
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::string remote_address;

    std::string_view header(std::string_view lower_name) const {
        for (const auto& [name, value] : headers) {
            if (name == lower_name) return value;
        }
        return {};
    }
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The bearer credential of "Bearer <t>" or "Firebase <t>" (storage's form).
std::string_view bearer_token(const HttpRequest& request);

}  // namespace trellik
