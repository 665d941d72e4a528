// The request and response every service handles: plain values with no
// socket behind them, so the handlers are pure functions that the tests call
// directly. http/server.cpp converts to and from Beast's messages.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellik {

// Where a request's body goes as it arrives when it is not kept in `body`
// (an upload, spooled to a file by the files service). The connection
// writes each piece as it is read and calls finish() after the last.
class BodySink {
  public:
    virtual ~BodySink() = default;
    virtual void write(std::string_view bytes) = 0;  // throws when the bytes cannot be kept
    virtual void finish() = 0;
};

struct HttpRequest {
    std::string method;                                        // upper case
    std::string target;                                        // raw, percent escapes intact
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;                                          // empty when body_sink took it
    std::string remote_address;
    std::shared_ptr<BodySink> body_sink{};

    std::string_view header(std::string_view lower_name) const {
        for (const auto& [name, value] : headers) {
            if (name == lower_name) return value;
        }
        return {};
    }
};

// Where a streamed answer's body goes: the connection, which writes each
// piece as one chunk, one write at a time. Safe to call from any thread.
class StreamSink {
  public:
    virtual ~StreamSink() = default;
    // Queues bytes to send; false once the connection is gone.
    virtual bool send(std::string data) = 0;
    // Bytes queued and not yet written.
    virtual size_t queued() const = 0;
    // Sends `last` (when not empty), ends the body and closes the connection.
    virtual void finish(std::string last) = 0;
    // Closes the connection at once, dropping what is queued.
    virtual void abort() = 0;
};

// A body produced over time (chunked transfer encoding). The connection
// calls start() once the head is on its way, and cancel() when the client
// goes away or the connection fails.
class StreamBody {
  public:
    virtual ~StreamBody() = default;
    virtual void start(std::shared_ptr<StreamSink> sink) = 0;
    virtual void cancel() = 0;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set for a streamed answer: `body` is then unused.
    std::shared_ptr<StreamBody> stream{};
};

// The bearer credential of "Bearer <t>" or "Firebase <t>" (storage's form).
std::string_view bearer_token(const HttpRequest& request);

}  // namespace trellik
