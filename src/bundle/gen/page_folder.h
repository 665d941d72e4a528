// Reading the page build's output folder for the bundle generator: every
// regular file below it, keyed by its request path ("/" and the path relative
// to the folder, "/" as separator), sorted bytewise by that path so that the
// bundle and its script hash list come out the same on every build.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace trellik::bundle::gen {

struct PageFile {
    std::string request_path;
    std::string content;
};

// Throws std::runtime_error with a message for the build log when the folder
// is missing, holds no file, or a file cannot be read.
std::vector<PageFile> read_page_folder(const std::filesystem::path& folder);

}  // namespace trellik::bundle::gen
