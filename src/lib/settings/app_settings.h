// The desktop program's settings files: which backend the page talks to and,
// for a backend whose certificate comes from a private authority, that
// authority's certificate file. A company sets them once per machine in
// /etc/trellik/trellik.conf; a user's own $XDG_CONFIG_HOME/trellik/trellik.conf
// (default ~/.config/trellik/trellik.conf) wins key by key. Without either,
// the program talks to the built-in default, the local trellik-server.
//
// Format: UTF-8 text, one "key = value" per line; blank lines and lines whose
// first non-blank character is "#" are ignored; a UTF-8 byte order mark at the
// start is allowed. Keys:
//   backend = https://yard.example.com[:port]   the backend's origin; plain
//             http only for this machine (127.0.0.0/8, [::1], localhost)
//   ca-file = /absolute/path/to/authority.crt   PEM file of the private CA
//   compositing = on | off                      whether WebKit composites the
//             page in layers; default off (see Compositing in host_config.h)
// Environment TRELLIK_CA_FILE, when set, takes the place of ca-file.
//
// Anything else stops the program from connecting at all, with the file and
// line named: an unknown key, a key given twice in one file, a line without
// "=", an empty value, a backend that is not such an origin (a path, a query,
// user info, plain http to another machine), a relative ca-file, control
// characters or bytes that are not UTF-8, a line over 4,096 bytes, a file
// over 64 KiB, a file that exists but cannot be read. A missing file is fine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host_config.h"

namespace trellik::settings {

// One settings file as read: `text` is empty when `present` is false.
struct SettingsFile {
    std::string path;
    bool present = false;
    std::string text;
};

struct AppSettings {
    std::string backend_origin;  // normalised: lower-case scheme and host, no trailing "/"
    std::string ca_file;         // empty: none
    Compositing compositing = kDefaultCompositing;
};

// What is wrong, and where. `line` is 0 when the fault is the whole file.
struct SettingsError {
    std::string path;
    int line = 0;
    std::string message;
    std::string text() const;  // "<path>, line <n>: <message>" or "<path>: <message>"
};

using SettingsResult = std::variant<AppSettings, SettingsError>;

inline constexpr std::size_t kMaxLineBytes = 4096;
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The value's normalised origin, or why it is not one the program talks to.
std::variant<std::string, std::string> check_backend_origin(std::string_view value);

// Applies `files` in order (the machine's first, the user's last, so later
// files win key by key) over `defaults`; then a non-empty `ca_file_override`
// (the environment's) takes the place of any ca-file.
SettingsResult resolve_settings(const std::vector<SettingsFile>& files, const AppSettings& defaults,
                                std::string_view ca_file_override);

// Reads one file; a missing file (or a missing folder on its path) gives
// present = false; a file that cannot be read or is too large gives an error.
std::variant<SettingsFile, SettingsError> read_settings_file(const std::string& path);

// The two files' paths: /etc/trellik/trellik.conf, then the user's under
// XDG_CONFIG_HOME (when absolute) or HOME/.config.
std::vector<std::string> settings_file_paths(const char* xdg_config_home, const char* home);

// The program's settings as its environment gives them: reads both files
// and resolves them over `defaults`.
SettingsResult load_app_settings(const AppSettings& defaults);

}  // namespace trellik::settings
