// App origin tests for URIs and navigations; see app_origin.h.
#include "app_origin.h"

namespace trellik::shell {

namespace {

// `uri` is `origin` itself or `origin` followed by a path, query or fragment.
bool on_origin(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) {
        return false;
    }
    if (uri.size() == origin.size()) {
        return true;
    }
    char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace

bool is_app_uri(std::string_view uri) { return on_origin(uri, kAppOrigin); }

bool is_navigation_allowed(std::string_view uri, const std::vector<std::string>& frame_origins) {
    if (is_app_uri(uri)) {
        return true;
    }
    // The page's own in-memory files (object URLs), e.g. report downloads.
    if (uri.starts_with("blob:") && is_app_uri(uri.substr(5))) {
        return true;
    }
    if (uri == "about:blank" || uri == "about:srcdoc") {
        return true;
    }
    for (const std::string& origin : frame_origins) {
        if (origin.starts_with("https://") && on_origin(uri, origin)) {
            return true;
        }
    }
    return false;
}

}  // namespace trellik::shell
