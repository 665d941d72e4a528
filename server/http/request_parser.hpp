// An incremental HTTP/1.1 request parser with a limit on every byte the
// client sends: the request line and header fields, the chunk framing (size
// lines, extensions and the CRLFs around chunk data), the trailer fields and
// the body. It never buffers more than its limits allow and never throws on
// any input; a bad request ends in a failure with the status to answer.
// No sockets: the listener feeds it what it reads, the tests and the fuzzer
// feed it strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace trellik {

struct ParserLimits {
    size_t header_bytes = 16 * 1024;  // request line and header fields together
    size_t header_fields = 100;
    size_t trailer_bytes = 4 * 1024;    // trailer fields of a chunked body, together
    size_t chunk_line_bytes = 256;      // one chunk-size line with its extensions
    size_t framing_bytes = 256 * 1024;  // all chunk framing of one body (size lines and CRLFs)
};

class RequestParser {
  public:
    enum class Status {
        NeedMore,        // give it more bytes
        HeaderComplete,  // head parsed; call set_body_limit (or fail) before feeding on
        Complete,        // request() holds the whole request
        Failed,          // error_status() says what to answer; the connection must close
    };

    explicit RequestParser(ParserLimits limits = {}) : limits_(limits) {}

    // Consumes bytes from `data` and returns how many it used. Bytes after a
    // complete request (a pipelined next request) are left unused. Stops at
    // HeaderComplete so the caller can look at the head before the body.
    size_t feed(std::string_view data);

    Status status() const { return status_; }
    // The HTTP status that a failure answers: 400, 413, 431, 501 or 505.
    int error_status() const { return error_; }
    const char* error_text() const { return error_text_; }

    // Valid from HeaderComplete on: method, target and header fields (names
    // in lower case); the body once Complete.
    HttpRequest& request() { return request_; }
    // The declared body length, if the request had Content-Length.
    bool has_content_length() const { return has_length_; }
    uint64_t content_length() const { return length_; }
    bool chunked() const { return chunked_; }
    bool keep_alive() const { return keep_alive_; }
    bool head_request() const { return request_.method == "HEAD"; }
    // Whether any byte of a request has arrived (an idle connection has none).
    bool started() const { return started_; }
    // Whether part of a head has arrived and the rest has not.
    bool reading_head() const { return started_ && phase_ == Phase::Head && status_ == Status::NeedMore; }

    // After HeaderComplete: the largest body to accept. A declared length over
    // it fails at once with 413, before any body byte is read. `drained`: the
    // caller takes the body's bytes out of request().body as they come (an
    // upload spooled to a file), so no room is made for the whole body.
    void set_body_limit(size_t limit, bool drained = false);
    // Body bytes read so far, whether or not they are still in request().body.
    uint64_t body_bytes() const { return body_bytes_; }

  private:
    enum class Phase { Head, Wait, LengthBody, ChunkLine, ChunkData, ChunkDataEnd, Trailers, Done };

    void fail(int status, const char* text);
    void parse_head(std::string_view head);
    size_t feed_head(std::string_view data);
    size_t feed_chunk_line(std::string_view data);
    size_t feed_trailers(std::string_view data);
    bool count_framing(size_t n);

    ParserLimits limits_;
    Status status_ = Status::NeedMore;
    Phase phase_ = Phase::Head;
    int error_ = 0;
    const char* error_text_ = "";
    HttpRequest request_;
    std::string pending_;  // head, chunk line or trailer section so far
    bool started_ = false;
    bool has_length_ = false;
    bool chunked_ = false;
    bool keep_alive_ = true;
    uint64_t length_ = 0;
    uint64_t remaining_ = 0;  // of the body or the current chunk
    uint64_t body_bytes_ = 0;
    size_t body_limit_ = 0;
    size_t framing_ = 0;
};

}  // namespace trellik
