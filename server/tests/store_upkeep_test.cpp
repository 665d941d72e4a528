// The store's upkeep under a steady load: the SQLite log stays near its
// limit while readers overlap writers; the purge goes in short batches and
// keeps what is still in use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "store/purger.hpp"
#include "tools/clock.hpp"

namespace trellik::test {
namespace {

int64_t file_bytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

// Each reader opens its next read before it ends the last, so at every
// moment some reader holds a snapshot from before the newest commits: the
// mix under which the log used to grow by everything written.
TEST(SqliteLog, StaysNearItsLimitWhileReadersOverlapWriters) {
    if (TestDatabase::postgres()) GTEST_SKIP() << "the log is SQLite's";
    TestDatabase db;
    constexpr int64_t kLimit = int64_t{1} << 20;
    std::string path = (db.dir() / "log.db").string();
    auto store = open_sqlite_store(path, {.log_limit_bytes = kLimit});
    constexpr int kWriters = 3, kWritesEach = 600;
    const std::string note(2000, 'n');

    std::atomic<int> writers_left{kWriters};
    std::atomic<int64_t> peak{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            auto held = store->read();
            held->change_head("A");
            while (writers_left.load() > 0) {
                auto next = store->read();
                next->query_org_documents("trailers", "A");
                held = std::move(next);
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kWritesEach; ++i) {
                // A handful of records rewritten over and over: the database stays small, the log would not.
                Document doc{"trailers",
                             "T" + std::to_string(w) + "-" + std::to_string(i % 8),
                             {{"organizationId", Value("A")}, {"note", Value(note + std::to_string(i))}},
                             0,
                             0};
                auto tx = store->write();
                tx->put(doc);
                tx->commit();
                int64_t seen = file_bytes(path + "-wal");
                int64_t was = peak.load();
                while (seen > was && !peak.compare_exchange_weak(was, seen)) {
                }
            }
            --writers_left;
        });
    }
    for (auto& t : threads) t.join();
    // What was written is about 20 times the limit, and a log never cut back
    // holds all of it. Cut back, it stays within a few times the limit: on a
    // loaded machine a reader may hold on past the checkpoint's wait, and the
    // next try comes a second later, so one second's writes come on top.
    EXPECT_LT(peak.load(), 8 * kLimit) << "the log grew to " << peak.load() << " bytes";
    EXPECT_LT(file_bytes(path + "-wal"), 8 * kLimit);
    EXPECT_EQ(store->read()->query_org_documents("trailers", "A").size(), size_t(kWriters * 8));
}

// A day's worth of dead rows goes in many small write transactions, not one.
TEST(Purge, DropsWhatIsDueInSmallBatchesAndKeepsTheRest) {
    TestDatabase db;
    auto store = db.open();
    constexpr int kExpiredChallenges = 1100, kChanges = 300;
    {
        auto tx = store->write();
        for (int i = 0; i < kExpiredChallenges; ++i)
            tx->insert_challenge(Challenge{"old" + std::to_string(i), "u", "A", "d", "m", 100, false});
        tx->insert_challenge(Challenge{"live", "u", "A", "d", "m", INT64_MAX, false});
        tx->commit();
    }
    for (int i = 0; i < kChanges; ++i) {
        auto tx = store->write();
        Document doc{"trailers", "T" + std::to_string(i % 5), {{"organizationId", Value("A")}}, 0, 0};
        tx->put(doc);
        tx->commit();
    }
    int64_t head = store->read()->change_head("A");
    ASSERT_GE(head, kChanges);

    // A day on, every change row is past the kept window too.
    Purger purger(*store, {.every = std::chrono::hours(1), .rows_per_batch = 200, .pause = {}},
                  [] { return now_us() + kChangesKeptMicros + 1000000; });
    EXPECT_EQ(purger.purge_now(), size_t(kExpiredChallenges + head));
    EXPECT_GE(purger.last_batches(), size_t((kExpiredChallenges + head) / 200 + 1));

    auto r = store->read();
    EXPECT_TRUE(r->get_challenge("live"));
    EXPECT_FALSE(r->get_challenge("old0"));
    EXPECT_FALSE(r->get_challenge("old" + std::to_string(kExpiredChallenges - 1)));
    EXPECT_FALSE(r->first_kept_change("A"));
    EXPECT_EQ(r->change_head("A"), head) << "the head outlives its rows";
    r.reset();
    EXPECT_EQ(purger.purge_now(), 0u);
    EXPECT_EQ(purger.last_batches(), 1u);
}

}  // namespace
}  // namespace trellik::test
