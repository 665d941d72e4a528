// Dwell limits of a yard and a customer's detention terms: what they store
// and record, and bad input refused with a clear message and nothing written.
// Who may call them is in security_test.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fixture.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

// The tests share one server, one signed-in admin, one yard and one customer, so what a test
// stores is still there for the next. Calls go through `call` and `result`, while `record`,
// `newest_activity` and `snapshot` read the store directly to check what was really written.
class DwellCalls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The order matters: `call` uses both the server and the token, so they must be set before
        // the yard and customer are created.
        fx = new Fixture();
        EcKey device = EcKey::generate();
        token = fx->enter(fx->user("admin"), device).id_token;
        yard = std::string(
            result(call("createYard", {{"name", "Dwell"}, {"address", "1"}})).at("yardId").as_string());
        customer = std::string(
            result(call("createCustomer", {{"name", "Slow Foods"}})).at("customerId").as_string());
    }
    static void TearDownTestSuite() {
        delete fx;
        fx = nullptr;
    }
    static HttpResponse call(const std::string& name, const json::object& data) {
        return fx->call(name, data, token);
    }
    // A wrong status is reported with the body but does not stop the test; if the body has no
    // "result", `at` then throws.
    static json::object result(const HttpResponse& r) {
        EXPECT_EQ(r.status, 200) << r.body;
        return body_json(r).at("result").as_object();
    }
    // Maps "collection/id" to the raw stored fields, so comparing two snapshots shows a record
    // added, removed or changed. The activity log is included, which means a refused call must not
    // leave an entry there either.
    static std::map<std::string, std::string> snapshot() {
        std::map<std::string, std::string> out;
        auto tx = fx->services().store->read();
        for (const char* c : {"yards", "customers", "auditLogs"}) {
            // The collection name in the key keeps equal ids in different collections from
            // overwriting each other.
            tx->query_org(c, fx->org_a(),
                          [&](RawDocument&& d) { out[std::string(c) + "/" + d.id] = d.fields_json; });
        }
        return out;
    }
    // The record must exist, as the lookup result is dereferenced directly. The fields are
    // returned as a copy that outlives the transaction.
    static Map record(const char* collection, const std::string& id) {
        return fx->services().store->read()->get(collection, id)->fields;
    }
    // Returns an empty map when no entry has this action. Matching entries must have a timestamp
    // in occurredAt, or the lookup throws.
    static Map newest_activity(const std::string& action) {
        Map found;
        int64_t newest = -1;
        for (auto& log : fx->services().store->read()->query_org_documents("auditLogs", fx->org_a())) {
            if (text_field(log.fields, "action") != action) continue;
            const auto& t = std::get<Timestamp>(log.fields.at("occurredAt").v);
            // Seconds and nanoseconds are joined into one number for comparing. Present-day times
            // come to about 1.7e18, well within the 9.2e18 an int64_t can hold.
            int64_t at = t.seconds * 1000000000 + t.nanos;
            // On equal times the entry visited later wins. The comma keeps both assignments under
            // the condition.
            if (at >= newest) newest = at, found = log.fields;
        }
        return found;
    }

    // A pointer, so the server is started in SetUpTestSuite and not during static initialization.
    static inline Fixture* fx = nullptr;
    static inline std::string token, yard, customer;
};

// Also checks the stored type: a number kept as a double makes std::get throw instead of being
// converted.
int64_t whole(const Map& fields, const char* name) { return std::get<int64_t>(fields.at(name).v); }

TEST_F(DwellCalls, LimitsAreStoredAndRecordedWithTheOldOnes) {
    result(call("setYardDwellLimits", {{"yardId", yard}, {"dwellWarnHours", 24}, {"dwellAlertHours", 72}}));
    Map y = record("yards", yard);
    EXPECT_EQ(whole(y, "dwellWarnHours"), 24);
    EXPECT_EQ(whole(y, "dwellAlertHours"), 72);
    Map log = newest_activity("YARD_DWELL_LIMITS_UPDATED");
    EXPECT_EQ(text_field(log, "yardId"), yard);
    EXPECT_EQ(text_field(log, "yardName"), "Dwell");
    // The first change starts from the defaults.
    const Map& old_values = std::get<Map>(log.at("oldValues").v);
    // 48 and 96 hold only while nothing has set this yard's limits before. A new test that changes
    // them on the shared yard must not run ahead of this one.
    EXPECT_EQ(whole(old_values, "dwellWarnHours"), 48);
    EXPECT_EQ(whole(old_values, "dwellAlertHours"), 96);
    EXPECT_EQ(whole(std::get<Map>(log.at("newValues").v), "dwellAlertHours"), 72);
}

TEST_F(DwellCalls, TermsKeepTheRateInWholeCents) {
    struct Row {
        double rate;
        int64_t cents;
    };
    // 0.1 and 19.99 have no exact double form. 19.99 * 100 gives slightly less than 1999, so
    // cutting off the fraction would store 1998; the conversion has to round. Zero and 1000000 are
    // the ends of the accepted range.
    for (Row row : {Row{75.5, 7550}, Row{0.1, 10}, Row{19.99, 1999}, Row{0, 0}, Row{1000000, 100000000}}) {
        result(call("setCustomerTerms",
                    {{"customerId", customer}, {"freeTimeHours", 36}, {"detentionRatePerDay", row.rate}}));
        Map c = record("customers", customer);
        EXPECT_EQ(whole(c, "detentionRateCents"), row.cents) << row.rate;
        EXPECT_EQ(whole(c, "freeTimeHours"), 36);
        EXPECT_EQ(text_field(newest_activity("CUSTOMER_TERMS_UPDATED"), "customerName"), "Slow Foods");
    }
}

TEST_F(DwellCalls, BadInputIsRefusedAndWritesNothing) {
    struct Row {
        const char* name;
        const char* callable;
        json::object data;
        const char* message;
    };
    // Each row has one fault and is otherwise valid, so the message can be tied to it. Equal
    // limits of 50 are refused because the warning must be strictly lower. 0.125 would be 12.5
    // cents, and 1000000.01 is one cent above the highest rate accepted in the test before.
    const Row rows[] = {
        {"warn equal to alert",
         "setYardDwellLimits",
         {{"yardId", yard}, {"dwellWarnHours", 50}, {"dwellAlertHours", 50}},
         "The warning limit must be less than the alert limit."},
        {"warn above alert",
         "setYardDwellLimits",
         {{"yardId", yard}, {"dwellWarnHours", 90}, {"dwellAlertHours", 50}},
         "The warning limit must be less than the alert limit."},
        {"no limits", "setYardDwellLimits", {{"yardId", yard}}, "Warning limit is required."},
        {"an unknown yard",
         "setYardDwellLimits",
         {{"yardId", "nosuch"}, {"dwellWarnHours", 1}, {"dwellAlertHours", 2}},
         "This yard was not found. Refresh Trellik and try again."},
        {"a fraction of a cent",
         "setCustomerTerms",
         {{"customerId", customer}, {"freeTimeHours", 1}, {"detentionRatePerDay", 0.125}},
         "Daily rate can have at most two decimals."},
        {"a rate of millions",
         "setCustomerTerms",
         {{"customerId", customer}, {"freeTimeHours", 1}, {"detentionRatePerDay", 1000000.01}},
         "Daily rate must be at most 1000000."},
        {"free time in fractions",
         "setCustomerTerms",
         {{"customerId", customer}, {"freeTimeHours", 1.5}, {"detentionRatePerDay", 1}},
         "Free time must be a whole number."},
        {"an unknown customer",
         "setCustomerTerms",
         {{"customerId", "nosuch"}, {"freeTimeHours", 1}, {"detentionRatePerDay", 1}},
         "This customer was not found. Refresh Trellik and try again."},
    };
    for (const auto& row : rows) {
        // Taken anew for each row, so a row that writes something fails alone and does not affect
        // those after it.
        auto before = snapshot();
        HttpResponse r = call(row.callable, row.data);
        EXPECT_NE(r.status, 200) << row.name;
        // Looks for the message anywhere in the body, leaving the shape of the error answer and
        // the exact status open.
        EXPECT_NE(r.body.find(row.message), std::string::npos) << row.name << ": " << r.body;
        EXPECT_EQ(snapshot(), before) << row.name;
    }
}

}  // namespace
}  // namespace trellik::test
