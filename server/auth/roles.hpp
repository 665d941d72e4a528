// The dashboard's role model as the server enforces it. Roles are compared
// after trimming and lower-casing, like the page does; capabilities are the
// page's own names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trellik {

enum class Capability {
    SignedIn,  // any account with a profile
    IsManager,
    CanEditFleet,
    CanEditNotes,
    CanOperateTrailers,
    IsSystemOwner,
};

std::string normalize_role(std::string_view role);
bool has_capability(std::string_view normalized_role, Capability capability);
bool is_known_role(std::string_view role);
// Background layer ids ("aerial", "clean", "blueprint") a role may read.
std::vector<std::string> background_layers_for(std::string_view normalized_role);

}  // namespace trellik
