// trellik_bundle_gen: turns the page build's output folder into the C++ source
// of the page bundle. Run by the build; it writes the source under a
// temporary name and renames it into place, so a failed run never leaves a
// half-written file that the build would then take as up to date.
//
//   trellik_bundle_gen <page folder> <output .cpp>
//
// Exit status 0 on success, 1 on any failure (message on standard error),
// 2 on wrong usage.
#include "bundle_data.h"
#include "page_folder.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace trellik::bundle::gen;

void write_atomically(const fs::path& target, const std::string& text) {
    fs::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        throw std::runtime_error("cannot write " + target.string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: trellik_bundle_gen <page folder> <output .cpp>\n");
        return 2;
    }
    try {
        std::vector<PageFile> files = read_page_folder(argv[1]);
        write_atomically(argv[2], bundle_source(build_bundle_data(files)));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "trellik_bundle_gen: %s\n", error.what());
        return 1;
    }
    return 0;
}
