// Serving a URL path from the page bundle: path normalisation, the fallbacks
// that send unknown paths to the entry document (the page routes on its own),
// and the content type of each file kind. Pure functions of the bundle and the
// path; the shell turns the result into a response.
#include "page_bundle.h"

#include <array>
#include <utility>

namespace trellik::bundle {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XY" with two hexadecimal digits becomes that byte; any other "%" stays as
// it is, as browsers and most servers do, so a malformed path still names
// something (normally nothing in the bundle, which means the entry document).
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            int high = hex_value(in[i + 1]);
            int low = hex_value(in[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (ascii_lower(text[i]) != suffix[i]) return false;
    }
    return true;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContentTypes{{
    {".html", kHtmlContentType},
    {".htm", kHtmlContentType},
    {".js", kScriptContentType},
    {".mjs", kScriptContentType},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
    for (const auto& [extension, type] : kContentTypes) {
        if (ends_with_ignoring_case(path, extension)) return type;
    }
    return "application/octet-stream";
}

std::optional<ServedFile> serve(const PageBundle& bundle, std::string_view url_path) {
    if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
    std::string path = percent_decode(url_path);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = kEntryDocument;

    const std::array<std::string, 4> candidates{
        "/" + path,
        "/" + path + ".html",
        "/" + path + "/index.html",
        "/" + std::string(kEntryDocument),
    };
    for (const std::string& candidate : candidates) {
        auto body = bundle.lookup(candidate);
        if (!body) continue;
        ServedFile served;
        served.path = candidate;
        served.content_type = content_type_for(candidate);
        served.body = std::move(*body);
        served.is_html = served.content_type == kHtmlContentType;
        if (served.is_html) {
            served.script_sources = bundle.script_hashes();
            auto inline_hashes = bundle.inline_script_hashes(candidate);
            served.script_sources.insert(served.script_sources.end(), inline_hashes.begin(),
                                         inline_hashes.end());
        }
        return served;
    }
    return std::nullopt;
}

}  // namespace trellik::bundle
