// Two-part multipart/related parser. The closing boundary may or may not be
// followed by CRLF (the SDK sends none).
#include "files/multipart.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace trellik {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::string> boundary_of(std::string_view content_type) {
    std::string lc = lower(content_type);
    if (lc.rfind("multipart/related", 0) != 0) return std::nullopt;
    size_t pos = lc.find("boundary=");
    if (pos == std::string::npos) return std::nullopt;
    std::string_view b = content_type.substr(pos + 9);
    b = b.substr(0, b.find(';'));
    b = trim(b);
    if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
    if (b.empty() || b.size() > 70) return std::nullopt;
    return std::string(b);
}

}  // namespace

std::optional<MultipartUpload> parse_multipart_upload(std::string_view content_type, std::string_view body) {
    auto boundary = boundary_of(content_type);
    if (!boundary) return std::nullopt;
    const std::string open = "--" + *boundary + "\r\n";
    const std::string delimiter = "\r\n--" + *boundary;
    if (body.substr(0, open.size()) != open) return std::nullopt;
    size_t pos = open.size();
    std::vector<std::pair<std::string, std::string_view>> parts;  // content type, body
    while (true) {
        size_t header_end = body.find("\r\n\r\n", pos);
        if (header_end == std::string_view::npos) return std::nullopt;
        std::string_view headers = body.substr(pos, header_end - pos);
        std::string part_type;
        while (!headers.empty()) {
            size_t eol = headers.find("\r\n");
            std::string_view line = headers.substr(0, eol);
            headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
            size_t colon = line.find(':');
            if (colon != std::string_view::npos && lower(trim(line.substr(0, colon))) == "content-type") {
                part_type = std::string(trim(line.substr(colon + 1)));
            }
        }
        size_t data_start = header_end + 4;
        size_t data_end = body.find(delimiter, data_start);
        if (data_end == std::string_view::npos) return std::nullopt;
        parts.emplace_back(part_type, body.substr(data_start, data_end - data_start));
        pos = data_end + delimiter.size();
        if (body.substr(pos, 2) == "--") {
            std::string_view tail = body.substr(pos + 2);
            if (!tail.empty() && tail != "\r\n") return std::nullopt;
            break;
        }
        if (body.substr(pos, 2) != "\r\n" || parts.size() >= 2) return std::nullopt;
        pos += 2;
    }
    if (parts.size() != 2) return std::nullopt;
    return MultipartUpload{parts[0].second, parts[1].first, parts[1].second};
}

}  // namespace trellik
