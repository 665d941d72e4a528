// Serving the tablet page; see page_files.hpp.
#include "files/page_files.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tools/crypto.hpp"
#include "tools/encoding.hpp"

namespace trellik {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "/app/";
// Far above any page build; a folder this large is a mistake, not a page.
constexpr uintmax_t kMaxTotalBytes = uintmax_t{256} << 20;

// The three cache rules: a year (365 × 86400 seconds) for files under assets/, a check against the
// ETag before each reuse for other files, and no storing at all for the entry document and for
// errors.
const char* const kImmutable = "public, max-age=31536000, immutable";
const char* const kRevalidate = "no-cache";
const char* const kNever = "no-store";

// Only the text after the last dot counts, and its case matters: `main.3f.js` is a script,
// `MAIN.JS` is not. Answers are sent with nosniff, so a browser will not correct a wrong type; a
// new kind of page file needs its line here.
std::string content_type_of(std::string_view name) {
    auto dot = name.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "png") return "image/png";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "webmanifest") return "application/manifest+json";
    if (ext == "json") return "application/json";
    if (ext == "txt") return "text/plain; charset=utf-8";
    if (ext == "ico") return "image/x-icon";
    if (ext == "woff2") return "font/woff2";
    return "application/octet-stream";
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read page file " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    // Streaming an empty file sets the fail bit on `out`, not on `in`, so an empty page file
    // passes this check and is read as an empty string.
    if (!in.good() && !in.eof()) throw std::runtime_error("cannot read page file " + path.string());
    return out.str();
}

// Every regular file under `root`, by its path relative to it with "/".
// Links are not followed, so nothing outside the folder is ever read.
std::vector<std::pair<std::string, std::string>> read_folder(const std::string& root, uintmax_t& total) {
    std::error_code error;
    if (!fs::is_directory(root, error)) throw std::runtime_error("page folder " + root + " is not a folder");
    std::vector<std::pair<std::string, std::string>> files;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // is_regular_file() looks through a link to its target, so links to files have to be
        // excluded by the second test.
        if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
        std::string relative = fs::relative(it->path(), root).generic_string();
        // The same check is applied to requests, so a file whose name it refuses could never be
        // asked for. The prefix is put in front because the check expects a full request path.
        if (!page_lookup_path(std::string(kPrefix) + relative))
            continue;  // hidden or odd names are not served
        total += it->file_size(error);
        // The size is counted before the file is read, so the file that breaks the limit is not
        // loaded.
        if (total > kMaxTotalBytes)
            throw std::runtime_error("page folder " + root + " holds more than 256 MiB");
        files.emplace_back(std::move(relative), read_whole(it->path()));
    }
    // A failed step ends the loop just as the end of the folder does; without this check a partly
    // read folder would pass for a whole one.
    if (error) throw std::runtime_error("cannot read page folder " + root + ": " + error.message());
    return files;
}

std::string quoted_etag(std::string_view body) {
    // Eighteen bytes encode to exactly 24 base64url characters with no padding, and the quotes are
    // part of an ETag's syntax.
    return "\"" + base64url_encode(sha256(body).substr(0, 18)) + "\"";
}

// Walks the comma-separated list and ignores a weak mark, as If-None-Match asks for weak
// comparison: `"a", W/"b"` matches `"b"`. An empty header gives one empty item, which equals no
// quoted tag. Splitting on commas works because the tags made here contain none.
bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    if (if_none_match == "*") return true;
    size_t start = 0;
    while (start <= if_none_match.size()) {
        size_t comma = if_none_match.find(',', start);
        std::string_view item = if_none_match.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.substr(0, 2) == "W/") item.remove_prefix(2);
        if (item == etag) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

// The prefix tests let parameters such as a charset follow. PNG and WOFF2 are left out because
// they are compressed already.
bool compressible(std::string_view content_type) {
    return content_type.substr(0, 5) == "text/" || content_type.substr(0, 16) == "application/json" ||
           content_type == "application/manifest+json" || content_type == "image/svg+xml";
}

// Quality 9: most of the gain of 11 at a small part of its time, paid once at start.
std::string brotli_of(std::string_view body) {
    std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
    // `size` goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t size = out.size();
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                               reinterpret_cast<const uint8_t*>(body.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return {};
    }
    out.resize(size);
    // An empty result, here or on failure above, means that the file goes out uncompressed. An
    // empty body always ends up so, since no stream is smaller than it.
    return out.size() < body.size() ? out : std::string{};
}

// Needs content_type, body and etag to be set first. The second tag is the first with its closing
// quote replaced: `"abc"` becomes `"abc-br"`. The two forms differ in their bytes, so they must
// not share a tag.
void add_brotli(PageFile& file) {
    if (!compressible(file.content_type)) return;
    file.brotli = brotli_of(file.body);
    if (!file.brotli.empty()) file.brotli_etag = file.etag.substr(0, file.etag.size() - 1) + "-br\"";
}

HttpResponse plain(int status, std::string text) {
    return HttpResponse{status, "text/plain; charset=utf-8", {}, std::move(text) + "\n"};
}

}  // namespace

// The first `br` item decides. In `gzip, br;q=0.5` the 5 after `q=0` is neither zero, dot nor
// space, so Brotli is accepted; with `br;q=0.000` nothing else is found and it is refused. A `*`
// item is not taken as accepting Brotli, and an empty header gives false.
bool accepts_brotli(std::string_view accept_encoding) {
    size_t start = 0;
    while (start <= accept_encoding.size()) {
        size_t comma = accept_encoding.find(',', start);
        std::string_view item = accept_encoding.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        size_t semicolon = item.find(';');
        std::string_view coding = item.substr(0, semicolon);
        while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
        while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
        if (coding == "br") {
            if (semicolon == std::string_view::npos) return true;
            std::string_view params = item.substr(semicolon + 1);
            while (!params.empty() && params.front() == ' ') params.remove_prefix(1);
            // q=0, q=0.0, q=0.00…: not acceptable.
            bool refused = params.size() >= 3 && params.substr(0, 3) == "q=0" &&
                           params.find_first_not_of("0. ", 2) == std::string_view::npos;
            return !refused;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

bool is_page_path(std::string_view path) {
    // The prefix ends in a slash, so `/application` is not taken for a page path; the bare `/app`
    // needs its own comparison.
    return path == "/app" || path.substr(0, kPrefix.size()) == kPrefix;
}

// `/app/icons/a.svg` gives `icons/a.svg`, and `/app/` gives the empty key of the entry document.
// The result is used as an exact map key, so nothing is normalised: a path is either taken as it
// stands or refused.
std::optional<std::string> page_lookup_path(std::string_view path) {
    if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view rest = path.substr(kPrefix.size());
    if (rest.empty()) return std::string{};
    // Our file names never need escapes; refusing them all refuses %2F, %5C
    // and %2E%2E without having to decode anything.
    if (rest.find_first_of(std::string_view("%\\\0", 3)) != std::string_view::npos) return std::nullopt;
    size_t start = 0;
    while (true) {
        size_t slash = rest.find('/', start);
        std::string_view segment =
            rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // An empty segment comes from a doubled or a trailing slash. Testing the first character
        // for a dot covers `.`, `..` and hidden names at once.
        if (segment.empty() || segment.front() == '.') return std::nullopt;
        for (char c : segment) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
            if (!ok) return std::nullopt;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::string(rest);
}

std::string tablet_entry_document(std::string_view page_index) {
    static constexpr std::string_view kShellTags =
        "<link rel=\"manifest\" href=\"./manifest.webmanifest\" />\n"
        "    <meta name=\"theme-color\" content=\"#1d4e5f\" />\n"
        "    <meta name=\"mobile-web-app-capable\" content=\"yes\" />\n"
        "    <link rel=\"icon\" href=\"./icons/trellik.svg\" type=\"image/svg+xml\" />\n"
        "    <link rel=\"apple-touch-icon\" href=\"./icons/trellik-256.png\" />\n"
        "    <script type=\"module\" src=\"./tablet-shell.js\"></script>\n    ";
    // Module scripts run in document order, so the shell's globals exist
    // before the page's script reads them.
    size_t at = page_index.find("<script");
    // A page without any script still gets the tags, at the end of its head.
    if (at == std::string_view::npos) at = page_index.find("</head>");
    if (at == std::string_view::npos)
        throw std::runtime_error("the page's index.html has no <head> to extend");
    std::string out(page_index.substr(0, at));
    out += kShellTags;
    out += page_index.substr(at);
    return out;
}

// Reads the page folder first, then the shell folder, and builds the entry document and the policy
// only when both are in, since these depend on the page's index and on all stored scripts. The
// result is handed out as const, so requests only read it.
std::shared_ptr<const PageFiles> PageFiles::load(const std::string& page_dir, const std::string& shell_dir,
                                                 bool tls) {
    auto files = std::make_shared<PageFiles>();
    files->tls_ = tls;
    uintmax_t total = 0;
    std::optional<std::string> index;
    std::vector<std::string> script_hashes;
    bool has_shell = false;
    for (const auto& [dir, is_shell] : {std::pair{page_dir, false}, std::pair{shell_dir, true}}) {
        for (auto& [relative, body] : read_folder(dir, total)) {
            if (!is_shell && relative == "index.html") {
                // The page's index is set aside and not stored as it is, because the shell's tags
                // must go in before its ETag and compressed form are made.
                index = std::move(body);
                continue;
            }
            if (is_shell && relative == "tablet-shell.js") has_shell = true;
            // emplace() would silently keep the first of two files with the same name, so a clash
            // stops the load.
            if (files->files_.count(relative)) {
                throw std::runtime_error("page file " + relative + " is in both " + page_dir + " and " +
                                         shell_dir);
            }
            if (relative.size() > 3 && relative.substr(relative.size() - 3) == ".js") {
                // The list holds paths at this point; the hashes are taken from the stored bodies
                // further down. Names ending in `.mjs` do not match the test and get no hash.
                script_hashes.push_back(relative);
            }
            PageFile file{content_type_of(relative), std::move(body), {}, {}};
            // The tag is taken from file.body because `body` has just been moved from, and it must
            // be set before add_brotli(), which derives the second tag from it.
            file.etag = quoted_etag(file.body);
            file.cache_control = relative.substr(0, 7) == "assets/" ? kImmutable : kRevalidate;
            add_brotli(file);
            files->files_.emplace(relative, std::move(file));
        }
    }
    if (!index)
        throw std::runtime_error("page folder " + page_dir + " has no index.html (build the page first)");
    if (!has_shell) {
        throw std::runtime_error("tablet shell folder " + shell_dir +
                                 " has no tablet-shell.js (build the page first)");
    }
    PageFile entry{"text/html; charset=utf-8", tablet_entry_document(*index), {}, kNever};
    entry.etag = quoted_etag(entry.body);
    add_brotli(entry);
    // The entry document is stored under both of its names. The first call copies and the second
    // moves, so their order matters.
    files->files_.emplace("", entry);
    files->files_.emplace("index.html", std::move(entry));

    // Folder iteration has no fixed order; sorting gives the same policy text for the same files
    // at every start.
    std::sort(script_hashes.begin(), script_hashes.end());
    std::string scripts = "'self'";
    for (const auto& path : script_hashes) {
        // The hash covers the uncompressed body, which is what a browser checks after decoding,
        // and is written in standard base64, unlike the ETags.
        scripts += " 'sha256-" + base64_encode(sha256(files->files_.at(path).body)) + "'";
    }
    // Inline styles are allowed but inline scripts are not: script-src has no 'unsafe-inline', so
    // a script written into the page's HTML will not run unless its text matches one of the
    // hashes.
    files->policy_ =
        "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src " +
        scripts +
        "; connect-src 'self'; frame-src 'self'; worker-src 'self'; manifest-src 'self'; "
        "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
    return files;
}

HttpResponse PageFiles::answer(const HttpRequest& request,
                               const std::vector<std::string>& allowed_origins) const {
    // The lambda picks the answer with early returns, and the code after it adds the shared
    // headers, so refusals and redirects get them too. A new case belongs inside the lambda.
    HttpResponse response = [&]() -> HttpResponse {
        if (request.method != "GET" && request.method != "HEAD") {
            HttpResponse refusal = plain(405, "Only GET and HEAD are allowed here.");
            refusal.headers.emplace_back("Allow", "GET, HEAD");
            return refusal;
        }
        std::string_view path = target_path(request.target);
        // The entry document links its files relative to itself. From `/app` the browser would
        // resolve `./tablet-shell.js` to `/tablet-shell.js`; with the trailing slash it becomes
        // `/app/tablet-shell.js`.
        if (path == "/app")
            return HttpResponse{308, "text/plain; charset=utf-8", {{"Location", "/app/"}}, ""};
        auto lookup = page_lookup_path(path);
        if (!lookup) return plain(400, "The path is not valid.");
        auto it = files_.find(*lookup);
        if (it == files_.end()) return plain(404, "Not found.");
        const PageFile& file = it->second;
        if (lookup->empty() || *lookup == "index.html") {
            // The page talks to this origin; its calls pass CORS only where it is allowed.
            std::string own =
                std::string(tls_ ? "https://" : "http://") + std::string(request.header("host"));
            if (std::find(allowed_origins.begin(), allowed_origins.end(), own) == allowed_origins.end()) {
                return plain(421, "This server does not serve the page as " + own +
                                      ". Start it with --allow-origin " + own + " to allow it.");
            }
        }
        bool brotli = !file.brotli.empty() && accepts_brotli(request.header("accept-encoding"));
        const std::string& etag = brotli ? file.brotli_etag : file.etag;
        HttpResponse ok{200, file.content_type, {{"ETag", etag}, {"Cache-Control", file.cache_control}}, {}};
        // Sent with the uncompressed form and with a 304 too, so that a shared cache keeps the two
        // forms apart.
        if (!file.brotli.empty()) ok.headers.emplace_back("Vary", "Accept-Encoding");
        // The tag compared is that of the form chosen for this request. A client holding the plain
        // copy that now accepts Brotli does not match and gets a full answer.
        if (etag_matches(request.header("if-none-match"), etag)) {
            ok.status = 304;
            ok.content_type.clear();
            return ok;
        }
        // Set only after the 304 case, as it describes a body that is actually sent.
        if (brotli) ok.headers.emplace_back("Content-Encoding", "br");
        ok.body = brotli ? file.brotli : file.body;
        return ok;
    }();
    // A 200 or 304 already carries its file's Cache-Control, so only errors get one here. With
    // no-store, a 404 is not remembered once the file exists after a restart.
    if (response.status >= 400) response.headers.emplace_back("Cache-Control", kNever);
    response.headers.emplace_back("Content-Security-Policy", policy_);
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    // Says the same as frame-ancestors 'none' in the policy, so a change to one needs the other
    // changed as well.
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
    // Sent on TLS only, since browsers ignore this header over plain HTTP.
    if (tls_) response.headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
    return response;
}

}  // namespace trellik
