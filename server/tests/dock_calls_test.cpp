// The dock schedule: the slot rules as plain functions, the four slot
// callables as scenario tables (every refusal leaves every record as it
// was), the status carried along by the moves and the gate, and bookings
// racing for one door.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calls/dock_slots.hpp"
#include "calls/dock_status.hpp"
#include "fixture.hpp"
#include "tools/clock.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;
using dock::SlotEvent;

// Slot times in these tests are in milliseconds, while now_us and Timestamp::from_us work in
// microseconds, hence the factors of 1000 further down.
constexpr int64_t kHour = 60 * dock::kMinuteMs;
constexpr int64_t kQuarter = dock::kStepMs;

// Spans are half open: the end instant already belongs to the next slot, so touching spans do not
// overlap. Touching and containing are tried with the arguments both ways round, because the
// answer must not depend on their order.
TEST(DockRules, Overlap) {
    const int64_t d = 1'800'000'000'000 / kQuarter * kQuarter;  // a quarter hour, days from now
    const struct {
        const char* name;
        dock::Span a, b;
        bool overlap;
    } cases[] = {
        {"touching: one ends when the other starts", {d, d + kHour}, {d + kHour, d + 2 * kHour}, false},
        {"touching the other way", {d + kHour, d + 2 * kHour}, {d, d + kHour}, false},
        {"a minute of overlap", {d, d + kHour}, {d + kHour - dock::kMinuteMs, d + 2 * kHour}, true},
        {"contained", {d, d + 4 * kHour}, {d + kHour, d + 2 * kHour}, true},
        {"containing", {d + kHour, d + 2 * kHour}, {d, d + 4 * kHour}, true},
        {"equal", {d, d + kHour}, {d, d + kHour}, true},
        {"across midnight into the next day's first slot",
         {d + 23 * kHour, d + 25 * kHour},
         {d + 24 * kHour, d + 24 * kHour + kQuarter},
         true},
        {"apart", {d, d + kHour}, {d + 3 * kHour, d + 4 * kHour}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(dock::overlaps(c.a, c.b), c.overlap) << c.name;
}

// The expected texts also fix which rule answers first. The end at INT64_MAX is off the quarter
// hour and far over 24 hours, yet must be reported as not valid. A length of exactly 24 hours is
// fine, and one quarter more is refused.
TEST(DockRules, SlotTimes) {
    // A fixed time instead of the clock, so the past and horizon cases give the same result on
    // every run.
    const int64_t now = 1'800'000'000'000;
    // The division drops the part of the quarter already gone, then four quarters are added, so q
    // is on the quarter hour and between 45 minutes and an hour after now, or exactly an hour when
    // now is itself on it.
    const int64_t q = (now / kQuarter + 4) * kQuarter;  // the quarter hour an hour or so ahead
    const struct {
        int64_t starts, ends;
        const char* problem;  // nullptr: fine
    } cases[] = {
        {q, q + kQuarter, nullptr},
        {q, q + 24 * kHour, nullptr},
        {q - 2 * kHour, q, nullptr},  // started before now, still running
        {q, q - kQuarter, "The slot must end after it starts."},
        {q, q, "The slot must end after it starts."},
        {q + dock::kMinuteMs, q + kHour, "Slot times must be on the quarter hour (:00, :15, :30 or :45)."},
        {q, q + kHour + 1, "Slot times must be on the quarter hour (:00, :15, :30 or :45)."},
        {q, q + 24 * kHour + kQuarter, "A slot can be at most 24 hours long."},
        {q - 24 * kHour, q - 23 * kHour, "That time has already passed. Choose a slot that has not ended."},
        {q + dock::kHorizonMs + kHour, q + dock::kHorizonMs + 2 * kHour,
         "A slot can be booked at most a year ahead."},
        {-kQuarter, q, "The slot's times are not valid."},
        {q, INT64_MAX, "The slot's times are not valid."},
    };
    for (const auto& c : cases) {
        // An empty result means that the times are acceptable; "fine" stands for it on both sides,
        // so a single comparison covers accepted and refused rows.
        auto problem = dock::slot_time_problem(c.starts, c.ends, now);
        EXPECT_EQ(problem.value_or("fine"), c.problem ? c.problem : "fine") << c.starts << " to " << c.ends;
    }
}

TEST(DockRules, StatusFlow) {
    // Marks the rows where the event is not allowed in that status, for which next_status returns
    // no value.
    const char* none = nullptr;
    const struct {
        const char* from;
        SlotEvent event;
        const char* to;
    } cases[] = {
        {"booked", SlotEvent::CheckedIn, "arrived"},
        {"arrived", SlotEvent::CheckedIn, none},
        {"booked", SlotEvent::Landed, "at_door"},
        {"arrived", SlotEvent::Landed, "at_door"},
        {"done", SlotEvent::Landed, none},
        {"cancelled", SlotEvent::Landed, none},
        {"at_door", SlotEvent::LeftDoor, "done"},
        {"arrived", SlotEvent::LeftDoor, none},
        {"booked", SlotEvent::Changed, "booked"},
        {"arrived", SlotEvent::Changed, "arrived"},
        {"at_door", SlotEvent::Changed, none},
        {"booked", SlotEvent::Cancelled, "cancelled"},
        {"arrived", SlotEvent::Cancelled, "cancelled"},
        {"done", SlotEvent::Cancelled, none},
        {"booked", SlotEvent::NoShow, "no_show"},
        {"arrived", SlotEvent::NoShow, none},
        {"no_show", SlotEvent::NoShow, none},
    };
    for (const auto& c : cases) {
        // Landed is accepted from booked as well as from arrived, so a trailer may reach its door
        // without a check-in at the gate. A no-show is possible from booked alone, and a slot at
        // the door can no longer be changed.
        auto to = dock::next_status(c.from, c.event);
        EXPECT_EQ(to.value_or("-"), c.to ? c.to : "-") << c.from << " on event " << int(c.event);
    }
    // The limit is strict: at exactly one hour past the start the slot is not late, one
    // millisecond more and it is. Being late applies to a slot still booked, not to one that has
    // arrived.
    const int64_t start = 1'800'000'000'000;
    EXPECT_FALSE(dock::is_late("booked", start, start + kHour)) << "an hour past is not yet late";
    EXPECT_TRUE(dock::is_late("booked", start, start + kHour + 1));
    EXPECT_FALSE(dock::is_late("arrived", start, start + 5 * kHour)) << "an arrival is never late";
    // A finished slot keeps holding its time on the door; cancelling or a no-show gives the time
    // back.
    for (const char* status : {"booked", "arrived", "at_door", "done"}) EXPECT_TRUE(dock::holds_door(status));
    for (const char* status : {"cancelled", "no_show"}) EXPECT_FALSE(dock::holds_door(status));
}

// The document ids of one set of test records. The tag is the exception: it is the number worked
// into names, unit numbers and references, which tells the records of one seed from those of
// another in the same store.
struct Seed {
    std::string tag;
    std::string yard, other_yard, yard_b;
    std::string d1, d2, d3, s1, s3, o1, door_b;
    std::string customer, gone_customer, customer_b;
    std::string trailer, parked, trailer_b;
    std::string late_slot, arrived_slot;
};

using Snapshot = std::map<std::string, std::string>;

// The helpers are static and work on the shared fixture, whose store keeps what earlier seeds
// wrote. Tests therefore begin with a seed of their own and check ids, not totals for the
// organization.
class DockCalls : public CallerSuite<DockCalls> {
  protected:
    // A yard with docks D1, D2, D3 and parking S1 (holding `parked`) and S3, another
    // yard with dock O1, organization B with a dock; a late booked slot and an
    // arrived one on D2.
    static Seed seed() {
        // Counts up over the whole test process, so two seeds never share a tag, even within the
        // loop of a single test.
        static int counter = 0;
        Seed s;
        s.tag = std::to_string(++counter);
        const std::string& t = s.tag;
        // All seed records go through this one transaction, which is committed at the end, before
        // a test makes its first call.
        auto tx = fx->services().store->write();
        // Stores a document under the given id, or a random one if it is empty, and returns the id
        // so that later records can refer to it. The organization is set here, so the callers
        // leave it out of their fields.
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
        s.yard_b = put("yards", b, Map{{"name", "B yard " + t}});
        // S1 names the trailer standing on it and the trailer names S1 as its position, so one of
        // the two ids must exist before either record. The trailer is stored under this id further
        // down.
        s.parked = random_id(20);
        // An empty occupant leaves occupiedByTrailerId out altogether instead of storing an empty
        // string.
        auto spot = [&](const std::string& org, const std::string& yard, std::string name, const char* type,
                        const std::string& occupant = {}) {
            Map fields{{"yardId", yard}, {"name", name}, {"type", type}};
            if (!occupant.empty()) fields["occupiedByTrailerId"] = occupant;
            return put("yardPositions", org, std::move(fields));
        };
        s.d1 = spot(a, s.yard, "D1-" + t, "dock");
        s.d2 = spot(a, s.yard, "D2-" + t, "dock");
        s.s1 = spot(a, s.yard, "S1-" + t, "parking", s.parked);
        s.s3 = spot(a, s.yard, "S3-" + t, "parking");
        s.d3 = spot(a, s.yard, "D3-" + t, "dock");
        s.o1 = spot(a, s.other_yard, "O1-" + t, "dock");
        s.door_b = spot(b, s.yard_b, "B1-" + t, "dock");
        s.customer = put("customers", a, Map{{"name", "Customer " + t}, {"active", true}});
        // Still in the store but not active, which bookDockSlot must answer in the same way as a
        // customer id that does not exist.
        s.gone_customer = put("customers", a, Map{{"name", "Gone " + t}, {"active", false}});
        s.customer_b = put("customers", b, Map{{"name", "B customer " + t}, {"active", true}});
        // In the yard but on no position, which makes it the loose trailer that the booking and
        // move tests use.
        s.trailer = put("trailers", a, Map{{"unitNumber", "TR-" + t + "L"}, {"yardId", s.yard}});
        put("trailers", a, Map{{"unitNumber", "TR-" + t + "P"}, {"positionId", s.s1}}, s.parked);
        s.trailer_b = put("trailers", b, Map{{"unitNumber", "TR-" + t + "B"}, {"yardId", s.yard_b}});
        // Rounds the clock down to the quarter hour, in milliseconds. At 10:07 this is 10:00, so
        // the late slot runs from 8:00 to 11:00 and the arrived one from 20:00 to 21:00.
        const int64_t now_q = now_us() / 1000 / kQuarter * kQuarter;
        // Writes a slot straight to the store, because bookDockSlot makes slots that are booked,
        // not ones already arrived. The position name is fixed to D2, so the door passed in has to
        // be that one.
        auto slot = [&](const std::string& door, int64_t starts, int64_t ends, const char* status) {
            Document doc{"dockAppointments", random_id(20),
                         Map{{"yardId", s.yard},
                             {"positionId", door},
                             {"positionName", "D2-" + t},
                             {"startsAt", Timestamp::from_us(starts * 1000)},
                             {"endsAt", Timestamp::from_us(ends * 1000)},
                             {"direction", "inbound"},
                             {"carrierName", "Late Haul " + t},
                             {"reference", "BOL-" + t},
                             {"organizationId", a},
                             {"status", status}},
                         0, 0};
            // These slots do not pass through bookDockSlot, so their lookup keys must be set here,
            // before the put stores the document; the gate test later looks for the late slot by
            // its reference.
            dock::set_lookup_keys(doc);
            tx->put(doc);
            return doc.id;
        };
        // Two hours or more past its start but not yet ended: late enough for a no-show, and still
        // running for a check-in at the gate.
        s.late_slot = slot(s.d2, now_q - 2 * kHour, now_q + kHour, "booked");
        // Well clear of the late slot on the same door, and also of the slots the tests book with
        // ahead(0) or later, which start more than 24 hours from now.
        s.arrived_slot = slot(s.d2, now_q + 10 * kHour, now_q + 11 * kHour, "arrived");
        tx->commit();
        return s;
    }

    // The stored text of the slots, activity logs, positions and trailers of both organizations,
    // keyed by collection and id. Comparing two snapshots shows a record that was added, removed
    // or altered, including a log entry written for a call that was refused.
    static Snapshot snapshot() {
        Snapshot out;
        auto tx = fx->services().store->read();
        for (const char* collection : {"dockAppointments", "auditLogs", "yardPositions", "trailers"}) {
            for (const auto& org : {fx->org_a(), fx->org_b()}) {
                tx->query_org(collection, org, [&](RawDocument&& raw) {
                    // Keeps the encoded text as it is instead of decoding it, so a field that
                    // changes its type counts as a difference too.
                    out[std::string(collection) + "/" + raw.id] = raw.fields_json;
                });
            }
        }
        return out;
    }
    // Opens a new read for each use, so it sees what the last call committed. A missing slot gives
    // an empty map, whose text fields read as "", so the comparison fails instead of the test
    // crashing.
    static Map slot(const std::string& id) {
        auto doc = fx->services().store->read()->get("dockAppointments", id);
        return doc ? doc->fields : Map{};
    }
    static std::vector<Document> logs(const std::string& action) {
        std::vector<Document> out;
        // Looks at the first organization alone; entries that earlier tests and seeds left there
        // are included.
        for (auto& doc : fx->services().store->read()->query_org_documents("auditLogs", fx->org_a())) {
            if (text_field(doc.fields, "action") == action) out.push_back(std::move(doc));
        }
        return out;
    }
    // Goes through the fixture's call with the named person's token, so the checks on role, device
    // session and organization run as they do for a real request.
    static HttpResponse call(const char* who, const char* name, const json::object& data) {
        return fx->call(name, data, tokens()[who]);
    }
    // For error responses only: at() throws when the body has no error, so tests check the status
    // before they use this.
    static std::string message(const HttpResponse& response) {
        return std::string(body_json(response).at("error").at("message").as_string());
    }
    // Tomorrow or later at a quarter hour: `hours` from a fixed point ahead of now.
    static int64_t ahead(double hours) {
        // The start of the UTC day two days on, which is more than 24 and at most 48 hours away.
        // At 10:07 UTC it is 37 hours and 53 minutes ahead, so ahead(-72) lies in the past, and
        // ahead(24) is again a midnight.
        const int64_t base = (now_us() / 1000 / (24 * kHour) + 2) * 24 * kHour;
        // Quarters such as 8.25 or 9.5 are exact in a double, so the product is a whole number of
        // milliseconds and stays on the quarter hour.
        return base + int64_t(hours * double(kHour));
    }
    // A request that is valid as it stands; tests spoil or extend single fields. The carrier name
    // matters, as the message about a door already booked quotes it.
    static json::object booking(const Seed& s, const std::string& door, int64_t starts, int64_t ends) {
        return json::object{{"positionId", door},
                            {"startsAt", starts},
                            {"endsAt", ends},
                            {"direction", "inbound"},
                            {"carrierName", "Acme Freight"},
                            {"reference", "PO-" + s.tag}};
    }
};

const char* kManagersOnly = "Only managers can book dock slots.";
const char* kNoSession = "Device access could not be verified. Open Trellik again on an approved device.";

// Every refused booking, changed slot or status change leaves every record as it was.
TEST_F(DockCalls, RefusalsWriteNothing) {
    using Request = std::function<json::object(const Seed&)>;
    // A valid booking of D1 with some fields replaced. The rows hold functions rather than
    // finished requests because the ids they need exist only once the loop has made a seed for
    // that row.
    auto book = [](const json::object& extra) -> Request {
        return [extra](const Seed& s) {
            json::object o = booking(s, s.d1, ahead(8), ahead(9));
            for (auto& [k, v] : extra) o[k] = v;
            return o;
        };
    };
    // A pointer to member lets a row say which of the seed's ids to use before there is a seed;
    // at(&Seed::s1) turns into a booking of that seed's parking spot.
    auto at = [](std::string Seed::*door) -> Request {
        return [door](const Seed& s) { return booking(s, s.*door, ahead(8), ahead(9)); };
    };
    // Varies the times alone. They are worked out while the table is built and copied into the
    // function.
    auto times = [](int64_t starts, int64_t ends) -> Request {
        return [=](const Seed& s) { return booking(s, s.d1, starts, ends); };
    };
    auto slot_of = [](std::string Seed::*slot) -> Request {
        return [slot](const Seed& s) { return json::object{{"slotId", s.*slot}}; };
    };
    // One character over the limit of 100 for a carrier name.
    const std::string long_text(101, 'x');
    // A record of another organization is answered with 404, not 403, and for slots with the very
    // text that an unknown id gets, so the answer does not tell whether the id exists. A {tag} in
    // a message stands for the seed's number, which is not known until the row runs.
    const struct {
        const char* name;
        const char* caller;
        const char* callable;
        Request request;
        int status;
        std::string message;
    } cases[] = {
        {"a switcher may not book", "switcher", "bookDockSlot", at(&Seed::d1), 403, kManagersOnly},
        {"a maker may not book", "maker", "bookDockSlot", at(&Seed::d1), 403, kManagersOnly},
        {"a driver may not book", "driver", "bookDockSlot", at(&Seed::d1), 403, kManagersOnly},
        {"a switcher may not cancel", "switcher", "cancelDockSlot", slot_of(&Seed::late_slot), 403,
         kManagersOnly},
        {"no device session", "owner-no-session", "bookDockSlot", at(&Seed::d1), 403, kNoSession},
        {"another organization's door", "owner", "bookDockSlot", at(&Seed::door_b), 404,
         "That door was not found. Refresh Trellik and choose another door."},
        {"another organization's owner books our door", "ownerB", "bookDockSlot", at(&Seed::d1), 404,
         "That door was not found. Refresh Trellik and choose another door."},
        {"another organization's owner cancels our slot", "ownerB", "cancelDockSlot",
         slot_of(&Seed::late_slot), 404, "That dock slot was not found. Refresh Trellik and try again."},
        {"a parking spot", "admin", "bookDockSlot", at(&Seed::s1), 400,
         "S1-{tag} is not a dock door. Slots can only be booked on docks."},
        {"end before start", "admin", "bookDockSlot", times(ahead(9), ahead(8)), 400,
         "The slot must end after it starts."},
        {"zero length", "admin", "bookDockSlot", times(ahead(9), ahead(9)), 400,
         "The slot must end after it starts."},
        {"off the quarter hour", "admin", "bookDockSlot", times(ahead(9) + dock::kMinuteMs, ahead(10)), 400,
         "Slot times must be on the quarter hour (:00, :15, :30 or :45)."},
        {"over a day", "admin", "bookDockSlot", times(ahead(0), ahead(24.25)), 400,
         "A slot can be at most 24 hours long."},
        {"absurdly long", "admin", "bookDockSlot", times(0, ahead(0)), 400,
         "A slot can be at most 24 hours long."},
        {"in the past", "admin", "bookDockSlot", times(ahead(-72), ahead(-71)), 400,
         "That time has already passed. Choose a slot that has not ended."},
        {"times as text", "admin", "bookDockSlot", book({{"startsAt", "tomorrow"}}), 400,
         "Start must be a whole number."},
        {"unknown direction", "admin", "bookDockSlot", book({{"direction", "sideways"}}), 400,
         "Direction must be \"inbound\" or \"outbound\"."},
        {"no carrier", "admin", "bookDockSlot", book({{"carrierName", "   "}}), 400, "Carrier is required."},
        {"a carrier name too long", "admin", "bookDockSlot", book({{"carrierName", long_text}}), 400,
         "Carrier must be at most 100 characters long."},
        {"control characters in the reference", "admin", "bookDockSlot",
         book({{"reference",
                "PO\x01"
                "1"}}),
         400, "Reference must not contain control characters or invisible formatting characters."},
        {"an unknown customer", "admin", "bookDockSlot", book({{"customerId", "nope"}}), 404,
         "The selected customer is no longer available. Choose another customer."},
        {"a removed customer", "admin", "bookDockSlot",
         [](const Seed& s) {
             // Written out because book() takes fixed values only, while this id comes from the
             // seed.
             json::object o = booking(s, s.d1, ahead(8), ahead(9));
             o["customerId"] = s.gone_customer;
             return o;
         },
         404, "The selected customer is no longer available. Choose another customer."},
        {"another organization's trailer", "admin", "bookDockSlot",
         [](const Seed& s) {
             // This trailer exists, but in the other organization, so the lookup must take the
             // caller's organization into account.
             json::object o = booking(s, s.d1, ahead(8), ahead(9));
             o["trailerId"] = s.trailer_b;
             return o;
         },
         404, "The selected trailer was not found. Choose another trailer or none."},
        {"a no-show of an arrived slot", "admin", "markDockSlotNoShow", slot_of(&Seed::arrived_slot), 400,
         "This slot has already arrived and cannot be marked as a no-show."},
        {"an unknown slot", "admin", "cancelDockSlot",
         [](const Seed&) {
             return json::object{{"slotId", "nope"}};
         },
         404, "That dock slot was not found. Refresh Trellik and try again."},
        {"a slot moved to another yard's door", "admin", "changeDockSlot",
         [](const Seed& s) {
             // Uses the arrived slot because its status still allows a change, and times that are
             // free and valid, so that the other yard is the one reason left for a refusal.
             return json::object{{"slotId", s.arrived_slot},
                                 {"positionId", s.o1},
                                 {"startsAt", ahead(1)},
                                 {"endsAt", ahead(2)}};
         },
         400, "O1-{tag} is in another yard. A slot moves only between the doors of its own yard."},
        {"a slot moved onto a parking spot", "admin", "changeDockSlot",
         [](const Seed& s) {
             return json::object{{"slotId", s.arrived_slot},
                                 {"positionId", s.s1},
                                 {"startsAt", ahead(1)},
                                 {"endsAt", ahead(2)}};
         },
         400, "S1-{tag} is not a dock door. Slots can only be booked on docks."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A seed for each row, made before the first snapshot, so the two snapshots differ only by
        // what the call itself did.
        Seed s = seed();
        Snapshot before = snapshot();
        auto response = call(c.caller, c.callable, c.request(s));
        // Must stop the row here when the status is wrong: a call that unexpectedly succeeded has
        // no error message for the next check to read.
        ASSERT_EQ(response.status, c.status) << response.body;
        std::string expected = c.message;
        // Replaces the five characters of {tag} until none is left. The loop ends because the tag
        // is made of digits and cannot bring in another {tag}.
        for (auto at = expected.find("{tag}"); at != std::string::npos; at = expected.find("{tag}"))
            expected.replace(at, 5, s.tag);
        EXPECT_EQ(message(response), expected);
        EXPECT_EQ(snapshot(), before) << "a refused call changed records";
    }
}

// Follows one slot from booking through two changes to its cancellation, then turns to no-shows.
// The order matters, since each step starts from the door, time and status that the step before it
// left.
TEST_F(DockCalls, BookChangeCancelAndNoShow) {
    Seed s = seed();
    json::object request = booking(s, s.d1, ahead(8), ahead(9.5));
    request["customerId"] = s.customer;
    request["trailerId"] = s.trailer;
    request["direction"] = "outbound";
    auto booked = call("admin", "bookDockSlot", request);
    ASSERT_EQ(booked.status, 200) << booked.body;
    std::string id(body_json(booked).at("result").at("slotId").as_string());
    Map f = slot(id);
    EXPECT_EQ(text_field(f, "status"), "booked");
    // The request carries neither the yard nor any names. The call takes them from the door,
    // customer and trailer records and stores them in the slot.
    EXPECT_EQ(text_field(f, "yardId"), s.yard);
    EXPECT_EQ(text_field(f, "positionName"), "D1-" + s.tag);
    EXPECT_EQ(text_field(f, "customerName"), "Customer " + s.tag);
    EXPECT_EQ(text_field(f, "trailerUnitNumber"), "TR-" + s.tag + "L");
    EXPECT_EQ(text_field(f, "direction"), "outbound");
    EXPECT_EQ(dock::slot_ms(f, "startsAt"), ahead(8));
    EXPECT_EQ(dock::slot_ms(f, "endsAt"), ahead(9.5));
    auto booked_logs = logs("DOCK_SLOT_BOOKED");
    // Has to stop the test when there is no entry, because back() on an empty vector is undefined.
    ASSERT_FALSE(booked_logs.empty());
    EXPECT_EQ(text_field(booked_logs.back().fields, "actorRole"), "admin");

    // Moving it by half an hour overlaps only itself; then to the other door.
    auto change = [&](const std::string& door, int64_t starts, int64_t ends) {
        // Made by the owner although the admin booked the slot, so this also shows that a change
        // is not tied to the person who booked.
        return call(
            "owner", "changeDockSlot",
            json::object{{"slotId", id}, {"positionId", door}, {"startsAt", starts}, {"endsAt", ends}});
    };
    ASSERT_EQ(change(s.d1, ahead(8.5), ahead(10)).status, 200);
    // Repeats the change that has just succeeded. Without a difference in door or time it is
    // refused, and so adds no entry to the activity log.
    auto same = change(s.d1, ahead(8.5), ahead(10));
    EXPECT_EQ(same.status, 400);
    EXPECT_EQ(message(same), "The slot already has that door and time.");
    ASSERT_EQ(change(s.d2, ahead(8.5), ahead(10)).status, 200);
    f = slot(id);
    EXPECT_EQ(text_field(f, "positionId"), s.d2);
    EXPECT_EQ(text_field(f, "positionName"), "D2-" + s.tag);
    bool found = false;
    for (const auto& log : logs("DOCK_SLOT_CHANGED")) {
        // The half-hour move on D1 logged an entry for the same slot, so the id alone would not
        // single out the move to D2.
        if (text_field(log.fields, "dockAppointmentId") == id &&
            text_field(log.fields, "positionId") == s.d2) {
            found = true;
            EXPECT_EQ(text_field(log.fields, "fromPositionName"), "D1-" + s.tag);
        }
    }
    EXPECT_TRUE(found) << "no activity for the move to D2";

    ASSERT_EQ(call("admin", "cancelDockSlot", json::object{{"slotId", id}}).status, 200);
    EXPECT_EQ(text_field(slot(id), "status"), "cancelled");
    // Cancelled is a final status, so a second cancel is refused instead of quietly succeeding.
    auto again = call("admin", "cancelDockSlot", json::object{{"slotId", id}});
    EXPECT_EQ(message(again), "This slot has been cancelled and cannot be cancelled.");
    // A cancelled slot gives its time back.
    EXPECT_EQ(call("admin", "bookDockSlot", booking(s, s.d2, ahead(8.5), ahead(10))).status, 200);

    // The late slot: an hour and more past its start with no arrival.
    ASSERT_EQ(call("owner", "markDockSlotNoShow", json::object{{"slotId", s.late_slot}}).status, 200);
    EXPECT_EQ(text_field(slot(s.late_slot), "status"), "no_show");
    EXPECT_FALSE(logs("DOCK_SLOT_NO_SHOW").empty());
    // A slot not yet late cannot be a no-show.
    std::string fresh(body_json(call("admin", "bookDockSlot", booking(s, s.d1, ahead(1), ahead(2))))
                          .at("result")
                          .at("slotId")
                          .as_string());
    // The new slot starts more than a day from now, which makes it far too early for a no-show
    // although its status, booked, would allow one.
    auto early = call("admin", "markDockSlotNoShow", json::object{{"slotId", fresh}});
    EXPECT_EQ(early.status, 400);
    EXPECT_EQ(message(early), "A slot can be marked as a no-show once its start is more than an hour past.");
}

// The rows run in order on the same door, and those accepted stay booked, so later rows are tested
// against them too. At the start D1 holds 8 to 9 and 23 to 25, the second of which crosses
// midnight at 24.
TEST_F(DockCalls, NoTwoSlotsOfOneDoorOverlap) {
    Seed s = seed();
    ASSERT_EQ(call("admin", "bookDockSlot", booking(s, s.d1, ahead(8), ahead(9))).status, 200);
    ASSERT_EQ(call("admin", "bookDockSlot", booking(s, s.d1, ahead(23), ahead(25))).status, 200);
    // 24.5 to 26 must fail against the slot ending at 25, while 25 to 26 then succeeds. That also
    // proves that the refused row left nothing behind on the door.
    const struct {
        const char* name;
        double starts, ends;
        bool d2;
        bool ok;
    } cases[] = {
        {"touching before", 7, 8, false, true},
        {"touching after", 9, 9.25, false, true},
        {"a quarter of overlap", 8.75, 10, false, false},
        {"contained", 8.25, 8.5, false, false},
        {"containing", 7.5, 10, false, false},
        {"equal", 8, 9, false, false},
        {"across midnight", 24.5, 26, false, false},
        {"after midnight, touching", 25, 26, false, true},
        {"the same hour on another door", 8, 9, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row, because the accepted ones add a slot and its log entry.
        Snapshot before = snapshot();
        auto response =
            call("owner", "bookDockSlot", booking(s, c.d2 ? s.d2 : s.d1, ahead(c.starts), ahead(c.ends)));
        if (c.ok) {
            EXPECT_EQ(response.status, 200) << response.body;
        } else {
            // A time already taken is a conflict, 409, unlike the 400 for times that are wrong in
            // themselves. All refused rows are on D1, which is why the message can name that door.
            EXPECT_EQ(response.status, 409) << response.body;
            EXPECT_EQ(message(response),
                      "D1-" + s.tag + " is already booked then (Acme Freight). Choose another time or door.");
            EXPECT_EQ(snapshot(), before);
        }
    }
}

// Several managers' machines booking overlapping slots of one door at once:
// every round exactly one wins, whichever store.
TEST_F(DockCalls, RacingBookingsOfOneDoorExactlyOneWins) {
    Seed s = seed();
    std::vector<std::string> machines;
    // Four separate sign-ins, each with a device key of its own, shared evenly between an admin
    // and an owner, so the contenders do not run on one session.
    for (int i = 0; i < 4; ++i) {
        EcKey device = EcKey::generate();
        machines.push_back(fx->enter(fx->user(i % 2 ? "admin" : "system_owner"), device).id_token);
    }
    // With one hour for each round the bookings spread over 200 hours, a little more than eight
    // days, and so stay within the year that can be booked ahead.
    constexpr int kRounds = 200;
    // Must not exceed the number of machines signed in above, because the contender's number is
    // also the index of its token.
    constexpr int kContenders = 4;
    for (int round = 0; round < kRounds; ++round) {
        // Each round its own hour; the contenders' slots all cover its second quarter.
        const double hour = 2 + round * 1.0;
        // Sized before the threads start, so each one writes its own element and the vector is not
        // reallocated under them; no lock is needed.
        std::vector<HttpResponse> results(kContenders);
        std::vector<std::thread> threads;
        for (int i = 0; i < kContenders; ++i) {
            // The number is captured by value, since the loop goes on to change i while the thread
            // is running.
            threads.emplace_back([&, i] {
                // With h for the hour, contenders 0 to 3 ask for h to h+0.5, h+0.25 to h+0.5, h to
                // h+0.75 and h+0.25 to h+0.75. Any two of them overlap, and none reaches into the
                // next round's hour.
                const int pair = i / 2;  // two contenders to each end of the slot
                results[size_t(i)] =
                    fx->call("bookDockSlot",
                             booking(s, s.d1, ahead(hour + 0.25 * (i % 2)), ahead(hour + 0.5 + 0.25 * pair)),
                             machines[size_t(i)]);
            });
        }
        // The results may be read only after all threads have been joined.
        for (auto& t : threads) t.join();
        int won = 0;
        for (const auto& r : results) {
            if (r.status == 200) {
                ++won;
            } else {
                // A loser must be told that the door is taken. Any other failure, such as an error
                // from the store under load, ends the test.
                ASSERT_EQ(r.status, 409) << r.body;
            }
        }
        ASSERT_EQ(won, 1) << "round " << round;
    }
    // Counts again from the store rather than from the responses, so a second slot that was
    // written but not reported as a success would be found as well.
    int held = 0;
    std::vector<dock::Span> spans;
    for (const auto& doc : fx->services().store->read()->query_org_documents_where(
             "dockAppointments", fx->org_a(), "positionId", s.d1)) {
        dock::Span span{dock::slot_ms(doc.fields, "startsAt"), dock::slot_ms(doc.fields, "endsAt")};
        // Each slot is compared with those read before it, which covers every pair once: 19,900
        // comparisons for 200 slots.
        for (const auto& other : spans) ASSERT_FALSE(dock::overlaps(span, other));
        spans.push_back(span);
        ++held;
    }
    // The seed puts its own slots on D2, so the door holds just the winners, one from each round.
    EXPECT_EQ(held, kRounds);
}

// The moves carry a slot along: landing on its door, leaving it; the gate's
// check-in by reference or trailer.
TEST_F(DockCalls, MovesAndCheckInCarryTheStatus) {
    Seed s = seed();
    // The slots here have to be running at this moment for a landing to count. At 10:07 the first
    // one goes from 9:45 to 12:00.
    const int64_t now_q = now_us() / 1000 / kQuarter * kQuarter;
    // A slot on D1 for the loose trailer, running now.
    json::object request = booking(s, s.d1, now_q - kQuarter, now_q + 2 * kHour);
    request["trailerId"] = s.trailer;
    std::string named(
        body_json(call("admin", "bookDockSlot", request)).at("result").at("slotId").as_string());
    // The switcher may not book or cancel, yet these moves change a slot's status: that comes from
    // the move itself, not from one of the slot calls.
    auto move = [&](const std::string& trailer, const std::string& to) {
        auto r = call("switcher", "moveTrailer", json::object{{"trailerId", trailer}, {"newPositionId", to}});
        EXPECT_EQ(r.status, 200) << r.body;
    };
    // The steps build on each other's positions: the parked trailer has to leave D1 before the
    // slot's own trailer can land there.
    const struct {
        const char* name;
        std::string trailer, to;
        std::string slot;
        const char* status;
    } steps[] = {
        {"the parked trailer onto D1 is not the slot's trailer", s.parked, s.d1, named, "booked"},
        {"it leaves D1 again", s.parked, s.s1, named, "booked"},
        {"the slot's trailer lands on D1", s.trailer, s.d1, named, "at_door"},
        {"and leaves it", s.trailer, s.s3, named, "done"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        move(step.trailer, step.to);
        EXPECT_EQ(text_field(slot(step.slot), "status"), step.status);
    }
    // The other trailer's stay on D1 must not have put its id into the slot.
    EXPECT_EQ(text_field(slot(named), "trailerId"), s.trailer);

    // A slot naming no trailer: the trailer landing on its door while it runs is its trailer.
    std::string open(body_json(call("admin", "bookDockSlot", booking(s, s.d3, now_q, now_q + 2 * kHour)))
                         .at("result")
                         .at("slotId")
                         .as_string());
    // This booking named no trailer, so the landing has to fill in both the trailer's id and its
    // unit number along with the status.
    move(s.trailer, s.d3);
    EXPECT_EQ(text_field(slot(open), "status"), "at_door");
    EXPECT_EQ(text_field(slot(open), "trailerId"), s.trailer);
    EXPECT_EQ(text_field(slot(open), "trailerUnitNumber"), "TR-" + s.tag + "L");
    move(s.trailer, s.s3);
    EXPECT_EQ(text_field(slot(open), "status"), "done");

    EXPECT_EQ(text_field(slot(s.late_slot), "status"), "booked") << "a slot of another door stays as it was";

    // The gate: a check-in whose reference matches the late slot marks it arrived and names the door.
    {
        // Calls the gate's function directly, inside a write transaction and with a caller built
        // by hand. The block closes the transaction before the checks below read the store and
        // make further calls.
        auto tx = fx->services().store->write();
        Caller caller;
        caller.uid = fx->user("switcher_driver").uid;
        caller.org = fx->org_a();
        caller.role = "switcher_driver";
        CallContext ctx(fx->services(), *tx, caller, json::object{}, now_us());
        auto trailer = tx->get("trailers", s.parked);
        ASSERT_TRUE(trailer);
        // No open slot in the yard names this trailer, and the reference fits none, so nothing may
        // match and no slot may change.
        EXPECT_FALSE(dock::on_trailer_checked_in(ctx, *trailer, s.yard, "no such reference"));
        // Lower case and surrounding spaces must not matter: the stored reference is in capitals
        // and has no spaces.
        auto matched = dock::on_trailer_checked_in(ctx, *trailer, s.yard, " bol-" + s.tag + " ");
        ASSERT_TRUE(matched);
        // The arrived slot has the same yard, door and reference, so it is the status that singles
        // out the late one.
        EXPECT_EQ(matched->id, s.late_slot);
        EXPECT_EQ(text_field(matched->fields, "positionId"), s.d2);
        // Runs in the same transaction before the commit, so it must already see the status that
        // the match has just written. Both slots with this reference are arrived by now.
        EXPECT_FALSE(dock::on_trailer_checked_in(ctx, *trailer, s.yard, "BOL-" + s.tag))
            << "an arrived slot is not matched twice";
        tx->commit();
    }
    Map late = slot(s.late_slot);
    EXPECT_EQ(text_field(late, "status"), "arrived");
    // The late slot was seeded without a trailer; the check-in has linked it to the one that came
    // through the gate.
    EXPECT_EQ(text_field(late, "trailerId"), s.parked);
    // The arrived trailer lands on the slot's door; its removal from the fleet ends the slot too.
    move(s.parked, s.d2);
    EXPECT_EQ(text_field(slot(s.late_slot), "status"), "at_door");
    // Taking the trailer out of the fleet while it stands on D2 has to count as leaving the door,
    // or the slot would stay at_door with no trailer left to move away.
    ASSERT_EQ(call("owner", "removeTrailer", json::object{{"trailerId", s.parked}}).status, 200);
    EXPECT_EQ(text_field(slot(s.late_slot), "status"), "done");
}

}  // namespace
}  // namespace trellik::test
