// Content-Security-Policy header text; see security_policy.h.
#include "security_policy.h"

namespace trellik {

// Joins the policy's directives into one header line by plain concatenation, with no escaping, so
// names and sources must already be free of semicolons and stray spaces; build_host_config checks
// the two build settings for that reason.
std::string render_content_security_policy(const SecurityPolicy& policy,
                                           std::span<const std::string> extra_script_sources) {
    std::string out;
    for (const PolicyDirective& directive : policy.directives) {
        if (!out.empty()) {
            out += "; ";
        }
        out += directive.name;
        for (const std::string& source : directive.sources) {
            out += ' ';
            out += source;
        }
        // Without a script-src directive in the policy the extra sources are dropped.
        if (directive.name == "script-src") {
            for (const std::string& source : extra_script_sources) {
                out += ' ';
                out += source;
            }
        }
    }
    return out;
}

}  // namespace trellik
