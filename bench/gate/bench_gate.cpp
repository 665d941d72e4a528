// The gate's callables over HTTP on loopback, 16 concurrent connections, each
// in an organization of its own, beside moveTrailer measured in the same run:
//  - moveTrailer: a trailer between two free spots (the baseline);
//  - checkInTrailer: a new trailer number onto an open spot (the trailer is
//    created, parked and its visit opened, with two activity records);
//  - checkOutTrailer: those trailers out again (off the spot, out of the yard
//    under a gate assignment, the visit closed, two activity records).
// The three take turns, two seconds each, five rounds; each prints its median
// round's rate, p50 and p99 over all rounds, and its rate as a share of
// moveTrailer's.
// Then each handler alone in its transaction (no HTTP, no commit), which is
// what it costs the store's one writer. Over HTTP on SQLite the writer also
// commits the pages each call changed: a gate call inserts three or four
// records where a move inserts one, and its commit writes more log pages.
// Target: each gate callable at least 0.8 x moveTrailer's rate.
// On SQLite by default; with TRELLIK_TEST_POSTGRES naming the state folder of
// a cluster started by scripts/postgres.sh, on a schema of its own there.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "admin/admin.hpp"
#include "calls/handlers.hpp"
#include "calls/yard_visits.hpp"
#include "fixture.hpp"
#include "load.hpp"
#include "tools/clock.hpp"
#include "tools/crypto.hpp"

using namespace trellik;
using namespace trellik::test;
namespace json = boost::json;

namespace {

constexpr int kConnections = 16;
constexpr double kSeconds = 2.0;
constexpr int kRounds = 5;
constexpr int kMovingTrailers = 25;
// Open spots per organization for check-ins: more than 3 s of them at any plausible rate.
constexpr int kGateSpots = 4000;

struct Org {
    std::string token;
    std::string yard;
    std::vector<std::string> movers;  // trailer i moves between spots 2i and 2i + 1
    std::vector<std::string> mover_spots;
    std::vector<std::string> gate_spots;  // for check-ins
    std::vector<size_t> sides;            // per mover: 0 on its first spot, 1 on its second
    std::vector<std::string> open_spots;  // gate spots open at a check-in round's start
    std::vector<std::string> parked;      // gate trailers in the yard at a check-out round's start
};

std::vector<size_t> mover_sides(Services& services, const Org& o) {
    auto tx = services.store->read();
    std::vector<size_t> sides;
    for (size_t t = 0; t < o.movers.size(); ++t)
        sides.push_back(
            text_field(tx->get("trailers", o.movers[t])->fields, "positionId") == o.mover_spots[2 * t] ? 0
                                                                                                       : 1);
    return sides;
}

std::vector<std::string> open_gate_spots(Services& services, const Org& o) {
    auto tx = services.store->read();
    std::vector<std::string> open;
    for (const auto& id : o.gate_spots) {
        if (text_field(tx->get("yardPositions", id)->fields, "occupiedByTrailerId").empty())
            open.push_back(id);
    }
    return open;
}

std::vector<std::string> parked_gate_trailers(Services& services, const Org& o) {
    auto tx = services.store->read();
    std::string org = text_field(tx->get("yards", o.yard)->fields, "organizationId");
    std::vector<std::string> parked;
    for (const auto& trailer : tx->query_org_documents("trailers", org)) {
        const std::string unit = text_field(trailer.fields, "unitNumber");
        if ((unit.rfind("TR-G", 0) == 0 || unit.rfind("TR-F", 0) == 0) &&
            !text_field(trailer.fields, "positionId").empty())
            parked.push_back(trailer.id);
    }
    return parked;
}

// The median round's rate, and the latencies of every round together.
struct Summary {
    double rate = 0;
    bench::LoadResult all;
};

Summary summarize(const std::vector<bench::LoadResult>& rounds) {
    Summary s;
    std::vector<double> rates;
    for (const auto& r : rounds) {
        rates.push_back(r.rate());
        s.all.requests += r.requests;
        s.all.failures += r.failures;
        s.all.latencies_ms.insert(s.all.latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    }
    std::sort(rates.begin(), rates.end());
    s.rate = rates[rates.size() / 2];
    return s;
}

void print(const char* label, const Summary& s, double baseline) {
    std::printf("%-34s %8.0f calls/s  p50 %6.2f ms  p99 %6.2f ms  (%zu calls, %zu failed)", label, s.rate,
                s.all.percentile(50), s.all.percentile(99), s.all.requests, s.all.failures);
    if (baseline > 0) std::printf("  %.2f x moveTrailer", s.rate / baseline);
    std::printf("\n");
}

Org seed(Services& services, Fixture& fx, int c) {
    Org org;
    std::string id = create_organization(services, "Gate bench " + std::to_string(c));
    std::string email = "gate" + std::to_string(c) + "@bench.example";
    std::string uid = add_user(services, id, email, "Gate admin", "admin", kPassword);
    org.token = fx.enter(User{uid, email, id, "admin"}, EcKey::generate()).id_token;
    auto tx = services.store->write();
    org.yard = random_id(20);
    Document yard{"yards", org.yard,
                  Map{{"organizationId", id}, {"name", "Gate Yard"}, {"active", true}, {"isPrimary", true}},
                  0, 0};
    tx->put(yard);
    auto spot = [&](const std::string& name, const std::string& occupant) {
        Map fields{{"organizationId", id}, {"yardId", org.yard}, {"name", name}, {"type", "parking"}};
        if (!occupant.empty()) fields["occupiedByTrailerId"] = occupant;
        Document position{"yardPositions", random_id(20), std::move(fields), 0, 0};
        tx->put(position);
        return position.id;
    };
    for (int i = 0; i < kMovingTrailers; ++i) {
        std::string trailer_id = random_id(20);
        org.mover_spots.push_back(spot("M-" + std::to_string(2 * i), trailer_id));
        org.mover_spots.push_back(spot("M-" + std::to_string(2 * i + 1), ""));
        Document trailer{"trailers", trailer_id,
                         Map{{"organizationId", id},
                             {"unitNumber", "TR-M" + std::to_string(i)},
                             {"status", "available"},
                             {"active", true},
                             {"yardId", org.yard},
                             {"positionId", org.mover_spots[size_t(2 * i)]}},
                         0, 0};
        tx->put(trailer);
        org.movers.push_back(trailer_id);
    }
    for (int i = 0; i < kGateSpots; ++i) org.gate_spots.push_back(spot("G-" + std::to_string(i), ""));
    tx->commit();
    return org;
}

}  // namespace

int main() {
    Fixture fx;
    Services& services = fx.services();
    std::printf("Seeding...\n");
    std::vector<Org> orgs;
    for (int c = 0; c < kConnections; ++c) orgs.push_back(seed(services, fx, c));
    // The movers stand in the yard: their visits open as at any start.
    calls::open_missing_visits(services, now_us());

    const char* threads = std::getenv("BENCH_THREADS");
    std::vector<std::string> args{"--threads", threads ? threads : "0", "--data", fx.data_dir().string()};
    if (std::string database = fx.database().url(); !database.empty()) {
        args.insert(args.end(), {"--database", database});
    }
    bench::ServerProcess server = bench::start_server(TRELLIK_SERVER_BIN, args);
    std::printf("trellik-server on 127.0.0.1:%u (%s), %d connections, %d rounds of %.0f s per call\n\n",
                server.port, TestDatabase::postgres() ? "PostgreSQL" : "SQLite", kConnections, kRounds,
                kSeconds);
    auto call = [](const char* name, json::object data, const std::string& token) {
        return bench::http_post(std::string("/trellik-local/us-central1/") + name,
                                json::serialize(json::object{{"data", std::move(data)}}), token);
    };

    // The machine is shared: the three calls take turns, two seconds each, five
    // rounds, so that a busy moment weighs on all three alike.
    std::vector<bench::LoadResult> moves, check_ins, check_outs;
    for (auto& o : orgs) o.sides.assign(o.movers.size(), 0);
    for (int round = 0; round < kRounds; ++round) {
        moves.push_back(bench::run_load(server.port, kConnections, kSeconds, [&](int c, size_t i) {
            const Org& o = orgs[size_t(c)];
            size_t t = i % o.movers.size();
            // Trailer t goes back and forth between its two spots, starting from where it stands.
            size_t to = 2 * t + (o.sides[t] + i / o.movers.size() + 1) % 2;
            return call("moveTrailer", {{"trailerId", o.movers[t]}, {"newPositionId", o.mover_spots[to]}},
                        o.token);
        }));
        for (auto& o : orgs) o.sides = mover_sides(services, o);
        for (auto& o : orgs) o.open_spots = open_gate_spots(services, o);
        check_ins.push_back(bench::run_load(server.port, kConnections, kSeconds, [&](int c, size_t i) {
            const Org& o = orgs[size_t(c)];
            if (i >= o.open_spots.size()) return std::string();
            std::string unit = "TR-G" + std::to_string(round) + "-" + std::to_string(i);
            return call("checkInTrailer",
                        {{"unitNumber", unit},
                         {"yardId", o.yard},
                         {"carrierName", "Blue Line Haulage"},
                         {"truckDriverName", "Sam Ortiz"},
                         {"tractorPlate", "KX-552"},
                         {"sealNumber", "S-" + std::to_string(i)},
                         {"reference", "BOL-" + std::to_string(i)},
                         {"inspection", "ok"},
                         {"loadStatus", "loaded"},
                         {"positionId", o.open_spots[i]},
                         {"newTrailer", true}},
                        o.token);
        }));
        for (auto& o : orgs) o.parked = parked_gate_trailers(services, o);
        check_outs.push_back(bench::run_load(server.port, kConnections, kSeconds, [&](int c, size_t i) {
            const Org& o = orgs[size_t(c)];
            if (i >= o.parked.size()) return std::string();
            return call("checkOutTrailer",
                        {{"trailerId", o.parked[i]},
                         {"carrierName", "Red Road Freight"},
                         {"truckDriverName", "Ana Diaz"},
                         {"tractorPlate", "RR-1"},
                         {"sealNumber", "D-" + std::to_string(i)},
                         {"sealMismatchConfirmed", true}},
                        o.token);
        }));
    }
    Summary move = summarize(moves), in = summarize(check_ins), out = summarize(check_outs);
    print("moveTrailer (baseline)", move, 0);
    print("checkInTrailer (new, onto a spot)", in, move.rate);
    print("checkOutTrailer (off a spot)", out, move.rate);

    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);

    // The handlers alone, one at a time on the store, no HTTP: what each costs the writer.
    Org& o = orgs[0];
    Caller caller;
    {
        auto tx = services.store->read();
        caller.org = text_field(tx->get("yards", o.yard)->fields, "organizationId");
    }
    caller.uid = "floor";
    caller.has_profile = true;
    caller.role = caller.normalized_role = "admin";
    caller.display_name = "Floor";
    auto timed = [&](int count, const std::function<json::object(int)>& input, Handler handler) {
        // Timed inside the transaction: the handler's reads and writes, not the commit's sync.
        double total_us = 0;
        for (int i = 0; i < count; ++i) {
            services.store->write_with([&](Tx& tx) {
                CallContext ctx(services, tx, caller, input(i), now_us());
                auto start = std::chrono::steady_clock::now();
                handler(ctx);
                total_us +=
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                        .count();
                return true;
            });
        }
        return total_us / count;
    };
    o.sides = mover_sides(services, o);
    const double move_us = timed(
        400,
        [&](int i) {
            size_t t = size_t(i) % o.movers.size();
            size_t to = 2 * t + (o.sides[t] + size_t(i) / o.movers.size() + 1) % 2;
            return json::object{{"trailerId", o.movers[t]}, {"newPositionId", o.mover_spots[to]}};
        },
        calls::move_trailer);
    o.open_spots = open_gate_spots(services, o);
    const int gate_calls = int(std::min<size_t>(400, o.open_spots.size()));
    const double in_us = timed(
        gate_calls,
        [&](int i) {
            return json::object{{"unitNumber", "TR-F" + std::to_string(i)},
                                {"yardId", o.yard},
                                {"carrierName", "Blue Line Haulage"},
                                {"sealNumber", "S-1"},
                                {"inspection", "ok"},
                                {"loadStatus", "loaded"},
                                {"positionId", o.open_spots[size_t(i)]},
                                {"newTrailer", true}};
        },
        calls::check_in_trailer);
    o.parked = parked_gate_trailers(services, o);
    const double out_us = timed(
        int(std::min<size_t>(400, o.parked.size())),
        [&](int i) {
            return json::object{{"trailerId", o.parked[size_t(i)]},
                                {"carrierName", "Red Road Freight"},
                                {"sealNumber", "S-1"},
                                {"sealMismatchConfirmed", true}};
        },
        calls::check_out_trailer);
    std::printf("\nthe handler alone in its transaction, one at a time, no HTTP and no commit:\n");
    std::printf("%-34s %8.0f us\n", "moveTrailer", move_us);
    std::printf("%-34s %8.0f us  %.2f x moveTrailer's rate\n", "checkInTrailer", in_us, move_us / in_us);
    std::printf("%-34s %8.0f us  %.2f x moveTrailer's rate\n", "checkOutTrailer", out_us, move_us / out_us);
    return 0;
}
