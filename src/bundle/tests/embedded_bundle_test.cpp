// The bundle compiled into the program against the page build output it was
// made from: same files byte for byte, hash tokens recomputed independently,
// and the entry document for the root path.
#include "bundle/page_bundle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace trellik::bundle {
namespace {

namespace fs = std::filesystem;

// Request path -> content of every file of the page build output.
std::map<std::string, std::string> page_files() {
    std::map<std::string, std::string> files;
    const fs::path root = TRELLIK_PAGE_DIR;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files["/" + fs::relative(entry.path(), root).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

std::string token_of(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char base64[45];
    int length = EVP_EncodeBlock(base64, digest, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length)) + "'";
}

TEST(EmbeddedBundle, HoldsEveryPageFileByteForByte) {
    const auto files = page_files();
    ASSERT_FALSE(files.empty());
    std::vector<std::string_view> expected_paths;
    for (const auto& [path, content] : files) expected_paths.push_back(path);
    EXPECT_EQ(embedded_bundle().paths(), expected_paths);

    for (const auto& [path, content] : files) {
        auto body = embedded_bundle().lookup(path);
        ASSERT_TRUE(body.has_value()) << path;
        EXPECT_EQ((*body)->size(), content.size()) << path;
        EXPECT_TRUE(**body == content) << path;
    }
}

TEST(EmbeddedBundle, ScriptHashesMatchTheScriptsInPathOrder) {
    std::vector<std::string> expected;
    for (const auto& [path, content] : page_files()) {  // std::map: sorted by path
        if (path.ends_with(".js")) expected.push_back(token_of(content));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(embedded_bundle().script_hashes(), expected);
    EXPECT_TRUE(embedded_bundle().inline_script_hashes("/index.html").empty());
}

TEST(EmbeddedBundle, RootServesTheEntryDocumentWithTheScriptHashes) {
    const auto files = page_files();
    for (const char* url : {"/", "/index.html", "/index.html/", "/reports", "/INDEX.HTML"}) {
        auto served = serve(embedded_bundle(), url);
        ASSERT_TRUE(served.has_value()) << url;
        EXPECT_EQ(served->path, "/index.html") << url;
        EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
        EXPECT_EQ(*served->body, files.at("/index.html"));
        EXPECT_EQ(served->script_sources, embedded_bundle().script_hashes());
    }
}

TEST(EmbeddedBundle, EntryDocumentReferencesReachableAssets) {
    // Every "./assets/…" reference of the entry document resolves to that file.
    const std::string html = page_files().at("/index.html");
    std::size_t references = 0;
    for (std::size_t at = html.find("\"./assets/"); at != std::string::npos;
         at = html.find("\"./assets/", at + 1)) {
        std::size_t end = html.find('"', at + 1);
        std::string path = html.substr(at + 2, end - at - 2);
        auto served = serve(embedded_bundle(), path);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->path, path);
        ++references;
    }
    EXPECT_GE(references, 2u);  // the main script and the style sheet
}

}  // namespace
}  // namespace trellik::bundle
