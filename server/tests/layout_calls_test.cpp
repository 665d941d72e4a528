// The yard layout callables as one scenario table: caller, request, expected
// status and message, and exactly which records the call may change. Each
// case seeds a fresh small yard (open spots, an occupied spot with its
// trailer, a dock, a two-spot parking row), a second yard of the same
// organization and a yard of another organization, and compares every record
// of both organizations before and after the call, so a refusal that changes
// anything, or a success that touches a record it should not, fails the case.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

// Ids of the records that seed() writes, drawn afresh for each case. The tables refer to them
// through pointers to member such as &Seed::dock, because a table is built before any seed exists
// and the real id is known only inside run().
struct Seed {
    std::string yard, other_yard, closed_yard, yard_b;
    std::string open_spot;              // "P-001", no layout fields at all
    std::string occupied_spot;          // "P-002", `trailer` stands on it
    std::string dock;                   // "Dock 1"
    std::string named_spot;             // "P-003": no occupant mark, but a trailer names it
    std::string row_first, row_second;  // "P-010", "P-011" in row `row_id` ("Row R")
    std::string row_id;
    std::string trailer;
    std::string other_yard_spot;  // "P-001" of `other_yard`
    std::string spot_b;           // organization B
};

using Snapshot = std::map<std::string, std::string>;

// What one call did to the store, worked out by run() from the snapshots taken before and after
// it. After a refusal, or an unexpected status, result stays null.
struct Outcome {
    json::value result;
    // Full documents read back from the store after the call, in the snapshot's key order, so
    // checks can look at the fields of a record whose id they could not know beforehand.
    std::vector<Document> added;
    std::set<std::string> changed;  // "collection/id" changed or removed
};

using Check = std::function<void(const Seed&, const Outcome&)>;

// One row of a scenario table, filled in by position. The last three members have defaults, so a
// refusal row can stop after its message, while a success row goes on with the records it expects.
struct Case {
    const char* name;
    const char* caller;  // owner, admin, maker, switcher, driver, ownerB
    const char* callable;
    // Built inside run() after seeding, since the request has to carry the random ids of that
    // seed.
    std::function<json::value(const Seed&)> request;
    int status;
    std::string message;                  // exact refusal text; empty on success
    // Compared as a multiset: the order does not matter but repeats count. Left empty on a
    // success, it demands that the call adds no record at all.
    std::vector<std::string> added = {};  // collections gaining one record each
    // Left null, the changed records are not compared. A function that returns an empty set is
    // stricter: it demands that the call changes no existing record.
    std::function<std::set<std::string>(const Seed&)> changed = {};
    // Runs only after a success, once the added and changed records have been compared, for what
    // those sets cannot express, such as field values and the result.
    Check check = {};
};

// Holds the seeding, the snapshots and the runner that the tables share. The helpers are static,
// so the captureless check lambdas in the tables can call record() and yard_positions() without a
// test object.
class LayoutCalls : public CallerSuite<LayoutCalls> {
  protected:
    // Writes the whole small world in one transaction and returns its ids. Each call makes new
    // yards under new random ids, so a yard changed by one case is not the yard the next case
    // works on.
    static Seed seed() {
        Seed s;
        auto tx = fx->services().store->write();
        // Stores one record and returns its id. An empty id means a random one is drawn; a caller
        // passes an id when another record has to name it first. The organization is set here, so
        // the field lists below leave it out.
        auto put = [&](const char* collection, const std::string& org, Map fields,
                       const std::string& id = {}) {
            Document doc{collection, id.empty() ? random_id(20) : id, std::move(fields), 0, 0};
            doc.fields["organizationId"] = org;
            tx->put(doc);
            return doc.id;
        };
        const std::string& a = fx->org_a();
        // The stored "contain" is what BackgroundFit expects as the old value in the activity
        // record, and what an installed layout must leave in place.
        s.yard = put("yards", a, Map{{"name", "Main"}, {"isPrimary", true}, {"backgroundFit", "contain"}});
        // Has no backgroundFit, which lets a case save the first fit of a yard and expect an
        // activity record without old values.
        s.other_yard = put("yards", a, Map{{"name", "Overflow"}});
        // The callables answer for an inactive yard as they do for an unknown one, with 404 and
        // the same message.
        s.closed_yard = put("yards", a, Map{{"name", "Closed"}, {"active", false}});
        s.yard_b = put("yards", fx->org_b(), Map{{"name", "B yard"}});
        // Adds a standard geometry at the given x. SaveGeometry sends these same numbers back for
        // the positions that must count as unchanged, so a change here has to be repeated in its
        // whole_yard request.
        auto box = [](Map fields, int x) {
            fields["layoutX"] = x;
            fields["layoutY"] = 100;
            fields["layoutWidth"] = 90;
            fields["layoutHeight"] = 170;
            fields["layoutRotation"] = 0;
            return fields;
        };
        s.open_spot =
            put("yardPositions", a, Map{{"yardId", s.yard}, {"name", "P-001"}, {"type", "parking"}});
        // The id is drawn before either record is written, because the spot and the trailer name
        // each other.
        s.trailer = random_id(20);
        s.occupied_spot = put("yardPositions", a,
                              box(Map{{"yardId", s.yard},
                                      {"name", "P-002"},
                                      {"type", "parking"},
                                      {"occupiedByTrailerId", s.trailer}},
                                  200));
        put("trailers", a, Map{{"unitNumber", "TR-1"}, {"positionId", s.occupied_spot}, {"active", true}},
            s.trailer);
        // Occupied only from the trailer's side: the position has no occupiedByTrailerId, but the
        // trailer stored next has it as its positionId. A delete that looked at the mark alone
        // would let this spot go.
        s.named_spot = put("yardPositions", a,
                           box(Map{{"yardId", s.yard}, {"name", "P-003"}, {"type", "parking"}}, 300));
        put("trailers", a, Map{{"unitNumber", "TR-3"}, {"positionId", s.named_spot}});
        s.dock =
            put("yardPositions", a, box(Map{{"yardId", s.yard}, {"name", "Dock 1"}, {"type", "dock"}}, 400));
        // Random for each seed, so a check can tell a newly made row from the old one by comparing
        // ids.
        s.row_id = "parking-row-" + random_id(20);
        // Both members of Row R come from one body: row_first gets order 0 and x 600, row_second
        // gets order 1 and x 700. The pointer to member picks which field of the seed receives the
        // id.
        for (auto [member, name, order] :
             {std::tuple{&Seed::row_first, "P-010", 0}, std::tuple{&Seed::row_second, "P-011", 1}}) {
            s.*member = put("yardPositions", a,
                            box(Map{{"yardId", s.yard},
                                    {"name", name},
                                    {"type", "parking"},
                                    {"rowId", s.row_id},
                                    {"rowName", "Row R"},
                                    {"rowOrder", order}},
                                600 + 100 * order));
        }
        // Shares the name P-001 with the open spot of the main yard. The seed thus already holds
        // equal names in two yards, which must stay legal because names are unique within a yard
        // only.
        s.other_yard_spot =
            put("yardPositions", a, Map{{"yardId", s.other_yard}, {"name", "P-001"}, {"type", "parking"}});
        s.spot_b = put("yardPositions", fx->org_b(),
                       Map{{"yardId", s.yard_b}, {"name", "P-001"}, {"type", "parking"}});
        // The seed has to be committed before it is returned, since run() goes on to read it
        // through separate transactions, first for the snapshot and then in the call itself.
        tx->commit();
        return s;
    }

    // Maps "collection/id" to the record's raw JSON text for both organizations. Comparing text is
    // strict: a number rewritten in another form, say 200 as 200.0, would count as a change. A new
    // collection that the layout calls may write has to be added to the list here, or its changes
    // go unnoticed.
    static Snapshot snapshot() {
        Snapshot out;
        auto tx = fx->services().store->read();
        for (const char* collection : {"yards", "trailers", "yardPositions", "auditLogs"}) {
            for (const auto& org : {fx->org_a(), fx->org_b()}) {
                tx->query_org(collection, org, [&](RawDocument&& raw) {
                    out[std::string(collection) + "/" + raw.id] = raw.fields_json;
                });
            }
        }
        return out;
    }

  public:
    // Reads the current state in a fresh transaction. A record that does not exist comes back with
    // empty fields rather than as an error, which is how the delete case recognizes that the
    // position is gone.
    static Document record(const std::string& collection, const std::string& id) {
        auto tx = fx->services().store->read();
        auto doc = tx->get(collection, id);
        return doc ? *doc : Document{collection, id, {}, 0, 0};
    }
    // Filters the positions of organization A by yard and keeps the order in which the query
    // returned them. The test that installs twice compares two of these lists index by index.
    static std::vector<Document> yard_positions(const std::string& yard) {
        std::vector<Document> out;
        auto tx = fx->services().store->read();
        for (auto& doc : tx->query_org_documents("yardPositions", fx->org_a())) {
            if (text_field(doc.fields, "yardId") == yard) out.push_back(std::move(doc));
        }
        return out;
    }

    // Seeds, takes a snapshot, calls, takes another and then judges the difference. The first
    // snapshot must come after the seed, or the seeded records themselves would show up as added.
    static Outcome run(const Case& c) {
        // Puts the case name into each failure message below, as many cases share the same
        // assertions.
        SCOPED_TRACE(c.name);
        Seed s = seed();
        Snapshot before = snapshot();
        auto response = fx->call(c.callable, c.request(s), tokens()[c.caller]);
        Snapshot after = snapshot();
        Outcome outcome;
        EXPECT_EQ(response.status, c.status) << response.body;
        // Successes and refusals have differently shaped bodies, so with the wrong status the
        // lookups of "error" or "result" further down would throw instead of reporting a plain
        // failure.
        if (response.status != c.status) return outcome;
        json::value body = body_json(response);

        // Sorts the records that exist after the call: a key unknown before is an addition, a key
        // with different text is a change. The key is split at its first slash to read the added
        // document back in full.
        for (const auto& [key, fields] : after) {
            auto old = before.find(key);
            auto slash = key.find('/');
            if (old == before.end()) {
                outcome.added.push_back(record(key.substr(0, slash), key.substr(slash + 1)));
            } else if (old->second != fields) {
                outcome.changed.insert(key);
            }
        }
        // The loop above cannot see a removed record, since its key is missing from the later
        // snapshot. This pass adds such keys to the changed set, so a deletion is expected there
        // like an edit.
        for (const auto& [key, fields] : before) {
            if (!after.contains(key)) outcome.changed.insert(key);
        }

        // A refusal must match its message exactly and leave every snapshotted record alone. That
        // includes auditLogs, so a refused call may not write an activity record either.
        if (c.status != 200) {
            EXPECT_EQ(body.at("error").at("message").as_string(), c.message);
            EXPECT_TRUE(outcome.added.empty() && outcome.changed.empty()) << "a refused call changed records";
            return outcome;
        }
        outcome.result = body.at("result");
        // A multiset keeps repeats: installing the built-in layout has to add exactly 44 entries
        // of "yardPositions" and one of "auditLogs", which a plain set would reduce to two names.
        std::multiset<std::string> added_collections;
        for (const auto& doc : outcome.added) added_collections.insert(doc.collection);
        EXPECT_EQ(added_collections, std::multiset<std::string>(c.added.begin(), c.added.end()));
        if (c.changed) {
            EXPECT_EQ(outcome.changed, c.changed(s));
        }
        if (c.check) c.check(s, outcome);
        return outcome;
    }
};

std::string field(const Map& fields, std::string_view name) { return text_field(fields, name); }

// Returns the first added record of the collection. The reference points into the outcome, so it
// is valid as long as the outcome is. When nothing was added the test fails, and the caller gets a
// static empty document instead of a dangling reference.
const Document& added_to(const Outcome& o, std::string_view collection) {
    for (const auto& doc : o.added) {
        if (doc.collection == collection) return doc;
    }
    static const Document none;
    ADD_FAILURE() << "nothing added to " << collection;
    return none;
}

// The activity record a successful call wrote, checked against the caller.
const Map& activity(const Outcome& o, const char* action) {
    const Document& log = added_to(o, "auditLogs");
    EXPECT_EQ(field(log.fields, "action"), action);
    // A fixed role is enough, because the successful cases in these tables are all called as
    // "owner".
    EXPECT_EQ(field(log.fields, "actorRole"), "system_owner");
    // The value depends on when the test runs, so only its presence is checked.
    EXPECT_TRUE(log.fields.contains("occurredAt"));
    return log.fields;
}

// Builds keys in the same "collection/id" form as snapshot(), so the expected set can be compared
// directly with the changed set of an outcome.
std::set<std::string> keys(std::initializer_list<std::pair<const char*, std::string>> records) {
    std::set<std::string> out;
    for (const auto& [collection, id] : records) out.insert(std::string(collection) + "/" + id);
    return out;
}

// Covers the form of saveYardLayout that carries a background fit. The same callable also takes a
// list of positions or a built-in layout, tested further down, and the last case here sends none
// of the three.
TEST_F(LayoutCalls, BackgroundFit) {
    // Returns a request builder for the yard that the pointer to member selects. The inner lambda
    // captures by value because it outlives this call and runs later, inside run().
    auto fit = [](std::string Seed::*yard, const char* value) {
        return [yard, value](const Seed& s) {
            return json::object{{"yardId", s.*yard}, {"backgroundFit", value}};
        };
    };
    const char* owner_only = "Only the System Owner can save yard layouts.";
    const char* no_yard = "This yard was not found. Refresh Trellik and try again.";
    const Case cases[] = {
        {"the system owner stores a fit; the activity record names old and new",
         "owner",
         "saveYardLayout",
         fit(&Seed::yard, "cover"),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             return keys({{"yards", s.yard}});
         },
         [](const Seed& s, const Outcome& o) {
             EXPECT_EQ(field(record("yards", s.yard).fields, "backgroundFit"), "cover");
             // The save must merge the fit into the yard record. Replacing the record's fields
             // would lose the name.
             EXPECT_EQ(field(record("yards", s.yard).fields, "name"), "Main");
             const Map& log = activity(o, "YARD_BACKGROUND_FIT_UPDATED");
             EXPECT_EQ(field(log, "yardId"), s.yard);
             EXPECT_EQ(field(*log.at("newValues").map(), "backgroundFit"), "cover");
             EXPECT_EQ(field(*log.at("oldValues").map(), "backgroundFit"), "contain");
             EXPECT_EQ(o.result.at("backgroundFit").as_string(), "cover");
         }},
        {"a yard without a fit gets one",
         "owner",
         "saveYardLayout",
         fit(&Seed::other_yard, "stretch"),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             return keys({{"yards", s.other_yard}});
         },
         [](const Seed& s, const Outcome& o) {
             EXPECT_EQ(field(record("yards", s.other_yard).fields, "backgroundFit"), "stretch");
             // With no earlier fit, oldValues is left out altogether rather than stored empty.
             EXPECT_FALSE(activity(o, "YARD_BACKGROUND_FIT_UPDATED").contains("oldValues"));
         }},
        {"an admin may not", "admin", "saveYardLayout", fit(&Seed::yard, "cover"), 403, owner_only},
        {"a switcher driver may not", "switcher", "saveYardLayout", fit(&Seed::yard, "cover"), 403,
         owner_only},
        {"another organization's yard", "ownerB", "saveYardLayout", fit(&Seed::yard, "cover"), 404, no_yard},
        {"a removed yard", "owner", "saveYardLayout", fit(&Seed::closed_yard, "cover"), 404, no_yard},
        {"an unknown fit", "owner", "saveYardLayout", fit(&Seed::yard, "tile"), 400,
         "Background fit must be \"cover\", \"contain\" or \"stretch\"."},
        {"a fit without a yard", "owner", "saveYardLayout",
         [](const Seed&) {
             // A missing yard id is a bad request, 400, unlike an id that leads to no usable yard,
             // which gives 404.
             return json::object{{"backgroundFit", "cover"}};
         },
         400, "Yard id is required."},
        {"nothing to save", "owner", "saveYardLayout", [](const Seed&) { return json::object{}; }, 400,
         "Nothing to save: send the yard's positions or its background fit."},
    };
    for (const auto& c : cases) run(c);
}

// The values go out as floating point, even whole ones. The service is expected to store 40.0 as
// the integer 40, and so to see a 200.0 sent here as equal to the 200 that was seeded.
json::object box(double x, double y, double w, double h, double r) {
    return json::object{
        {"layoutX", x}, {"layoutY", y}, {"layoutWidth", w}, {"layoutHeight", h}, {"layoutRotation", r}};
}

// Turns a geometry into an entry of a positions list. It works on its own copy, so one geometry
// can serve several entries.
json::object placed(const std::string& id, json::object geometry) {
    geometry["positionId"] = id;
    return geometry;
}

// Returns a copy with one key set or replaced. Refusal cases use it to spoil a single field of a
// valid request, so the refusal can be put down to that field.
json::object with(json::object o, std::string_view key, json::value v) {
    o[key] = std::move(v);
    return o;
}

// Reads a stored number of either kind, since whole values are kept as integers and fractions as
// doubles. A missing field, or one that is not a number, throws and so fails the test.
double number(const Map& fields, std::string_view name) {
    const Value& v = fields.at(std::string(name));
    if (auto i = std::get_if<int64_t>(&v.v)) return double(*i);
    return std::get<double>(v.v);
}

// Covers the form of saveYardLayout that carries positions: what gets written, what counts as
// unchanged, and that one bad entry refuses the whole list.
TEST_F(LayoutCalls, SaveGeometry) {
    // Every position of the seeded yard: the open spot and the dock move, the
    // others are sent as they are stored.
    auto whole_yard = [](const Seed& s) {
        // The open spot has no geometry yet, and the dock goes from x 400, y 100, rotation 0 to
        // 410.5, 100.25 and 360. The other four entries repeat the seeded numbers.
        return json::object{{"positions", json::array{placed(s.open_spot, box(40, 60, 200, 120, -45)),
                                                      placed(s.occupied_spot, box(200, 100, 90, 170, 0)),
                                                      placed(s.named_spot, box(300, 100, 90, 170, 0)),
                                                      placed(s.dock, box(410.5, 100.25, 90, 170, 360)),
                                                      placed(s.row_first, box(600, 100, 90, 170, 0)),
                                                      placed(s.row_second, box(700, 100, 90, 170, 0))}}};
    };
    // A layout with a single entry. The geometry is captured by value because callers pass
    // temporaries that are gone by the time the request is built.
    auto one = [](std::string Seed::*spot, const json::object& geometry) {
        return [spot, geometry](const Seed& s) {
            return json::object{{"positions", json::array{placed(s.*spot, geometry)}}};
        };
    };
    // Starts from a valid geometry, replaces one number and sends it for a spot the caller may
    // edit, so nothing else can cause the refusal. It is the first entry, hence "Position 1" in
    // the expected messages.
    auto bad = [&](const char* key, const json::value& v) {
        return one(&Seed::open_spot, with(box(1, 2, 30, 20, 0), key, v));
    };
    const char* not_found = "A position in this layout was not found. Refresh Trellik and try again.";
    const Case cases[] = {
        {"the whole yard is saved; only the positions that changed are written",
         "owner",
         "saveYardLayout",
         whole_yard,
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             // Untouched positions must not be rewritten, so only two of the six sent may differ
             // in the snapshots.
             return keys({{"yardPositions", s.open_spot}, {"yardPositions", s.dock}});
         },
         [](const Seed& s, const Outcome& o) {
             Map spot = record("yardPositions", s.open_spot).fields;
             EXPECT_EQ(spot.at("layoutX"), Value(int64_t(40))) << "whole numbers are stored as integers";
             EXPECT_EQ(number(spot, "layoutRotation"), -45);
             EXPECT_EQ(number(spot, "layoutWidth"), 200);
             Map dock = record("yardPositions", s.dock).fields;
             EXPECT_EQ(dock.at("layoutX"), Value(410.5)) << "fractions from the spacing tool are kept";
             EXPECT_EQ(number(dock, "layoutY"), 100.25);
             // A full turn is kept as it was sent and not reduced to 0. That also makes 0 and 360
             // different values when changes are looked for.
             EXPECT_EQ(number(dock, "layoutRotation"), 360);
             EXPECT_EQ(field(dock, "name"), "Dock 1");
             const Map& log = activity(o, "YARD_LAYOUT_SAVED");
             EXPECT_EQ(field(log, "yardId"), s.yard);
             // "saved" counts the positions in the request, "changed" only those written: six
             // sent, of which four equal the stored ones, leaves two.
             EXPECT_EQ(o.result.at("saved").as_int64(), 6);
             EXPECT_EQ(o.result.at("changed").as_int64(), 2);
         }},
        {"an empty yard saves nothing but is not an error",
         "owner",
         "saveYardLayout",
         [](const Seed&) {
             // An empty list is not the same as no list. An empty request is refused as having
             // nothing to save, while this one succeeds and still writes its activity record.
             return json::object{{"positions", json::array{}}};
         },
         200,
         "",
         {"auditLogs"},
         [](const Seed&) { return std::set<std::string>{}; }},
        {"an admin may not", "admin", "saveYardLayout", whole_yard, 403,
         "Only the System Owner can save yard layouts."},
        {"another organization's position", "owner", "saveYardLayout",
         one(&Seed::spot_b, box(1, 2, 30, 20, 0)), 404, not_found},
        {"positions of this organization seen from another", "ownerB", "saveYardLayout", whole_yard, 404,
         not_found},
        {"an unknown position, after valid ones: nothing is written", "owner", "saveYardLayout",
         [&](const Seed& s) {
             json::object o = whole_yard(s);
             // The unknown id comes seventh, after six valid entries, two of which would change.
             // If entries were written as they are checked, those two would show up as changed and
             // fail the case.
             o["positions"].as_array().push_back(placed("NoSuchPosition", box(1, 2, 30, 20, 0)));
             return o;
         },
         404, not_found},
        {"positions of two yards", "owner", "saveYardLayout",
         [](const Seed& s) {
             // Both positions belong to the caller's organization, so neither counts as not found.
             // Mixing the yards is what is refused.
             return json::object{{"positions", json::array{placed(s.open_spot, box(1, 2, 30, 20, 0)),
                                                           placed(s.other_yard_spot, box(1, 2, 30, 20, 0))}}};
         },
         400, "A layout is saved for one yard at a time."},
        {"a position listed twice", "owner", "saveYardLayout",
         [](const Seed& s) {
             // The entries disagree on x, 1 against 5, so there is no telling which is meant. The
             // message names the position by its stored name, not by the id that was sent.
             return json::object{{"positions", json::array{placed(s.dock, box(1, 2, 30, 20, 0)),
                                                           placed(s.dock, box(5, 2, 30, 20, 0))}}};
         },
         400, "The layout lists Dock 1 twice."},
        {"a number sent as text", "owner", "saveYardLayout", bad("layoutX", "12"), 400,
         "Position 1 of the layout: Layout X must be a number."},
        {"a missing number", "owner", "saveYardLayout",
         [](const Seed& s) {
             json::object g = box(1, 2, 30, 20, 0);
             // A missing number is refused with the same words as one of the wrong type; it is not
             // taken as 0.
             g.erase("layoutRotation");
             return json::object{{"positions", json::array{placed(s.open_spot, g)}}};
         },
         400, "Position 1 of the layout: Layout rotation must be a number."},
        {"an enormous coordinate", "owner", "saveYardLayout", bad("layoutY", 1e12), 400,
         "Position 1 of the layout: Layout Y must be a number between -100000 and 100000."},
        {"a negative size", "owner", "saveYardLayout", bad("layoutWidth", -5), 400,
         "Position 1 of the layout: Layout width must be a number between 1 and 100000."},
        {"a zero size", "owner", "saveYardLayout", bad("layoutHeight", 0), 400,
         "Position 1 of the layout: Layout height must be a number between 1 and 100000."},
        {"an entry without a position id", "owner", "saveYardLayout",
         [](const Seed&) {
             // Uses the bare geometry without placed(), which is what adds the position id.
             return json::object{{"positions", json::array{box(1, 2, 30, 20, 0)}}};
         },
         400, "Position 1 of the layout has no position id."},
        {"positions that are not a list", "owner", "saveYardLayout",
         [](const Seed&) {
             return json::object{{"positions", "all"}};
         },
         400, "Positions must be a list."},
        {"two forms at once", "owner", "saveYardLayout",
         [&](const Seed& s) { return with(whole_yard(s), "backgroundFit", "cover"); }, 400,
         "Save positions, a background fit or a built-in layout, one at a time."},
    };
    for (const auto& c : cases) run(c);
}

// A complete, valid form for a new position in the main yard. Cases change one field at a time, so
// each refusal has a single cause.
json::object create_form(const Seed& s, const char* name, const char* type = "parking") {
    json::object o = box(40, 40, 180, 170, 0);
    o["yardId"] = s.yard;
    o["name"] = name;
    o["type"] = type;
    return o;
}

// Adds the three row fields to the valid form. The row name is fixed because the cases vary only
// the row id and the order.
json::object row_space(const Seed& s, const char* name, const std::string& row_id, int order) {
    json::object o = create_form(s, name);
    o["rowId"] = row_id;
    o["rowName"] = "P-020-021";
    o["rowOrder"] = order;
    return o;
}

// Covers createYardPosition. Success adds the position and its activity record. Names must be
// unique within the yard whatever their letter case, so "dock 1" clashes with the seeded "Dock 1",
// yet the same name is accepted in the other yard.
TEST_F(LayoutCalls, CreatePosition) {
    // Captures bare pointers, which is fine for the string literals passed here. A name built at
    // run time would have to be created inside the request lambda instead.
    auto form = [](const char* name, const char* type) {
        return [name, type](const Seed& s) { return create_form(s, name, type); };
    };
    const Case cases[] = {
        {"a dock, name trimmed, with its geometry",
         "owner",
         "createYardPosition",
         [](const Seed& s) {
             json::object o = create_form(s, "  Dock 2 ", "dock");
             // Replaces the form's 180, so the check can tell that the size stored is the size
             // sent.
             o["layoutWidth"] = 260;
             return o;
         },
         200,
         "",
         {"yardPositions", "auditLogs"},
         [](const Seed&) { return std::set<std::string>{}; },
         [](const Seed& s, const Outcome& o) {
             const Document& p = added_to(o, "yardPositions");
             EXPECT_EQ(o.result.at("positionId").as_string(), p.id);
             EXPECT_EQ(field(p.fields, "name"), "Dock 2");
             EXPECT_EQ(field(p.fields, "type"), "dock");
             EXPECT_EQ(field(p.fields, "yardId"), s.yard);
             EXPECT_EQ(field(p.fields, "organizationId"), fx->org_a());
             EXPECT_EQ(number(p.fields, "layoutWidth"), 260);
             EXPECT_EQ(number(p.fields, "layoutHeight"), 170);
             // A position outside any row has no row fields at all, and a new one has no occupant
             // mark. Both are absent rather than empty.
             EXPECT_FALSE(p.fields.contains("rowId"));
             EXPECT_FALSE(p.fields.contains("occupiedByTrailerId"));
             const Map& log = activity(o, "YARD_POSITION_CREATED");
             EXPECT_EQ(field(log, "yardId"), s.yard);
             EXPECT_EQ(field(*log.at("newValues").map(), "name"), "Dock 2");
             EXPECT_EQ(field(*log.at("newValues").map(), "type"), "dock");
         }},
        {"a space of a new row, turned by a typed rotation beyond a full turn",
         "owner",
         "createYardPosition",
         [](const Seed& s) {
             // 450 is a full turn plus 90 and is expected back as 450, not as 90. The row id is
             // one that no position has yet: the caller chooses it, and the row comes into being
             // with its first space.
             return with(row_space(s, "P-020", "parking-row-New", 0), "layoutRotation", 450);
         },
         200,
         "",
         {"yardPositions", "auditLogs"},
         {},
         [](const Seed&, const Outcome& o) {
             const Document& p = added_to(o, "yardPositions");
             EXPECT_EQ(field(p.fields, "rowId"), "parking-row-New");
             EXPECT_EQ(field(p.fields, "rowName"), "P-020-021");
             EXPECT_EQ(p.fields.at("rowOrder"), Value(int64_t(0)));
             EXPECT_EQ(number(p.fields, "layoutRotation"), 450);
         }},
        {"the name of a position of another yard is fine",
         "owner",
         "createYardPosition",
         [](const Seed& s) { return with(create_form(s, "Dock 1"), "yardId", json::value(s.other_yard)); },
         200,
         "",
         {"yardPositions", "auditLogs"}},
        {"a name the yard already has, in other letter case", "owner", "createYardPosition",
         form("dock 1", "parking"), 409, "A position named dock 1 already exists in this yard."},
        {"an empty name", "owner", "createYardPosition", form("   ", "parking"), 400,
         "Position name is required."},
        {"a name over 100 characters", "owner", "createYardPosition",
         [](const Seed& s) { return create_form(s, std::string(101, 'x').c_str()); }, 400,
         "Position name must be at most 100 characters long."},
        {"a type other than parking or dock", "owner", "createYardPosition", form("G-1", "gate"), 400,
         "Position type must be \"parking\" or \"dock\"."},
        {"a negative size", "owner", "createYardPosition",
         [](const Seed& s) { return with(create_form(s, "P-050"), "layoutHeight", -1); }, 400,
         "Layout height must be a number between 1 and 100000."},
        {"an enormous coordinate", "owner", "createYardPosition",
         [](const Seed& s) { return with(create_form(s, "P-050"), "layoutX", 1e300); }, 400,
         "Layout X must be a number between -100000 and 100000."},
        {"a coordinate as text", "owner", "createYardPosition",
         [](const Seed& s) { return with(create_form(s, "P-050"), "layoutX", "left"); }, 400,
         "Layout X must be a number."},
        {"a dock in a row", "owner", "createYardPosition",
         [](const Seed& s) { return with(row_space(s, "P-020", "parking-row-New", 0), "type", "dock"); }, 400,
         "Only parking positions can be added to a parking row."},
        {"a row order beyond 200 spaces", "owner", "createYardPosition",
         [](const Seed& s) { return row_space(s, "P-020", "parking-row-New", 200); }, 400,
         "Row order must be a whole number from 0 to 199."},
        {"a removed yard", "owner", "createYardPosition",
         [](const Seed& s) { return with(create_form(s, "P-050"), "yardId", json::value(s.closed_yard)); },
         404, "This yard was not found. Refresh Trellik and try again."},
        {"another organization's yard", "ownerB", "createYardPosition", form("P-050", "parking"), 404,
         "This yard was not found. Refresh Trellik and try again."},
        {"a maker may not", "maker", "createYardPosition", form("P-050", "parking"), 403,
         "Only the System Owner can create yard positions."},
    };
    for (const auto& c : cases) run(c);
}

// Stands outside the table because it needs 200 more positions than the seed provides.
TEST_F(LayoutCalls, RowOfAtMost200Spaces) {
    Seed s = seed();
    std::string row = "parking-row-Full" + random_id(8);
    {
        // The block ends this write transaction before the call below starts its own work on the
        // store.
        auto tx = fx->services().store->write();
        // Fills the row to its limit with orders 0 to 199, each used once.
        for (int i = 0; i < 200; ++i) {
            Document doc{"yardPositions", random_id(20),
                         Map{{"organizationId", fx->org_a()},
                             {"yardId", s.yard},
                             {"name", "F-" + std::to_string(i)},
                             {"type", "parking"},
                             {"rowId", row},
                             {"rowName", "Full"},
                             {"rowOrder", i % 200}},
                         0, 0};
            tx->put(doc);
        }
        tx->commit();
    }
    // Order 199 is still within the allowed 0 to 199 and the name F-200 is free, so the full row
    // is the only reason left to refuse. Order 200 would be turned down for its range first.
    auto response = fx->call("createYardPosition", row_space(s, "F-200", row, 199), tokens()["owner"]);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(body_json(response).at("error").at("message").as_string(),
              "A parking row holds at most 200 spaces.");
}

// Covers the calls that change or remove a single position. Each success may touch that position
// only and adds one activity record; in particular the trailer standing on a renamed spot stays as
// it is.
TEST_F(LayoutCalls, RenameRetypeDelete) {
    // The new name goes out untrimmed, so " P-099 " must be stored as "P-099" and a name of blanks
    // must count as empty.
    auto rename = [](std::string Seed::*spot, const char* name) {
        return [spot, name](const Seed& s) {
            return json::object{{"positionId", s.*spot}, {"newName", name}};
        };
    };
    auto retype = [](std::string Seed::*spot, const char* type) {
        return [spot, type](const Seed& s) {
            return json::object{{"positionId", s.*spot}, {"newType", type}};
        };
    };
    // Names only the position, so the service has to find out by itself whether it is occupied.
    // Two cases check this: one spot carries the occupant mark, the other is only named by a
    // trailer, and both must be refused.
    auto remove = [](std::string Seed::*spot) {
        return [spot](const Seed& s) { return json::object{{"positionId", s.*spot}}; };
    };
    const char* not_found = "This yard position was not found. Refresh Trellik and try again.";
    const Case cases[] = {
        {"rename keeps everything else",
         "owner",
         "renameYardPosition",
         rename(&Seed::occupied_spot, " P-099 "),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             return keys({{"yardPositions", s.occupied_spot}});
         },
         [](const Seed& s, const Outcome& o) {
             Map p = record("yardPositions", s.occupied_spot).fields;
             EXPECT_EQ(field(p, "name"), "P-099");
             // The occupant mark must survive the rename, since the trailer finds its spot by id
             // and not by name.
             EXPECT_EQ(field(p, "occupiedByTrailerId"), s.trailer);
             const Map& log = activity(o, "YARD_POSITION_RENAMED");
             EXPECT_EQ(field(*log.at("oldValues").map(), "name"), "P-002");
             EXPECT_EQ(field(*log.at("newValues").map(), "name"), "P-099");
         }},
        {"renaming to its own name, other case, is allowed",
         "owner",
         "renameYardPosition",
         rename(&Seed::dock, "DOCK 1"),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             // The search for a name already in use ignores letter case, so it has to leave out
             // the position being renamed. Otherwise "DOCK 1" would clash with the "Dock 1" it
             // replaces.
             return keys({{"yardPositions", s.dock}});
         }},
        {"renaming to a name of the other yard is allowed",
         "owner",
         "renameYardPosition",
         rename(&Seed::other_yard_spot, "Dock 1"),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             // The main yard has a "Dock 1" too, but this spot stands in the other yard, so the
             // name is free there.
             return keys({{"yardPositions", s.other_yard_spot}});
         }},
        {"renaming to another position's name", "owner", "renameYardPosition", rename(&Seed::dock, "p-001"),
         409, "A position named p-001 already exists in this yard."},
        {"renaming to nothing", "owner", "renameYardPosition", rename(&Seed::dock, "  "), 400,
         "Position name is required."},
        {"renaming another organization's position", "owner", "renameYardPosition",
         rename(&Seed::spot_b, "X"), 404, not_found},
        {"an admin may not rename", "admin", "renameYardPosition", rename(&Seed::dock, "X"), 403,
         "Only the System Owner can rename yard positions."},

        {"a parking spot becomes a dock and leaves its row",
         "owner",
         "changeYardPositionType",
         retype(&Seed::row_first, "dock"),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             // The other member of the row is not touched: it keeps its row and its order of 1.
             return keys({{"yardPositions", s.row_first}});
         },
         [](const Seed& s, const Outcome& o) {
             Map p = record("yardPositions", s.row_first).fields;
             EXPECT_EQ(field(p, "type"), "dock");
             // Rows hold parking positions only, so a spot that turns into a dock must lose all
             // three row fields. One left behind would keep it half in the row.
             EXPECT_FALSE(p.contains("rowId") || p.contains("rowName") || p.contains("rowOrder"));
             EXPECT_EQ(number(p, "layoutWidth"), 90) << "the size stays";
             const Map& log = activity(o, "YARD_POSITION_TYPE_CHANGED");
             EXPECT_EQ(field(*log.at("oldValues").map(), "type"), "parking");
             EXPECT_EQ(field(*log.at("newValues").map(), "type"), "dock");
             // The name did not change but is recorded all the same, so the entry tells which
             // position was meant.
             EXPECT_EQ(field(*log.at("newValues").map(), "name"), "P-010");
         }},
        {"a dock becomes parking",
         "owner",
         "changeYardPositionType",
         retype(&Seed::dock, "parking"),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             return keys({{"yardPositions", s.dock}});
         }},
        {"an unknown type", "owner", "changeYardPositionType", retype(&Seed::dock, "gate"), 400,
         "Position type must be \"parking\" or \"dock\"."},
        {"another organization's position", "ownerB", "changeYardPositionType",
         retype(&Seed::dock, "parking"), 404, not_found},

        {"an open spot is deleted",
         "owner",
         "deleteYardPosition",
         remove(&Seed::open_spot),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             // A removed record counts as changed, because run() looks for keys missing from the
             // second snapshot.
             return keys({{"yardPositions", s.open_spot}});
         },
         [](const Seed& s, const Outcome& o) {
             EXPECT_TRUE(record("yardPositions", s.open_spot).fields.empty());
             const Map& log = activity(o, "YARD_POSITION_DELETED");
             // The position can no longer be looked up, so the activity record has to carry its
             // name.
             EXPECT_EQ(field(*log.at("oldValues").map(), "name"), "P-001");
             EXPECT_EQ(field(log, "yardId"), s.yard);
         }},
        {"an occupied spot is never deleted", "owner", "deleteYardPosition", remove(&Seed::occupied_spot),
         400, "P-002 cannot be deleted because it is occupied. Move its trailer first."},
        {"nor one a trailer still names without the mark", "owner", "deleteYardPosition",
         remove(&Seed::named_spot), 400,
         "P-003 cannot be deleted because it is occupied. Move its trailer first."},
        {"another organization's position", "owner", "deleteYardPosition", remove(&Seed::spot_b), 404,
         not_found},
        {"a driver may not delete", "driver", "deleteYardPosition", remove(&Seed::open_spot), 403,
         "Only the System Owner can delete yard positions."},
    };
    for (const auto& c : cases) run(c);
}

// Covers making a row out of existing spots and taking one spot out of a row. Both work on parking
// positions of one yard and must leave other members of the rows involved unchanged.
TEST_F(LayoutCalls, Rows) {
    auto group = [](const std::vector<std::string Seed::*>& spots, const char* name) {
        return [spots, name](const Seed& s) {
            json::array ids;
            // The ids go out in the order the case lists them, and that order becomes the rowOrder
            // of the new row.
            for (auto spot : spots) ids.push_back(json::value(s.*spot));
            return json::object{{"positionIds", ids}, {"rowName", name}};
        };
    };
    auto remove = [](std::string Seed::*spot) {
        return [spot](const Seed& s) { return json::object{{"positionId", s.*spot}}; };
    };
    const Case cases[] = {
        {"spots join a new row in the order sent, leaving their old row",
         "owner",
         "groupYardPositionsIntoRow",
         group({&Seed::open_spot, &Seed::occupied_spot, &Seed::row_second}, " North "),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             // row_first is missing here on purpose: it stays alone in Row R, unchanged, though
             // its neighbour row_second moves to the new row.
             return keys({{"yardPositions", s.open_spot},
                          {"yardPositions", s.occupied_spot},
                          {"yardPositions", s.row_second}});
         },
         [](const Seed& s, const Outcome& o) {
             std::string row = std::string(o.result.at("rowId").as_string());
             // rfind with start position 0 matches only at the beginning, so this tests the
             // prefix. The rest of the id is random.
             EXPECT_EQ(row.rfind("parking-row-", 0), 0u);
             // A new row gets an id of its own, even though one of its spots comes from an
             // existing row.
             EXPECT_NE(row, s.row_id);
             EXPECT_EQ(o.result.at("rowName").as_string(), "North");
             int order = 0;
             for (const auto& id : {s.open_spot, s.occupied_spot, s.row_second}) {
                 Map p = record("yardPositions", id).fields;
                 EXPECT_EQ(field(p, "rowId"), row);
                 EXPECT_EQ(field(p, "rowName"), "North");
                 // Counts through the ids as sent: the open spot gets 0, the occupied one 1 and
                 // row_second 2. The last had order 1 in its old row, so the order is assigned
                 // anew and not carried over.
                 EXPECT_EQ(p.at("rowOrder"), Value(int64_t(order++)));
             }
             const Map& log = activity(o, "YARD_POSITION_ROW_GROUPED");
             // The note names the first and the last spot in the order sent, with the number of
             // spots.
             EXPECT_EQ(field(log, "notes"), "Grouped 3 parking spots (P-001 to P-011) into North.");
             EXPECT_EQ(field(*log.at("newValues").map(), "rowName"), "North");
         }},
        {"a dock", "owner", "groupYardPositionsIntoRow", group({&Seed::open_spot, &Seed::dock}, "R"), 400,
         "Only parking positions can be added to a parking row."},
        {"one spot", "owner", "groupYardPositionsIntoRow", group({&Seed::open_spot}, "R"), 400,
         "Select at least two parking positions."},
        {"a spot twice", "owner", "groupYardPositionsIntoRow",
         group({&Seed::open_spot, &Seed::open_spot}, "R"), 400, "P-001 is listed twice."},
        {"spots of two yards", "owner", "groupYardPositionsIntoRow",
         group({&Seed::open_spot, &Seed::other_yard_spot}, "R"), 400,
         "A parking row is made of positions of one yard."},
        {"another organization's spot", "owner", "groupYardPositionsIntoRow",
         group({&Seed::open_spot, &Seed::spot_b}, "R"), 404,
         "This yard position was not found. Refresh Trellik and try again."},
        {"an empty row name", "owner", "groupYardPositionsIntoRow",
         group({&Seed::open_spot, &Seed::occupied_spot}, " "), 400, "Row name is required."},
        {"more than 200 spots", "owner", "groupYardPositionsIntoRow",
         [](const Seed& s) {
             json::array ids;
             // The same id 201 times breaks two rules, the limit and the ban on repeats. The
             // expected message is the one about the limit, so the length has to be checked before
             // the entries.
             for (int i = 0; i < 201; ++i) ids.push_back(json::value(s.open_spot));
             return json::object{{"positionIds", ids}, {"rowName", "R"}};
         },
         400, "Positions has too many entries."},
        {"an admin may not group", "admin", "groupYardPositionsIntoRow",
         group({&Seed::open_spot, &Seed::occupied_spot}, "R"), 403,
         "Only the System Owner can create parking rows."},

        {"a spot leaves its row; the row keeps its other member",
         "owner",
         "removeYardPositionFromRow",
         remove(&Seed::row_first),
         200,
         "",
         {"auditLogs"},
         [](const Seed& s) {
             // The spot that stays behind is not renumbered: row_second keeps order 1 although
             // nothing has order 0 any more.
             return keys({{"yardPositions", s.row_first}});
         },
         [](const Seed& s, const Outcome& o) {
             Map p = record("yardPositions", s.row_first).fields;
             EXPECT_FALSE(p.contains("rowId") || p.contains("rowName") || p.contains("rowOrder"));
             EXPECT_EQ(field(activity(o, "YARD_POSITION_ROW_REMOVED"), "notes"), "Removed P-010 from Row R.");
         }},
        {"a spot in no row", "owner", "removeYardPositionFromRow", remove(&Seed::open_spot), 400,
         "P-001 is not in a parking row."},
        {"another organization's spot", "ownerB", "removeYardPositionFromRow", remove(&Seed::row_first), 404,
         "This yard position was not found. Refresh Trellik and try again."},
        {"a switcher driver may not", "switcher", "removeYardPositionFromRow", remove(&Seed::row_first), 403,
         "Only the System Owner can change parking rows."},
    };
    for (const auto& c : cases) run(c);
}

// Covers the form of saveYardLayout that installs a built-in layout. Positions already in the yard
// are reused under their ids, so trailers standing on them keep valid links; missing ones are
// created.
TEST_F(LayoutCalls, InstallBuiltInLayout) {
    auto install = [](std::string Seed::*yard) {
        return [yard](const Seed& s) {
            return json::object{{"preset", "larkfield-2025-v1"}, {"yardId", s.*yard}};
        };
    };
    const Case cases[] = {
        {"existing positions keep their ids, renamed and moved; the trailer keeps its spot",
         "owner",
         "saveYardLayout",
         install(&Seed::yard),
         200,
         "",
         // 6 seeded positions reused, 44 created, and the activity record.
         [] {
             // The layout has 50 places and the seeded yard already has six positions, which
             // leaves 44 to create.
             std::vector<std::string> added(44, "yardPositions");
             added.push_back("auditLogs");
             return added;
         }(),
         {},
         [](const Seed& s, const Outcome& o) {
             std::vector<Document> positions = yard_positions(s.yard);
             // ASSERT leaves only this lambda, not the whole test, so the remaining cases of the
             // table still run.
             ASSERT_EQ(positions.size(), 50u);
             std::map<std::string, Document> by_id;
             std::map<std::string, int> rows;
             int docks = 0;
             for (const auto& p : positions) {
                 by_id[p.id] = p;
                 // Docks belong to no row, so they are counted apart. A parking spot without a row
                 // name would appear as an extra key in rows and fail the comparison below.
                 if (field(p.fields, "type") == "dock")
                     ++docks;
                 else
                     ++rows[field(p.fields, "rowName")];
             }
             EXPECT_EQ(docks, 3);
             // 16, 16 and 15 parking spots make 47, and with the three docks the 50 positions
             // expected above.
             EXPECT_EQ(rows, (std::map<std::string, int>{{"Row A", 16}, {"Row B", 16}, {"Row C", 15}}));
             // Names match first: P-001, P-002, P-003, Dock 1, P-010 and P-011 keep their records.
             EXPECT_EQ(field(by_id.at(s.occupied_spot).fields, "name"), "P-002");
             EXPECT_EQ(field(by_id.at(s.occupied_spot).fields, "occupiedByTrailerId"), s.trailer);
             EXPECT_EQ(field(by_id.at(s.dock).fields, "name"), "Dock 1");
             EXPECT_EQ(field(by_id.at(s.row_first).fields, "name"), "P-010");
             // The reused record keeps its id and name but moves into a row of the layout, so its
             // old row id must be gone.
             EXPECT_NE(field(by_id.at(s.row_first).fields, "rowId"), s.row_id);
             // The link still holds because the spot kept its id; the trailer needs no update.
             EXPECT_EQ(field(record("trailers", s.trailer).fields, "positionId"), s.occupied_spot);
             Map yard = record("yards", s.yard).fields;
             EXPECT_EQ(field(yard, "mapPreset"), "larkfield-2025-v1");
             EXPECT_EQ(number(yard, "mapCanvasWidth"), 2400);
             EXPECT_EQ(field(yard, "backgroundFit"), "contain") << "the stored fit stays";
             // An install must stay within its yard. This spot is also called P-001, like one that
             // was reused, and record() would return no fields if it had been removed.
             EXPECT_TRUE(record("yardPositions", s.other_yard_spot).fields.contains("name"));
             const Map& log = activity(o, "YARD_LAYOUT_SAVED");
             EXPECT_EQ(field(log, "yardId"), s.yard);
             EXPECT_EQ(o.result.at("reused").as_int64(), 6);
             EXPECT_EQ(o.result.at("created").as_int64(), 44);
         }},
        {"an unknown built-in layout", "owner", "saveYardLayout",
         [](const Seed& s) {
             return json::object{{"preset", "elsewhere"}, {"yardId", s.yard}};
         },
         400, "Built-in layout must be \"larkfield-2025-v1\"."},
        {"another organization's yard", "ownerB", "saveYardLayout", install(&Seed::yard), 404,
         "This yard was not found. Refresh Trellik and try again."},
        {"without a yard", "owner", "saveYardLayout",
         [](const Seed&) {
             return json::object{{"preset", "larkfield-2025-v1"}};
         },
         400, "Yard id is required."},
        {"an admin may not", "admin", "saveYardLayout", install(&Seed::yard), 403,
         "Only the System Owner can save yard layouts."},
    };
    for (const auto& c : cases) run(c);
}

// More positions than the layout holds: the occupied ones are reused first,
// open ones left over are removed, and a second install changes no position.
TEST_F(LayoutCalls, InstallIsIdempotentAndKeepsOccupiedSpots) {
    // Kept out of the table because it needs a fuller yard and two calls in a row on the same
    // seed.
    Seed s = seed();
    std::vector<std::string> occupied;
    {
        auto tx = fx->services().store->write();
        // Sixty more spots take the yard past the 50 places of the layout, so the install has to
        // choose which positions stay.
        for (int i = 0; i < 60; ++i) {
            Document doc{"yardPositions", random_id(20),
                         Map{{"organizationId", fx->org_a()},
                             {"yardId", s.yard},
                             {"name", "X-" + std::to_string(i)},
                             {"type", "parking"}},
                         0, 0};
            // The last five, X-55 to X-59, each get a trailer, linked from both sides as in the
            // seed. Losing one of these spots would leave its trailer pointing at nothing.
            if (i >= 55) {
                std::string trailer = random_id(20);
                doc.fields["occupiedByTrailerId"] = trailer;
                // Remembered by id, because an install may give a reused position another name.
                occupied.push_back(doc.id);
                Document t{"trailers", trailer,
                           Map{{"organizationId", fx->org_a()},
                               {"unitNumber", "TR-X" + std::to_string(i)},
                               {"positionId", doc.id}},
                           0, 0};
                tx->put(t);
            }
            tx->put(doc);
        }
        tx->commit();
    }
    // Built once and sent twice, so any difference between the two results comes from the state of
    // the yard.
    json::object request{{"preset", "larkfield-2025-v1"}, {"yardId", s.yard}};
    auto first = fx->call("saveYardLayout", request, tokens()["owner"]);
    ASSERT_EQ(first.status, 200) << first.body;
    std::vector<Document> after = yard_positions(s.yard);
    ASSERT_EQ(after.size(), 50u) << "15 open positions beyond the layout are removed";
    std::set<std::string> ids;
    for (const auto& p : after) ids.insert(p.id);
    for (const auto& id : occupied) EXPECT_TRUE(ids.contains(id)) << "an occupied spot was dropped";
    EXPECT_TRUE(ids.contains(s.occupied_spot));

    auto before_second = yard_positions(s.yard);
    auto second = fx->call("saveYardLayout", request, tokens()["owner"]);
    ASSERT_EQ(second.status, 200) << second.body;
    auto after_second = yard_positions(s.yard);
    // Guards the loop below, which indexes both lists by the size of the second.
    ASSERT_EQ(after_second.size(), before_second.size());
    // Compares whole records, so the row ids must also stay the same: an install that made new
    // rows each time would fail here. Matching by index relies on the query returning unchanged
    // records in the same order.
    for (size_t i = 0; i < after_second.size(); ++i) {
        EXPECT_EQ(after_second[i].id, before_second[i].id);
        EXPECT_EQ(after_second[i].fields, before_second[i].fields);
    }
    // After the first install each place of the layout has its position, so the second has nothing
    // left to create.
    EXPECT_EQ(body_json(second).at("result").at("created").as_int64(), 0);
}

}  // namespace
}  // namespace trellik::test
