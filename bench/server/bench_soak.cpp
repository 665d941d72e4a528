// A soak of trellik-server on SQLite: a steady mix of reads and writes at a
// share of the rate the server reaches at full load (measured first, in the
// same run), with a few hundred live streams reading the organization's
// change feed. Every interval it prints the answers per second, the read
// and write p99, the server's resident memory and open descriptors, the
// database's log and file sizes, and the feed's delivery lag; at the end
// the slope of each per minute (least squares over the intervals).
//
//   BENCH_MINUTES=20 BENCH_INTERVAL=60 BENCH_SHARE=0.5 BENCH_STREAMS=300 \
//     build/test/bin/bench_soak
//
// Prints its figures; not a test. Loopback only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.hpp"
#include "fixture.hpp"
#include "load.hpp"

using namespace trellik;
using namespace trellik::test;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

double env_number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : fallback;
}

int64_t file_bytes(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

double rss_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

size_t open_fds(pid_t pid) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Live streams on raw sockets, all read by one thread: each remembers the
// last sequence number it got; resets move it to the reset's number.
class Streams {
  public:
    Streams(uint16_t port, const std::string& token, int count) {
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(fd);
                continue;
            }
            std::string request = "GET /live/v1/changes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                  token + "\r\n\r\n";
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
                ::close(fd);
                continue;
            }
            streams_.push_back(Stream{fd, {}, -1});
        }
        reader_ = std::thread([this] { read_all(); });
    }
    ~Streams() {
        running_ = false;
        reader_.join();
        for (auto& s : streams_)
            if (s.fd >= 0) ::close(s.fd);
    }
    struct Counts {
        int64_t slowest = -1;
        size_t open = 0, resets = 0, ends = 0, lines = 0;
    };
    Counts counts() {
        std::lock_guard lock(mutex_);
        Counts c;
        c.resets = resets_;
        c.ends = ends_;
        c.lines = lines_;
        for (const auto& s : streams_) {
            if (s.fd < 0) continue;
            ++c.open;
            if (s.seq >= 0) c.slowest = c.slowest < 0 ? s.seq : std::min(c.slowest, s.seq);
        }
        return c;
    }

  private:
    struct Stream {
        int fd;
        std::string buffered;
        int64_t seq;
    };
    static int64_t seq_of(const std::string& line) {
        auto at = line.find("\"seq\":");
        return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + 6);
    }
    void read_all() {
        std::vector<pollfd> fds;
        char buf[65536];
        while (running_) {
            fds.clear();
            for (auto& s : streams_) fds.push_back(pollfd{s.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || streams_[i].fd < 0) continue;
                ssize_t n = ::recv(streams_[i].fd, buf, sizeof buf, 0);
                std::lock_guard lock(mutex_);
                Stream& s = streams_[i];
                if (n <= 0) {
                    ::close(s.fd);
                    s.fd = -1;
                    continue;
                }
                s.buffered.append(buf, size_t(n));
                // Chunk sizes and HTTP heads are lines too; only the feed's JSON lines start with {.
                size_t start = 0, nl;
                while ((nl = s.buffered.find('\n', start)) != std::string::npos) {
                    std::string line = s.buffered.substr(start, nl - start);
                    start = nl + 1;
                    if (line.empty() || line[0] != '{') continue;
                    ++lines_;
                    if (line.find("\"type\":\"reset\"") != std::string::npos) ++resets_;
                    if (line.find("\"type\":\"end\"") != std::string::npos) ++ends_;
                    if (int64_t seq = seq_of(line); seq >= 0) s.seq = std::max(s.seq, seq);
                }
                s.buffered.erase(0, start);
            }
        }
    }
    std::vector<Stream> streams_;
    std::mutex mutex_;
    size_t resets_ = 0, ends_ = 0, lines_ = 0;
    std::atomic<bool> running_{true};
    std::thread reader_;
};

int64_t change_head(const fs::path& db, const std::string& org) {
    sqlite3* conn = nullptr;
    int64_t head = -1;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(conn, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(conn, "SELECT seq FROM change_heads WHERE org=?", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, org.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) head = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(conn);
    return head;
}

// Least-squares slope of ys against xs.
double slope(const std::vector<double>& xs, const std::vector<double>& ys) {
    double n = double(xs.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        sx += xs[i];
        sy += ys[i];
        sxx += xs[i] * xs[i];
        sxy += xs[i] * ys[i];
    }
    double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

}  // namespace

int main() {
    const double minutes = env_number("BENCH_MINUTES", 20);
    const double interval = env_number("BENCH_INTERVAL", 60);
    const double share = env_number("BENCH_SHARE", 0.5);
    const int stream_count = int(env_number("BENCH_STREAMS", 300));
    const int connections = 16;
    const double write_share = 0.3;  // of the requests

    Fixture fx;
    auto owner = fx.enter(fx.user("system_owner"), EcKey::generate());
    auto yard =
        body_json(fx.call("createYard", json::object{{"name", "Soak"}, {"address", "1"}}, owner.id_token));
    std::string yard_id(yard.at("result").at("yardId").as_string());
    fs::path db = fx.data_dir() / "trellik.db";

    bench::ServerProcess server = bench::start_server(
        TRELLIK_SERVER_BIN, {"--data", fx.data_dir().string(), "--max-connections", "2048",
                             "--max-connections-per-address", "2048", "--max-live-streams-per-user", "2048"});

    std::string read_request = bench::http_post(
        "/v1/projects/trellik-local/databases/(default)/documents:batchGet",
        R"({"documents":["projects/trellik-local/databases/(default)/documents/yards/)" + yard_id + "\"]}",
        owner.id_token);
    std::atomic<uint64_t> customer{0};
    auto write_request = [&] {
        return bench::http_post(
            "/trellik-local/us-central1/createCustomer",
            json::serialize(json::object{{"data", {{"name", "Soak " + std::to_string(++customer)}}}}),
            owner.id_token);
    };
    // Every request decides by its index whether it reads or writes, so the mix is the same at any rate.
    auto is_write = [&](size_t i) { return double((i * 7919) % 1000) < write_share * 1000; };

    // Capacity: the same mix as fast as it goes, briefly.
    auto full = bench::run_load(server.port, connections, 5, [&](int, size_t i) {
        return is_write(i) ? write_request() : read_request;
    });
    double target = full.rate() * share;
    std::printf("trellik-server on SQLite, 127.0.0.1:%u; full load of the mix (%.0f%% writes: createCustomer; "
                "reads: batchGet) %.0f answers/s; soak at %.0f%% of it, %.0f/s, with %d live streams, "
                "%.1f min, every %.0f s\n\n",
                server.port, write_share * 100, full.rate(), share * 100, target, stream_count, minutes, interval);

    Streams streams(server.port, owner.id_token, stream_count);
    std::printf("%7s %9s %9s %9s %9s %6s %9s %9s %9s %9s %7s %7s\n", "minute", "answers/s", "p99 ms", "failures",
                "RSS MiB", "fds", "log MB", "db MB", "lag rows", "lag s", "resets", "ends");
    std::vector<double> xs, rate, p99, rss, fds, log_mb, db_mb, lag_s;
    const auto begin = std::chrono::steady_clock::now();
    const double per_connection_gap = connections / std::max(1.0, target);  // seconds between requests
    int64_t head_before = change_head(db, fx.org_a());
    for (double elapsed = 0; elapsed < minutes * 60 - 0.5; elapsed += interval) {
        auto started = std::chrono::steady_clock::now();
        auto r = bench::run_load(server.port, connections, interval, [&](int, size_t i) {
            std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(double(i) * per_connection_gap)));
            return is_write(i) ? write_request() : read_request;
        });
        int64_t head = change_head(db, fx.org_a());
        auto c = streams.counts();
        double changes_per_s = double(head - head_before) / interval;
        head_before = head;
        int64_t lag_rows = c.slowest < 0 ? -1 : std::max<int64_t>(0, head - c.slowest);
        double lag = lag_rows < 0 || changes_per_s <= 0 ? 0 : double(lag_rows) / changes_per_s;
        double minute = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / 60;
        xs.push_back(minute);
        rate.push_back(r.rate());
        p99.push_back(r.percentile(99));
        rss.push_back(rss_mib(server.pid));
        fds.push_back(double(open_fds(server.pid)));
        log_mb.push_back(double(file_bytes(fs::path(db.string() + "-wal"))) / 1e6);
        db_mb.push_back(double(file_bytes(db)) / 1e6);
        lag_s.push_back(lag);
        std::printf("%7.1f %9.0f %9.2f %9zu %9.1f %6.0f %9.1f %9.1f %9lld %9.2f %7zu %7zu   (%zu of %d streams open)\n",
                    minute, rate.back(), p99.back(), r.failures, rss.back(), fds.back(), log_mb.back(),
                    db_mb.back(), (long long)lag_rows, lag, c.resets, c.ends, c.open, stream_count);
        std::fflush(stdout);
    }
    std::printf("\nslope per minute: answers/s %+.1f, p99 %+.3f ms, RSS %+.2f MiB, fds %+.2f, log %+.2f MB, "
                "database %+.2f MB, lag %+.3f s\n",
                slope(xs, rate), slope(xs, p99), slope(xs, rss), slope(xs, fds), slope(xs, log_mb),
                slope(xs, db_mb), slope(xs, lag_s));
    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
}
