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

// The search runs on a lowercased copy, but the value is cut from the original at the same offset,
// because boundaries are case-sensitive. For `Multipart/Related; Boundary="aBc"; x=1` this gives
// `aBc`: cut after the nine characters of `boundary=`, ended at the semicolon, trimmed and
// unquoted.
std::optional<std::string> boundary_of(std::string_view content_type) {
    std::string lc = lower(content_type);
    if (lc.rfind("multipart/related", 0) != 0) return std::nullopt;
    size_t pos = lc.find("boundary=");
    if (pos == std::string::npos) return std::nullopt;
    std::string_view b = content_type.substr(pos + 9);
    b = b.substr(0, b.find(';'));
    b = trim(b);
    if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
    // Seventy characters is the standard's limit. An empty boundary would reduce the delimiter to
    // CRLF and two dashes, which ordinary data may contain.
    if (b.empty() || b.size() > 70) return std::nullopt;
    return std::string(b);
}

// The content type of a part from its head (the lines before the blank one).
std::string part_content_type(std::string_view headers) {
    std::string part_type;
    // A repeated Content-Type line overrides the earlier one, and a head without one yields an
    // empty string.
    while (!headers.empty()) {
        size_t eol = headers.find("\r\n");
        std::string_view line = headers.substr(0, eol);
        // The last line has no CRLF, and npos + 2 would wrap round to 1, so that case needs its
        // own branch.
        headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && lower(trim(line.substr(0, colon))) == "content-type") {
            part_type = std::string(trim(line.substr(colon + 1)));
        }
    }
    return part_type;
}

}  // namespace

std::optional<MultipartUpload> parse_multipart_upload(std::string_view content_type, std::string_view body) {
    auto boundary = boundary_of(content_type);
    if (!boundary) return std::nullopt;
    const std::string open = "--" + *boundary + "\r\n";
    // The CRLF before the dashes belongs to the delimiter, so it is not counted as part data. The
    // opening line has none before it, as it must be the very first bytes of the body.
    const std::string delimiter = "\r\n--" + *boundary;
    if (body.substr(0, open.size()) != open) return std::nullopt;
    size_t pos = open.size();
    std::vector<std::pair<std::string, std::string_view>> parts;  // content type, body
    while (true) {
        size_t header_end = body.find("\r\n\r\n", pos);
        if (header_end == std::string_view::npos) return std::nullopt;
        std::string part_type = part_content_type(body.substr(pos, header_end - pos));
        size_t data_start = header_end + 4;
        // The search starts after the blank line, so even an empty part needs a CRLF of its own
        // before the next boundary.
        size_t data_end = body.find(delimiter, data_start);
        if (data_end == std::string_view::npos) return std::nullopt;
        parts.emplace_back(part_type, body.substr(data_start, data_end - data_start));
        pos = data_end + delimiter.size();
        if (body.substr(pos, 2) == "--") {
            std::string_view tail = body.substr(pos + 2);
            if (!tail.empty() && tail != "\r\n") return std::nullopt;
            break;
        }
        // After the second part only the closing form is accepted, so a third part is refused
        // before its head is read.
        if (body.substr(pos, 2) != "\r\n" || parts.size() >= 2) return std::nullopt;
        pos += 2;
    }
    if (parts.size() != 2) return std::nullopt;
    // The parts are told apart by order alone: the first is the metadata whatever type it
    // declares, and that type is dropped.
    return MultipartUpload{parts[0].second, parts[1].first, parts[1].second};
}

MultipartUploadReader::MultipartUploadReader(std::string_view content_type,
                                             std::function<void(std::string_view)> data)
    : data_(std::move(data)) {
    // Without a usable boundary the reader starts out failed: feed() then ignores all bytes and
    // finish() returns false.
    auto boundary = boundary_of(content_type);
    if (!boundary) {
        fail();
        return;
    }
    open_ = "--" + *boundary + "\r\n";
    delimiter_ = "\r\n--" + *boundary;
}

void MultipartUploadReader::emit(std::string_view bytes) {
    if (bytes.empty()) return;
    if (parts_ == 1) {
        // The bound is checked before appending, so metadata_ never grows past it, however large
        // the piece.
        if (metadata_.size() + bytes.size() > kMaxMetadataBytes) return fail_over_bounds();
        metadata_.append(bytes);
    } else {
        data_size_ += bytes.size();
        data_(bytes);
    }
}

// Runs the pieces through the states in order. What a state cannot decide yet stays in pending_
// until the next call, so each state must leave pending_ empty or refilled for whoever reads it
// next.
void MultipartUploadReader::feed(std::string_view bytes) {
    while (!bytes.empty() && state_ != State::Failed) {
        switch (state_) {
            case State::Open: {
                size_t take = std::min(bytes.size(), open_.size() - pending_.size());
                pending_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                // Comparing just the bytes received so far rejects a wrong opening at its first
                // differing byte, without waiting for the whole line.
                if (open_.compare(0, pending_.size(), pending_) != 0) return fail();
                if (pending_.size() == open_.size()) {
                    pending_.clear();
                    state_ = State::PartHead;
                }
                break;
            }
            case State::PartHead: {
                // The blank line may straddle two pieces: look from just before the new bytes.
                size_t from = pending_.size() >= 3 ? pending_.size() - 3 : 0;
                pending_.append(bytes);
                bytes = {};
                size_t end = pending_.find("\r\n\r\n", from);
                if (end == std::string::npos) {
                    if (pending_.size() > kMaxPartHeadBytes) return fail_over_bounds();
                    break;
                }
                // Here pending_ may also hold part data that came in the same piece, so the head
                // is measured by where it ends and not by the size of pending_.
                if (end > kMaxPartHeadBytes) return fail_over_bounds();
                part_type_ = part_content_type(std::string_view(pending_).substr(0, end));
                ++parts_;
                if (parts_ == 2) data_type_ = part_type_;
                // The rest is copied out because pending_ is cleared and then reused by the nested
                // feed(), which reads these bytes as part data.
                std::string rest = pending_.substr(end + 4);
                pending_.clear();
                state_ = State::PartData;
                feed(rest);
                return feed(bytes);
            }
            case State::PartData: {
                // pending_ holds the last bytes that might begin the delimiter.
                std::string joined = std::move(pending_);
                joined.append(bytes);
                bytes = {};
                size_t at = joined.find(delimiter_);
                if (at == std::string::npos) {
                    // Holds back the longest tail that could still begin the delimiter. With
                    // boundary `abc` the delimiter is 7 bytes, so of 10 joined bytes 4 are emitted
                    // and 6 wait for the next piece.
                    size_t keep = std::min(joined.size(), delimiter_.size() - 1);
                    emit(std::string_view(joined).substr(0, joined.size() - keep));
                    pending_ = joined.substr(joined.size() - keep);
                    break;
                }
                emit(std::string_view(joined).substr(0, at));
                // emit() fails the reader when the metadata passes its bound; without this return
                // the next line would overwrite that state and parsing would go on.
                if (state_ == State::Failed) return;
                state_ = State::AfterDelimiter;
                pending_.clear();
                feed(std::string_view(joined).substr(at + delimiter_.size()));
                return;
            }
            case State::AfterDelimiter: {
                size_t take = std::min(bytes.size(), 2 - pending_.size());
                pending_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                if (pending_.size() < 2) break;
                // The closing form is accepted here even after one part; finish() refuses that
                // body by its part count.
                if (pending_ == "--") {
                    pending_.clear();
                    state_ = State::Closing;
                } else if (pending_ == "\r\n" && parts_ < 2) {
                    pending_.clear();
                    state_ = State::PartHead;
                } else {
                    return fail();
                }
                break;
            }
            case State::Closing:
                // Only a CRLF may follow the closing delimiter.
                pending_.append(bytes.substr(0, std::min<size_t>(bytes.size(), 3)));
                bytes = {};
                // An empty string, a lone CR and CRLF each pass as a prefix of CRLF. Up to three
                // bytes are taken so that anything after the CRLF shows up as a mismatch.
                if (std::string_view("\r\n").substr(0, pending_.size()) != pending_) return fail();
                break;
            case State::Failed:
                break;
        }
    }
}

// A body cut short ends in another state and is refused, as is one that stops after the CR of the
// final CRLF. Held-back data is then never emitted, though earlier pieces have already gone to the
// callback.
bool MultipartUploadReader::finish() {
    return state_ == State::Closing && parts_ == 2 && (pending_.empty() || pending_ == "\r\n");
}

}  // namespace trellik
