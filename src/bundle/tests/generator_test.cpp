// The generator's pieces: reading the page folder, the hash tokens, the order
// of the script hash list, and the generator program's failure on a missing or
// empty page folder.
#include "bundle/gen/bundle_data.h"
#include "bundle/gen/hash_token.h"
#include "bundle/gen/page_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace trellik::bundle::gen {
namespace {

namespace fs = std::filesystem;

// Checks the generator along two routes. In process, a folder written to disk goes through
// read_page_folder and its result through build_bundle_data; out of process, the generator program
// is run on folders without page files and its exit status and text are inspected. TempFolder
// supplies the disk state for both and deletes it at the end of its scope, so paths taken from it
// are only good while it lives. The hash token test pins sha256_token to fixed strings, and the
// folder test then uses that function to build its expected lists.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer; the
        // string holds the final name only after the call.
        std::string pattern = (fs::temp_directory_path() / "trellik-bundle-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the whole test program.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    void write(const std::string& relative, const std::string& content) const {
        // An ofstream does not create folders, so the parents must exist first. The stream below
        // is a temporary, closed at the end of its statement, so the content can be read back
        // straight away.
        fs::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative, std::ios::binary) << content;
    }

  private:
    fs::path path_;
};

TEST(HashToken, IsQuotedSha256InPaddedStandardBase64) {
    EXPECT_EQ(sha256_token(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(sha256_token("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(PageFolder, ReadsEveryFileRecursivelySortedByRequestPath) {
    TempFolder folder;
    folder.write("index.html", "<script>inline()</script>");
    folder.write("assets/index.esm-t7LQc8J2.js", "esm");
    folder.write("assets/index-C63a3MNN.js", "main");
    folder.write("assets/browser-CB9WaMml.js", "browser");
    // The length is given because the content starts with a NUL; built from the bare literal, the
    // string would be empty.
    folder.write("assets/deep/nested/image.png", std::string("\0\1\2", 3));
    folder.write(".vite/manifest.json", "{}");
    folder.write("empty.txt", "");
    // A folder without files must add no entry, so it is absent from the expected paths.
    fs::create_directories(folder.path() / "no-files-here");

    std::vector<PageFile> files = read_page_folder(folder.path());
    std::vector<std::string> paths;
    for (const PageFile& file : files) paths.push_back(file.request_path);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/.vite/manifest.json",
                         "/assets/browser-CB9WaMml.js",
                         "/assets/deep/nested/image.png",
                         "/assets/index-C63a3MNN.js",
                         "/assets/index.esm-t7LQc8J2.js",
                         "/empty.txt",
                         "/index.html",
                     }));
    // Index 2 is image.png in the sorted list above; a new file that sorts before it would shift
    // the index.
    EXPECT_EQ(files[2].content, std::string("\0\1\2", 3));

    // Script hashes follow the request paths ("-" sorts before "."), and only
    // HTML documents get an inline list.
    BundleData data = build_bundle_data(files);
    EXPECT_EQ(data.script_hashes,
              (std::vector<std::string>{sha256_token("browser"), sha256_token("main"), sha256_token("esm")}));
    // An assertion that stops the test, because the next lines read element 0.
    ASSERT_EQ(data.inline_hashes.size(), 1u);
    EXPECT_EQ(data.inline_hashes[0].first, "/index.html");
    EXPECT_EQ(data.inline_hashes[0].second, std::vector<std::string>{sha256_token("inline()")});
}

struct RunResult {
    // Stays -1 when the program could not be started, and is set to -1 when it did not exit
    // normally, for example when a signal ended it.
    int status = -1;
    std::string output;
};

// Runs the generator through the shell. The quotes keep paths with spaces whole, and "2>&1" puts
// error text into the same pipe as normal output.
RunResult run_generator(const fs::path& folder, const fs::path& output) {
    std::string command =
        std::string("'") + TRELLIK_BUNDLE_GEN + "' '" + folder.string() + "' '" + output.string() + "' 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    // The pipe is read to its end first, since a child with much output would otherwise block or
    // be cut off. pclose returns a wait status, from which the exit code can be taken only if the
    // child exited normally.
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(Generator, FailsClearlyWithoutPageFiles) {
    TempFolder scratch;
    fs::create_directories(scratch.path() / "empty");
    fs::create_directories(scratch.path() / "only-folders" / "assets");
    const fs::path output = scratch.path() / "out.cpp";

    for (const char* name : {"empty", "only-folders", "missing"}) {
        const fs::path folder = scratch.path() / name;
        RunResult run = run_generator(folder, output);
        // A run that never started has status -1 and would pass this check; the message check
        // below catches it, as its output is empty.
        EXPECT_NE(run.status, 0) << name;
        EXPECT_NE(run.output.find("the page build output folder " + folder.string() +
                                  " is missing or empty; build the page first (npm run build)"),
                  std::string::npos)
            << run.output;
        EXPECT_FALSE(fs::exists(output)) << name;
    }
}

}  // namespace
}  // namespace trellik::bundle::gen
