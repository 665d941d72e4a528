// Beast listener and sessions. Each connection reads the header first, then
// sets the body limit for that target (JSON requests 1 MiB, uploads a little
// over 10 MiB), then the body, all under a timeout. Requests are handled on
// the I/O thread; handlers are short and the store serialises writers.
// With a TLS context every connection first completes a TLS handshake (under
// the read timeout); sessions are the same code over either stream.
// Shutdown is graceful: the listener closes, idle connections are closed,
// and requests in flight are answered (then their connections closed) before
// the process ends, within a deadline.
#include "http/server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "http/app.hpp"
#include "tools/clock.hpp"
#include "tools/encoding.hpp"

namespace trellik {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::mutex g_log_mutex;

void log_request(std::string_view method, std::string_view target, int status, double ms) {
    std::string path(target_path(target));
    // Control bytes never reach the log as they are.
    for (char& c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    std::lock_guard lock(g_log_mutex);
    std::fprintf(stderr, "%.*s %s %d %.1fms\n", int(method.size()), method.data(), path.c_str(), status, ms);
}

// What the listener knows of its sessions, for a graceful stop: every open
// session can be told to stop, and says whether it is between requests.
class Stoppable {
  public:
    virtual ~Stoppable() = default;
    virtual void stop_when_idle() = 0;
};

struct Sessions {
    std::mutex mutex;
    std::unordered_set<Stoppable*> open;  // guarded by mutex
    std::atomic<bool> stopping{false};
};

template <class Stream>
class Session : public Stoppable, public std::enable_shared_from_this<Session<Stream>> {
  public:
    template <class... TlsContext>
    Session(tcp::socket socket, Services& services, const ListenOptions& options, std::atomic<size_t>& open,
            Sessions& sessions, TlsContext&... tls)
        : stream_(std::move(socket), tls...),
          services_(services),
          options_(options),
          open_(open),
          sessions_(sessions) {
        boost::system::error_code ec;
        auto endpoint = socket_().remote_endpoint(ec);
        if (!ec) remote_ = endpoint.address().to_string();
        std::lock_guard lock(sessions_.mutex);
        sessions_.open.insert(this);
    }
    ~Session() override {
        {
            std::lock_guard lock(sessions_.mutex);
            sessions_.open.erase(this);
        }
        --open_;
    }

    void start() {
        asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->handshake(); });
    }

    // Called once the server stops: an idle connection closes now, a busy one
    // after its answer.
    void stop_when_idle() override {
        // A session already being destroyed (waiting for the lock to leave the set) is skipped.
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
            lowest().expires_after(std::chrono::seconds(options_.read_timeout_seconds));
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = shared_from_this()](beast::error_code ec) {
                                        if (ec) return self->close();
                                        self->read_header();
                                    });
        } else {
            read_header();
        }
    }

    void read_header() {
        if (sessions_.stopping) return close();
        idle_ = true;
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        // The parser checks Content-Length against this limit as soon as the header
        // is complete, so it starts at the largest limit and is lowered below.
        parser_->body_limit(std::max(services_.config.json_body_limit, services_.config.upload_body_limit));
        lowest().expires_after(
            std::chrono::seconds(first_ ? options_.read_timeout_seconds : options_.idle_timeout_seconds));
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::on_header, shared_from_this()));
    }

    void on_header(beast::error_code ec, size_t) {
        if (ec == http::error::body_limit) return refuse_too_large();
        if (ec) return close();
        idle_ = false;
        first_ = false;
        started_ = std::chrono::steady_clock::now();
        auto& header = parser_->get();
        size_t limit = body_limit_for(services_.config, std::string_view(header.method_string()),
                                      std::string_view(header.target()));
        parser_->body_limit(limit);
        if (header.has_content_length() || header.chunked()) {
            auto length = parser_->content_length();
            if (length && *length > limit) return refuse_too_large();
        }
        lowest().expires_after(std::chrono::seconds(options_.read_timeout_seconds));
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::on_body, shared_from_this()));
    }

    void on_body(beast::error_code ec, size_t) {
        if (ec == http::error::body_limit) return refuse_too_large();
        if (ec) return close();
        auto message = parser_->release();
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.remote_address = remote_;
        for (const auto& field : message) {
            std::string name(field.name_string());
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            request.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        request.body = std::move(message.body());
        HttpResponse response = handle_request(services_, request);
        send(request.method, request.target, std::move(response), message.keep_alive());
    }

    void refuse_too_large() {
        HttpRequest request;
        request.method = std::string(parser_->get().method_string());
        request.target = std::string(parser_->get().target());
        for (const auto& field : parser_->get()) {
            std::string name(field.name_string());
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            if (name == "origin") request.headers.emplace_back(name, std::string(field.value()));
        }
        HttpResponse response{
            413,
            "application/json; charset=utf-8",
            {},
            R"({"error":{"code":413,"message":"The request is too large.","status":"INVALID_ARGUMENT"}})"};
        std::string_view origin = request.header("origin");
        if (!origin.empty()) {
            bool allowed =
                std::find(services_.config.allowed_origins.begin(), services_.config.allowed_origins.end(),
                          origin) != services_.config.allowed_origins.end();
            if (allowed) response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
        }
        linger_ = true;
        send(request.method, request.target, std::move(response), false);
    }

    void send(const std::string& method, const std::string& target, HttpResponse response, bool keep_alive) {
        auto out = std::make_shared<http::response<http::string_body>>();
        out->version(11);
        out->result(static_cast<unsigned>(response.status));
        out->set(http::field::server, "trellik-server");
        if (!response.content_type.empty()) out->set(http::field::content_type, response.content_type);
        for (auto& [name, value] : response.headers) out->set(name, value);
        out->body() = std::move(response.body);
        keep_alive = keep_alive && !sessions_.stopping;
        out->keep_alive(keep_alive);
        out->prepare_payload();
        if (options_.log_requests) {
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
                            .count();
            log_request(method, target, response.status, ms);
        }
        lowest().expires_after(std::chrono::seconds(options_.read_timeout_seconds));
        http::async_write(stream_, *out,
                          [self = shared_from_this(), out, keep_alive](beast::error_code ec, size_t) {
                              if (!ec && self->linger_) return self->drain();
                              if (ec || !keep_alive) return self->close();
                              self->read_header();
                          });
    }

    // After refusing a body that was not read, closing at once would reset the
    // connection while the client is still sending, and the reset can discard
    // the answer before the client reads it. So the sending side is closed and
    // the rest of the body is read and dropped, within a byte and time budget.
    void drain() {
        beast::error_code ec;
        socket_().shutdown(tcp::socket::shutdown_send, ec);
        lowest().expires_after(std::chrono::seconds(kDrainSeconds));
        drain_more();
    }

    void drain_more() {
        if (!drain_buffer_) drain_buffer_ = std::make_unique<std::array<char, 64 * 1024>>();
        stream_.async_read_some(asio::buffer(*drain_buffer_),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > kDrainBytes) return self->close();
                                    self->drain_more();
                                });
    }

    void close() {
        idle_ = false;
        beast::error_code ec;
        socket_().shutdown(tcp::socket::shutdown_send, ec);
        socket_().close(ec);
    }

    Stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Services& services_;
    const ListenOptions& options_;
    std::atomic<size_t>& open_;
    Sessions& sessions_;
    std::string remote_;
    bool idle_ = false;  // waiting for the next request; on the session's strand
    std::unique_ptr<asio::steady_timer> grace_;  // closes a new, idle connection during a stop
    bool first_ = true;
    bool linger_ = false;
    size_t drained_ = 0;
    std::unique_ptr<std::array<char, 64 * 1024>> drain_buffer_;
    static constexpr int kDrainSeconds = 5;
    static constexpr size_t kDrainBytes = 64 * 1024 * 1024;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    Listener(asio::io_context& ioc, tcp::endpoint endpoint, Services& services, const ListenOptions& options,
             std::atomic<size_t>& open, Sessions& sessions)
        : ioc_(ioc),
          acceptor_(asio::make_strand(ioc)),
          services_(services),
          options_(options),
          open_(open),
          sessions_(sessions) {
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
        acceptor_.async_accept(asio::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec,
                                                                                    tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                if (self->open_.load() >= self->options_.max_connections) {
                    // Over the cap: close at once rather than queue unbounded work.
                    boost::system::error_code ignored;
                    socket.close(ignored);
                } else {
                    ++self->open_;
                    if (self->options_.tls) {
                        std::make_shared<Session<TlsStream>>(std::move(socket), self->services_,
                                                             self->options_, self->open_, self->sessions_,
                                                             *self->options_.tls)
                            ->start();
                    } else {
                        std::make_shared<Session<beast::tcp_stream>>(
                            std::move(socket), self->services_, self->options_, self->open_, self->sessions_)
                            ->start();
                    }
                }
            }
            self->accept();
        });
    }

    asio::io_context& ioc_;
    tcp::acceptor acceptor_;
    Services& services_;
    const ListenOptions& options_;
    std::atomic<size_t>& open_;
    Sessions& sessions_;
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
    // Handlers block on the store (a commit waits for its sync), so there are
    // twice as many threads as cores: while some wait for the disk, others
    // serve. Many more would only lengthen the tail of reads.
    int threads =
        options.threads > 0 ? options.threads : std::max(4, 2 * int(std::thread::hardware_concurrency()));
    // Declared before the io_context so that sessions destroyed with it can still count down.
    std::atomic<size_t> open{0};
    Sessions sessions;
    asio::io_context ioc(threads);
    tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
    auto listener = std::make_shared<Listener>(ioc, endpoint, services, options, open, sessions);
    listener->start();
    // Challenges, custom tokens and device sessions pile up as devices sign in; drop the dead ones.
    asio::steady_timer purge(ioc);
    std::function<void()> schedule_purge = [&] {
        purge.expires_after(std::chrono::minutes(10));
        purge.async_wait([&](const boost::system::error_code& ec) {
            if (ec) return;
            try {
                auto tx = services.store->write();
                tx->purge_expired(now_us());
                tx->commit();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "purge failed: %s\n", e.what());
            }
            schedule_purge();
        });
    };
    schedule_purge();
    // A stop closes the listener and the idle connections; the process ends
    // once every request in flight is answered, or at the deadline.
    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    asio::steady_timer wait_for_requests(ioc);
    auto deadline = std::chrono::steady_clock::time_point::max();
    std::function<void()> finish = [&] {
        if (open.load() == 0 || std::chrono::steady_clock::now() >= deadline) return ioc.stop();
        wait_for_requests.expires_after(std::chrono::milliseconds(20));
        wait_for_requests.async_wait([&](const boost::system::error_code&) { finish(); });
    };
    signals.async_wait([&](const boost::system::error_code&, int) {
        sessions.stopping = true;
        listener->stop();
        purge.cancel();
        {
            std::lock_guard lock(sessions.mutex);
            for (Stoppable* session : sessions.open) session->stop_when_idle();
        }
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.shutdown_seconds);
        finish();
    });
    on_listening(listener->port());
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
    ioc.run();
    for (auto& t : pool) t.join();
}

}  // namespace trellik
