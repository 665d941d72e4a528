// The socket layer: one HTTP/1.1 listener (Boost.Beast on Asio) in front of
// handle_request. Safe defaults: read timeouts against slow or half-open
// connections, per-request body limits, caps on open connections in all and
// per client address, and a bound on the memory of bodies in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services.hpp"

namespace boost::asio::ssl {
class context;
}

namespace trellik {

struct ListenOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 8790;
    int threads = 0;  // 0: one per core, at least two
    size_t max_connections = 512;
    size_t max_connections_per_address = 128;      // a share of the slots for one client address
    size_t body_memory_limit = size_t{160} << 20;  // request bodies being read, together
    int read_timeout_seconds = 30;
    int idle_timeout_seconds = 60;
    bool log_requests = true;
    bool log_json = false;  // request lines as JSON objects
    // HTTPS when set (http/tls.hpp makes it); plain HTTP otherwise.
    std::shared_ptr<boost::asio::ssl::context> tls;
    // On SIGTERM/SIGINT, requests in flight get this long to be answered.
    int shutdown_seconds = 20;
    // How often the expired rows are purged (store/purger.hpp).
    int purge_interval_seconds = 600;
};

// Parses "host:port" or "[v6]:port"; false on anything else.
bool parse_listen_address(std::string_view text, std::string& host, uint16_t& port);

// Serves until SIGINT or SIGTERM, then stops gracefully. `on_listening` gets the bound port once
// the listener accepts. Throws if the address cannot be bound.
void run_server(Services& services, const ListenOptions& options,
                const std::function<void(uint16_t)>& on_listening);

}  // namespace trellik
