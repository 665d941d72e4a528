// Strict parsing of background object names: a fixed shape, ids from a
// safe alphabet, so no traversal, empty segment or control byte can pass.
#include "files/object_names.hpp"

#include <array>
#include <vector>

namespace trellik {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFiles = {{
    {"yard-background", "aerial"},
    {"yard-background-clean", "clean"},
    {"yard-background-blueprint", "blueprint"},
}};

// The ranges are spelled out, so the result does not depend on the locale. Neither '.' nor '/' is
// accepted, and the length must be 1 to 128 bytes.
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<BackgroundObject> parse_background_object(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Empty segments are kept: `a//b` gives three parts with an empty middle one. A doubled or
    // trailing slash therefore raises the count and fails the check below instead of being
    // silently dropped.
    while (true) {
        size_t slash = name.find('/', start);
        parts.push_back(
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // The count is tested first, so short-circuiting protects the indexing that follows when a
    // name has fewer than six parts.
    if (parts.size() != 6 || parts[0] != "organizations" || parts[2] != "yards" || parts[4] != "background" ||
        !valid_id(parts[1]) || !valid_id(parts[3])) {
        return std::nullopt;
    }
    for (const auto& [file, layer] : kFiles) {
        if (parts[5] == file) {
            return BackgroundObject{std::string(parts[1]), std::string(parts[3]), std::string(file),
                                    std::string(layer)};
        }
    }
    return std::nullopt;
}

// Inverse of parse_background_object for valid ids, but org and yard are not checked here. An
// unknown layer gives an empty string, which callers must tell apart from a name.
std::string background_object_name(std::string_view org, std::string_view yard, std::string_view layer) {
    for (const auto& [file, l] : kFiles) {
        if (l == layer) {
            return "organizations/" + std::string(org) + "/yards/" + std::string(yard) + "/background/" +
                   std::string(file);
        }
    }
    return {};
}

}  // namespace trellik
