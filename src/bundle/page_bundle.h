// The page bundle: the page's files compiled into the program, each as one
// Brotli stream, with the script hash tokens that the security policy needs,
// and the serving rules that map a URL path on the app origin to a file.
//
// Invariants:
// - the bundle is read-only; lookups from any number of threads need no lock
//   beyond the one-time decompression of each entry, which is guarded per entry;
// - lookups compare request paths exactly and case-sensitively, so nothing
//   outside the bundle can ever be named by a request;
// - an entry whose stream does not decompress to exactly its recorded size is
//   treated as missing, never served in part.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trellik::bundle {

struct Entry {
    std::string_view path;                  // request path, begins with "/"
    std::span<const unsigned char> brotli;  // the whole file as one Brotli stream
    std::size_t file_size;                  // bytes of the decompressed file
};

class PageBundle {
  public:
    // The entries' paths and streams are referenced, not copied: they must
    // outlive the bundle (the embedded bundle points at static data).
    PageBundle(std::span<const Entry> entries, std::vector<std::string> script_hashes,
               std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes);
    ~PageBundle();
    PageBundle(const PageBundle&) = delete;
    PageBundle& operator=(const PageBundle&) = delete;

    // The decompressed file stored under exactly this request path ("/…"), or
    // nothing when there is no such entry or its stream is damaged. The first
    // lookup of an entry decompresses it; later ones share the cached copy.
    std::optional<std::shared_ptr<const std::string>> lookup(std::string_view request_path) const;

    // 'sha256-…' tokens of every script file, in request-path order.
    const std::vector<std::string>& script_hashes() const;

    // 'sha256-…' tokens of the inline scripts of one HTML document; empty for a
    // document without inline scripts and for any other path.
    std::span<const std::string> inline_script_hashes(std::string_view html_path) const;

    // Request paths of all entries, sorted.
    std::vector<std::string_view> paths() const;

  private:
    struct Slot;
    std::vector<Entry> entries_;     // sorted by path
    std::unique_ptr<Slot[]> slots_;  // one per entry: decompression cache
    std::vector<std::string> script_hashes_;
    std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes_;
};

// The bundle compiled into this program (target trellik_page_bundle_embedded).
const PageBundle& embedded_bundle();

inline constexpr std::string_view kEntryDocument = "index.html";
inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kScriptContentType = "text/javascript; charset=utf-8";

struct ServedFile {
    std::string path;  // bundle path actually served
    std::string_view content_type;
    std::shared_ptr<const std::string> body;
    bool is_html = false;
    std::vector<std::string> script_sources;  // HTML only: script hashes, then the document's inline hashes
};

// Content type of a file by the extension of its path (letter case ignored);
// text types carry "; charset=utf-8"; unknown kinds are "application/octet-stream".
// Files served as kScriptContentType are the scripts of the script hash list;
// files served as kHtmlContentType are documents with inline-script hashes.
std::string_view content_type_for(std::string_view path);

// Answers a request for a URL path on the app origin (the part after the
// origin, without query or fragment): remove one trailing "/", decode percent
// escapes, remove a leading "/", an empty result names the entry document;
// then look up "/"+path, "/"+path+".html", "/"+path+"/index.html" and
// "/index.html", serving the first that is present and intact.
//
// A "%" not followed by two hexadecimal digits is kept as it stands. Every
// request gets a file of the bundle; nothing is returned only when the entry
// document itself is missing or damaged.
std::optional<ServedFile> serve(const PageBundle& bundle, std::string_view url_path);

}  // namespace trellik::bundle
