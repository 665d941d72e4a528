// The page for tablets, served on the server's own origin under /app/: the
// same page build as the desktop program's bundle (dist-native/) with the
// tablet shell build (dist-tablet/) beside it, read into memory once at start.
//
// Invariants:
// - Only files found at start are served; a path is looked up exactly, never
//   joined to a folder, and a path with percent escapes, backslashes, empty
//   or dot segments is refused before any lookup.
// - Every answer carries the security policy (scripts from the origin or by
//   hash, connections to the origin only), nosniff, and on TLS HSTS.
// - The entry document is never cached; files under assets/ carry a content
//   hash in their names and are cached for a year; the rest revalidate.
// - Text files go out Brotli-compressed (compressed once, at start) to a
//   client that accepts it, under an ETag of their own.
// - The entry document is served only to a browser that reached the server
//   under an allowed origin, since the page's calls must pass the CORS check.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace trellik {

struct PageFile {
    std::string content_type;
    std::string body;
    std::string etag;
    std::string cache_control;
    // The body as one Brotli stream, for text files where that is smaller; else empty.
    std::string brotli;
    std::string brotli_etag;
};

class PageFiles {
  public:
    // Reads both folders; throws std::runtime_error naming the folder or file
    // that is missing or unusable, so a bad install stops the server at start.
    static std::shared_ptr<const PageFiles> load(const std::string& page_dir, const std::string& shell_dir,
                                                 bool tls);

    // The answer for a request whose path is /app or lies under /app/.
    HttpResponse answer(const HttpRequest& request, const std::vector<std::string>& allowed_origins) const;

    const std::string& security_policy() const { return policy_; }

  private:
    std::map<std::string, PageFile, std::less<>> files_;  // keyed by the path under /app/
    std::string policy_;
    bool tls_ = false;
};

bool is_page_path(std::string_view path);

// The path under /app/ to look up ("" for the entry document), or nothing when
// the path is malformed: percent escapes (encoded separators and dots
// included), backslashes, NUL, empty, "." or ".." segments, hidden names.
std::optional<std::string> page_lookup_path(std::string_view path);

// Whether an Accept-Encoding value accepts Brotli ("br" without q=0).
bool accepts_brotli(std::string_view accept_encoding);

// The entry document with the tablet shell's tags put before its first script.
std::string tablet_entry_document(std::string_view page_index);

}  // namespace trellik
