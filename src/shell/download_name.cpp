// Download file naming and reservation; see download_name.h.
#include "download_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace trellik::shell {

namespace {

constexpr std::size_t kMaxNameBytes = 200;  // leaves room for " (9999)" within NAME_MAX (255)
constexpr int kMaxNumber = 9999;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx), a cut
    // there would split a character, so the cut moves back to that character's lead byte: "é" (C3
    // A9) with limit 1 gives an empty string.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    return text;
}

// Position of the extension's dot, or npos when the name has no extension.
std::size_t extension_dot(const std::string& name) {
    std::size_t dot = name.rfind('.');
    // A dot in first or last place starts no extension, so ".profile" and "name." both count as
    // all stem.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return std::string::npos;
    }
    return dot;
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
    std::string name;
    name.reserve(suggested.size());
    for (char c : suggested) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // control characters without this cast.
        auto u = static_cast<unsigned char>(c);
        bool separator = c == '/' || c == '\\';
        bool control = u < 0x20 || u == 0x7f;
        name += (separator || control) ? '_' : c;
    }
    // Separators are already underscores here, so "../../x" has become ".._.._x" and ends up as
    // "_.._x".
    std::size_t first = 0;
    while (first < name.size() && (name[first] == '.' || is_blank(name[first]))) {
        ++first;
    }
    name.erase(0, first);
    while (!name.empty() && (is_blank(name.back()) || name.back() == '.')) {
        name.pop_back();
    }
    if (name.empty()) {
        return "download";
    }

    if (name.size() > kMaxNameBytes) {
        std::size_t dot = extension_dot(name);
        std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        // An extension over 50 bytes is cut along with the stem. This also keeps the subtraction
        // below from going under 150: a 300-byte stem with ".csv" keeps 196 bytes plus 4.
        if (extension.size() > kMaxNameBytes / 4) {
            extension.clear();
        }
        std::string stem = dot == std::string::npos || extension.empty() ? name : name.substr(0, dot);
        name = cut_utf8(stem, kMaxNameBytes - extension.size()) + extension;
    }
    return name;
}

std::string numbered_name(const std::string& name, int n) {
    if (n == 0) {
        return name;
    }
    std::string suffix = " (" + std::to_string(n) + ")";
    // Only the last extension counts: "a.tar.gz" with n = 1 becomes "a.tar (1).gz".
    std::size_t dot = extension_dot(name);
    if (dot == std::string::npos) {
        return name + suffix;
    }
    return name.substr(0, dot) + suffix + name.substr(dot);
}

std::optional<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                           const std::string& name, std::string* why) {
    std::error_code ec;
    // The result in ec is not read; if the folder cannot be made, the open below fails and its
    // errno supplies the reason.
    std::filesystem::create_directories(folder, ec);
    for (int n = 0; n <= kMaxNumber; ++n) {
        std::filesystem::path candidate = folder / numbered_name(name, n);
        // O_CREAT with O_EXCL tests and creates in one step, so no other process can take the name
        // in between.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name is worth another number; other errors, such as a missing write
        // permission, end the search at once.
        if (errno != EEXIST) {
            if (why != nullptr) *why = std::strerror(errno);
            return std::nullopt;
        }
    }
    if (why != nullptr) *why = "every numbered name is taken";
    return std::nullopt;
}

std::string download_event_script(const DownloadOutcome& outcome) {
    boost::json::object detail{{"requestedName", outcome.requested_name}, {"saved", outcome.saved}};
    if (outcome.saved) {
        // Taken from the reserved path, so it can read "report (1).csv" while requestedName is
        // still "report.csv".
        detail["fileName"] = outcome.path.filename().string();
        detail["folder"] = outcome.path.parent_path().string();
    } else {
        detail["message"] = outcome.error;
    }
    return "window.dispatchEvent(new CustomEvent('trellik-download', { detail: " +
           boost::json::serialize(detail) + " }));";
}

}  // namespace trellik::shell
