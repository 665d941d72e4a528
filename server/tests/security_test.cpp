// Who may and who may not: every read and callable the page uses, for every
// kind of caller (organization, role, device session), as one table. The
// requests go through handle_request exactly as the SDK sends them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "admin/admin.hpp"
#include "auth/devices.hpp"
#include "fixture.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

// One request and the answer it must get. Target, body and message may hold placeholders, which
// are filled in for the caller just before the request is sent, so rows can name ids that exist
// only once the suite is set up.
struct Case {
    const char* caller;  // anon, owner, admin, maker, switcher, driver, ownerB, owner-no-session, revoked
    const char* method;
    std::string target;  // placeholders: {orgA} {orgB} {self} {adminUid} {yardA} {yardB} {deviceA}
    std::string body;
    int status;
    const char* message = "";  // expected within the body, if not empty
};

// The same place written two ways: with "/v1/" in front as the request path, and below without it
// as the resource name used inside request bodies.
constexpr const char* kDocs = "/v1/projects/trellik-local/databases/(default)/documents";
constexpr const char* kRoot = "projects/trellik-local/databases/(default)/documents";

// One server and one set of signed-in callers shared by the tests of this suite. What a row or a
// test changes stays changed for those after it, so a new test should compare with counts taken at
// its own start rather than with fixed numbers.
class SecurityTable : public ::testing::Test {
  protected:
    // Runs once before the first test. The order matters: callers sign in first, because the
    // yards, trailer, customers and image are created with their tokens, and the ids of those are
    // then put into places() for the rows to name.
    static void SetUpTestSuite() {
        // Held by a plain pointer so that it can be created here and deleted in TearDownTestSuite,
        // not at program start and exit.
        fx = new Fixture();
        for (auto [who, key] : Fixture::kCallers) {
            // The key is stored in keys() under the caller's name and enter() gets a reference to
            // that entry; a std::map does not move its entries when more are added.
            auto session = fx->enter(fx->user(key), keys().emplace(who, EcKey::generate()).first->second);
            tokens()[who] = session.id_token;
            devices()[who] = session.device_id;
        }
        // The same user as "owner", signed in with the password but without entering through a
        // device. Rows for this caller show that the role alone opens nothing that needs a device
        // session.
        tokens()["owner-no-session"] = fx->sign_in(fx->user("system_owner").email);
        // A second device of the driver, revoked after its session opened.
        auto revoked =
            fx->enter(fx->user("driver"), keys().emplace("revoked", EcKey::generate()).first->second);
        // The token is taken while the device is still approved and the device is revoked on the
        // next line, so the rows test a session that was once good. The key is a new one, so this
        // is another device than that of the "driver" caller, whose session has to go on working.
        tokens()["revoked"] = revoked.id_token;
        decide_device(fx->services(), fx->org_a(), key_fingerprint(revoked.device_id), "revoked");
        // An empty token stands for a caller who has not signed in.
        tokens()["anon"] = "";
        // A user later disabled, and a spare one for the people callables (signed in, then reset).
        std::string gone =
            add_user(fx->services(), fx->org_a(), "gone@a.example", "Gone", "maker", kPassword);
        // Enters first and is disabled afterwards, so the token was valid when it was issued. The
        // rows expect 401 for it, as for nobody signed in, and not the 403 of a missing role.
        tokens()["disabled"] = fx->enter(User{gone, "gone@a.example", fx->org_a(), "maker"},
                                         keys().emplace("disabled", EcKey::generate()).first->second)
                                   .id_token;
        disable_user(fx->services(), "gone@a.example");
        // The id is kept as a placeholder because the people callables name their target by user
        // id. This user is the one whose role, state and password the rows change, so that the
        // other callers keep theirs.
        places()["{spareUid}"] =
            add_user(fx->services(), fx->org_a(), "spare@a.example", "Spare", "driver", kPassword);
        tokens()["spare"] = fx->enter(User{places()["{spareUid}"], "spare@a.example", fx->org_a(), "driver"},
                                      keys().emplace("spare", EcKey::generate()).first->second)
                                .id_token;

        // Each organization's owner creates its own yard, so the table can ask for a record of the
        // other organization as well as for one of its own.
        auto yard_a =
            fx->call("createYard", json::object{{"name", "Yard A"}, {"address", "1"}}, tokens()["owner"]);
        auto yard_b =
            fx->call("createYard", json::object{{"name", "Yard B"}, {"address", "2"}}, tokens()["ownerB"]);
        // at() throws when the call failed and there is no result, which stops the setup here
        // instead of letting later rows run with an empty id.
        places()["{yardA}"] = std::string(body_json(yard_a).at("result").at("yardId").as_string());
        places()["{yardB}"] = std::string(body_json(yard_b).at("result").at("yardId").as_string());
        // A trailer that really exists, but in organization B. Checking it out from A has to
        // answer "not found", just as for an id nobody has.
        auto trailer_b =
            fx->call("createTrailer", json::object{{"unitNumber", "TR-B1"}, {"yardId", places()["{yardB}"]}},
                     tokens()["ownerB"]);
        places()["{trailerB}"] = std::string(body_json(trailer_b).at("result").at("trailerId").as_string());
        // A customer in each organization: the terms rows change A's, and expect B's to be as
        // unknown to A's admin as a made-up id.
        for (auto [place, who] : {std::pair{"{customerA}", "owner"}, std::pair{"{customerB}", "ownerB"}}) {
            auto customer =
                fx->call("createCustomer", json::object{{"name", "Terms customer"}}, tokens()[who]);
            places()[place] = std::string(body_json(customer).at("result").at("customerId").as_string());
        }
        places()["{orgA}"] = fx->org_a();
        places()["{orgB}"] = fx->org_b();
        places()["{adminUid}"] = fx->user("admin").uid;
        // Despite the general name this is the admin's device. The owner lists it and decides on
        // it, while the owner of B must not find it.
        places()["{deviceA}"] = devices()["admin"];
        // An activity record of organization B, for a cursor that names it.
        places()["{logB}"] =
            fx->services().store->read()->query_org_documents("auditLogs", fx->org_b()).at(0).id;
        // One aerial image to read and delete.
        std::string object =
            "organizations/" + fx->org_a() + "/yards/" + places()["{yardA}"] + "/background/yard-background";
        HttpRequest upload;
        upload.method = "POST";
        upload.target = "/v0/b/trellik-local.appspot.com/o?name=" + object;
        // Storage requests carry the token under the "Firebase" scheme, unlike the "Bearer" of the
        // other routes.
        upload.headers = {{"authorization", "Firebase " + tokens()["owner"]},
                          {"x-goog-upload-protocol", "multipart"},
                          {"content-type", "multipart/related; boundary=b"}};
        // A multipart body written by hand: a JSON part with the name and type, then the image
        // part, divided by the boundary "b" announced in the header above. The image is just the
        // eight-byte PNG signature, which is enough for the download row to find "PNG" in the
        // answer.
        upload.body = "--b\r\nContent-Type: application/json\r\n\r\n{\"name\":\"" + object +
                      "\",\"contentType\":\"image/png\"}\r\n--b\r\nContent-Type: "
                      "image/png\r\n\r\n\x89PNG\r\n\x1a\n\r\n--b--";
        // Calls the handler directly because the upload needs headers of its own. A failure here
        // ends the setup, as the image rows would have nothing to read.
        auto uploaded = handle_request(fx->services(), upload);
        ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    }
    static void TearDownTestSuite() {
        delete fx;
        fx = nullptr;
    }

    // Token by caller name. Being a static inside a function, the map is built at first use and is
    // shared by the whole suite. Looking up a name that was never entered gives an empty token,
    // the same as "anon", so a new caller needs an entry from the setup.
    static std::map<std::string, std::string>& tokens() {
        static std::map<std::string, std::string> m;
        return m;
    }
    // Device ids of the callers in Fixture::kCallers; the ones set up by hand are not in here.
    static std::map<std::string, std::string>& devices() {
        static std::map<std::string, std::string> m;
        return m;
    }
    // Owns the device keys for the length of the run, one per caller, so no two callers share a
    // device.
    static std::map<std::string, EcKey>& keys() {
        static std::map<std::string, EcKey> m;
        return m;
    }
    // Placeholder to value. The keys include the braces, since expand() looks for them in the text
    // exactly as they stand.
    static std::map<std::string, std::string>& places() {
        static std::map<std::string, std::string> m;
        return m;
    }

    // Fills in the placeholders for one caller. "{self}" depends on who is asking: caller names
    // are mostly the fixture's user names, but "owner" and "owner-no-session" are its
    // "system_owner", "switcher" its "switcher_driver" and "revoked" its "driver". The callers
    // without a fixture user of their own get "nobody".
    static std::string expand(std::string text, const std::string& caller) {
        std::string self = caller == "anon" || caller == "disabled" || caller == "spare"
                               ? "nobody"
                               : fx->user(caller == "owner" || caller == "owner-no-session" ? "system_owner"
                                          : caller == "switcher" ? "switcher_driver"
                                          : caller == "revoked"  ? "driver"
                                                                 : caller)
                                     .uid;
        auto replace_all = [&](const std::string& key, const std::string& value) {
            // Starts from the beginning after each replacement until none is left. A value must
            // therefore not contain its own placeholder, or this would never end.
            for (size_t pos; (pos = text.find(key)) != std::string::npos;)
                text.replace(pos, key.size(), value);
        };
        replace_all("{self}", self);
        // Text without placeholders comes back unchanged, so fixed bodies and messages can go
        // through here too.
        for (const auto& [key, value] : places()) replace_all(key, value);
        return text;
    }

    // Null before the setup and after the teardown; expand() and the tests may use it in between.
    static Fixture* fx;
};

Fixture* SecurityTable::fx = nullptr;

// The body of a batchGet for one document. The path goes in as given, without any check, so that
// rows can also build names the server has to refuse, such as "users/.." or "yards//x".
std::string get(const char* path) {
    return std::string(R"({"documents":[")") + kRoot + "/" + path + R"("]})";
}

// The one plain query the server admits: organizationId equal to a value, ordered by name. `org`
// is usually a placeholder, so the same text is the caller's own organization for some rows and a
// foreign one for others.
std::string query(const char* collection, const char* org) {
    return std::string(R"({"structuredQuery":{"from":[{"collectionId":")") + collection +
           R"("}],"where":{"fieldFilter":{"field":{"fieldPath":"organizationId"},"op":"EQUAL","value":{"stringValue":")" +
           org + R"("}}},"orderBy":[{"field":{"fieldPath":"__name__"},"direction":"ASCENDING"}]}})";
}

// The activity records newest first, a page at a time, as the SDK sends
// query(where organizationId, orderBy('occurredAt','desc'), limit, startAfter).
std::string newest_logs(const char* org, const std::string& tail = R"(,"limit":50)",
                        const char* collection = "auditLogs", const char* direction = "DESCENDING") {
    // `tail` is raw JSON placed behind the orderBy list, so it has to begin with a comma or be
    // empty. Both sort fields get the same direction. The collection and direction can be changed
    // to build the queries that must be refused: another collection, or oldest first.
    return std::string(R"({"structuredQuery":{"from":[{"collectionId":")") + collection +
           R"("}],"where":{"fieldFilter":{"field":{"fieldPath":"organizationId"},"op":"EQUAL","value":{"stringValue":")" +
           org + R"("}}},"orderBy":[{"field":{"fieldPath":"occurredAt"},"direction":")" + direction +
           R"("},{"field":{"fieldPath":"__name__"},"direction":")" + direction + R"("}])" + tail + "}}";
}

std::string after_log(const std::string& name,
                      const char* time = R"({"timestampValue":"2099-01-01T00:00:00Z"})") {
    // The cursor's two values match the two sort fields in order: a time for occurredAt, then a
    // document reference for __name__. "before" is false, so the page begins after that place and
    // not at it.
    return std::string(R"(,"limit":50,"startAt":{"before":false,"values":[)") + time +
           R"(,{"referenceValue":")" + kRoot + "/" + name + R"("}]})";
}

// Rows run from top to bottom against the same data, and several depend on earlier ones. The
// refusals for a callable show that the caller was stopped; the 200 next to them shows that the
// same request works for someone who may make it, so a refusal cannot come from a malformed body.
TEST_F(SecurityTable, EveryReadAndCallableAdmitsExactlyItsCallers) {
    const std::string batch = std::string(kDocs) + ":batchGet";
    const std::string run = std::string(kDocs) + ":runQuery";
    const std::string own_profile = get("users/{self}");
    const std::string admin_profile = get("users/{adminUid}");
    const std::string org_a = get("organizations/{orgA}");
    const std::string yard_a = get("yards/{yardA}");
    const std::string trailers_a = query("trailers", "{orgA}");
    const std::string positions_a = query("yardPositions", "{orgA}");
    const std::string dock_slots_a = query("dockAppointments", "{orgA}");
    const std::string logs_a = query("auditLogs", "{orgA}");
    // Filters by name and not by organization. It is refused even though the yard it would find is
    // the owner's own.
    const std::string by_name =
        R"({"structuredQuery":{"from":[{"collectionId":"yards"}],"where":{"fieldFilter":{"field":{"fieldPath":"name"},"op":"EQUAL","value":{"stringValue":"Yard A"}}}}})";
    // Has the right organization filter and is still refused because of the limit: a page size is
    // accepted just for the activity log in its newest-first order.
    const std::string limited =
        R"({"structuredQuery":{"from":[{"collectionId":"yards"}],"where":{"fieldFilter":{"field":{"fieldPath":"organizationId"},"op":"EQUAL","value":{"stringValue":"{orgA}"}}},"limit":1}})";
    const std::string aerial =
        "/v0/b/trellik-local.appspot.com/o/"
        "organizations%2F{orgA}%2Fyards%2F{yardA}%2Fbackground%2Fyard-background";
    // This object is never uploaded. A caller who may read the layer gets 404 and one who may not
    // gets 403, so the row for the maker proves access without needing a second image.
    const std::string clean =
        "/v0/b/trellik-local.appspot.com/o/"
        "organizations%2F{orgA}%2Fyards%2F{yardA}%2Fbackground%2Fyard-background-clean";
    const std::string create_yard = R"({"data":{"name":"New","address":"Somewhere"}})";
    // Yard names are unique in an organization: the second manager adds another.
    const std::string create_other_yard = R"({"data":{"name":"Newer","address":"Somewhere"}})";
    // Approves a device that is approved already, so the admin's session goes on working for the
    // many rows that follow.
    const std::string decide_a = R"({"data":{"deviceId":"{deviceA}","status":"approved"}})";
    const std::string get_device_a = R"({"data":{"deviceId":"{deviceA}"}})";
    const std::string fn = "/trellik-local/us-central1/";
    const std::string newest_a = newest_logs("{orgA}");
    // The same words answer a foreign record, a missing device session and an unsupported query,
    // so the text does not tell a caller which it was.
    const char* denied = "Missing or insufficient permissions.";
    const char* no_session = "Device access could not be verified.";
    const char* owners_only = "Only the System Owner can manage users.";
    const std::string add_person =
        R"({"data":{"email":"New.Person@a.example","name":"New Person","role":"driver"}})";
    // Used by the disable, enable and reset rows in that order. The refused callers come before
    // the owner's successful call in each group, so they meet the user in the state they are meant
    // to leave alone.
    const std::string spare = R"({"data":{"userId":"{spareUid}"}})";
    const std::string spare_maker = R"({"data":{"userId":"{spareUid}","role":"maker"}})";
    // The wrong current password, which must be refused before the new one counts for anything.
    const std::string change_mine =
        R"({"data":{"currentPassword":"not the password","newPassword":"a brand new password"}})";
    // The right current password, but with the new one equal to it. Both password bodies fail, so
    // the callers can still sign in with kPassword afterwards.
    const std::string same_password = std::string(R"({"data":{"currentPassword":")") + kPassword +
                                      R"(","newPassword":")" + kPassword + "\"}}";
    const std::string visits_a = query("yardVisits", "{orgA}");
    const char* operators_only = "Only admins and switcher drivers can run trailer operations.";
    // Registers a new trailer while checking it in. The two rows that succeed use units of their
    // own, TR-SEC1 and TR-SEC2; the refused rows share TR-SEC3, which never comes into being.
    auto check_in = [](const std::string& unit, const char* yard = "{yardA}") {
        return R"({"data":{"unitNumber":")" + unit + R"(","yardId":")" + yard +
               R"(","carrierName":"Carrier","inspection":"ok","loadStatus":"empty","newTrailer":true}})";
    };
    // Sent by A's admin, who may run the gate but not in B's yard. The answer is 404 and not 403,
    // so it does not confirm that the yard exists.
    const std::string check_in_b = check_in("TR-SEC4", "{yardB}");
    const std::string check_out_b = R"({"data":{"trailerId":"{trailerB}","carrierName":"Carrier"}})";
    // The hours are pasted in as JSON text and not as numbers, so that a row can send 24.5 or the
    // string "24" as well. The rows cover both edges: 1 and 8760 pass, 0 and 8761 do not, and 72
    // with 72 fails because the warning must be less than the alert.
    auto limits = [](const char* yard, const char* warn, const char* alert) {
        return std::string(R"({"data":{"yardId":")") + yard + R"(","dwellWarnHours":)" + warn +
               R"(,"dwellAlertHours":)" + alert + "}}";
    };
    // Raw JSON values again. The rate is sent in whole units with up to two decimals and stored in
    // cents: 75.5 becomes 7550 and 0.1 becomes 10, while 75.505 is refused. Free time may be 0,
    // unlike a dwell limit.
    auto terms = [](const char* customer, const char* hours, const char* rate) {
        return std::string(R"({"data":{"customerId":")") + customer + R"(","freeTimeHours":)" + hours +
               R"(,"detentionRatePerDay":)" + rate + "}}";
    };
    const char* managers_limits = "Only managers can set dwell limits.";
    const char* managers_terms = "Only managers can set customer terms.";

    // Names a trailer and a position that do not exist. A caller with the right role gets as far
    // as looking for them and receives 404; one without it receives 403. The task rows can thus
    // test roles without leaving a task behind.
    const std::string new_task =
        R"({"data":{"trailerId":"t-unknown","kind":"move","toPositionId":"p-unknown","priority":"urgent"}})";
    const std::string some_task = R"({"data":{"taskId":"task-unknown"}})";
    const std::string decline_task = R"({"data":{"taskId":"task-unknown","reason":"Flat tyre"}})";
    // 401 means not signed in, 403 not allowed, 404 not to be found in the caller's organization,
    // 400 allowed but with values that cannot be used. Keep the order when adding rows: the spare
    // user's role is changed, then the account is disabled, enabled and reset, after which its old
    // token must fail. The new person can be added once, and the image is deleted at the very end
    // because earlier rows read it.
    const Case cases[] = {
        // Single reads: own profile, own organization, own organization's yards.
        {"owner", "POST", batch, own_profile, 200, "\"found\""},
        {"driver", "POST", batch, own_profile, 200, "\"found\""},
        {"driver", "POST", batch, admin_profile, 403, denied},
        {"owner-no-session", "POST", batch, own_profile, 403, denied},
        {"revoked", "POST", batch, own_profile, 403, denied},
        {"anon", "POST", batch, own_profile, 401},
        // The organization document feeds the reports: managers only.
        {"owner", "POST", batch, org_a, 200, "\"Org A\""},
        {"admin", "POST", batch, org_a, 200, "\"Org A\""},
        {"maker", "POST", batch, org_a, 403, denied},
        {"switcher", "POST", batch, org_a, 403, denied},
        {"driver", "POST", batch, org_a, 403, denied},
        {"owner-no-session", "POST", batch, org_a, 403, denied},
        {"ownerB", "POST", batch, org_a, 403, denied},
        {"switcher", "POST", batch, yard_a, 200, "\"Yard A\""},
        {"ownerB", "POST", batch, yard_a, 200, "\"missing\""},  // as an unknown id reads
        // Names outside the plain collection/id form.
        {"owner", "POST", batch, get("users/.."), 403, denied},
        {"owner", "POST", batch, get("yards//x"), 403, denied},
        {"owner", "POST", batch, get("yards/{yardA}/positions/p1"), 403, denied},
        {"owner", "POST", batch, get("yards"), 403, denied},
        {"owner", "POST", batch,
         std::string(R"({"documents":["projects/other/databases/(default)/documents/yards/{yardA}"]})"), 403,
         denied},
        {"owner", "POST", batch, std::string(R"({"documents":[")") + kRoot + "/yards/a\\u0000b\"]}", 403,
         denied},
        {"owner", "POST", std::string("/v1/projects/other/databases/(default)/documents:batchGet"), yard_a,
         403, denied},
        {"owner", "POST", std::string(kDocs) + "/yards/{yardA}:runQuery", trailers_a, 403, denied},
        {"owner", "PATCH", std::string(kDocs) + "/yards/{yardA}", std::string("{}"), 403, denied},
        // Queries: only organizationId == own organization.
        {"driver", "POST", run, trailers_a, 200},
        {"admin", "POST", run, logs_a, 200, "YARD_CREATED"},
        {"maker", "POST", run, positions_a, 200},
        {"switcher", "POST", run, dock_slots_a, 200},
        {"ownerB", "POST", run, dock_slots_a, 403, denied},
        {"owner-no-session", "POST", run, dock_slots_a, 403, denied},
        {"ownerB", "POST", run, logs_a, 403, denied},
        {"revoked", "POST", run, trailers_a, 403, denied},
        {"owner-no-session", "POST", run, trailers_a, 403, denied},
        {"owner", "POST", run, by_name, 403, denied},
        {"owner", "POST", run, limited, 403, denied},
        {"anon", "POST", run, trailers_a, 401},
        {"driver", "POST", run, visits_a, 200},
        {"ownerB", "POST", run, visits_a, 403, denied},
        {"owner-no-session", "POST", run, visits_a, 403, denied},
        // Activity records newest first, in pages: the same callers as the whole read.
        {"admin", "POST", run, newest_a, 200, "YARD_CREATED"},
        {"driver", "POST", run, newest_logs("{orgA}", after_log("auditLogs/gone")), 200},
        {"owner", "POST", run, newest_logs("{orgA}", after_log("auditLogs/gone", R"({"nullValue":null})")),
         200},
        {"ownerB", "POST", run, newest_a, 403, denied},
        {"owner-no-session", "POST", run, newest_a, 403, denied},
        {"revoked", "POST", run, newest_a, 403, denied},
        {"anon", "POST", run, newest_a, 401},
        // A cursor naming another organization's record is a place like any
        // other (docs_paging_test compares it with a made-up name); one that
        // is not a record of the log is refused.
        {"owner", "POST", run, newest_logs("{orgA}", after_log("auditLogs/{logB}")), 200},
        {"owner", "POST", run, newest_logs("{orgA}", after_log("trailers/t1")), 400},
        {"owner", "POST", run, newest_logs("{orgA}", after_log("auditLogs/x", R"({"stringValue":"x"})")),
         400},
        {"owner", "POST", run,
         newest_logs("{orgA}",
                     R"(,"startAt":{"before":true,"values":[{"nullValue":null},{"referenceValue":"x"}]})"),
         400},
        // Only this order, only on the log, with a page of 1 to 10,000.
        {"owner", "POST", run, newest_logs("{orgA}", R"(,"limit":50)", "trailers"), 403, denied},
        {"owner", "POST", run, newest_logs("{orgA}", R"(,"limit":50)", "auditLogs", "ASCENDING"), 403,
         denied},
        {"owner", "POST", run, newest_logs("{orgA}", R"(,"limit":0)"), 400},
        {"owner", "POST", run, newest_logs("{orgA}", R"(,"limit":10001)"), 400},
        {"owner", "POST", run, newest_logs("{orgA}", R"(,"limit":1,"offset":1)"), 403, denied},
        // Background images: read by layer, write by the system owner.
        {"admin", "GET", (aerial + "?alt=media"), "", 200, "PNG"},
        {"owner", "GET", aerial, "", 200, "image/png"},
        {"switcher", "GET", (aerial + "?alt=media"), "", 403},
        {"driver", "GET", aerial, "", 403},
        {"maker", "GET", clean, "", 404},
        {"ownerB", "GET", aerial, "", 403},
        {"revoked", "GET", clean, "", 403},
        {"anon", "GET", aerial, "", 401},
        {"admin", "DELETE", aerial, "", 403},
        // createYard: managers only, on a device session.
        {"owner", "POST", (fn + "createYard"), create_yard, 200, "yardId"},
        {"admin", "POST", (fn + "createYard"), create_other_yard, 200, "yardId"},
        {"maker", "POST", (fn + "createYard"), create_yard, 403, "Only managers can add yards."},
        {"switcher", "POST", (fn + "createYard"), create_yard, 403},
        {"driver", "POST", (fn + "createYard"), create_yard, 403},
        {"owner-no-session", "POST", (fn + "createYard"), create_yard, 403, no_session},
        {"revoked", "POST", (fn + "createYard"), create_yard, 403, no_session},
        {"anon", "POST", (fn + "createYard"), create_yard, 401, "Sign in to continue."},
        // syncStorageClaims: anyone on a device session.
        {"driver", "POST", (fn + "syncStorageClaims"), "{\"data\":null}", 200, "\"clean\""},
        {"owner-no-session", "POST", (fn + "syncStorageClaims"), "{\"data\":null}", 403},
        // Enrollment: before a session for anyone signed in; lists and decisions for the owner on a session.
        {"owner-no-session", "POST", (fn + "enrollmentSession"), "{\"data\":{}}", 200, "system_owner"},
        {"anon", "POST", (fn + "enrollmentSession"), "{\"data\":{}}", 401},
        {"owner", "POST", (fn + "listDeviceEnrollments"), "{\"data\":{}}", 200, "{deviceA}"},
        {"ownerB", "POST", (fn + "listDeviceEnrollments"), "{\"data\":{}}", 200},
        {"admin", "POST", (fn + "listDeviceEnrollments"), "{\"data\":{}}", 403, "Only the System Owner"},
        {"owner-no-session", "POST", (fn + "listDeviceEnrollments"), "{\"data\":{}}", 403, no_session},
        {"owner", "POST", (fn + "decideDeviceEnrollment"), decide_a, 200},
        {"ownerB", "POST", (fn + "decideDeviceEnrollment"), decide_a, 404, "not found"},
        {"admin", "POST", (fn + "decideDeviceEnrollment"), decide_a, 403},
        {"ownerB", "POST", (fn + "getDeviceEnrollment"), get_device_a, 200, "\"result\":null"},
        {"ownerB", "POST", (fn + "deviceSessionChallenge"), get_device_a, 400, "approval is required"},
        {"driver", "POST", (fn + "deviceSessionStatus"), "{\"data\":{}}", 200},
        {"revoked", "POST", (fn + "deviceSessionStatus"), "{\"data\":{}}", 403, no_session},
        {"owner-no-session", "POST", (fn + "deviceSessionStatus"), "{\"data\":{}}", 403},
        // The gate: admins and switcher drivers, on a device session, in their own organization.
        {"admin", "POST", (fn + "checkInTrailer"), check_in("TR-SEC1"), 200, "visitId"},
        {"switcher", "POST", (fn + "checkInTrailer"), check_in("TR-SEC2"), 200, "visitId"},
        {"owner", "POST", (fn + "checkInTrailer"), check_in("TR-SEC3"), 403, operators_only},
        {"maker", "POST", (fn + "checkInTrailer"), check_in("TR-SEC3"), 403, operators_only},
        {"driver", "POST", (fn + "checkInTrailer"), check_in("TR-SEC3"), 403, operators_only},
        {"ownerB", "POST", (fn + "checkInTrailer"), check_in("TR-SEC3"), 403, operators_only},
        {"owner-no-session", "POST", (fn + "checkInTrailer"), check_in("TR-SEC3"), 403, no_session},
        {"revoked", "POST", (fn + "checkInTrailer"), check_in("TR-SEC3"), 403, no_session},
        {"anon", "POST", (fn + "checkInTrailer"), check_in("TR-SEC3"), 401},
        {"admin", "POST", (fn + "checkInTrailer"), check_in_b, 404, "yard was not found"},
        {"driver", "POST", (fn + "checkOutTrailer"), check_out_b, 403, operators_only},
        {"owner-no-session", "POST", (fn + "checkOutTrailer"), check_out_b, 403, no_session},
        {"anon", "POST", (fn + "checkOutTrailer"), check_out_b, 401},
        {"switcher", "POST", (fn + "checkOutTrailer"), check_out_b, 404, "This trailer was not found."},
        // Dwell limits and customer terms: managers, on a device session, in their own organization.
        {"admin", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "24", "72"), 200,
         "\"dwellAlertHours\":72"},
        {"owner", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "1", "8760"), 200, "yardId"},
        {"maker", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "24", "72"), 403, managers_limits},
        {"switcher", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "24", "72"), 403,
         managers_limits},
        {"driver", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "24", "72"), 403, managers_limits},
        {"owner-no-session", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "24", "72"), 403,
         no_session},
        {"revoked", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "24", "72"), 403, no_session},
        {"anon", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "24", "72"), 401},
        {"ownerB", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "24", "72"), 404,
         "yard was not found"},
        {"admin", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "72", "72"), 400,
         "The warning limit must be less than the alert limit."},
        {"admin", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "0", "72"), 400,
         "Warning limit must be a whole number of hours from 1 to 8760."},
        {"admin", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "24", "8761"), 400,
         "Alert limit must be a whole number of hours from 1 to 8760."},
        {"admin", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "24.5", "72"), 400,
         "Warning limit must be a whole number."},
        {"admin", "POST", (fn + "setYardDwellLimits"), limits("{yardA}", "\"24\"", "72"), 400,
         "Warning limit must be a whole number."},
        {"admin", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "48", "75.5"), 200,
         "\"detentionRateCents\":7550"},
        {"owner", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "0", "0.1"), 200,
         "\"detentionRateCents\":10"},
        {"maker", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "48", "75"), 403, managers_terms},
        {"switcher", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "48", "75"), 403,
         managers_terms},
        {"driver", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "48", "75"), 403, managers_terms},
        {"owner-no-session", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "48", "75"), 403,
         no_session},
        {"anon", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "48", "75"), 401},
        {"ownerB", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "48", "75"), 404,
         "This customer was not found."},
        {"admin", "POST", (fn + "setCustomerTerms"), terms("{customerB}", "48", "75"), 404,
         "This customer was not found."},
        {"admin", "POST", (fn + "setCustomerTerms"), terms("nosuchcustomer", "48", "75"), 404,
         "This customer was not found."},
        {"admin", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "48", "-1"), 400,
         "Daily rate must be 0 or more."},
        {"admin", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "48", "75.505"), 400,
         "Daily rate can have at most two decimals."},
        {"admin", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "48", "\"75\""), 400,
         "Daily rate must be a number."},
        {"admin", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "-1", "75"), 400,
         "Free time must be a whole number of hours from 0 to 8760."},
        {"admin", "POST", (fn + "setCustomerTerms"), terms("{customerA}", "8761", "75"), 400,
         "Free time must be a whole number of hours from 0 to 8760."},
        {"owner", "POST", (fn + "noSuchCallable"), "{\"data\":{}}", 404},
        // People: the system owner on a device session, within the own organization only.
        {"owner", "POST", (fn + "listUsers"), "{\"data\":{}}", 200, "spare@a.example"},
        {"ownerB", "POST", (fn + "listUsers"), "{\"data\":{}}", 200, "owner@b.example"},
        {"admin", "POST", (fn + "listUsers"), "{\"data\":{}}", 403, owners_only},
        {"owner-no-session", "POST", (fn + "listUsers"), "{\"data\":{}}", 403, no_session},
        {"disabled", "POST", (fn + "listUsers"), "{\"data\":{}}", 401, "Sign in to continue."},
        {"anon", "POST", (fn + "listUsers"), "{\"data\":{}}", 401},
        {"maker", "POST", (fn + "addUser"), add_person, 403, owners_only},
        {"switcher", "POST", (fn + "addUser"), add_person, 403, owners_only},
        {"owner-no-session", "POST", (fn + "addUser"), add_person, 403, no_session},
        {"revoked", "POST", (fn + "addUser"), add_person, 403, no_session},
        {"disabled", "POST", (fn + "addUser"), add_person, 401},
        {"owner", "POST", (fn + "addUser"), add_person, 200, "oneTimePassword"},
        {"admin", "POST", (fn + "changeUserRole"), spare_maker, 403, owners_only},
        {"driver", "POST", (fn + "changeUserRole"), spare_maker, 403, owners_only},
        {"ownerB", "POST", (fn + "changeUserRole"), spare_maker, 404, "not found"},
        {"disabled", "POST", (fn + "changeUserRole"), spare_maker, 401},
        {"owner", "POST", (fn + "changeUserRole"), spare_maker, 200, "\"changed\":true"},
        {"owner", "POST", (fn + "changeUserRole"), R"({"data":{"userId":"{self}","role":"admin"}})", 400,
         "last active System Owner"},
        {"owner", "POST", (fn + "disableUser"), R"({"data":{"userId":"{self}"}})", 400, "your own account"},
        {"ownerB", "POST", (fn + "disableUser"), spare, 404, "not found"},
        {"admin", "POST", (fn + "disableUser"), spare, 403, owners_only},
        {"owner-no-session", "POST", (fn + "disableUser"), spare, 403, no_session},
        {"owner", "POST", (fn + "disableUser"), spare, 200},
        {"maker", "POST", (fn + "enableUser"), spare, 403, owners_only},
        {"ownerB", "POST", (fn + "enableUser"), spare, 404, "not found"},
        {"owner", "POST", (fn + "enableUser"), spare, 200},
        {"ownerB", "POST", (fn + "resetUserPassword"), spare, 404, "not found"},
        {"admin", "POST", (fn + "resetUserPassword"), spare, 403, owners_only},
        {"disabled", "POST", (fn + "resetUserPassword"), spare, 401},
        // Disabling already ended the spare user's session; a reset ends the new one too.
        {"owner", "POST", (fn + "resetUserPassword"), spare, 200, "oneTimePassword"},
        {"spare", "POST", (fn + "deviceSessionStatus"), "{\"data\":{}}", 401, "Sign in to continue."},
        // Everyone's own password, with the current one; no caller here changes it for good.
        {"anon", "POST", (fn + "changeMyPassword"), change_mine, 401},
        {"disabled", "POST", (fn + "changeMyPassword"), change_mine, 401},
        {"driver", "POST", (fn + "changeMyPassword"), change_mine, 400, "not correct"},
        {"owner-no-session", "POST", (fn + "changeMyPassword"), same_password, 400, "different"},
        // Switcher tasks: managers request and cancel, operators start and decline; own organization only.
        {"admin", "POST", (fn + "createYardTask"), new_task, 404, "This trailer was not found."},
        {"owner", "POST", (fn + "createYardTask"), new_task, 404, "This trailer was not found."},
        {"switcher", "POST", (fn + "createYardTask"), new_task, 403, "Only managers can request moves."},
        {"maker", "POST", (fn + "createYardTask"), new_task, 403, "Only managers can request moves."},
        {"owner-no-session", "POST", (fn + "createYardTask"), new_task, 403, no_session},
        {"anon", "POST", (fn + "createYardTask"), new_task, 401},
        {"switcher", "POST", (fn + "startYardTask"), some_task, 404, "This task was not found."},
        {"admin", "POST", (fn + "startYardTask"), some_task, 404, "This task was not found."},
        {"owner", "POST", (fn + "startYardTask"), some_task, 403, "Only admins and switcher drivers"},
        {"driver", "POST", (fn + "startYardTask"), some_task, 403, "Only admins and switcher drivers"},
        {"revoked", "POST", (fn + "startYardTask"), some_task, 403, no_session},
        {"switcher", "POST", (fn + "declineYardTask"), decline_task, 404, "This task was not found."},
        {"maker", "POST", (fn + "declineYardTask"), decline_task, 403, "Only admins and switcher drivers"},
        {"owner-no-session", "POST", (fn + "declineYardTask"), decline_task, 403, no_session},
        {"admin", "POST", (fn + "cancelYardTask"), some_task, 404, "This task was not found."},
        {"ownerB", "POST", (fn + "cancelYardTask"), some_task, 404, "This task was not found."},
        {"switcher", "POST", (fn + "cancelYardTask"), some_task, 403, "Only managers can cancel tasks."},
        {"owner-no-session", "POST", (fn + "cancelYardTask"), some_task, 403, no_session},
        {"anon", "POST", (fn + "cancelYardTask"), some_task, 401},
        {"switcher", "POST", run, query("yardTasks", "{orgA}"), 200},
        {"ownerB", "POST", run, query("yardTasks", "{orgA}"), 403, denied},
        {"owner-no-session", "POST", run, query("yardTasks", "{orgA}"), 403, denied},
        // Last: the owner deletes the image.
        {"owner", "DELETE", aerial, "", 204},
    };
    for (const auto& c : cases) {
        // Expanded for each row, since "{self}" stands for a different user from one caller to the
        // next.
        std::string target = expand(c.target, c.caller);
        std::string body = expand(c.body, c.caller);
        // Storage paths begin with "/v0/" and take the "Firebase" scheme; for the aerial image
        // that gives "Firebase", for a callable "Bearer".
        std::string scheme = c.target.rfind("/v0/", 0) == 0 ? "Firebase" : "Bearer";
        auto r = fx->send(c.method, target, body, tokens()[c.caller], scheme);
        // Names the row in the failures reported from here to the end of this round; with one loop
        // for the whole table, the line number alone would not tell them apart.
        SCOPED_TRACE(std::string(c.caller) + " " + c.method + " " + target + " " + body);
        EXPECT_EQ(r.status, c.status) << r.body;
        // An empty message means that the status alone is checked.
        if (*c.message) {
            // The expected text is expanded as well: the row listing device enrollments looks for
            // "{deviceA}", whose value is known only at run time.
            EXPECT_NE(r.body.find(expand(c.message, c.caller)), std::string::npos) << r.body;
        }
    }
}

// The table looks at answers; this looks at the data behind them. A refusal that came after the
// write would pass there and fail here.
TEST_F(SecurityTable, RefusedCallsChangeNothing) {
    // Opens a new read transaction on each call, so the second count sees whatever was committed
    // since the first.
    auto count_yards = [&] {
        auto tx = fx->services().store->read();
        return tx->query_org_documents("yards", fx->org_a()).size();
    };
    // Activity records are counted too, as a refused call must not leave a trace of a yard that
    // was never created.
    auto count_logs = [&] {
        auto tx = fx->services().store->read();
        return tx->query_org_documents("auditLogs", fx->org_a()).size();
    };
    // Taken now and not written as fixed numbers, because the table above adds yards and records
    // when it has run first.
    size_t yards = count_yards(), logs = count_logs();
    // One caller for each ground of refusal: the wrong role, a revoked device, no device session
    // and no sign-in.
    for (const char* caller : {"maker", "revoked", "owner-no-session", "anon"}) {
        fx->send("POST", "/trellik-local/us-central1/createYard", R"({"data":{"name":"X","address":"Y"}})",
                 tokens()[caller]);
    }
    // The owner may add yards, so this one gets past the permission checks and is refused for its
    // empty name. It covers a refusal that comes from the values and not from the caller.
    fx->send("POST", "/trellik-local/us-central1/createYard", R"({"data":{"name":"","address":"Y"}})",
             tokens()["owner"]);
    EXPECT_EQ(count_yards(), yards);
    EXPECT_EQ(count_logs(), logs);
}

}  // namespace
}  // namespace trellik::test
