// The activity records newest first, a page at a time: the order (times of
// any precision, equal times by id, records without a time last), pages that
// continue after their cursor while records come and go, and the indexed
// SQLite query agreeing with the store's plain ordering.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "store/store.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

constexpr const char* kRun = "/v1/projects/trellik-local/databases/(default)/documents:runQuery";
// Every document name in an answer starts with this prefix. read_all strips it by length to get
// bare ids, and the cursor tests append an id to it to form a reference.
constexpr const char* kRoot = "projects/trellik-local/databases/(default)/documents/auditLogs/";

// Each test gets its own server and the same eight records, so a test may add or remove records
// freely. page sends one query over HTTP, and read_all chains such pages by passing the last
// record of one as the cursor of the next.
class NewestFirst : public ::testing::Test {
  protected:
    void SetUp() override {
        token_ = fx_.enter(fx_.user("admin"), key_).id_token;
        // Remove what signing in recorded, so only the records below are in the log.
        auto tx = fx_.services().store->write();
        for (const auto& doc : tx->query_org_documents("auditLogs", fx_.org_a()))
            tx->remove("auditLogs", doc.id);
        // Committed before the first put, which opens a write transaction of its own.
        tx->commit();
        // Times with 3, 6 and 9 fraction digits, equal times, and records without a time.
        put("m1", Timestamp{1'700'000'000, 5'000'000});    // .005
        // 40,000 nanoseconds is earlier than m1's 5,000,000, so m2 belongs after m1 in
        // newest-first order.
        put("m2", Timestamp{1'700'000'000, 40'000});       // .000040
        put("m3", Timestamp{1'700'000'000, 123'456'789});  // .123456789
        put("m4", Timestamp{1'700'000'001, 0});
        put("m5", Timestamp{1'700'000'001, 0});
        put("m6", std::nullopt);
        put("m7", std::nullopt);
        put("m8", Timestamp{1'600'000'000, 0});
    }

    // An empty `org` means organization A. Without a time the occurredAt field is left out
    // altogether, not stored as null. Each call commits by itself, so the next request already
    // sees the record.
    void put(const std::string& id, std::optional<Timestamp> at, const std::string& org = {}) {
        auto tx = fx_.services().store->write();
        Document doc{"auditLogs", id,
                     Map{{"organizationId", org.empty() ? fx_.org_a() : org}, {"action", "X"}}};
        if (at) doc.fields.emplace("occurredAt", *at);
        tx->put(doc);
        tx->commit();
    }

    void remove(const std::string& id) {
        auto tx = fx_.services().store->write();
        tx->remove("auditLogs", id);
        tx->commit();
    }

    // One page as the SDK asks for it: after the last record of `previous`.
    json::array page(size_t limit, const json::value* previous = nullptr) {
        // The name is the second sort key because times can be equal. Without it, a page ending
        // between m5 and m4 would have no definite place to continue from.
        std::string body =
            R"({"structuredQuery":{"from":[{"collectionId":"auditLogs"}],"where":{"fieldFilter":{"field":{"fieldPath":"organizationId"},"op":"EQUAL","value":{"stringValue":")" +
            fx_.org_a() +
            R"("}}},"orderBy":[{"field":{"fieldPath":"occurredAt"},"direction":"DESCENDING"},{"field":{"fieldPath":"__name__"},"direction":"DESCENDING"}],"limit":)" +
            std::to_string(limit);
        // The cursor values must stand in the same order as the orderBy fields, time first and
        // then name. "before":false starts the page after that position, so the cursor's record is
        // not repeated.
        if (previous) {
            const auto& doc = previous->at("document").as_object();
            // The time goes back exactly as the server wrote it, keeping all its fraction digits.
            // A record without the field is represented by an explicit null, so paging can go on
            // among records without a time.
            auto at = doc.at("fields").as_object().if_contains("occurredAt");
            body += R"(,"startAt":{"before":false,"values":[)" +
                    (at ? json::serialize(*at) : std::string(R"({"nullValue":null})")) +
                    R"(,{"referenceValue":)" + json::serialize(doc.at("name")) + "}]}";
        }
        body += "}}";
        auto r = fx_.send("POST", kRun, body, token_);
        EXPECT_EQ(r.status, 200) << r.body;
        json::array documents;
        auto answer = body_json(r);
        for (auto& entry : answer.as_array()) {
            // An answer entry need not carry a document; those without one don't count towards the
            // page.
            if (entry.as_object().contains("document")) documents.push_back(entry);
        }
        return documents;
    }

    // Reads the whole log in pages of `limit`; `between` runs after each page.
    std::vector<std::string> read_all(size_t limit, const std::function<void(size_t)>& between = {}) {
        std::vector<std::string> ids;
        json::value last;
        // Only a page shorter than `limit` ends the loop, so `limit` must be at least 1. With
        // eight records, a limit of 3 reads 3, 3 and 2, while a limit of 2 reads four full pages
        // and then an empty one.
        for (size_t n = 0;; ++n) {
            auto documents = page(limit, n == 0 ? nullptr : &last);
            for (const auto& d : documents) {
                std::string name(d.at("document").at("name").as_string());
                ids.push_back(name.substr(std::string(kRoot).size()));
            }
            // Runs before the length check, so it is also called after the final page.
            if (between) between(n);
            if (documents.size() < limit) return ids;
            // Kept outside the loop body because `documents` is gone by the time the next page
            // needs its cursor.
            last = documents.back();
        }
    }

    Fixture fx_;
    EcKey key_ = EcKey::generate();
    std::string token_;
};

// m5 and m4 share the latest second, so the higher id leads. Then come .123456789, .005 and
// .000040 of the second before, the much older m8, and last the two without a time, again by
// descending id.
const std::vector<std::string> kOrder = {"m5", "m4", "m3", "m1", "m2", "m8", "m7", "m6"};

TEST_F(NewestFirst, PagesOfAnySizeListEveryRecordOnceInOrder) {
    // A limit of 1 puts a page break between the equal times and between the records without a
    // time. A limit of 8 fills one page exactly and needs an empty one to finish, and 50 holds
    // everything at once.
    for (size_t limit : {1, 2, 3, 8, 50}) {
        SCOPED_TRACE("pages of " + std::to_string(limit));
        EXPECT_EQ(read_all(limit), kOrder);
    }
}

TEST_F(NewestFirst, RecordsComingAndGoingBetweenPagesAreNeitherLostNorDoubled) {
    // Its time falls between m4 and m3, so it would show up in the middle of the list if the
    // organization filter let it through.
    put("other", Timestamp{1'700'000'000, 900'000'000}, fx_.org_b());
    auto ids = read_all(2, [&](size_t n) {
        // The changes happen once, after the first page has returned m5 and m4.
        if (n != 0) return;
        remove("m4");                            // the cursor's own record
        remove("m1");                            // not read yet
        put("m0", Timestamp{1'800'000'000, 0});  // newer than the cursor: the next read shows it
        put("m9", Timestamp{1'650'000'000, 0});  // older: read in a later page
    });
    // m4 stays because it was read before its removal. m9 lands between m2 and m8 by its time, and
    // m1 and m0 are absent.
    EXPECT_EQ(ids, (std::vector<std::string>{"m5", "m4", "m3", "m2", "m9", "m8", "m7", "m6"}));
}

// The cursor time equals that of the other organization's record, so the reference to "theirs"
// matches a real record exactly. Any difference between the two answers would reveal that the id
// exists there.
TEST_F(NewestFirst, ACursorAnswersAlikeWhetherItsNameIsAnotherOrganizationsOrMadeUp) {
    put("theirs", Timestamp{1'700'000'000, 500'000'000}, fx_.org_b());
    auto answer = [&](const std::string& id) {
        std::string body =
            R"({"structuredQuery":{"from":[{"collectionId":"auditLogs"}],"where":{"fieldFilter":{"field":{"fieldPath":"organizationId"},"op":"EQUAL","value":{"stringValue":")" +
            fx_.org_a() +
            R"("}}},"orderBy":[{"field":{"fieldPath":"occurredAt"},"direction":"DESCENDING"},{"field":{"fieldPath":"__name__"},"direction":"DESCENDING"}],"limit":3,"startAt":{"before":false,"values":[{"timestampValue":"2023-11-14T22:13:20.500Z"},{"referenceValue":")" +
            kRoot + id + R"("}]}}})";
        auto r = fx_.send("POST", kRun, body, token_);
        // The time of the read is the only part that may differ.
        static const std::regex read_time(R"("readTime":"[^"]*")");
        // Both answers get the same fixed text here, so the bodies can be compared whole.
        r.body = std::regex_replace(r.body, read_time, R"("readTime":"")");
        return r;
    };
    auto foreign = answer("theirs");
    auto made_up = answer("nobody00");
    EXPECT_EQ(foreign.status, 200) << foreign.body;
    EXPECT_EQ(foreign.status, made_up.status);
    EXPECT_EQ(foreign.content_type, made_up.content_type);
    EXPECT_EQ(foreign.headers, made_up.headers);
    EXPECT_EQ(foreign.body, made_up.body);
    // Guards against two answers that agree only because both are empty. After .500 the page of
    // three is m3, m1 and m2.
    EXPECT_NE(foreign.body.find(std::string(kRoot) + "m1"), std::string::npos) << "the page after that place";
}

TEST_F(NewestFirst, TheIndexedQueryAgreesWithThePlainOrdering) {
    // Both orderings read through one transaction, so they see the same records.
    auto tx = fx_.services().store->read();
    auto run = [&](bool plain, const std::optional<TimeCursor>& after, size_t limit) {
        std::vector<std::string> ids;
        auto each = [&](RawDocument&& doc) { ids.push_back(doc.id); };
        if (plain) {
            // Naming the base class in the call bypasses virtual dispatch and runs its own
            // implementation; the other branch runs the override of the actual store.
            tx->Tx::query_org_newest("auditLogs", fx_.org_a(), "occurredAt", after, limit, each);
        } else {
            tx->query_org_newest("auditLogs", fx_.org_a(), "occurredAt", after, limit, each);
        }
        return ids;
    };
    // The second cursor is m4's own position. The third has m1's time but an id no record has; as
    // "zz" sorts above "m1", m1 itself must come next. The last one names a record without a time.
    const std::optional<TimeCursor> cursors[] = {
        std::nullopt,
        TimeCursor{time_sort_key("2023-11-14T22:13:21.000Z"), "m4"},
        TimeCursor{time_sort_key("2023-11-14T22:13:20.005Z"), "zz"},
        TimeCursor{"", "m7"},
    };
    for (const auto& after : cursors) {
        // 100 is more than the log holds, so that run compares everything left after the cursor.
        for (size_t limit : {1, 3, 100}) {
            EXPECT_EQ(run(false, after, limit), run(true, after, limit))
                << (after ? after->time_key + " " + after->id : "first page") << ", limit " << limit;
        }
    }
}

}  // namespace
}  // namespace trellik::test
