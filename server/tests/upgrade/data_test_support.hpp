// What the data-folder tests share: temporary folders, the release fixture
// unpacked, and a dump of a database's every table row by row (read with
// plain SQLite, as any release would read it), to compare before and after.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace trellik::testing {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "trellik-data-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The data folder made by release 0.1.0 (server/tests/upgrade/make-release-data.mjs).
inline std::filesystem::path unpack_release_data(const std::filesystem::path& into) {
    std::filesystem::create_directories(into);
    std::string command = "tar -xzf '" TRELLIK_RELEASE_DATA "' -C '" + into.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot unpack " TRELLIK_RELEASE_DATA);
    return into;
}

inline constexpr const char* kReleaseOrg = "8EpXvvwNPcy2TVgcGFNl";

class RawDatabase {
  public:
    explicit RawDatabase(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path.string());
        }
    }
    ~RawDatabase() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                int type = sqlite3_column_type(stmt, i);
                auto bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
                std::string value(bytes ? bytes : "", size_t(sqlite3_column_bytes(stmt, i)));
                row.push_back(std::to_string(type) + ":" + value);
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }
    int user_version() { return std::stoi(rows("PRAGMA user_version")[0][0].substr(2)); }

  private:
    sqlite3* db_ = nullptr;
};

// Every table's rows (in key order) and the schema's text, one entry per table.
inline std::map<std::string, std::vector<std::vector<std::string>>> dump(const std::filesystem::path& path) {
    RawDatabase db(path);
    std::map<std::string, std::vector<std::vector<std::string>>> out;
    out["(schema)"] = db.rows("SELECT type, name, sql FROM sqlite_schema ORDER BY type, name");
    for (const auto& row : db.rows("SELECT name FROM sqlite_schema WHERE type='table' ORDER BY name")) {
        std::string table = row[0].substr(2);
        size_t columns = db.rows("PRAGMA table_info(\"" + table + "\")").size();
        std::string order;
        for (size_t i = 1; i <= columns; ++i) order += (i > 1 ? "," : "") + std::to_string(i);
        out[table] = db.rows("SELECT * FROM \"" + table + "\" ORDER BY " + order);
    }
    return out;
}

// What an upgrade makes of a release's dump: the same rows and schema, with
// what each later schema version adds. Version 7: accounts get two columns,
// password_state and session_version, both 0 for every existing account.
inline std::map<std::string, std::vector<std::vector<std::string>>> as_upgraded(
    std::map<std::string, std::vector<std::vector<std::string>>> release) {
    for (auto& row : release["accounts"]) {
        row.push_back("1:0");
        row.push_back("1:0");
    }
    for (auto& row : release["(schema)"]) {
        if (row[0] == "3:table" && row[1] == "3:accounts") {
            row[2].pop_back();  // the closing parenthesis of CREATE TABLE
            row[2] +=
                ", password_state INTEGER NOT NULL DEFAULT 0, session_version INTEGER NOT NULL DEFAULT 0)";
        }
    }
    // 9: one open visit per trailer.
    auto& schema = release["(schema)"];
    schema.push_back(
        {"3:index", "3:one_open_visit_per_trailer",
         "3:CREATE UNIQUE INDEX one_open_visit_per_trailer\n"
         "  ON documents(org, json_extract(fields, '$.openTrailerId.stringValue'))\n"
         "  WHERE collection='yardVisits' AND json_extract(fields, '$.openTrailerId.stringValue')<>''"});
    std::sort(schema.begin(), schema.end());
    return release;
}

// The indexes this build adds to a release 0.1.0 database; everything else
// in it, records and schema alike, stays exactly as it was.
inline const std::vector<std::string> kIndexesAddedSinceRelease = {
    "yard_tasks_by_trailer", "dock_slots_by_door_day", "dock_slots_by_yard_day", "dock_slots_at_door"};

// `dumped` without the schema rows of those indexes, each of which must be there.
inline std::map<std::string, std::vector<std::vector<std::string>>> without_added_indexes(
    std::map<std::string, std::vector<std::vector<std::string>>> dumped) {
    auto& schema = dumped["(schema)"];
    for (const auto& name : kIndexesAddedSinceRelease) {
        auto it = std::find_if(schema.begin(), schema.end(),
                               [&](const auto& row) { return row.size() > 1 && row[1] == "3:" + name; });
        if (it == schema.end()) throw std::runtime_error("the upgrade did not add the index " + name);
        schema.erase(it);
    }
    return dumped;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace trellik::testing
