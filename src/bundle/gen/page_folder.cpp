// Walks the page build's output folder for the bundle generator.
#include "page_folder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace trellik::bundle::gen {

namespace fs = std::filesystem;

namespace {

// Collects the regular files below a folder into memory, each under a path that starts with "/",
// and sorts them. A missing folder and one without files end in the same error, built here, while
// a failed walk or read throws its own message, so a partial list is not returned.
std::runtime_error missing_or_empty(const fs::path& folder) {
    return std::runtime_error("the page build output folder " + folder.string() +
                              " is missing or empty; build the page first (npm run build)");
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("cannot open " + file.string());
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    return content;
}

}  // namespace

std::vector<PageFile> read_page_folder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw missing_or_empty(folder);

    std::vector<PageFile> files;
    fs::recursive_directory_iterator it(folder, error), end;
    if (error) throw std::runtime_error("cannot read " + folder.string() + ": " + error.message());
    for (; it != end; it.increment(error)) {
        if (error) break;
        if (!it->is_regular_file(error)) continue;
        std::string relative = fs::relative(it->path(), folder, error).generic_string();
        if (error) break;
        // With folder "dist", the file "dist/assets/a.js" is stored as "/assets/a.js".
        files.push_back({"/" + relative, read_file(it->path())});
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished; only this check tells the two apart.
    if (error) throw std::runtime_error("cannot read " + folder.string() + ": " + error.message());
    if (files.empty()) throw missing_or_empty(folder);

    // Directory iteration has no specified order. Bytewise comparison puts "/B.js" before "/a.js".
    std::sort(files.begin(), files.end(),
              [](const PageFile& a, const PageFile& b) { return a.request_path < b.request_path; });
    return files;
}

}  // namespace trellik::bundle::gen
