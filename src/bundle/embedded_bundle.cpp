// The bundle compiled into this program, built from the generated data on its
// first use (thread-safe static initialisation) and kept for the process's life.
#include "embedded_data.h"
#include "page_bundle.h"

namespace trellik::bundle {

const PageBundle& embedded_bundle() {
    static const PageBundle bundle = [] {
        std::vector<std::string> hashes(embedded::script_hashes().begin(), embedded::script_hashes().end());
        std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes;
        for (const embedded::InlineScripts& document : embedded::inline_scripts()) {
            inline_hashes[std::string(document.html_path)].assign(document.tokens.begin(),
                                                                  document.tokens.end());
        }
        return PageBundle(embedded::entries(), std::move(hashes), std::move(inline_hashes));
    }();
    return bundle;
}

}  // namespace trellik::bundle
