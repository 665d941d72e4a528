// Where a download from the page is saved: the user's download folder, under
// the name the page suggested made safe, never over an existing file
// ("report.csv", then "report (1).csv", "report (2).csv", ...). Plain C++,
// tested without a window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trellik::shell {

// A single file name from a page-suggested name: no path separators or
// control characters, no leading dots or blanks, at most 200 bytes (cut on
// a UTF-8 boundary, extension kept); "download" when nothing is left.
std::string sanitize_download_name(std::string_view suggested);

// `name` with " (n)" before its extension; n == 0 gives `name` itself.
std::string numbered_name(const std::string& name, int n);

// Creates a new empty file in `folder` (made if missing) under the first free
// numbered form of `name` and returns its path. The exclusive create is
// what reserves the name, so two downloads never share a file and no
// existing file is overwritten. Empty on failure, with the reason in `why`
// when given.
std::optional<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                           const std::string& name,
                                                           std::string* why = nullptr);

// How a download of the page ended, as the page is told.
struct DownloadOutcome {
    std::string requested_name;  // the name the page asked for
    bool saved = false;
    std::filesystem::path path;  // saved: the file written (its name may carry " (n)")
    std::string error;           // not saved: why, one line
};

// The script that tells the page: it dispatches the window event
// "trellik-download" with detail {requestedName, saved, fileName, folder}
// or {requestedName, saved: false, message}. The texts travel as JSON
// strings, so no name can break out of the script.
std::string download_event_script(const DownloadOutcome& outcome);

}  // namespace trellik::shell
