// A small HTTP/1.1 load generator: N keep-alive connections on loopback,
// each sending its requests one after another, recording the latency of
// every answer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trellik::bench {

struct LoadResult {
    double seconds = 0;
    size_t requests = 0;
    size_t failures = 0;  // non-2xx answers or broken connections
    std::vector<double> latencies_ms;
    double rate() const { return seconds > 0 ? double(requests) / seconds : 0; }
    double percentile(double p) const;
};

// `next(connection, index)` builds the raw request text for a connection's
// index-th request, or returns "" when that connection is done.
LoadResult run_load(uint16_t port, int connections, double seconds,
                    const std::function<std::string(int, size_t)>& next);
// The same, connection c going to ports[c % ports.size()] (several instances).
LoadResult run_load(const std::vector<uint16_t>& ports, int connections, double seconds,
                    const std::function<std::string(int, size_t)>& next);

std::string http_post(const std::string& target, const std::string& body, const std::string& token);

struct ServerProcess {
    pid_t pid = -1;
    uint16_t port = 0;
};

// Runs `binary serve --listen 127.0.0.1:0 ARGS…` with its log silenced (or
// appended to the file BENCH_SERVER_LOG names), and
// waits for the port it reports. `cores`, if not empty, are the only cores the
// server may run on (as with taskset), so that an instance stands for a machine
// of its own.
ServerProcess start_server(const std::string& binary, const std::vector<std::string>& args,
                           const std::vector<int>& cores = {});

// "0-1,4" -> {0, 1, 4}; throws on anything else.
std::vector<int> parse_core_list(const std::string& text);

}  // namespace trellik::bench
