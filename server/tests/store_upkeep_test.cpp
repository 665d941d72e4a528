// The store's upkeep under a steady load: the SQLite log stays near its
// limit while readers overlap writers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace trellik::test {
namespace {

int64_t file_bytes(const std::string& path) {
    struct stat st{};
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
    constexpr int kWriters = 3, kWritesEach = 400;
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
                Document doc{"trailers", "T" + std::to_string(w) + "-" + std::to_string(i % 8),
                             {{"organizationId", Value("A")}, {"note", Value(note + std::to_string(i))}}, 0, 0};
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
    // What was written is many times the limit; the log stays within a few
    // batches of it.
    EXPECT_LT(peak.load(), 3 * kLimit) << "the log grew to " << peak.load() << " bytes";
    EXPECT_LT(file_bytes(path + "-wal"), 3 * kLimit);
    EXPECT_EQ(store->read()->query_org_documents("trailers", "A").size(), size_t(kWriters * 8));
}

}  // namespace
}  // namespace trellik::test
