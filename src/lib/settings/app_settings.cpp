// The settings files; see app_settings.h for the format and its rules.
#include "settings/app_settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host_config.h"

namespace trellik::settings {

namespace {

using Check = std::variant<std::string, std::string>;  // index 0: the value, 1: what is wrong

// Both alternatives hold the same type, so converting a plain string to Check would be ambiguous;
// naming the index is what tells a value from a complaint. Callers test index() for the same
// reason.
Check ok(std::string value) { return Check(std::in_place_index<0>, std::move(value)); }
Check wrong(std::string why) { return Check(std::in_place_index<1>, std::move(why)); }

// Changes the ASCII letters A to Z only and leaves every other byte as it is, so the result does
// not depend on the locale and multi-byte characters survive.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Strips spaces and tabs only. The result is a view into the caller's text, so it must not outlive
// that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr v6{};
        std::string inner = host.substr(1, host.size() - 2);
        return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

// The host part of an authority, checked: a DNS name, a dotted IPv4 address
// or a bracketed IPv6 address.
std::optional<std::string> host_problem(const std::string& host) {
    if (host.empty()) return "has no host name";
    // The brackets are kept in the host, so they are cut off before inet_pton sees the address. A
    // missing closing bracket or an empty pair turns into "", which inet_pton refuses.
    if (host.front() == '[') {
        in6_addr v6{};
        std::string inner = host.size() > 2 && host.back() == ']' ? host.substr(1, host.size() - 2) : "";
        if (inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return "has a malformed IPv6 address";
        return std::nullopt;
    }
    if (!is_valid_host_name(host)) return "has a malformed host name";
    // A name whose last label is a number is read as an IPv4 address by the
    // web view, so it has to be a whole, valid one.
    std::string_view last(host);
    last.remove_prefix(host.rfind('.') == std::string::npos ? 0 : host.rfind('.') + 1);
    if (last.find_first_not_of("0123456789") == std::string_view::npos) {
        in_addr v4{};
        if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return "has a malformed IPv4 address";
    }
    return std::nullopt;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length of the sequence; 0 marks a byte that
        // cannot start one, such as a stray continuation byte.
        std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xE  ? 3
                             : (byte >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC, the euro sign.
        std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by length and holds the smallest code that needs that many bytes. C0 80
        // decodes to 0, below 0x80, and is refused as overlong.
        if (code < kMin[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

// A setting accepted from one file; the line number is kept so that a second use of the key can
// point back to the first.
struct Entry {
    std::string value;
    int line;
};

// The value as an error message quotes it: a password written into the
// address is not repeated on screen or in the log.
std::string quoted_backend(std::string_view value) {
    std::string shown(value);
    std::size_t start = shown.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = shown.find_first_of("/?#", start);
    std::size_t at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= start) shown.replace(start, at - start, "…");
    return "\"" + shown + "\"";
}

}  // namespace

// Messages are written as the rest of a sentence about the file or line, such as "is not UTF-8
// text", so new ones should read well after the colon.
std::string SettingsError::text() const {
    return line > 0 ? path + ", line " + std::to_string(line) + ": " + message : path + ": " + message;
}

std::variant<std::string, std::string> check_backend_origin(std::string_view value) {
    std::string scheme;
    if (lower(value.substr(0, 8)) == "https://") {
        scheme = "https";
        value.remove_prefix(8);
    } else if (lower(value.substr(0, 7)) == "http://") {
        scheme = "http";
        value.remove_prefix(7);
    } else {
        return wrong("must start with https:// (or http:// for a server on this machine)");
    }
    std::size_t end = value.find_first_of("/?#");
    std::string_view authority = value.substr(0, end);
    std::string_view after = end == std::string_view::npos ? std::string_view() : value.substr(end);
    if (authority.find('@') != std::string_view::npos) {
        return wrong("must not hold a user name or password; give only " + scheme + "://host[:port]");
    }
    // A lone "/" after the origin, as a browser's address bar shows it, is the origin itself.
    if (!after.empty() && after != "/") {
        return wrong(
            "must be an origin without a path, query or fragment, such as https://yard.example.com:8443");
    }
    std::string host;
    std::string_view port;
    // An IPv6 address holds colons itself, so in the bracketed form only the one right after "]"
    // starts a port. [::1]:8790 splits into host [::1] and port 8790.
    std::size_t colon = authority.starts_with('[') ? authority.find("]:") : authority.rfind(':');
    if (authority.starts_with('[')) {
        host = lower(colon == std::string_view::npos ? authority : authority.substr(0, colon + 1));
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 2);
        else if (!authority.ends_with(']'))
            return wrong("has a malformed IPv6 address");
    } else {
        host = lower(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (auto problem = host_problem(host)) return wrong(*problem);
    std::string origin = scheme + "://" + host;
    // Tests the colon rather than the port text, so "host:" with nothing after it is refused
    // instead of being taken as having no port.
    if (colon != std::string_view::npos) {
        unsigned number = 0;
        auto [stop, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        // from_chars stops at the first character that is not a digit, so stop has to be the end
        // of the port; "80a" fails there.
        if (port.empty() || port.size() > 5 || ec != std::errc() || stop != port.data() + port.size() ||
            number == 0 || number > 65535) {
            return wrong("has a port that is not a number from 1 to 65535");
        }
        origin += ":" + std::string(port);
    }
    // Runs after host_problem has accepted the host, so the loopback test sees a well-formed,
    // lower-case one.
    if (scheme == "http" && !is_loopback_host(host)) {
        return wrong("uses plain http:// for a server on another machine; use https://");
    }
    if (!is_valid_origin(origin)) return wrong("is not an origin the program can talk to");
    return ok(origin);
}

// Each present file is parsed completely before its values are laid over the settings. The first
// fault in any file returns at once, and nothing from the earlier files is kept.
SettingsResult resolve_settings(const std::vector<SettingsFile>& files, const AppSettings& defaults,
                                std::string_view ca_file_override) {
    AppSettings settings = defaults;
    for (const SettingsFile& file : files) {
        if (!file.present) continue;
        auto fail = [&file](int line, std::string message) {
            return SettingsResult(SettingsError{file.path, line, std::move(message)});
        };
        if (file.text.size() > kMaxFileBytes) {
            return fail(0, "is larger than " + std::to_string(kMaxFileBytes / 1024) + " KiB");
        }
        std::string_view text(file.text);
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        // A fresh map for each file: a key given twice in one file is an error, while the same key
        // in a later file replaces the earlier value. std::less<> allows lookup by string_view.
        std::map<std::string, Entry, std::less<>> entries;
        int number = 0;
        while (!text.empty()) {
            ++number;
            std::size_t newline = text.find('\n');
            std::string_view line = text.substr(0, newline);
            text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
            // Must come before the control character test, which would otherwise refuse every line
            // of a file with Windows line endings.
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.size() > kMaxLineBytes) {
                return fail(number, "is longer than " + std::to_string(kMaxLineBytes) + " bytes");
            }
            for (char c : line) {
                auto byte = static_cast<unsigned char>(c);
                if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
                    char code[8];
                    std::snprintf(code, sizeof code, "0x%02X", byte);
                    return fail(number, std::string("holds the control character ") + code);
                }
            }
            if (!valid_utf8(line)) return fail(number, "is not UTF-8 text");
            line = trim(line);
            if (line.empty() || line.front() == '#') continue;
            std::size_t equals = line.find('=');
            std::string_view key = trim(line.substr(0, equals));
            // Tested before the value is cut out, because npos + 1 wraps to 0 and would make the
            // whole line the value. Only the first "=" splits, so a path may contain more.
            if (equals == std::string_view::npos || key.empty()) {
                return fail(number, "is not of the form key = value");
            }
            std::string_view value = trim(line.substr(equals + 1));
            if (key != "backend" && key != "ca-file" && key != "compositing") {
                return fail(number, "has the unknown key \"" + std::string(key) +
                                        "\" (known keys: backend, ca-file, compositing)");
            }
            if (auto seen = entries.find(key); seen != entries.end()) {
                return fail(number, std::string(key) + " is set twice in this file (first on line " +
                                        std::to_string(seen->second.line) + ")");
            }
            if (value.empty()) return fail(number, std::string(key) + " has no value");
            if (key == "backend") {
                Check origin = check_backend_origin(value);
                if (origin.index() == 1) {
                    return fail(number, "backend " + quoted_backend(value) + " " + std::get<1>(origin));
                }
                entries.emplace(key, Entry{std::get<0>(origin), number});
            } else if (key == "compositing") {
                std::string mode = lower(value);
                if (mode != "on" && mode != "off") {
                    return fail(number, "compositing \"" + std::string(value) + "\" is neither on nor off");
                }
                entries.emplace(key, Entry{mode, number});
            } else {
                if (!value.starts_with('/')) {
                    return fail(number, "ca-file \"" + std::string(value) + "\" is not an absolute path");
                }
                entries.emplace(key, Entry{std::string(value), number});
            }
        }
        if (auto backend = entries.find("backend"); backend != entries.end()) {
            settings.backend_origin = backend->second.value;
        }
        if (auto ca = entries.find("ca-file"); ca != entries.end()) settings.ca_file = ca->second.value;
        if (auto mode = entries.find("compositing"); mode != entries.end()) {
            settings.compositing = mode->second.value == "on" ? Compositing::on : Compositing::off;
        }
    }
    // Applied after all files so that it beats each of them. An empty string means no override,
    // which is how load_app_settings passes an unset variable.
    if (!ca_file_override.empty()) settings.ca_file = std::string(ca_file_override);
    return settings;
}

std::variant<SettingsFile, SettingsError> read_settings_file(const std::string& path) {
    SettingsFile file{path, false, {}};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return file;
        return SettingsError{path, 0, std::string("cannot be read: ") + std::strerror(errno)};
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so the file that is checked is the very one
    // read below. Folders and devices end here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return SettingsError{path, 0, "is not a regular file"};
    }
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The reason is copied before close, which may itself change errno.
            std::string why = std::strerror(errno);
            ::close(fd);
            return SettingsError{path, 0, "cannot be read: " + why};
        }
        if (got == 0) break;
        file.text.append(buffer, static_cast<std::size_t>(got));
        // Stops at most one buffer past the limit, so the text stays larger than kMaxFileBytes and
        // resolve_settings reports the size.
        if (file.text.size() > kMaxFileBytes) break;  // judged by resolve_settings, without reading on
    }
    ::close(fd);
    file.present = true;
    return file;
}

// The order is part of the result, since resolve_settings lets later files win. A relative
// XDG_CONFIG_HOME is passed over in favour of HOME; with neither usable, only the machine's file
// is listed.
std::vector<std::string> settings_file_paths(const char* xdg_config_home, const char* home) {
    std::string user_folder;
    if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
        user_folder = xdg_config_home;
    } else if (home != nullptr && home[0] != '\0') {
        user_folder = std::string(home) + "/.config";
    }
    std::vector<std::string> paths{"/etc/trellik/trellik.conf"};
    if (!user_folder.empty()) paths.push_back(user_folder + "/trellik/trellik.conf");
    return paths;
}

SettingsResult load_app_settings(const AppSettings& defaults) {
    std::vector<SettingsFile> files;
    for (const std::string& path : settings_file_paths(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))) {
        auto read = read_settings_file(path);
        // An unreadable file ends the load here, before any file is parsed, so its error comes
        // ahead of faults in the text of the other one.
        if (read.index() == 1) return std::get<1>(read);
        files.push_back(std::get<0>(std::move(read)));
    }
    const char* ca_override = std::getenv("TRELLIK_CA_FILE");
    SettingsResult settings = resolve_settings(files, defaults, ca_override != nullptr ? ca_override : "");
    // A certificate authority that cannot be read would leave the backend
    // refused with nothing on screen to say why.
    if (auto* resolved = std::get_if<AppSettings>(&settings);
        resolved != nullptr && !resolved->ca_file.empty()) {
        if (::access(resolved->ca_file.c_str(), R_OK) != 0) {
            return SettingsError{
                resolved->ca_file, 0,
                std::string("the certificate authority file (ca-file, or TRELLIK_CA_FILE) cannot be read: ") +
                    std::strerror(errno)};
        }
    }
    return settings;
}

}  // namespace trellik::settings
