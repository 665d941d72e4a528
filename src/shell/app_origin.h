// Which URIs belong to the app origin trellik://app, and which navigations
// the web view may follow. Plain functions, tested without a window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trellik::shell {

inline constexpr std::string_view kAppScheme = "trellik";
inline constexpr std::string_view kAppOrigin = "trellik://app";

// True when `uri` is on the app origin: "trellik://app" followed by nothing,
// a path, a query or a fragment (never a longer host or user info).
bool is_app_uri(std::string_view uri);

// WebKit asks one question for top-level and frame navigations alike and does
// not say which it is. A navigation is followed when it stays on the app
// origin (object URLs of the app origin included: that is how the page
// downloads its in-memory files), is an empty frame document (about:blank,
// about:srcdoc), or goes to one of `frame_origins`, the origins the security
// policy lets into frames.
bool is_navigation_allowed(std::string_view uri, const std::vector<std::string>& frame_origins);

}  // namespace trellik::shell
