// The SQLite log under a steady mix of writers and readers whose read
// transactions overlap one another (each opens its next read before it ends
// the last, as a busy server's requests do): the log's peak size beside the
// database's, with the store's log limit and, in the same run, with the
// limit set out of reach (the log as it grew before the limit existed).
// BENCH_SECONDS (default 20) per case. Prints its figures; not a test.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/store.hpp"

namespace fs = std::filesystem;
using namespace trellik;

namespace {

int64_t file_bytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

struct Figures {
    int64_t peak_log = 0, end_log = 0, db = 0;
    double writes_per_s = 0, reads_per_s = 0;
};

Figures run_case(const fs::path& dir, int64_t limit, double seconds) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string path = (dir / "trellik.db").string();
    auto store = open_sqlite_store(path, {.log_limit_bytes = limit});
    std::atomic<bool> running{true};
    std::atomic<int64_t> peak{0}, writes{0}, reads{0};
    const std::string note(600, 'n');
    std::vector<std::thread> threads;
    for (int r = 0; r < 8; ++r) {
        threads.emplace_back([&, r] {
            auto held = store->read();
            held->change_head("org" + std::to_string(r % 4));
            while (running) {
                auto next = store->read();
                next->query_org_documents("trailers", "org" + std::to_string(r % 4));
                held = std::move(next);
                ++reads;
            }
        });
    }
    for (int w = 0; w < 8; ++w) {
        threads.emplace_back([&, w] {
            for (int64_t i = 0; running; ++i) {
                // Moves and notes on 200 trailers per organization, and a new record now and then.
                std::string id = i % 10 == 0 ? "new-" + std::to_string(w) + "-" + std::to_string(i)
                                             : "T" + std::to_string(w) + "-" + std::to_string(i % 50);
                Document doc{"trailers",
                             id,
                             {{"organizationId", Value("org" + std::to_string(w % 4))},
                              {"note", Value(note + std::to_string(i))}},
                             0,
                             0};
                store->write_with([&](Tx& tx) {
                    tx.put(doc);
                    return true;
                });
                ++writes;
            }
        });
    }
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peak = std::max(peak.load(), file_bytes(path + "-wal"));
    }
    running = false;
    for (auto& t : threads) t.join();
    Figures f;
    f.peak_log = peak;
    f.end_log = file_bytes(path + "-wal");
    f.db = file_bytes(path);
    f.writes_per_s = double(writes) / seconds;
    f.reads_per_s = double(reads) / seconds;
    store.reset();
    fs::remove_all(dir);
    return f;
}

}  // namespace

int main() {
    const char* env = std::getenv("BENCH_SECONDS");
    double seconds = env ? std::atof(env) : 20;
    fs::path base = fs::temp_directory_path() / ("trellik-bench-log-" + std::to_string(::getpid()));
    constexpr int64_t kLimit = SqliteOptions{}.log_limit_bytes;
    std::printf("8 writers, 8 readers with overlapping read transactions, %.0f s per case\n\n", seconds);
    std::printf("%-26s %12s %12s %12s %9s %10s %10s\n", "case", "log peak MB", "log end MB", "database MB",
                "peak/db", "writes/s", "reads/s");
    auto print = [](const char* name, const Figures& f) {
        std::printf("%-26s %12.1f %12.1f %12.1f %9.2f %10.0f %10.0f\n", name, f.peak_log / 1e6,
                    f.end_log / 1e6, f.db / 1e6, f.db > 0 ? double(f.peak_log) / double(f.db) : 0.0,
                    f.writes_per_s, f.reads_per_s);
    };
    print("limit 64 MiB (default)", run_case(base / "limited", kLimit, seconds));
    print("no limit (as before)", run_case(base / "unlimited", INT64_MAX / 2, seconds));
    fs::remove_all(base);
}
