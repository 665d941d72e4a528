// bookDockSlot beside moveTrailer, on trellik-server over loopback with 16
// connections, each in an organization of its own:
//  (a) moveTrailer between two free spots (the baseline),
//  (b) bookDockSlot of successive quarter hours on one door of a yard whose
//      doors hold no other slots,
//  (c) the same on a yard whose 20 doors already hold 30 days of 400 slots
//      a day (12,000 slots: the overlap check reads the door's slots).
// Printed as rates and p99 latencies, and as ratios to (a) of this run.
// Set TRELLIK_TEST_POSTGRES (scripts/postgres.sh) to run on PostgreSQL.
#include <signal.h>

#include <chrono>
#include <cstdio>

#include "admin/admin.hpp"
#include "calls/dock_status.hpp"
#include "fixture.hpp"
#include "load.hpp"
#include "tools/clock.hpp"

using namespace trellik;
using namespace trellik::test;
namespace json = boost::json;

namespace {

// Also the number of organizations seeded per state: main fills fresh and busy with this many, and
// the request builders index them by connection number, so the load must not use more connections
// than this.
constexpr int kConnections = 16;
constexpr double kSeconds = 3.0;
// A quarter of an hour in milliseconds (900,000), the unit in which the booking requests carry
// startsAt and endsAt.
constexpr int64_t kQuarter = 15 * 60 * 1000;

// What one connection needs to make its requests: a signed-in token, the trailer with its two
// spots, and the one door it books. The trailer starts on spots[0].
struct Org {
    std::string token;
    std::string trailer, spots[2];
    std::string door;
};

// The email carries history_days as well as c, because main seeds the same c twice: connection 3
// gets docks3-0 and docks3-30, two separate users.
Org seed(Fixture& fx, Services& services, int c, int history_days) {
    Org o;
    std::string org = create_organization(services, "Bench docks");
    std::string email = "docks" + std::to_string(c) + "-" + std::to_string(history_days) + "@bench.example";
    std::string uid = add_user(services, org, email, "Bench admin", "admin", kPassword);
    o.token = fx.enter(User{uid, email, org, "admin"}, EcKey::generate()).id_token;
    auto tx = services.store->write();
    // Stamps the organization on the fields, writes the document in the open transaction and
    // returns its new id, so that later documents can refer to it.
    auto put = [&](const char* collection, Map fields) {
        fields["organizationId"] = org;
        Document doc{collection, random_id(20), std::move(fields), 0, 0};
        tx->put(doc);
        return doc.id;
    };
    std::string yard = put("yards", Map{{"name", "Bench Yard"}, {"active", true}});
    // The id is drawn before the trailer document exists, because the spot and the trailer name
    // each other: spots[0] holds it as occupiedByTrailerId, and the trailer's positionId points
    // back at spots[0].
    o.trailer = random_id(20);
    o.spots[0] =
        put("yardPositions",
            Map{{"yardId", yard}, {"name", "P-1"}, {"type", "parking"}, {"occupiedByTrailerId", o.trailer}});
    o.spots[1] = put("yardPositions", Map{{"yardId", yard}, {"name", "P-2"}, {"type", "parking"}});
    Document trailer{
        "trailers", o.trailer,
        Map{{"organizationId", org}, {"unitNumber", "TR-1"}, {"active", true}, {"positionId", o.spots[0]}}, 0,
        0};
    tx->put(trailer);
    std::vector<std::string> doors;
    for (int d = 0; d < 20; ++d)
        doors.push_back(
            put("yardPositions",
                Map{{"yardId", yard}, {"name", "Dock " + std::to_string(d + 1)}, {"type", "dock"}}));
    o.door = doors[0];
    // History: 20 slots of 1 h 12 min a door a day (400 a day), in the past month.
    const int64_t day_ms = 24 * 3600 * 1000;
    // Integer division drops the time of day, giving a UTC midnight history_days ago. On day
    // number 20000 with 30 days, history covers days 19970 to 19999 and ends by today's midnight.
    // With 0 days the loop below writes nothing.
    const int64_t start = (now_us() / 1000 / day_ms - history_days) * day_ms;
    for (int day = 0; day < history_days; ++day) {
        for (int d = 0; d < 20; ++d) {
            for (int k = 0; k < 20; ++k) {
                // Slots lie back to back and fill the day exactly: k = 0 starts at 00:00, and k =
                // 19 starts after 19 x 72 = 1368 minutes, at 22:48, and ends at 24:00. The value
                // is in milliseconds, hence the factor 1000 for from_us below.
                int64_t s = start + day * day_ms + k * 72 * 60 * 1000;
                Document slot{"dockAppointments", random_id(20),
                              Map{{"organizationId", org},
                                  {"yardId", yard},
                                  {"positionId", doors[size_t(d)]},
                                  {"startsAt", Timestamp::from_us(s * 1000)},
                                  {"endsAt", Timestamp::from_us((s + 72 * 60 * 1000) * 1000)},
                                  {"carrierName", "Past"},
                                  {"reference", "P"},
                                  {"status", "done"}},
                              0, 0};
                // These slots go straight into the store and not through bookDockSlot, so the keys
                // have to be set here, before put writes the document.
                dock::set_lookup_keys(slot);
                tx->put(slot);
            }
        }
    }
    tx->commit();
    return o;
}

// A baseline_rate of 0 leaves out the ratios, as for the baseline itself. A rate of 900 against
// 1000 prints 0.90x; for p99 a ratio above 1 means slower.
void print(const char* label, const bench::LoadResult& r, double baseline_rate, double baseline_p99) {
    std::printf("%-58s %8.0f req/s  p99 %6.2f ms  (%zu requests, %zu failed)", label, r.rate(),
                r.percentile(99), r.requests, r.failures);
    if (baseline_rate > 0)
        std::printf("  rate %.2fx, p99 %.2fx of moveTrailer", r.rate() / baseline_rate,
                    r.percentile(99) / baseline_p99);
    std::printf("\n");
}

}  // namespace

int main() {
    Fixture fx;
    Services& services = fx.services();
    std::printf("Seeding...\n");
    std::vector<Org> fresh, busy;
    for (int c = 0; c < kConnections; ++c) fresh.push_back(seed(fx, services, c, 0));
    for (int c = 0; c < kConnections; ++c) busy.push_back(seed(fx, services, c, 30));
    // Started once all the seeding is committed, on the same data folder the seeds were written
    // to.
    bench::ServerProcess server =
        bench::start_server(TRELLIK_SERVER_BIN, {"--threads", "0", "--data", fx.data_dir().string()});
    std::printf("trellik-server on 127.0.0.1:%u, %d connections, %.0f s per run\n\n", server.port,
                kConnections, kSeconds);

    // The trailer stands on spots[0], so request 0 goes to spots[1], request 1 back to spots[0],
    // and so on. This relies on i rising by one per request of a connection; a repeated i would
    // ask for the spot the trailer is already on.
    auto moves = bench::run_load(server.port, kConnections, kSeconds, [&](int c, size_t i) {
        const Org& o = fresh[size_t(c)];
        return bench::http_post(
            "/trellik-local/us-central1/moveTrailer",
            json::serialize(
                json::object{{"data", {{"trailerId", o.trailer}, {"newPositionId", o.spots[(i + 1) % 2]}}}}),
            o.token);
    });
    print("(a) moveTrailer between free spots", moves, 0, 0);
    // The next UTC midnight in milliseconds. The seeded history ends by today's midnight, so the
    // bookings cannot overlap it.
    const int64_t tomorrow = (now_us() / 1000 / (24 * 3600 * 1000) + 1) * 24 * 3600 * 1000;
    auto booking = [&](std::vector<Org>& orgs) {
        return [&, tomorrow](int c, size_t i) {
            const Org& o = orgs[size_t(c)];
            // Request i starts where request i - 1 ends, so a connection's bookings touch but do
            // not overlap: i = 4 starts at 01:00 tomorrow, i = 96 at the midnight after.
            int64_t s = tomorrow + int64_t(i) * kQuarter;
            return bench::http_post(
                "/trellik-local/us-central1/bookDockSlot",
                json::serialize(json::object{{"data",
                                              {{"positionId", o.door},
                                               {"startsAt", s},
                                               {"endsAt", s + kQuarter},
                                               {"direction", "inbound"},
                                               {"carrierName", "Bench"},
                                               {"reference", "B-" + std::to_string(i)}}}}),
                o.token);
        };
    };
    // Uses the organizations of run (a) again; the moves name only parking spots, so the door is
    // still empty when this run starts.
    auto fresh_bookings = bench::run_load(server.port, kConnections, kSeconds, booking(fresh));
    print("(b) bookDockSlot, a door without other slots", fresh_bookings, moves.rate(), moves.percentile(99));
    // The booked door is the first of the 20, which holds 30 x 20 = 600 of the yard's 12,000 past
    // slots.
    auto busy_bookings = bench::run_load(server.port, kConnections, kSeconds, booking(busy));
    print("(c) bookDockSlot, 20 doors holding 12,000 past slots", busy_bookings, moves.rate(),
          moves.percentile(99));
    kill(server.pid, SIGTERM);
    return 0;
}
