// Switcher tasks: every task callable in every state for every kind of
// caller, the refusals of bad requests (which must write nothing), and the
// rules that tie tasks to the routes that move a trailer: the move onto the
// target closes the task in the move's own transaction, a trailer leaving
// the yard cancels it, and another trailer taking the target leaves it open.
//
// The yard of one case (names carry the case's tag):
//   Yard    P1 holds `parked` (TR-{tag}P, assigned), P2 is open, P3 holds `other`
//           (TR-{tag}O), D1 is an open dock, D2 holds `docked` (TR-{tag}D)
//   Far     F1 is open
//   `shipped` (TR-{tag}S) left under an assignment; organization B has a
//   trailer of its own.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

// Drives the task and trailer callables through the fixture's service and checks both the answer
// and what is left in the store. Each case first commits its own small yard straight to the store
// and keeps the ids in this struct, then usually adds a task in the state it needs, makes one or
// more calls, and reads the records back in new transactions. Nothing is cleaned up between cases,
// so they stay apart by their tag and their ids. Setup must be committed before the call, and for
// refusals before the snapshot they are compared with.
struct Seed {
    std::string tag;
    std::string yard, far_yard;
    std::string p1, p2, p3, d1, d2, f1;
    std::string parked, other, docked, shipped, trailer_b, assignment;
};

using Snapshot = std::map<std::string, std::string>;

class YardTasks : public CallerSuite<YardTasks> {
  protected:
    // Adds a record to the caller's open transaction and returns its id; nothing is visible to
    // other transactions until the caller commits. An empty `id` draws a random one, while a given
    // `id` lets records that point at each other be written in either order.
    static std::string put(Tx& tx, const char* collection, const std::string& org, Map fields,
                           const std::string& id = {}) {
        Document doc{collection, id.empty() ? random_id(20) : id, std::move(fields), 0, 0};
        // Set after the caller's fields are moved in, so `org` wins over any organizationId among
        // them.
        doc.fields["organizationId"] = org;
        tx.put(doc);
        return doc.id;
    }

    // Commits a new yard on each call and returns its ids. The counter makes the names differ
    // between calls: the first call has tag 1, so its spots are P1-1, P2-1 and so on, and its
    // parked trailer is TR-1P.
    static Seed seed() {
        static int counter = 0;
        Seed s;
        s.tag = std::to_string(++counter);
        const std::string& t = s.tag;
        const std::string& a = fx->org_a();
        auto tx = fx->services().store->write();
        s.yard = put(*tx, "yards", a, Map{{"name", "Yard " + t}});
        s.far_yard = put(*tx, "yards", a, Map{{"name", "Far " + t}});
        // The trailer ids are drawn before anything refers to them, because a spot names its
        // occupant and the trailer names its spot. Whichever record is written first needs the
        // other's id.
        s.parked = random_id(20);
        s.other = random_id(20);
        s.docked = random_id(20);
        s.shipped = random_id(20);
        // Writes one spot and returns its id. Without an occupant the occupiedByTrailerId field is
        // left out altogether, which is how the open spots P2, D1 and F1 are made.
        auto spot = [&](const std::string& yard, std::string name, const char* type,
                        const std::string& occupant = {}) {
            Map fields{{"yardId", yard}, {"name", name}, {"type", type}};
            if (!occupant.empty()) fields["occupiedByTrailerId"] = occupant;
            return put(*tx, "yardPositions", a, std::move(fields));
        };
        s.p1 = spot(s.yard, "P1-" + t, "parking", s.parked);
        s.p2 = spot(s.yard, "P2-" + t, "parking");
        s.p3 = spot(s.yard, "P3-" + t, "parking", s.other);
        s.d1 = spot(s.yard, "D1-" + t, "dock");
        s.d2 = spot(s.yard, "D2-" + t, "dock", s.docked);
        s.f1 = spot(s.far_yard, "F1-" + t, "parking");
        // Takes the id instead of returning one, since the spots above already refer to it. The
        // unit number and status are set here for each trailer; what differs, the place and the
        // assignment, comes in through `fields`.
        auto trailer = [&](const std::string& id, const char* suffix, Map fields) {
            fields["unitNumber"] = "TR-" + t + suffix;
            fields["status"] = "loaded";
            put(*tx, "trailers", a, std::move(fields), id);
        };
        // Written before the trailer because its id goes into the trailer's activeAssignmentId.
        // The null shippedAt marks an assigned trailer that is still in the yard, in contrast to
        // the shipped one below.
        s.assignment = put(*tx, "trailerAssignments", a,
                           Map{{"trailerId", s.parked}, {"status", "active"}, {"shippedAt", Null{}}});
        trailer(s.parked, "P", Map{{"positionId", s.p1}, {"activeAssignmentId", s.assignment}});
        trailer(s.other, "O", Map{{"positionId", s.p3}});
        trailer(s.docked, "D", Map{{"positionId", s.d2}});
        // The same active status as the parked trailer's assignment, but with shippedAt set. The
        // trailer keeps a yardId and has no positionId, and a request to move it must be refused
        // as having left the yard.
        std::string gone =
            put(*tx, "trailerAssignments", a,
                Map{{"trailerId", s.shipped}, {"status", "active"}, {"shippedAt", Timestamp{1700000000, 0}}});
        trailer(s.shipped, "S", Map{{"yardId", s.yard}, {"activeAssignmentId", gone}});
        s.trailer_b = put(*tx, "trailers", fx->org_b(), Map{{"unitNumber", "TR-" + t + "B"}});
        // The helpers and the calls under test use transactions of their own, so the yard has to
        // be committed before the ids are handed out.
        tx->commit();
        return s;
    }

    // A task written straight to the store, in any state.
    static std::string task(const Seed& s, const std::string& status, const Map& extra = {}) {
        // Bypasses createYardTask and its checks, so a case can start from a closed state, or give
        // one trailer several tasks. The default is a normal-priority move of the parked trailer
        // to P2.
        auto tx = fx->services().store->write();
        Map fields{
            {"kind", "move"},       {"trailerId", s.parked}, {"trailerUnitNumber", "TR-" + s.tag + "P"},
            {"yardId", s.yard},     {"toPositionId", s.p2},  {"toPositionName", "P2-" + s.tag},
            {"priority", "normal"}, {"status", status},      {"note", ""}};
        // A started task needs its starter, as the refusals tell "started by you" from "started
        // by" a name. The caller named "switcher" is signed in as the user switcher_driver, so to
        // that caller this is their own task.
        if (status == "started") {
            fields["startedByUserId"] = fx->user("switcher_driver").uid;
            fields["startedByName"] = "A switcher_driver";
        }
        // Applied last, so a case can replace any default, also with null. Only the keys given
        // change: replacing trailerId alone leaves the unit number, yard and target of the parked
        // trailer in place.
        for (auto& [k, v] : extra) fields[k] = v;
        std::string id = put(*tx, "yardTasks", fx->org_a(), std::move(fields));
        tx->commit();
        return id;
    }

    // Maps "collection/id" to the record's stored JSON for both organizations. Comparing two
    // snapshots therefore finds added, removed and altered records, but only in the five
    // collections listed; a callable that writes to another one needs that collection added here.
    static Snapshot snapshot() {
        Snapshot out;
        auto tx = fx->services().store->read();
        for (const char* collection :
             {"trailers", "trailerAssignments", "yardPositions", "yardTasks", "auditLogs"}) {
            for (const auto& org : {fx->org_a(), fx->org_b()}) {
                tx->query_org(collection, org, [&](RawDocument&& raw) {
                    out[std::string(collection) + "/" + raw.id] = raw.fields_json;
                });
            }
        }
        return out;
    }

    // Reads in a new transaction, so it sees what the last call committed. A record that does not
    // exist gives an empty map, not an error.
    static Map fields(const char* collection, const std::string& id) {
        auto doc = fx->services().store->read()->get(collection, id);
        return doc ? doc->fields : Map{};
    }

    // The activity records of `action` naming the task.
    static std::vector<Map> activity(std::string_view action, const std::string& task_id) {
        std::vector<Map> out;
        // Goes through the whole log of organization A, which keeps growing as cases run. The task
        // id is what limits the result to the current case, so counts of exactly one or zero hold
        // however many cases ran before.
        for (auto& log : fx->services().store->read()->query_org_documents("auditLogs", fx->org_a())) {
            if (text_field(log.fields, "action") == action && text_field(log.fields, "taskId") == task_id)
                out.push_back(log.fields);
        }
        return out;
    }

    // Makes the call with the token of the caller named `who`; the names are the ones listed in
    // the table of callers below.
    static HttpResponse call(const char* who, const char* name, json::object data) {
        return fx->call(name, std::move(data), tokens()[who]);
    }

    // Returns the error's message, or an empty string when the body is not an object or has no
    // error. A call that wrongly succeeds then fails the comparison of messages instead of
    // throwing.
    static std::string message(const HttpResponse& r) {
        json::value body = body_json(r);
        if (!body.is_object() || !body.as_object().contains("error")) return {};
        return std::string(body.at("error").at("message").as_string());
    }
};

// Fills in the case's tag wherever the text has the placeholder: with tag 12, "P2-{tag} is not a
// dock door." becomes "P2-12 is not a dock door." The 5 is the placeholder's length. The search
// starts over after each replacement and ends because a tag is only digits.
std::string tagged(std::string text, const std::string& tag) {
    for (auto at = text.find("{tag}"); at != std::string::npos; at = text.find("{tag}"))
        text.replace(at, 5, tag);
    return text;
}

// Every callable on a task in every state, for every caller. The callers'
// columns: admin, owner, maker, switcher, driver, ownerB, owner without a
// device session. A started task was started by the switcher.
TEST_F(YardTasks, EveryCallableInEveryStateForEveryCaller) {
    // The position here is the index into each row's `expected`, so adding or moving a caller
    // means changing all the rows the same way.
    constexpr std::array<const char*, 7> callers = {"admin",  "owner",  "maker",           "switcher",
                                                    "driver", "ownerB", "owner-no-session"};
    // One callable on a task in one state, with the status code for each caller. `after` is read
    // only when a call returned 200, so rows that nobody succeeds in leave it blank.
    struct Row {
        const char* callable;
        const char* status;
        std::array<int, 7> expected;
        const char* after;  // the task's status after a success
    };
    // Open tasks can be started, and open or started ones declined or cancelled; a caller with the
    // right to act gets 400 in the other states. Callers without it get 403 whatever the state, so
    // the right is judged ahead of the state. The owner of organization B gets 403 for start and
    // decline, as owners may not do these at all, but 404 for cancel, which owners may do, because
    // the task is not in their organization.
    const Row rows[] = {
        {"startYardTask", "open", {200, 403, 403, 200, 403, 403, 403}, "started"},
        {"startYardTask", "started", {400, 403, 403, 400, 403, 403, 403}, ""},
        {"startYardTask", "done", {400, 403, 403, 400, 403, 403, 403}, ""},
        {"startYardTask", "declined", {400, 403, 403, 400, 403, 403, 403}, ""},
        {"startYardTask", "cancelled", {400, 403, 403, 400, 403, 403, 403}, ""},
        {"declineYardTask", "open", {200, 403, 403, 200, 403, 403, 403}, "declined"},
        {"declineYardTask", "started", {200, 403, 403, 200, 403, 403, 403}, "declined"},
        {"declineYardTask", "done", {400, 403, 403, 400, 403, 403, 403}, ""},
        {"declineYardTask", "declined", {400, 403, 403, 400, 403, 403, 403}, ""},
        {"declineYardTask", "cancelled", {400, 403, 403, 400, 403, 403, 403}, ""},
        {"cancelYardTask", "open", {200, 200, 403, 403, 403, 404, 403}, "cancelled"},
        {"cancelYardTask", "started", {200, 200, 403, 403, 403, 404, 403}, "cancelled"},
        {"cancelYardTask", "done", {400, 400, 403, 403, 403, 404, 403}, ""},
        {"cancelYardTask", "declined", {400, 400, 403, 403, 403, 404, 403}, ""},
        {"cancelYardTask", "cancelled", {400, 400, 403, 403, 403, 404, 403}, ""},
    };
    // Keyed by the state a successful call leaves, to find the activity record it must have
    // written.
    const std::map<std::string, std::string> action = {
        {"started", "TASK_STARTED"}, {"declined", "TASK_DECLINED"}, {"cancelled", "TASK_CANCELLED"}};
    for (const auto& row : rows) {
        for (size_t i = 0; i < callers.size(); ++i) {
            SCOPED_TRACE(std::string(row.callable) + " on " + row.status + " by " + callers[i]);
            // A new yard and task for each of the 105 combinations of 15 rows and 7 callers,
            // because a successful call changes the task and would spoil the state for the next
            // caller.
            Seed s = seed();
            std::string id = task(s, row.status);
            Snapshot before = snapshot();
            json::object request{{"taskId", id}};
            // Declining requires a reason. Without one the 400 could come from the missing reason,
            // and the row would no longer test the task's state.
            if (std::string_view(row.callable) == "declineYardTask") request["reason"] = "Tractor broke down";
            auto r = call(callers[i], row.callable, request);
            EXPECT_EQ(r.status, row.expected[i]) << r.body;
            // Branches on the actual status, not the expected one, so a call that is refused
            // unexpectedly is still checked for having written nothing.
            if (r.status != 200) {
                EXPECT_EQ(snapshot(), before) << "a refused call changed records";
                continue;
            }
            Map t = fields("yardTasks", id);
            EXPECT_EQ(text_field(t, "status"), row.after);
            auto logs = activity(action.at(row.after), id);
            // Must stop the test on failure, since the lines below index the first record.
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(text_field(logs[0], "trailerUnitNumber"), "TR-" + s.tag + "P");
            EXPECT_EQ(text_field(logs[0], "toPositionName"), "P2-" + s.tag);
            EXPECT_EQ(text_field(logs[0], "yardId"), s.yard);
        }
    }
}

TEST_F(YardTasks, RefusalsSayWhyAndWriteNothing) {
    // `request` is a function because the ids it needs exist only once the case's yard is seeded.
    // It may also write a task of its own, which several cases below do.
    struct Case {
        const char* name;
        const char* caller;
        const char* callable;
        std::function<json::object(const Seed&)> request;
        int status;
        std::string message;  // "{tag}" replaced
    };
    // Builds the request function for createYardTask from pointers to members of Seed, which pick
    // the trailer and the target once the yard is known. A null `to` leaves toPositionId out of
    // the request.
    auto create = [](std::string Seed::*trailer, const char* kind, std::string Seed::*to,
                     const json::object& extra = {}) {
        // Captures by copy, as the function runs long after `create` has returned and its
        // parameters are gone.
        return [=](const Seed& s) {
            json::object o = extra;
            o["trailerId"] = s.*trailer;
            o["kind"] = kind;
            o["priority"] = "normal";
            if (to) o["toPositionId"] = s.*to;
            return o;
        };
    };
    const Case cases[] = {
        {"a switcher may not request", "switcher", "createYardTask", create(&Seed::parked, "move", &Seed::p2),
         403, "Only managers can request moves."},
        {"no device session", "owner-no-session", "createYardTask", create(&Seed::parked, "move", &Seed::p2),
         403, "Device access could not be verified. Open Trellik again on an approved device."},
        {"another organization's trailer", "admin", "createYardTask",
         create(&Seed::trailer_b, "move", &Seed::p2), 404,
         "This trailer was not found. Refresh Trellik and try again."},
        {"a shipped-out trailer", "admin", "createYardTask", create(&Seed::shipped, "move", &Seed::p2), 400,
         "TR-{tag}S has left the yard. Return / Check In the trailer before requesting a move."},
        {"a spot of another yard", "admin", "createYardTask", create(&Seed::parked, "move", &Seed::f1), 400,
         "F1-{tag} is in another yard. Choose a spot in Yard {tag}."},
        {"to the door, a parking spot", "admin", "createYardTask",
         create(&Seed::parked, "spot_at_door", &Seed::p2), 400,
         "P2-{tag} is not a dock door. Choose a dock door."},
        {"the trailer's own spot", "admin", "createYardTask", create(&Seed::parked, "move", &Seed::p1), 400,
         "TR-{tag}P is already on P1-{tag}."},
        {"a taken spot", "admin", "createYardTask", create(&Seed::parked, "move", &Seed::p3), 409,
         "P3-{tag} is already taken. Choose an open spot."},
        {"a move without a target", "admin", "createYardTask", create(&Seed::parked, "move", nullptr), 400,
         "Choose the target spot on the map."},
        {"a pull from the door of a parked trailer", "admin", "createYardTask",
         create(&Seed::parked, "pull_from_door", nullptr), 400,
         "TR-{tag}P is not at a dock door. Choose Move instead."},
        {"a pull from the door with a target", "admin", "createYardTask",
         create(&Seed::docked, "pull_from_door", &Seed::p2), 400,
         "A pull from the door goes to any open parking spot: choose no target."},
        {"an unknown kind", "admin", "createYardTask", create(&Seed::parked, "tow", &Seed::p2), 400,
         "Task kind must be \"move\", \"spot_at_door\" or \"pull_from_door\"."},
        {"an unknown switcher", "admin", "createYardTask",
         create(&Seed::parked, "move", &Seed::p2, {{"assignedToUserId", "nobody"}}), 404,
         "The selected switcher is no longer available. Choose another switcher or none."},
        {"a switcher of another role", "admin", "createYardTask",
         [](const Seed& s) {
             // This user exists but has another role, and the answer must be the same 404 as for
             // an id that does not exist.
             return json::object{{"trailerId", s.parked},
                                 {"kind", "move"},
                                 {"toPositionId", s.p2},
                                 {"priority", "normal"},
                                 {"assignedToUserId", fx->user("maker").uid}};
         },
         404, "The selected switcher is no longer available. Choose another switcher or none."},
        {"a trailer that already has a task", "admin", "createYardTask",
         [](const Seed& s) {
             // The existing task is written while the request is being built. The new request is
             // otherwise valid, so only that task can be the cause of the refusal.
             task(s, "open");
             return json::object{
                 {"trailerId", s.parked}, {"kind", "move"}, {"toPositionId", s.p2}, {"priority", "urgent"}};
         },
         400, "TR-{tag}P already has an open task. Cancel that task before requesting another."},
        {"declined without a reason", "switcher", "declineYardTask",
         [](const Seed& s) {
             // Three spaces: a reason of blanks alone must count as no reason.
             return json::object{{"taskId", task(s, "open")}, {"reason", "   "}};
         },
         400, "Reason is required."},
        {"started twice", "switcher", "startYardTask",
         [](const Seed& s) {
             return json::object{{"taskId", task(s, "started")}};
         },
         400, "This task was already started by you."},
        {"started by someone else", "admin", "startYardTask",
         [](const Seed& s) {
             return json::object{{"taskId", task(s, "started")}};
         },
         400, "This task was already started by A switcher_driver."},
        {"another switcher's task", "switcher", "startYardTask",
         [](const Seed& s) {
             // The task is open and the caller is a switcher, so the only obstacle is that it is
             // assigned to another user. The message takes the name from the task's
             // assignedToName.
             return json::object{
                 {"taskId",
                  task(s, "open", Map{{"assignedToUserId", "someone"}, {"assignedToName", "Sam"}})}};
         },
         403, "This task is for Sam."},
        {"an unknown task", "admin", "cancelYardTask",
         [](const Seed&) {
             return json::object{{"taskId", "nope"}};
         },
         404, "This task was not found. Refresh Trellik and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seed s = seed();
        // Has to come before the snapshot, because building the request may write a task, which
        // would otherwise be taken for a change made by the refused call.
        json::object request = c.request(s);
        Snapshot before = snapshot();
        auto r = call(c.caller, c.callable, request);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(message(r), tagged(c.message, s.tag));
        EXPECT_EQ(snapshot(), before) << "a refused call changed records";
    }
}

TEST_F(YardTasks, CreateRecordsTheTaskAndItsActivity) {
    Seed s = seed();
    // The request gives neither the yard nor the spot the trailer stands on; the checks below
    // expect the yard of the trailer and P1, its current spot. The blanks around the note must be
    // trimmed, while those inside it stay.
    auto r = call("admin", "createYardTask",
                  {{"trailerId", s.parked},
                   {"kind", "spot_at_door"},
                   {"toPositionId", s.d1},
                   {"priority", "urgent"},
                   {"assignedToUserId", fx->user("switcher_driver").uid},
                   {"note", "  Reefer, door 1  "}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string id(body_json(r).at("result").at("taskId").as_string());
    Map t = fields("yardTasks", id);
    EXPECT_EQ(text_field(t, "organizationId"), fx->org_a());
    EXPECT_EQ(text_field(t, "status"), "open");
    EXPECT_EQ(text_field(t, "kind"), "spot_at_door");
    EXPECT_EQ(text_field(t, "yardId"), s.yard);
    EXPECT_EQ(text_field(t, "fromPositionName"), "P1-" + s.tag);
    EXPECT_EQ(text_field(t, "toPositionName"), "D1-" + s.tag);
    EXPECT_EQ(text_field(t, "assignedToName"), "A switcher_driver");
    EXPECT_EQ(text_field(t, "note"), "Reefer, door 1");
    // Checks that the time is stored as a timestamp, not as text or a number; its value is not
    // compared.
    EXPECT_TRUE(std::holds_alternative<Timestamp>(t.at("createdAt").v));
    auto logs = activity("TASK_CREATED", id);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(text_field(logs[0], "actorRole"), "admin");
    EXPECT_EQ(text_field(logs[0], "priority"), "urgent");
    EXPECT_EQ(text_field(logs[0], "assignedToName"), "A switcher_driver");
}

TEST_F(YardTasks, LandingOnTheTargetClosesTheTaskInTheMove) {
    // `target` is what the task asks for and `destination` is where the trailer is actually put.
    // `status_after` is "done" if the two agree, and "open" stands for a task left as it was.
    struct Case {
        const char* name;
        const char* kind;
        std::string Seed::*trailer;
        std::string Seed::*target;       // null for a pull from the door
        std::string Seed::*destination;  // where the move puts the trailer
        const char* status_after;
    };
    // A pull from the door has no target, so the type of the spot decides: landing on P2, a
    // parking spot, closes the task, while landing on D1, another dock, does not.
    const Case cases[] = {
        {"a move onto the target", "move", &Seed::parked, &Seed::p2, &Seed::p2, "done"},
        {"a move elsewhere leaves it open", "move", &Seed::parked, &Seed::p2, &Seed::d1, "open"},
        {"a door task onto its door", "spot_at_door", &Seed::parked, &Seed::d1, &Seed::d1, "done"},
        {"a pull from the door onto a parking spot", "pull_from_door", &Seed::docked, nullptr, &Seed::p2,
         "done"},
        {"a pull from the door onto another door", "pull_from_door", &Seed::docked, nullptr, &Seed::d1,
         "open"},
    };
    for (const auto& c : cases) {
        for (const char* state : {"open", "started"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + state);
            Seed s = seed();
            Map extra{{"kind", c.kind}, {"trailerId", s.*c.trailer}};
            // The null has to be written explicitly for a pull from the door, because the default
            // task would otherwise keep P2 as its target.
            if (c.target)
                extra["toPositionId"] = s.*c.target;
            else
                extra["toPositionId"] = Null{};
            std::string id = task(s, state, extra);
            auto r = call("switcher", "moveTrailer",
                          {{"trailerId", s.*c.trailer}, {"newPositionId", s.*c.destination}});
            ASSERT_EQ(r.status, 200) << r.body;
            Map t = fields("yardTasks", id);
            // A task that is not closed keeps the state it started in, so for a started task the
            // table's "open" means "started".
            std::string expected = std::string(c.status_after) == "done" ? "done" : state;
            EXPECT_EQ(text_field(t, "status"), expected);
            EXPECT_EQ(activity("TASK_DONE", id).size(), expected == "done" ? 1u : 0u);
            if (expected == "done") {
                EXPECT_EQ(text_field(t, "doneByUserId"), fx->user("switcher_driver").uid);
                EXPECT_EQ(text_field(t, "doneAtPositionId"), s.*c.destination);
                // The move's own record and the task's carry one time: one transaction.
                auto moved = fx->services().store->read()->query_org_documents("auditLogs", fx->org_a());
                Value move_time, done_time;
                // The log also holds the moves of earlier cases. The trailer's id belongs to this
                // seed alone, and this case moves the trailer once, so the times found are those
                // of this move.
                for (auto& log : moved) {
                    if (text_field(log.fields, "trailerId") != s.*c.trailer) continue;
                    if (text_field(log.fields, "action") == "TRAILER_MOVED")
                        move_time = log.fields.at("occurredAt");
                    if (text_field(log.fields, "action") == "TASK_DONE")
                        done_time = log.fields.at("occurredAt");
                }
                // Without the null check, two records that were never found would leave both times
                // unset, and these could pass as equal.
                EXPECT_TRUE(!move_time.is_null() && move_time == done_time);
            }
        }
    }
}

// The task's target is set to P3, which the other trailer holds, so the move does aim at the
// target but is refused with 409. The task must stay started and gain no activity record: closing
// it depends on the move succeeding, not on the request naming the right spot.
TEST_F(YardTasks, ARefusedMoveLeavesTheTaskOpen) {
    Seed s = seed();
    std::string id = task(s, "started", Map{{"toPositionId", s.p3}});
    auto r = call("switcher", "moveTrailer", {{"trailerId", s.parked}, {"newPositionId", s.p3}});
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(text_field(fields("yardTasks", id), "status"), "started");
    EXPECT_TRUE(activity("TASK_DONE", id).empty());
}

TEST_F(YardTasks, ATakenTargetLeavesTheTaskOpen) {
    Seed s = seed();
    std::string id = task(s, "open");
    // Another trailer lands on the target: the task stays open (the page shows it blocked).
    auto r = call("switcher", "moveTrailer", {{"trailerId", s.other}, {"newPositionId", s.p2}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(text_field(fields("yardTasks", id), "status"), "open");
    EXPECT_TRUE(activity("TASK_DONE", id).empty());
    // Once the spot is free again the task's own move closes it.
    ASSERT_EQ(call("switcher", "moveTrailer", {{"trailerId", s.other}, {"newPositionId", s.p3}}).status, 200);
    // P2 is free only because the other trailer went back to P3 just before; in the opposite order
    // this move would meet a taken spot.
    ASSERT_EQ(call("switcher", "moveTrailer", {{"trailerId", s.parked}, {"newPositionId", s.p2}}).status,
              200);
    EXPECT_EQ(text_field(fields("yardTasks", id), "status"), "done");
}

TEST_F(YardTasks, LeavingTheYardCancelsTheTask) {
    // `reason` is the cancelReason expected on the task, and also the reason in its activity
    // record.
    struct Case {
        const char* name;
        const char* callable;
        std::function<json::object(const Seed&)> request;
        const char* reason;
    };
    const Case cases[] = {
        {"shipped out", "shipTrailer",
         [](const Seed& s) {
             return json::object{{"trailerId", s.parked}};
         },
         "shipped_out"},
        {"transferred", "transferTrailer",
         [](const Seed& s) {
             return json::object{{"trailerId", s.parked}, {"toYardId", s.far_yard}};
         },
         "transferred"},
        {"removed", "removeTrailer",
         [](const Seed& s) {
             return json::object{{"trailerId", s.parked}};
         },
         "removed"},
    };
    for (const auto& c : cases) {
        for (const char* state : {"open", "started"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + state);
            Seed s = seed();
            std::string id = task(s, state);
            // A second task of the same trailer, already closed. It shows that leaving the yard
            // cancels the unfinished task only, not everything that names the trailer.
            std::string done = task(s, "done");
            auto r = call("admin", c.callable, c.request(s));
            ASSERT_EQ(r.status, 200) << r.body;
            Map t = fields("yardTasks", id);
            EXPECT_EQ(text_field(t, "status"), "cancelled");
            EXPECT_EQ(text_field(t, "cancelReason"), c.reason);
            auto logs = activity("TASK_CANCELLED", id);
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(text_field(logs[0], "reason"), c.reason);
            EXPECT_EQ(text_field(fields("yardTasks", done), "status"), "done")
                << "a closed task stays as it was";
        }
    }
}

TEST_F(YardTasks, AssignAndLeaveCancelsTheTask) {
    Seed s = seed();
    {
        // The parked trailer's seeded assignment would refuse another: a fresh trailer on P2.
        auto tx = fx->services().store->write();
        // Starts from the spot's stored fields, so that writing the record back keeps its name,
        // type, yard and organization and adds just the occupant.
        Document p2{"yardPositions", s.p2, fields("yardPositions", s.p2), 0, 0};
        p2.fields["occupiedByTrailerId"] = "fresh" + s.tag;
        tx->put(p2);
        // The other half of the link: the spot names the trailer and the trailer names the spot,
        // as in the seeded yard. Both are committed together.
        put(*tx, "trailers", fx->org_a(), Map{{"unitNumber", "TR-" + s.tag + "F"}, {"positionId", s.p2}},
            "fresh" + s.tag);
        tx->commit();
    }
    // The trailer stands on P2, the default target, so the task is pointed at D1 instead.
    std::string id = task(s, "open", Map{{"trailerId", "fresh" + s.tag}, {"toPositionId", s.d1}});
    auto customer = call("owner", "createCustomer", {{"name", "Customer " + s.tag}});
    ASSERT_EQ(customer.status, 200) << customer.body;
    // With leaveYard set, one call both assigns the trailer and sends it out. The task must end as
    // it does for shipTrailer, cancelled with the reason "shipped_out".
    auto r = call("admin", "assignTrailer",
                  {{"trailerId", "fresh" + s.tag},
                   {"customerId", body_json(customer).at("result").at("customerId")},
                   {"driverId", fx->user("driver").uid},
                   {"loadStatus", "loaded"},
                   {"leaveYard", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(text_field(fields("yardTasks", id), "status"), "cancelled");
    EXPECT_EQ(text_field(fields("yardTasks", id), "cancelReason"), "shipped_out");
}

}  // namespace
}  // namespace trellik::test
