// Names of stored files. The only objects are the yard background images:
// organizations/{org}/yards/{yard}/background/{file}, with one of three fixed
// file names, one per background layer. Anything else is not a valid name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trellik {

struct BackgroundObject {
    std::string org;
    std::string yard;
    std::string file;   // "yard-background", "yard-background-clean", "yard-background-blueprint"
    std::string layer;  // "aerial", "clean", "blueprint"
};

std::optional<BackgroundObject> parse_background_object(std::string_view name);
std::string background_object_name(std::string_view org, std::string_view yard, std::string_view layer);

}  // namespace trellik
