// Builds the host configuration from compiled-in values; see host_config.h.
//
// connect-src: the page's requests go to the app origin itself, to the cloud
// service domains and to the configured backend origin. WebKit blocks no mixed
// content, so this directive is the only fence for outgoing requests. The
// page reaches the native side through a script message handler rather than a
// network endpoint, so the only scheme source besides 'self' is the app
// origin's own scheme.
#include "host_config.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#ifndef TRELLIK_BACKEND_ORIGIN
#error "TRELLIK_BACKEND_ORIGIN must be defined by the build"
#endif
#ifndef TRELLIK_AUTH_DOMAIN
#error "TRELLIK_AUTH_DOMAIN must be defined by the build"
#endif

namespace trellik {

namespace {

// Checks the two configurable values, the backend origin and the authentication domain, then fills
// one HostConfig with the window, the content security policy and the permission grant.
// build_host_config runs the validators first and throws on a bad value, so neither value reaches
// a directive unchecked. is_valid_origin relies on is_valid_host_name for hosts that are not
// bracketed, and compiled_build_settings supplies the build's values in the form build_host_config
// takes.
constexpr const char* kAppScheme = "trellik";
// Contains kAppScheme, so the two must change together.
constexpr const char* kAppOrigin = "trellik://app";

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// label counts the characters since the last dot. "a..b" is refused at the second dot, where label
// is 0; "a." is refused by the final test; a 64-character label is refused at its last character.
bool is_valid_host_name(const std::string& host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    std::size_t label = 0;
    for (char c : host) {
        if (!is_host_char(c)) {
            return false;
        }
        if (c == '.') {
            if (label == 0) {
                return false;
            }
            label = 0;
        } else if (++label > 63) {
            return false;
        }
    }
    return label != 0;
}

bool is_valid_origin(const std::string& origin) {
    std::string_view rest(origin);
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else {
        return false;
    }
    std::string_view after;
    if (rest.starts_with('[')) {  // IPv6 literal
        std::size_t close = rest.find(']');
        // close is 1 for "[]", an empty address.
        if (close == std::string_view::npos || close == 1) {
            return false;
        }
        for (char c : rest.substr(1, close - 1)) {
            bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') {
                return false;
            }
        }
        after = rest.substr(close + 1);
    } else {
        std::size_t colon = rest.find(':');
        // Without a port, colon is npos and substr takes the whole rest as the host.
        if (!is_valid_host_name(std::string(rest.substr(0, colon)))) {
            return false;
        }
        if (colon != std::string_view::npos) {
            after = rest.substr(colon);
        }
    }
    if (after.empty()) {
        return true;
    }
    // Can fail only after a bracketed address, as in "[::1]x"; the other branch starts after at
    // the colon.
    if (after[0] != ':') {
        return false;
    }
    std::string_view port = after.substr(1);
    if (port.empty() || port.size() > 5) {
        return false;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // end must reach the last character, or "80a" would pass as 80. Five digits can still exceed
    // the range, so "65536" fails the upper bound, and "0" fails the lower one.
    return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// The values are positional, so their order must follow BuildSettings. Nothing is checked until
// build_host_config.
BuildSettings compiled_build_settings() {
    return BuildSettings{TRELLIK_BACKEND_ORIGIN, TRELLIK_AUTH_DOMAIN, ""};
}

HostConfig build_host_config(const BuildSettings& settings) {
    // The values end up inside a header; anything but a plain origin or host
    // name could add or break directives.
    if (!settings.backend_origin.empty() && !is_valid_origin(settings.backend_origin)) {
        throw std::invalid_argument("backend origin \"" + settings.backend_origin +
                                    "\" is not an http(s) origin (scheme://host[:port])");
    }
    // Unlike the backend origin, this may not be empty, because frame-src always names it.
    if (!is_valid_host_name(settings.auth_domain)) {
        throw std::invalid_argument("authentication domain \"" + settings.auth_domain +
                                    "\" is not a host name");
    }

    HostConfig config;
    config.identity = Identity{
        .product_name = "Trellik",
        .version = "0.1.0",
        .identifier = "com.quillmoorsoftware.trellik",
        .authors = "Quillmoor Software",
        .description = "Trellik Windows and Android application foundation",
    };
    config.app_origin = kAppOrigin;
    config.main_window = WindowConfig{
        .label = "main",
        .title = "Trellik",
        .inner_width = 1280,
        .inner_height = 900,
        .entry_path = "/index.html",
    };
    std::vector<std::string> connect_sources{"'self'",
                                             std::string(kAppScheme) + ":",
                                             "https://*.googleapis.com",
                                             "https://*.cloudfunctions.net",
                                             "https://*.firebasestorage.app",
                                             "https://*.firebaseio.com"};
    // Must come before the directives are filled, since connect_sources is moved into them.
    if (!settings.backend_origin.empty()) {
        connect_sources.push_back(settings.backend_origin);
    }
    config.security_policy.directives = {
        {"default-src", {"'self'"}},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", {"'self'"}},
        {"connect-src", std::move(connect_sources)},
        {"frame-src", {"'self'", "https://" + settings.auth_domain}},
    };
    config.backend_origin = settings.backend_origin;
    config.ca_file = settings.ca_file;
    config.compositing = settings.compositing;
    // The window label and origin repeat those of main_window and app_origin above; change them
    // together.
    config.permission_grant = PermissionGrant{
        .window_label = "main",
        .origin = kAppOrigin,
        .permissions = {"core:path:default", "core:event:default", "core:window:default",
                        "core:webview:default", "core:app:default", "core:image:default",
                        "core:resources:default", "core:menu:default", "core:tray:default"},
    };
    return config;
}

}  // namespace trellik
