// Strict request parsing: obsolete line folding, bare CRs, control bytes in
// field values, a Content-Length beside Transfer-Encoding, differing lengths
// and unknown transfer codings are refused rather than guessed at, so no
// peer in front of the server can frame a request differently from it.
#include "http/request_parser.hpp"

#include <algorithm>

namespace trellik {
namespace {

// The token characters of HTTP, spelled out as ASCII ranges so the locale has no say. The
// string_view leaves out the literal's terminating NUL, so a NUL byte is not found and is refused.
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// Field values may hold visible bytes, spaces, tabs and bytes above 0x7f.
bool is_field_value(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        // Where char is signed, bytes above 0x7f are negative and would count as control bytes
        // without this cast.
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

// End of a header or trailer section (just past the empty line), searching
// from `from`; npos while it has not arrived. Lines end in LF, optionally
// after a CR.
size_t section_end(std::string_view s, size_t from) {
    // An LF followed by an empty line ends the section. In "A\r\n\r\n" the LF at index 2 is
    // followed by CR and LF, so the result is 5, one past the last byte.
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] != '\n') continue;
        if (i + 1 < s.size() && s[i + 1] == '\n') return i + 2;
        if (i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') return i + 3;
    }
    return std::string_view::npos;
}

// Splits a section into lines without their line ends; false on a bare CR.
template <typename Each>
bool for_each_line(std::string_view section, Each each) {
    while (!section.empty()) {
        size_t eol = section.find('\n');
        std::string_view line = section.substr(0, eol);
        section = eol == std::string_view::npos ? std::string_view{} : section.substr(eol + 1);
        // One CR directly before the LF belongs to the line end; any left after that is bare.
        // "a\r\r\n" still holds a CR here and is refused.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) return false;
        if (!each(line)) return false;
    }
    return true;
}

// One "name: value" line; false when malformed.
bool split_field(std::string_view line, std::string_view& name, std::string_view& value) {
    if (line.empty() || line.front() == ' ' || line.front() == '\t') return false;  // obsolete folding
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    // The name is not trimmed, so "Host : x" fails the token test on its space.
    name = line.substr(0, colon);
    value = trim_ows(line.substr(colon + 1));
    return is_token(name) && is_field_value(value);
}

}  // namespace

// Ends the parse for good: feed() runs only in NeedMore and set_body_limit() acts only in
// HeaderComplete. The buffer's memory is released at once. Since pending_ is cleared, views into
// it must not be used after a call.
void RequestParser::fail(int status, const char* text) {
    status_ = Status::Failed;
    error_ = status;
    error_text_ = text;
    phase_ = Phase::Done;
    pending_.clear();
    pending_.shrink_to_fit();
}

// Adds up the bytes of a chunked body that are not data, over the whole request. Without it, tiny
// chunks could cost far more than the body limit suggests: "1\r\nx\r\n" spends five framing bytes
// on one data byte.
bool RequestParser::count_framing(size_t n) {
    framing_ += n;
    if (framing_ > limits_.framing_bytes) {
        fail(413, "The chunk framing is too large.");
        return false;
    }
    return true;
}

// Returns how many bytes were consumed, which can be fewer than given. It stops once the head is
// complete, the request is complete or the parse has failed; the caller keeps the rest and, after
// a head, must call set_body_limit() before feeding it again.
size_t RequestParser::feed(std::string_view data) {
    size_t used = 0;
    while (status_ == Status::NeedMore && used < data.size()) {
        std::string_view rest = data.substr(used);
        switch (phase_) {
            case Phase::Head:
                used += feed_head(rest);
                break;
            case Phase::LengthBody: {
                // Takes no more than the body still lacks: with 10 bytes remaining and 25 at hand,
                // 15 are left for the caller.
                size_t n = size_t(std::min<uint64_t>(remaining_, rest.size()));
                request_.body.append(rest.data(), n);
                body_bytes_ += n;
                used += n;
                remaining_ -= n;
                if (remaining_ == 0) {
                    phase_ = Phase::Done;
                    status_ = Status::Complete;
                }
                break;
            }
            case Phase::ChunkLine:
                used += feed_chunk_line(rest);
                break;
            case Phase::ChunkData: {
                size_t n = size_t(std::min<uint64_t>(remaining_, rest.size()));
                request_.body.append(rest.data(), n);
                body_bytes_ += n;
                used += n;
                remaining_ -= n;
                if (remaining_ == 0) {
                    phase_ = Phase::ChunkDataEnd;
                    pending_.clear();
                }
                break;
            }
            case Phase::ChunkDataEnd: {
                char c = rest.front();
                ++used;
                if (!count_framing(1)) return used;
                // pending_ serves as a flag here: it holds a CR once one was seen, so a CRLF split
                // between two calls is still recognized. A lone LF is accepted; a second CR is
                // not.
                if (c == '\r' && pending_.empty()) {
                    pending_ = "\r";
                } else if (c == '\n') {
                    pending_.clear();
                    phase_ = Phase::ChunkLine;
                } else {
                    fail(400, "Chunk data must end with a line break.");
                }
                break;
            }
            case Phase::Trailers:
                used += feed_trailers(rest);
                break;
            case Phase::Wait:
            case Phase::Done:
                return used;
        }
    }
    return used;
}

// Collects the head in pending_ across calls until its empty line arrives. It may copy bytes that
// lie beyond the head, but reports only those up to the end as used, so the caller offers the
// others again as body.
size_t RequestParser::feed_head(std::string_view data) {
    size_t used = 0;
    // Blank lines before a request line are ignored (some clients send one
    // after a body), but they count against the header limit.
    while (pending_.empty() && used < data.size() && (data[used] == '\r' || data[used] == '\n')) {
        ++used;
        if (++framing_ > limits_.header_bytes) {
            fail(400, "The request line is missing.");
            return used;
        }
    }
    if (used == data.size()) return used;
    // Set by the first byte that is not a line break, so blank lines alone do not count as a
    // started request.
    started_ = true;
    size_t room = limits_.header_bytes - std::min(limits_.header_bytes, pending_.size());
    size_t take = std::min(room, data.size() - used);
    // The closing sequence can be split between calls. If pending_ ends in "\n\r" and "\n" arrives
    // next, the search must begin at that first LF, two bytes back; anything earlier has been
    // searched already.
    size_t from = pending_.size() >= 2 ? pending_.size() - 2 : 0;
    size_t before = pending_.size();
    pending_.append(data.data() + used, take);
    size_t end = section_end(pending_, from);
    if (end == std::string::npos) {
        // Tested only when no end was found, so a head of exactly header_bytes that is complete
        // still passes.
        if (pending_.size() >= limits_.header_bytes) {
            fail(431, "The request header is too large.");
        }
        return used + take;
    }
    // Earlier calls found no end in the first `before` bytes, so `end` lies beyond them and the
    // subtraction cannot wrap.
    used += end - before;
    pending_.resize(end);
    // parse_head works on views, so the bytes move to a string of their own; pending_ is then free
    // for chunk lines, and fail() can clear it.
    std::string head = std::move(pending_);
    pending_.clear();
    // Until now this counted skipped blank lines; from here on it counts chunk framing.
    framing_ = 0;
    parse_head(head);
    return used;
}

void RequestParser::parse_head(std::string_view head) {
    // Request line: METHOD SP target SP HTTP/1.x
    size_t eol = head.find('\n');
    // feed_head passes on only a section that contains an LF, so `eol` is a real position.
    std::string_view line = head.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view fields = head.substr(eol + 1);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed. A doubled space either makes a third or leaves the target
    // empty, which is refused below.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return fail(400, "The request line is malformed.");
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method) || method.size() > 32) return fail(400, "The request method is malformed.");
    // Computed before the scheme and host are cut off, so a control byte in the host part is
    // refused too.
    bool visible = std::all_of(target.begin(), target.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
    // The absolute form ("http://host/path", as sent to proxies) is read as its path.
    for (std::string_view scheme : {"http://", "https://"}) {
        if (lower(target.substr(0, scheme.size())) != scheme) continue;
        size_t slash = target.find('/', scheme.size());
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        break;
    }
    if (target.empty() || !visible || (target.front() != '/' && target != "*")) {
        return fail(400, "The request target is malformed.");
    }
    bool http11 = version == "HTTP/1.1";
    if (!http11 && version != "HTTP/1.0") {
        // "HTTP/2.0" is a version this parser does not speak and gets 505; "http/1.1" is not a
        // version at all and gets 400. The size test comes first so that version[6] exists.
        bool looks_http = version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[6] == '.';
        return looks_http ? fail(505, "Only HTTP/1.0 and HTTP/1.1 are spoken here.")
                          : fail(400, "The request line is malformed.");
    }
    request_.method = std::string(method);
    request_.target = std::string(target);
    // HTTP/1.1 connections persist by default and HTTP/1.0 ones close; a Connection field below
    // can change either.
    keep_alive_ = http11;

    size_t hosts = 0;
    size_t authorizations = 0;
    std::string transfer_encoding;
    bool has_te = false;
    // The callback also returns false when there are too many fields, so the count is tested
    // before `malformed` afterwards; otherwise that case would be answered 400 instead of 431.
    bool malformed = !for_each_line(fields, [&](std::string_view field) {
        if (field.empty()) return true;
        std::string_view name, value;
        if (!split_field(field, name, value)) return false;
        std::string key = lower(name);
        if (key == "host") ++hosts;
        if (key == "authorization") ++authorizations;
        if (key == "content-length") {
            // Eighteen digits always fit in 64 bits, so the sum below cannot overflow. Signs and
            // lists such as "5, 5" are refused.
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return false;
            }
            uint64_t n = 0;
            for (char c : value) n = n * 10 + uint64_t(c - '0');
            // Repeated fields pass when they agree as numbers, so "5" and "05" are the same
            // length.
            if (has_length_ && n != length_) return false;
            has_length_ = true;
            length_ = n;
        }
        if (key == "transfer-encoding") {
            has_te = true;
            // Repeated fields are joined into one list: "gzip" and then "chunked" give
            // "gzip,chunked", which the exact comparison below refuses.
            if (!transfer_encoding.empty()) transfer_encoding += ',';
            transfer_encoding += lower(value);
        }
        if (key == "connection") {
            std::string tokens = lower(value);
            size_t pos = 0;
            // A missing comma becomes the end of the string, so the last token is handled too. For
            // "close, te" the commas are taken at 5 and 9, and `pos` of 10 ends the loop.
            while (pos <= tokens.size()) {
                size_t comma = std::min(tokens.find(',', pos), tokens.size());
                std::string_view token = trim_ows(std::string_view(tokens).substr(pos, comma - pos));
                if (token == "close") keep_alive_ = false;
                if (token == "keep-alive" && !http11) keep_alive_ = true;
                pos = comma + 1;
            }
        }
        request_.headers.emplace_back(std::move(key), std::string(value));
        return request_.headers.size() <= limits_.header_fields;
    });
    if (request_.headers.size() > limits_.header_fields)
        return fail(431, "The request has too many header fields.");
    if (malformed) return fail(400, "A header field is malformed.");
    if (hosts > 1 || (http11 && hosts == 0)) return fail(400, "The request needs exactly one Host field.");
    // Two credentials would leave it to each reader which one counts.
    if (authorizations > 1) return fail(400, "The request has more than one Authorization field.");
    if (has_te) {
        if (!http11 || has_length_) return fail(400, "The request's framing is ambiguous.");
        if (trim_ows(transfer_encoding) != "chunked")
            return fail(501, "Only chunked transfer coding is supported.");
        chunked_ = true;
    }
    // Stops feed() here, so the caller can look at the head and choose a body limit before any
    // body byte is consumed.
    status_ = Status::HeaderComplete;
    phase_ = Phase::Wait;
}

// Resumes the parse after the head; in any other state it does nothing. A chunked body announces
// no total, so its limit is checked chunk by chunk in feed_chunk_line. `drained` only skips the
// reservation: feed() still appends to request_.body.
void RequestParser::set_body_limit(size_t limit, bool drained) {
    if (status_ != Status::HeaderComplete) return;
    body_limit_ = limit;
    status_ = Status::NeedMore;
    if (chunked_) {
        phase_ = Phase::ChunkLine;
        return;
    }
    // Checked before the reservation below, so a large claimed length cannot make the server
    // allocate beyond the limit.
    if (has_length_ && length_ > limit) return fail(413, "The request is too large.");
    // Without a length or chunked coding, a request has no body.
    if (!has_length_ || length_ == 0) {
        phase_ = Phase::Done;
        status_ = Status::Complete;
        return;
    }
    if (!drained) request_.body.reserve(size_t(length_));
    remaining_ = length_;
    phase_ = Phase::LengthBody;
}

size_t RequestParser::feed_chunk_line(std::string_view data) {
    size_t eol = data.find('\n');
    size_t take = eol == std::string_view::npos ? data.size() : eol + 1;
    // Counts the line end as well, and runs before the append so that pending_ stays within the
    // limit.
    if (pending_.size() + take > limits_.chunk_line_bytes) {
        fail(400, "A chunk size line is too long.");
        return take;
    }
    if (!count_framing(take)) return take;
    pending_.append(data.data(), take);
    if (eol == std::string_view::npos) return take;

    // A view into pending_, which therefore must not be cleared until the extension has been
    // checked.
    std::string_view line = pending_;
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t digits = 0;
    uint64_t size = 0;
    while (digits < line.size()) {
        char c = line[digits];
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) break;
        // Tested before each multiplication: the size is then at most 2^40, so the result stays
        // below 2^45 and cannot overflow. "1a" gives 1, then 1 * 16 + 10 = 26.
        if (size > (uint64_t{1} << 40)) {
            fail(413, "The request is too large.");
            return take;
        }
        size = size * 16 + uint64_t(v);
        ++digits;
    }
    std::string_view extension = line.substr(digits);
    std::string_view after = trim_ows(extension);
    // "5", "5 " and "5;a=b" pass; "5x" and a line without digits do not. Extensions are checked
    // for form and otherwise ignored.
    if (digits == 0 || !is_field_value(extension) || (!after.empty() && after.front() != ';')) {
        fail(400, "A chunk size line is malformed.");
        return take;
    }
    pending_.clear();
    if (size == 0) {
        // The trailer section starts as if after a line end, so an empty one
        // is a single CRLF.
        pending_ = "\n";
        phase_ = Phase::Trailers;
        return take;
    }
    // Refuses a chunk on its announced size, before any of its data is stored. With a limit of
    // 1000 and 900 bytes read, a chunk of 100 passes and one of 101 fails.
    if (body_bytes_ + size > body_limit_) {
        fail(413, "The request is too large.");
        return take;
    }
    remaining_ = size;
    phase_ = Phase::ChunkData;
    return take;
}

size_t RequestParser::feed_trailers(std::string_view data) {
    // The extra one makes up for the LF put into pending_ beforehand, which did not come from the
    // client.
    size_t room = limits_.trailer_bytes + 1 - std::min(limits_.trailer_bytes + 1, pending_.size());
    size_t take = std::min(room, data.size());
    size_t from = pending_.size() >= 2 ? pending_.size() - 2 : 0;
    size_t before = pending_.size();
    pending_.append(data.data(), take);
    size_t end = section_end(pending_, from);
    if (end == std::string::npos) {
        if (pending_.size() > limits_.trailer_bytes)
            fail(431, "The trailer fields are too large.");
        else
            count_framing(take);
        return take;
    }
    // The seeded LF is part of `before`, so it is not reported as consumed: for a plain CRLF,
    // `end` is 3, `before` is 1 and 2 bytes are used.
    size_t used = end - before;
    if (!count_framing(used)) return used;
    // Skips the seeded LF and leaves out bytes beyond the section, which stay with the caller.
    std::string_view section = std::string_view(pending_).substr(1, end - 1);
    // Trailer fields are checked for form and then dropped: nothing here reads them.
    bool ok = for_each_line(section, [](std::string_view field) {
        std::string_view name, value;
        return field.empty() || split_field(field, name, value);
    });
    // Only now, because `section` points into pending_.
    pending_.clear();
    if (!ok) {
        fail(400, "A trailer field is malformed.");
        return used;
    }
    phase_ = Phase::Done;
    status_ = Status::Complete;
    return used;
}

}  // namespace trellik
