// trellik-server on loopback with 16 concurrent connections:
//  (a) an authenticated single-document read (batchGet of a yard),
//  (b) moveTrailer between free spots (the trailer and both spots change,
//      and an activity record is written), each connection in its own
//      organization,
// each beside the same work done directly on the store without HTTP (the
// floor); then (b) contended: 16 connections racing 6 trailers over the same
// 10 spots of one organization, where many moves are refused as taken;
// and the server time of a query returning 10,000 trailers.
// Targets: (a) >= 10,000 req/s; (b) >= 2,000 calls/s, p99 <= 10 ms and at
// least 50 % of the floor; the 10,000-trailer query <= 50 ms.
// The load generator shares the machine with the server; BENCH_THREADS sets
// the server's worker threads (default: its own choice).
// Then the thread sweep: servers with the default thread count and with 4, 8,
// 16 and 32 threads take turns (BENCH_ROUNDS rounds, default 3, each in
// another order) at (a), (b) and the contended case; each count's rate is
// printed as a ratio against the rate, in the same round, of the fixed count
// with the highest median, with medians and ranges over the rounds. BENCH_ROUNDS=0 leaves the sweep out.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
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

constexpr int kConnections = 16;
constexpr double kSeconds = 3.0;
// Trailers per organization in (b); each moves back and forth between its
// own two spots, so every move is between free spots.
constexpr int kTrailersPerOrg = 25;
constexpr int kContendedSpots = 10;
// Fewer trailers than spots, so spots keep turning over: connection c drives
// trailer c % 6, and four spots are free at any moment.
constexpr int kContendedTrailers = 6;

void print(const char* label, const bench::LoadResult& r) {
    std::printf("%-52s %9.0f req/s  p50 %6.2f ms  p99 %6.2f ms  (%zu requests, %zu failed)\n", label,
                r.rate(), r.percentile(50), r.percentile(99), r.requests, r.failures);
}

// Runs `work(thread, index)` on 16 threads for kSeconds; returns operations per second.
double floor_rate(const std::function<bool(int, size_t)>& work) {
    std::atomic<size_t> done{0};
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::duration<double>(kSeconds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kConnections; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
                if (!work(t, i)) break;
                ++done;
            }
        });
    }
    for (auto& th : threads) th.join();
    return double(done) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `count` trailers, each on the first of its own two spots; returns, per
// trailer, its id and its two spots.
struct MovingTrailer {
    std::string id;
    std::string spots[2];
};

std::vector<MovingTrailer> seed_moving_trailers(Services& services, const std::string& org, int count) {
    std::vector<MovingTrailer> out;
    auto tx = services.store->write();
    Document yard{"yards", random_id(20),
                  Map{{"organizationId", org}, {"name", "Bench Yard"}, {"active", true}}, 0, 0};
    tx->put(yard);
    for (int i = 0; i < count; ++i) {
        MovingTrailer t{random_id(20), {random_id(20), random_id(20)}};
        for (int k = 0; k < 2; ++k) {
            Map fields{{"organizationId", org},
                       {"yardId", yard.id},
                       {"name", "P-" + std::to_string(2 * i + k)},
                       {"type", "parking"}};
            if (k == 0) fields["occupiedByTrailerId"] = t.id;
            Document position{"yardPositions", t.spots[k], std::move(fields), 0, 0};
            tx->put(position);
        }
        Document trailer{"trailers", t.id,
                         Map{{"organizationId", org},
                             {"unitNumber", "TR-" + std::to_string(1000 + i)},
                             {"status", "available"},
                             {"active", true},
                             {"positionId", t.spots[0]}},
                         0, 0};
        tx->put(trailer);
        out.push_back(t);
    }
    tx->commit();
    return out;
}

// Median and range of a few figures.
struct Spread {
    double median = 0, low = 0, high = 0;
};
Spread spread_of(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// What one workload needs for a run against a server on `port`.
struct Workload {
    const char* name;
    std::function<bench::LoadResult(uint16_t port, double seconds)> run;
};

// Starts a server with each thread count in turn, `rounds` times, and prints
// every count's rate beside the best fixed count's in the same round.
void thread_sweep(const std::string& data_dir, const std::vector<Workload>& workloads, int rounds,
                  double seconds) {
    const std::vector<int> counts{0, 4, 8, 16, 32};  // 0: the server's own choice
    auto label = [](int count) { return count == 0 ? std::string("default") : std::to_string(count); };
    // rate[workload][count] and p99[workload][count], one figure per round.
    std::vector<std::map<int, std::vector<double>>> rate(workloads.size()), p99(workloads.size());
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with another count, so no count always runs first or last.
        std::vector<int> order;
        for (size_t k = 0; k < counts.size(); ++k)
            order.push_back(counts[(k + size_t(round)) % counts.size()]);
        for (int count : order) {
            bench::ServerProcess server = bench::start_server(
                TRELLIK_SERVER_BIN, {"--threads", std::to_string(count), "--data", data_dir});
            for (size_t w = 0; w < workloads.size(); ++w) {
                bench::LoadResult r = workloads[w].run(server.port, seconds);
                rate[w][count].push_back(r.rate());
                p99[w][count].push_back(r.percentile(99));
            }
            kill(server.pid, SIGTERM);
            waitpid(server.pid, nullptr, 0);
        }
    }
    std::printf(
        "\nthread sweep: %d rounds of %.0f s per count and workload, on %u cores (default: %u threads)\n",
        rounds, seconds, usable_cores(), worker_threads(usable_cores(), false));
    std::printf("  ratio: a count's rate over the best fixed count's (highest median) in the same round\n");
    for (size_t w = 0; w < workloads.size(); ++w) {
        int best = 4;
        for (int count : counts)
            if (count != 0 && spread_of(rate[w][count]).median > spread_of(rate[w][best]).median)
                best = count;
        std::printf("%s (best fixed count: %d)\n", workloads[w].name, best);
        for (int count : counts) {
            std::vector<double> ratios;
            for (size_t k = 0; k < rate[w][count].size(); ++k)
                ratios.push_back(rate[w][best][k] > 0 ? rate[w][count][k] / rate[w][best][k] : 0);
            Spread r = spread_of(rate[w][count]), q = spread_of(p99[w][count]), x = spread_of(ratios);
            std::printf("  %-8s %9.0f/s (%.0f-%.0f)  p99 %6.2f ms (%.2f-%.2f)  ratio %.2f (%.2f-%.2f)\n",
                        label(count).c_str(), r.median, r.low, r.high, q.median, q.low, q.high, x.median,
                        x.low, x.high);
        }
    }
}

}  // namespace

int main() {
    Fixture fx;
    Services& services = fx.services();
    std::printf("Seeding...\n");
    auto owner = fx.enter(fx.user("system_owner"), EcKey::generate());
    auto yard =
        body_json(fx.call("createYard", json::object{{"name", "Read Me"}, {"address", "1"}}, owner.id_token));
    std::string yard_id(yard.at("result").at("yardId").as_string());

    // (b): an organization of its own per connection, with an admin on a device session for the
    // HTTP run; the floor works on as many organizations again with the same seed.
    struct Work {
        std::string token;
        Caller caller;
        std::vector<MovingTrailer> trailers;
    };
    std::vector<Work> http_work, floor_work;
    auto admin_of = [&](const std::string& org, const std::string& name) {
        std::string email = name + "@bench.example";
        std::string uid = add_user(services, org, email, "Bench admin", "admin", kPassword);
        return fx.enter(User{uid, email, org, "admin"}, EcKey::generate()).id_token;
    };
    for (int c = 0; c < kConnections; ++c) {
        std::string org = create_organization(services, "Bench");
        http_work.push_back(Work{admin_of(org, "admin" + std::to_string(c)),
                                 {},
                                 seed_moving_trailers(services, org, kTrailersPerOrg)});
        Caller caller;
        caller.uid = random_id(28);
        caller.email = "floor@bench.example";
        caller.has_profile = true;
        caller.org = create_organization(services, "Bench floor");
        caller.role = caller.normalized_role = "admin";
        caller.display_name = "Floor";
        floor_work.push_back(Work{"", caller, seed_moving_trailers(services, caller.org, kTrailersPerOrg)});
    }
    // (b) contended: one organization, 10 open spots, 6 trailers without a spot.
    std::string contended_org = create_organization(services, "Bench contended");
    std::vector<std::string> contended_tokens, contended_trailers, contended_spots;
    {
        auto tx = services.store->write();
        Document yard{"yards", random_id(20), Map{{"organizationId", contended_org}, {"name", "Contended"}},
                      0, 0};
        tx->put(yard);
        for (int i = 0; i < kContendedSpots; ++i) {
            Document spot{"yardPositions", random_id(20),
                          Map{{"organizationId", contended_org},
                              {"yardId", yard.id},
                              {"name", "C-" + std::to_string(i)}},
                          0, 0};
            tx->put(spot);
            contended_spots.push_back(spot.id);
        }
        for (int c = 0; c < kContendedTrailers; ++c) {
            Document trailer{"trailers", random_id(20),
                             Map{{"organizationId", contended_org},
                                 {"unitNumber", "TR-C" + std::to_string(c)},
                                 {"yardId", yard.id},
                                 {"active", true}},
                             0, 0};
            tx->put(trailer);
            contended_trailers.push_back(trailer.id);
        }
        tx->commit();
    }
    for (int c = 0; c < kConnections; ++c)
        contended_tokens.push_back(admin_of(contended_org, "racer" + std::to_string(c)));
    // The 10,000-trailer query.
    auto owner_b = fx.enter(fx.user("ownerB"), EcKey::generate());
    bench::seed_trailers_on_positions(services, fx.org_b(), 10000);

    const char* threads = std::getenv("BENCH_THREADS");
    bench::ServerProcess server = bench::start_server(
        TRELLIK_SERVER_BIN, {"--threads", threads ? threads : "0", "--data", fx.data_dir().string()});
    std::printf("trellik-server on 127.0.0.1:%u, %d connections, %.0f s per run\n\n", server.port,
                kConnections, kSeconds);

    // (a) authenticated single-document read.
    std::string read_body =
        R"({"documents":["projects/trellik-local/databases/(default)/documents/yards/)" + yard_id + "\"]}";
    std::string read_request = bench::http_post(
        "/v1/projects/trellik-local/databases/(default)/documents:batchGet", read_body, owner.id_token);
    auto run_reads = [&](uint16_t port, double seconds) {
        return bench::run_load(port, kConnections, seconds, [&](int, size_t) { return read_request; });
    };
    auto a = run_reads(server.port, kSeconds);
    print("(a) single-document read over HTTP", a);
    double a_floor = floor_rate([&](int, size_t) {
        auto tx = services.store->read();
        return tx->get_raw("yards", yard_id).has_value();
    });
    std::printf("%-52s %9.0f ops/s\n", "    floor: the same read on the store", a_floor);

    // (b) moveTrailer: the i-th move of a connection takes trailer i % N to the spot it is not on.
    auto move_request = [](const Work& w, size_t i) {
        const MovingTrailer& t = w.trailers[i % w.trailers.size()];
        const std::string& to = t.spots[(i / w.trailers.size() + 1) % 2];
        return json::object{{"trailerId", t.id}, {"newPositionId", to}};
    };
    // Moves sent so far per connection, so that a later run (the thread sweep's) goes on from where
    // the trailers stand.
    std::vector<size_t> moves_sent(kConnections, 0);
    auto run_moves = [&](uint16_t port, double seconds) {
        std::vector<size_t> base = moves_sent;
        auto r = bench::run_load(port, kConnections, seconds, [&](int c, size_t i) {
            const Work& w = http_work[size_t(c)];
            moves_sent[size_t(c)] = base[size_t(c)] + i + 1;
            return bench::http_post(
                "/trellik-local/us-central1/moveTrailer",
                json::serialize(json::object{{"data", move_request(w, base[size_t(c)] + i)}}), w.token);
        });
        return r;
    };
    auto b = run_moves(server.port, kSeconds);
    print("(b) moveTrailer between free spots over HTTP", b);
    double b_floor = floor_rate([&](int t, size_t i) {
        const Work& w = floor_work[size_t(t)];
        services.store->write_with([&](Tx& tx) {
            CallContext ctx(services, tx, w.caller, move_request(w, i), now_us());
            calls::move_trailer(ctx);
            return true;
        });
        return true;
    });
    std::printf("%-52s %9.0f ops/s\n", "    floor: the same handler on the store, no HTTP", b_floor);
    std::printf("%-52s %9.0f %%\n", "    HTTP rate as a share of the floor", 100.0 * b.rate() / b_floor);

    // (b) contended: connection c moves trailer c % 6 to spot (c + i) % 10; a taken spot (or the
    // spot the trailer already holds) is refused, which the load generator counts as "failed".
    auto run_contended = [&](uint16_t port, double seconds) {
        return bench::run_load(port, kConnections, seconds, [&](int c, size_t i) {
            return bench::http_post(
                "/trellik-local/us-central1/moveTrailer",
                json::serialize(json::object{
                    {"data",
                     {{"trailerId", contended_trailers[size_t(c) % contended_trailers.size()]},
                      {"newPositionId", contended_spots[(size_t(c) + i) % contended_spots.size()]}}}}),
                contended_tokens[size_t(c)]);
        });
    };
    auto contended = run_contended(server.port, kSeconds);
    print("(b) contended: 16 connections, 6 trailers, 10 spots", contended);
    std::printf("%-52s %9zu moved, %zu refused\n", "", contended.requests - contended.failures,
                contended.failures);
    {
        // Every spot names at most one trailer and that trailer names it back.
        auto tx = services.store->read();
        int placed = 0, disagreeing = 0;
        for (const auto& spot : tx->query_org_documents("yardPositions", contended_org)) {
            std::string occupant = text_field(spot.fields, "occupiedByTrailerId");
            if (occupant.empty()) continue;
            ++placed;
            auto trailer = tx->get("trailers", occupant);
            if (!trailer || text_field(trailer->fields, "positionId") != spot.id) ++disagreeing;
        }
        std::printf("%-52s %9d spots held, %d disagreeing\n", "    records afterwards", placed, disagreeing);
    }

    // The 10,000-trailer query: server time in-process, and the HTTP round trip.
    std::string query =
        R"({"structuredQuery":{"from":[{"collectionId":"trailers"}],"where":{"fieldFilter":{"field":{"fieldPath":"organizationId"},"op":"EQUAL","value":{"stringValue":")" +
        fx.org_b() + R"("}}},"orderBy":[{"field":{"fieldPath":"__name__"},"direction":"ASCENDING"}]}})";
    std::vector<double> server_ms;
    size_t bytes = 0;
    for (int i = 0; i < 11; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = fx.send("POST", "/v1/projects/trellik-local/databases/(default)/documents:runQuery", query,
                         owner_b.id_token);
        server_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        bytes = r.body.size();
        if (r.status != 200) std::printf("query failed: %d\n", r.status);
    }
    std::sort(server_ms.begin(), server_ms.end());
    std::string query_request = bench::http_post(
        "/v1/projects/trellik-local/databases/(default)/documents:runQuery", query, owner_b.id_token);
    auto q = bench::run_load(server.port, 1, 60.0,
                             [&](int, size_t i) { return i < 11 ? query_request : std::string(); });
    std::printf("\n%-52s %9.1f ms  (median of 11; %.1f MB answer)\n", "query of 10,000 trailers, server time",
                server_ms[server_ms.size() / 2], double(bytes) / 1e6);
    std::printf("%-52s %9.1f ms\n", "query of 10,000 trailers, HTTP round trip", q.percentile(50));

    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);

    const char* rounds = std::getenv("BENCH_ROUNDS");
    int sweep_rounds = rounds ? std::atoi(rounds) : 3;
    if (sweep_rounds > 0) {
        thread_sweep(fx.data_dir().string(),
                     {{"(a) single-document read", run_reads},
                      {"(b) moveTrailer between free spots", run_moves},
                      {"(b) contended: 16 connections, 6 trailers, 10 spots", run_contended}},
                     sweep_rounds, 2.0);
    }
    return 0;
}
