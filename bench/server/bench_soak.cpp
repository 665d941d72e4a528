// A soak of trellik-server on SQLite or PostgreSQL: a steady mix of reads
// and writes at a share of the rate the server reaches at full load
// (measured first, in the same run), with a few hundred live streams reading
// the organization's change feed. Every interval it prints the answers per
// second, the p99, the server's resident memory (and its anonymous part) and
// open descriptors, the database's log and file sizes, and the feed's
// delivery lag; at the end the slope of each per minute (least squares over
// the intervals). The server purges every BENCH_PURGE_INTERVAL seconds
// (shorter than its default, so that a run crosses several purges); each
// purge is seen from outside, by the first change row kept moving on, and
// printed with the resident memory before, at its peak and after.
//
//   BENCH_MINUTES=20 BENCH_INTERVAL=60 BENCH_SHARE=0.5 BENCH_STREAMS=300
//   BENCH_PURGE_INTERVAL=240 BENCH_STORE=sqlite|postgres build/test/bin/bench_soak
//
// On PostgreSQL it starts a private cluster (scripts/postgres.sh, durable
// settings) and removes it at the end; the log is the cluster's pg_wal.
//
// Prints its figures; not a test. Loopback only.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "admin/admin.hpp"
#include "fixture.hpp"
#include "load.hpp"
#include "tools/crypto.hpp"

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
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

struct Resident {
    double total_mib = 0, anon_mib = 0;
};

Resident resident(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    Resident r;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) r.total_mib = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("RssAnon:", 0) == 0) r.anon_mib = std::atof(line.c_str() + 8) / 1024.0;
    }
    return r;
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
            std::string request =
                "GET /live/v1/changes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                "\r\n\r\n";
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
    static int64_t seq_of(std::string_view line) {
        auto at = line.find("\"seq\":");
        if (at == std::string_view::npos) return -1;
        int64_t seq = -1;
        std::from_chars(line.data() + at + 6, line.data() + line.size(), seq);
        return seq;
    }
    // epoll, and a short rest between rounds so that each read takes what a
    // few milliseconds brought: one thread then keeps up with hundreds of
    // streams on a few cores, where a poll() over every stream per arrival
    // spent its core in the kernel and let the streams fall behind.
    void read_all() {
        int ep = ::epoll_create1(EPOLL_CLOEXEC);
        for (size_t i = 0; i < streams_.size(); ++i) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = i;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, streams_[i].fd, &ev);
        }
        std::vector<epoll_event> ready(streams_.size() + 1);
        std::vector<char> buf(1 << 20);
        while (running_) {
            int n_ready = ::epoll_wait(ep, ready.data(), int(ready.size()), 100);
            for (int k = 0; k < n_ready; ++k) {
                size_t i = ready[size_t(k)].data.u64;
                if (streams_[i].fd < 0) continue;
                ssize_t n = ::recv(streams_[i].fd, buf.data(), buf.size(), 0);
                std::lock_guard lock(mutex_);
                Stream& s = streams_[i];
                if (n <= 0) {
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, s.fd, nullptr);
                    ::close(s.fd);
                    s.fd = -1;
                    continue;
                }
                s.buffered.append(buf.data(), size_t(n));
                // Chunk sizes and HTTP heads are lines too; only the feed's JSON lines start with {.
                size_t start = 0, nl;
                while ((nl = s.buffered.find('\n', start)) != std::string::npos) {
                    std::string_view line(s.buffered.data() + start, nl - start);
                    start = nl + 1;
                    if (line.empty() || line[0] != '{') continue;
                    ++lines_;
                    if (line.find("\"type\":\"reset\"") != std::string_view::npos) ++resets_;
                    if (line.find("\"type\":\"end\"") != std::string_view::npos) ++ends_;
                    if (int64_t seq = seq_of(line); seq >= 0) s.seq = std::max(s.seq, seq);
                }
                s.buffered.erase(0, start);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(ep);
    }
    std::vector<Stream> streams_;
    std::mutex mutex_;
    size_t resets_ = 0, ends_ = 0, lines_ = 0;
    std::atomic<bool> running_{true};
    std::thread reader_;
};

// The database's log and file sizes: on SQLite trellik.db-wal and trellik.db,
// on PostgreSQL the cluster's pg_wal and the database.
class Sizes {
  public:
    Sizes(fs::path db, std::string url) : db_(std::move(db)), url_(std::move(url)) {}
    ~Sizes() {
        if (conn_) PQfinish(conn_);
    }
    std::pair<double, double> log_and_database_mb() {
        if (url_.empty())
            return {double(file_bytes(fs::path(db_.string() + "-wal"))) / 1e6, double(file_bytes(db_)) / 1e6};
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            if (conn_) PQfinish(conn_);
            conn_ = PQconnectdb(url_.c_str());
        }
        PGresult* r = PQexec(conn_,
                             "SELECT (SELECT coalesce(sum(size), 0) FROM pg_ls_waldir()), "
                             "pg_database_size(current_database())");
        std::pair<double, double> out{0, 0};
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
            out = {std::atof(PQgetvalue(r, 0, 0)) / 1e6, std::atof(PQgetvalue(r, 0, 1)) / 1e6};
        PQclear(r);
        return out;
    }

  private:
    fs::path db_;
    std::string url_;
    PGconn* conn_ = nullptr;
};

// Watches the server's purges from outside: once a second it reads the first
// change row kept; a purge is running while that moves on. Each purge is
// recorded with the resident memory just before it, its peak and at its end.
class PurgeWatch {
  public:
    struct Purge {
        double start_minute, end_minute;
        int64_t rows;  // change rows dropped
        Resident before, peak, after;
    };
    PurgeWatch(Store& store, std::string org, pid_t pid, std::chrono::steady_clock::time_point begin)
        : store_(store), org_(std::move(org)), pid_(pid), begin_(begin) {
        thread_ = std::thread([this] { run(); });
    }
    ~PurgeWatch() {
        running_ = false;
        thread_.join();
    }
    std::vector<Purge> take_finished() {
        std::lock_guard lock(mutex_);
        return std::exchange(finished_, {});
    }

  private:
    std::optional<int64_t> first_kept() {
        try {
            auto tx = store_.read();
            return tx->first_kept_change(org_);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    double minute() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count() / 60;
    }
    void run() {
        std::optional<int64_t> last = first_kept();
        Resident previous = resident(pid_);
        std::optional<Purge> open;
        int64_t open_from = 0;
        while (running_) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            auto kept = first_kept();
            Resident now = resident(pid_);
            bool moved = kept && last && *kept > *last;
            if (moved && !open) {
                open = Purge{minute(), 0, 0, previous, now, now};
                open_from = *last;
            } else if (open && moved) {
                if (now.total_mib > open->peak.total_mib) open->peak = now;
            } else if (open) {  // a second without rows dropped: done
                open->end_minute = minute();
                open->rows = *last - open_from;
                open->after = now;
                std::lock_guard lock(mutex_);
                finished_.push_back(*open);
                open.reset();
            }
            if (kept) last = kept;
            previous = now;
        }
    }
    Store& store_;
    std::string org_;
    pid_t pid_;
    std::chrono::steady_clock::time_point begin_;
    std::mutex mutex_;
    std::vector<Purge> finished_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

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

void print_purges(const std::vector<PurgeWatch::Purge>& purges) {
    for (const auto& p : purges)
        std::printf(
            "        purge, minute %.1f to %.1f: %lld change rows dropped; RSS %.1f MiB before, %.1f at its "
            "peak, %.1f at its end (anonymous %.1f, %.1f, %.1f)\n",
            p.start_minute, p.end_minute, (long long)p.rows, p.before.total_mib, p.peak.total_mib,
            p.after.total_mib, p.before.anon_mib, p.peak.anon_mib, p.after.anon_mib);
    std::fflush(stdout);
}

int soak(bool postgres) {
    const double minutes = env_number("BENCH_MINUTES", 20);
    const double interval = env_number("BENCH_INTERVAL", 60);
    const double share = env_number("BENCH_SHARE", 0.5);
    const int stream_count = int(env_number("BENCH_STREAMS", 300));
    const int purge_interval = int(env_number("BENCH_PURGE_INTERVAL", 240));
    const int connections = 16;
    const double write_share = 0.3;  // of the requests

    Fixture fx;
    auto owner = fx.enter(fx.user("system_owner"), EcKey::generate());
    auto yard =
        body_json(fx.call("createYard", json::object{{"name", "Soak"}, {"address", "1"}}, owner.id_token));
    std::string yard_id(yard.at("result").at("yardId").as_string());
    Sizes sizes(fx.data_dir() / "trellik.db", fx.database().url());

    std::vector<std::string> args{"--data",
                                  fx.data_dir().string(),
                                  "--max-connections",
                                  "2048",
                                  "--max-connections-per-address",
                                  "2048",
                                  "--max-live-streams-per-user",
                                  "2048",
                                  "--purge-interval",
                                  std::to_string(purge_interval)};
    if (postgres) args.insert(args.end(), {"--database", fx.database().url()});
    bench::ServerProcess server = bench::start_server(TRELLIK_SERVER_BIN, args);
    Store& store = *fx.services().store;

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
    auto head_now = [&] { return store.read()->change_head(fx.org_a()); };

    // Capacity with the streams already open, as during the soak: every
    // write goes out to each of them. The same mix as fast as it goes, briefly.
    Streams streams(server.port, owner.id_token, stream_count);
    auto full = bench::run_load(server.port, connections, 5,
                                [&](int, size_t i) { return is_write(i) ? write_request() : read_request; });
    double target = full.rate() * share;
    std::printf(
        "trellik-server on %s, 127.0.0.1:%u; full load of the mix (%.0f%% writes: createCustomer; "
        "reads: batchGet) with the streams open %.0f answers/s; soak at %.0f%% of it, %.0f/s, with %d live "
        "streams, "
        "%.1f min, every %.0f s; purge every %d s\n\n",
        postgres ? "PostgreSQL" : "SQLite", server.port, write_share * 100, full.rate(), share * 100, target,
        stream_count, minutes, interval, purge_interval);

    std::printf("%7s %9s %9s %9s %9s %9s %6s %9s %9s %9s %9s %7s %7s\n", "minute", "answers/s", "p99 ms",
                "failures", "RSS MiB", "anon MiB", "fds", "log MB", "db MB", "lag rows", "lag s", "resets",
                "ends");
    std::vector<double> xs, rate, p99, rss, anon, fds, log_mb, db_mb, lag_s;
    const auto begin = std::chrono::steady_clock::now();
    PurgeWatch purges(store, fx.org_a(), server.pid, begin);
    const double per_connection_gap = connections / std::max(1.0, target);  // seconds between requests
    int64_t head_before = head_now();
    for (double elapsed = 0; elapsed < minutes * 60 - 0.5; elapsed += interval) {
        auto started = std::chrono::steady_clock::now();
        auto r = bench::run_load(server.port, connections, interval, [&](int, size_t i) {
            std::this_thread::sleep_until(started +
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(double(i) * per_connection_gap)));
            return is_write(i) ? write_request() : read_request;
        });
        int64_t head = head_now();
        auto c = streams.counts();
        double changes_per_s = double(head - head_before) / interval;
        head_before = head;
        int64_t lag_rows = c.slowest < 0 ? -1 : std::max<int64_t>(0, head - c.slowest);
        double lag = lag_rows < 0 || changes_per_s <= 0 ? 0 : double(lag_rows) / changes_per_s;
        double minute = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / 60;
        Resident mem = resident(server.pid);
        auto [log_now, db_now] = sizes.log_and_database_mb();
        xs.push_back(minute);
        rate.push_back(r.rate());
        p99.push_back(r.percentile(99));
        rss.push_back(mem.total_mib);
        anon.push_back(mem.anon_mib);
        fds.push_back(double(open_fds(server.pid)));
        log_mb.push_back(log_now);
        db_mb.push_back(db_now);
        lag_s.push_back(lag);
        std::printf(
            "%7.1f %9.0f %9.2f %9zu %9.1f %9.1f %6.0f %9.1f %9.1f %9lld %9.2f %7zu %7zu   (%zu of %d streams "
            "open)\n",
            minute, rate.back(), p99.back(), r.failures, rss.back(), anon.back(), fds.back(), log_mb.back(),
            db_mb.back(), (long long)lag_rows, lag, c.resets, c.ends, c.open, stream_count);
        print_purges(purges.take_finished());
    }
    std::printf(
        "\nslope per minute: answers/s %+.1f, p99 %+.3f ms, RSS %+.2f MiB (anonymous %+.2f), fds %+.2f, "
        "log %+.2f MB, database %+.2f MB, lag %+.3f s\n",
        slope(xs, rate), slope(xs, p99), slope(xs, rss), slope(xs, anon), slope(xs, fds), slope(xs, log_mb),
        slope(xs, db_mb), slope(xs, lag_s));
    // The second half alone: whether a figure levels off once the caches are full.
    size_t half = xs.size() / 2;
    auto tail = [&](const std::vector<double>& v) {
        return std::vector<double>(v.begin() + long(half), v.end());
    };
    if (xs.size() >= 4)
        std::printf(
            "second half (from minute %.1f): RSS %+.2f MiB (anonymous %+.2f), fds %+.2f, p99 %+.3f ms\n",
            xs[half], slope(tail(xs), tail(rss)), slope(tail(xs), tail(anon)), slope(tail(xs), tail(fds)),
            slope(tail(xs), tail(p99)));
    std::fflush(stdout);
    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    return 0;
}

}  // namespace

int main() {
    const char* which = std::getenv("BENCH_STORE");
    std::string store = which && *which ? which : "sqlite";
    if (store != "sqlite" && store != "postgres") {
        std::fprintf(stderr, "bench_soak: BENCH_STORE must be sqlite or postgres\n");
        return 2;
    }
    if (store == "sqlite") {
        unsetenv("TRELLIK_TEST_POSTGRES");
        return soak(false);
    }
    auto state = fs::temp_directory_path() / ("trellik-bench-soak-pg-" + random_id(8));
    std::string script = std::string("bash ") + TRELLIK_POSTGRES_SCRIPT + " ";
    std::printf("Starting a private PostgreSQL 15 (durable settings)...\n");
    std::fflush(stdout);
    if (std::system((script + "start " + state.string() + " --durable").c_str()) != 0) return 1;
    setenv("TRELLIK_TEST_POSTGRES", state.c_str(), 1);
    int status = 1;
    try {
        status = soak(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_soak: %s\n", e.what());
    }
    std::system((script + "stop " + state.string()).c_str());
    fs::remove_all(state);
    return status;
}
