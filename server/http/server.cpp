// Beast listener and sessions. Each connection reads the header first, then
// sets the body limit for that target (JSON requests 1 MiB, uploads a little
// over 10 MiB), then the body, all under a timeout. Requests are handled on
// the I/O thread; handlers are short and the store serialises writers.
#include "http/server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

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
#include <vector>

#include "http/app.hpp"
#include "tools/clock.hpp"
#include "tools/encoding.hpp"

namespace trellik {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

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

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Services& services, const ListenOptions& options, std::atomic<size_t>& open)
        : stream_(std::move(socket)), services_(services), options_(options), open_(open) {
        boost::system::error_code ec;
        auto endpoint = stream_.socket().remote_endpoint(ec);
        if (!ec) remote_ = endpoint.address().to_string();
    }
    ~Session() { --open_; }

    void start() {
        asio::dispatch(stream_.get_executor(),
                       beast::bind_front_handler(&Session::read_header, shared_from_this()));
    }

  private:
    void read_header() {
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        // The parser checks Content-Length against this limit as soon as the header
        // is complete, so it starts at the largest limit and is lowered below.
        parser_->body_limit(std::max(services_.config.json_body_limit, services_.config.upload_body_limit));
        stream_.expires_after(
            std::chrono::seconds(first_ ? options_.read_timeout_seconds : options_.idle_timeout_seconds));
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::on_header, shared_from_this()));
    }

    void on_header(beast::error_code ec, size_t) {
        if (ec == http::error::body_limit) return refuse_too_large();
        if (ec) return close();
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
        stream_.expires_after(std::chrono::seconds(options_.read_timeout_seconds));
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
        out->keep_alive(keep_alive);
        out->prepare_payload();
        if (options_.log_requests) {
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
                            .count();
            log_request(method, target, response.status, ms);
        }
        stream_.expires_after(std::chrono::seconds(options_.read_timeout_seconds));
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
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(std::chrono::seconds(kDrainSeconds));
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
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Services& services_;
    const ListenOptions& options_;
    std::atomic<size_t>& open_;
    std::string remote_;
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
             std::atomic<size_t>& open)
        : ioc_(ioc), acceptor_(asio::make_strand(ioc)), services_(services), options_(options), open_(open) {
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
                    std::make_shared<Session>(std::move(socket), self->services_, self->options_, self->open_)
                        ->start();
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
    asio::io_context ioc(threads);
    tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
    auto listener = std::make_shared<Listener>(ioc, endpoint, services, options, open);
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
    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
        listener->stop();
        purge.cancel();
        ioc.stop();
    });
    on_listening(listener->port());
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
    ioc.run();
    for (auto& t : pool) t.join();
}

}  // namespace trellik
