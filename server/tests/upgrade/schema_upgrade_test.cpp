// Schema versions of the embedded database: the data folder of release 0.1.0
// (made before the version was recorded) opened by this build, with every
// row and the whole schema as the release left them, plus what later schema
// versions add; a database of a newer schema refused
// as it is; a process killed in the middle of an upgrade leaves the database
// as the release before left it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "store/store.hpp"
#include "upgrade/data_test_support.hpp"

extern char** environ;

namespace trellik {
namespace {

using testing::as_upgraded;
using testing::dump;
using testing::RawDatabase;
using testing::TempFolder;
using testing::unpack_release_data;
using testing::without_added_indexes;

TEST(SchemaUpgrade, ReleaseDataOpensWithEveryRecordUnchanged) {
    TempFolder tmp;
    auto data = unpack_release_data(tmp / "data");
    auto db = data / "trellik.db";
    auto before = dump(db);
    ASSERT_EQ(RawDatabase(db).user_version(), 0);
    ASSERT_GT(before.at("documents").size(), 100u);

    {
        auto store = open_sqlite_store(db.string());
        auto tx = store->read();
        auto devices = tx->list_devices(testing::kReleaseOrg);
        ASSERT_EQ(devices.size(), 3u);
        int approved = 0;
        for (const auto& d : devices) approved += d.status == "approved";
        EXPECT_EQ(approved, 2);
        EXPECT_TRUE(tx->account_by_email("owner@demo.trellik.example"));
        EXPECT_EQ(tx->query_org_documents("trailers", testing::kReleaseOrg).size(), 8u);
        auto images = RawDatabase(db).rows("SELECT name FROM objects");
        ASSERT_EQ(images.size(), 1u);
        auto image = tx->get_object(images[0][0].substr(2), true);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->data.size(), size_t(image->size));
        EXPECT_EQ(image->data.substr(0, 4), "\x89PNG");
    }

    EXPECT_EQ(RawDatabase(db).user_version(), kStoreSchemaVersion);
    EXPECT_EQ(without_added_indexes(dump(db)), as_upgraded(before));
    // The copy written before the upgrade is the database as the release left it.
    auto kept = data / "trellik.db.schema-0.bak";
    ASSERT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(RawDatabase(kept).user_version(), 0);
    EXPECT_EQ(dump(kept), before);

    // Opened again, it is current: nothing more is written beside it.
    std::filesystem::remove(kept);
    open_sqlite_store(db.string());
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_EQ(without_added_indexes(dump(db)), as_upgraded(before));
}

TEST(SchemaUpgrade, NewDatabaseRecordsTheCurrentVersion) {
    TempFolder tmp;
    auto db = tmp / "trellik.db";
    open_sqlite_store(db.string());
    EXPECT_EQ(RawDatabase(db).user_version(), kStoreSchemaVersion);
    EXPECT_FALSE(std::filesystem::exists(tmp / "trellik.db.schema-0.bak"));
}

TEST(SchemaUpgrade, NewerSchemaIsRefusedAndLeftAsItIs) {
    TempFolder tmp;
    auto db = unpack_release_data(tmp / "data") / "trellik.db";
    int newer = kStoreSchemaVersion + 1;
    RawDatabase(db).exec("PRAGMA user_version=" + std::to_string(newer));
    auto before = dump(db);
    try {
        open_sqlite_store(db.string());
        FAIL() << "a database of a newer schema was opened";
    } catch (const StoreError& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("schema version " + std::to_string(newer)), std::string::npos) << message;
        EXPECT_NE(message.find("(" + std::to_string(kStoreSchemaVersion) + ")"), std::string::npos)
            << message;
    }
    EXPECT_EQ(RawDatabase(db).user_version(), newer);
    EXPECT_EQ(dump(db), before);
    EXPECT_FALSE(std::filesystem::exists(db.string() + ".schema-" + std::to_string(newer) + ".bak"));
}

// Runs `trellik-server device list` on the folder with the upgrade paused
// before its commit, and kills it there. False when the build has no pause.
bool kill_during_upgrade(const std::filesystem::path& data) {
    int err[2];
    if (::pipe(err) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text{"TRELLIK_TEST_PAUSE_UPGRADE=60"};
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string data_text = data.string();
    std::vector<std::string> args_text{TRELLIK_SERVER_BINARY, "device", "list", "--data", data_text, "--org",
                                       testing::kReleaseOrg};
    std::vector<char*> args;
    for (auto& a : args_text) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, TRELLIK_SERVER_BINARY, &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (rc != 0) {
        ::close(err[0]);
        return false;
    }
    std::string seen;
    char buffer[256];
    ssize_t n;
    while (seen.find("upgrade paused") == std::string::npos &&
           (n = ::read(err[0], buffer, sizeof buffer)) > 0) {
        seen.append(buffer, size_t(n));
    }
    bool paused = seen.find("upgrade paused") != std::string::npos;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(err[0]);
    return paused;
}

TEST(SchemaUpgrade, KilledDuringUpgradeLeavesTheOldDatabase) {
    TempFolder tmp;
    auto data = unpack_release_data(tmp / "data");
    auto db = data / "trellik.db";
    auto before = dump(db);
    if (!kill_during_upgrade(data)) GTEST_SKIP() << "this build has no test pause inside the upgrade";
    // What the release before would find: its own database, untouched.
    EXPECT_EQ(RawDatabase(db).user_version(), 0);
    EXPECT_EQ(dump(db), before);
    // And this build upgrades it afterwards as if nothing had happened.
    open_sqlite_store(db.string());
    EXPECT_EQ(RawDatabase(db).user_version(), kStoreSchemaVersion);
    EXPECT_EQ(without_added_indexes(dump(db)), as_upgraded(before));
}

}  // namespace
}  // namespace trellik
