// Blocking-socket load generator; one thread per connection.
#include "load.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace trellik::bench {
namespace {

// Drives HTTP servers on the loopback address with concurrent connections, measures how fast they
// answer, and starts such a server as a child process for the benches to aim at. A child is
// started first, since it picks its own port and reports it. Each connection's thread then sends
// one request at a time and waits for the whole answer before the next, so concurrency equals the
// number of open connections. Threads keep their own figures and merge them under one mutex as
// they finish.
int open_connection(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold back small writes and the delay would show up as
    // server latency.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads one response; returns its status or -1.
int read_response(int fd, std::string& buffer) {
    // The buffer belongs to the connection and outlives this call, so the headers may already be
    // there before anything is received.
    size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return -1;
        buffer.append(chunk, size_t(n));
    }
    // The status follows the nine characters of "HTTP/1.1 ".
    int status = std::atoi(buffer.c_str() + 9);
    size_t length = 0;
    std::string head = buffer.substr(0, header_end);
    for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Header names are case-insensitive, hence the lowered copy. Without this header the body
    // counts as empty.
    size_t pos = head.find("content-length:");
    if (pos != std::string::npos) length = std::strtoul(head.c_str() + pos + 15, nullptr, 10);
    size_t total = header_end + 4 + length;
    while (buffer.size() < total) {
        char chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return -1;
        buffer.append(chunk, size_t(n));
    }
    // Only this response is removed; bytes after it stay for the next call. With headers ending at
    // 120 and a length of 30, that is 120 + 4 + 30 = 154 bytes.
    buffer.erase(0, total);
    return status;
}

}  // namespace

// Nearest-rank on a sorted copy: of 4 samples, p = 50 gives index 2, the third smallest, and p =
// 100 gives 4, clamped to 3. No samples give 0.
double LoadResult::percentile(double p) const {
    if (latencies_ms.empty()) return 0;
    std::vector<double> sorted = latencies_ms;
    std::sort(sorted.begin(), sorted.end());
    size_t index = std::min(sorted.size() - 1, size_t(p / 100.0 * double(sorted.size())));
    return sorted[index];
}

std::string http_post(const std::string& target, const std::string& body, const std::string& token) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
           token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

LoadResult run_load(uint16_t port, int connections, double seconds,
                    const std::function<std::string(int, size_t)>& next) {
    return run_load(std::vector<uint16_t>{port}, connections, seconds, next);
}

// Connections are dealt to the ports in turn, so the list must not be empty. Every connection's
// thread calls next, so it must be safe to call concurrently; the index it gets starts at 0 on
// each connection.
LoadResult run_load(const std::vector<uint16_t>& ports, int connections, double seconds,
                    const std::function<std::string(int, size_t)>& next) {
    LoadResult result;
    std::mutex mutex;
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            std::vector<double> mine;
            size_t failures = 0;
            int fd = open_connection(ports[size_t(c) % ports.size()]);
            std::string buffer;
            for (size_t i = 0; fd >= 0 && std::chrono::steady_clock::now() < deadline; ++i) {
                // The clock starts after this call, so a caller can pace the load by sleeping in
                // next without adding to the latencies. An empty request ends this connection
                // early.
                std::string request = next(c, i);
                if (request.empty()) break;
                auto t0 = std::chrono::steady_clock::now();
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
                    ++failures;
                    break;
                }
                int status = read_response(fd, buffer);
                auto t1 = std::chrono::steady_clock::now();
                // An answer outside 2xx counts as a failure and still adds a latency; a broken
                // connection adds only the failure and ends the loop.
                if (status < 200 || status >= 300) ++failures;
                if (status < 0) break;
                mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
            if (fd >= 0) ::close(fd);
            std::lock_guard lock(mutex);
            result.requests += mine.size();
            result.failures += failures;
            result.latencies_ms.insert(result.latencies_ms.end(), mine.begin(), mine.end());
        });
    }
    for (auto& t : threads) t.join();
    // Measured after the joins, because a request begun before the deadline is allowed to finish
    // and the run can outlast the time asked for.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// Turns "0-2,5" into 0, 1, 2, 5, keeping order and duplicates.
std::vector<int> parse_core_list(const std::string& text) {
    std::vector<int> cores;
    size_t at = 0;
    // With <=, an empty text or a trailing comma yields an empty part, which stoi rejects.
    while (at <= text.size()) {
        size_t end = std::min(text.find(',', at), text.size());
        std::string part = text.substr(at, end - at);
        size_t dash = part.find('-');
        try {
            size_t used = 0;
            int first = std::stoi(part.substr(0, dash), &used);
            // stoi stops quietly at the first odd character, so "3x" is caught by comparing the
            // characters used.
            if (used != (dash == std::string::npos ? part.size() : dash)) throw std::invalid_argument(part);
            int last = first;
            if (dash != std::string::npos) {
                std::string tail = part.substr(dash + 1);
                last = std::stoi(tail, &used);
                if (used != tail.size()) throw std::invalid_argument(part);
            }
            // The upper bound keeps CPU_SET within its fixed-size set.
            if (first < 0 || last < first || last >= CPU_SETSIZE) throw std::invalid_argument(part);
            for (int c = first; c <= last; ++c) cores.push_back(c);
        } catch (const std::logic_error&) {
            throw std::runtime_error("not a list of cores: \"" + text + "\"");
        }
        at = end + 1;
    }
    return cores;
}

// Returns once the server has printed its first line; the caller then owns the process and has to
// stop and reap it.
ServerProcess start_server(const std::string& binary, const std::vector<std::string>& args,
                           const std::vector<int>& cores) {
    std::vector<std::string> words{binary, "serve", "--listen", "127.0.0.1:0"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings in words, which must not change from here to execv.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        if (!cores.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c : cores) CPU_SET(c, &set);
            // Set before execv so that the server and all its threads inherit it.
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        }
        dup2(out[1], 1);
        // BENCH_SERVER_LOG=FILE keeps the server's log there (appended), to see what failed.
        const char* log_file = std::getenv("BENCH_SERVER_LOG");
        int log_fd = log_file && *log_file ? open(log_file, O_WRONLY | O_CREAT | O_APPEND, 0600)
                                           : open("/dev/null", O_WRONLY);
        dup2(log_fd, 2);
        close(out[0]);
        execv(binary.c_str(), argv.data());
        // _exit leaves the stdio buffers and exit handlers copied from the parent alone.
        _exit(127);
    }
    // While the parent held this end open, read would never report end of file if the child died
    // early.
    close(out[1]);
    std::string text;
    char buf[256];
    while (text.find('\n') == std::string::npos) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("the server did not start");
        text.append(buf, size_t(n));
    }
    close(out[0]);
    return ServerProcess{pid, uint16_t(std::stoi(text.substr(text.rfind(':') + 1)))};
}

}  // namespace trellik::bench
