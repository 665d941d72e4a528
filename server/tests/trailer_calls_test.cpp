// The trailer operation callables as scenario tables: caller, request,
// expected status and message, and exactly which records the call may
// change. Each case seeds a small yard of its own and compares every record
// of both organizations before and after the call, so a refusal that changes
// anything, or a success that touches a record it should not, fails.
//
// The yard of one case (every unit and name carries the case's tag):
//   Yard (current)  S1 holds `parked` (TR-{tag}P, loaded, no assignment)
//                   S2 holds `assigned` (TR-{tag}A, assignment to Customer,
//                      shippedAt null, notes only on the assignment)
//                   S3 and D1 are open
//   `shipped` (TR-{tag}S) left under its assignment; `loose` (TR-{tag}L) has
//   no spot; `removed` (TR-{tag}R) was removed; Other yard has spot O1;
//   organization B has a yard, a spot, a trailer and a customer.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "tools/clock.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

// Everything seed() created for one case: the tag is the number woven into names and units, and
// the other members are record ids. All members are plain std::string so that a Member pointer can
// pick any of them; a field of another type could not be passed to trailer(), changes() or the
// request builders.
struct Seed {
    std::string tag;
    std::string yard, other_yard, closed_yard, yard_b;
    std::string s1, s2, s3, d1, o1, spot_b;
    std::string parked, assigned, shipped, loose, removed, trailer_b;
    std::string assignment, shipped_assignment;
    std::string customer, removed_customer, customer_b;
};

using Snapshot = std::map<std::string, std::string>;

// The difference between two snapshots. `added` holds the new records as read back after the call,
// while `changed` holds "collection/id" keys of records that existed before and now differ or are
// gone.
struct Outcome {
    std::vector<Document> added;
    std::set<std::string> changed;
};

// One row of a scenario table. Rows are filled by position, so the order of these members matters,
// and the defaults at the end let a refusal stop after its message. `added`, `changed` and `check`
// are only consulted when `status` is 200.
struct Case {
    const char* name;
    // Used as the key into tokens(), so it names who sends the call. It is separate from the
    // actorRole the activity record is checked for: the caller "switcher" is logged as
    // "switcher_driver".
    const char* caller;  // owner, admin, maker, switcher, driver, ownerB, owner-no-session
    const char* callable;
    // A function rather than a finished object, because the ids it needs do not exist until run()
    // has seeded the yard for this case.
    std::function<json::object(const Seed&)> request;
    int status;
    std::string message;                  // refusal text, "{tag}" replaced; empty on success
    // Repeat a collection to expect several records in it: an assignment that leaves at once lists
    // auditLogs twice. The order does not matter.
    std::vector<std::string> added = {};  // collections gaining one record each
    // Left empty, it means that no existing record may change, not that changes are ignored.
    std::function<std::set<std::string>(const Seed&)> changed = {};
    std::function<void(const Seed&, const Outcome&)> check = {};
};

class TrailerCalls : public CallerSuite<TrailerCalls> {
  protected:
    // Writes the whole yard in one transaction and returns its ids. Spots and trailers point at
    // each other through occupiedByTrailerId and positionId, so both sides have to be seeded
    // consistently. Several fields are left out on purpose in some records, which makes a callable
    // find the value elsewhere; adding them here would weaken the cases that rely on it.
    static Seed seed() {
        // Lives across cases and tests, so each call gets a new tag: the first yard has TR-1P and
        // S1-1, the next TR-2P and S1-2. Earlier yards are not deleted here, and the tag keeps
        // their names apart from the new ones.
        static int counter = 0;
        Seed s;
        s.tag = std::to_string(++counter);
        const std::string& t = s.tag;
        auto tx = fx->services().store->write();
        // Stores one record under the given organization and hands back its id. An id is generated
        // unless the caller passes one, which is needed when another record had to refer to it
        // first.
        auto put = [&](const char* collection, const std::string& org, Map fields,
                       const std::string& id = {}) {
            Document doc{collection, id.empty() ? random_id(20) : id, std::move(fields), 0, 0};
            doc.fields["organizationId"] = org;
            tx->put(doc);
            return doc.id;
        };
        const std::string& a = fx->org_a();
        const std::string& b = fx->org_b();
        s.yard = put("yards", a, Map{{"name", "Yard " + t}});
        s.other_yard = put("yards", a, Map{{"name", "Other " + t}});
        // An explicit active=false is what makes this yard count as removed. The other yards have
        // no `active` field at all, and a transfer into other_yard is expected to succeed, so a
        // missing field has to be treated as active.
        s.closed_yard = put("yards", a, Map{{"name", "Closed " + t}, {"active", false}});
        s.yard_b = put("yards", b, Map{{"name", "B yard " + t}});
        s.customer = put("customers", a, Map{{"name", "Customer " + t}, {"active", true}});
        s.removed_customer = put("customers", a, Map{{"name", "Gone " + t}, {"active", false}});
        s.customer_b = put("customers", b, Map{{"name", "B customer " + t}, {"active", true}});
        // These two ids are chosen before the trailers are written, because spots S1 and S2 name
        // their occupants and the trailers in turn name the spot ids.
        s.parked = random_id(20);
        s.assigned = random_id(20);
        // An open spot gets no occupiedByTrailerId field at all instead of an empty one. That
        // matches the checks after a departure or move, which expect the field to be absent from
        // the freed spot.
        auto spot = [&](const std::string& yard, std::string name, const char* type,
                        const std::string& occupant = {}) {
            Map fields{{"yardId", yard}, {"name", name}, {"type", type}};
            if (!occupant.empty()) fields["occupiedByTrailerId"] = occupant;
            return put("yardPositions", a, std::move(fields));
        };
        s.s1 = spot(s.yard, "S1-" + t, "parking", s.parked);
        s.s2 = spot(s.yard, "S2-" + t, "parking", s.assigned);
        s.s3 = spot(s.yard, "S3-" + t, "parking");
        s.d1 = spot(s.yard, "D1-" + t, "dock");
        s.o1 = spot(s.other_yard, "O1-" + t, "parking");
        s.spot_b = put("yardPositions", b, Map{{"yardId", s.yard_b}, {"name", "B1-" + t}});

        // The notes exist only on this assignment, not on its trailer, so the notes case must send
        // "Seal {tag}" as the previous text to match them. A shippedAt that is present but null
        // marks a trailer still in the yard.
        s.assignment = put("trailerAssignments", a,
                           Map{{"trailerId", s.assigned},
                               {"status", "active"},
                               {"assignedCustomerId", s.customer},
                               // No stored driver name: the driver is looked up.
                               {"assignedDriverId", fx->user("driver").uid},
                               {"loadStatus", "loaded"},
                               {"notes", "Seal " + t},
                               {"shippedAt", Null{}}});
        s.shipped = random_id(20);
        // The stored driver name differs from the name of the user it points to ("A driver"). The
        // return case can therefore tell whether the log used the stored name or a fresh lookup.
        s.shipped_assignment = put("trailerAssignments", a,
                                   Map{{"trailerId", s.shipped},
                                       {"status", "active"},
                                       {"assignedCustomerId", s.customer},
                                       {"assignedDriverId", fx->user("driver").uid},
                                       {"assignedDriverName", "Driver as assigned " + t},
                                       {"loadStatus", "loaded"},
                                       {"shippedAt", Timestamp{1700000000, 0}}});
        // No yardId is stored here, only the spot. A callable has to get the yard from S1, which
        // is what the leave-at-once case relies on when it expects yardId on the trailer
        // afterwards, and the other-yard case when it expects O1 to be refused.
        put("trailers", a,
            Map{{"unitNumber", "TR-" + t + "P"},
                {"status", "loaded"},
                {"loadStatus", "loaded"},
                {"positionId", s.s1}},
            s.parked);
        // Has neither yardId nor loadStatus nor a customer of its own: the yard follows from S2,
        // and the load and customer from the assignment. It also carries an explicit active=true,
        // so both forms of an active trailer are covered.
        put("trailers", a,
            Map{{"unitNumber", "TR-" + t + "A"},
                {"status", "loaded"},
                {"positionId", s.s2},
                {"activeAssignmentId", s.assignment},
                {"active", true}},
            s.assigned);
        // Has left, so it holds no positionId, yet yardId still names the yard it left. The
        // customer fields are there for a return to clear, and the notes are there for a return to
        // keep.
        put("trailers", a,
            Map{{"unitNumber", "TR-" + t + "S"},
                {"status", "loaded"},
                {"yardId", s.yard},
                {"activeAssignmentId", s.shipped_assignment},
                {"currentCustomerId", s.customer},
                {"currentCustomerName", "Customer " + t},
                {"notes", "Fragile"}},
            s.shipped);
        // In the yard without a spot, so its yard can only come from its own yardId. It has no
        // assignment, which makes it the usual subject for requests that must fail for some other
        // reason.
        s.loose = put("trailers", a,
                      Map{{"unitNumber", "TR-" + t + "L"}, {"status", "available"}, {"yardId", s.yard}});
        s.removed =
            put("trailers", a, Map{{"unitNumber", "TR-" + t + "R"}, {"active", false}, {"yardId", s.yard}});
        s.trailer_b = put("trailers", b, Map{{"unitNumber", "TR-" + t + "B"}, {"yardId", s.yard_b}});
        // Must happen before returning, since snapshot() and the call under test read through
        // transactions of their own.
        tx->commit();
        return s;
    }

    // Maps "collection/id" to the raw JSON text of the record. Comparing text catches a change to
    // any field without listing fields, and a rewrite that yields identical text does not count as
    // a change.
    static Snapshot snapshot() {
        Snapshot out;
        auto tx = fx->services().store->read();
        // Only the collections named here are compared. A callable that starts writing to another
        // one needs it added, or run() will not notice those writes.
        for (const char* collection : {"yards", "trailers", "trailerAssignments", "customers",
                                       "yardPositions", "auditLogs", "users"}) {
            // Both organizations are read, so a call by organization A that alters a record of
            // organization B shows up as a change too.
            for (const auto& org : {fx->org_a(), fx->org_b()}) {
                tx->query_org(collection, org, [&](RawDocument&& raw) {
                    out[std::string(collection) + "/" + raw.id] = raw.fields_json;
                });
            }
        }
        return out;
    }

    // Runs one row: seed, snapshot, call, snapshot, compare. Seeding comes before the first
    // snapshot so that the seeded records do not count as added, and nothing but the call may
    // write between the two snapshots.
    static void run(const Case& c) {
        // Every failure below is reported with the case name, which is needed because a whole
        // table runs inside one test.
        SCOPED_TRACE(c.name);
        Seed s = seed();
        Snapshot before = snapshot();
        auto response = fx->call(c.callable, c.request(s), tokens()[c.caller]);
        Snapshot after = snapshot();
        // A wrong status ends only this function, because a fatal assertion returns from the
        // function it is in. The loop in the test goes on with the next row, and the body printed
        // here usually tells why the call answered differently.
        ASSERT_EQ(response.status, c.status) << response.body;
        json::value body = body_json(response);

        Outcome outcome;
        // A key missing from `before` is a new record and is loaded in full; a known key with
        // different text is a change. Assigning the loose trailer, for example, gives two added
        // records (its assignment and an activity) and one changed key, "trailers/" plus its id.
        // New records come out in key order, not in the order they were written.
        for (const auto& [key, fields] : after) {
            auto old = before.find(key);
            if (old == before.end()) {
                outcome.added.push_back(record(key));
            } else if (old->second != fields) {
                outcome.changed.insert(key);
            }
        }
        // The loop above cannot see deleted records, since their keys are no longer in `after`.
        // They are counted as changed, so an unexpected deletion fails the case as well.
        for (const auto& [key, fields] : before) {
            if (!after.contains(key)) outcome.changed.insert(key);
        }
        // A refusal is checked for its exact text and for having written nothing, then returns.
        if (c.status != 200) {
            std::string message = c.message;
            // Replaces every placeholder; 5 is the length of "{tag}". With tag 7, "TR-{tag}A
            // already has" becomes "TR-7A already has". The search restarts from the beginning
            // each time, which ends because a tag consists of digits and cannot bring the
            // placeholder back.
            for (auto at = message.find("{tag}"); at != std::string::npos; at = message.find("{tag}"))
                message.replace(at, 5, s.tag);
            EXPECT_EQ(body.at("error").at("message").as_string(), message);
            // Activity records are in the snapshot as well, so a refused call may not even leave a
            // log entry.
            EXPECT_TRUE(outcome.added.empty() && outcome.changed.empty()) << "a refused call changed records";
            return;
        }
        // A multiset keeps the count per collection, so two activity records where one is expected
        // fail, and so does the reverse.
        std::multiset<std::string> added;
        for (const auto& doc : outcome.added) added.insert(doc.collection);
        EXPECT_EQ(added, std::multiset<std::string>(c.added.begin(), c.added.end()));
        // Compared for equality in both directions: an expected record that stayed the same fails
        // just like an unexpected one that changed.
        EXPECT_EQ(outcome.changed, c.changed ? c.changed(s) : std::set<std::string>{});
        if (c.check) c.check(s, outcome);
    }

    // Reads one record by its snapshot key, splitting at the first slash, so a collection name
    // must not contain one. A missing record comes back with no fields instead of ending the test,
    // and the checks on its values then report what is wrong.
    static Document record(const std::string& key) {
        auto slash = key.find('/');
        auto tx = fx->services().store->read();
        auto doc = tx->get(key.substr(0, slash), key.substr(slash + 1));
        if (!doc) return Document{key.substr(0, slash), key.substr(slash + 1), {}, 0, 0};
        return *doc;
    }
    // Opens a new read on each call and returns a copy, so the result shows the stored state at
    // that moment and does not follow later writes.
    static Map fields(const char* collection, const std::string& id) {
        return record(std::string(collection) + "/" + id).fields;
    }
};

// Returns an owned string, so it can be used on the temporary map that fields() returns.
std::string field(const Map& fields, std::string_view name) { return text_field(fields, name); }

// Finds the nth new record of a collection, counting from 0. This is how a check reaches a record
// whose id was generated by the call. The reference points into the outcome and is valid only as
// long as that is.
const Document& added_to(const Outcome& o, std::string_view collection, size_t nth = 0) {
    for (const auto& doc : o.added) {
        // The counter goes down only on a matching collection, because && skips the right side
        // otherwise. With nth = 1 the first match compares 1 with 0 and leaves 0, and the second
        // match is returned.
        if (doc.collection == collection && nth-- == 0) return doc;
    }
    // Static so that a reference can still be returned after the failure is recorded; the caller
    // goes on with an empty record.
    static const Document none;
    ADD_FAILURE() << "nothing added to " << collection;
    return none;
}

// The activity record of `action` that the call wrote.
const Map& activity(const Outcome& o, std::string_view action, std::string_view actor_role) {
    // Searches by action because one call can write two activities and their order in the outcome
    // follows their ids. The role and time are checked on the way, so calling this without using
    // the result is already a test that the activity exists and names the right role.
    for (const auto& doc : o.added) {
        if (doc.collection == "auditLogs" && field(doc.fields, "action") == action) {
            EXPECT_EQ(field(doc.fields, "actorRole"), actor_role);
            EXPECT_TRUE(doc.fields.contains("occurredAt"));
            return doc.fields;
        }
    }
    static const Map none;
    ADD_FAILURE() << "no activity " << action;
    return none;
}

// Tells whether the field is present, whatever its value. Checks for a cleared field use it
// because an empty value left behind would not count as removed.
bool has(const Map& fields, std::string_view name) { return fields.contains(name); }

using Member = std::string Seed::*;

// Builds a request with the trailer id and any extra members. The member pointer is resolved
// against the seed only when the case runs, and `extra` is captured by copy because the argument
// is usually a temporary.
std::function<json::object(const Seed&)> trailer(Member member, const json::object& extra = {}) {
    return [member, extra](const Seed& s) {
        json::object o = extra;
        o["trailerId"] = s.*member;
        return o;
    };
}

// Builds the expected set of changed keys in the same "collection/id" form that snapshot() uses. A
// typo in a collection name makes the case fail on the comparison instead of being skipped.
std::function<std::set<std::string>(const Seed&)> changes(
    const std::vector<std::pair<const char*, Member>>& keys) {
    return [keys](const Seed& s) {
        std::set<std::string> out;
        for (auto [collection, member] : keys) out.insert(std::string(collection) + "/" + s.*member);
        return out;
    };
}

// Shared by the tables so that the assign, return and move callables are held to one wording for
// the same refusal.
const char* kOperatorsOnly = "Only admins and switcher drivers can run trailer operations.";
const char* kNoSession = "Device access could not be verified. Open Trellik again on an approved device.";

TEST_F(TrailerCalls, Assign) {
    // Builds a complete assignment request. Customer and driver are chosen freely, including ones
    // from organization B or a user who is not a driver, so each refusal differs from a valid
    // request in one respect. Everything is captured by value, since the request is built after
    // these arguments are gone.
    auto form = [](Member member, Member customer, const std::string& driver_key, const char* load,
                   bool leave) {
        return [=](const Seed& s) {
            return json::object{
                {"trailerId", s.*member}, {"customerId", s.*customer}, {"driverId", fx->user(driver_key).uid},
                {"loadStatus", load},     {"notes", "Keep cold"},      {"leaveYard", leave}};
        };
    };
    // Each row gets its own yard from run(), so rows do not depend on each other and may be
    // reordered or removed freely.
    const Case cases[] = {
        {"a switcher assigns a trailer without a spot; it stays in the yard",
         "switcher",
         "assignTrailer",
         form(&Seed::loose, &Seed::customer, "driver", "loaded", false),
         200,
         "",
         {"trailerAssignments", "auditLogs"},
         changes({{"trailers", &Seed::loose}}),
         [](const Seed& s, const Outcome& o) {
             const Document& a = added_to(o, "trailerAssignments");
             Map t = fields("trailers", s.loose);
             // The link is checked from both ends: the trailer names the new assignment, and the
             // assignment names the trailer.
             EXPECT_EQ(field(t, "activeAssignmentId"), a.id);
             EXPECT_EQ(field(t, "currentCustomerId"), s.customer);
             EXPECT_EQ(field(t, "status"), "loaded");
             EXPECT_EQ(field(t, "loadStatus"), "loaded");
             EXPECT_EQ(field(a.fields, "trailerId"), s.loose);
             EXPECT_EQ(field(a.fields, "status"), "active");
             EXPECT_EQ(field(a.fields, "assignedCustomerId"), s.customer);
             EXPECT_EQ(field(a.fields, "assignedDriverId"), fx->user("driver").uid);
             EXPECT_EQ(field(a.fields, "notes"), "Keep cold");
             EXPECT_TRUE(a.fields.at("shippedAt").is_null()) << "present and null keeps it in the yard";
             const Map& log = activity(o, "TRAILER_ASSIGNED", "switcher_driver");
             EXPECT_EQ(field(log, "trailerUnitNumber"), "TR-" + s.tag + "L");
             EXPECT_EQ(field(log, "customerName"), "Customer " + s.tag);
             EXPECT_EQ(field(log, "driverName"), "A driver");
             EXPECT_EQ(field(*log.at("newValues").map(), "loadStatus"), "loaded");
             // This trailer has no spot, so the logged yard has to come from its own yardId.
             EXPECT_EQ(field(log, "yardId"), s.yard);
         }},
        {"an admin assigns a parked trailer that leaves at once: spot freed, shipment stamped",
         "admin",
         "assignTrailer",
         form(&Seed::parked, &Seed::customer, "switcher_driver", "empty", true),
         200,
         "",
         {"trailerAssignments", "auditLogs", "auditLogs"},
         changes({{"trailers", &Seed::parked}, {"yardPositions", &Seed::s1}}),
         [](const Seed& s, const Outcome& o) {
             // The seeded trailer had only a spot and no yardId. Once the spot is given up the
             // yard can no longer be derived from it, so the call has to store yardId in the same
             // step.
             Map t = fields("trailers", s.parked);
             EXPECT_FALSE(has(t, "positionId"));
             EXPECT_EQ(field(t, "yardId"), s.yard) << "stays listed in the yard it left";
             EXPECT_FALSE(has(fields("yardPositions", s.s1), "occupiedByTrailerId"));
             const Document& a = added_to(o, "trailerAssignments");
             // The counterpart of the null in the case above: here the new assignment is created
             // with its departure time already set.
             EXPECT_TRUE(std::holds_alternative<Timestamp>(a.fields.at("shippedAt").v));
             activity(o, "TRAILER_ASSIGNED", "admin");
             // Leaving at once writes a second activity. It still names S1 although the trailer no
             // longer points there, so the spot has to be read before it is cleared.
             const Map& log = activity(o, "TRAILER_SHIPPED_OUT", "admin");
             EXPECT_EQ(field(log, "fromPositionName"), "S1-" + s.tag);
             EXPECT_EQ(field(log, "customerName"), "Customer " + s.tag);
             EXPECT_EQ(field(log, "driverName"), "A switcher_driver");
             // The name is copied into the assignment when it is made. A later return logs that
             // stored name, as the shipped-out return case checks.
             EXPECT_EQ(field(a.fields, "assignedDriverName"), "A switcher_driver");
         }},
        {"a trailer that already has an active assignment", "admin", "assignTrailer",
         form(&Seed::assigned, &Seed::customer, "driver", "empty", false), 400,
         "TR-{tag}A already has an active assignment. Return / Check In the trailer first."},
        {"a removed customer", "admin", "assignTrailer",
         form(&Seed::loose, &Seed::removed_customer, "driver", "empty", false), 404,
         "The selected customer is no longer available. Choose another customer."},
        {"a customer of another organization", "admin", "assignTrailer",
         form(&Seed::loose, &Seed::customer_b, "driver", "empty", false), 404,
         "The selected customer is no longer available. Choose another customer."},
        {"a driver of another organization", "admin", "assignTrailer",
         form(&Seed::loose, &Seed::customer, "ownerB", "empty", false), 404,
         "The selected driver is no longer available. Choose another driver."},
        {"a user who is not a driver", "admin", "assignTrailer",
         form(&Seed::loose, &Seed::customer, "maker", "empty", false), 404,
         "The selected driver is no longer available. Choose another driver."},
        {"an unknown load status", "admin", "assignTrailer",
         form(&Seed::loose, &Seed::customer, "driver", "full", false), 400,
         "Load status must be \"empty\" or \"loaded\"."},
        {"notes over 5,000 characters", "admin", "assignTrailer",
         [](const Seed& s) {
             // Written out instead of using form() because the notes there are fixed. 5001
             // characters is the shortest text past the limit of 5000.
             return json::object{{"trailerId", s.loose},
                                 {"customerId", s.customer},
                                 {"driverId", fx->user("driver").uid},
                                 {"loadStatus", "empty"},
                                 {"notes", std::string(5001, 'n')}};
         },
         400, "Notes must be at most 5000 characters long."},
        {"a removed trailer", "admin", "assignTrailer",
         form(&Seed::removed, &Seed::customer, "driver", "empty", false), 400,
         "TR-{tag}R has been removed from the fleet."},
        {"another organization's trailer", "admin", "assignTrailer",
         form(&Seed::trailer_b, &Seed::customer, "driver", "empty", false), 404,
         "This trailer was not found. Refresh Trellik and try again."},
        {"the system owner does not run trailer operations", "owner", "assignTrailer",
         form(&Seed::loose, &Seed::customer, "driver", "empty", false), 403, kOperatorsOnly},
        {"no device session", "owner-no-session", "assignTrailer",
         form(&Seed::loose, &Seed::customer, "driver", "empty", false), 403, kNoSession},
    };
    for (const auto& c : cases) run(c);
}

// Shipping needs an active assignment that has not left yet, and it leaves that assignment active.
// Returning closes it, with a final status that depends on whether the trailer had left:
// "returned" if so, "ended" if it was still in the yard.
TEST_F(TrailerCalls, ShipAndReturn) {
    const Case cases[] = {
        {"shipping out an assigned trailer frees its spot and stamps the assignment",
         "switcher",
         "shipTrailer",
         trailer(&Seed::assigned),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::assigned},
                  {"yardPositions", &Seed::s2},
                  {"trailerAssignments", &Seed::assignment}}),
         [](const Seed& s, const Outcome& o) {
             Map t = fields("trailers", s.assigned);
             EXPECT_FALSE(has(t, "positionId"));
             // As with the parked trailer, yardId was not stored before; it has to be taken from
             // spot S2 before the spot is given up.
             EXPECT_EQ(field(t, "yardId"), s.yard);
             EXPECT_EQ(field(t, "activeAssignmentId"), s.assignment);
             EXPECT_EQ(field(t, "status"), "loaded") << "a departure keeps the status";
             // The existing assignment gets the time in place of its null. No new assignment is
             // expected, since only auditLogs may gain a record.
             EXPECT_TRUE(std::holds_alternative<Timestamp>(
                 fields("trailerAssignments", s.assignment).at("shippedAt").v));
             const Map& log = activity(o, "TRAILER_SHIPPED_OUT", "switcher_driver");
             EXPECT_EQ(field(log, "customerName"), "Customer " + s.tag);
             EXPECT_EQ(field(log, "driverName"), "A driver") << "the assignment's driver, looked up";
             EXPECT_EQ(field(log, "fromPositionId"), s.s2);
         }},
        {"shipping out a trailer without an assignment", "admin", "shipTrailer", trailer(&Seed::loose), 400,
         "TR-{tag}L does not have an active assignment. Assign a customer before shipping it out."},
        {"shipping out a trailer that already left", "admin", "shipTrailer", trailer(&Seed::shipped), 400,
         "TR-{tag}S has already left the yard."},

        {"returning a shipped-out trailer closes its assignment and drops that customer",
         "admin",
         "returnTrailer",
         trailer(&Seed::shipped),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::shipped}, {"trailerAssignments", &Seed::shipped_assignment}}),
         [](const Seed& s, const Outcome& o) {
             // The trailer comes back into its yard without a spot: no yardPositions key is among
             // the expected changes, so assigning one here would fail the case.
             Map t = fields("trailers", s.shipped);
             EXPECT_FALSE(has(t, "activeAssignmentId"));
             EXPECT_FALSE(has(t, "currentCustomerId"));
             EXPECT_EQ(field(t, "yardId"), s.yard);
             // Notes belong to the trailer and outlive the assignment, unlike the customer fields.
             EXPECT_EQ(field(t, "notes"), "Fragile");
             EXPECT_EQ(field(fields("trailerAssignments", s.shipped_assignment), "status"), "returned");
             const Map& log = activity(o, "TRAILER_RETURNED", "admin");
             EXPECT_EQ(field(log, "customerName"), "Customer " + s.tag);
             EXPECT_EQ(field(log, "driverName"), "Driver as assigned " + s.tag) << "the name stored with it";
         }},
        {"ending an in-yard assignment keeps the trailer on its spot",
         "switcher",
         "returnTrailer",
         trailer(&Seed::assigned),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::assigned}, {"trailerAssignments", &Seed::assignment}}),
         [](const Seed& s, const Outcome& o) {
             // Spot S2 is not among the expected changes, so the trailer and the spot must both
             // keep pointing at each other.
             Map t = fields("trailers", s.assigned);
             EXPECT_EQ(field(t, "positionId"), s.s2);
             EXPECT_FALSE(has(t, "activeAssignmentId"));
             EXPECT_EQ(field(fields("trailerAssignments", s.assignment), "status"), "ended");
             EXPECT_EQ(field(activity(o, "TRAILER_RETURNED", "switcher_driver"), "driverName"), "A driver");
         }},
        {"returning a trailer without an assignment", "admin", "returnTrailer", trailer(&Seed::loose), 400,
         "Trailer does not have an active assignment."},
        {"a driver may not return trailers", "driver", "returnTrailer", trailer(&Seed::shipped), 403,
         kOperatorsOnly},
    };
    for (const auto& c : cases) run(c);
}

TEST_F(TrailerCalls, StatusAndNotes) {
    // `previous` may name the case's tag as {tag}.
    auto notes = [](Member member, std::string text, const std::string& previous) {
        // Unlike run(), this replaces one placeholder only, which is enough for the texts used
        // here. With tag 7, "Seal {tag}" is sent as "Seal 7", the text stored on the seeded
        // assignment.
        return [=](const Seed& s) {
            std::string before = previous;
            if (auto at = before.find("{tag}"); at != std::string::npos) before.replace(at, 5, s.tag);
            return json::object{{"trailerId", s.*member}, {"notes", text}, {"previousNotes", before}};
        };
    };
    // Load status has to match exactly: "Loaded " with a capital and a trailing space is refused,
    // not tidied up. The notes rows send the text the editor started from, and a save is refused
    // with 409 when it no longer matches, so one person cannot overwrite another's text
    // unknowingly.
    const Case cases[] = {
        {"marking an assigned trailer empty changes its assignment's load too",
         "switcher",
         "changeTrailerLoadStatus",
         trailer(&Seed::assigned, {{"loadStatus", "empty"}}),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::assigned}, {"trailerAssignments", &Seed::assignment}}),
         [](const Seed& s, const Outcome& o) {
             // The load is kept in three places that must agree: status and loadStatus on the
             // trailer, and loadStatus on the active assignment. The seeded trailer had no
             // loadStatus, so the call has to add it.
             Map t = fields("trailers", s.assigned);
             EXPECT_EQ(field(t, "status"), "empty");
             EXPECT_EQ(field(t, "loadStatus"), "empty");
             EXPECT_EQ(field(fields("trailerAssignments", s.assignment), "loadStatus"), "empty");
             activity(o, "TRAILER_MARKED_EMPTY", "switcher_driver");
         }},
        {"marking a trailer loaded",
         "admin",
         "changeTrailerLoadStatus",
         trailer(&Seed::loose, {{"loadStatus", "loaded"}}),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::loose}}),
         [](const Seed& s, const Outcome& o) {
             // The loose trailer has no assignment, so the trailer is the only existing record
             // that may change.
             EXPECT_EQ(field(fields("trailers", s.loose), "status"), "loaded");
             activity(o, "TRAILER_MARKED_LOADED", "admin");
         }},
        {"an unknown load status", "admin", "changeTrailerLoadStatus",
         trailer(&Seed::loose, {{"loadStatus", "Loaded "}}), 400,
         "Load status must be \"empty\" or \"loaded\"."},
        {"a trailer that left the yard", "admin", "changeTrailerLoadStatus",
         trailer(&Seed::shipped, {{"loadStatus", "empty"}}), 400,
         "TR-{tag}S has left the yard. Return / Check In the trailer first."},

        {"marking a trailer available also empties it",
         "admin",
         "markTrailerAvailable",
         trailer(&Seed::parked),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::parked}}),
         [](const Seed& s, const Outcome& o) {
             // The trailer starts out loaded, so both fields must change. It stays on S1, since no
             // spot is among the expected changes.
             Map t = fields("trailers", s.parked);
             EXPECT_EQ(field(t, "status"), "available");
             EXPECT_EQ(field(t, "loadStatus"), "empty");
             activity(o, "TRAILER_MARKED_AVAILABLE", "admin");
         }},
        {"an assigned trailer is not marked available", "admin", "markTrailerAvailable",
         trailer(&Seed::assigned), 400, "Return / Check In the trailer before marking it available."},

        {"notes saved over the assignment's notes the editor started from",
         "switcher",
         "updateTrailerNotes",
         notes(&Seed::assigned, "Seal 42 checked", "Seal {tag}"),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::assigned}}),
         [](const Seed& s, const Outcome& o) {
             // The new text goes to the trailer, and the assignment keeps its old notes because it
             // is not among the expected changes. The trailer's own notes are the ones to read
             // from then on.
             EXPECT_EQ(field(fields("trailers", s.assigned), "notes"), "Seal 42 checked");
             const Map& log = activity(o, "TRAILER_NOTES_UPDATED", "switcher_driver");
             EXPECT_EQ(field(log, "trailerUnitNumber"), "TR-" + s.tag + "A");
         }},
        {"the system owner empties a shipped-out trailer's notes",
         "owner",
         "updateTrailerNotes",
         notes(&Seed::shipped, "", "Fragile"),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::shipped}}),
         [](const Seed& s, const Outcome&) { EXPECT_EQ(field(fields("trailers", s.shipped), "notes"), ""); }},
        {"someone else saved first", "admin", "updateTrailerNotes",
         notes(&Seed::shipped, "Mine", "Older text"), 409,
         "Someone else saved notes for TR-{tag}S first. Copy your text, reopen Trellik to see their notes, "
         "then save again."},
        {"notes over 5,000 characters", "admin", "updateTrailerNotes",
         notes(&Seed::shipped, std::string(5001, 'n'), "Fragile"), 400,
         "Notes must be at most 5000 characters long."},
        {"a maker may not edit notes", "maker", "updateTrailerNotes", notes(&Seed::shipped, "x", "Fragile"),
         403, "Only admins, switcher drivers and the System Owner can edit trailer notes."},
    };
    for (const auto& c : cases) run(c);
}

TEST_F(TrailerCalls, Transfer) {
    // The yard is a member pointer too, so the same builder serves the removed yard and the yard
    // of organization B.
    auto to = [](Member member, Member yard) {
        return [=](const Seed& s) { return json::object{{"trailerId", s.*member}, {"toYardId", s.*yard}}; };
    };
    const Case cases[] = {
        {"a switcher transfers a parked trailer: it arrives without a spot, keeping its customer",
         "switcher",
         "transferTrailer",
         to(&Seed::assigned, &Seed::other_yard),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::assigned}, {"yardPositions", &Seed::s2}}),
         [](const Seed& s, const Outcome& o) {
             // Spots belong to one yard, so a transfer gives up S2 and leaves the trailer without
             // a spot in the new yard. The assignment record itself must stay exactly as it was.
             Map t = fields("trailers", s.assigned);
             EXPECT_FALSE(has(t, "positionId"));
             EXPECT_EQ(field(t, "yardId"), s.other_yard);
             EXPECT_EQ(field(t, "activeAssignmentId"), s.assignment);
             EXPECT_FALSE(has(fields("yardPositions", s.s2), "occupiedByTrailerId"));
             const Map& log = activity(o, "TRAILER_TRANSFERRED", "switcher_driver");
             // The old yard's name has to be found through S2, because this trailer had no yardId
             // before the transfer.
             EXPECT_EQ(field(*log.at("oldValues").map(), "yardName"), "Yard " + s.tag);
             EXPECT_EQ(field(*log.at("newValues").map(), "yardName"), "Other " + s.tag);
             EXPECT_EQ(field(log, "fromPositionName"), "S2-" + s.tag);
         }},
        {"the same yard", "admin", "transferTrailer", to(&Seed::loose, &Seed::yard), 400,
         "TR-{tag}L is already in Yard {tag}. Choose another yard."},
        {"a yard of another organization", "admin", "transferTrailer", to(&Seed::loose, &Seed::yard_b), 404,
         "The destination yard was not found. Choose another yard."},
        {"a removed yard", "admin", "transferTrailer", to(&Seed::loose, &Seed::closed_yard), 404,
         "The destination yard was not found. Choose another yard."},
        {"a trailer that left the yard", "admin", "transferTrailer", to(&Seed::shipped, &Seed::other_yard),
         400, "TR-{tag}S has left the yard. Return / Check In the trailer before transferring it."},
        {"a maker may not transfer", "maker", "transferTrailer", to(&Seed::loose, &Seed::other_yard), 403,
         "Only admins, switcher drivers and the System Owner can transfer trailers."},
    };
    for (const auto& c : cases) run(c);
}

TEST_F(TrailerCalls, Move) {
    // The customer is optional, and customerId is left out of the request entirely when none is
    // given, so the plain moves test a missing member and not an empty one.
    auto move = [](Member member, Member spot, std::optional<Member> customer = std::nullopt) {
        return [=](const Seed& s) {
            json::object o{{"trailerId", s.*member}, {"newPositionId", s.*spot}};
            // Two steps in one expression: *customer unwraps the optional to a member pointer, and
            // s.* then reads that member of the seed.
            if (customer) o["customerId"] = s.**customer;
            return o;
        };
    };
    const char* taken = "S1-{tag} is already taken. Choose an open spot.";
    const Case cases[] = {
        {"a switcher moves a trailer to an open spot; the old spot opens",
         "switcher",
         "moveTrailer",
         move(&Seed::parked, &Seed::s3),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::parked}, {"yardPositions", &Seed::s1}, {"yardPositions", &Seed::s3}}),
         [](const Seed& s, const Outcome& o) {
             // A move touches three records: the trailer, the spot it leaves and the spot it
             // takes. If one of them were missed, trailer and spots would disagree about who
             // stands where.
             Map t = fields("trailers", s.parked);
             EXPECT_EQ(field(t, "positionId"), s.s3);
             EXPECT_EQ(field(t, "status"), "loaded") << "a move keeps the status";
             EXPECT_EQ(field(fields("yardPositions", s.s3), "occupiedByTrailerId"), s.parked);
             EXPECT_FALSE(has(fields("yardPositions", s.s1), "occupiedByTrailerId"));
             const Map& log = activity(o, "TRAILER_MOVED", "switcher_driver");
             EXPECT_EQ(field(log, "fromPositionName"), "S1-" + s.tag);
             EXPECT_EQ(field(log, "toPositionName"), "S3-" + s.tag);
             // Neither the request nor the trailer has a customer, so the activity must leave the
             // field out.
             EXPECT_FALSE(has(log, "customerId"));
         }},
        {"an admin places a trailer without a spot on a dock with a customer",
         "admin",
         "moveTrailer",
         move(&Seed::loose, &Seed::d1, &Seed::customer),
         200,
         "",
         {"auditLogs"},
         changes({{"trailers", &Seed::loose}, {"yardPositions", &Seed::d1}}),
         [](const Seed& s, const Outcome& o) {
             Map t = fields("trailers", s.loose);
             EXPECT_EQ(field(t, "positionId"), s.d1);
             // The customer is stored on the trailer itself. No assignment is created, as only
             // auditLogs may gain a record.
             EXPECT_EQ(field(t, "currentCustomerId"), s.customer);
             EXPECT_EQ(field(t, "currentCustomerName"), "Customer " + s.tag);
             const Map& log = activity(o, "TRAILER_MOVED", "admin");
             // The trailer had no spot before, so the activity has no origin to name.
             EXPECT_FALSE(has(log, "fromPositionId"));
             EXPECT_EQ(field(log, "customerName"), "Customer " + s.tag);
         }},
        {"an occupied spot", "switcher", "moveTrailer", move(&Seed::loose, &Seed::s1), 409, taken},
        {"the trailer's own spot", "switcher", "moveTrailer", move(&Seed::parked, &Seed::s1), 400,
         "That trailer is already in that position."},
        {"an unknown position", "switcher", "moveTrailer",
         [](const Seed& s) {
             // An id that matches no record gets the same answer as a spot of organization B in
             // the next row, so the reply does not reveal that the other spot exists.
             return json::object{{"trailerId", s.parked}, {"newPositionId", "nope"}};
         },
         404, "That position was not found. Refresh Trellik and choose another spot."},
        {"another organization's position", "switcher", "moveTrailer", move(&Seed::parked, &Seed::spot_b),
         404, "That position was not found. Refresh Trellik and choose another spot."},
        {"a spot of another yard", "switcher", "moveTrailer", move(&Seed::parked, &Seed::o1), 400,
         "That position is in another yard. Use Transfer Trailer to move TR-{tag}P between yards."},
        {"a shipped-out trailer", "admin", "moveTrailer", move(&Seed::shipped, &Seed::s3), 400,
         "TR-{tag}S has left the yard. Return / Check In the trailer before moving it."},
        {"a removed trailer", "admin", "moveTrailer", move(&Seed::removed, &Seed::s3), 400,
         "TR-{tag}R has been removed from the fleet."},
        {"a removed customer", "admin", "moveTrailer",
         move(&Seed::parked, &Seed::s3, &Seed::removed_customer), 404,
         "The selected customer is no longer available. Choose another customer."},
        {"the system owner may not move trailers", "owner", "moveTrailer", move(&Seed::parked, &Seed::s3),
         403, kOperatorsOnly},
        {"a driver may not move trailers", "driver", "moveTrailer", move(&Seed::parked, &Seed::s3), 403,
         kOperatorsOnly},
        {"no device session", "owner-no-session", "moveTrailer", move(&Seed::parked, &Seed::s3), 403,
         kNoSession},
    };
    for (const auto& c : cases) run(c);
}

// The store itself refuses a second trailer on a spot and a trailer on two
// spots, whoever writes; a refused write leaves the other record untouched.
TEST_F(TrailerCalls, StoreKeepsOneTrailerPerSpot) {
    Seed s = seed();
    const std::string& a = fx->org_a();
    // Writes straight to the store, past the callables and their checks. Each attempt has its own
    // transaction, so one that throws before its commit completes cannot carry over into the next,
    // and a conflict counts whether put() or commit() raises it.
    auto attempt = [&](const char* collection, const std::string& id, Map fields) {
        auto tx = fx->services().store->write();
        fields["organizationId"] = a;
        Document doc{collection, id, std::move(fields), 0, 0};
        tx->put(doc);
        tx->commit();
    };
    // Taken after seeding, so the comparison below shows that none of the three refused writes
    // left anything behind.
    Snapshot before = snapshot();
    EXPECT_THROW(attempt("trailers", s.loose, Map{{"positionId", s.s1}}), StoreConflict)
        << "a second trailer on S1";
    // The same rule from the other side: here the spot is written and names a trailer that already
    // stands on S1.
    EXPECT_THROW(attempt("yardPositions", s.s3, Map{{"occupiedByTrailerId", s.parked}}), StoreConflict)
        << "the parked trailer on a second spot";
    EXPECT_THROW(attempt("trailers", random_id(20), Map{{"positionId", s.s2}}), StoreConflict)
        << "a new trailer on a taken spot";
    EXPECT_EQ(snapshot(), before);

    // Rewriting a record that keeps its spot, and empty values, are fine.
    EXPECT_NO_THROW(
        attempt("trailers", s.parked, Map{{"unitNumber", "TR-" + s.tag + "P"}, {"positionId", s.s1}}));
    // An empty positionId means no spot. Two trailers are written with it in a row, and both must
    // pass, so the empty value may not be treated as a spot they share.
    EXPECT_NO_THROW(attempt("trailers", s.loose, Map{{"positionId", ""}}));
    EXPECT_NO_THROW(attempt("trailers", random_id(20), Map{{"positionId", ""}}));
    EXPECT_NO_THROW(attempt("yardPositions", s.s3, Map{{"occupiedByTrailerId", ""}}));
    // Another organization keeps its own spots.
    auto tx = fx->services().store->write();
    // Uses the id of S1, which the parked trailer of organization A already holds. The rule is
    // applied per organization, so the same id under organization B is no conflict. Only put() is
    // checked here; no commit follows.
    Document other{"trailers", random_id(20), Map{{"organizationId", fx->org_b()}, {"positionId", s.s1}}, 0,
                   0};
    EXPECT_NO_THROW(tx->put(other));
}

}  // namespace
}  // namespace trellik::test
