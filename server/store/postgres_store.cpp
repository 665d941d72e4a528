// PostgreSQL implementation of the store, for deployments where several
// server instances share one database. The tables mirror the SQLite ones;
// text keys use the "C" collation so that id order is byte order, as in
// SQLite. Every value is a bound parameter of a statement prepared once per
// connection.
//
// Invariants:
// - Write transactions run SERIALIZABLE, so a rule a handler checks before it
//   writes (a free spot, an unused challenge or custom token) still holds at
//   commit across instances. A transaction that loses a race fails with
//   TransactionConflict; the request is then run again from the start
//   (with_retries), which the caller never sees.
// - The store's own rules (one trailer per spot) are partial unique indexes,
//   as in SQLite; a write that breaks one throws StoreConflict, and unlike
//   SQLite the whole transaction is then void (callers refuse the request).
// - A record's write (put) is held back and goes out with the transaction's
//   next statement or its COMMIT, in one round trip; a broken rule is thrown
//   there, or by flush() for callers that answer it themselves.
// - Read transactions run REPEATABLE READ READ ONLY: one snapshot, never a
//   serialization failure.
// - A lost connection (the database restarting or unreachable) is
//   StoreUnavailable; the connection is dropped and the next transaction
//   connects afresh, so the server recovers without a restart.
// - The schema is created and migrated at start under an advisory lock, so
//   instances starting together do not race; a database of a newer schema
//   version than this server knows is refused.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/store.hpp"
#include "tools/clock.hpp"
#include "tools/log.hpp"

namespace trellik {
namespace {

// The activity records' time as sortable text, as in the SQLite store: the
// stored fraction has 3, 6 or 9 digits, so it is padded to nine; records
// without a time get '' and sort last, newest first. Queries spell the
// expression exactly as the index does, so the planner uses the index.
#define TRELLIK_PG_AUDIT_TIME_KEY                                                     \
    "(coalesce(substr((fields::jsonb)->'occurredAt'->>'timestampValue',1,19)||'.'||"  \
    "substr(rtrim(substr((fields::jsonb)->'occurredAt'->>'timestampValue',21),'Z')||" \
    "'000000000',1,9),'') COLLATE \"C\")"

// Each entry brings the schema from version i to i + 1. Never edit a shipped
// entry: add one.
constexpr const char* kMigrations[] = {
    R"SQL(
CREATE TABLE documents(
  collection TEXT COLLATE "C" NOT NULL, org TEXT COLLATE "C" NOT NULL, id TEXT COLLATE "C" NOT NULL,
  fields TEXT NOT NULL, create_us BIGINT NOT NULL, update_us BIGINT NOT NULL,
  PRIMARY KEY(collection, org, id));
CREATE UNIQUE INDEX documents_by_id ON documents(collection, id);
CREATE INDEX positions_by_occupant
  ON documents(org, ((fields::jsonb)->'occupiedByTrailerId'->>'stringValue'))
  WHERE collection='yardPositions';
-- One truth per spot: no trailer on two positions, no two trailers on one position.
CREATE UNIQUE INDEX one_position_per_trailer
  ON documents(org, ((fields::jsonb)->'occupiedByTrailerId'->>'stringValue'))
  WHERE collection='yardPositions' AND ((fields::jsonb)->'occupiedByTrailerId'->>'stringValue')<>'';
CREATE UNIQUE INDEX one_trailer_per_position
  ON documents(org, ((fields::jsonb)->'positionId'->>'stringValue'))
  WHERE collection='trailers' AND ((fields::jsonb)->'positionId'->>'stringValue')<>'';
CREATE INDEX assignments_by_trailer
  ON documents(org, ((fields::jsonb)->'trailerId'->>'stringValue'))
  WHERE collection='trailerAssignments';
CREATE TABLE accounts(
  uid TEXT COLLATE "C" PRIMARY KEY, email TEXT COLLATE "C" NOT NULL UNIQUE, password_hash TEXT NOT NULL,
  disabled BOOLEAN NOT NULL DEFAULT FALSE, claims TEXT NOT NULL DEFAULT '{}',
  created_us BIGINT NOT NULL, last_login_us BIGINT NOT NULL DEFAULT 0);
CREATE TABLE refresh_tokens(
  hash BYTEA PRIMARY KEY, uid TEXT COLLATE "C" NOT NULL, device_session TEXT COLLATE "C" NOT NULL,
  created_us BIGINT NOT NULL, revoked BOOLEAN NOT NULL DEFAULT FALSE);
CREATE INDEX refresh_tokens_by_uid ON refresh_tokens(uid);
CREATE TABLE custom_tokens(
  jti TEXT COLLATE "C" PRIMARY KEY, uid TEXT NOT NULL, expires_us BIGINT NOT NULL,
  used BOOLEAN NOT NULL DEFAULT FALSE);
CREATE TABLE devices(
  org TEXT COLLATE "C" NOT NULL, device_id TEXT COLLATE "C" NOT NULL, name TEXT NOT NULL,
  platform TEXT NOT NULL, status TEXT NOT NULL, public_key TEXT NOT NULL, requested_by TEXT NOT NULL,
  requested_by_uid TEXT NOT NULL, requested_us BIGINT NOT NULL, decided_us BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY(org, device_id));
CREATE TABLE challenges(
  id TEXT COLLATE "C" PRIMARY KEY, uid TEXT NOT NULL, org TEXT NOT NULL, device_id TEXT NOT NULL,
  message TEXT NOT NULL, expires_us BIGINT NOT NULL, used BOOLEAN NOT NULL DEFAULT FALSE);
CREATE TABLE device_sessions(
  id TEXT COLLATE "C" PRIMARY KEY, uid TEXT NOT NULL, org TEXT COLLATE "C" NOT NULL,
  device_id TEXT COLLATE "C" NOT NULL, created_us BIGINT NOT NULL, expires_us BIGINT NOT NULL,
  ended BOOLEAN NOT NULL DEFAULT FALSE);
CREATE INDEX device_sessions_by_device ON device_sessions(org, device_id);
CREATE TABLE objects(
  name TEXT COLLATE "C" PRIMARY KEY, org TEXT NOT NULL, content_type TEXT NOT NULL, metadata TEXT NOT NULL,
  md5 TEXT NOT NULL, size BIGINT NOT NULL, generation BIGINT NOT NULL,
  created_us BIGINT NOT NULL, updated_us BIGINT NOT NULL, data BYTEA NOT NULL);
CREATE TABLE org_settings(
  org TEXT COLLATE "C" PRIMARY KEY, auto_approve_owner_device BOOLEAN NOT NULL DEFAULT FALSE);
CREATE TABLE meta(key TEXT COLLATE "C" PRIMARY KEY, value TEXT NOT NULL);
)SQL",
    // Lookups made on every write, so that a write's cost does not grow with
    // the organization; names compare without ASCII case, as the callers fold.
    R"SQL(
CREATE INDEX positions_by_yard
  ON documents(org, ((fields::jsonb)->'yardId'->>'stringValue') COLLATE "C")
  WHERE collection='yardPositions';
CREATE INDEX archive_by_original
  ON documents(org, ((fields::jsonb)->'originalAuditLogId'->>'stringValue') COLLATE "C")
  WHERE collection='deletedAuditLogs';
CREATE INDEX customers_by_name
  ON documents(org, lower(((fields::jsonb)->'name'->>'stringValue') COLLATE "C"))
  WHERE collection='customers';
CREATE INDEX trailers_by_unit_number
  ON documents(org, lower(((fields::jsonb)->'unitNumber'->>'stringValue') COLLATE "C"))
  WHERE collection='trailers';
CREATE INDEX refresh_tokens_by_session ON refresh_tokens(device_session);
)SQL",
    // Failed sign-ins, counted across every instance.
    R"SQL(
CREATE TABLE limiter_events(key TEXT COLLATE "C" NOT NULL, at_us BIGINT NOT NULL);
CREATE INDEX limiter_events_by_key ON limiter_events(key, at_us);
)SQL",
    // The activity log's newest-first pages.
    "CREATE INDEX audit_logs_by_time ON documents(org, " TRELLIK_PG_AUDIT_TIME_KEY
    " DESC, id DESC) WHERE collection='auditLogs'",
    // The organization change log of the live feed: a counter row per
    // organization (updated in the writing transaction, so two instances never
    // hand out one number) and the kept rows.
    R"SQL(
CREATE TABLE change_heads(org TEXT COLLATE "C" PRIMARY KEY, seq BIGINT NOT NULL);
CREATE TABLE changes(
  org TEXT COLLATE "C" NOT NULL, seq BIGINT NOT NULL, changes TEXT NOT NULL, at_us BIGINT NOT NULL,
  PRIMARY KEY(org, seq));
CREATE INDEX changes_by_time ON changes(at_us);
)SQL",
    // A position's occupant is found through the one-position-per-trailer
    // index; a second index on the same value only cost every move its upkeep.
    "DROP INDEX IF EXISTS positions_by_occupant",
    // One-time passwords and the session version that ends an account's sessions.
    "ALTER TABLE accounts ADD COLUMN password_state INTEGER NOT NULL DEFAULT 0, "
    "ADD COLUMN session_version BIGINT NOT NULL DEFAULT 0",
    // A trailer's switcher tasks, looked up by every move.
    "CREATE INDEX yard_tasks_by_trailer ON documents(org, ((fields::jsonb)->'trailerId'->>'stringValue')) "
    "WHERE collection='yardTasks'",
    // A trailer's open visit, at most one per trailer.
    R"SQL(
CREATE UNIQUE INDEX one_open_visit_per_trailer
  ON documents(org, ((fields::jsonb)->'openTrailerId'->>'stringValue'))
  WHERE collection='yardVisits' AND ((fields::jsonb)->'openTrailerId'->>'stringValue')<>'';
)SQL",
    // The dock schedule's lookups: a door's slots of one day, a yard's slots
    // of one day, and the slot a trailer stands at its door for.
    R"SQL(
CREATE INDEX dock_slots_by_door_day
  ON documents(org, ((fields::jsonb)->'doorDay'->>'stringValue') COLLATE "C")
  WHERE collection='dockAppointments';
CREATE INDEX dock_slots_by_yard_day
  ON documents(org, ((fields::jsonb)->'yardDay'->>'stringValue') COLLATE "C")
  WHERE collection='dockAppointments';
CREATE INDEX dock_slots_at_door
  ON documents(org, ((fields::jsonb)->'atDoorOf'->>'stringValue'))
  WHERE collection='dockAppointments' AND ((fields::jsonb)->'atDoorOf'->>'stringValue')<>'';
)SQL",
};
constexpr int kSchemaVersion = int(std::size(kMigrations));
static_assert(kSchemaVersion == kStoreSchemaVersion, "both stores carry the same schema version");
constexpr int64_t kDayUs = int64_t{24} * 3600 * 1000000;
// Any fixed number, the same in every instance: the lock taken while migrating.
constexpr const char* kMigrationLock = "7264001";

using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

// libpq's messages span lines ("…failed: Connection refused\n\tIs the server
// running…"); ours are one line each.
std::string one_line(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool blank = c == '\n' || c == '\t' || c == '\r' || c == ' ';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool connection_lost(PGconn* conn, const char* sqlstate) {
    if (PQstatus(conn) != CONNECTION_OK) return true;
    if (!sqlstate) return false;
    // 08: connection exceptions; 57P01-57P03: the server shutting down or starting.
    return std::strncmp(sqlstate, "08", 2) == 0 || std::strncmp(sqlstate, "57P0", 4) == 0;
}

constexpr size_t kLargeMessage = size_t{1} << 20;
// How much of an object's bytes is in memory at once while they are stored.
constexpr int64_t kObjectPiece = 256 << 10;

// One connection with its prepared statements.
class PgConn {
  public:
    explicit PgConn(const std::string& url) : conn_(connect(url)) {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            std::string msg = one_line(conn_ ? PQerrorMessage(conn_) : "out of memory");
            PQfinish(conn_);
            conn_ = nullptr;
            throw StoreUnavailable("cannot reach the database: " + msg);
        }
        // Notices (e.g. "relation already exists") are not ours to print.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    }
    ~PgConn() { PQfinish(conn_); }
    PgConn(const PgConn&) = delete;
    PgConn& operator=(const PgConn&) = delete;

    // An unreachable host fails within seconds unless the URL says otherwise.
    static PGconn* connect(const std::string& url) {
        const char* keys[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"5", url.c_str(), nullptr};
        return PQconnectdbParams(keys, values, 1);
    }
    bool broken() const { return broken_ || PQstatus(conn_) != CONNECTION_OK; }
    // libpq keeps its buffers at the largest message a connection carried;
    // one that carried a file is closed rather than pooled, so that a burst
    // of uploads does not leave every pooled connection holding megabytes.
    void carried_large_message() { large_ = true; }
    bool holds_large_buffers() const { return large_; }

    // A transaction's BEGIN waits to travel with its first statement, in one
    // round trip; a transaction that ends before its first statement never
    // reaches the database.
    void begin_with_first_statement(const char* begin) { pending_begin_ = begin; }

    // Runs SQL without parameters (transaction control, schema). Writes held
    // back go out first, in the same round trip; a ROLLBACK drops them.
    void exec(const char* sql) {
        bool rollback = std::strcmp(sql, "ROLLBACK") == 0;
        if (rollback) held_.clear();
        if (held_.empty() && pending_begin_ && (rollback || std::strcmp(sql, "COMMIT") == 0)) {
            pending_begin_ = nullptr;  // the transaction never reached the database
            return;
        }
        if (!held_.empty() || pending_begin_) {
            send(std::exchange(held_, {}), sql);
            return;
        }
        check(PgResult(PQexec(conn_, sql), &PQclear));
    }

    // A statement that answers nothing the caller needs now: it goes out with
    // the next statement or the COMMIT, in the same round trip. Its failure
    // (a unique rule, a conflict) is thrown by that one, or by flush().
    void hold(const char* sql, std::vector<std::string> params, std::vector<int> binary) {
        held_.push_back(Statement{sql, std::move(params), std::move(binary)});
    }
    void flush() {
        if (!held_.empty()) send(std::exchange(held_, {}), nullptr);
    }

    // Runs a statement prepared on first use; `binary` marks parameters sent as
    // raw bytes (bytea). `then` (e.g. COMMIT) goes out with it, in the same round trip.
    // Runs `copy` (COPY … FROM STDIN), after any BEGIN and statements held
    // back, and sends its data as `next` gives it, piece by piece, until it
    // gives none: a large value never sits whole in a message of ours.
    void copy_in(const char* copy, const std::function<bool(std::string&)>& next) {
        if (pending_begin_ || !held_.empty()) send(std::exchange(held_, {}), nullptr);
        PgResult started(PQexec(conn_, copy), &PQclear);
        if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) {
            check(started);
            lost();
        }
        std::string piece;
        bool sent = true;
        std::exception_ptr failure;
        while (sent) {
            try {
                if (!next(piece)) break;
            } catch (...) {
                failure = std::current_exception();
                break;
            }
            sent = PQputCopyData(conn_, piece.data(), int(piece.size())) == 1;
        }
        // A failure on our side ends the copy with an error, which aborts the
        // transaction and leaves the connection ready for its ROLLBACK.
        if (PQputCopyEnd(conn_, sent && !failure ? nullptr : "the object's bytes could not be read") != 1)
            lost();
        PgResult done(PQgetResult(conn_), &PQclear);
        while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
        if (failure) std::rethrow_exception(failure);
        check(done);
        if (!sent) lost();
    }

    PgResult run(const char* sql, std::vector<std::string> params, std::vector<int> binary,
                 const char* then = nullptr) {
        if (!pending_begin_ && !then && held_.empty()) return run_alone(sql, params, binary);
        std::vector<Statement> statements = std::exchange(held_, {});
        statements.push_back(Statement{sql, std::move(params), std::move(binary)});
        return send(statements, then);
    }

  private:
    struct Statement {
        const char* sql;
        std::vector<std::string> params;
        std::vector<int> binary;  // per parameter: 1 for raw bytes
    };
    // libpq's view of a statement's parameters.
    struct Params {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        // Points into `params`, which must outlive it.
        Params(const std::vector<std::string>& params, const std::vector<int>& binary) {
            for (size_t i = 0; i < params.size(); ++i) {
                values.push_back(params[i].c_str());
                lengths.push_back(int(params[i].size()));
                formats.push_back(i < binary.size() ? binary[i] : 0);
            }
        }
    };

    // The statements, after the transaction's BEGIN if it has not gone out yet.
    PgResult send(const std::vector<Statement>& statements, const char* after) {
        const char* begin = std::exchange(pending_begin_, nullptr);
        if (!begin) return run_in_pipeline(nullptr, statements, after);
        // A pooled connection may have died with a database restart. Nothing
        // has happened in it yet, so it connects again and sends all once more.
        try {
            return run_in_pipeline(begin, statements, after);
        } catch (const StoreUnavailable&) {
            if (!reconnect()) throw;
            return run_in_pipeline(begin, statements, after);
        }
    }

    PgResult run_alone(const char* sql, const std::vector<std::string>& params,
                       const std::vector<int>& binary) {
        auto it = prepared_.find(sql);
        if (it == prepared_.end()) {
            std::string name = "s" + std::to_string(prepared_.size());
            check(PgResult(PQprepare(conn_, name.c_str(), sql, 0, nullptr), &PQclear));
            it = prepared_.emplace(sql, std::move(name)).first;
        }
        Params p(params, binary);
        PgResult result(PQexecPrepared(conn_, it->second.c_str(), int(p.values.size()), p.values.data(),
                                       p.lengths.data(), p.formats.data(), 0),
                        &PQclear);
        check(result);
        return result;
    }

    // The statements (each prepared first when it is new here) between the
    // SQL `before` and `after` them, when given, sent together in libpq's
    // pipeline mode: one round trip. Their answers come back in order, and the
    // first failure is thrown as any statement's would be. Returns the last
    // statement's answer.
    PgResult run_in_pipeline(const char* before, const std::vector<Statement>& statements,
                             const char* after) {
        if (PQenterPipelineMode(conn_) != 1) lost();
        auto plain = [&](const char* sql) {
            return PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        };
        // What each answer is, in order: the SQL around, a preparation (with
        // the statement and its name) or a statement's result.
        struct Expected {
            const Statement* prepares = nullptr;
            std::string name;
            bool answer = false;
        };
        std::vector<Expected> expected;
        std::unordered_map<const char*, std::string> new_here;
        bool sent = !before || plain(before);
        if (before) expected.push_back({});
        for (const Statement& statement : statements) {
            if (!sent) break;
            std::string name;
            if (auto it = prepared_.find(statement.sql); it != prepared_.end()) {
                name = it->second;
            } else if (auto fresh = new_here.find(statement.sql); fresh != new_here.end()) {
                name = fresh->second;
            } else {
                name = "s" + std::to_string(prepared_.size() + new_here.size());
                new_here.emplace(statement.sql, name);
                sent = PQsendPrepare(conn_, name.c_str(), statement.sql, 0, nullptr) == 1;
                expected.push_back({&statement, name});
            }
            Params p(statement.params, statement.binary);
            sent = sent && PQsendQueryPrepared(conn_, name.c_str(), int(p.values.size()), p.values.data(),
                                               p.lengths.data(), p.formats.data(), 0) == 1;
            expected.push_back({nullptr, {}, true});
        }
        sent = sent && (!after || plain(after)) && PQpipelineSync(conn_) == 1;
        if (after) expected.push_back({});
        if (!sent) lost();
        std::vector<PgResult> results;
        for (size_t i = 0; i < expected.size(); ++i) {
            PGresult* result = PQgetResult(conn_);
            if (!result) lost();
            results.emplace_back(result, &PQclear);
            while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);  // up to the statement's end
        }
        PgResult sync(PQgetResult(conn_), &PQclear);
        if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn_) != 1) {
            lost();
        }
        size_t answer = 0;
        for (size_t i = 0; i < results.size(); ++i) {
            check(results[i]);
            // Prepared once it answers, whatever comes after: it stays in the session.
            if (expected[i].prepares) prepared_.emplace(expected[i].prepares->sql, expected[i].name);
            if (expected[i].answer) answer = i;
        }
        return std::move(results[answer]);
    }
    [[noreturn]] void lost() {
        broken_ = true;
        throw StoreUnavailable("the database connection was lost: " + one_line(PQerrorMessage(conn_)));
    }
    // Connects again in place; statements prepared before are gone with the old session.
    bool reconnect() {
        PQreset(conn_);
        if (PQstatus(conn_) != CONNECTION_OK || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) return false;
        prepared_.clear();
        broken_ = false;
        return true;
    }

    void check(const PgResult& result) {
        auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        const char* sqlstate = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        std::string msg = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_);
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        if (connection_lost(conn_, sqlstate)) {
            broken_ = true;
            throw StoreUnavailable("the database connection was lost: " + msg);
        }
        // 23505: a unique rule of the store (one trailer per spot). The
        // transaction is then aborted; callers refuse the request. A record's
        // own keys are the exception: an upsert handles a conflict on the id
        // it names, but when two transactions write one record at once the
        // loser can trip over the primary key instead, which means "run
        // again", as a serialization failure does.
        if (sqlstate && std::strcmp(sqlstate, "23505") == 0) {
            const char* constraint =
                result ? PQresultErrorField(result.get(), PG_DIAG_CONSTRAINT_NAME) : nullptr;
            if (constraint && (std::strcmp(constraint, "documents_pkey") == 0 ||
                               std::strcmp(constraint, "documents_by_id") == 0 ||
                               std::strcmp(constraint, "objects_pkey") == 0)) {
                throw TransactionConflict("database conflict: " + msg);
            }
            throw StoreConflict("constraint failed: " + msg);
        }
        // 40001: serialization failure; 40P01: deadlock. Both mean "run again".
        if (sqlstate && (std::strcmp(sqlstate, "40001") == 0 || std::strcmp(sqlstate, "40P01") == 0)) {
            throw TransactionConflict("database conflict: " + msg);
        }
        throw StoreError("database error: " + msg);
    }

    PGconn* conn_;
    bool broken_ = false;
    bool large_ = false;
    const char* pending_begin_ = nullptr;
    std::vector<Statement> held_;
    std::unordered_map<const char*, std::string> prepared_;
};

// One use of a prepared statement: parameters by position, rows by index.
class Q {
  public:
    Q(PgConn& conn, const char* sql) : conn_(conn), sql_(sql) {}
    Q& bind(std::string_view text) {
        params_.emplace_back(text);
        binary_.push_back(0);
        return *this;
    }
    Q& bind(int64_t value) {
        params_.push_back(std::to_string(value));
        binary_.push_back(0);
        return *this;
    }
    Q& bind_bool(bool value) {
        params_.emplace_back(value ? "t" : "f");
        binary_.push_back(0);
        return *this;
    }
    Q& bind_bytes(std::string_view bytes) {
        if (bytes.size() > kLargeMessage) conn_.carried_large_message();
        params_.emplace_back(bytes);
        binary_.push_back(1);
        return *this;
    }
    Q& run() {
        result_ = conn_.run(sql_, std::move(params_), std::move(binary_));
        return *this;
    }
    // Holds the statement back, to go out with the next one (PgConn::hold).
    void hold() { conn_.hold(sql_, std::move(params_), std::move(binary_)); }
    // Runs the statement and commits its transaction, in one round trip.
    Q& run_and_commit() {
        result_ = conn_.run(sql_, std::move(params_), std::move(binary_), "COMMIT");
        return *this;
    }
    int rows() const { return PQntuples(result_.get()); }
    int changes() const {
        const char* n = PQcmdTuples(result_.get());
        return n && *n ? std::atoi(n) : 0;  // NOLINT(cert-err34-c): libpq gives digits or nothing
    }
    std::string text(int row, int col) const {
        return std::string(PQgetvalue(result_.get(), row, col), size_t(PQgetlength(result_.get(), row, col)));
    }
    int64_t integer(int row, int col) const {
        const char* v = PQgetvalue(result_.get(), row, col);
        int64_t out = 0;
        std::from_chars(v, v + PQgetlength(result_.get(), row, col), out);
        return out;
    }
    bool null(int row, int col) const { return PQgetisnull(result_.get(), row, col) == 1; }
    bool boolean(int row, int col) const { return PQgetvalue(result_.get(), row, col)[0] == 't'; }
    std::string bytes(int row, int col) const {
        size_t n = 0;
        unsigned char* raw =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), row, col)), &n);
        if (!raw) throw StoreError("stored bytes cannot be read");
        if (n > kLargeMessage) conn_.carried_large_message();
        std::string out(reinterpret_cast<char*>(raw), n);
        PQfreemem(raw);
        return out;
    }

  private:
    PgConn& conn_;
    const char* sql_;
    std::vector<std::string> params_;
    std::vector<int> binary_;
    PgResult result_{nullptr, &PQclear};
};

class PgStore;

class PgTx final : public Tx {
  public:
    PgTx(PgStore& store, std::unique_ptr<PgConn> conn) : store_(store), conn_(std::move(conn)) {}
    ~PgTx() override;

    std::optional<Document> get(std::string_view collection, std::string_view id) override {
        auto raw = get_raw(collection, id);
        if (!raw) return std::nullopt;
        auto fields = decode_fields(raw->fields_json);
        if (!fields) throw StoreError("stored record cannot be read");
        return Document{std::string(collection), std::move(raw->id), std::move(*fields), raw->create_us,
                        raw->update_us};
    }
    std::optional<RawDocument> get_raw(std::string_view collection, std::string_view id) override {
        Q q(*conn_, "SELECT fields, create_us, update_us FROM documents WHERE collection=$1 AND id=$2");
        q.bind(collection).bind(id).run();
        if (q.rows() == 0) return std::nullopt;
        return RawDocument{std::string(id), q.text(0, 0), q.integer(0, 1), q.integer(0, 2)};
    }
    // The write goes out with the transaction's next statement or its commit;
    // the statements that follow it there see it.
    void put(Document& doc) override {
        int64_t now = next_time();
        std::string org_text = text_field(doc.fields, "organizationId");
        // The first create time is kept.
        Q(*conn_,
          "INSERT INTO documents(collection, id, org, fields, create_us, update_us) "
          "VALUES($1,$2,$3,$4,$5,$5) "
          "ON CONFLICT(collection, id) DO UPDATE SET org=excluded.org, fields=excluded.fields, "
          "update_us=excluded.update_us")
            .bind(doc.collection)
            .bind(doc.id)
            .bind(org_text)
            .bind(encode_fields(doc.fields))
            .bind(now)
            .hold();
        if (doc.create_us == 0) doc.create_us = now;
        doc.update_us = now;
        touched_.add(doc.collection == "organizations" && org_text.empty() ? doc.id : org_text,
                     doc.collection, doc.id);
    }
    void flush() override { conn_->flush(); }
    bool remove(std::string_view collection, std::string_view id) override {
        Q q(*conn_, "DELETE FROM documents WHERE collection=$1 AND id=$2 RETURNING org");
        q.bind(collection).bind(id).run();
        if (q.rows() == 0) return false;
        touched_.add(q.text(0, 0), collection, id);
        return true;
    }
    void query_org(std::string_view collection, std::string_view org,
                   const std::function<void(RawDocument&&)>& each) override {
        Q q(*conn_,
            "SELECT id, fields, create_us, update_us FROM documents WHERE collection=$1 AND org=$2 ORDER BY "
            "id");
        q.bind(collection).bind(org).run();
        emit(q, each);
    }
    void query_org_newest(std::string_view collection, std::string_view org, std::string_view field,
                          const std::optional<TimeCursor>& after, size_t limit,
                          const std::function<void(RawDocument&&)>& each) override {
        if (collection != "auditLogs" || field != "occurredAt") {
            Tx::query_org_newest(collection, org, field, after, limit, each);
            return;
        }
        // A page starts where the last one ended, found in the index.
        static constexpr const char* kFirst =
            "SELECT id, fields, create_us, update_us FROM documents "
            "WHERE collection='auditLogs' AND org=$1 "
            "ORDER BY " TRELLIK_PG_AUDIT_TIME_KEY " DESC, id DESC LIMIT $2";
        static constexpr const char* kAfter =
            "SELECT id, fields, create_us, update_us FROM documents "
            "WHERE collection='auditLogs' AND org=$1 AND (" TRELLIK_PG_AUDIT_TIME_KEY
            ", id) < ($2 COLLATE \"C\", $3) "
            "ORDER BY " TRELLIK_PG_AUDIT_TIME_KEY " DESC, id DESC LIMIT $4";
        int64_t rows = int64_t(std::min<size_t>(limit, size_t(INT64_MAX)));
        Q q(*conn_, after ? kAfter : kFirst);
        q.bind(org);
        if (after) q.bind(after->time_key).bind(after->id);
        q.bind(rows).run();
        emit(q, each);
    }
    void query_org_where(std::string_view collection, std::string_view org, std::string_view field,
                         std::string_view value, const std::function<void(RawDocument&&)>& each) override {
        // The indexed lookups spell out their collection and expression, as the
        // partial indexes do; only then can the planner use them.
        static constexpr struct {
            std::string_view collection, field;
            const char* sql;
            // The index covers only non-empty values: an empty one is looked up without it.
            bool non_empty_only = false;
        } kIndexed[] = {
            // Through the one-position-per-trailer index, which covers only occupied spots.
            {"yardPositions", "occupiedByTrailerId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='yardPositions' AND org=$1 "
             "AND ((fields::jsonb)->'occupiedByTrailerId'->>'stringValue')<>'' "
             "AND ((fields::jsonb)->'occupiedByTrailerId'->>'stringValue')=$2 ORDER BY id",
             true},
            {"trailerAssignments", "trailerId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='trailerAssignments' AND org=$1 "
             "AND ((fields::jsonb)->'trailerId'->>'stringValue')=$2 ORDER BY id"},
            {"yardPositions", "yardId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='yardPositions' AND org=$1 "
             "AND ((fields::jsonb)->'yardId'->>'stringValue') COLLATE \"C\"=$2 ORDER BY id"},
            {"yardTasks", "trailerId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='yardTasks' AND org=$1 "
             "AND ((fields::jsonb)->'trailerId'->>'stringValue')=$2 ORDER BY id"},
            {"deletedAuditLogs", "originalAuditLogId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='deletedAuditLogs' AND org=$1 "
             "AND ((fields::jsonb)->'originalAuditLogId'->>'stringValue') COLLATE \"C\"=$2 ORDER BY id"},
            {"yardVisits", "openTrailerId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='yardVisits' AND org=$1 "
             "AND ((fields::jsonb)->'openTrailerId'->>'stringValue')<>'' "
             "AND ((fields::jsonb)->'openTrailerId'->>'stringValue')=$2 ORDER BY id",
             true},
            // The one-trailer-per-spot index covers only trailers standing somewhere.
            {"trailers", "positionId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='trailers' AND org=$1 AND ((fields::jsonb)->'positionId'->>'stringValue')<>'' "
             "AND ((fields::jsonb)->'positionId'->>'stringValue')=$2 ORDER BY id",
             true},
            {"dockAppointments", "doorDay",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='dockAppointments' AND org=$1 "
             "AND ((fields::jsonb)->'doorDay'->>'stringValue') COLLATE \"C\"=$2 ORDER BY id"},
            {"dockAppointments", "yardDay",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='dockAppointments' AND org=$1 "
             "AND ((fields::jsonb)->'yardDay'->>'stringValue') COLLATE \"C\"=$2 ORDER BY id"},
            {"dockAppointments", "atDoorOf",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='dockAppointments' AND org=$1 AND "
             "((fields::jsonb)->'atDoorOf'->>'stringValue')<>'' "
             "AND ((fields::jsonb)->'atDoorOf'->>'stringValue')=$2 ORDER BY id",
             true},
        };
        for (const auto& indexed : kIndexed) {
            if (indexed.collection != collection || indexed.field != field) continue;
            if (indexed.non_empty_only && value.empty()) break;
            Q q(*conn_, indexed.sql);
            q.bind(org).bind(value).run();
            emit(q, each);
            return;
        }
        Q q(*conn_,
            "SELECT id, fields, create_us, update_us FROM documents WHERE collection=$1 AND org=$2 "
            "AND ((fields::jsonb)->$3->>'stringValue')=$4 ORDER BY id");
        q.bind(collection).bind(org).bind(field).bind(value).run();
        emit(q, each);
    }

    void query_org_where_folded(std::string_view collection, std::string_view org, std::string_view field,
                                std::string_view folded,
                                const std::function<void(RawDocument&&)>& each) override {
        // lower() under the "C" collation folds ASCII letters only, as the callers do.
        static constexpr struct {
            std::string_view collection, field;
            const char* sql;
        } kIndexed[] = {
            {"customers", "name",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='customers' AND org=$1 "
             "AND lower(((fields::jsonb)->'name'->>'stringValue') COLLATE \"C\")=$2 ORDER BY id"},
            {"trailers", "unitNumber",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='trailers' AND org=$1 "
             "AND lower(((fields::jsonb)->'unitNumber'->>'stringValue') COLLATE \"C\")=$2 ORDER BY id"},
        };
        for (const auto& indexed : kIndexed) {
            if (indexed.collection != collection || indexed.field != field) continue;
            Q q(*conn_, indexed.sql);
            q.bind(org).bind(folded).run();
            emit(q, each);
            return;
        }
        Tx::query_org_where_folded(collection, org, field, folded, each);
    }

    CallerRecords caller_records(std::string_view uid, std::string_view session_id) override {
        // Each record is a left join on a single row, so a missing one comes
        // back as NULLs (its key column tells).
        Q q(*conn_,
            "SELECT a.uid, a.email, a.password_hash, a.disabled, a.claims, a.created_us, a.last_login_us, "
            "a.password_state, a.session_version, "
            "u.id, u.fields, u.create_us, u.update_us, "
            "s.id, s.uid, s.org, s.device_id, s.created_us, s.expires_us, s.ended, "
            "d.org, d.device_id, d.name, d.platform, d.status, d.public_key, d.requested_by, "
            "d.requested_by_uid, d.requested_us, d.decided_us "
            "FROM (VALUES (1)) AS one(x) "
            "LEFT JOIN accounts a ON a.uid=$1 "
            "LEFT JOIN documents u ON u.collection='users' AND u.id=$1 "
            "LEFT JOIN device_sessions s ON s.id=$2 "
            "LEFT JOIN devices d ON d.org=s.org AND d.device_id=s.device_id");
        q.bind(uid).bind(session_id).run();
        CallerRecords out;
        if (!q.null(0, 0)) out.account = account_row(q, 0, 0);
        if (!q.null(0, 9))
            out.profile = RawDocument{q.text(0, 9), q.text(0, 10), q.integer(0, 11), q.integer(0, 12)};
        if (!q.null(0, 13)) out.session = session_row(q, 0, 13);
        if (!q.null(0, 20)) out.device = device_row(q, 0, 20);
        return out;
    }
    std::optional<Account> account_by_uid(std::string_view uid) override {
        return account_where(
            "SELECT uid, email, password_hash, disabled, claims, created_us, last_login_us, password_state, "
            "session_version FROM accounts "
            "WHERE uid=$1",
            uid);
    }
    std::optional<Account> account_by_email(std::string_view email) override {
        return account_where(
            "SELECT uid, email, password_hash, disabled, claims, created_us, last_login_us, password_state, "
            "session_version FROM accounts "
            "WHERE email=$1",
            email);
    }
    void insert_account(const Account& a) override {
        Q q(*conn_,
            "INSERT INTO accounts(uid, email, password_hash, disabled, claims, created_us, last_login_us, "
            "password_state, session_version) VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9)");
        q.bind(a.uid).bind(a.email).bind(a.password_hash).bind_bool(a.disabled).bind(a.claims_json);
        q.bind(a.created_us)
            .bind(a.last_login_us)
            .bind(int64_t(a.password_state))
            .bind(a.session_version)
            .run();
    }
    void set_account_claims(std::string_view uid, std::string_view claims) override {
        Q q(*conn_, "UPDATE accounts SET claims=$1 WHERE uid=$2");
        q.bind(claims).bind(uid).run();
    }
    void set_account_disabled(std::string_view uid, bool disabled) override {
        Q q(*conn_, "UPDATE accounts SET disabled=$1 WHERE uid=$2");
        q.bind_bool(disabled).bind(uid).run();
    }
    void set_last_login(std::string_view uid, int64_t us) override {
        Q q(*conn_, "UPDATE accounts SET last_login_us=$1 WHERE uid=$2");
        q.bind(us).bind(uid).run();
    }
    void set_account_password(std::string_view uid, std::string_view hash, int state,
                              bool end_sessions) override {
        Q q(*conn_,
            "UPDATE accounts SET password_hash=$1, password_state=$2, session_version=session_version+$3 "
            "WHERE uid=$4");
        q.bind(hash).bind(int64_t(state)).bind(int64_t(end_sessions)).bind(uid).run();
    }
    void set_password_state(std::string_view uid, int state) override {
        Q q(*conn_, "UPDATE accounts SET password_state=$1 WHERE uid=$2");
        q.bind(int64_t(state)).bind(uid).run();
    }

    void insert_refresh_token(std::string_view hash, std::string_view uid, std::string_view session,
                              int64_t created_us) override {
        Q q(*conn_, "INSERT INTO refresh_tokens(hash, uid, device_session, created_us) VALUES($1,$2,$3,$4)");
        q.bind_bytes(hash).bind(uid).bind(session).bind(created_us).run();
    }
    std::optional<RefreshToken> find_refresh_token(std::string_view hash) override {
        Q q(*conn_, "SELECT uid, device_session, revoked FROM refresh_tokens WHERE hash=$1");
        q.bind_bytes(hash).run();
        if (q.rows() == 0) return std::nullopt;
        return RefreshToken{q.text(0, 0), q.text(0, 1), q.boolean(0, 2)};
    }
    void revoke_refresh_tokens(std::string_view uid) override {
        Q q(*conn_, "UPDATE refresh_tokens SET revoked=TRUE WHERE uid=$1");
        q.bind(uid).run();
    }

    void revoke_refresh_tokens_of_device(std::string_view org, std::string_view device_id) override {
        Q q(*conn_,
            "UPDATE refresh_tokens SET revoked=TRUE WHERE device_session<>'' AND device_session IN "
            "(SELECT id FROM device_sessions WHERE org=$1 AND device_id=$2)");
        q.bind(org).bind(device_id).run();
    }

    void insert_custom_token(std::string_view jti, std::string_view uid, int64_t expires_us) override {
        Q q(*conn_, "INSERT INTO custom_tokens(jti, uid, expires_us) VALUES($1,$2,$3)");
        q.bind(jti).bind(uid).bind(expires_us).run();
    }
    bool consume_custom_token(std::string_view jti, std::string_view uid, int64_t now) override {
        Q q(*conn_,
            "UPDATE custom_tokens SET used=TRUE WHERE jti=$1 AND uid=$2 AND NOT used AND expires_us>$3");
        q.bind(jti).bind(uid).bind(now).run();
        return q.changes() == 1;
    }

    std::optional<DeviceRecord> get_device(std::string_view org, std::string_view device_id) override {
        Q q(*conn_,
            "SELECT org, device_id, name, platform, status, public_key, requested_by, requested_by_uid, "
            "requested_us, decided_us FROM devices WHERE org=$1 AND device_id=$2");
        q.bind(org).bind(device_id).run();
        if (q.rows() == 0) return std::nullopt;
        return device_row(q, 0);
    }
    void insert_device(const DeviceRecord& d) override {
        Q q(*conn_,
            "INSERT INTO devices(org, device_id, name, platform, status, public_key, requested_by, "
            "requested_by_uid, requested_us, decided_us) VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9,$10)");
        q.bind(d.org).bind(d.device_id).bind(d.name).bind(d.platform).bind(d.status).bind(d.public_key);
        q.bind(d.requested_by).bind(d.requested_by_uid).bind(d.requested_us).bind(d.decided_us).run();
        touched_.add(d.org, "devices", d.device_id);
    }
    void set_device_status(std::string_view org, std::string_view device_id, std::string_view status,
                           int64_t us) override {
        Q q(*conn_, "UPDATE devices SET status=$1, decided_us=$2 WHERE org=$3 AND device_id=$4");
        q.bind(status).bind(us).bind(org).bind(device_id).run();
        if (q.changes() > 0) touched_.add(org, "devices", device_id);
    }
    std::vector<DeviceRecord> list_devices(std::string_view org) override {
        Q q(*conn_,
            "SELECT org, device_id, name, platform, status, public_key, requested_by, requested_by_uid, "
            "requested_us, decided_us FROM devices WHERE org=$1 ORDER BY requested_us, device_id");
        q.bind(org).run();
        std::vector<DeviceRecord> out;
        for (int r = 0; r < q.rows(); ++r) out.push_back(device_row(q, r));
        return out;
    }

    void insert_challenge(const Challenge& c) override {
        Q q(*conn_,
            "INSERT INTO challenges(id, uid, org, device_id, message, expires_us, used) "
            "VALUES($1,$2,$3,$4,$5,$6,FALSE)");
        q.bind(c.id).bind(c.uid).bind(c.org).bind(c.device_id).bind(c.message).bind(c.expires_us).run();
    }
    std::optional<Challenge> get_challenge(std::string_view id) override {
        Q q(*conn_, "SELECT id, uid, org, device_id, message, expires_us, used FROM challenges WHERE id=$1");
        q.bind(id).run();
        if (q.rows() == 0) return std::nullopt;
        return Challenge{q.text(0, 0), q.text(0, 1),    q.text(0, 2),   q.text(0, 3),
                         q.text(0, 4), q.integer(0, 5), q.boolean(0, 6)};
    }
    bool use_challenge(std::string_view id) override {
        Q q(*conn_, "UPDATE challenges SET used=TRUE WHERE id=$1 AND NOT used");
        q.bind(id).run();
        return q.changes() == 1;
    }

    void insert_session(const DeviceSession& d) override {
        Q q(*conn_,
            "INSERT INTO device_sessions(id, uid, org, device_id, created_us, expires_us, ended) "
            "VALUES($1,$2,$3,$4,$5,$6,FALSE)");
        q.bind(d.id).bind(d.uid).bind(d.org).bind(d.device_id).bind(d.created_us).bind(d.expires_us).run();
    }
    std::optional<DeviceSession> get_session(std::string_view id) override {
        Q q(*conn_,
            "SELECT id, uid, org, device_id, created_us, expires_us, ended FROM device_sessions WHERE id=$1");
        q.bind(id).run();
        if (q.rows() == 0) return std::nullopt;
        return session_row(q, 0);
    }
    void end_sessions_of_device(std::string_view org, std::string_view device_id) override {
        Q q(*conn_, "UPDATE device_sessions SET ended=TRUE WHERE org=$1 AND device_id=$2");
        q.bind(org).bind(device_id).run();
    }
    void end_sessions_of_user(std::string_view uid, std::string_view keep) override {
        Q q(*conn_, "UPDATE device_sessions SET ended=TRUE WHERE uid=$1 AND id<>$2");
        q.bind(uid).bind(keep).run();
    }

    std::optional<StoredObject> get_object(std::string_view name, bool with_data) override {
        Q q(*conn_, with_data
                        ? "SELECT name, org, content_type, metadata, md5, size, generation, created_us, "
                          "updated_us, data FROM objects WHERE name=$1"
                        : "SELECT name, org, content_type, metadata, md5, size, generation, created_us, "
                          "updated_us FROM objects WHERE name=$1");
        q.bind(name).run();
        if (q.rows() == 0) return std::nullopt;
        StoredObject o{q.text(0, 0),    q.text(0, 1),    q.text(0, 2),    q.text(0, 3),    q.text(0, 4),
                       q.integer(0, 5), q.integer(0, 6), q.integer(0, 7), q.integer(0, 8), {}};
        if (with_data) o.data = q.bytes(0, 9);
        return o;
    }
    void put_object(const StoredObject& o) override {
        Q q(*conn_,
            "INSERT INTO objects(name, org, content_type, metadata, md5, size, generation, created_us, "
            "updated_us, data) VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9,$10) "
            "ON CONFLICT(name) DO UPDATE SET org=excluded.org, content_type=excluded.content_type, "
            "metadata=excluded.metadata, md5=excluded.md5, size=excluded.size, "
            "generation=excluded.generation, "
            "created_us=excluded.created_us, updated_us=excluded.updated_us, data=excluded.data");
        q.bind(o.name).bind(o.org).bind(o.content_type).bind(o.metadata_json).bind(o.md5_base64).bind(o.size);
        q.bind(o.generation).bind(o.created_us).bind(o.updated_us).bind_bytes(o.data).run();
        touched_.add_object(o.name);
    }
    // The row replaces any earlier one and arrives by COPY in PostgreSQL's
    // binary format, its bytes read and sent a piece at a time (libpq sends
    // as it goes): a statement parameter would hold them whole, twice.
    void put_object(const StoredObject& o, const ObjectBytes& bytes) override {
        {
            Q q(*conn_, "DELETE FROM objects WHERE name=$1");
            q.bind(o.name).hold();
        }
        const int64_t size = bytes.size();
        if (size > int64_t(INT32_MAX)) throw StoreError("the object is too large to store");
        auto int16 = [](std::string& out, int16_t v) {
            out.push_back(char((uint16_t(v) >> 8) & 0xff));
            out.push_back(char(uint16_t(v) & 0xff));
        };
        auto int32 = [](std::string& out, int32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((uint32_t(v) >> shift) & 0xff));
        };
        auto text = [&](std::string& out, std::string_view v) {
            int32(out, int32_t(v.size()));
            out.append(v);
        };
        auto bigint = [&](std::string& out, int64_t v) {
            int32(out, 8);
            for (int shift = 56; shift >= 0; shift -= 8) out.push_back(char((uint64_t(v) >> shift) & 0xff));
        };
        std::string head("PGCOPY\n\377\r\n\0", 11);
        int32(head, 0);  // flags
        int32(head, 0);  // header extension
        int16(head, 10);
        text(head, o.name);
        text(head, o.org);
        text(head, o.content_type);
        text(head, o.metadata_json);
        text(head, o.md5_base64);
        bigint(head, size);
        bigint(head, o.generation);
        bigint(head, o.created_us);
        bigint(head, o.updated_us);
        int32(head, int32_t(size));
        bool head_sent = false, tail_sent = false;
        int64_t at = 0;
        conn_->copy_in(
            "COPY objects(name, org, content_type, metadata, md5, size, generation, created_us, updated_us, "
            "data) "
            "FROM STDIN WITH (FORMAT binary)",
            [&](std::string& piece) {
                if (!head_sent) {
                    piece.swap(head);
                    head_sent = true;
                    return true;
                }
                if (at < size) {
                    piece.resize(size_t(std::min<int64_t>(size - at, kObjectPiece)));
                    bytes.read(at, piece.data(), piece.size());
                    at += int64_t(piece.size());
                    return true;
                }
                if (tail_sent) return false;
                piece.clear();
                int16(piece, -1);
                tail_sent = true;
                return true;
            });
        touched_.add_object(o.name);
    }
    bool delete_object(std::string_view name) override {
        Q q(*conn_, "DELETE FROM objects WHERE name=$1");
        q.bind(name).run();
        if (q.changes() == 0) return false;
        touched_.add_object(name);
        return true;
    }

    bool auto_approve_owner_device(std::string_view org) override {
        Q q(*conn_, "SELECT auto_approve_owner_device FROM org_settings WHERE org=$1");
        q.bind(org).run();
        return q.rows() > 0 && q.boolean(0, 0);
    }
    void set_auto_approve_owner_device(std::string_view org, bool on) override {
        Q q(*conn_,
            "INSERT INTO org_settings(org, auto_approve_owner_device) VALUES($1,$2) "
            "ON CONFLICT(org) DO UPDATE SET auto_approve_owner_device=excluded.auto_approve_owner_device");
        q.bind(org).bind_bool(on).run();
    }

    size_t purge_expired_batch(int64_t now, size_t limit) override {
        int64_t left = int64_t(std::min<size_t>(limit, INT64_MAX));
        auto run = [&](const char* sql, auto... binds) {
            if (left <= 0) return;
            Q q(*conn_, sql);
            (q.bind(binds), ...);
            q.bind(left).run();
            left -= q.changes();
        };
        run("DELETE FROM challenges WHERE ctid IN (SELECT ctid FROM challenges WHERE expires_us<$1 LIMIT $2)",
            now);
        run("DELETE FROM custom_tokens WHERE ctid IN "
            "(SELECT ctid FROM custom_tokens WHERE expires_us<$1 LIMIT $2)",
            now);
        // A session goes once the refresh tokens bound to it have gone.
        run("DELETE FROM refresh_tokens WHERE ctid IN (SELECT r.ctid FROM device_sessions s "
            "JOIN refresh_tokens r ON r.device_session=s.id WHERE s.ended OR s.expires_us<$1 LIMIT $2)",
            now);
        run("DELETE FROM device_sessions WHERE ctid IN (SELECT ctid FROM device_sessions s "
            "WHERE (ended OR expires_us<$1) AND NOT EXISTS "
            "(SELECT 1 FROM refresh_tokens r WHERE r.device_session=s.id) LIMIT $2)",
            now);
        // Far older than any limiter window.
        run("DELETE FROM limiter_events WHERE ctid IN (SELECT ctid FROM limiter_events WHERE at_us<$1 LIMIT "
            "$2)",
            now - kDayUs);
        // The change log keeps a window: the newest rows of each organization, for a day.
        std::vector<std::pair<std::string, int64_t>> heads;
        {
            Q q(*conn_, "SELECT org, seq FROM change_heads WHERE seq>$1");
            q.bind(kChangesKeptPerOrganization).run();
            for (int r = 0; r < q.rows(); ++r) heads.emplace_back(q.text(r, 0), q.integer(r, 1));
        }
        for (const auto& [org, head] : heads) {
            run("DELETE FROM changes WHERE org=$1 AND seq IN "
                "(SELECT seq FROM changes WHERE org=$1 AND seq<=$2 ORDER BY seq LIMIT $3)",
                std::string_view(org), head - kChangesKeptPerOrganization);
        }
        run("DELETE FROM changes WHERE (org, seq) IN (SELECT org, seq FROM changes WHERE at_us<$1 LIMIT $2)",
            now - kChangesKeptMicros);
        return size_t(int64_t(std::min<size_t>(limit, INT64_MAX)) - left);
    }

    int limiter_recent(std::string_view key, int64_t since) override {
        Q(*conn_, "DELETE FROM limiter_events WHERE key=$1 AND at_us<$2").bind(key).bind(since).run();
        Q q(*conn_, "SELECT count(*) FROM limiter_events WHERE key=$1");
        q.bind(key).run();
        return int(q.integer(0, 0));
    }
    void limiter_add(std::string_view key, int64_t at, int times) override {
        Q(*conn_,
          "INSERT INTO limiter_events(key, at_us) SELECT $1::text, $2::bigint FROM generate_series(1, "
          "$3::int)")
            .bind(key)
            .bind(at)
            .bind(int64_t(times))
            .run();
    }
    void limiter_clear(std::string_view key) override {
        Q(*conn_, "DELETE FROM limiter_events WHERE key=$1").bind(key).run();
    }

    int64_t change_head(std::string_view org) override {
        Q q(*conn_, "SELECT seq FROM change_heads WHERE org=$1");
        q.bind(org).run();
        return q.rows() > 0 ? q.integer(0, 0) : 0;
    }
    std::optional<int64_t> first_kept_change(std::string_view org) override {
        Q q(*conn_, "SELECT seq FROM changes WHERE org=$1 ORDER BY seq LIMIT 1");
        q.bind(org).run();
        if (q.rows() == 0) return std::nullopt;
        return q.integer(0, 0);
    }
    void changes_after(std::string_view org, int64_t after, size_t limit,
                       const std::function<void(ChangeRow&&)>& each) override {
        Q q(*conn_, "SELECT seq, changes, at_us FROM changes WHERE org=$1 AND seq>$2 ORDER BY seq LIMIT $3");
        q.bind(org).bind(after).bind(static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX))).run();
        for (int r = 0; r < q.rows(); ++r) each(ChangeRow{q.integer(r, 0), q.text(r, 1), q.integer(r, 2)});
    }

    std::vector<std::string> organization_ids() override {
        Q q(*conn_, "SELECT id FROM documents WHERE collection='organizations' ORDER BY id");
        q.run();
        std::vector<std::string> out;
        for (int r = 0; r < q.rows(); ++r) out.push_back(q.text(r, 0));
        return out;
    }
    std::optional<std::string> get_meta(std::string_view key) override {
        Q q(*conn_, "SELECT value FROM meta WHERE key=$1");
        q.bind(key).run();
        if (q.rows() == 0) return std::nullopt;
        return q.text(0, 0);
    }
    void set_meta(std::string_view key, std::string_view value) override {
        Q q(*conn_,
            "INSERT INTO meta(key, value) VALUES($1,$2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
        q.bind(key).bind(value).run();
    }

    void commit() override {
        if (!write_change_rows_and_commit()) conn_->exec("COMMIT");
        open_ = false;
        store_committed(touched_.organizations());
    }

  private:
    static void emit(const Q& q, const std::function<void(RawDocument&&)>& each) {
        for (int r = 0; r < q.rows(); ++r) {
            each(RawDocument{q.text(r, 0), q.text(r, 1), q.integer(r, 2), q.integer(r, 3)});
        }
    }
    std::optional<Account> account_where(const char* sql, std::string_view key) {
        Q q(*conn_, sql);
        q.bind(key).run();
        if (q.rows() == 0) return std::nullopt;
        return account_row(q, 0);
    }
    // Rows whose columns start at column `c` (several records side by side).
    static Account account_row(const Q& q, int r, int c = 0) {
        return Account{q.text(r, c),        q.text(r, c + 1),         q.text(r, c + 2),
                       q.boolean(r, c + 3), q.text(r, c + 4),         q.integer(r, c + 5),
                       q.integer(r, c + 6), int(q.integer(r, c + 7)), q.integer(r, c + 8)};
    }
    static DeviceSession session_row(const Q& q, int r, int c = 0) {
        return DeviceSession{q.text(r, c),        q.text(r, c + 1),    q.text(r, c + 2),   q.text(r, c + 3),
                             q.integer(r, c + 4), q.integer(r, c + 5), q.boolean(r, c + 6)};
    }
    static DeviceRecord device_row(const Q& q, int r, int c = 0) {
        return DeviceRecord{q.text(r, c),        q.text(r, c + 1),   q.text(r, c + 2), q.text(r, c + 3),
                            q.text(r, c + 4),    q.text(r, c + 5),   q.text(r, c + 6), q.text(r, c + 7),
                            q.integer(r, c + 8), q.integer(r, c + 9)};
    }
    // One change row per organization touched. The counter row is updated in
    // this serializable transaction: a concurrent writer of the same
    // organization waits for it and then runs again, so numbers are never
    // handed out twice and commit in their order (no gap a reader could see).
    // Returns whether the COMMIT went out, with the last of them.
    bool write_change_rows_and_commit() {
        if (touched_.empty()) return false;
        int64_t now = next_time();
        // One statement per organization; the last one travels with the COMMIT.
        const auto rows = touched_.rows();
        if (rows.empty()) return false;
        size_t left = rows.size();
        for (const auto& [org, changes] : rows) {
            Q q(*conn_,
                "WITH head AS (INSERT INTO change_heads(org, seq) VALUES($1,1) "
                "ON CONFLICT(org) DO UPDATE SET seq=change_heads.seq+1 RETURNING seq) "
                "INSERT INTO changes(org, seq, changes, at_us) SELECT $1, seq, $2, $3 FROM head");
            q.bind(org).bind(changes).bind(now);
            if (--left == 0) {
                q.run_and_commit();
            } else {
                q.run();
            }
        }
        return true;
    }
    void store_committed(const std::vector<std::string>& organizations);
    int64_t next_time();

    PgStore& store_;
    std::unique_ptr<PgConn> conn_;
    bool open_ = true;
    TouchedRecords touched_;
};

class PgStore final : public Store {
  public:
    explicit PgStore(std::string url) : url_(std::move(url)) {
        auto conn = std::make_unique<PgConn>(url_);
        migrate(*conn);
        give_back(std::move(conn));
    }
    std::unique_ptr<Tx> read() override { return begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }
    std::unique_ptr<Tx> write() override { return begin("BEGIN ISOLATION LEVEL SERIALIZABLE"); }
    bool shared() const override { return true; }

    void give_back(std::unique_ptr<PgConn> conn) {
        if (conn->broken() || conn->holds_large_buffers()) return;
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
    }
    // Strictly increasing within this instance, so two writes here never share one.
    int64_t next_time() {
        std::lock_guard lock(mutex_);
        int64_t now = now_us();
        if (now <= last_time_) now = last_time_ + 1;
        last_time_ = now;
        return now;
    }

  private:
    static constexpr size_t kMaxIdle = 32;

    // The BEGIN goes out with the transaction's first statement (see PgConn).
    std::unique_ptr<Tx> begin(const char* sql) {
        std::unique_ptr<PgConn> conn;
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                conn = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        if (!conn) conn = std::make_unique<PgConn>(url_);
        conn->begin_with_first_statement(sql);
        return std::make_unique<PgTx>(*this, std::move(conn));
    }

    static void migrate(PgConn& conn) {
        conn.exec("BEGIN");
        conn.exec((std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")").c_str());
        conn.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
        int version = 0;
        {
            Q q(conn, "SELECT version FROM schema_version");
            q.run();
            if (q.rows() > 0) version = int(q.integer(0, 0));
            if (q.rows() == 0) conn.exec("INSERT INTO schema_version(version) VALUES(0)");
        }
        if (version > kSchemaVersion) {
            conn.exec("ROLLBACK");
            throw StoreError("the database has schema version " + std::to_string(version) +
                             ", newer than this server knows (" + std::to_string(kSchemaVersion) +
                             "); use a newer trellik-server");
        }
        for (int v = version; v < kSchemaVersion; ++v) conn.exec(kMigrations[v]);
        Q(conn, "UPDATE schema_version SET version=$1").bind(int64_t(kSchemaVersion)).run();
        conn.exec("COMMIT");
        log::debug("opened the PostgreSQL database (schema version " + std::to_string(version) + ")");
        if (version > 0 && version < kSchemaVersion) {
            log::info("upgraded the PostgreSQL database from schema version " + std::to_string(version) +
                      " to " + std::to_string(kSchemaVersion));
        }
    }

    std::string url_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<PgConn>> idle_;  // guarded by mutex_
    int64_t last_time_ = 0;                      // guarded by mutex_
};

PgTx::~PgTx() {
    if (open_ && !conn_->broken()) {
        // A failed rollback leaves the connection unusable; it is then dropped.
        try {
            conn_->exec("ROLLBACK");
        } catch (...) {
            return;
        }
    }
    store_.give_back(std::move(conn_));
}

int64_t PgTx::next_time() { return store_.next_time(); }

void PgTx::store_committed(const std::vector<std::string>& organizations) { store_.committed(organizations); }

}  // namespace

bool is_postgres_url(std::string_view url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> open_postgres_store(const std::string& url) {
    // libpq accepts key=value strings and other forms too; only URLs are ours.
    if (!is_postgres_url(url)) throw StoreError("the database must be a postgresql:// URL");
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (!options) {
        std::string msg = one_line(error ? error : "malformed");
        PQfreemem(error);
        // libpq quotes the whole URL, password included; the message must not.
        for (size_t at; (at = msg.find(url)) != std::string::npos;) msg.replace(at, url.size(), "…");
        throw StoreError("the database URL is not valid: " + msg);
    }
    PQconninfoFree(options);
    return std::make_unique<PgStore>(url);
}

}  // namespace trellik
