// Download names: what a page-suggested name becomes, numbering before the
// extension, reserving a file without touching existing ones, and what the
// page is told about where the file went.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "download_name.h"

namespace trellik::shell {
namespace {

namespace fs = std::filesystem;

// Follows a name suggested by the page to a file on disk and on to the script that reports the
// outcome. The text functions are checked with literal names, while the DownloadFolder fixture
// gives the reserving tests a directory of their own under the system's temporary directory. Event
// scripts are compared as exact text, so a change in member order or spacing fails here too.
TEST(DownloadName, MakesASafeSingleFileName) {
    struct Case {
        const char* suggested;
        const char* expected;
    };
    // Separators and control characters become underscores, and dots at the start are dropped:
    // "../../etc/passwd" turns into ".._.._etc_passwd" and then "_.._etc_passwd". If nothing
    // usable remains, the name is "download".
    for (const Case& c : {
             Case{"report-2026-01-31.csv", "report-2026-01-31.csv"},
             Case{"Yard report.xlsx", "Yard report.xlsx"},
             Case{"../../etc/passwd", "_.._etc_passwd"},
             Case{"/abs/path.csv", "_abs_path.csv"},
             Case{"dir\\name.csv", "dir_name.csv"},
             Case{".hidden", "hidden"},
             Case{"..", "download"},
             Case{"", "download"},
             Case{"   ", "download"},
             Case{"a\nb\x7f.csv", "a_b_.csv"},
             Case{"name.csv. ", "name.csv"},
             Case{"Bericht über Höfe.csv", "Bericht über Höfe.csv"},
         }) {
        EXPECT_EQ(sanitize_download_name(c.suggested), c.expected) << c.suggested;
    }
}

TEST(DownloadName, LongNamesKeepTheirExtensionAndWholeCharacters) {
    std::string stem;
    for (int i = 0; i < 150; ++i) stem += "ü";  // 2 bytes each
    // The input has 300 + 5 bytes. Within 200, the extension leaves 195 for the stem, which is 97
    // whole characters (194 bytes) and one spare byte; cutting in mid-character would leave a
    // stray byte before ".xlsx".
    std::string name = sanitize_download_name(stem + ".xlsx");
    EXPECT_LE(name.size(), 200u);
    EXPECT_TRUE(name.ends_with("ü.xlsx"));
}

TEST(DownloadName, NumbersBeforeTheExtension) {
    EXPECT_EQ(numbered_name("report.csv", 0), "report.csv");
    EXPECT_EQ(numbered_name("report.csv", 1), "report (1).csv");
    // Only the part after the last dot counts as the extension.
    EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_name("README", 3), "README (3)");
    EXPECT_EQ(numbered_name("name.", 1), "name. (1)");
}

class DownloadFolder : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("trellik-download-test-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left. The directory is not
        // created here; a test that needs it must make it.
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(DownloadFolder, ReservesTheNextFreeNameAndLeavesExistingFilesAlone) {
    fs::path folder = dir_ / "Downloads";  // made on demand
    auto first = reserve_download_file(folder, "report.csv");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, folder / "report.csv");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next reservation.
    std::ofstream(*first) << "first";

    auto second = reserve_download_file(folder, "report.csv");
    // Nothing was written to the second file, yet its name is already taken: reserving alone must
    // claim it.
    auto third = reserve_download_file(folder, "report.csv");
    ASSERT_TRUE(second && third);
    EXPECT_EQ(*second, folder / "report (1).csv");
    EXPECT_EQ(*third, folder / "report (2).csv");

    std::ifstream in(*first);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "first");
}

TEST_F(DownloadFolder, FailsWhenTheFolderCannotBeMade) {
    fs::create_directories(dir_);
    // A plain file stands where a parent directory is needed, so creating "sub" below it fails
    // whatever the user's permissions.
    std::ofstream(dir_ / "file") << "x";
    std::string why;
    EXPECT_FALSE(reserve_download_file(dir_ / "file" / "sub", "report.csv", &why));
    EXPECT_EQ(why, "Not a directory");
}

TEST(DownloadEvent, TellsThePageTheSavedNameAndFolderOrWhyNot) {
    EXPECT_EQ(
        download_event_script({"report.csv", true, "/home/ana/Downloads/report (1).csv", ""}),
        "window.dispatchEvent(new CustomEvent('trellik-download', { detail: "
        R"({"requestedName":"report.csv","saved":true,"fileName":"report (1).csv","folder":"/home/ana/Downloads"})"
        " }));");
    // On failure fileName and folder are left out and message takes their place.
    EXPECT_EQ(download_event_script({"report.csv", false, {}, "No space left on device"}),
              "window.dispatchEvent(new CustomEvent('trellik-download', { detail: "
              R"({"requestedName":"report.csv","saved":false,"message":"No space left on device"})"
              " }));");
    // A name cannot end the string it travels in.
    std::string script = download_event_script({"a'}));alert(1);//\"\n.csv", false, {}, ""});
    EXPECT_NE(script.find(R"("requestedName":"a'}));alert(1);//\"\n.csv")"), std::string::npos) << script;
}

}  // namespace
}  // namespace trellik::shell
