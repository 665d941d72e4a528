// The demo organization: two yards (the primary one with the built-in
// Larkfield layout) with positions, customers, trailers on and off spots,
// assignments, activity records and one user of every role. Seeded once; the data folder remembers it.
// Passwords are generated here (or given on standard input) and never built in.
#include <cstdio>

#include "admin/admin.hpp"
#include "calls/yard_layout_preset.hpp"
#include "calls/yard_visits.hpp"
#include "tools/clock.hpp"
#include "tools/crypto.hpp"

namespace trellik {
namespace {

// The store's meta entry that marks the seeding as done. Its value is the id of the demo
// organization, which later runs return.
constexpr const char* kDemoKey = "demo_organization";

// Writes the demo's documents into the caller's open transaction. All share one organization id
// and one moment `now`, so the times set relative to it agree with each other.
struct Seeder {
    Tx& tx;
    std::string org;
    int64_t now;

    // Stores a document under the given id, or a new one if it is empty, and returns the id for
    // others to link to. organizationId is set here, so callers need not pass it.
    std::string put(const std::string& collection, Map fields, const std::string& id = {}) {
        Document doc{collection, id.empty() ? new_document_id() : id, std::move(fields), 0, 0};
        doc.fields["organizationId"] = org;
        tx.put(doc);
        return doc.id;
    }

    std::string position(const std::string& yard, const std::string& name, const std::string& type, int x,
                         int y, const std::string& row = {}, int order = 0) {
        Map fields{{"yardId", yard}, {"name", name},      {"type", type},        {"layoutX", x},
                   {"layoutY", y},   {"layoutWidth", 90}, {"layoutHeight", 170}, {"layoutRotation", 0}};
        // Without a row id the three row fields stay absent, rather than empty, and `order` is
        // ignored.
        if (!row.empty()) {
            fields["rowId"] = row;
            fields["rowName"] = "Row A";
            fields["rowOrder"] = order;
        }
        return put("yardPositions", std::move(fields));
    }

    void activity(const std::string& action, const DemoAccount& actor, int64_t minutes_ago, Map fields) {
        fields["action"] = action;
        // Minutes to microseconds: 600 minutes are 36000000000, ten hours before `now`. This is
        // beyond 32 bits, hence the int64_t parameter.
        fields["occurredAt"] = Timestamp::from_us(now - minutes_ago * 60 * 1000000);
        fields["actorDisplayName"] = actor.name;
        fields["actorEmail"] = actor.email;
        fields["actorRole"] = actor.role;
        put("auditLogs", std::move(fields));
    }
};

}  // namespace

// Looks for the mark, hashes the passwords, then looks again and writes everything in one
// transaction. An exception before the commit leaves the mark unset, so the seeding can be run
// again.
DemoResult seed_demo(Services& services, const std::optional<std::string>& password) {
    DemoResult result;
    {
        auto tx = services.store->read();
        if (auto existing = tx->get_meta(kDemoKey)) {
            result.org = *existing;
            return result;
        }
    }
    // Reached only when there is something to seed; a repeated run does not look at the password.
    if (password) check_password(*password);
    // The order matters: the code below takes the owner, admin, switcher and driver by the indexes
    // 0, 1, 3 and 4.
    result.accounts = {
        {"system_owner", "owner@demo.trellik.example", "Olivia Owner", ""},
        {"admin", "admin@demo.trellik.example", "Adam Admin", ""},
        {"maker", "maker@demo.trellik.example", "Mia Maker", ""},
        {"switcher_driver", "switcher@demo.trellik.example", "Sam Switcher", ""},
        {"driver", "driver@demo.trellik.example", "Dana Driver", ""},
    };
    std::vector<std::string> hashes;
    for (auto& account : result.accounts) {
        // A given password is shared by all the accounts; otherwise each gets its own. The plain
        // text stays in the result so the caller can show it, while the store receives the hash.
        account.password = password ? *password : random_id(16);
        hashes.push_back(hash_password(account.password));
    }

    auto tx = services.store->write();
    // Another run may have seeded between the read above and this write transaction. The accounts
    // are cleared because their passwords were never stored.
    if (tx->get_meta(kDemoKey)) {
        result.org = *tx->get_meta(kDemoKey);
        result.accounts.clear();
        return result;
    }
    // All addresses are tested before the first insert, so a clash is reported by name and nothing
    // has been written yet.
    for (const auto& account : result.accounts) {
        if (tx->account_by_email(account.email)) {
            throw AdminError("an account with e-mail " + account.email +
                             " already exists in this data folder");
        }
    }
    Seeder s{*tx, new_document_id(), now_us()};
    result.org = s.org;
    result.created = true;
    s.put("organizations",
          Map{{"name", "Larkfield Freight (demo)"},
              {"displayName", "Larkfield Freight"},
              {"createdAt", Timestamp::from_us(s.now)}},
          s.org);

    std::vector<std::string> uids;
    for (size_t i = 0; i < result.accounts.size(); ++i) {
        const auto& a = result.accounts[i];
        Account account;
        // The same uid becomes the id of the "users" document, which ties the sign-in account to
        // its profile and role.
        account.uid = random_id(28);
        account.email = a.email;
        account.password_hash = hashes[i];
        account.created_us = s.now;
        tx->insert_account(account);
        s.put("users",
              Map{{"role", a.role},
                  {"displayName", a.name},
                  {"name", a.name},
                  {"email", a.email},
                  {"active", true}},
              account.uid);
        uids.push_back(account.uid);
    }
    const DemoAccount& owner = result.accounts[0];
    const DemoAccount& admin = result.accounts[1];
    const DemoAccount& switcher = result.accounts[3];

    std::string main_yard = s.put("yards", Map{{"name", "Larkfield Yard"},
                                               {"address", "1200 Larkfield Road"},
                                               {"isPrimary", true},
                                               {"active", true}});
    std::string north_yard = s.put("yards", Map{{"name", "North Overflow Yard"},
                                                {"address", "88 Depot Street"},
                                                {"isPrimary", false},
                                                {"active", true}});
    // Indexes 0 to 9 are P-001 to P-010, and 10 to 12 are Dock 1 to Dock 3. The trailer seeds
    // refer to these numbers, so new spots belong at the end.
    std::vector<std::string> spots;
    std::string row = "parking-row-" + random_id(20);
    for (int i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "P-%03d", i + 1);
        // The first five spots form one row, with rowOrder 0 to 4. For i = 2 this is P-003 at x =
        // 120 + 2 * 110 = 340.
        spots.push_back(s.position(main_yard, name, "parking", 120 + i * 110, 300, i < 5 ? row : "", i));
    }
    for (int i = 0; i < 3; ++i) {
        spots.push_back(s.position(main_yard, "Dock " + std::to_string(i + 1), "dock", 300 + i * 220, 1100));
    }
    std::vector<std::string> north_spots;
    for (int i = 0; i < 4; ++i) {
        north_spots.push_back(
            s.position(north_yard, "N-" + std::to_string(i + 1), "parking", 200 + i * 120, 400));
    }

    // Pairs of id and name, in seeding order; the assignments below pick customers by index.
    std::vector<std::pair<std::string, std::string>> customers;
    for (auto [name, active] : {std::pair{"Acme Foods", true},
                                {"Blue River Paper", true},
                                {"Cedar Outfitters", true},
                                {"Delta Plastics", false}}) {
        customers.emplace_back(s.put("customers", Map{{"name", name}, {"active", active}}), name);
        s.activity("CUSTOMER_ADDED", admin, 600,
                   Map{{"customerId", customers.back().first}, {"customerName", name}});
    }
    s.activity("YARD_CREATED", owner, 900,
               Map{{"yardId", north_yard},
                   {"newValues", Map{{"name", "North Overflow Yard"}, {"yardId", north_yard}}}});

    struct TrailerSeed {
        const char* unit;
        const char* type;
        const char* status;
        int spot;  // index into spots, -1 off spot
        // Read only for a trailer off a spot; on a spot, the yard follows from the position.
        bool north;
    };
    // The index here is also the index into `trailers`, so the calls of assign and the move below
    // depend on this order. TR-105, with spot 10, stands at Dock 1.
    const TrailerSeed seeds[] = {
        {"TR-101", "Dry van", "available", 0, false}, {"TR-102", "Reefer", "loaded", 1, false},
        {"TR-103", "Dry van", "empty", 2, false},     {"TR-104", "Flatbed", "available", 4, false},
        {"TR-105", "Dry van", "loaded", 10, false},   {"TR-106", "Reefer", "available", -1, false},
        {"TR-107", "Dry van", "empty", -1, true},     {"TR-108", "Dry van", "loaded", -1, false},
    };
    std::vector<std::string> trailers;
    for (const auto& t : seeds) {
        // loadStatus follows from status: "loaded" stays loaded, and anything else, such as the
        // "available" of TR-101, becomes "empty".
        Map fields{{"unitNumber", t.unit},
                   {"type", t.type},
                   {"year", "2021"},
                   {"make", "Great Dane"},
                   {"model", "Champion"},
                   {"status", t.status},
                   {"loadStatus", std::string(t.status) == "loaded" ? "loaded" : "empty"},
                   {"active", true},
                   {"notes", ""}};
        if (t.spot >= 0) {
            fields["positionId"] = spots[size_t(t.spot)];
        } else {
            fields["yardId"] = t.north ? north_yard : main_yard;
        }
        std::string id = s.put("trailers", std::move(fields));
        trailers.push_back(id);
        // The link is kept on both sides: the trailer names its position and the position names
        // its trailer. The position is read back from the same transaction, where it was put
        // above.
        if (t.spot >= 0) {
            auto pos = tx->get("yardPositions", spots[size_t(t.spot)]);
            pos->fields["occupiedByTrailerId"] = id;
            tx->put(*pos);
        }
        s.activity("TRAILER_CREATED", admin, 500, Map{{"trailerId", id}, {"trailerUnitNumber", t.unit}});
    }

    // TR-102 is assigned and still in the yard; TR-108 has shipped out.
    auto assign = [&](size_t trailer, size_t customer, bool shipped) {
        // The times match the activity records written below: 3600 seconds ago is the 60 minutes
        // of TRAILER_ASSIGNED, and 1800 seconds the 30 minutes of TRAILER_SHIPPED_OUT.
        Map fields{{"trailerId", trailers[trailer]},
                   {"status", "active"},
                   {"assignedCustomerId", customers[customer].first},
                   {"assignedDriverId", uids[4]},
                   {"assignedDriverName", "Dana Driver"},
                   {"loadStatus", "loaded"},
                   {"notes", "Deliver before noon."},
                   {"assignedAt", Timestamp::from_us(s.now - 3600LL * 1000000)}};
        // The field is present in both cases, as null while the trailer has not left.
        fields["shippedAt"] = shipped ? Value(Timestamp::from_us(s.now - 1800LL * 1000000)) : Value(Null{});
        std::string id = s.put("trailerAssignments", std::move(fields));
        // The trailer carries the assignment's id and a copy of the customer's id and name, so
        // these must change together with the assignment.
        auto doc = tx->get("trailers", trailers[trailer]);
        doc->fields["activeAssignmentId"] = id;
        doc->fields["currentCustomerId"] = customers[customer].first;
        doc->fields["currentCustomerName"] = customers[customer].second;
        tx->put(*doc);
        s.activity("TRAILER_ASSIGNED", admin, 60,
                   Map{{"trailerId", trailers[trailer]},
                       {"trailerUnitNumber", seeds[trailer].unit},
                       {"customerId", customers[customer].first},
                       {"customerName", customers[customer].second},
                       {"driverName", "Dana Driver"},
                       {"newValues", Map{{"loadStatus", "loaded"}}}});
        if (shipped) {
            s.activity("TRAILER_SHIPPED_OUT", switcher, 30,
                       Map{{"trailerId", trailers[trailer]},
                           {"trailerUnitNumber", seeds[trailer].unit},
                           {"customerId", customers[customer].first},
                           {"customerName", customers[customer].second},
                           {"driverName", "Dana Driver"},
                           {"yardId", main_yard}});
        }
    };
    // TR-102 goes to Acme Foods and, in the next call, TR-108 to Blue River Paper.
    assign(1, 0, false);
    assign(7, 1, true);
    // Only a record of a move: TR-104 was seeded on spots[4] directly. The literal names must fit
    // the indexes, as P-004 is spots[3] and P-005 is spots[4].
    s.activity("TRAILER_MOVED", switcher, 20,
               Map{{"trailerId", trailers[3]},
                   {"trailerUnitNumber", "TR-104"},
                   {"fromPositionId", spots[3]},
                   {"fromPositionName", "P-004"},
                   {"toPositionId", spots[4]},
                   {"toPositionName", "P-005"},
                   {"yardId", main_yard}});

    // The primary yard carries the built-in layout; its spots keep their ids
    // (matched by name), so the trailers above stay on them.
    if (auto yard = tx->get("yards", main_yard)) {
        // The id must name an existing preset, since the result is dereferenced at once.
        calls::install_preset(*tx, s.org, *yard, *calls::find_preset("larkfield-2025-v1"));
    }

    tx->set_auto_approve_owner_device(s.org, true);
    // Set in the same transaction as the data, so the mark and the organization appear together or
    // not at all.
    tx->set_meta(kDemoKey, s.org);
    // Comes before the visits are opened, because that call gets the services and not this
    // transaction, and uncommitted trailers would not be visible to it.
    tx->commit();
    // The seeded trailers stand in their yards: each gets its open visit.
    calls::open_missing_visits(services, now_us());
    return result;
}

}  // namespace trellik
