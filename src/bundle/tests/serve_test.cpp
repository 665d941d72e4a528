// Lookup and serving over a small fixture bundle: path normalisation and the
// fallbacks, hostile paths, damaged streams, script sources and content types.
#include "bundle/gen/hash_token.h"
#include "bundle_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

namespace trellik::bundle {
namespace {

using testing::BundleFixture;

// Builds small bundles in memory and checks which file serve picks for a URL, what it attaches to
// the answer, and how lookup behaves on damaged, empty and concurrently requested entries. Most
// tests share the files of site(), from which BundleFixture makes the compressed entries and hash
// lists; the damage tests alter one compressed entry before the bundle is built. Expected bodies
// come from the uncompressed fixture content, so a passing comparison also covers the round trip
// through compression. Content types are checked on paths alone, without a bundle.
std::vector<gen::PageFile> site() {
    // The files are listed in request path order, and app.js before lazy.js is the order the
    // script hash tests expect. "/%zz.txt" has a percent sign that is no valid escape, and
    // "/assets/a b.png" is reached through "%20". The PNG content has an explicit length of 16
    // because it contains NULs.
    return {
        {"/%zz.txt", "named with a literal percent sign"},
        {"/about.html", "<p>about</p>"},
        {"/assets/a b.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"/assets/app.js", "console.log('app');"},
        {"/assets/lazy.js", "export const lazy = 1;"},
        {"/assets/style.css", "body { margin: 0; }"},
        {"/docs/index.html", "<script>window.docs = true;</script>"},
        {"/index.html", "<!doctype html><title>entry</title>"},
    };
}

struct ServeCase {
    std::string url;
    // The request path of the file expected to answer, which often differs from the URL because of
    // the fallbacks.
    std::string served;
};

// Cuts the URL at 60 characters, since some rows have URLs of a million characters that would
// flood the test output.
void PrintTo(const ServeCase& c, std::ostream* os) {
    *os << '"' << c.url.substr(0, 60) << (c.url.size() > 60 ? "…" : "") << "\" -> " << c.served;
}

class ServeTable : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeTable, ServesTheExpectedFile) {
    // Static, so the files are compressed once, at the first row a process runs, and the bundle is
    // reused for later rows.
    static const BundleFixture fixture(site());
    const ServeCase& c = GetParam();
    auto served = serve(fixture.bundle(), c.url);
    // Stops the test here, because the lines below dereference the result.
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, c.served);
    ASSERT_NE(served->body, nullptr);
    EXPECT_EQ(*served->body, fixture.content(c.served));
}

// One trailing slash is dropped before decoding and one leading slash after it. "//" therefore
// ends up empty and becomes the entry document, while "/docs//" leaves "docs/", whose candidates
// "/docs/", "/docs/.html" and "/docs//index.html" match nothing. Decoding runs once: "%2561pp.js"
// becomes the literal name "%61pp.js", which no file has. Names are matched as plain strings and
// ".." is not resolved, so "/assets/../about.html" gets the entry document and not about.html.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServeTable,
    ::testing::Values(
        // the entry document for the root, however it is written
        ServeCase{"", "/index.html"}, ServeCase{"/", "/index.html"}, ServeCase{"//", "/index.html"},
        ServeCase{"/index.html", "/index.html"}, ServeCase{"/index.html/", "/index.html"},
        ServeCase{"/index", "/index.html"},
        // files by their exact path, also with one trailing slash
        ServeCase{"/assets/app.js", "/assets/app.js"}, ServeCase{"/assets/app.js/", "/assets/app.js"},
        ServeCase{"assets/app.js", "/assets/app.js"},
        // percent escapes are decoded once, in either letter case
        ServeCase{"/assets/%61pp.js", "/assets/app.js"}, ServeCase{"/assets%2Fapp.js", "/assets/app.js"},
        ServeCase{"/assets%2fapp.js", "/assets/app.js"}, ServeCase{"/assets/a%20b.png", "/assets/a b.png"},
        ServeCase{"/%25zz.txt", "/%zz.txt"}, ServeCase{"/assets/%2561pp.js", "/index.html"},
        // an invalid escape is kept as it stands
        ServeCase{"/%zz.txt", "/%zz.txt"}, ServeCase{"/%", "/index.html"}, ServeCase{"/%4", "/index.html"},
        ServeCase{"/assets/app.js%", "/index.html"}, ServeCase{"/assets/app.js%0", "/index.html"},
        // ".html" and "/index.html" fallbacks
        ServeCase{"/about", "/about.html"}, ServeCase{"/about/", "/about.html"},
        ServeCase{"/docs", "/docs/index.html"}, ServeCase{"/docs/", "/docs/index.html"},
        ServeCase{"/docs/index", "/docs/index.html"}, ServeCase{"/docs//", "/index.html"},
        ServeCase{"/assets", "/index.html"},
        // letter case is significant
        ServeCase{"/About", "/index.html"}, ServeCase{"/ASSETS/APP.JS", "/index.html"},
        ServeCase{"/INDEX.HTML", "/index.html"},
        // unknown paths get the entry document
        ServeCase{"/reports", "/index.html"}, ServeCase{"/reports/2025/03?x=1", "/index.html"},
        // nothing outside the bundle is reachable
        ServeCase{"/../index.html", "/index.html"}, ServeCase{"/assets/../about.html", "/index.html"},
        ServeCase{"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
        ServeCase{"/..%2F..%2Fetc%2Fpasswd", "/index.html"}, ServeCase{"/assets/app.js%00", "/index.html"},
        ServeCase{"/assets/app.js%00.png", "/index.html"}, ServeCase{"/%00", "/index.html"},
        ServeCase{"/\\..\\index.html", "/index.html"},
        // very long paths
        ServeCase{"/" + std::string(1 << 20, 'a'), "/index.html"},
        ServeCase{"/" + std::string(1 << 20, '%'), "/index.html"},
        ServeCase{std::string(1 << 20, '/'), "/index.html"}));

TEST(Serve, LongRepeatedTraversalGetsTheEntryDocument) {
    const BundleFixture fixture(site());
    std::string dots;
    // Each round adds 7 characters, 1.4 million in all, which decode to 200,000 times "../". The
    // "index.html" at the end does not match by itself; the answer comes from the last fallback.
    for (int i = 0; i < 200000; ++i) dots += "%2e%2e/";
    auto served = serve(fixture.bundle(), "/" + dots + "index.html");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, "/index.html");
}

TEST(Serve, HtmlAnswersCarryScriptHashesThenTheDocumentsInlineHashes) {
    const BundleFixture fixture(site());
    const std::string app = gen::sha256_token("console.log('app');");
    const std::string lazy = gen::sha256_token("export const lazy = 1;");

    auto entry = serve(fixture.bundle(), "/");
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(entry->is_html);
    EXPECT_EQ(entry->content_type, "text/html; charset=utf-8");
    // The entry document has no inline script, so its list is just the bundle's script hashes.
    EXPECT_EQ(entry->script_sources, (std::vector<std::string>{app, lazy}));

    // "/docs/" is answered by the third candidate, "/docs/index.html". The inline hashes are
    // looked up under that path and not under the URL, which is why the document's own token
    // appears at the end of the list.
    auto docs = serve(fixture.bundle(), "/docs/");
    ASSERT_TRUE(docs.has_value());
    EXPECT_EQ(docs->script_sources,
              (std::vector<std::string>{app, lazy, gen::sha256_token("window.docs = true;")}));

    auto script = serve(fixture.bundle(), "/assets/app.js");
    ASSERT_TRUE(script.has_value());
    EXPECT_FALSE(script->is_html);
    EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
    // serve fills the list only for HTML answers, even though this file's own hash is in the
    // bundle's list.
    EXPECT_TRUE(script->script_sources.empty());
}

TEST(Serve, NothingOnlyWhenTheEntryDocumentIsMissing) {
    const BundleFixture fixture(std::vector<gen::PageFile>{{"/assets/app.js", "app()"}});
    // With no entry document, the last candidate fails too and serve returns nothing. A file with
    // an exact path match, as in the last check, does not depend on it.
    EXPECT_FALSE(serve(fixture.bundle(), "/").has_value());
    EXPECT_FALSE(serve(fixture.bundle(), "/reports").has_value());
    EXPECT_TRUE(serve(fixture.bundle(), "/assets/app.js").has_value());
}

struct DamageCase {
    const char* name;
    // Applied to the entry after compression and before the bundle is built, so the fixture's
    // original content stays intact.
    std::function<void(gen::CompressedFile&)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedStream : public ::testing::TestWithParam<DamageCase> {};

// A damaged entry is treated as missing: its lookup yields nothing (every
// time, not only the first) and serving falls through to the next candidate.
TEST_P(DamagedStream, IsTreatedAsMissing) {
    const auto& damage = GetParam().damage;
    // The lambda holds references to locals, which is fine because the fixture calls it only
    // inside its constructor.
    const BundleFixture about(site(), [&](gen::CompressedFile& file) {
        if (file.request_path == "/about.html") damage(file);
    });
    EXPECT_FALSE(about.bundle().lookup("/about.html").has_value());
    EXPECT_FALSE(about.bundle().lookup("/about.html").has_value());
    // The candidates are "/about", which does not exist, "/about.html", which is damaged,
    // "/about/index.html", which does not exist, and then the entry document.
    auto served = serve(about.bundle(), "/about");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, "/index.html");

    const BundleFixture entry(site(), [&](gen::CompressedFile& file) {
        if (file.request_path == "/index.html") damage(file);
    });
    EXPECT_FALSE(serve(entry.bundle(), "/").has_value());
    // Damage to one entry must not affect the others: about.html is still served from the same
    // bundle.
    EXPECT_TRUE(serve(entry.bundle(), "/about").has_value());
}

// The first four rows change the stream and keep the recorded size; the last two keep a valid
// stream and change only the size. For the 12 bytes of about.html, a record of 13 or 11 must both
// be refused. The row with trailing bytes requires input left over after a complete stream to
// count as damage as well.
INSTANTIATE_TEST_SUITE_P(
    Streams, DamagedStream,
    ::testing::Values(
        DamageCase{"garbage", [](gen::CompressedFile& f) { f.brotli = "\xff\xff not a brotli stream"; }},
        DamageCase{"empty", [](gen::CompressedFile& f) { f.brotli.clear(); }},
        DamageCase{"truncated", [](gen::CompressedFile& f) { f.brotli.resize(f.brotli.size() / 2); }},
        DamageCase{"trailing_bytes", [](gen::CompressedFile& f) { f.brotli += "xx"; }},
        DamageCase{"size_too_large", [](gen::CompressedFile& f) { f.file_size += 1; }},
        DamageCase{"size_too_small", [](gen::CompressedFile& f) { f.file_size -= 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lookup, EmptyFileAndConcurrentFirstRequests) {
    const BundleFixture fixture(
        std::vector<gen::PageFile>{{"/empty.txt", ""}, {"/index.html", std::string(100000, 'x')}});
    auto empty = fixture.bundle().lookup("/empty.txt");
    // An empty file is present with an empty body, unlike a missing or damaged one, for which
    // lookup returns no value.
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(**empty, "");

    // Many first requests at once decompress the entry once and share the copy.
    std::vector<std::shared_ptr<const std::string>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        // Each thread writes only its own slot, and the vector already has its full size, so the
        // slots do not move and need no lock. A failed lookup becomes a null pointer, which the
        // main thread reports after the join.
        threads.emplace_back([&] { slot = fixture.bundle().lookup("/index.html").value_or(nullptr); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& body : seen) {
        ASSERT_NE(body, nullptr);
        // Compares addresses, not text: equal content in separate copies would fail here.
        EXPECT_EQ(body.get(), seen.front().get());
    }
    EXPECT_EQ(*seen.front(), std::string(100000, 'x'));
}

TEST(ContentType, ByExtensionIgnoringLetterCase) {
    // Only the end of the path counts. "/data.json" does not end in ".js", "/archive.js.gz" ends
    // in an extension that is not in the table, and "/js" has no dot, so the last two get the
    // default type. Upper case extensions match here, although serve itself finds files by exact
    // letter case.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/index.html", "text/html; charset=utf-8"},
        {"/old.HTM", "text/html; charset=utf-8"},
        {"/assets/index-C63a3MNN.js", "text/javascript; charset=utf-8"},
        {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
        {"/assets/index-DCpb3CWf.css", "text/css; charset=utf-8"},
        {"/assets/yard.PNG", "image/png"},
        {"/icon.svg", "image/svg+xml"},
        {"/data.json", "application/json"},
        {"/licenses.txt", "text/plain; charset=utf-8"},
        {"/font.woff2", "font/woff2"},
        {"/font.woff", "font/woff"},
        {"/favicon.ico", "image/x-icon"},
        {"/photo.webp", "image/webp"},
        {"/photo.jpg", "image/jpeg"},
        {"/photo.jpeg", "image/jpeg"},
        {"/README", "application/octet-stream"},
        {"/archive.js.gz", "application/octet-stream"},
        {"/js", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace trellik::bundle
