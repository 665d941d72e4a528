// What the generator puts into the program for the page bundle: each file
// compressed as one Brotli stream, the script hash list in request-path order,
// and the inline-script hash tokens of every HTML document; and the C++ source
// that holds it all as constant data.
#pragma once

#include "page_folder.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellik::bundle::gen {

struct CompressedFile {
    std::string request_path;
    std::string brotli;
    std::size_t file_size = 0;
};

struct BundleData {
    std::vector<CompressedFile> files;                                            // in the order given
    std::vector<std::string> script_hashes;                                       // scripts, in that order
    std::vector<std::pair<std::string, std::vector<std::string>>> inline_hashes;  // per HTML document
};

// Brotli at the highest quality with a 16 MiB window, as one stream.
std::string brotli_compress(std::string_view bytes);

// `files` sorted by request path, as read_page_folder returns them.
BundleData build_bundle_data(const std::vector<PageFile>& files);

// The generated translation unit defining the functions of embedded_data.h.
std::string bundle_source(const BundleData& data);

}  // namespace trellik::bundle::gen
