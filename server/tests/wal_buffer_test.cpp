// The log's write buffer: what a commit writes is in the file when the commit
// returns, for other connections and after the process dies; frames of an
// unfinished transaction are read back and rolled back correctly.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "store/wal_buffer.hpp"

namespace trellik {
namespace {

class Db {
  public:
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            wal_buffer_vfs()) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_busy_timeout(db_, 10000);
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
    }
    ~Db() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(msg + " in " + sql);
        }
    }
    std::string text(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        std::string out;
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        return out;
    }
    int64_t number(const std::string& sql) { return std::stoll(text(sql)); }

  private:
    sqlite3* db_ = nullptr;
};

class WalBuffer : public ::testing::Test {
  protected:
    void SetUp() override {
        // The layer is SQLite's own: the run on PostgreSQL has nothing more to check.
        if (test::TestDatabase::postgres()) GTEST_SKIP();
        std::string pattern = (std::filesystem::temp_directory_path() / "trellik-wal-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/test.db";
        Db(path_).exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::string dir_, path_;
};

// Rows of 1 KB: a transaction of a few hundred of them is many frames.
std::string insert_rows(int from, int count) {
    return "WITH RECURSIVE s(k) AS (SELECT " + std::to_string(from) +
           " UNION ALL SELECT k + 1 FROM s WHERE k < " + std::to_string(from + count - 1) +
           ") INSERT INTO t(k, v) SELECT k, printf('%.1000c', 'x') FROM s";
}

TEST_F(WalBuffer, ReadersSeeEveryCommitAsSoonAsItReturns) {
    Db writer(path_), reader(path_);
    for (int i = 0; i < 100; ++i) {
        // Alternating small and large commits, so frames cross the buffer's
        // size and the per-call write limit.
        int count = i % 10 == 0 ? 1200 : 3;
        int64_t before = reader.number("SELECT count(*) FROM t");
        writer.exec(insert_rows(int(before) + 1, count));
        ASSERT_EQ(reader.number("SELECT count(*) FROM t"), before + count) << "commit " << i;
    }
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
}

// The layer itself, driven as SQLite drives it: frames of a header and a
// page each, the last of a transaction marked as its commit. Whatever the
// buffer held, the whole transaction is in the file once the commit frame's
// page is written, also where the buffer fills up between the commit frame's
// header and its page.
TEST_F(WalBuffer, ACommitFrameIsInTheFileWhenItsWriteReturns) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(wal_buffer_vfs());
    ASSERT_NE(vfs, nullptr);
    struct Case {
        int page_size;
        int frames_before_commit;
    };
    // A 4 KiB-page frame is 4,120 bytes: the buffer fills after 254 frames and
    // the header of the 255th; a 64 KiB-page frame fills it after 15.
    for (Case c : {Case{4096, 0}, Case{4096, 1}, Case{4096, 253}, Case{4096, 254}, Case{4096, 255},
                   Case{4096, 600}, Case{65536, 14}, Case{65536, 15}, Case{65536, 16}}) {
        SCOPED_TRACE(std::to_string(c.page_size) + " byte pages, " + std::to_string(c.frames_before_commit) +
                     " frames before the commit");
        std::string db = dir_ + "/raw-" + std::to_string(c.page_size) + "-" +
                         std::to_string(c.frames_before_commit) + ".db";
        std::fclose(std::fopen(db.c_str(), "w"));  // the log takes its database's permissions
        std::string path = db + "-wal";
        std::vector<char> storage(size_t(vfs->szOsFile));
        auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL;
        ASSERT_EQ(vfs->xOpen(vfs, path.c_str(), file, flags, &flags), SQLITE_OK);
        std::vector<char> header(24, 0), page(size_t(c.page_size));
        sqlite3_int64 offset = 32;
        for (int frame = 0; frame <= c.frames_before_commit; ++frame) {
            bool commit = frame == c.frames_before_commit;
            header[7] = commit ? 9 : 0;  // the database size after a commit, 0 otherwise
            std::memset(page.data(), 'a' + frame % 26, page.size());
            ASSERT_EQ(file->pMethods->xWrite(file, header.data(), 24, offset), SQLITE_OK);
            ASSERT_EQ(file->pMethods->xWrite(file, page.data(), c.page_size, offset + 24), SQLITE_OK);
            offset += 24 + c.page_size;
        }
        // Read past the layer, as another process would.
        std::error_code error;
        EXPECT_EQ(std::filesystem::file_size(path, error), uint64_t(offset));
        FILE* raw = std::fopen(path.c_str(), "rb");
        ASSERT_NE(raw, nullptr);
        std::vector<char> last(size_t(c.page_size));
        std::fseek(raw, long(offset - c.page_size), SEEK_SET);
        EXPECT_EQ(std::fread(last.data(), 1, last.size(), raw), last.size());
        std::fclose(raw);
        EXPECT_EQ(last, page);
        EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
    }
}

TEST_F(WalBuffer, ATransactionLargerThanTheCacheRollsBackOrCommitsWhole) {
    Db writer(path_), reader(path_);
    writer.exec("PRAGMA cache_size=20");  // pages spill to the log before the commit and are read back
    // Pages spilled a moment ago, read back inside their transaction.
    writer.exec("BEGIN; " + insert_rows(1, 200));
    EXPECT_EQ(writer.number("SELECT sum(length(v)) FROM t"), 200 * 1000);
    writer.exec("ROLLBACK");
    writer.exec("BEGIN; " + insert_rows(1, 2000) + "; UPDATE t SET v=upper(v) WHERE k % 7 = 0; ROLLBACK");
    EXPECT_EQ(reader.number("SELECT count(*) FROM t"), 0);
    writer.exec("BEGIN; " + insert_rows(1, 2000) + "; UPDATE t SET v=upper(v) WHERE k % 7 = 0; COMMIT");
    EXPECT_EQ(reader.number("SELECT count(*) FROM t"), 2000);
    EXPECT_EQ(reader.number("SELECT count(*) FROM t WHERE v GLOB 'X*'"), 2000 / 7);
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
}

TEST_F(WalBuffer, TheLogRestartsAfterACheckpointWithoutLosingCommits) {
    Db writer(path_), reader(path_);
    for (int round = 0; round < 5; ++round) {
        writer.exec(insert_rows(round * 100 + 1, 100));
        writer.text("PRAGMA wal_checkpoint(TRUNCATE)");
        writer.exec(insert_rows(round * 100 + 51 + 10000, 3));
        ASSERT_EQ(reader.number("SELECT count(*) FROM t"), (round + 1) * 103);
    }
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
}

TEST_F(WalBuffer, AReaderThreadNeverSeesAHalfWrittenCommit) {
    // Each commit moves one unit between two rows; the sum is always 0.
    {
        Db setup(path_);
        setup.exec("CREATE TABLE pair(k INTEGER PRIMARY KEY, n INTEGER, pad TEXT)");
        setup.exec("INSERT INTO pair VALUES(1, 0, printf('%.3000c', 'a')), (2, 0, printf('%.3000c', 'b'))");
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reading([&] {
        Db reader(path_);
        while (!done) {
            if (reader.number("SELECT sum(n) FROM pair") != 0) ++bad;
            ++reads;
        }
    });
    Db writer(path_);
    for (int i = 0; i < 2000; ++i)
        writer.exec("BEGIN; UPDATE pair SET n=n+1 WHERE k=1; UPDATE pair SET n=n-1 WHERE k=2; COMMIT");
    done = true;
    reading.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(writer.number("SELECT n FROM pair WHERE k=1"), 2000);
}

TEST_F(WalBuffer, CommitsSurviveTheProcessDyingWithoutClosing) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            Db db(path_);
            for (int i = 0; i < 50; ++i) db.exec(insert_rows(i * 10 + 1, 10));
            // Left unfinished: spilled frames of a transaction that never commits.
            db.exec("PRAGMA cache_size=20; BEGIN; " + insert_rows(100000, 500));
        } catch (...) {
            _exit(2);
        }
        _exit(0);  // no close, no destructor: what is only in the process's memory is lost
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Db db(path_);
    EXPECT_EQ(db.number("SELECT count(*) FROM t"), 500);
    EXPECT_EQ(db.number("SELECT max(k) FROM t"), 500);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace trellik
