// The settings files: which backend values are accepted (and how they are
// written back), how a file is read line by line, which faults stop the
// program with the file and line named, and how the machine's and the
// user's files combine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "settings/app_settings.h"

namespace trellik::settings {
namespace {

const AppSettings kDefaults{"http://127.0.0.1:8790", ""};

struct OriginCase {
    const char* value;
    const char* origin;  // nullptr: refused
    const char* why;     // part of the refusal
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class BackendValue : public testing::TestWithParam<OriginCase> {};

TEST_P(BackendValue, IsAcceptedOnlyAsAnOriginTheProgramMayTalkTo) {
    const OriginCase& c = GetParam();
    auto checked = check_backend_origin(c.value);
    if (c.origin != nullptr) {
        ASSERT_EQ(checked.index(), 0u) << std::get<1>(checked);
        EXPECT_EQ(std::get<0>(checked), c.origin);
    } else {
        ASSERT_EQ(checked.index(), 1u) << std::get<0>(checked);
        EXPECT_NE(std::get<1>(checked).find(c.why), std::string::npos) << std::get<1>(checked);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Good, BackendValue,
    testing::Values(OriginCase{"https://yard.example.com", "https://yard.example.com", ""},
                    OriginCase{"https://yard.example.com:8443", "https://yard.example.com:8443", ""},
                    OriginCase{"HTTPS://Yard.Example.COM:443", "https://yard.example.com:443", ""},
                    OriginCase{"https://yard.example.com/", "https://yard.example.com", ""},
                    OriginCase{"https://10.0.0.7:8443", "https://10.0.0.7:8443", ""},
                    OriginCase{"https://[2001:db8::1]:8443", "https://[2001:db8::1]:8443", ""}));

INSTANTIATE_TEST_SUITE_P(LoopbackHttp, BackendValue,
                         testing::Values(OriginCase{"http://127.0.0.1:8790", "http://127.0.0.1:8790", ""},
                                         OriginCase{"http://127.8.9.10:1", "http://127.8.9.10:1", ""},
                                         OriginCase{"http://localhost:8790", "http://localhost:8790", ""},
                                         OriginCase{"http://LOCALHOST", "http://localhost", ""},
                                         OriginCase{"http://[::1]:8790", "http://[::1]:8790", ""}));

INSTANTIATE_TEST_SUITE_P(RemoteHttp, BackendValue,
                         testing::Values(OriginCase{"http://yard.example.com", nullptr, "plain http://"},
                                         OriginCase{"http://192.168.1.20:8790", nullptr, "plain http://"},
                                         OriginCase{"http://128.0.0.1", nullptr, "plain http://"},
                                         OriginCase{"http://[::2]:8790", nullptr, "plain http://"},
                                         OriginCase{"http://localhost.example.com", nullptr, "plain http://"},
                                         // looks like 127.0.0.1 to some parsers; not a dotted address
                                         OriginCase{"http://127.1", nullptr, "IPv4"}));

INSTANTIATE_TEST_SUITE_P(
    PathsQueriesUserInfo, BackendValue,
    testing::Values(OriginCase{"https://yard.example.com/api", nullptr, "without a path"},
                    OriginCase{"https://yard.example.com//", nullptr, "without a path"},
                    OriginCase{"https://yard.example.com?org=1", nullptr, "without a path"},
                    OriginCase{"https://yard.example.com#top", nullptr, "without a path"},
                    OriginCase{"https://ana:secret@yard.example.com", nullptr, "user name or password"},
                    OriginCase{"https://ana@yard.example.com", nullptr, "user name or password"}));

INSTANTIATE_TEST_SUITE_P(
    Garbage, BackendValue,
    testing::Values(OriginCase{"yard.example.com", nullptr, "must start with https://"},
                    OriginCase{"ftp://yard.example.com", nullptr, "must start with https://"},
                    OriginCase{"https:/yard.example.com", nullptr, "must start with https://"},
                    OriginCase{"https://", nullptr, "no host name"},
                    OriginCase{"https://:8443", nullptr, "no host name"},
                    OriginCase{"https://yard.example.com:0", nullptr, "port"},
                    OriginCase{"https://yard.example.com:65536", nullptr, "port"},
                    OriginCase{"https://yard.example.com:84a3", nullptr, "port"},
                    OriginCase{"https://yard.example.com:", nullptr, "port"},
                    OriginCase{"https://yard..example.com", nullptr, "host name"},
                    OriginCase{"https://yard example.com", nullptr, "host name"},
                    OriginCase{"https://yard.example.com; script-src *", nullptr, "host name"},
                    OriginCase{"https://999.1.1.1", nullptr, "IPv4"},
                    OriginCase{"https://[::1", nullptr, "IPv6"},
                    OriginCase{"https://[yard]:8443", nullptr, "IPv6"}));

SettingsFile file(const std::string& path, std::string text) {
    return SettingsFile{path, true, std::move(text)};
}

struct FileCase {
    const char* name;
    std::string text;
    std::string backend;  // expected when no error
    int error_line;       // -1: no error; 0: the whole file
    std::string why;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SettingsText : public testing::TestWithParam<FileCase> {};

TEST_P(SettingsText, IsReadOrRefusedWithItsLine) {
    const FileCase& c = GetParam();
    SettingsResult result = resolve_settings({file("/etc/trellik/trellik.conf", c.text)}, kDefaults, "");
    if (c.error_line < 0) {
        ASSERT_TRUE(std::holds_alternative<AppSettings>(result)) << std::get<SettingsError>(result).text();
        EXPECT_EQ(std::get<AppSettings>(result).backend_origin, c.backend);
    } else {
        ASSERT_TRUE(std::holds_alternative<SettingsError>(result));
        const SettingsError& error = std::get<SettingsError>(result);
        EXPECT_EQ(error.path, "/etc/trellik/trellik.conf");
        EXPECT_EQ(error.line, c.error_line) << error.text();
        EXPECT_NE(error.text().find(c.why), std::string::npos) << error.text();
    }
}

const std::string kYard = "https://yard.example.com";

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsText,
    testing::Values(
        FileCase{"empty", "", kDefaults.backend_origin, -1, ""},
        FileCase{"comments_and_blanks_only", "# Trellik\n\n   \t\n  # backend = x\n",
                 kDefaults.backend_origin, -1, ""},
        FileCase{"one_key", "backend = https://yard.example.com\n", kYard, -1, ""},
        FileCase{"no_blanks_no_final_newline", "backend=https://yard.example.com", kYard, -1, ""},
        FileCase{"crlf_lines_and_tabs", "# set by IT\r\n\tbackend\t=\thttps://yard.example.com\t\r\n", kYard,
                 -1, ""},
        FileCase{"byte_order_mark",
                 "\xEF\xBB\xBF"
                 "backend = https://yard.example.com\n",
                 kYard, -1, ""},
        FileCase{"bad_backend", "# Trellik\nbackend = http://yard.example.com\n", "", 2,
                 ", line 2: backend \"http://yard.example.com\" uses plain http://"},
        FileCase{"password_not_repeated", "backend = https://ana:secret@yard.example.com\n", "", 1,
                 "backend \"https://…@yard.example.com\" must not hold a user name or password"},
        FileCase{"duplicate_key", "backend = https://a.example.com\n\nbackend = https://b.example.com\n", "",
                 3, "backend is set twice in this file (first on line 1)"},
        FileCase{"unknown_key", "backend = https://yard.example.com\nbackend-url = x\n", "", 2,
                 "unknown key \"backend-url\""},
        FileCase{"no_equals", "https://yard.example.com\n", "", 1, "key = value"},
        FileCase{"no_key", " = https://yard.example.com\n", "", 1, "key = value"},
        FileCase{"empty_value", "backend =\n", "", 1, "backend has no value"},
        FileCase{"relative_ca_file", "ca-file = certs/company.crt\n", "", 1, "not an absolute path"},
        FileCase{"nul_byte", std::string("backend = https://yard.example.com\0x\n", 37), "", 1,
                 "control character 0x00"},
        FileCase{"escape_byte", "\n# \x1b[31m\n", "", 2, "control character 0x1B"},
        FileCase{"latin1_byte",
                 "# Gr\xfc\xdf"
                 "e\n",
                 "", 1, "not UTF-8"},
        FileCase{"overlong_utf8", "# \xc0\xaf\n", "", 1, "not UTF-8"},
        FileCase{"utf8_comment_is_fine", "# Zentrale München — Hof 2\nbackend = https://yard.example.com\n",
                 kYard, -1, ""},
        FileCase{"bom_not_at_start",
                 "# x\n\xEF\xBB\xBF"
                 "backend = https://yard.example.com\n",
                 "", 2, "unknown key"},
        FileCase{"long_line", "# " + std::string(kMaxLineBytes, 'x') + "\n", "", 1, "longer than 4096 bytes"},
        FileCase{"long_file", std::string(kMaxFileBytes + 1, '\n'), "", 0, "larger than 64 KiB"}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

struct CompositingCase {
    const char* text;
    Compositing expected;
    const char* why;  // nullptr: accepted
};

TEST(SettingsFiles, CompositingIsOnOrOffAndNothingElse) {
    const CompositingCase cases[] = {
        {"", kDefaultCompositing, nullptr},
        {"compositing = on\n", Compositing::on, nullptr},
        {"compositing=off", Compositing::off, nullptr},
        {"\tcompositing = ON \r\n", Compositing::on, nullptr},
        {"compositing = yes\n", kDefaultCompositing, "compositing \"yes\" is neither on nor off"},
        {"compositing = on off\n", kDefaultCompositing, "neither on nor off"},
        {"compositing =\n", kDefaultCompositing, "compositing has no value"},
        {"compositing = on\ncompositing = off\n", kDefaultCompositing, "set twice"},
    };
    for (const CompositingCase& c : cases) {
        SCOPED_TRACE(c.text);
        SettingsResult result = resolve_settings({file("/etc/trellik/trellik.conf", c.text)}, kDefaults, "");
        if (c.why == nullptr) {
            ASSERT_TRUE(std::holds_alternative<AppSettings>(result))
                << std::get<SettingsError>(result).text();
            EXPECT_EQ(std::get<AppSettings>(result).compositing, c.expected);
            EXPECT_EQ(std::get<AppSettings>(result).backend_origin, kDefaults.backend_origin);
        } else {
            ASSERT_TRUE(std::holds_alternative<SettingsError>(result));
            EXPECT_NE(std::get<SettingsError>(result).text().find(c.why), std::string::npos)
                << std::get<SettingsError>(result).text();
        }
    }
}

TEST(SettingsFiles, TheUsersCompositingWinsOverTheMachines) {
    for (auto [machine, user, expected] :
         {std::tuple{"on", "off", Compositing::off}, std::tuple{"off", "on", Compositing::on}}) {
        SettingsResult result = resolve_settings(
            {file("/etc/trellik/trellik.conf", std::string("compositing = ") + machine + "\n"),
             file("/home/ana/.config/trellik/trellik.conf", std::string("compositing = ") + user + "\n")},
            kDefaults, "");
        ASSERT_TRUE(std::holds_alternative<AppSettings>(result));
        EXPECT_EQ(std::get<AppSettings>(result).compositing, expected);
    }
    // A machine that turns it on keeps it on when the user's file says nothing of it.
    SettingsResult kept = resolve_settings(
        {file("/etc/trellik/trellik.conf", "compositing = on\n"),
         file("/home/ana/.config/trellik/trellik.conf", "backend = https://a.example.com\n")},
        kDefaults, "");
    ASSERT_TRUE(std::holds_alternative<AppSettings>(kept));
    EXPECT_EQ(std::get<AppSettings>(kept).compositing, Compositing::on);
}

TEST(SettingsFiles, TheUsersFileWinsKeyByKeyOverTheMachines) {
    SettingsResult result = resolve_settings(
        {file("/etc/trellik/trellik.conf",
              "backend = https://central.example.com\nca-file = /etc/trellik/ca.crt\n"),
         file("/home/ana/.config/trellik/trellik.conf", "backend = https://test.example.com:8443\n")},
        kDefaults, "");
    ASSERT_TRUE(std::holds_alternative<AppSettings>(result));
    EXPECT_EQ(std::get<AppSettings>(result).backend_origin, "https://test.example.com:8443");
    EXPECT_EQ(std::get<AppSettings>(result).ca_file, "/etc/trellik/ca.crt");
}

TEST(SettingsFiles, MissingFilesLeaveTheBuiltInDefault) {
    SettingsResult result =
        resolve_settings({SettingsFile{"/etc/trellik/trellik.conf", false, ""},
                          SettingsFile{"/home/ana/.config/trellik/trellik.conf", false, ""}},
                         kDefaults, "");
    ASSERT_TRUE(std::holds_alternative<AppSettings>(result));
    EXPECT_EQ(std::get<AppSettings>(result).backend_origin, "http://127.0.0.1:8790");
    EXPECT_EQ(std::get<AppSettings>(result).ca_file, "");
}

TEST(SettingsFiles, AFaultInTheMachinesFileIsNamedEvenWhenTheUserSetsTheKey) {
    SettingsResult result = resolve_settings(
        {file("/etc/trellik/trellik.conf", "backend = https://yard.example.com/trellik\n"),
         file("/home/ana/.config/trellik/trellik.conf", "backend = https://yard.example.com\n")},
        kDefaults, "");
    ASSERT_TRUE(std::holds_alternative<SettingsError>(result));
    EXPECT_EQ(std::get<SettingsError>(result).path, "/etc/trellik/trellik.conf");
    EXPECT_EQ(std::get<SettingsError>(result).line, 1);
}

TEST(SettingsFiles, TheEnvironmentsCaFileTakesThePlaceOfTheFiles) {
    SettingsResult result = resolve_settings(
        {file("/etc/trellik/trellik.conf", "ca-file = /etc/trellik/ca.crt\n")}, kDefaults, "/tmp/ca.pem");
    ASSERT_TRUE(std::holds_alternative<AppSettings>(result));
    EXPECT_EQ(std::get<AppSettings>(result).ca_file, "/tmp/ca.pem");
}

TEST(SettingsFiles, PathsAreTheMachinesThenTheUsers) {
    EXPECT_EQ(settings_file_paths("/home/ana/cfg", "/home/ana"),
              (std::vector<std::string>{"/etc/trellik/trellik.conf", "/home/ana/cfg/trellik/trellik.conf"}));
    // Unset, empty or relative XDG_CONFIG_HOME: the default under HOME.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "cfg"}) {
        EXPECT_EQ(settings_file_paths(xdg, "/home/ana"),
                  (std::vector<std::string>{"/etc/trellik/trellik.conf",
                                            "/home/ana/.config/trellik/trellik.conf"}));
    }
    EXPECT_EQ(settings_file_paths(nullptr, nullptr), (std::vector<std::string>{"/etc/trellik/trellik.conf"}));
}

class SettingsFileOnDisk : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("trellik-settings-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(SettingsFileOnDisk, AMissingFileOrFolderIsNoFile) {
    for (const auto& path : {dir_ / "trellik.conf", dir_ / "no-folder" / "trellik.conf"}) {
        auto read = read_settings_file(path.string());
        ASSERT_EQ(read.index(), 0u);
        EXPECT_FALSE(std::get<0>(read).present);
    }
}

TEST_F(SettingsFileOnDisk, AFileIsReadWholeAndAFolderIsRefused) {
    std::ofstream(dir_ / "trellik.conf") << "backend = https://yard.example.com\n";
    auto read = read_settings_file((dir_ / "trellik.conf").string());
    ASSERT_EQ(read.index(), 0u);
    EXPECT_TRUE(std::get<0>(read).present);
    EXPECT_EQ(std::get<0>(read).text, "backend = https://yard.example.com\n");

    std::filesystem::create_directories(dir_ / "folder.conf");
    auto folder = read_settings_file((dir_ / "folder.conf").string());
    ASSERT_EQ(folder.index(), 1u);
    EXPECT_NE(std::get<1>(folder).text().find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace trellik::settings
