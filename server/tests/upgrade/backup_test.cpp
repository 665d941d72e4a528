// Backup files of a data folder: a round trip keeps every row and the
// signing key; damaged, truncated, foreign and newer files and a non-empty
// target are refused with a message naming the fault, and leave nothing
// behind; a target on a full file system leaves no partial file.
#include "admin/backup.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>

#include "store/store.hpp"
#include "upgrade/data_test_support.hpp"

namespace trellik {
namespace {

namespace fs = std::filesystem;
using testing::dump;
using testing::read_file;
using testing::TempFolder;
using testing::unpack_release_data;

// Truncating lets a test reuse one path for several contents, a shorter one after a longer one
// included. The stream closes on return, so its buffer is written out before a restore opens the
// file.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Directory order is unspecified, so the names are sorted to be comparable with a literal list.
// Subfolders appear by name but are not entered.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Turns a refusal into its text; "" means the restore went through. An exception of another type
// passes on and fails the test.
std::string restore_error(const fs::path& from, const fs::path& into) {
    try {
        restore_backup(from.string(), into.string());
    } catch (const BackupError& e) {
        return e.what();
    }
    return "";
}

class BackupFile : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = unpack_release_data(tmp_ / "data");
        open_sqlite_store((data_ / "trellik.db").string());  // today's schema, as a running server has it
        // Opening the release's database upgrades it and leaves this copy beside it; without it
        // the source folder holds just what a current one would.
        fs::remove(data_ / "trellik.db.schema-0.bak");
        backup_ = tmp_ / "yard.trellik-backup";
        write_backup(data_.string(), backup_.string());
        // The intact bytes: tests cut and alter copies of them, and compare the file with them
        // after refused writes.
        bytes_ = read_file(backup_);
    }
    TempFolder tmp_;
    fs::path data_, backup_;
    std::string bytes_;
};

TEST_F(BackupFile, RestoreGivesBackEveryRowAndTheKey) {
    // The mask keeps the nine rwx bits, which must come to 0600: the file carries the signing key,
    // so group and others get no access.
    EXPECT_EQ(fs::status(backup_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    auto restored = tmp_ / "restored";
    auto summary = restore_backup(backup_.string(), restored.string());
    EXPECT_EQ(summary.schema_version, kStoreSchemaVersion);
    EXPECT_EQ(names_in(restored), (std::vector<std::string>{"signing-key.pem", "trellik.db"}));
    EXPECT_EQ(dump(restored / "trellik.db"), dump(data_ / "trellik.db"));
    EXPECT_EQ(read_file(restored / "signing-key.pem"), read_file(data_ / "signing-key.pem"));
    // Nothing beside the restored folder but the backup and the source.
    EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"data", "restored", "yard.trellik-backup"}));
}

TEST_F(BackupFile, AnEmptyTargetFolderIsFilledAndAFullOneRefused) {
    fs::create_directory(tmp_ / "empty");
    EXPECT_EQ(restore_error(backup_, tmp_ / "empty"), "");
    EXPECT_TRUE(fs::exists(tmp_ / "empty" / "trellik.db"));

    fs::create_directory(tmp_ / "used");
    write_file(tmp_ / "used" / "notes.txt", "keep me");
    EXPECT_NE(restore_error(backup_, tmp_ / "used").find("is not empty"), std::string::npos);
    EXPECT_EQ(names_in(tmp_ / "used"), std::vector<std::string>{"notes.txt"});
}

TEST_F(BackupFile, BadFilesAreRefusedAndLeaveNothing) {
    size_t size = bytes_.size();
    // XOR with a nonzero value changes the byte whatever it was, 0x00 to 0x5a for instance. The
    // length stays the same, so the file is not truncated and has to fail on its checksum.
    auto flipped = [&](size_t at) {
        std::string b = bytes_;
        b[at] = char(b[at] ^ 0x5a);
        return b;
    };
    std::string newer = bytes_;
    // The magic fills bytes 0 to 14, hence offset 15. The stored checksum is not recomputed, so
    // the case expects the format's message and not the checksum's.
    newer[15] = 2;  // the format number, right after the magic line
    // The cuts follow the layout: 15 bytes of magic, the header, the database, and a checksum in
    // the last 32 bytes. So size - 32 drops the whole checksum and size - 1 a single byte of it.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty file", "", "is not a Trellik backup"},
        {"another program's file", "\x89PNG\r\n\x1a\n plus some bytes of an image",
         "is not a Trellik backup"},
        {"the magic line alone", bytes_.substr(0, 15), "is truncated"},
        {"cut inside the header", bytes_.substr(0, 30), "is truncated"},
        {"cut inside the database", bytes_.substr(0, size / 2), "is truncated"},
        {"cut before the checksum", bytes_.substr(0, size - 32), "is truncated"},
        {"last byte missing", bytes_.substr(0, size - 1), "is truncated"},
        {"a byte of the database changed", flipped(size / 2), "checksum does not match"},
        {"a byte of the checksum changed", flipped(size - 1), "checksum does not match"},
        {"bytes after the end", bytes_ + "more", "bytes after its end"},
        {"a newer format", newer, "newer than this trellik-server reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = tmp_ / "bad.trellik-backup";
        write_file(file, c.bytes);
        auto target = tmp_ / "restored";
        std::string message = restore_error(file, target);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(target));
        // The cases share one target and one file name, so a leftover would disturb the next case.
        // The listing also catches a working file or folder left beside the target.
        EXPECT_EQ(names_in(tmp_.path()),
                  (std::vector<std::string>{"bad.trellik-backup", "data", "yard.trellik-backup"}));
    }
}

TEST_F(BackupFile, TargetsThatCannotBeWrittenAreRefused) {
    // Gives "" when the backup succeeds; a search in that finds nothing, so the checks below fail
    // on an unexpected success too.
    auto message = [&](const fs::path& to) {
        try {
            write_backup(data_.string(), to.string());
        } catch (const BackupError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_NE(message(backup_).find("already exists"), std::string::npos);
    EXPECT_NE(message(tmp_ / "missing" / "x").find("there is no folder"), std::string::npos);
    // This path resolves to the temporary folder itself: an existing folder is refused like an
    // existing file.
    EXPECT_NE(message(tmp_ / "data" / "..").find("already exists"), std::string::npos);
    // A folder nobody may write into, root included.
    EXPECT_NE(message("/proc/yard.trellik-backup").find("cannot write /proc/yard.trellik-backup.partial"),
              std::string::npos);
    try {
        write_backup((tmp_ / "nowhere").string(), (tmp_ / "x").string());
        FAIL();
    } catch (const BackupError& e) {
        EXPECT_NE(std::string(e.what()).find("no data folder"), std::string::npos);
    }
    EXPECT_EQ(read_file(backup_), bytes_);
}

// A full file system under the target: as root only, on a small tmpfs.
TEST_F(BackupFile, AFullDiskLeavesNoPartialFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    auto small = tmp_ / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    // Both messages are gathered first and judged after the unmount, so the mount is gone by the
    // time TempFolder removes the tree.
    std::string backup_message, restore_message;
    try {
        write_backup(data_.string(), (small / "yard.trellik-backup").string());
    } catch (const BackupError& e) {
        backup_message = e.what();
    }
    restore_message = restore_error(backup_, small / "restored");
    // Listed while still mounted: afterwards the path shows the empty folder underneath, and the
    // check would pass whatever was left. One listing covers the failed backup and the failed
    // restore.
    auto left = names_in(small);
    ::umount(small.c_str());
    EXPECT_NE(backup_message.find("No space left on device"), std::string::npos) << backup_message;
    EXPECT_NE(restore_message.find("No space left on device"), std::string::npos) << restore_message;
    EXPECT_NE(restore_message.find("nothing was restored"), std::string::npos) << restore_message;
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace trellik
