// Beast listener and sessions. Each connection reads into a fixed buffer and
// feeds our own request parser, which counts every byte against a limit.
// Once a request's head is in, the target and, for uploads, the caller are
// checked and the body's memory is taken from a shared budget before any
// body byte is read. Work on a connection is guarded: an exception answers
// 500 (or 400 from the parser) and closes that connection only.
// With a TLS context every connection first completes a TLS handshake (under
// the read timeout); sessions are the same code over either stream.
// A streamed answer (the live feed) sends its head with chunked encoding and
// then one chunk per piece as it comes, one write in flight at a time, on the
// session's strand; the connection is busy meanwhile, no timeout cuts it, and
// a read stays pending so that a client that goes away is noticed at once.
// Shutdown is graceful: the listener closes, idle connections are closed,
// and requests in flight are answered (then their connections closed) before
// the process ends, within a deadline.
#include "http/server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "http/app.hpp"
#include "http/body_budget.hpp"
#include "http/connection_table.hpp"
#include "http/request_parser.hpp"
#include "http/response_writer.hpp"
#include "live/live_feed.hpp"
#include "store/purger.hpp"
#include "tools/clock.hpp"
#include "tools/cores.hpp"
#include "tools/encoding.hpp"
#include "tools/log.hpp"
#include "tools/memory.hpp"

namespace trellik {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One line per request: method, path (never the query, which may carry a
// token), status and time; as JSON with the time and client address when
// asked for, for log collectors.
void log_request(std::string_view method, std::string_view target, int status, double ms, bool json,
                 std::string_view remote) {
    std::string path(target_path(target));
    std::string m(method.substr(0, 32));
    // Control bytes never reach the log as they are.
    for (std::string* text : {&path, &m}) {
        for (char& c : *text) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
    }
    (void)json;  // the log's own format (tools/log.hpp) decides
    char ms_text[32];
    std::snprintf(ms_text, sizeof ms_text, "%.1f", ms);
    log::write_event(log::Level::info, m + " " + path + " " + std::to_string(status) + " " + ms_text + "ms",
                     {{"method", m},
                      {"path", path},
                      {"status", std::to_string(status), true},
                      {"ms", ms_text, true},
                      {"remote", std::string(remote)}});
}

// "4 MiB", "64 KiB", "1,000 bytes": how a refusal states a size limit.
std::string size_text(size_t bytes) {
    auto whole = [](size_t n) {
        std::string digits = std::to_string(n), out;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
            out += digits[i];
        }
        return out;
    };
    char text[32];
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return whole(bytes >> 20) + " MiB";
    if (bytes >= (1 << 20)) {
        std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(1 << 20));
        return text;
    }
    if (bytes >= 1024 && bytes % 1024 == 0) return whole(bytes >> 10) + " KiB";
    return whole(bytes) + " bytes";
}

// What the listener knows of a session, whichever stream it runs over.
class SessionBase {
  public:
    virtual ~SessionBase() = default;
    // Closes an idle connection to make room for a new client.
    virtual void evict() = 0;
    // Called once the server stops: an idle connection closes now, a busy one
    // after its answer.
    virtual void stop_when_idle() = 0;
};

// Shared by the listener and its sessions.
struct Shared {
    Services& services;
    const ListenOptions& options;
    ConnectionTable connections;
    BodyBudget bodies;
    std::mutex mutex;  // guards `sessions`
    std::unordered_map<uint64_t, std::weak_ptr<SessionBase>> sessions;
    std::atomic<bool> stopping{false};
};

constexpr size_t kBudgetStep = 64 * 1024;

template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
  public:
    template <class... TlsContext>
    Session(tcp::socket socket, Shared& shared, uint64_t id, std::string remote, TlsContext&... tls)
        : stream_(std::move(socket), tls...), shared_(shared), id_(id), remote_(std::move(remote)) {}
    ~Session() override {
        if (body_) body_->cancel();
        if (sink_) sink_->closed = true;
        release_budget();
        shared_.connections.release(id_);
        std::lock_guard lock(shared_.mutex);
        shared_.sessions.erase(id_);
    }

    void start() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->handshake(); });
    }

    void evict() override {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            if (self->closing_) return;
            if (!self->parser_) return self->close();
            // Nothing read yet on a new connection: its first request may be on
            // its way, unread on a busy machine, so it is told why, as a slow head is.
            if (!self->parser_->started()) return self->first_ ? self->head_too_slow() : self->close();
            if (self->parser_->reading_head()) self->head_too_slow();
        });
    }

    void stop_when_idle() override {
        // A session already being destroyed is skipped.
        auto self = this->weak_from_this().lock();
        if (!self) return;
        asio::dispatch(stream_.get_executor(), [self] {
            if (!self->idle_) return;  // answered first, then closed
            if (!self->first_) return self->close();
            // Just connected: its first request is likely on its way; give it a moment.
            self->grace_ = std::make_unique<asio::steady_timer>(self->stream_.get_executor());
            self->grace_->expires_after(std::chrono::seconds(1));
            self->grace_->async_wait([self](const boost::system::error_code&) {
                if (self->idle_) self->close();
            });
        });
    }

  private:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
    auto& lowest() { return beast::get_lowest_layer(stream_); }
    tcp::socket& socket_() { return beast::get_lowest_layer(stream_).socket(); }
    auto shared_from_this() { return std::enable_shared_from_this<Session<Stream>>::shared_from_this(); }

    void handshake() {
        if constexpr (kTls) {
            lowest().expires_after(std::chrono::seconds(options().read_timeout_seconds));
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = shared_from_this()](beast::error_code ec) {
                                        if (ec) return self->close();
                                        self->next_request();
                                    });
        } else {
            next_request();
        }
    }

    const ServerConfig& config() const { return shared_.services.config; }
    const ListenOptions& options() const { return shared_.options; }

    void next_request() {
        release_budget();
        ++request_number_;
        head_deadline_set_ = false;
        body_limit_ = 0;
        parser_.emplace(ParserLimits{});
        std::string pending = std::move(leftover_);
        leftover_.clear();
        if (!pending.empty()) return process(pending);
        if (shared_.stopping) return close();
        read_more();
    }

    void read_more() {
        bool waiting = !parser_->started();
        bool head = parser_->reading_head();
        idle_ = waiting;
        using Phase = ConnectionTable::Phase;
        shared_.connections.set_phase(id_,
                                      waiting ? Phase::Idle
                                      : head  ? Phase::Head
                                              : Phase::Busy,
                                      now_us());
        bool pressure = shared_.connections.under_pressure();
        int seconds = options().read_timeout_seconds;
        if (waiting && !first_) seconds = options().idle_timeout_seconds;
        if (waiting && pressure) seconds = std::min(seconds, kPressureIdleSeconds);
        // A head in progress is cut by its own deadline, with an answer (watch_head).
        lowest().expires_after(std::chrono::seconds(head ? seconds + 2 : seconds));
        if (head) watch_head(pressure);
        stream_.async_read_some(asio::buffer(read_buffer_),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    if (self->closing_) return;  // answering 408; the write closes
                                    if (ec) return self->close();
                                    self->process(std::string_view(self->read_buffer_.data(), n));
                                });
    }

    // A head has one deadline from its first byte, however its bytes trickle
    // in (the read timeout restarts with every byte); under pressure a shorter one.
    void watch_head(bool pressure) {
        auto now = std::chrono::steady_clock::now();
        if (!head_deadline_set_) {
            head_started_ = now;
            head_deadline_set_ = true;
        }
        int seconds = options().read_timeout_seconds;
        if (pressure) seconds = std::min(seconds, kPressureHeadSeconds);
        auto deadline = head_started_ + std::chrono::seconds(seconds);
        if (head_timer_ && head_timer_->expiry() == deadline) return;
        if (!head_timer_) head_timer_ = std::make_unique<asio::steady_timer>(stream_.get_executor());
        head_timer_->expires_at(deadline);
        head_timer_->async_wait(
            [self = shared_from_this(), number = request_number_](const boost::system::error_code& ec) {
                if (ec || self->request_number_ != number || self->closing_) return;
                if (self->parser_ && self->parser_->reading_head()) self->head_too_slow();
            });
    }

    // 408, then the connection closes: its slot is free for someone else.
    void head_too_slow() {
        closing_ = true;
        shared_.connections.release(id_);
        HttpResponse late{
            408,
            "application/json; charset=utf-8",
            {},
            R"({"error":{"code":408,"message":"The request took too long to arrive.","status":"DEADLINE_EXCEEDED"}})"};
        send(cors_for_refusal(std::move(late)), false, false);
    }

    // Feeds what arrived to the parser and acts on where it stands.
    void process(std::string_view data) {
        try {
            if (parser_->started() || !data.empty()) idle_ = false;
            while (true) {
                size_t used = parser_->feed(data);
                data.remove_prefix(used);
                // A spooled body leaves memory as soon as it is read.
                HttpRequest& request = parser_->request();
                if (request.body_sink && !request.body.empty()) {
                    request.body_sink->write(request.body);
                    request.body.clear();
                }
                if (parser_->started() && !started_set_) {
                    started_ = std::chrono::steady_clock::now();
                    started_set_ = true;
                }
                switch (parser_->status()) {
                    case RequestParser::Status::NeedMore:
                        if (!grow_budget()) return;
                        if (data.empty()) return read_more();
                        continue;
                    case RequestParser::Status::HeaderComplete:
                        if (!check_head()) return;
                        continue;
                    case RequestParser::Status::Complete:
                        leftover_.assign(data.data(), data.size());
                        if (request.body_sink) request.body_sink->finish();
                        return dispatch_request();
                    case RequestParser::Status::Failed:
                        return refuse(parser_->error_status(), parser_->error_text());
                }
            }
        } catch (const std::exception& e) {
            log::error(std::string("connection failed: ") + e.what());
            refuse(500, "The server could not complete this request.");
        } catch (...) {
            refuse(500, "The server could not complete this request.");
        }
    }

    // Head complete: the body limit for the target, the early refusal of
    // uploads that would be refused anyway, and the body's memory.
    bool check_head() {
        first_ = false;
        shared_.connections.set_phase(id_, ConnectionTable::Phase::Busy, now_us());
        if (head_timer_) head_timer_->cancel();
        HttpRequest& head = parser_->request();
        body_limit_ = body_limit_for(shared_.services, head.method, head.target);
        bool spooled = spools_body(head);
        parser_->set_body_limit(body_limit_, spooled);
        if (parser_->status() == RequestParser::Status::Failed) return true;  // answered by process()
        bool has_body = parser_->chunked() || parser_->content_length() > 0;
        if (has_body) {
            if (auto refusal = screen_request(shared_.services, head)) {
                send(std::move(*refusal), false, true);
                return false;
            }
        }
        // Spooled bodies still take their share: it bounds the uploads being
        // read at once, and the disk they hold, as before.
        size_t declared = parser_->has_content_length() ? size_t(parser_->content_length()) : 0;
        if (declared > 0 && !take_budget(declared)) return false;
        if (spooled) head.body_sink = open_body_sink(shared_.services, head);
        return true;
    }

    bool take_budget(size_t bytes) {
        if (!shared_.bodies.take(bytes)) {
            HttpResponse busy{
                503,
                "application/json; charset=utf-8",
                {{"Retry-After", "2"}},
                R"({"error":{"code":503,"message":"The server is busy. Please try again.","status":"UNAVAILABLE"}})"};
            send(cors_for_refusal(std::move(busy)), false, true);
            return false;
        }
        budget_ += bytes;
        return true;
    }

    // A chunked body takes its memory as it grows.
    bool grow_budget() {
        if (!parser_->chunked() || parser_->status() != RequestParser::Status::NeedMore) return true;
        size_t size = size_t(parser_->body_bytes());
        if (size + kBudgetStep <= budget_) return true;
        return take_budget(kBudgetStep);
    }

    void release_budget() {
        if (budget_) shared_.bodies.give(budget_);
        budget_ = 0;
    }

    // Refusals made here, before the app sees the request, still carry the
    // CORS header for an allowed origin, or the page would see a network error.
    HttpResponse cors_for_refusal(HttpResponse response) {
        std::string_view origin = parser_ ? parser_->request().header("origin") : std::string_view{};
        if (!origin.empty() && std::find(config().allowed_origins.begin(), config().allowed_origins.end(),
                                         origin) != config().allowed_origins.end()) {
            response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
            response.headers.emplace_back("Vary", "Origin");
        }
        return response;
    }

    // `text` is one of the parser's own messages: plain ASCII, nothing to escape.
    void refuse(int status, std::string_view text) {
        std::string code = status >= 500 ? "INTERNAL" : "INVALID_ARGUMENT";
        std::string message(text);
        // A body over its limit is told the limit, which differs by request.
        if (status == 413 && body_limit_ > 0 && message == "The request is too large.")
            message = "The request is too large: at most " + size_text(body_limit_) + " can be sent here.";
        std::string body = R"({"error":{"code":)" + std::to_string(status) + R"(,"message":")" + message +
                           R"(","status":")" + code + R"("}})";
        HttpResponse response{status, "application/json; charset=utf-8", {}, std::move(body)};
        send(cors_for_refusal(std::move(response)), false, true);
    }

    void dispatch_request() {
        HttpRequest& request = parser_->request();
        request.remote_address = remote_;
        auto& services = shared_.services;
        if (services.hashing && needs_hashing_pool(request)) {
            // The request stays in parser_ until answered; nothing else runs on
            // this connection meanwhile.
            bool queued = services.hashing->submit([self = shared_from_this()] {
                HttpResponse response = self->answer();
                asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
                    self->finish(std::move(response));
                });
            });
            if (!queued) finish(hashing_pool_busy(services, request));
            return;
        }
        finish(answer());
    }

    HttpResponse answer() {
        HttpRequest& request = parser_->request();
        bool head = parser_->head_request();
        HttpResponse response;
        try {
            if (head) {
                // HEAD answers as GET would; send() leaves the body out.
                HttpRequest as_get = request;
                as_get.method = "GET";
                response = handle_request(shared_.services, as_get);
            } else {
                response = handle_request(shared_.services, request);
            }
        } catch (const std::exception& e) {
            log::error(std::string("request failed: ") + e.what());
            response = HttpResponse{
                500,
                "application/json; charset=utf-8",
                {},
                R"({"error":{"code":500,"message":"The server could not complete this request.","status":"INTERNAL"}})"};
        }
        return response;
    }

    void finish(HttpResponse response) {
        // The body is no longer needed once answered.
        size_t freed = parser_->request().body.capacity();
        std::string().swap(parser_->request().body);
        parser_->request().body_sink.reset();  // a spool's file goes with it
        release_budget();
        release_free_memory(freed);
        if (response.stream && parser_->head_request()) {
            response.stream->cancel();
            response.stream.reset();
        }
        if (response.stream) return start_stream(std::move(response));
        send(std::move(response), parser_->keep_alive(), false);
    }

    // Where a streamed body's pieces go: posted to the session's strand.
    struct Sink final : StreamSink {
        Sink(std::weak_ptr<Session> session, asio::any_io_executor executor)
            : session(std::move(session)), executor(std::move(executor)) {}
        bool send(std::string data) override {
            if (closed) return false;
            queued_bytes += data.size();
            asio::post(executor, [s = session, data = std::move(data)]() mutable {
                if (auto self = s.lock()) self->stream_push(std::move(data), true);
            });
            return true;
        }
        size_t queued() const override { return queued_bytes; }
        void finish(std::string last) override {
            asio::post(executor, [s = session, last = std::move(last)]() mutable {
                if (auto self = s.lock()) self->stream_end(std::move(last));
            });
        }
        void abort() override {
            closed = true;
            asio::post(executor, [s = session] {
                if (auto self = s.lock()) self->stream_close();
            });
        }
        std::weak_ptr<Session> session;
        asio::any_io_executor executor;
        std::atomic<size_t> queued_bytes{0};
        std::atomic<bool> closed{false};
    };

    struct Piece {
        std::string bytes;
        size_t counted = 0;  // of the sink's queued bytes
    };

    void start_stream(HttpResponse response) {
        if (options().log_requests) {
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
                            .count();
            log_request(parser_->request().method, parser_->request().target, response.status, ms,
                        options().log_json, remote_);
        }
        started_set_ = false;
        idle_ = false;
        shared_.connections.set_idle(id_, false, now_us());
        lowest().expires_never();
        // A client that stops reading holds little kernel memory either: what
        // it leaves unread waits in the bounded queue, where the feed sees it.
        beast::error_code ignored;
        socket_().set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
        // The connection ends with the stream: said in the head, so that no
        // client puts it back in its pool and sends its next request into the close.
        pieces_.push_back(Piece{serialize_response(response, false, false), 0});
        body_ = std::move(response.stream);
        sink_ = std::make_shared<Sink>(this->weak_from_this(), stream_.get_executor());
        write_next();
        stream_read();
        body_->start(sink_);
    }

    void stream_push(const std::string& data, bool counted) {
        if (stream_closed_ || ending_) {
            if (counted) sink_->queued_bytes -= data.size();
            return;
        }
        char size[20];
        int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        std::string framed;
        framed.reserve(size_t(n) + data.size() + 2);
        framed.append(size, size_t(n)).append(data).append("\r\n");
        pieces_.push_back(Piece{std::move(framed), counted ? data.size() : 0});
        if (!writing_) write_next();
    }

    void stream_end(std::string last) {
        if (stream_closed_ || ending_) return;
        if (!last.empty()) stream_push(last, false);
        pieces_.push_back(Piece{"0\r\n\r\n", 0});
        ending_ = true;
        if (!writing_) write_next();
    }

    void write_next() {
        writing_ = true;
        asio::async_write(stream_, asio::buffer(pieces_.front().bytes),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->writing_ = false;
                              if (self->pieces_.empty()) return;
                              self->sink_->queued_bytes -= self->pieces_.front().counted;
                              self->pieces_.pop_front();
                              if (ec || self->stream_closed_) return self->stream_close();
                              if (!self->pieces_.empty()) return self->write_next();
                              if (self->ending_) self->stream_close();
                          });
    }

    // Whatever the client sends while it listens is dropped; its end ends the stream.
    void stream_read() {
        stream_.async_read_some(asio::buffer(read_buffer_),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (ec || self->stream_closed_) return self->stream_close();
                                    self->stream_read();
                                });
    }

    void stream_close() {
        if (stream_closed_) return;
        stream_closed_ = true;
        sink_->closed = true;
        body_->cancel();
        // A piece being written stays until its write completes.
        size_t keep = writing_ ? 1 : 0;
        while (pieces_.size() > keep) {
            sink_->queued_bytes -= pieces_.back().counted;
            pieces_.pop_back();
        }
        close();
    }

    void send(HttpResponse response, bool keep_alive, bool linger) {
        std::string method = parser_ ? parser_->request().method : std::string();
        std::string target = parser_ ? parser_->request().target : std::string();
        bool head = method == "HEAD";
        if (options().log_requests) {
            double ms =
                started_set_
                    ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
                          .count()
                    : 0.0;
            log_request(method.empty() ? "-" : method, target.empty() ? "-" : target, response.status, ms,
                        options().log_json, remote_);
        }
        started_set_ = false;
        linger_ = linger;
        keep_alive = keep_alive && !shared_.stopping;
        auto out = std::make_shared<std::string>(serialize_response(response, keep_alive, head));
        lowest().expires_after(std::chrono::seconds(options().read_timeout_seconds));
        asio::async_write(stream_, asio::buffer(*out),
                          [self = shared_from_this(), out, keep_alive](beast::error_code ec, size_t) {
                              if (!ec && self->linger_) return self->drain();
                              if (ec || !keep_alive) return self->close();
                              self->next_request();
                          });
    }

    // After refusing a body that was not read, closing at once would reset the
    // connection while the client is still sending, and the reset can discard
    // the answer before the client reads it. So the sending side is closed and
    // the rest of the body is read and dropped, within a byte and time budget.
    void drain() {
        release_budget();
        parser_.reset();
        leftover_.clear();
        // Answered: the connection may make room for a new one, from before the
        // client sees the end of the answer.
        shared_.connections.set_idle(id_, true, now_us());
        beast::error_code ec;
        socket_().shutdown(tcp::socket::shutdown_send, ec);
        lowest().expires_after(std::chrono::seconds(kDrainSeconds));
        drain_more();
    }

    void drain_more() {
        stream_.async_read_some(asio::buffer(read_buffer_),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > kDrainBytes) return self->close();
                                    self->drain_more();
                                });
    }

    // The connection leaves the table at once, not when its last handler has
    // run, so a client that reconnects straight away finds its share free.
    void close() {
        idle_ = false;
        if (head_timer_) head_timer_->cancel();
        shared_.connections.release(id_);
        beast::error_code ec;
        socket_().shutdown(tcp::socket::shutdown_send, ec);
        socket_().close(ec);
    }

    Stream stream_;
    Shared& shared_;
    uint64_t id_;
    std::string remote_;
    std::array<char, 16 * 1024> read_buffer_{};
    std::optional<RequestParser> parser_;
    std::string leftover_;  // bytes of a pipelined next request
    size_t budget_ = 0;
    size_t body_limit_ = 0;  // of the request being read, once its head is in
    bool first_ = true;
    uint64_t request_number_ = 0;
    bool head_deadline_set_ = false;
    std::chrono::steady_clock::time_point head_started_;
    std::unique_ptr<asio::steady_timer> head_timer_;
    bool closing_ = false;                       // a last answer is being written; nothing more is read
    bool idle_ = false;                          // waiting for the next request; on the session's strand
    std::unique_ptr<asio::steady_timer> grace_;  // closes a new, idle connection during a stop
    bool linger_ = false;
    bool started_set_ = false;
    size_t drained_ = 0;
    // A streamed answer in progress (on the session's strand).
    std::shared_ptr<StreamBody> body_;
    std::shared_ptr<Sink> sink_;
    std::deque<Piece> pieces_;
    bool writing_ = false;
    bool ending_ = false;
    bool stream_closed_ = false;
    static constexpr int kStreamSendBuffer = 64 * 1024;
    static constexpr int kDrainSeconds = 5;
    static constexpr int kPressureIdleSeconds = 2;
    static constexpr int kPressureHeadSeconds = 5;
    static constexpr size_t kDrainBytes = 64 * 1024 * 1024;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    Listener(asio::io_context& ioc, const tcp::endpoint& endpoint, Shared& shared)
        : ioc_(ioc), acceptor_(asio::make_strand(ioc)), shared_(shared) {
        boost::system::error_code ec;
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            throw std::runtime_error("cannot listen on " + endpoint.address().to_string() + ":" +
                                     std::to_string(endpoint.port()) + ": " + ec.message());
        }
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void start() { accept(); }
    void stop() {
        boost::system::error_code ec;
        acceptor_.close(ec);
    }

  private:
    void accept() {
        acceptor_.async_accept(asio::make_strand(ioc_),
                               [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                                   if (ec == asio::error::operation_aborted) return;
                                   if (!ec) {
                                       try {
                                           self->admit(std::move(socket));
                                       } catch (const std::exception& e) {
                                           log::error(std::string("accept failed: ") + e.what());
                                       }
                                   }
                                   self->accept();
                               });
    }

    void admit(tcp::socket socket) {
        boost::system::error_code ec;
        auto endpoint = socket.remote_endpoint(ec);
        std::string remote = ec ? std::string() : endpoint.address().to_string();
        auto admission = shared_.connections.admit(remote, now_us());
        if (!admission.accepted) {
            // Over the caps with nothing idle to close: refuse rather than queue unbounded work.
            socket.close(ec);
            return;
        }
        std::shared_ptr<SessionBase> evicted;
        std::shared_ptr<SessionBase> session;
        std::function<void()> start;
        if (shared_.options.tls) {
            auto s = std::make_shared<Session<TlsStream>>(std::move(socket), shared_, admission.id,
                                                          std::move(remote), *shared_.options.tls);
            start = [s] { s->start(); };
            session = s;
        } else {
            auto s = std::make_shared<Session<beast::tcp_stream>>(std::move(socket), shared_, admission.id,
                                                                  std::move(remote));
            start = [s] { s->start(); };
            session = s;
        }
        {
            std::lock_guard lock(shared_.mutex);
            if (admission.evict) {
                auto it = shared_.sessions.find(*admission.evict);
                if (it != shared_.sessions.end()) evicted = it->second.lock();
            }
            shared_.sessions[admission.id] = session;
        }
        if (evicted) evicted->evict();
        start();
    }

    asio::io_context& ioc_;
    tcp::acceptor acceptor_;
    Shared& shared_;
};

}  // namespace

bool parse_listen_address(std::string_view text, std::string& host, uint16_t& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view h = text.substr(0, colon);
    std::string_view p = text.substr(colon + 1);
    if (h.front() == '[') {
        if (h.back() != ']') return false;
        h = h.substr(1, h.size() - 2);
    }
    unsigned value = 0;
    auto [ptr, err] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (err != std::errc() || ptr != p.data() + p.size() || value > 65535) return false;
    boost::system::error_code ec;
    asio::ip::make_address(std::string(h), ec);
    if (ec) return false;
    host = std::string(h);
    port = uint16_t(value);
    return true;
}

void run_server(Services& services, const ListenOptions& options,
                const std::function<void(uint16_t)>& on_listening) {
    bound_allocator();
    // Sized in worker_threads (tools/cores.cpp), which says why.
    int threads =
        options.threads > 0 ? options.threads : int(worker_threads(usable_cores(), services.store->shared()));
    // Declared before the io_context so that sessions destroyed with it can still count down.
    Shared shared{services,
                  options,
                  ConnectionTable({options.max_connections, options.max_connections_per_address}),
                  BodyBudget(options.body_memory_limit),
                  {},
                  {}};
    // Streams hold their slots for hours: half of the slots stay for everything else.
    services.live->set_connection_share(std::max<size_t>(1, options.max_connections / 2));
    asio::io_context ioc(threads);
    tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
    auto listener = std::make_shared<Listener>(ioc, endpoint, shared);
    listener->start();
    // Challenges, custom tokens and device sessions pile up as devices sign
    // in, change rows with every write; the dead ones go in short batches on
    // a thread of their own, beside the requests.
    PurgeSettings purge;
    purge.every = std::chrono::seconds(options.purge_interval_seconds);
    Purger purger(*services.store, purge);
    // A stop closes the listener and the idle connections; the process ends
    // once every request in flight is answered, or at the deadline.
    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    asio::steady_timer wait_for_requests(ioc);
    auto deadline = std::chrono::steady_clock::time_point::max();
    auto open_sessions = [&] {
        std::lock_guard lock(shared.mutex);
        return shared.sessions.size();
    };
    std::function<void()> finish = [&] {
        if (open_sessions() == 0 || std::chrono::steady_clock::now() >= deadline) return ioc.stop();
        wait_for_requests.expires_after(std::chrono::milliseconds(20));
        wait_for_requests.async_wait([&](const boost::system::error_code&) { finish(); });
    };
    signals.async_wait([&](const boost::system::error_code&, int) {
        shared.stopping = true;
        listener->stop();
        // Live streams end with a last line and close; the wait below covers them.
        services.live->stop();
        std::vector<std::shared_ptr<SessionBase>> open;
        {
            std::lock_guard lock(shared.mutex);
            for (auto& [id, weak] : shared.sessions)
                if (auto session = weak.lock()) open.push_back(std::move(session));
        }
        for (auto& session : open) session->stop_when_idle();
        open.clear();
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.shutdown_seconds);
        finish();
    });
    on_listening(listener->port());
    // Sessions guard their own work; this is the last line of defence, so a
    // stray exception costs one handler, never the process.
    auto run = [&] {
        while (true) {
            try {
                ioc.run();
                return;
            } catch (const std::exception& e) {
                log::error(std::string("unexpected failure: ") + e.what());
            } catch (...) {
                log::error("unexpected failure");
            }
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back(run);
    run();
    for (auto& t : pool) t.join();
}

}  // namespace trellik
