// The page the program shows instead of the user interface when its settings
// files are in error: it names the file, the line and what is wrong, and
// says that the program connects to no server until the file is mended. It
// is served from the app origin under the usual security policy (no script;
// its style is inline, which the policy allows).
#pragma once

#include <string>

#include "settings/app_settings.h"

namespace trellik::settings {

std::string settings_error_page(const SettingsError& error);

}  // namespace trellik::settings
