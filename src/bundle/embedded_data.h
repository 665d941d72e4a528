// The page bundle's data as the generator writes it into the build tree
// (page_bundle_data.cpp): the entries, the script hash list and the inline
// script hash tokens of each HTML document, all constant and initialised
// before any code runs.
#pragma once

#include "page_bundle.h"

#include <span>
#include <string_view>

namespace trellik::bundle::embedded {

struct InlineScripts {
    std::string_view html_path;
    std::span<const std::string_view> tokens;
};

std::span<const Entry> entries();                   // sorted by request path
std::span<const std::string_view> script_hashes();  // in request-path order
std::span<const InlineScripts> inline_scripts();    // one per HTML document

}  // namespace trellik::bundle::embedded
