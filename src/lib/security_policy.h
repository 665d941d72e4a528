// Renders the Content-Security-Policy header text sent with every HTML answer
// of the app origin: the configured directives in order, "; " between
// directives and " " between sources, with the served document's script
// hash tokens appended to script-src.
#pragma once

#include <span>
#include <string>

#include "host_config.h"

namespace trellik {

std::string render_content_security_policy(const SecurityPolicy& policy,
                                           std::span<const std::string> extra_script_sources);

}  // namespace trellik
