// The in-process test fixture.
#include "fixture.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "admin/admin.hpp"
#include "auth/devices.hpp"
#include "tools/encoding.hpp"

namespace trellik::test {

namespace json = boost::json;

namespace {

// Reads the first line of the file "url" in the directory named by the environment variable. An
// unset or empty variable gives an empty string, which selects SQLite. A set variable without a
// readable URL throws, so a run meant for PostgreSQL does not quietly test SQLite instead.
std::string postgres_url() {
    const char* state = std::getenv("TRELLIK_TEST_POSTGRES");
    if (!state || !*state) return {};
    std::ifstream in(std::filesystem::path(state) / "url");
    std::string url;
    if (!std::getline(in, url) || url.empty()) {
        throw std::runtime_error(std::string("no running test PostgreSQL in ") + state);
    }
    return url;
}

// Opens a connection for this one statement and closes it again. Only commands that return no rows
// count as success; a SELECT would be reported as an error.
void run_sql(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    PGresult* r = PQstatus(conn) == CONNECTION_OK ? PQexec(conn, sql.c_str()) : nullptr;
    bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    // The message belongs to the connection, so it is copied before PQfinish frees it. Throwing
    // waits until both objects are released; PQclear accepts the null result left by a failed
    // connection.
    std::string error = PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    if (!ok) throw std::runtime_error("test database: " + error);
}

}  // namespace

bool TestDatabase::postgres() { return !postgres_url().empty(); }

// Each instance gets its own directory and, on PostgreSQL, its own schema, so tests can share one
// server without seeing each other's rows. With SQLite, schema_ and url_ stay empty, and the other
// methods use that to tell the two apart.
TestDatabase::TestDatabase() {
    dir_ = std::filesystem::temp_directory_path() / ("trellik-server-unit-" + random_id(10));
    std::filesystem::create_directories(dir_);
    std::string base = postgres_url();
    if (base.empty()) return;
    // Lower-case letters only: a schema name that needs no quoting.
    schema_ = "t_";
    for (char c : random_id(12)) schema_ += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    run_sql(base, "CREATE SCHEMA " + schema_);
    // The search path travels in the URL, so every connection opened with it finds unqualified
    // table names in this schema. %3D is the encoded equals sign inside the option's value. The
    // separator is "&" when the base URL already has parameters and "?" otherwise.
    url_ = base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_;
}

TestDatabase::~TestDatabase() {
    // Uses the base URL again and drops the schema with all its tables. Errors are swallowed
    // because an exception leaving a destructor would end the test process.
    if (!schema_.empty()) {
        try {
            run_sql(postgres_url(), "DROP SCHEMA " + schema_ + " CASCADE");
        } catch (const std::exception&) {
        }
    }
    // The error_code overload reports a failed removal without throwing.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// The path and URL are fixed at construction, so repeated calls open the same database and a test
// can reopen what it wrote.
std::unique_ptr<Store> TestDatabase::open() const {
    return url_.empty() ? open_sqlite_store((dir_ / "db").string()) : open_postgres_store(url_);
}

// The database member must exist before the services open on it, and the organizations before
// their users. An empty config.database goes with the SQLite case.
Fixture::Fixture() {
    ServerConfig config;
    config.data_dir = db_.dir().string();
    config.database = db_.url();
    services_ = Services::open(config);
    org_a_ = create_organization(*services_, "Org A");
    org_b_ = create_organization(*services_, "Org B");
    // Users of the first organization are keyed by their role, so user("admin") finds the admin.
    // The second organization's owner needs the separate key "ownerB", because "system_owner" is
    // already taken.
    for (const char* role : {"system_owner", "admin", "maker", "switcher_driver", "driver"}) {
        std::string email = std::string(role) + "@a.example";
        users_[role] = User{add_user(*services_, org_a_, email, std::string("A ") + role, role, kPassword),
                            email, org_a_, role};
    }
    users_["ownerB"] =
        User{add_user(*services_, org_b_, "owner@b.example", "B owner", "system_owner", kPassword),
             "owner@b.example", org_b_, "system_owner"};
}

// Runs before any member is destroyed, so the services let go of the database before db_ removes
// it, whatever order the members are declared in.
Fixture::~Fixture() { services_.reset(); }

// Hands the request straight to handle_request, with no socket or server thread involved. An empty
// token sends no authorization header at all, which is how a test makes an anonymous request.
HttpResponse Fixture::send(const std::string& method, const std::string& target, const std::string& body,
                           const std::string& token, const std::string& scheme) {
    HttpRequest request;
    request.method = method;
    request.target = target;
    request.body = body;
    request.remote_address = "127.0.0.1";
    if (!token.empty()) request.headers.emplace_back("authorization", scheme + " " + token);
    return handle_request(*services_, request);
}

// Callable functions take their argument wrapped in "data"; their answers carry the value under
// "result", as open_session reads it.
HttpResponse Fixture::call(const std::string& name, const json::value& data, const std::string& token) {
    return send("POST", "/trellik-local/us-central1/" + name, json::serialize(json::object{{"data", data}}),
                token);
}

json::value body_json(const HttpResponse& response) { return json::parse(response.body); }

// Works for the users made in the constructor, which all share kPassword. Failure throws with the
// response body, so a broken setup step shows its cause at once.
std::string Fixture::sign_in(const std::string& email) {
    auto r = send("POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k",
                  json::serialize(json::object{{"email", email}, {"password", kPassword}}));
    if (r.status != 200) throw std::runtime_error("sign-in failed: " + r.body);
    return std::string(body_json(r).at("idToken").as_string());
}

// Proves possession of the device key: it fetches a challenge, signs its message, trades the
// signature for a custom token and signs in with that. The token passed in is the one from the
// password sign-in, and the one returned belongs to the device session.
std::string Fixture::open_session(const std::string& token, const std::string& device_id, const EcKey& key) {
    auto challenge = call("deviceSessionChallenge", json::object{{"deviceId", device_id}}, token);
    if (challenge.status != 200) throw std::runtime_error("challenge failed: " + challenge.body);
    auto result = body_json(challenge).at("result");
    std::string message(result.at("message").as_string());
    auto opened = call("openDeviceSession",
                       json::object{{"deviceId", device_id},
                                    {"challengeId", result.at("challenge").at("id")},
                                    {"signature", base64url_encode(key.sign(message))}},
                       token);
    if (opened.status != 200) throw std::runtime_error("open failed: " + opened.body);
    auto custom = send("POST", "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken",
                       json::serialize(json::object{{"token", body_json(opened).at("result").at("token")}}));
    if (custom.status != 200) throw std::runtime_error("custom sign-in failed: " + custom.body);
    // Each call overwrites this, so it holds the refresh token of the latest session only.
    last_refresh_token = std::string(body_json(custom).at("refreshToken").as_string());
    return std::string(body_json(custom).at("idToken").as_string());
}

// The whole path from password to device session. Enrollment has to come before approval, and
// approval before open_session.
Fixture::Session Fixture::enter(const User& user, const EcKey& key) {
    std::string token = sign_in(user.email);
    std::string pem = key.public_pem();
    auto requested =
        call("requestDeviceEnrollment",
             json::object{{"name", "Test device"}, {"platform", "windows"}, {"publicKey", pem}}, token);
    if (requested.status != 200) throw std::runtime_error("request failed: " + requested.body);
    // The id is computed from the organization and the public key, not read from the reply, so the
    // same key in the same organization gives the same device.
    std::string device_id = compute_device_id(user.org, pem);
    // Approves directly on the services, so no administrator has to be signed in first.
    decide_device(*services_, user.org, key_fingerprint(device_id), "approved");
    return Session{open_session(token, device_id, key), device_id};
}

}  // namespace trellik::test
