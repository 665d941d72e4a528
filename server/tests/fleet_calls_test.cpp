// The fleet, customer and activity-log callables as one scenario table:
// caller, request, expected status and message, and exactly which records
// the call may change. Each case seeds its own small set of records (a yard,
// a trailer on a spot with an open assignment, a loose trailer, removed
// records, another organization's records, an activity record and an archive
// entry) and compares every record of both organizations before and after
// the call, so a refusal that changes anything, or a success that touches a
// record it should not, fails the case.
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

// The records one case starts from; units and names carry the case's tag so
// cases never collide in the shared organization.
struct Seed {
    // Decimal text of a counter, so the seventh case gets "7" and its units are TR-7A to TR-7D.
    std::string tag;
    // The closed yard belongs to organization A with active false, so a call can meet a yard that
    // exists but may no longer be chosen.
    std::string yard, closed_yard, yard_b;
    // Points back at the trailer through occupiedByTrailerId, so a call that takes the trailer off
    // the spot has two records to update.
    std::string spot;
    std::string trailer;          // on `spot`, assigned to `customer`; unit TR-{tag}A
    std::string assignment;       // the trailer's open assignment
    std::string loose_trailer;    // no spot, no assignment, no `active` field; unit TR-{tag}B
    std::string removed_trailer;  // active false; unit TR-{tag}C
    std::string trailer_b;        // organization B; unit TR-{tag}D
    std::string customer, removed_customer, customer_b;
    // One activity record in each organization's log; the second lets a case name a record the
    // caller's organization does not hold.
    std::string log, log_b;
    // This is the value of originalAuditLogId inside the archive entry, not the entry's own id,
    // and seed() writes no auditLogs record under it.
    std::string archived_log;  // id of an activity record already moved to the archive
};

// Every record of both organizations: "collection/id" -> encoded fields.
using Snapshot = std::map<std::string, std::string>;

// What one call did, worked out by run() from the snapshots on either side of it. Checks get it by
// const reference, and the references that added_to() and activity() hand back point into it.
struct Outcome {
    // Filled in after the refusal branch of run() has returned, so a check can rely on it.
    json::value result;             // the callable's result on success
    // Read back from the store after the call, so checks see what was stored and not what was
    // sent.
    std::vector<Document> added;    // records that did not exist before
    // Keys without contents; a check that needs the new fields passes the key to record().
    std::set<std::string> changed;  // "collection/id" changed or removed
};

using Check = std::function<void(const Seed&, const Outcome&)>;

// One row of a scenario table. The members after the message have defaults, so a refusal row can
// stop at its message and a success row lists just what it expects.
struct Case {
    const char* name;
    const char* caller;  // owner, admin, maker, switcher, driver, ownerB, owner-no-session
    const char* callable;
    // A function and not a fixed object because the table is built before the case is seeded, and
    // the ids and tag it needs do not exist until then.
    std::function<json::object(const Seed&)> request;
    // 200 selects the success checks in run(); any other value makes the row a refusal, which must
    // leave the compared records alone.
    int status;
    std::string message;                  // exact refusal text, "{tag}" replaced; empty on success
    // Compared as a multiset: order does not matter, but two new records in one collection need
    // that name twice.
    std::vector<std::string> added = {};  // collections gaining one record each
    // Compared for equality, so a listed record that stays the same fails the case just as an
    // unlisted one that changes does. Left empty, it means no existing record changes.
    std::function<std::set<std::string>(const Seed&)> changed = {};  // records the call may change
    Check check = {};
};

// All tests of the suite share one fixture, so records from earlier cases stay in the database.
// Cases stay apart through their tags and because run() looks at differences, not at totals.
class FleetCalls : public CallerSuite<FleetCalls> {
  protected:
    // Writes the whole starting set in one transaction and returns its ids. A new field on a
    // seeded record can alter what many rows mean, because several rely on a field being absent,
    // such as the loose trailer's missing active field.
    static Seed seed() {
        // Static, so numbering runs on across the tests of the suite, which share organization A.
        // Starting again at 1 would seed a second active TR-1A there.
        static int counter = 0;
        Seed s;
        s.tag = std::to_string(++counter);
        auto tx = fx->services().store->write();
        // Writes one record and returns its id. The id is drawn at random unless given, which is
        // needed when another record has to name it first.
        auto put = [&](const char* collection, const std::string& org, Map fields,
                       const std::string& id = {}) {
            Document doc{collection, id.empty() ? random_id(20) : id, std::move(fields), 0, 0};
            // Set after the caller's fields, so the organization argument decides ownership even
            // if the map held an organizationId of its own.
            doc.fields["organizationId"] = org;
            tx->put(doc);
            return doc.id;
        };
        const std::string& a = fx->org_a();
        const std::string& b = fx->org_b();
        s.yard = put("yards", a, Map{{"name", "Yard " + s.tag}, {"active", true}});
        s.closed_yard = put("yards", a, Map{{"name", "Closed " + s.tag}, {"active", false}});
        s.yard_b = put("yards", b, Map{{"name", "B yard " + s.tag}, {"active", true}});
        s.customer = put("customers", a, Map{{"name", "Customer " + s.tag}, {"active", true}});
        s.removed_customer = put("customers", a, Map{{"name", "Gone " + s.tag}, {"active", false}});
        s.customer_b = put("customers", b, Map{{"name", "B customer " + s.tag}, {"active", true}});
        // The trailer, its spot and its assignment refer to each other. Choosing the trailer's id
        // up front lets the spot and assignment name it, and the trailer, written last, can then
        // name both of them.
        s.trailer = random_id(20);
        s.spot = put("yardPositions", a,
                     Map{{"yardId", s.yard},
                         {"name", "S-" + s.tag},
                         {"type", "parking"},
                         {"occupiedByTrailerId", s.trailer}});
        s.assignment = put("trailerAssignments", a,
                           Map{{"trailerId", s.trailer},
                               {"status", "active"},
                               {"assignedCustomerId", s.customer},
                               {"loadStatus", "loaded"},
                               {"shippedAt", Null{}}});
        // Carries a positionId but no yardId: its yard can be found only through the spot.
        // RemoveTrailer depends on this when it expects a yardId on the removed trailer.
        put("trailers", a,
            Map{{"unitNumber", "TR-" + s.tag + "A"},
                {"status", "loaded"},
                {"positionId", s.spot},
                {"activeAssignmentId", s.assignment},
                {"active", true}},
            s.trailer);
        // Leaves out active on purpose: CreateTrailer expects its number to count as taken, and
        // RemoveTrailer expects it to be removable.
        s.loose_trailer = put("trailers", a, Map{{"unitNumber", "TR-" + s.tag + "B"}, {"yardId", s.yard}});
        s.removed_trailer = put("trailers", a, Map{{"unitNumber", "TR-" + s.tag + "C"}, {"active", false}});
        s.trailer_b = put("trailers", b, Map{{"unitNumber", "TR-" + s.tag + "D"}, {"active", true}});
        // The fixed time and the nested newValues map give the archive test exact values to find
        // again after the record has been moved.
        s.log = put("auditLogs", a,
                    Map{{"action", "TRAILER_MOVED"},
                        {"occurredAt", Timestamp{1700000000, 0}},
                        {"actorDisplayName", "Someone"},
                        {"trailerUnitNumber", "TR-" + s.tag + "A"},
                        {"toPositionName", "S-" + s.tag},
                        {"newValues", Map{{"name", "x"}}}});
        s.log_b =
            put("auditLogs", b, Map{{"action", "YARD_CREATED"}, {"occurredAt", Timestamp{1700000000, 0}}});
        s.archived_log = random_id(20);
        // The clock is in microseconds, so 1700000000123456 becomes 1700000000123 and is stored as
        // 1700000000124. The extra millisecond puts this entry ahead of one stamped from the clock
        // in the same millisecond, as the newest-first case needs.
        put("deletedAuditLogs", a,
            Map{{"action", "CUSTOMER_ADDED"},
                {"originalAuditLogId", s.archived_log},
                {"deletedAtMillis", now_us() / 1000 + 1}});
        // Must come before the snapshot and the call, which use transactions of their own and have
        // to find these records.
        tx->commit();
        return s;
    }

    // Reads seven collections for both organizations. A callable that writes to another collection
    // needs it added here, or run() will not notice the change.
    static Snapshot snapshot() {
        Snapshot out;
        auto tx = fx->services().store->read();
        for (const char* collection : {"yards", "trailers", "trailerAssignments", "customers",
                                       "yardPositions", "auditLogs", "deletedAuditLogs"}) {
            for (const auto& org : {fx->org_a(), fx->org_b()}) {
                tx->query_org(collection, org, [&](RawDocument&& raw) {
                    // Keeps the encoded text, so comparing two records is a string comparison that
                    // covers every field, including ones no check names. A record written back
                    // with identical text counts as unchanged.
                    out[std::string(collection) + "/" + raw.id] = raw.fields_json;
                });
            }
        }
        return out;
    }

    // Reads the current state of one record from a key such as "trailers/abc", split at the first
    // slash. Called from a check, it shows the record as the call left it.
    static Document record(const std::string& key) {
        auto slash = key.find('/');
        auto tx = fx->services().store->read();
        auto doc = tx->get(key.substr(0, slash), key.substr(slash + 1));
        // A missing record comes back with empty fields instead of failing. Seeded records carry
        // at least organizationId, so empty fields tell a check that the record is gone.
        if (!doc) return Document{key.substr(0, slash), key.substr(slash + 1), {}, 0, 0};
        return *doc;
    }

    // Runs one row: seed, snapshot, call, snapshot, then compare. The order matters: seeding
    // before the first snapshot keeps the seeded records out of the added list, and the call is
    // the one step between the two snapshots.
    static void run(const Case& c) {
        // The rows share the assertions below, so without the case name a failure would not tell
        // which row broke.
        SCOPED_TRACE(c.name);
        Seed s = seed();
        Snapshot before = snapshot();
        // The caller must be a name from kCallers or "owner-no-session"; for another name the map
        // lookup would yield an empty token, and the row would test a different caller than it
        // says.
        auto response = fx->call(c.callable, c.request(s), tokens()[c.caller]);
        Snapshot after = snapshot();
        // Ends this row on a wrong status, since later checks assume the right branch. It returns
        // from run() alone, so the loop in the test goes on to the next row. The body is printed
        // because it holds the refusal text.
        ASSERT_EQ(response.status, c.status) << response.body;
        json::value body = body_json(response);

        Outcome outcome;
        // Sorts the differences. With yards/1 and yards/2 before, and an altered yards/1 and a new
        // yards/3 after, this loop puts yards/3 in added and yards/1 in changed; the loop below
        // adds yards/2.
        for (const auto& [key, fields] : after) {
            auto old = before.find(key);
            if (old == before.end()) {
                outcome.added.push_back(record(key));
            } else if (old->second != fields) {
                outcome.changed.insert(key);
            }
        }
        // The first loop walks the later snapshot and cannot see a record that has vanished.
        // Moving an activity record to the archive shows up here.
        for (const auto& [key, fields] : before) {
            if (!after.contains(key)) outcome.changed.insert(key);
        }

        if (c.status != 200) {
            std::string message = c.message;
            // Replaces the first "{tag}", five characters long: with tag 12, "Gone {tag} was
            // already removed" becomes "Gone 12 was already removed". A message may therefore hold
            // the marker once.
            if (auto at = message.find("{tag}"); at != std::string::npos) message.replace(at, 5, s.tag);
            EXPECT_EQ(body.at("error").at("message").as_string(), message);
            // Covers activity records too: a refused call may not leave an entry in the log.
            EXPECT_TRUE(outcome.added.empty() && outcome.changed.empty()) << "a refused call changed records";
            return;
        }
        outcome.result = body.at("result");
        std::multiset<std::string> added_collections;
        for (const auto& doc : outcome.added) added_collections.insert(doc.collection);
        EXPECT_EQ(added_collections, std::multiset<std::string>(c.added.begin(), c.added.end()));
        // An unset function stands for the empty set, so a row that says nothing about changes
        // still fails if an existing record is altered.
        EXPECT_EQ(outcome.changed, c.changed ? c.changed(s) : std::set<std::string>{});
        if (c.check) c.check(s, outcome);
    }
};

// Returns a string of its own, so the result stays valid after a temporary document, such as one
// from record(), is gone.
std::string field(const Map& fields, std::string_view name) { return text_field(fields, name); }

// Returns the first new record of a collection. The reference points into the outcome, so it must
// not outlive it.
const Document& added_to(const Outcome& o, std::string_view collection) {
    for (const auto& doc : o.added) {
        if (doc.collection == collection) return doc;
    }
    // Static because the function returns a reference, which must still be valid after the return.
    // The failure reported below does not stop the check, which carries on with this empty
    // document.
    static const Document none;
    ADD_FAILURE() << "nothing added to " << collection;
    return none;
}

// The activity record a successful call wrote, checked against the caller.
const Map& activity(const Outcome& o, const char* action, const char* actor_role) {
    // The name and time are checked for presence alone, since they vary by caller and run. The
    // fields are returned so a case can go on to check what is special to its action.
    const Document& log = added_to(o, "auditLogs");
    EXPECT_EQ(field(log.fields, "action"), action);
    // This is the stored role, not the caller name of the table: the caller "owner" signs in as
    // the user with role system_owner.
    EXPECT_EQ(field(log.fields, "actorRole"), actor_role);
    EXPECT_FALSE(field(log.fields, "actorDisplayName").empty());
    EXPECT_TRUE(log.fields.contains("occurredAt"));
    return log.fields;
}

// Gives text of an exact length for the limit of 100: fill(101) is one too long, and "TR-" with
// fill(98) is 3 + 98 = 101 as well.
std::string fill(size_t n) { return std::string(n, 'x'); }

// A complete form that is accepted when the unit is free. Refusal rows spoil one part of it, so
// the expected message can come from that part alone.
json::object trailer_form(const Seed& s, std::string unit) {
    return json::object{{"unitNumber", unit}, {"type", "Dry van"}, {"year", "2021"},
                        {"make", "Utility"},  {"model", "3000R"},  {"yardId", s.yard}};
}

// Takes the object by value and returns the altered copy. It is a template so that a row can also
// send the wrong type, such as the number 2021 where text is expected.
template <class T>
json::object with(json::object o, std::string_view key, const T& v) {
    o[key] = json::value_from(v);
    return o;
}

// Units ending in N are not seeded and so are free; A to D aim at the active, fieldless, removed
// and foreign trailers. The duplicate rows show that letter case is ignored when comparing, while
// the message repeats the number as typed: "tr-7a" clashes with TR-7A and is named tr-7a.
TEST_F(FleetCalls, CreateTrailer) {
    const char* fleet_only = "Only admins, makers and the System Owner can add trailers.";
    const Case cases[] = {
        {"a maker adds a trailer to a yard; the number is stored trimmed",
         "maker",
         "createTrailer",
         [](const Seed& s) { return trailer_form(s, "  TR-" + s.tag + "N "); },
         200,
         "",
         {"trailers", "auditLogs"},
         {},
         [](const Seed& s, const Outcome& o) {
             const Document& t = added_to(o, "trailers");
             EXPECT_EQ(o.result.at("trailerId").as_string(), t.id);
             EXPECT_EQ(field(t.fields, "unitNumber"), "TR-" + s.tag + "N");
             EXPECT_EQ(field(t.fields, "status"), "available");
             EXPECT_EQ(field(t.fields, "yardId"), s.yard);
             EXPECT_EQ(field(t.fields, "year"), "2021");
             EXPECT_EQ(field(t.fields, "model"), "3000R");
             EXPECT_EQ(t.fields.at("active"), Value(true));
             // Choosing a yard does not place the trailer on a spot: both links must be absent,
             // not merely empty.
             EXPECT_FALSE(t.fields.contains("positionId"));
             EXPECT_FALSE(t.fields.contains("activeAssignmentId"));
             const Map& log = activity(o, "TRAILER_CREATED", "maker");
             EXPECT_EQ(field(log, "trailerId"), t.id);
             EXPECT_EQ(field(log, "trailerUnitNumber"), "TR-" + s.tag + "N");
             EXPECT_EQ(field(log, "yardId"), s.yard);
             // The log stores the yard's name beside its id, inside the nested newValues map.
             EXPECT_EQ(field(*log.at("newValues").map(), "yardName"), "Yard " + s.tag);
         }},
        {"an admin adds a trailer with only a number and no current yard",
         "admin",
         "createTrailer",
         [](const Seed& s) {
             // The optional fields are sent as empty text, not left out. An empty yardId must pass
             // without a yard lookup failing, and the check below expects no yardId on the stored
             // trailer.
             return json::object{{"unitNumber", "TR-" + s.tag + "N"},
                                 {"type", ""},
                                 {"year", ""},
                                 {"make", ""},
                                 {"model", ""},
                                 {"yardId", ""}};
         },
         200,
         "",
         {"trailers", "auditLogs"},
         {},
         [](const Seed&, const Outcome& o) {
             const Document& t = added_to(o, "trailers");
             EXPECT_FALSE(t.fields.contains("yardId"));
             EXPECT_EQ(field(t.fields, "year"), "");
             activity(o, "TRAILER_CREATED", "admin");
         }},
        {"the number of a removed trailer can be used again",
         "owner",
         "createTrailer",
         [](const Seed& s) { return trailer_form(s, "TR-" + s.tag + "C"); },
         200,
         "",
         {"trailers", "auditLogs"}},
        {"another organization's numbers do not count",
         "owner",
         "createTrailer",
         [](const Seed& s) { return trailer_form(s, "TR-" + s.tag + "D"); },
         200,
         "",
         {"trailers", "auditLogs"}},
        {"an active trailer's number, in other letter case", "maker", "createTrailer",
         [](const Seed& s) { return trailer_form(s, "tr-" + s.tag + "a"); }, 409,
         "A trailer numbered tr-{tag}a already exists."},
        {"a trailer without an active field counts as active", "maker", "createTrailer",
         [](const Seed& s) { return trailer_form(s, "TR-" + s.tag + "B"); }, 409,
         "A trailer numbered TR-{tag}B already exists."},
        {"a switcher driver may not add trailers", "switcher", "createTrailer",
         [](const Seed& s) { return trailer_form(s, "TR-" + s.tag + "N"); }, 403, fleet_only},
        {"a driver may not add trailers", "driver", "createTrailer",
         [](const Seed& s) { return trailer_form(s, "TR-" + s.tag + "N"); }, 403, fleet_only},
        {"no device session", "owner-no-session", "createTrailer",
         [](const Seed& s) { return trailer_form(s, "TR-" + s.tag + "N"); }, 403,
         "Device access could not be verified. Open Trellik again on an approved device."},
        {"bare prefix with spaces", "maker", "createTrailer",
         [](const Seed& s) { return trailer_form(s, " tR-  "); }, 400, "Enter the trailer number after TR-."},
        {"blank number", "maker", "createTrailer", [](const Seed& s) { return trailer_form(s, "   "); }, 400,
         "Trailer number is required."},
        {"number over 100 characters", "maker", "createTrailer",
         [](const Seed& s) { return trailer_form(s, "TR-" + fill(98)); }, 400,
         "Trailer number must be at most 100 characters long."},
        {"year of three digits", "maker", "createTrailer",
         [](const Seed& s) { return with(trailer_form(s, "TR-" + s.tag + "N"), "year", "202"); }, 400,
         "Year must be empty or four digits."},
        {"year with a letter", "maker", "createTrailer",
         [](const Seed& s) { return with(trailer_form(s, "TR-" + s.tag + "N"), "year", "20a1"); }, 400,
         "Year must be empty or four digits."},
        {"year as a number", "maker", "createTrailer",
         [](const Seed& s) { return with(trailer_form(s, "TR-" + s.tag + "N"), "year", 2021); }, 400,
         "Year must be text."},
        {"type over 100 characters", "maker", "createTrailer",
         [](const Seed& s) { return with(trailer_form(s, "TR-" + s.tag + "N"), "type", fill(101)); }, 400,
         "Type must be at most 100 characters long."},
        {"make over 100 characters", "maker", "createTrailer",
         [](const Seed& s) { return with(trailer_form(s, "TR-" + s.tag + "N"), "make", fill(101)); }, 400,
         "Make must be at most 100 characters long."},
        {"model over 100 characters", "maker", "createTrailer",
         [](const Seed& s) { return with(trailer_form(s, "TR-" + s.tag + "N"), "model", fill(101)); }, 400,
         "Model must be at most 100 characters long."},
        {"a yard of another organization", "maker", "createTrailer",
         [](const Seed& s) { return with(trailer_form(s, "TR-" + s.tag + "N"), "yardId", s.yard_b); }, 404,
         "The selected yard was not found. Choose a yard and try again."},
        {"a removed yard", "maker", "createTrailer",
         [](const Seed& s) { return with(trailer_form(s, "TR-" + s.tag + "N"), "yardId", s.closed_yard); },
         404, "The selected yard was not found. Choose a yard and try again."},
    };
    for (const auto& c : cases) run(c);
}

// Removal keeps the record and sets active to false, so the trailer appears among the changed
// records and the activity entry is the one new record.
TEST_F(FleetCalls, RemoveTrailer) {
    // Turns a pointer to a Seed member into a request builder. The id is read when the row runs,
    // and the pointer is captured by value because the inner function outlives this call.
    auto by_id = [](std::string Seed::*member) {
        return [member](const Seed& s) { return json::object{{"trailerId", s.*member}}; };
    };
    const Case cases[] = {
        {"removing a trailer on a spot frees the spot and closes its assignment",
         "admin",
         "removeTrailer",
         by_id(&Seed::trailer),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             // All three linked records must change together; the yard and the customer must not.
             return std::set<std::string>{"trailers/" + s.trailer, "yardPositions/" + s.spot,
                                          "trailerAssignments/" + s.assignment};
         },
         [](const Seed& s, const Outcome& o) {
             Document t = record("trailers/" + s.trailer);
             EXPECT_EQ(t.fields.at("active"), Value(false));
             EXPECT_FALSE(t.fields.contains("positionId"));
             EXPECT_FALSE(t.fields.contains("activeAssignmentId"));
             // The seeded trailer had no yardId, so this value has to be taken from the spot
             // before the link to it is dropped.
             EXPECT_EQ(field(t.fields, "yardId"), s.yard) << "the trailer remembers its yard";
             EXPECT_FALSE(record("yardPositions/" + s.spot).fields.contains("occupiedByTrailerId"));
             EXPECT_EQ(field(record("trailerAssignments/" + s.assignment).fields, "status"), "ended");
             const Map& log = activity(o, "TRAILER_REMOVED", "admin");
             EXPECT_EQ(field(log, "trailerId"), s.trailer);
             EXPECT_EQ(field(log, "trailerUnitNumber"), "TR-" + s.tag + "A");
             // These names are not on the trailer. The spot name comes through positionId and the
             // customer through the assignment, so both must be looked up while the links still
             // exist.
             EXPECT_EQ(field(log, "fromPositionName"), "S-" + s.tag);
             EXPECT_EQ(field(log, "customerName"), "Customer " + s.tag);
             EXPECT_EQ(field(log, "yardId"), s.yard);
         }},
        {"removing a trailer without spot or assignment changes only the trailer",
         "maker",
         "removeTrailer",
         by_id(&Seed::loose_trailer),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) { return std::set<std::string>{"trailers/" + s.loose_trailer}; },
         [](const Seed& s, const Outcome& o) {
             // The field was absent before the call, so it has to be written as an explicit false;
             // absent would still count as active.
             EXPECT_EQ(record("trailers/" + s.loose_trailer).fields.at("active"), Value(false));
             activity(o, "TRAILER_REMOVED", "maker");
         }},
        {"an already removed trailer", "owner", "removeTrailer", by_id(&Seed::removed_trailer), 400,
         "TR-{tag}C has already been removed."},
        {"a trailer of another organization", "admin", "removeTrailer", by_id(&Seed::trailer_b), 404,
         "This trailer was not found. Refresh Trellik and try again."},
        {"a driver may not remove trailers", "driver", "removeTrailer", by_id(&Seed::trailer), 403,
         "Only admins, makers and the System Owner can remove trailers."},
    };
    for (const auto& c : cases) run(c);
}

// Rows for adding and removing customers share this table. The name rules mirror those for trailer
// numbers: the text is trimmed, letter case is ignored, and removed or foreign records do not
// block a name.
TEST_F(FleetCalls, Customers) {
    // The prefix picks which seeded customer the name meets: "Gone " the removed one, "B customer
    // " the one in organization B, "CUSTOMER " the active one in other letters, and "New " none.
    auto named = [](const std::string& prefix) {
        return [prefix](const Seed& s) { return json::object{{"name", prefix + s.tag}}; };
    };
    auto by_id = [](std::string Seed::*member) {
        return [member](const Seed& s) { return json::object{{"customerId", s.*member}}; };
    };
    const Case cases[] = {
        {"an admin adds a customer; the name is stored trimmed",
         "admin",
         "createCustomer",
         [](const Seed& s) {
             return json::object{{"name", "  Harbor Grain " + s.tag + " "}};
         },
         200,
         "",
         {"customers", "auditLogs"},
         {},
         [](const Seed& s, const Outcome& o) {
             const Document& c = added_to(o, "customers");
             EXPECT_EQ(o.result.at("customerId").as_string(), c.id);
             EXPECT_EQ(field(c.fields, "name"), "Harbor Grain " + s.tag);
             EXPECT_EQ(c.fields.at("active"), Value(true));
             const Map& log = activity(o, "CUSTOMER_ADDED", "admin");
             EXPECT_EQ(field(log, "customerId"), c.id);
             EXPECT_EQ(field(log, "customerName"), "Harbor Grain " + s.tag);
         }},
        {"a removed customer's name can be used again",
         "owner",
         "createCustomer",
         named("Gone "),
         200,
         "",
         {"customers", "auditLogs"}},
        {"another organization's names do not count",
         "owner",
         "createCustomer",
         named("B customer "),
         200,
         "",
         {"customers", "auditLogs"}},
        {"an offered customer's name, in other letter case", "admin", "createCustomer", named("CUSTOMER "),
         409, "A customer named CUSTOMER {tag} already exists."},
        {"blank name", "admin", "createCustomer",
         [](const Seed&) {
             return json::object{{"name", "  "}};
         },
         400, "Customer name is required."},
        {"name over 100 characters", "admin", "createCustomer",
         [](const Seed&) {
             return json::object{{"name", fill(101)}};
         },
         400, "Customer name must be at most 100 characters long."},
        {"a maker may not add customers", "maker", "createCustomer", named("New "), 403,
         "Only managers can add customers."},

        {"the system owner removes a customer; its trailer and assignment keep it",
         "owner",
         "removeCustomer",
         by_id(&Seed::customer),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) { return std::set<std::string>{"customers/" + s.customer}; },
         [](const Seed& s, const Outcome& o) {
             // Copies the fields, because the document returned by record() is a temporary. The
             // name must survive removal, as the trailer's assignment still points to this
             // customer.
             Map c = record("customers/" + s.customer).fields;
             EXPECT_EQ(c.at("active"), Value(false));
             EXPECT_EQ(field(c, "name"), "Customer " + s.tag);
             const Map& log = activity(o, "CUSTOMER_REMOVED", "system_owner");
             EXPECT_EQ(field(log, "customerId"), s.customer);
             EXPECT_EQ(field(log, "customerName"), "Customer " + s.tag);
         }},
        {"an already removed customer", "admin", "removeCustomer", by_id(&Seed::removed_customer), 400,
         "Gone {tag} was already removed from customer choices."},
        {"a customer of another organization", "admin", "removeCustomer", by_id(&Seed::customer_b), 404,
         "This customer was not found. Refresh Trellik and try again."},
        {"a switcher driver may not remove customers", "switcher", "removeCustomer", by_id(&Seed::customer),
         403, "Only managers can remove customers."},
    };
    for (const auto& c : cases) run(c);
}

// Each case seeds an active yard in organization A before the call, so a yard created here is
// never the organization's first active one.
TEST_F(FleetCalls, Yards) {
    auto named = [](const std::string& prefix) {
        return [prefix](const Seed& s) {
            return json::object{{"name", prefix + s.tag}, {"address", "1 Dock Road"}};
        };
    };
    const Case cases[] = {
        {"a manager adds a yard; with an active yard it is not primary",
         "admin",
         "createYard",
         named("Harbor "),
         200,
         "",
         {"yards", "auditLogs"},
         {},
         [](const Seed& s, const Outcome& o) {
             const Document& y = added_to(o, "yards");
             EXPECT_EQ(o.result.at("yardId").as_string(), y.id);
             EXPECT_EQ(field(y.fields, "name"), "Harbor " + s.tag);
             // Follows from the active yard that seed() wrote; without it this row would not show
             // what its name says.
             EXPECT_EQ(y.fields.at("isPrimary"), Value(false));
             EXPECT_EQ(field(activity(o, "YARD_CREATED", "admin"), "yardId"), y.id);
         }},
        {"an active yard's name, in other letter case and with spaces", "owner", "createYard",
         [](const Seed& s) {
             // The spaces and capitals test both steps of the comparison: " YARD 7 " is trimmed
             // and then matches "Yard 7". The refusal shows the trimmed text in the letters that
             // were typed.
             return json::object{{"name", " YARD " + s.tag + " "}, {"address", "2"}};
         },
         409, "A yard named YARD {tag} already exists."},
        {"a removed yard's name can be used again",
         "owner",
         "createYard",
         named("Closed "),
         200,
         "",
         {"yards", "auditLogs"}},
        {"another organization's yard names do not count",
         "admin",
         "createYard",
         named("B yard "),
         200,
         "",
         {"yards", "auditLogs"}},
    };
    for (const auto& c : cases) run(c);
}

// Deleting an activity record is a move between two collections: one key vanishes from auditLogs
// and one record appears in deletedAuditLogs. The added list has no auditLogs, so the deletion may
// not log itself.
TEST_F(FleetCalls, ActivityArchive) {
    auto by_id = [](std::string Seed::*member) {
        return [member](const Seed& s) { return json::object{{"auditLogId", s.*member}}; };
    };
    auto none = [](const Seed&) { return json::object{}; };
    // The same text serves a foreign record and a foreign archive entry. The owner of B therefore
    // cannot learn that an id was archived in A, while A's own owner is told it was already
    // deleted.
    const char* not_found = "This activity record was not found. Refresh the Activity Log and try again.";
    const Case cases[] = {
        {"the system owner moves a record into the archive with who and when",
         "owner",
         "deleteAuditLog",
         by_id(&Seed::log),
         200,
         "",
         {"deletedAuditLogs"},
         [](const Seed& s) { return std::set<std::string>{"auditLogs/" + s.log}; },
         [](const Seed& s, const Outcome& o) {
             EXPECT_TRUE(record("auditLogs/" + s.log).fields.empty()) << "the record left the log";
             const Map& entry = added_to(o, "deletedAuditLogs").fields;
             EXPECT_EQ(field(entry, "originalAuditLogId"), s.log);
             EXPECT_EQ(field(entry, "organizationId"), fx->org_a());
             EXPECT_EQ(field(entry, "action"), "TRAILER_MOVED");
             EXPECT_EQ(field(entry, "actorDisplayName"), "Someone");
             EXPECT_EQ(field(entry, "toPositionName"), "S-" + s.tag);
             // Nested values and the original time must arrive unchanged, as the archive entry is
             // what remains of the record.
             EXPECT_EQ(entry.at("newValues"), Value(Map{{"name", "x"}}));
             EXPECT_EQ(entry.at("occurredAt"), Value(Timestamp{1700000000, 0}));
             EXPECT_EQ(field(entry, "deletedByDisplayName"), "A system_owner");
             EXPECT_EQ(field(entry, "deletedByEmail"), "system_owner@a.example");
             EXPECT_EQ(field(entry, "deletedByRole"), "system_owner");
             // Yields null if the value is stored as another type, so the next line also proves
             // that the time is a whole number. That assertion returns from this check before the
             // pointer is used.
             const int64_t* millis = std::get_if<int64_t>(&entry.at("deletedAtMillis").v);
             ASSERT_NE(millis, nullptr);
             // Both sides are in milliseconds, so the stored time may differ from the clock by up
             // to one minute.
             EXPECT_NEAR(double(*millis), double(now_us()) / 1000, 60000.0);
         }},
        {"a record already deleted", "owner", "deleteAuditLog", by_id(&Seed::archived_log), 400,
         "This activity record has already been deleted."},
        {"a record of another organization", "owner", "deleteAuditLog", by_id(&Seed::log_b), 404, not_found},
        {"another organization's archive tells nothing", "ownerB", "deleteAuditLog",
         by_id(&Seed::archived_log), 404, not_found},
        {"an admin may not delete activity records", "admin", "deleteAuditLog", by_id(&Seed::log), 403,
         "Only the System Owner can delete activity records."},

        {"the archive lists the organization's entries, newest deletion first",
         "owner",
         "getDeletedAuditLogs",
         none,
         200,
         "",
         {},
         {},
         [](const Seed& s, const Outcome& o) {
             const json::array& logs = o.result.at("logs").as_array();
             // Has to stop the check here, since front() on an empty array is not allowed.
             ASSERT_FALSE(logs.empty());
             const json::object& newest = logs.front().as_object();
             // The archive also holds entries from earlier cases, so finding this case's entry in
             // front shows that the order follows the deletion time.
             EXPECT_EQ(newest.at("originalAuditLogId").as_string(), s.archived_log);
             EXPECT_FALSE(newest.at("id").as_string().empty());
             // The largest possible value, so the first entry passes the comparison without a
             // special case.
             int64_t previous = INT64_MAX;
             for (const auto& log : logs) {
                 EXPECT_EQ(log.at("organizationId").as_string(), fx->org_a());
                 int64_t millis = log.at("deletedAtMillis").as_int64();
                 // Equal times are allowed, because two entries can be stamped in the same
                 // millisecond.
                 EXPECT_LE(millis, previous);
                 previous = millis;
             }
         }},
        {"an admin may not read the archive", "admin", "getDeletedAuditLogs", none, 403,
         "Only the System Owner can view deleted activity."},
    };
    for (const auto& c : cases) run(c);
}

}  // namespace
}  // namespace trellik::test
