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

struct Seed {
    std::string yard, other_yard, closed_yard, yard_b;
    std::string open_spot;              // "P-001", no layout fields at all
    std::string occupied_spot;          // "P-002", `trailer` stands on it
    std::string dock;                   // "Dock 1"
    std::string row_first, row_second;  // "P-010", "P-011" in row `row_id` ("Row R")
    std::string row_id;
    std::string trailer;
    std::string other_yard_spot;  // "P-001" of `other_yard`
    std::string spot_b;           // organization B
};

using Snapshot = std::map<std::string, std::string>;

struct Outcome {
    json::value result;
    std::vector<Document> added;
    std::set<std::string> changed;  // "collection/id" changed or removed
};

using Check = std::function<void(const Seed&, const Outcome&)>;

struct Case {
    const char* name;
    const char* caller;  // owner, admin, maker, switcher, driver, ownerB
    const char* callable;
    std::function<json::value(const Seed&)> request;
    int status;
    std::string message;                  // exact refusal text; empty on success
    std::vector<std::string> added = {};  // collections gaining one record each
    std::function<std::set<std::string>(const Seed&)> changed = {};
    Check check = {};
};

class LayoutCalls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fx = new Fixture();
        for (auto [who, key] : Fixture::kCallers) {
            EcKey device = EcKey::generate();
            tokens()[who] = fx->enter(fx->user(key), device).id_token;
        }
    }
    static void TearDownTestSuite() {
        delete fx;
        fx = nullptr;
    }
    static std::map<std::string, std::string>& tokens() {
        static std::map<std::string, std::string> m;
        return m;
    }

    static Seed seed() {
        Seed s;
        auto tx = fx->services().store->write();
        auto put = [&](const char* collection, const std::string& org, Map fields, std::string id = {}) {
            Document doc{collection, id.empty() ? random_id(20) : id, std::move(fields), 0, 0};
            doc.fields["organizationId"] = org;
            tx->put(doc);
            return doc.id;
        };
        const std::string& a = fx->org_a();
        s.yard = put("yards", a, Map{{"name", "Main"}, {"isPrimary", true}, {"backgroundFit", "contain"}});
        s.other_yard = put("yards", a, Map{{"name", "Overflow"}});
        s.closed_yard = put("yards", a, Map{{"name", "Closed"}, {"active", false}});
        s.yard_b = put("yards", fx->org_b(), Map{{"name", "B yard"}});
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
        s.trailer = random_id(20);
        s.occupied_spot = put("yardPositions", a,
                              box(Map{{"yardId", s.yard},
                                      {"name", "P-002"},
                                      {"type", "parking"},
                                      {"occupiedByTrailerId", s.trailer}},
                                  200));
        put("trailers", a, Map{{"unitNumber", "TR-1"}, {"positionId", s.occupied_spot}, {"active", true}},
            s.trailer);
        s.dock =
            put("yardPositions", a, box(Map{{"yardId", s.yard}, {"name", "Dock 1"}, {"type", "dock"}}, 400));
        s.row_id = "parking-row-" + random_id(20);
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
        s.other_yard_spot =
            put("yardPositions", a, Map{{"yardId", s.other_yard}, {"name", "P-001"}, {"type", "parking"}});
        s.spot_b = put("yardPositions", fx->org_b(),
                       Map{{"yardId", s.yard_b}, {"name", "P-001"}, {"type", "parking"}});
        tx->commit();
        return s;
    }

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
    static Document record(const std::string& collection, const std::string& id) {
        auto tx = fx->services().store->read();
        auto doc = tx->get(collection, id);
        return doc ? *doc : Document{collection, id, {}, 0, 0};
    }
    static std::vector<Document> yard_positions(const std::string& yard) {
        std::vector<Document> out;
        auto tx = fx->services().store->read();
        for (auto& doc : tx->query_org_documents("yardPositions", fx->org_a())) {
            if (text_field(doc.fields, "yardId") == yard) out.push_back(std::move(doc));
        }
        return out;
    }

    static Outcome run(const Case& c) {
        SCOPED_TRACE(c.name);
        Seed s = seed();
        Snapshot before = snapshot();
        auto response = fx->call(c.callable, c.request(s), tokens()[c.caller]);
        Snapshot after = snapshot();
        Outcome outcome;
        EXPECT_EQ(response.status, c.status) << response.body;
        if (response.status != c.status) return outcome;
        json::value body = body_json(response);

        for (const auto& [key, fields] : after) {
            auto old = before.find(key);
            auto slash = key.find('/');
            if (old == before.end()) {
                outcome.added.push_back(record(key.substr(0, slash), key.substr(slash + 1)));
            } else if (old->second != fields) {
                outcome.changed.insert(key);
            }
        }
        for (const auto& [key, fields] : before) {
            if (!after.contains(key)) outcome.changed.insert(key);
        }

        if (c.status != 200) {
            EXPECT_EQ(body.at("error").at("message").as_string(), c.message);
            EXPECT_TRUE(outcome.added.empty() && outcome.changed.empty()) << "a refused call changed records";
            return outcome;
        }
        outcome.result = body.at("result");
        std::multiset<std::string> added_collections;
        for (const auto& doc : outcome.added) added_collections.insert(doc.collection);
        EXPECT_EQ(added_collections, std::multiset<std::string>(c.added.begin(), c.added.end()));
        if (c.changed) EXPECT_EQ(outcome.changed, c.changed(s));
        if (c.check) c.check(s, outcome);
        return outcome;
    }

    static Fixture* fx;
};

Fixture* LayoutCalls::fx = nullptr;

std::string field(const Map& fields, std::string_view name) { return text_field(fields, name); }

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
    EXPECT_EQ(field(log.fields, "actorRole"), "system_owner");
    EXPECT_TRUE(log.fields.contains("occurredAt"));
    return log.fields;
}

std::set<std::string> keys(std::initializer_list<std::pair<const char*, std::string>> records) {
    std::set<std::string> out;
    for (const auto& [collection, id] : records) out.insert(std::string(collection) + "/" + id);
    return out;
}

TEST_F(LayoutCalls, BackgroundFit) {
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
             return json::object{{"backgroundFit", "cover"}};
         },
         400, "Yard id is required."},
        {"nothing to save", "owner", "saveYardLayout", [](const Seed&) { return json::object{}; }, 400,
         "Nothing to save: send the yard's positions or its background fit."},
    };
    for (const auto& c : cases) run(c);
}

}  // namespace
}  // namespace trellik::test
