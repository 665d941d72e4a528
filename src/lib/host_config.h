// The host configuration: the compiled-in, read-only record the desktop
// program builds once at start (identity, the one window, the security
// policy the app origin is served under, the shell's permission grant).
// Building it validates the build settings it is made from, so a bad
// setting stops the program at start instead of producing a broken policy.
#pragma once

#include <string>
#include <vector>

namespace trellik {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string authors;
    std::string description;
};

// The main window. Sizes are logical pixels of the window's inner area.
struct WindowConfig {
    std::string label;
    std::string title;
    int inner_width = 0;
    int inner_height = 0;
    std::string entry_path;  // request path of the entry document on the app origin
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool centered = false;  // false: the system places the window
    bool fullscreen = false;
    bool maximized = false;
    bool decorations = true;
    bool keyboard_zoom = false;
};

// Whether WebKit composites the page in layers (accelerated compositing) or
// paints it straight into the window. Without a graphics card (Mesa's
// software OpenGL) painting straight is the faster one: the yard map's zoom
// and pan keeps to the display's refresh instead of taking 35 ms and more a
// frame, and the web process needs half the memory (bench/map/webkit.mjs
// measures both). The settings file's key `compositing` overrides it.
enum class Compositing { on, off };
inline constexpr Compositing kDefaultCompositing = Compositing::off;

struct PolicyDirective {
    std::string name;
    std::vector<std::string> sources;
};

// Directives in the order they are sent; script-src gets the bundle's script
// hash tokens appended when an HTML answer is served.
struct SecurityPolicy {
    std::vector<PolicyDirective> directives;
};

// The shell's default permissions for its own core features, granted to the
// main window for pages on the app origin. The program's two commands are not
// governed by it.
struct PermissionGrant {
    std::string window_label;
    std::string origin;
    std::vector<std::string> permissions;
};

struct HostConfig {
    Identity identity;
    std::string app_origin;  // "trellik://app", fixed host
    WindowConfig main_window;
    SecurityPolicy security_policy;
    PermissionGrant permission_grant;
    // The backend the page talks to (given to the page at start and named in
    // connect-src); empty when the settings are in error and the program
    // connects nowhere.
    std::string backend_origin;
    // Certificate authority file for a backend with a private certificate;
    // empty: the system's certificate store only.
    std::string ca_file;
    Compositing compositing = kDefaultCompositing;
};

// Deployment values the configuration is made from: the compiled-in ones
// (CMake cache settings), with the backend and the CA file as the settings
// files give them (settings/app_settings.h).
struct BuildSettings {
    std::string backend_origin;  // e.g. "http://127.0.0.1:8790"; empty: none
    std::string auth_domain;     // host name of the cloud project's authentication domain
    std::string ca_file;
    Compositing compositing = kDefaultCompositing;
};

// The settings this program was compiled with; backend_origin is the
// built-in default used when no settings file names a backend.
BuildSettings compiled_build_settings();

// Throws std::invalid_argument naming the setting when one is malformed.
HostConfig build_host_config(const BuildSettings& settings);

// True for "http(s)://host[:port]" with nothing after it.
bool is_valid_origin(const std::string& origin);
// True for a DNS host name (letters, digits, hyphens, dots; no empty label).
bool is_valid_host_name(const std::string& host);

}  // namespace trellik
