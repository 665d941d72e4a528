// trellik-server on loopback, 16 connections by default, in three set-ups measured in one
// run: SQLite with one instance, PostgreSQL with one instance, PostgreSQL with
// two instances sharing the database (connections alternate between them).
// Each runs (a) an authenticated single-document read and (b) removeTrailer
// (two records changed and an activity record written), and PostgreSQL's
// floor is the same handler on the store without HTTP. The floor also counts
// its calls that lost PostgreSQL's serialization check and ran again: such a
// call takes about twice as long, and those calls make the p99.
// Targets on PostgreSQL: (b) >= 1,000 calls/s with p99 <= 20 ms; two
// instances >= 1.5 x one instance where the machine has the cores for it.
// The database is a private PostgreSQL 15 with its durable defaults (fsync
// on), started and removed here; the load generator shares the machine.
// BENCH_THREADS sets each server's worker threads (default: its own choice),
// BENCH_CONNECTIONS the load's connections, and BENCH_INSTANCE_CORES the cores
// of each instance, "0-1:2-3" for the first on cores 0 and 1 and the second on
// 2 and 3: with the benchmark itself (and so PostgreSQL) held to other cores by
// taskset, each instance then stands for a machine of its own.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "admin/admin.hpp"
#include "auth/caller.hpp"
#include "calls/handlers.hpp"
#include "fixture.hpp"
#include "load.hpp"
#include "seed.hpp"
#include "tools/clock.hpp"
#include "tools/cores.hpp"

using namespace trellik;
using namespace trellik::test;
namespace json = boost::json;

namespace {

// More connections than 16 show what a second instance adds once one is saturated.
const int kConnections = [] {
    const char* text = std::getenv("BENCH_CONNECTIONS");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 16;
}();
constexpr double kSeconds = 3.0;
// Enough for 3 s of removals at over 10,000 calls/s, so a fast machine's run does not end early.
constexpr int kTrailersPerOrg = 250;
constexpr int kOrgsPerConnection = 8;

// BENCH_INSTANCE_CORES, one core list per instance; empty when not set. Read
// once; main reads it first, so that a malformed list stops the run at once.
const std::vector<std::vector<int>>& instance_cores() {
    static const std::vector<std::vector<int>> lists = [] {
        std::vector<std::vector<int>> read;
        const char* text = std::getenv("BENCH_INSTANCE_CORES");
        if (!text || !*text) return read;
        std::string all = text;
        for (size_t at = 0; at <= all.size();) {
            size_t end = std::min(all.find(':', at), all.size());
            read.push_back(bench::parse_core_list(all.substr(at, end - at)));
            at = end + 1;
        }
        return read;
    }();
    return lists;
}

pid_t start_server(const Fixture& fx, int instance, uint16_t& port) {
    const char* threads = std::getenv("BENCH_THREADS");
    std::vector<std::string> args{"--threads", threads ? threads : "0", "--data", fx.data_dir().string()};
    if (std::string database = fx.database().url(); !database.empty()) {
        args.insert(args.end(), {"--database", database});
    }
    const auto& cores = instance_cores();
    bench::ServerProcess server =
        bench::start_server(TRELLIK_SERVER_BIN, args,
                            cores.empty() ? std::vector<int>{} : cores[size_t(instance) % cores.size()]);
    port = server.port;
    return server.pid;
}

// One organization's share of calls. The HTTP load fills in `token` and leaves `caller` empty; the
// floor does the opposite, since it calls the handler directly.
struct Work {
    std::string token;
    Caller caller;
    std::vector<std::string> trailers;
};

struct Figures {
    bench::LoadResult read, call;
    double floor = 0;
    double floor_rerun_share = 0;  // % of the floor's calls that lost a serialization check at least once
    double call_cpu_busy = 0;
};

// The busy and total CPU time so far of the cores this run and its instances
// may use (from /proc/stat's per-core lines; a run held to some cores with
// taskset counts those only): a second instance can only add throughput if
// the first left cores idle.
struct CpuTimes {
    unsigned long long busy = 0, total = 0;
};
CpuTimes cpu_times() {
    CpuTimes t;
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return t;
    for (const auto& cores : instance_cores()) {
        for (int c : cores) CPU_SET(c, &mine);
    }
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return t;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        int core = -1;
        unsigned long long v[8] = {};
        if (std::strncmp(line, "cpu", 3) != 0 || !std::isdigit((unsigned char)line[3]) ||  // not the sum line
            std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &core, &v[0], &v[1], &v[2],
                        &v[3], &v[4], &v[5], &v[6], &v[7]) != 9 ||
            core < 0 || core >= CPU_SETSIZE || !CPU_ISSET(core, &mine)) {
            continue;
        }
        unsigned long long total = 0;
        for (auto x : v) total += x;
        t.total += total;
        t.busy += total - v[3] - v[4];  // less idle and waiting for the disk
    }
    std::fclose(f);
    return t;
}
double busy_share(const CpuTimes& a, const CpuTimes& b) {
    return b.total > a.total ? 100.0 * double(b.busy - a.busy) / double(b.total - a.total) : 0;
}

void print(const char* label, const bench::LoadResult& r) {
    std::printf("  %-34s %8.0f /s  p50 %6.2f ms  p99 %6.2f ms  (%zu, %zu failed)\n", label, r.rate(),
                r.percentile(50), r.percentile(99), r.requests, r.failures);
}

// One set-up: a fresh database, `instances` servers on it, both loads.
Figures measure(const char* title, int instances, bool with_floor) {
    std::printf("%s\n", title);
    Fixture fx;
    Services& services = fx.services();
    auto owner = fx.enter(fx.user("system_owner"), EcKey::generate());
    auto yard =
        body_json(fx.call("createYard", json::object{{"name", "Read Me"}, {"address", "1"}}, owner.id_token));
    std::string yard_id(yard.at("result").at("yardId").as_string());
    std::vector<std::vector<Work>> http_work(kConnections), floor_work(kConnections);
    for (int c = 0; c < kConnections; ++c) {
        for (int k = 0; k < kOrgsPerConnection; ++k) {
            std::string org = create_organization(services, "Bench");
            std::string email = "admin" + std::to_string(c) + "-" + std::to_string(k) + "@bench.example";
            std::string uid = add_user(services, org, email, "Bench admin", "admin", kPassword);
            std::string token = fx.enter(User{uid, email, org, "admin"}, EcKey::generate()).id_token;
            http_work[size_t(c)].push_back(
                Work{token, {}, bench::seed_trailers_on_positions(services, org, kTrailersPerOrg)});
            if (!with_floor) continue;
            Caller caller;
            caller.uid = random_id(28);
            caller.email = "floor@bench.example";
            caller.has_profile = true;
            caller.org = create_organization(services, "Bench floor");
            caller.role = caller.normalized_role = "admin";
            caller.display_name = "Floor";
            floor_work[size_t(c)].push_back(
                Work{"", caller, bench::seed_trailers_on_positions(services, caller.org, kTrailersPerOrg)});
        }
    }
    std::vector<pid_t> pids;
    std::vector<uint16_t> ports;
    for (int i = 0; i < instances; ++i) {
        uint16_t port = 0;
        pids.push_back(start_server(fx, i, port));
        ports.push_back(port);
    }
    Figures f;
    std::string read_body =
        R"({"documents":["projects/trellik-local/databases/(default)/documents/yards/)" + yard_id + "\"]}";
    std::string read_request = bench::http_post(
        "/v1/projects/trellik-local/databases/(default)/documents:batchGet", read_body, owner.id_token);
    f.read = bench::run_load(ports, kConnections, kSeconds, [&](int, size_t) { return read_request; });
    print("(a) single-document read", f.read);
    CpuTimes before = cpu_times();
    f.call = bench::run_load(ports, kConnections, kSeconds, [&](int c, size_t i) {
        size_t org = i / kTrailersPerOrg;
        if (org >= http_work[size_t(c)].size()) return std::string();
        const Work& w = http_work[size_t(c)][org];
        return bench::http_post(
            "/trellik-local/us-central1/removeTrailer",
            json::serialize(json::object{{"data", {{"trailerId", w.trailers[i % kTrailersPerOrg]}}}}),
            w.token);
    });
    f.call_cpu_busy = busy_share(before, cpu_times());
    print("(b) removeTrailer", f.call);
    std::printf("  %-34s %8.0f %%\n", "(b) CPU busy, the run's cores", f.call_cpu_busy);
    if (f.call.requests >= size_t(kConnections * kOrgsPerConnection * kTrailersPerOrg) * 95 / 100) {
        std::printf("  (the run ended when the seeded trailers ran out)\n");
    }
    for (pid_t pid : pids) kill(pid, SIGTERM);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    if (with_floor) {
        std::atomic<size_t> done{0}, rerun{0};
        auto start = std::chrono::steady_clock::now();
        auto deadline = start + std::chrono::duration<double>(kSeconds);
        std::vector<std::thread> threads;
        for (int t = 0; t < kConnections; ++t) {
            threads.emplace_back([&, t] {
                for (size_t i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
                    size_t org = i / kTrailersPerOrg;
                    if (org >= floor_work[size_t(t)].size()) break;
                    const Work& w = floor_work[size_t(t)][org];
                    int attempts = 0;
                    with_retries([&] {
                        ++attempts;
                        auto tx = services.store->write();
                        CallContext ctx(services, *tx, w.caller,
                                        json::object{{"trailerId", w.trailers[i % kTrailersPerOrg]}},
                                        now_us());
                        calls::remove_trailer(ctx);
                        tx->commit();
                    });
                    ++done;
                    if (attempts > 1) ++rerun;
                }
            });
        }
        for (auto& th : threads) th.join();
        f.floor =
            double(done) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        f.floor_rerun_share = done ? 100.0 * double(rerun) / double(done) : 0;
        std::printf("  %-34s %8.0f /s\n", "(b) floor: the handler, no HTTP", f.floor);
        std::printf("  %-34s %8.1f %%\n", "(b) floor: calls run again", f.floor_rerun_share);
    }
    std::printf("\n");
    return f;
}

}  // namespace

int main() {
    try {
        instance_cores();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_server_pg: BENCH_INSTANCE_CORES: %s\n", e.what());
        return 2;
    }
    auto state = std::filesystem::temp_directory_path() / ("trellik-bench-pg-" + random_id(8));
    std::string script = std::string("bash ") + TRELLIK_POSTGRES_SCRIPT + " ";
    std::printf("Starting a private PostgreSQL 15 (durable settings)...\n");
    if (std::system((script + "start " + state.string() + " --durable").c_str()) != 0) return 1;
    int status = 0;
    try {
        unsetenv("TRELLIK_TEST_POSTGRES");
        Figures sqlite = measure("SQLite, one instance", 1, false);
        setenv("TRELLIK_TEST_POSTGRES", state.c_str(), 1);
        Figures one = measure("PostgreSQL, one instance", 1, true);
        Figures two = measure("PostgreSQL, two instances", 2, false);
        std::printf(
            "PostgreSQL (b): one instance %.0f calls/s (%.0f %% of SQLite, %.0f %% of its floor);\n"
            "  two instances %.0f calls/s = %.2f x one instance; p99 %.2f ms and %.2f ms;\n"
            "  %.1f %% of the floor's calls ran again after a serialization conflict\n",
            one.call.rate(), 100.0 * one.call.rate() / sqlite.call.rate(),
            100.0 * one.call.rate() / one.floor, two.call.rate(), two.call.rate() / one.call.rate(),
            one.call.percentile(99), two.call.percentile(99), one.floor_rerun_share);
        if (const auto& cores = instance_cores(); !cores.empty()) {
            std::printf(
                "  (each instance on cores of its own (%zu for the first), the load generator and "
                "PostgreSQL\n"
                "  on %u other cores; those cores busy %.0f %% with one instance and %.0f %% with two)\n",
                cores[0].size(), usable_cores(), one.call_cpu_busy, two.call_cpu_busy);
        } else {
            std::printf(
                "  (%u cores shared by the load generator, the instances and PostgreSQL, busy %.0f %% "
                "with one instance and %.0f %% with two)\n",
                usable_cores(), one.call_cpu_busy, two.call_cpu_busy);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_server_pg: %s\n", e.what());
        status = 1;
    }
    std::system((script + "stop " + state.string()).c_str());
    std::filesystem::remove_all(state);
    return status;
}
