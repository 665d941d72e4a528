// In-process fixture for the server tests: a fresh data folder with two
// organizations (A with one user of every role, B with a system owner), and
// helpers that sign in, enrol a device key and open a device session by
// calling handle_request exactly as the SDK's requests would.
#pragma once

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "http/app.hpp"
#include "services.hpp"
#include "tools/crypto.hpp"

namespace trellik::test {

struct User {
    std::string uid;
    std::string email;
    std::string org;
    std::string role;
};

inline constexpr const char* kPassword = "correct horse battery";

// The database a test runs on. The suites run once on SQLite and once on
// PostgreSQL: with TRELLIK_TEST_POSTGRES naming the state folder of a running
// test cluster (scripts/postgres.sh), each TestDatabase is a schema of its
// own in that cluster, dropped at the end; otherwise a SQLite file in a
// fresh folder.
class TestDatabase {
  public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    static bool postgres();  // whether this run is on PostgreSQL
    const std::filesystem::path& dir() const { return dir_; }
    // Empty for SQLite, else the URL of this test's schema.
    const std::string& url() const { return url_; }
    std::unique_ptr<Store> open() const;

  private:
    std::filesystem::path dir_;
    std::string url_, schema_;
};

class Fixture {
  public:
    // The callers the scenario tables name, each with the fixture user it
    // signs in as: one of every role in organization A, and B's owner.
    static constexpr std::pair<const char*, const char*> kCallers[] = {
        {"owner", "system_owner"},       {"admin", "admin"},   {"maker", "maker"},
        {"switcher", "switcher_driver"}, {"driver", "driver"}, {"ownerB", "ownerB"}};

    Fixture();
    ~Fixture();

    Services& services() { return *services_; }
    const std::filesystem::path& data_dir() const { return db_.dir(); }
    const TestDatabase& database() const { return db_; }
    const std::string& org_a() const { return org_a_; }
    const std::string& org_b() const { return org_b_; }
    const User& user(const std::string& key) const { return users_.at(key); }

    HttpResponse send(const std::string& method, const std::string& target, const std::string& body,
                      const std::string& token = {}, const std::string& scheme = "Bearer");
    // POST to a callable; returns the response.
    HttpResponse call(const std::string& name, const boost::json::value& data, const std::string& token);
    std::string sign_in(const std::string& email);  // ID token; throws on failure
    // Signs in, enrols `key`, approves it and opens a device session.
    struct Session {
        std::string id_token;
        std::string device_id;
    };
    Session enter(const User& user, const EcKey& key);
    // Opens another session for an approved device; returns the ID token
    // (and keeps the session's refresh token in last_refresh_token).
    std::string open_session(const std::string& password_token, const std::string& device_id,
                             const EcKey& key);

    std::string last_refresh_token;

  private:
    TestDatabase db_;
    std::unique_ptr<Services> services_;
    std::string org_a_, org_b_;
    std::map<std::string, User> users_;
};

boost::json::value body_json(const HttpResponse& response);

// A suite of call tests on one fixture: each of the fixture's callers signed
// in with a device session of its own, and "owner-no-session", the system
// owner signed in without one. `Suite` gives each suite its own fixture.
template <class Suite>
class CallerSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fx = new Fixture();
        for (auto [who, key] : Fixture::kCallers)
            tokens()[who] = fx->enter(fx->user(key), EcKey::generate()).id_token;
        tokens()["owner-no-session"] = fx->sign_in(fx->user("system_owner").email);
    }
    static void TearDownTestSuite() {
        delete fx;
        fx = nullptr;
        tokens().clear();
    }
    static std::map<std::string, std::string>& tokens() {
        static std::map<std::string, std::string> m;
        return m;
    }

    static inline Fixture* fx = nullptr;
};

}  // namespace trellik::test
