// The gate and the visits behind it.
//
// - Visits hold their invariant whatever the trailer callables do: random
//   sequences of every callable that changes a trailer, first one at a time,
//   then from several sessions at once (each call its own connection on
//   PostgreSQL), after which every in-yard trailer has exactly one open visit,
//   in its yard, and no shipped-out or removed trailer has one.
// - checkInTrailer and checkOutTrailer: what they record, and bad input
//   refused with a message naming the field and nothing written.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calls/yard_visits.hpp"
#include "fixture.hpp"
#include "tools/clock.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

// One Fixture serves the whole suite, so the database, the yards and the sessions are shared, and
// records one test leaves are still there when the next runs. A test that needs a certain spot or
// trailer therefore makes its own, under a name of its own, instead of assuming an empty
// organization.
class GateCalls : public ::testing::Test {
  protected:
    // Runs once, before the first test. The order matters: call() looks up a token, so the callers
    // enter first; a spot needs the id of its yard, so the yards come before the spots; and
    // organization B's records need ownerB's token.
    static void SetUpTestSuite() {
        fx = new Fixture();
        for (auto [who, key] : Fixture::kCallers) {
            EcKey device = EcKey::generate();
            tokens()[who] = fx->enter(fx->user(key), device).id_token;
        }
        for (int i = 0; i < 4; ++i) {
            EcKey device = EcKey::generate();
            workers().push_back(fx->enter(fx->user("admin"), device).id_token);
        }
        yard = result(call("owner", "createYard", {{"name", "North"}, {"address", "1 Gate Rd"}}))
                   .at("yardId")
                   .as_string();
        other_yard = result(call("owner", "createYard", {{"name", "South"}, {"address", "2 Gate Rd"}}))
                         .at("yardId")
                         .as_string();
        // Makes G1 to G4 in the first yard and G5 and G6 in the other, since i < 4 picks the yard.
        // With layoutX 10 * i and a width of 10 the boxes touch without overlapping: G3 (i = 2)
        // spans 20 to 30.
        for (int i = 0; i < 6; ++i) {
            std::string y = i < 4 ? yard : other_yard;
            spots.push_back(std::string(result(call("owner", "createYardPosition",
                                                    {{"yardId", y},
                                                     {"name", "G" + std::to_string(i + 1)},
                                                     {"type", "parking"},
                                                     {"layoutX", 10 * i},
                                                     {"layoutY", 0},
                                                     {"layoutWidth", 10},
                                                     {"layoutHeight", 10},
                                                     {"layoutRotation", 0}}))
                                            .at("positionId")
                                            .as_string()));
        }
        customer =
            result(call("owner", "createCustomer", {{"name", "Gate Foods"}})).at("customerId").as_string();
        json::value b_yard =
            result(call("ownerB", "createYard", {{"name", "B yard"}, {"address", "3"}})).at("yardId");
        yard_b = b_yard.as_string();
        spot_b = result(call("ownerB", "createYardPosition",
                             {{"yardId", yard_b},
                              {"name", "B1"},
                              {"type", "parking"},
                              {"layoutX", 0},
                              {"layoutY", 0},
                              {"layoutWidth", 10},
                              {"layoutHeight", 10},
                              {"layoutRotation", 0}}))
                     .at("positionId")
                     .as_string();
    }
    static void TearDownTestSuite() {
        delete fx;
        fx = nullptr;
    }
    static std::map<std::string, std::string>& tokens() {
        static std::map<std::string, std::string> m;
        return m;
    }
    static std::vector<std::string>& workers() {
        static std::vector<std::string> v;
        return v;
    }
    static HttpResponse call(const std::string& who, const std::string& name, json::object data) {
        return fx->call(name, std::move(data), tokens().at(who));
    }
    // Records a failure unless the status is 200, but goes on, since a function that returns a
    // value cannot use ASSERT. An answer without "result" gives an empty object, so the caller's
    // next .at("yardId") throws and ends the test there.
    static json::object result(const HttpResponse& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        auto body = body_json(r);
        return body.as_object().contains("result") ? body.at("result").as_object() : json::object{};
    }
    // A fresh open spot, so that each test starts from its own.
    static std::string new_spot(const std::string& in_yard, const std::string& name) {
        // The id is returned but not added to `spots`, so random_call() cannot pick this spot and
        // it stays open until the test itself fills it. The y of 100 keeps it clear of the row the
        // suite laid out from y 0 to 10.
        return std::string(result(call("owner", "createYardPosition",
                                       {{"yardId", in_yard},
                                        {"name", name},
                                        {"type", "parking"},
                                        {"layoutX", 0},
                                        {"layoutY", 100},
                                        {"layoutWidth", 10},
                                        {"layoutHeight", 10},
                                        {"layoutRotation", 0}}))
                               .at("positionId")
                               .as_string());
    }
    // Maps "collection/id" to the stored JSON text, so comparing two snapshots with == shows an
    // added, a removed and a changed document alike. The collection in the key keeps equal ids of
    // two collections apart. Audit logs are included, so a refused call may not leave a log entry
    // either.
    static std::map<std::string, std::string> snapshot(const std::string& org) {
        std::map<std::string, std::string> out;
        auto tx = fx->services().store->read();
        for (const char* c : {"trailers", "trailerAssignments", "yardPositions", "yardVisits", "auditLogs",
                              "customers", "yards"}) {
            tx->query_org(c, org, [&](RawDocument&& d) { out[std::string(c) + "/" + d.id] = d.fields_json; });
        }
        return out;
    }

    static Fixture* fx;
    static inline std::string yard, other_yard, customer, yard_b, spot_b;
    static inline std::vector<std::string> spots;
};

Fixture* GateCalls::fx = nullptr;

std::string text(const Map& fields, const char* name) { return text_field(fields, name); }

bool is_null_or_absent(const Map& fields, const char* name) {
    auto it = fields.find(name);
    return it == fields.end() || it->second.is_null();
}

// Checks the visit invariant over organization A, as the page derives
// "in the yard" and "the trailer's yard".
void expect_visit_invariant(Tx& tx, const std::string& org) {
    std::map<std::string, Document> assignments, positions;
    for (auto& a : tx.query_org_documents("trailerAssignments", org)) assignments[a.id] = a;
    for (auto& p : tx.query_org_documents("yardPositions", org)) positions[p.id] = p;
    std::string primary;
    for (auto& y : tx.query_org_documents("yards", org)) {
        auto flag = y.fields.find("isPrimary");
        if (flag != y.fields.end() && flag->second == Value(true)) primary = y.id;
    }
    std::map<std::string, std::vector<Document>> open;
    for (auto& v : tx.query_org_documents("yardVisits", org)) {
        const bool is_open = is_null_or_absent(v.fields, "departedAt");
        // openTrailerId must be set exactly while the visit is open. The check works both ways: an
        // open visit without it fails, and so does a departed visit that still carries it.
        EXPECT_EQ(is_open, !text(v.fields, "openTrailerId").empty()) << v.id;
        if (is_open) open[text(v.fields, "trailerId")].push_back(v);
    }
    for (auto& t : tx.query_org_documents("trailers", org)) {
        const std::string unit = text(t.fields, "unitNumber");
        bool shipped = false;
        // A trailer can be out of the yard if it names an assignment and holds no spot; one on a
        // spot counts as present whatever its assignment says.
        if (!text(t.fields, "activeAssignmentId").empty() && text(t.fields, "positionId").empty()) {
            auto a = assignments.find(text(t.fields, "activeAssignmentId"));
            // It then counts as shipped unless the assignment exists, is "active" and holds an
            // explicit null in shippedAt. So "active" with a null shippedAt is still in the yard,
            // while a missing shippedAt field, or an assignment that cannot be found, counts as
            // out. The end() test must stay first, because the later ones follow the iterator.
            shipped = a == assignments.end() || text(a->second.fields, "status") != "active" ||
                      !a->second.fields.contains("shippedAt") || !a->second.fields.at("shippedAt").is_null();
        }
        const bool active = !(t.fields.contains("active") && t.fields.at("active") == Value(false));
        const auto& visits = open[t.id];
        if (!active || shipped) {
            EXPECT_TRUE(visits.empty())
                << unit << (active ? " shipped out" : " removed") << " has an open visit";
            continue;
        }
        // The yard comes from the spot if there is one, else from the trailer's own yardId, else
        // it is the primary yard. A trailer with yardId North on a spot in South is thus expected
        // to have its visit in South.
        std::string y = text(t.fields, "yardId");
        if (auto p = positions.find(text(t.fields, "positionId")); p != positions.end())
            y = text(p->second.fields, "yardId");
        if (y.empty()) y = primary;
        // Must be an ASSERT, as visits[0] below needs an element. It leaves just this function, so
        // a caller that wants to stop has to ask HasFatalFailure() itself.
        ASSERT_EQ(visits.size(), 1u) << unit << " in the yard has " << visits.size() << " open visits";
        EXPECT_EQ(text(visits[0].fields, "yardId"), y) << unit;
    }
}

// One random trailer call as a guard, a switcher or an office would make it.
json::object random_call(std::mt19937& rng, const std::vector<Document>& trailers,
                         const std::vector<std::string>& spots, const std::string& yard,
                         const std::string& other_yard, const std::string& customer,
                         const std::string& driver, std::string& name, int serial) {
    // Uniform index from 0 to n - 1. n must be at least 1: with 0 the unsigned n - 1 wraps round
    // to the largest size_t.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::string trailer = trailers.empty() ? "none" : trailers[pick(trailers.size())].id;
    std::string unit = trailers.empty() ? "TR-X" : text(trailers[pick(trailers.size())].fields, "unitNumber");
    const std::string y = pick(2) ? yard : other_yard;
    switch (pick(11)) {
        case 0:
            name = "createTrailer";
            return {{"unitNumber", "TR-R" + std::to_string(serial)}, {"yardId", y}};
        case 1:
            // Removals are rarer than the rest, so the fleet does not dwindle.
            if (pick(3) == 0) {
                // One third of one draw in eleven: removal comes up once in 33 steps on average,
                // about 9 times in the 300 single steps. The other two thirds fall through to
                // shipTrailer.
                name = "removeTrailer";
                return {{"trailerId", trailer}};
            }
            [[fallthrough]];
        case 3:
            name = "shipTrailer";
            return {{"trailerId", trailer}};
        case 2:
            name = "assignTrailer";
            return {{"trailerId", trailer},
                    {"customerId", customer},
                    {"driverId", driver},
                    {"loadStatus", "loaded"},
                    {"leaveYard", pick(2) == 0}};
        case 4:
            name = "returnTrailer";
            return {{"trailerId", trailer}};
        case 5:
            name = "transferTrailer";
            return {{"trailerId", trailer}, {"toYardId", y}};
        case 6:
            name = "moveTrailer";
            return {{"trailerId", trailer}, {"newPositionId", spots[pick(spots.size())]}};
        case 7:
        case 8: {
            name = "checkInTrailer";
            // Half the check-ins use the number of a known trailer, which may be in a yard or
            // gone, and half a number built from `serial` that no trailer has yet. newTrailer is
            // true so that the second kind is not turned away as unknown.
            json::object o{{"unitNumber", pick(2) ? unit : "TR-G" + std::to_string(serial)},
                           {"yardId", y},
                           {"carrierName", "Carrier"},
                           {"sealNumber", "S" + std::to_string(pick(3))},
                           {"inspection", "ok"},
                           {"loadStatus", "empty"},
                           {"newTrailer", true}};
            if (pick(2)) o["positionId"] = spots[pick(spots.size())];
            return o;
        }
        case 9:
            name = "checkOutTrailer";
            // With three possible seals on either side, an arrival seal from a check-in above is
            // matched one time in three. The confirmation flag is set in half the calls, so about
            // 1/3 + 2/3 * 1/2 = 2/3 of such check-outs get past the seal rule and 1/3 are stopped
            // by it.
            return {{"trailerId", trailer},
                    {"carrierName", "Carrier"},
                    {"sealNumber", "S" + std::to_string(pick(3))},
                    {"sealMismatchConfirmed", pick(2) == 0}};
        default:
            name = "changeTrailerLoadStatus";
            return {{"trailerId", trailer}, {"loadStatus", "empty"}};
    }
}

TEST_F(GateCalls, EveryInYardTrailerHasExactlyOneOpenVisitInItsYard) {
    // A failure reported on this thread carries the seed, because of SCOPED_TRACE. The seed fixes
    // the random draws, but not how the threads further down interleave.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string driver = fx->user("driver").uid;
    // The trailers still in the fleet: calls on removed ones are refused and teach nothing.
    auto trailers = [&] {
        auto all = fx->services().store->read()->query_org_documents("trailers", fx->org_a());
        std::erase_if(all, [](const Document& t) {
            return t.fields.contains("active") && t.fields.at("active") == Value(false);
        });
        return all;
    };
    int serial = 0;
    for (int step = 0; step < 300; ++step) {
        std::string name;
        auto data = random_call(rng, trailers(), spots, yard, other_yard, customer, driver, name, ++serial);
        auto r = fx->call(name, data, tokens().at("admin"));
        ASSERT_LT(r.status, 500) << name << " " << r.body;

        auto tx = fx->services().store->read();
        expect_visit_invariant(*tx, fx->org_a());
        // An ASSERT inside the helper returns from the helper alone, and a failed EXPECT stops
        // nothing, so the loop asks for both and ends here, naming the call that broke the
        // invariant and its data.
        if (HasFatalFailure() || HasNonfatalFailure())
            FAIL() << "after " << name << " " << json::serialize(data);
    }
    // Several sessions at once, each thread its own random sequence.
    std::vector<std::thread> threads;
    // One slot per worker, sized before the threads start. A thread writes its own slot alone and
    // the vector does not grow, so no lock is needed.
    std::vector<std::string> failures(workers().size());
    for (size_t w = 0; w < workers().size(); ++w) {
        // `w` is captured by value, as the loop changes it while threads run. The rest is captured
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, w] {
            std::mt19937 local(seed + unsigned(w) + 1);
            for (int step = 0; step < 40; ++step) {
                std::string name;
                // Worker 0 uses serials 10000 to 10039 and worker 3 uses 40000 to 40039, clear of
                // each other and of the 1 to 300 used before. Unit numbers made up by different
                // threads thus do not collide.
                auto data = random_call(local, trailers(), spots, yard, other_yard, customer, driver, name,
                                        10000 * int(w + 1) + step);
                auto r = fx->call(name, data, workers()[w]);
                if (r.status >= 500) failures[w] = name + " " + r.body;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    auto tx = fx->services().store->read();
    expect_visit_invariant(*tx, fx->org_a());
}

TEST_F(GateCalls, CheckInAndOutRecordTheGate) {
    const std::string spot = new_spot(yard, "K1");
    // The unit number is sent with a space on both sides and expected back as "TR-GATE1", so
    // surrounding blanks must go before it is stored.
    auto in = result(call("switcher", "checkInTrailer",
                          {{"unitNumber", " TR-GATE1 "},
                           {"yardId", yard},
                           {"carrierName", "Blue Line"},
                           {"truckDriverName", "Sam Ortiz"},
                           {"tractorPlate", "KX-552"},
                           {"sealNumber", "S-100"},
                           {"reference", "BOL-77"},
                           {"inspection", "damaged"},
                           {"inspectionNote", "dent left rear"},
                           {"loadStatus", "loaded"},
                           {"positionId", spot},
                           {"customerId", customer},
                           {"newTrailer", true}}));
    const std::string trailer_id(in.at("trailerId").as_string());
    EXPECT_TRUE(in.at("newTrailer").as_bool());
    auto tx = fx->services().store->read();
    auto trailer = *tx->get("trailers", trailer_id);
    EXPECT_EQ(text(trailer.fields, "unitNumber"), "TR-GATE1");
    EXPECT_EQ(text(trailer.fields, "positionId"), spot);
    EXPECT_EQ(text(trailer.fields, "status"), "loaded");
    EXPECT_EQ(text(trailer.fields, "currentCustomerId"), customer);
    EXPECT_EQ(text(tx->get("yardPositions", spot)->fields, "occupiedByTrailerId"), trailer_id);
    auto visit = *tx->get("yardVisits", std::string(in.at("visitId").as_string()));
    // The request sent customerId, yet the visit is expected to hold customerName, so the name has
    // to be looked up and written into the visit. Apart from arrivalKind, the other values are
    // those of the request, unchanged.
    for (auto [field, value] : std::map<std::string, std::string>{{"arrivalKind", "gate"},
                                                                  {"yardId", yard},
                                                                  {"carrierName", "Blue Line"},
                                                                  {"truckDriverName", "Sam Ortiz"},
                                                                  {"tractorPlate", "KX-552"},
                                                                  {"sealNumber", "S-100"},
                                                                  {"reference", "BOL-77"},
                                                                  {"inspection", "damaged"},
                                                                  {"inspectionNote", "dent left rear"},
                                                                  {"customerName", "Gate Foods"},
                                                                  {"loadStatus", "loaded"}})
        EXPECT_EQ(text(visit.fields, field.c_str()), value) << field;
    EXPECT_TRUE(visit.fields.at("departedAt").is_null());
    std::vector<std::string> actions;
    for (auto& log : tx->query_org_documents("auditLogs", fx->org_a()))
        if (text(log.fields, "trailerId") == trailer_id) actions.push_back(text(log.fields, "action"));
    EXPECT_EQ(actions, (std::vector<std::string>{"TRAILER_CREATED", "TRAILER_CHECKED_IN"}));
    tx.reset();

    // A departure seal other than the arrival seal needs confirmation.
    json::object out{{"trailerId", trailer_id}, {"carrierName", "Red Road"}, {"sealNumber", "S-200"}};
    auto before = snapshot(fx->org_a());
    auto refused = call("switcher", "checkOutTrailer", out);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("Seal number: S-200 differs from the arrival seal S-100."), std::string::npos)
        << refused.body;
    EXPECT_EQ(snapshot(fx->org_a()), before);
    out["sealMismatchConfirmed"] = true;
    result(call("switcher", "checkOutTrailer", out));
    tx = fx->services().store->read();
    trailer = *tx->get("trailers", trailer_id);
    EXPECT_FALSE(trailer.fields.contains("positionId"));
    // This test does not call assignTrailer, so the gate calls have to leave an assignment
    // themselves. With no spot and shippedAt set, the trailer is what expect_visit_invariant()
    // counts as shipped out.
    auto assignment = *tx->get("trailerAssignments", text(trailer.fields, "activeAssignmentId"));
    EXPECT_FALSE(assignment.fields.at("shippedAt").is_null());
    // Reads the same document again by its old id: a check-out closes the visit of the arrival
    // rather than adding another.
    visit = *tx->get("yardVisits", visit.id);
    EXPECT_FALSE(visit.fields.at("departedAt").is_null());
    EXPECT_EQ(text(visit.fields, "departureKind"), "gate");
    EXPECT_EQ(text(visit.fields, "departureSealNumber"), "S-200");
    EXPECT_EQ(text(visit.fields, "departureCarrierName"), "Red Road");
    EXPECT_EQ(visit.fields.at("sealMismatch"), Value(true));
    EXPECT_FALSE(visit.fields.contains("openTrailerId"));
    tx.reset();

    // Back in at the gate: the same trailer, a fresh visit, the gate's assignment returned.
    auto again = result(call("admin", "checkInTrailer",
                             {{"unitNumber", "tr-gate1"},
                              {"yardId", other_yard},
                              {"carrierName", "Blue Line"},
                              {"inspection", "ok"},
                              {"loadStatus", "empty"}}));
    // Sent as "tr-gate1" and without newTrailer, the number has to find TR-GATE1 whatever its
    // letter case; a second trailer would show here as another id.
    EXPECT_EQ(again.at("trailerId").as_string(), trailer_id);
    EXPECT_FALSE(again.at("newTrailer").as_bool());
    tx = fx->services().store->read();
    EXPECT_EQ(text(tx->get("trailerAssignments", assignment.id)->fields, "status"), "returned");
    EXPECT_EQ(text(tx->get("trailers", trailer_id)->fields, "yardId"), other_yard);
    expect_visit_invariant(*tx, fx->org_a());
}

TEST_F(GateCalls, BadInputIsRefusedNamingTheFieldAndWritesNothing) {
    // T1 is filled just below and T2 stays open in the other yard, so the two spot cases fail for
    // different reasons: 409 for the taken one, 400 for the wrong yard.
    const std::string taken = new_spot(yard, "T1"), elsewhere = new_spot(other_yard, "T2");
    const std::string trailer_b(
        result(call("ownerB", "createTrailer", {{"unitNumber", "TR-B9"}, {"yardId", yard_b}}))
            .at("trailerId")
            .as_string());
    result(call("admin", "checkInTrailer",
                {{"unitNumber", "TR-INYARD"},
                 {"yardId", yard},
                 {"carrierName", "C"},
                 {"inspection", "ok"},
                 {"loadStatus", "empty"},
                 {"positionId", taken},
                 {"newTrailer", true}}));
    std::string in_yard;
    for (auto& t : fx->services().store->read()->query_org_documents("trailers", fx->org_a()))
        if (text(t.fields, "unitNumber") == "TR-INYARD") in_yard = t.id;
    // Starts from a request that is valid in full and overrides the given fields, so a case fails
    // for what it names. With no changes, as in the role and session cases, the caller is the sole
    // reason for the refusal.
    auto check_in = [&](const json::object& changes) {
        json::object o{{"unitNumber", "TR-NEWONE"}, {"yardId", yard},        {"carrierName", "C"},
                       {"inspection", "ok"},        {"loadStatus", "empty"}, {"newTrailer", true}};
        for (auto& [k, v] : changes) o[k] = v;
        return o;
    };
    // `message` is a part looked for in the body, so an entry may give just its beginning, such as
    // "Inspection ". `caller` comes last so that entries sent by the admin can leave it out.
    struct Case {
        const char* name;
        const char* callable;
        json::object request;
        int status;
        std::string message;
        const char* caller = "admin";
    };
    const std::string long_carrier(101, 'c');
    // The seal is written as two adjacent literals because a hex escape takes in the hex digits
    // that follow it: in one literal the "1" would become part of the escape instead of a
    // character after it. In the last entry the carrier "C\n" is expected to pass, its line break
    // standing at the edge where blanks are trimmed, so the refusal has to be about the truck
    // driver.
    const Case cases[] = {
        {"unknown number without newTrailer", "checkInTrailer", check_in({{"newTrailer", false}}), 404,
         "Trailer number: no trailer numbered TR-NEWONE has left a yard."},
        {"in-yard number", "checkInTrailer", check_in({{"unitNumber", "tr-inyard"}}), 400,
         "Trailer number: tr-inyard is already in North."},
        {"taken spot", "checkInTrailer", check_in({{"positionId", taken}}), 409,
         "T1 is already taken. Choose an open spot."},
        {"spot of another yard", "checkInTrailer", check_in({{"positionId", elsewhere}}), 400,
         "Position: T2 is in another yard. Choose a spot in North."},
        {"spot of another organization", "checkInTrailer", check_in({{"positionId", spot_b}}), 404,
         "Position: that spot was not found."},
        {"yard of another organization", "checkInTrailer", check_in({{"yardId", yard_b}}), 404,
         "The selected yard was not found."},
        {"carrier too long", "checkInTrailer", check_in({{"carrierName", long_carrier}}), 400,
         "Carrier must be at most 100 characters long."},
        {"seal with a control character", "checkInTrailer",
         check_in({{"sealNumber",
                    "S\x07"
                    "1"}}),
         400, "Seal number must not contain control characters"},
        {"plate too long", "checkInTrailer", check_in({{"tractorPlate", std::string(21, 'p')}}), 400,
         "Tractor plate must be at most 20 characters long."},
        {"unknown inspection", "checkInTrailer", check_in({{"inspection", "great"}}), 400, "Inspection "},
        {"missing carrier", "checkInTrailer", check_in({{"carrierName", "  "}}), 400, "Carrier is required."},
        {"driver role", "checkInTrailer", check_in({}), 403, "Only admins and switcher drivers", "driver"},
        {"maker role", "checkInTrailer", check_in({}), 403, "Only admins and switcher drivers", "maker"},
        {"no device session", "checkInTrailer", check_in({}), 403, "Device access could not be verified",
         "owner-no-session"},
        {"check-out of another organization's trailer",
         "checkOutTrailer",
         {{"trailerId", trailer_b}, {"carrierName", "C"}},
         404,
         "This trailer was not found."},
        {"check-out by a driver",
         "checkOutTrailer",
         {{"trailerId", in_yard}, {"carrierName", "C"}},
         403,
         "Only admins and switcher drivers",
         "driver"},
        {"check-out without carrier",
         "checkOutTrailer",
         {{"trailerId", in_yard}},
         400,
         "Carrier is required."},
        {"check-out with a control character",
         "checkOutTrailer",
         {{"trailerId", in_yard}, {"carrierName", "C\n"}, {"truckDriverName", "a\x1b"}},
         400,
         "Truck driver must not contain control characters"},
    };
    // sign_in() gives a token with no device entered, unlike enter() in the set-up. The table
    // names this caller before it exists, which works because the token is looked up in the loop.
    tokens()["owner-no-session"] = fx->sign_in(fx->user("system_owner").email);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = snapshot(fx->org_a());
        auto r = fx->call(c.callable, c.request, tokens().at(c.caller));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
        EXPECT_EQ(snapshot(fx->org_a()), before);
    }
    // A shipped-out trailer cannot leave again.
    result(call("admin", "checkOutTrailer", {{"trailerId", in_yard}, {"carrierName", "C"}}));
    // The check-out above had to wait until the table was done, as the cases for an in-yard number
    // and a taken spot need this trailer in its place. The snapshot follows it, so the second
    // attempt alone is measured.
    auto before = snapshot(fx->org_a());
    auto r = call("admin", "checkOutTrailer", {{"trailerId", in_yard}, {"carrierName", "C"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Trailer: TR-INYARD has already left the yard."), std::string::npos) << r.body;
    EXPECT_EQ(snapshot(fx->org_a()), before);
}

TEST_F(GateCalls, StartOpensVisitsForTrailersFromBefore) {
    // A trailer written without a visit, as records from before visits are.
    Document trailer{"trailers", "OldTrailer0000000001", {}, 0, 0};
    trailer.fields = Map{{"organizationId", fx->org_a()},
                         {"unitNumber", "TR-OLD"},
                         {"yardId", yard},
                         {"status", "available"},
                         {"active", true}};
    {
        // Written straight to the store, past the callables that would open a visit. The block
        // ends the write transaction before the reads below begin.
        auto tx = fx->services().store->write();
        tx->put(trailer);
        tx->commit();
    }
    auto open_visits_of = [&](const std::string& id) {
        int open = 0;
        for (auto& v : fx->services().store->read()->query_org_documents("yardVisits", fx->org_a()))
            if (text(v.fields, "trailerId") == id && is_null_or_absent(v.fields, "departedAt")) ++open;
        return open;
    };
    // A start after the first looks no more: the callables keep every visit since.
    calls::open_missing_visits(fx->services(), now_us(), /*once=*/true);
    EXPECT_EQ(open_visits_of(trailer.id), 0);
    // Asked again (as after seeding), and once more, it opens exactly one.
    calls::open_missing_visits(fx->services(), now_us());
    // The repeat has to find the visit opened by the call before and add none; without that the
    // count below would be 2.
    calls::open_missing_visits(fx->services(), now_us());
    auto tx = fx->services().store->read();
    int open = 0;
    for (auto& v : tx->query_org_documents("yardVisits", fx->org_a())) {
        if (text(v.fields, "trailerId") != trailer.id) continue;
        ++open;
        EXPECT_EQ(v.fields.at("arrivalEstimated"), Value(true));
        EXPECT_EQ(text(v.fields, "yardId"), yard);
    }
    EXPECT_EQ(open, 1);
    expect_visit_invariant(*tx, fx->org_a());
}

}  // namespace
}  // namespace trellik::test
