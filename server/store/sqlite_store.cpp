// SQLite implementation of the store. Documents are clustered by collection,
// organization and id, so the organization query reads one contiguous range;
// a unique index finds a document by collection and id. WAL mode lets reads
// run beside the one writer; read transactions take a pooled connection, write transactions the
// single writer connection under a mutex, so writers never see SQLITE_BUSY. Writers that arrive
// together share one commit (see SqliteStore::write); calls hand their change to a writer thread
// that runs them back to back, and a sync thread makes each commit durable (write_with).
// Statements are prepared once per connection and reused.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "store/store.hpp"
#include "store/wal_buffer.hpp"
#include "tools/clock.hpp"
#include "tools/log.hpp"

namespace trellik {

namespace {

std::function<void(RawDocument&&)> collect_into(std::vector<Document>& out, std::string_view collection) {
    return [&out, collection](RawDocument&& raw) {
        auto fields = decode_fields(raw.fields_json);
        if (!fields) throw StoreError("stored record cannot be read");
        out.push_back(Document{std::string(collection), std::move(raw.id), std::move(*fields), raw.create_us,
                               raw.update_us});
    };
}

}  // namespace

std::vector<Document> Tx::query_org_documents(std::string_view collection, std::string_view org) {
    std::vector<Document> out;
    query_org(collection, org, collect_into(out, collection));
    return out;
}

void Tx::query_org_where_folded(std::string_view collection, std::string_view org, std::string_view field,
                                std::string_view folded, const std::function<void(RawDocument&&)>& each) {
    query_org(collection, org, [&](RawDocument&& raw) {
        auto fields = decode_fields(raw.fields_json);
        if (!fields) throw StoreError("stored record cannot be read");
        std::string value = text_field(*fields, field);
        for (char& c : value) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        if (value == folded) each(std::move(raw));
    });
}

std::vector<Document> Tx::query_org_documents_where_folded(std::string_view collection, std::string_view org,
                                                           std::string_view field, std::string_view folded) {
    std::vector<Document> out;
    query_org_where_folded(collection, org, field, folded, collect_into(out, collection));
    return out;
}

std::vector<Document> Tx::query_org_documents_where(std::string_view collection, std::string_view org,
                                                    std::string_view field, std::string_view value) {
    std::vector<Document> out;
    query_org_where(collection, org, field, value, collect_into(out, collection));
    return out;
}

CallerRecords Tx::caller_records(std::string_view uid, std::string_view session_id) {
    CallerRecords out;
    out.account = account_by_uid(uid);
    out.profile = get_raw("users", uid);
    if (!session_id.empty()) out.session = get_session(session_id);
    if (out.session) out.device = get_device(out.session->org, out.session->device_id);
    return out;
}

namespace {

// The activity records' time as sortable text (time_sort_key in SQL): the
// stored fraction has 3, 6 or 9 digits, so it is padded to nine; records
// without a time get '' and sort last, newest first. The query must spell
// the expression exactly as the index does for SQLite to use the index.
#define TRELLIK_AUDIT_TIME_KEY                                                          \
    "coalesce(substr(json_extract(fields,'$.occurredAt.timestampValue'),1,19)||'.'||"   \
    "substr(rtrim(substr(json_extract(fields,'$.occurredAt.timestampValue'),21),'Z')||" \
    "'000000000',1,9),'')"

// The tables of schema version 6, the first version recorded in the file
// (user_version; databases made before hold these tables and 0). Every
// statement is idempotent, so it also completes an unrecorded database.
constexpr int kFirstRecordedSchema = 6;
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS documents(
  collection TEXT NOT NULL, org TEXT NOT NULL, id TEXT NOT NULL, fields TEXT NOT NULL,
  create_us INTEGER NOT NULL, update_us INTEGER NOT NULL, PRIMARY KEY(collection, org, id)) WITHOUT ROWID;
CREATE UNIQUE INDEX IF NOT EXISTS documents_by_id ON documents(collection, id);
-- A position's occupant is found through one_position_per_trailer below; a
-- second index on the same value (kept by older databases) only cost every
-- move its upkeep.
DROP INDEX IF EXISTS positions_by_occupant;
CREATE UNIQUE INDEX IF NOT EXISTS one_position_per_trailer
  ON documents(org, json_extract(fields, '$.occupiedByTrailerId.stringValue'))
  WHERE collection='yardPositions' AND json_extract(fields, '$.occupiedByTrailerId.stringValue')<>'';
CREATE UNIQUE INDEX IF NOT EXISTS one_trailer_per_position
  ON documents(org, json_extract(fields, '$.positionId.stringValue'))
  WHERE collection='trailers' AND json_extract(fields, '$.positionId.stringValue')<>'';
CREATE INDEX IF NOT EXISTS assignments_by_trailer
  ON documents(org, json_extract(fields, '$.trailerId.stringValue'))
  WHERE collection='trailerAssignments';
CREATE INDEX IF NOT EXISTS positions_by_yard
  ON documents(org, json_extract(fields, '$.yardId.stringValue'))
  WHERE collection='yardPositions';
CREATE INDEX IF NOT EXISTS archive_by_original
  ON documents(org, json_extract(fields, '$.originalAuditLogId.stringValue'))
  WHERE collection='deletedAuditLogs';
CREATE INDEX IF NOT EXISTS customers_by_name
  ON documents(org, lower(json_extract(fields, '$.name.stringValue')))
  WHERE collection='customers';
CREATE INDEX IF NOT EXISTS trailers_by_unit_number
  ON documents(org, lower(json_extract(fields, '$.unitNumber.stringValue')))
  WHERE collection='trailers';
CREATE INDEX IF NOT EXISTS audit_logs_by_time
  ON documents(org, )SQL" TRELLIK_AUDIT_TIME_KEY R"SQL(, id)
  WHERE collection='auditLogs';
CREATE TABLE IF NOT EXISTS accounts(
  uid TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
  disabled INTEGER NOT NULL DEFAULT 0, claims TEXT NOT NULL DEFAULT '{}',
  created_us INTEGER NOT NULL, last_login_us INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS refresh_tokens(
  hash BLOB PRIMARY KEY, uid TEXT NOT NULL, device_session TEXT NOT NULL,
  created_us INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS refresh_tokens_by_uid ON refresh_tokens(uid);
CREATE INDEX IF NOT EXISTS refresh_tokens_by_session ON refresh_tokens(device_session);
CREATE TABLE IF NOT EXISTS custom_tokens(
  jti TEXT PRIMARY KEY, uid TEXT NOT NULL, expires_us INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS devices(
  org TEXT NOT NULL, device_id TEXT NOT NULL, name TEXT NOT NULL, platform TEXT NOT NULL,
  status TEXT NOT NULL, public_key TEXT NOT NULL, requested_by TEXT NOT NULL, requested_by_uid TEXT NOT NULL,
  requested_us INTEGER NOT NULL, decided_us INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(org, device_id));
CREATE TABLE IF NOT EXISTS challenges(
  id TEXT PRIMARY KEY, uid TEXT NOT NULL, org TEXT NOT NULL, device_id TEXT NOT NULL, message TEXT NOT NULL,
  expires_us INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS device_sessions(
  id TEXT PRIMARY KEY, uid TEXT NOT NULL, org TEXT NOT NULL, device_id TEXT NOT NULL,
  created_us INTEGER NOT NULL, expires_us INTEGER NOT NULL, ended INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS device_sessions_by_device ON device_sessions(org, device_id);
CREATE TABLE IF NOT EXISTS objects(
  name TEXT PRIMARY KEY, org TEXT NOT NULL, content_type TEXT NOT NULL, metadata TEXT NOT NULL,
  md5 TEXT NOT NULL, size INTEGER NOT NULL, generation INTEGER NOT NULL,
  created_us INTEGER NOT NULL, updated_us INTEGER NOT NULL, data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS org_settings(
  org TEXT PRIMARY KEY, auto_approve_owner_device INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS change_heads(org TEXT PRIMARY KEY, seq INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS changes(
  org TEXT NOT NULL, seq INTEGER NOT NULL, changes TEXT NOT NULL, at_us INTEGER NOT NULL,
  PRIMARY KEY(org, seq)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS changes_by_time ON changes(at_us);
)SQL";

// How much of an object's bytes is in memory at once while they are stored.
constexpr int64_t kObjectPiece = 256 << 10;

class Conn {
  public:
    explicit Conn(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            wal_buffer_vfs()) != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw StoreError("cannot open the database " + path + ": " + msg);
        }
        sqlite3_busy_timeout(db_, 10000);
        // NORMAL: a commit writes the log without syncing it. The store syncs
        // the log itself after each commit, outside the writer lock, and
        // acknowledges a change only then, so it survives a power loss or an
        // operating-system crash too, while the next writers already run.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;");
    }
    ~Conn() {
        for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "unknown";
            sqlite3_free(err);
            throw StoreError(std::string("database error: ") + msg);
        }
    }
    sqlite3_stmt* prepare(const char* sql) {
        auto it = cache_.find(sql);
        if (it != cache_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            throw StoreError(std::string("database error: ") + sqlite3_errmsg(db_));
        }
        cache_.emplace(sql, stmt);
        return stmt;
    }
    sqlite3* db() { return db_; }

  private:
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

// One use of a cached statement; binds by position, resets when done.
class Stmt {
  public:
    Stmt(Conn& conn, const char* sql) : conn_(conn), stmt_(conn.prepare(sql)) {}
    ~Stmt() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Stmt& bind(std::string_view text) {
        sqlite3_bind_text(stmt_, ++index_, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind_blob(std::string_view bytes) {
        sqlite3_bind_blob(stmt_, ++index_, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int64_t value) {
        sqlite3_bind_int64(stmt_, ++index_, value);
        return *this;
    }
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        if ((rc & 0xff) == SQLITE_CONSTRAINT)
            throw StoreConflict(std::string("constraint failed: ") + sqlite3_errmsg(conn_.db()));
        throw StoreError(std::string("database error: ") + sqlite3_errmsg(conn_.db()));
    }
    void run() { step(); }
    std::string text(int col) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, col))) : std::string{};
    }
    std::string blob(int col) {
        auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, col))) : std::string{};
    }
    int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
    sqlite3_stmt* raw() { return stmt_; }
    int changes() { return sqlite3_changes(conn_.db()); }

  private:
    Conn& conn_;
    sqlite3_stmt* stmt_;
    int index_ = 0;
};

class SqliteStore;

// A change handed to the store's writer thread by Store::write_with.
struct WriteJob {
    const std::function<bool(Tx&)>* body = nullptr;
    std::exception_ptr error;
    bool committed = false;
    uint64_t batch = 0;  // the shared transaction it committed in
    std::vector<std::string> organizations;
    bool done = false;  // guarded by the store's jobs mutex
    std::condition_variable done_cv;
};

class SqliteTx final : public Tx {
  public:
    SqliteTx(SqliteStore& store, std::unique_ptr<Conn> conn, std::unique_lock<std::mutex> writer_lock);
    // A write run by the writer thread, which holds the writer lock for it.
    SqliteTx(SqliteStore& store, std::unique_ptr<Conn> conn, WriteJob& job);
    ~SqliteTx() override;

    std::optional<Document> get(std::string_view collection, std::string_view id) override {
        auto raw = get_raw(collection, id);
        if (!raw) return std::nullopt;
        auto fields = decode_fields(raw->fields_json);
        if (!fields) throw StoreError("stored record cannot be read");
        return Document{std::string(collection), std::move(raw->id), std::move(*fields), raw->create_us,
                        raw->update_us};
    }
    std::optional<RawDocument> get_raw(std::string_view collection, std::string_view id) override {
        Stmt s(*conn_, "SELECT fields, create_us, update_us FROM documents WHERE collection=? AND id=?");
        s.bind(collection).bind(id);
        if (!s.step()) return std::nullopt;
        return RawDocument{std::string(id), s.text(0), s.integer(1), s.integer(2)};
    }
    void put(Document& doc) override {
        int64_t now = next_time();
        doc.update_us = now;
        std::string org_text = text_field(doc.fields, "organizationId");
        std::string encoded = encode_fields(doc.fields);
        auto touch = [&] {
            touched_.add(doc.collection == "organizations" && org_text.empty() ? doc.id : org_text,
                         doc.collection, doc.id);
        };
        // A record read from the store carries its create time: the usual
        // case, a record changing within its organization, rewrites the row in
        // place, and the create time stays the one it was read with. (The
        // upsert below sets the organization, which is part of the key, so
        // SQLite would delete and re-insert the row and every index entry.)
        if (doc.create_us != 0) {
            Stmt s(*conn_,
                   "UPDATE documents SET fields=?, update_us=? WHERE collection=? AND id=? AND org=?");
            s.bind(encoded).bind(now).bind(doc.collection).bind(doc.id).bind(org_text).run();
            if (s.changes() == 1) {
                touch();
                return;
            }
        } else {
            // A record the call made (an activity record, a new visit) is new:
            // one insert, without first looking for a row to rewrite. A record
            // put without its create time that is stored already is rewritten
            // in place as above.
            {
                Stmt s(*conn_,
                       "INSERT INTO documents(collection, id, org, fields, create_us, update_us) "
                       "VALUES(?,?,?,?,?,?) ON CONFLICT(collection, id) DO NOTHING");
                s.bind(doc.collection).bind(doc.id).bind(org_text).bind(encoded).bind(now).bind(now).run();
                if (s.changes() == 1) {
                    doc.create_us = now;
                    touch();
                    return;
                }
            }
            Stmt s(*conn_,
                   "UPDATE documents SET fields=?, update_us=? WHERE collection=? AND id=? AND org=? "
                   "RETURNING create_us");
            s.bind(encoded).bind(now).bind(doc.collection).bind(doc.id).bind(org_text);
            if (s.step()) {
                doc.create_us = s.integer(0);
                touch();
                return;
            }
        }
        // A record changing organization (or one gone meanwhile): an upsert on
        // the id only, keeping the first create time. Any other unique index it breaks (one
        // trailer per position) fails the write instead of replacing the other record.
        Stmt s(*conn_,
               "INSERT INTO documents(collection, id, org, fields, create_us, update_us) "
               "VALUES(?,?,?,?,?,?) "
               "ON CONFLICT(collection, id) DO UPDATE SET org=excluded.org, fields=excluded.fields, "
               "update_us=excluded.update_us RETURNING create_us");
        s.bind(doc.collection).bind(doc.id).bind(org_text).bind(encoded).bind(now).bind(now);
        if (s.step()) doc.create_us = s.integer(0);
        touch();
    }
    bool remove(std::string_view collection, std::string_view id) override {
        Stmt s(*conn_, "DELETE FROM documents WHERE collection=? AND id=? RETURNING org");
        s.bind(collection).bind(id);
        if (!s.step()) return false;
        touched_.add(s.text(0), collection, id);
        return true;
    }
    void query_org(std::string_view collection, std::string_view org,
                   const std::function<void(RawDocument&&)>& each) override {
        Stmt s(*conn_,
               "SELECT id, fields, create_us, update_us FROM documents WHERE collection=? AND org=? ORDER BY "
               "id");
        s.bind(collection).bind(org);
        while (s.step()) each(RawDocument{s.text(0), s.text(1), s.integer(2), s.integer(3)});
    }
    void query_org_newest(std::string_view collection, std::string_view org, std::string_view field,
                          const std::optional<TimeCursor>& after, size_t limit,
                          const std::function<void(RawDocument&&)>& each) override {
        if (collection != "auditLogs" || field != "occurredAt") {
            Tx::query_org_newest(collection, org, field, after, limit, each);
            return;
        }
        // The time bound is spelled so that SQLite seeks to it in the index:
        // a page starts where the last one ended without reading what came
        // before it.
        static constexpr const char* kFirst =
            "SELECT id, fields, create_us, update_us FROM documents "
            "WHERE collection='auditLogs' AND org=?1 "
            "ORDER BY " TRELLIK_AUDIT_TIME_KEY " DESC, id DESC LIMIT ?2";
        static constexpr const char* kAfter =
            "SELECT id, fields, create_us, update_us FROM documents "
            "WHERE collection='auditLogs' AND org=?1 AND " TRELLIK_AUDIT_TIME_KEY
            " <= ?2 "
            "AND (" TRELLIK_AUDIT_TIME_KEY
            " < ?2 OR id < ?3) "
            "ORDER BY " TRELLIK_AUDIT_TIME_KEY " DESC, id DESC LIMIT ?4";
        Stmt s(*conn_, after ? kAfter : kFirst);
        s.bind(org);
        if (after) s.bind(after->time_key).bind(after->id);
        s.bind(static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX)));
        while (s.step()) each(RawDocument{s.text(0), s.text(1), s.integer(2), s.integer(3)});
    }
    void query_org_where(std::string_view collection, std::string_view org, std::string_view field,
                         std::string_view value, const std::function<void(RawDocument&&)>& each) override {
        // The indexed lookups spell out their collection and path, as the
        // partial indexes do; only then can SQLite use them.
        static constexpr struct {
            std::string_view collection, field;
            const char* sql;
            // The index covers only non-empty values: an empty one is looked up without it.
            bool non_empty_only = false;
        } kIndexed[] = {
            // Through the one-position-per-trailer index, which covers only occupied spots.
            {"yardPositions", "occupiedByTrailerId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='yardPositions' AND org=? "
             "AND json_extract(fields, '$.occupiedByTrailerId.stringValue')<>'' "
             "AND json_extract(fields, '$.occupiedByTrailerId.stringValue')=? ORDER BY id",
             true},
            {"trailerAssignments", "trailerId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='trailerAssignments' AND org=? "
             "AND json_extract(fields, '$.trailerId.stringValue')=? ORDER BY id"},
            {"yardPositions", "yardId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='yardPositions' AND org=? "
             "AND json_extract(fields, '$.yardId.stringValue')=? ORDER BY id"},
            {"yardTasks", "trailerId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='yardTasks' AND org=? "
             "AND json_extract(fields, '$.trailerId.stringValue')=? ORDER BY id"},
            {"deletedAuditLogs", "originalAuditLogId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='deletedAuditLogs' AND org=? "
             "AND json_extract(fields, '$.originalAuditLogId.stringValue')=? ORDER BY id"},
            {"yardVisits", "openTrailerId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='yardVisits' AND org=? "
             "AND json_extract(fields, '$.openTrailerId.stringValue')<>'' "
             "AND json_extract(fields, '$.openTrailerId.stringValue')=? ORDER BY id",
             true},
            // The one-trailer-per-spot index covers only trailers standing somewhere.
            {"trailers", "positionId",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='trailers' AND org=? AND json_extract(fields, '$.positionId.stringValue')<>'' "
             "AND json_extract(fields, '$.positionId.stringValue')=? ORDER BY id",
             true},
            {"dockAppointments", "doorDay",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='dockAppointments' AND org=? "
             "AND json_extract(fields, '$.doorDay.stringValue')=? ORDER BY id"},
            {"dockAppointments", "yardDay",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='dockAppointments' AND org=? "
             "AND json_extract(fields, '$.yardDay.stringValue')=? ORDER BY id"},
            {"dockAppointments", "atDoorOf",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='dockAppointments' AND org=? AND json_extract(fields, "
             "'$.atDoorOf.stringValue')<>'' "
             "AND json_extract(fields, '$.atDoorOf.stringValue')=? ORDER BY id",
             true},
        };
        for (const auto& indexed : kIndexed) {
            if (indexed.collection != collection || indexed.field != field) continue;
            if (indexed.non_empty_only && value.empty()) break;
            Stmt s(*conn_, indexed.sql);
            s.bind(org).bind(value);
            while (s.step()) each(RawDocument{s.text(0), s.text(1), s.integer(2), s.integer(3)});
            return;
        }
        if (field.find_first_of("\"\\") != std::string_view::npos) throw StoreError("bad field name");
        std::string path = "$.\"" + std::string(field) + "\".stringValue";
        Stmt s(*conn_,
               "SELECT id, fields, create_us, update_us FROM documents WHERE collection=? AND org=? AND "
               "json_extract(fields, ?)=? ORDER BY id");
        s.bind(collection).bind(org).bind(path).bind(value);
        while (s.step()) each(RawDocument{s.text(0), s.text(1), s.integer(2), s.integer(3)});
    }

    void query_org_where_folded(std::string_view collection, std::string_view org, std::string_view field,
                                std::string_view folded,
                                const std::function<void(RawDocument&&)>& each) override {
        // SQLite's lower() folds ASCII letters only, as the callers do.
        static constexpr struct {
            std::string_view collection, field;
            const char* sql;
        } kIndexed[] = {
            {"customers", "name",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='customers' AND org=? "
             "AND lower(json_extract(fields, '$.name.stringValue'))=? ORDER BY id"},
            {"trailers", "unitNumber",
             "SELECT id, fields, create_us, update_us FROM documents "
             "WHERE collection='trailers' AND org=? "
             "AND lower(json_extract(fields, '$.unitNumber.stringValue'))=? ORDER BY id"},
        };
        for (const auto& indexed : kIndexed) {
            if (indexed.collection != collection || indexed.field != field) continue;
            Stmt s(*conn_, indexed.sql);
            s.bind(org).bind(folded);
            while (s.step()) each(RawDocument{s.text(0), s.text(1), s.integer(2), s.integer(3)});
            return;
        }
        Tx::query_org_where_folded(collection, org, field, folded, each);
    }

    std::optional<Account> account_by_uid(std::string_view uid) override {
        return account_where(
            "SELECT uid, email, password_hash, disabled, claims, created_us, last_login_us, password_state, "
            "session_version FROM accounts "
            "WHERE uid=?",
            uid);
    }
    std::optional<Account> account_by_email(std::string_view email) override {
        return account_where(
            "SELECT uid, email, password_hash, disabled, claims, created_us, last_login_us, password_state, "
            "session_version FROM accounts "
            "WHERE email=?",
            email);
    }
    void insert_account(const Account& a) override {
        Stmt s(*conn_,
               "INSERT INTO accounts(uid, email, password_hash, disabled, claims, created_us, last_login_us, "
               "password_state, session_version) VALUES(?,?,?,?,?,?,?,?,?)");
        s.bind(a.uid).bind(a.email).bind(a.password_hash).bind(int64_t(a.disabled)).bind(a.claims_json);
        s.bind(a.created_us)
            .bind(a.last_login_us)
            .bind(int64_t(a.password_state))
            .bind(a.session_version)
            .run();
    }
    void set_account_claims(std::string_view uid, std::string_view claims) override {
        Stmt s(*conn_, "UPDATE accounts SET claims=? WHERE uid=?");
        s.bind(claims).bind(uid).run();
    }
    void set_account_disabled(std::string_view uid, bool disabled) override {
        Stmt s(*conn_, "UPDATE accounts SET disabled=? WHERE uid=?");
        s.bind(int64_t(disabled)).bind(uid).run();
    }
    void set_last_login(std::string_view uid, int64_t us) override {
        Stmt s(*conn_, "UPDATE accounts SET last_login_us=? WHERE uid=?");
        s.bind(us).bind(uid).run();
    }
    void set_account_password(std::string_view uid, std::string_view hash, int state,
                              bool end_sessions) override {
        Stmt s(*conn_,
               "UPDATE accounts SET password_hash=?, password_state=?, session_version=session_version+? "
               "WHERE uid=?");
        s.bind(hash).bind(int64_t(state)).bind(int64_t(end_sessions)).bind(uid).run();
    }
    void set_password_state(std::string_view uid, int state) override {
        Stmt s(*conn_, "UPDATE accounts SET password_state=? WHERE uid=?");
        s.bind(int64_t(state)).bind(uid).run();
    }

    void insert_refresh_token(std::string_view hash, std::string_view uid, std::string_view session,
                              int64_t created_us) override {
        Stmt s(*conn_, "INSERT INTO refresh_tokens(hash, uid, device_session, created_us) VALUES(?,?,?,?)");
        s.bind_blob(hash).bind(uid).bind(session).bind(created_us).run();
    }
    std::optional<RefreshToken> find_refresh_token(std::string_view hash) override {
        Stmt s(*conn_, "SELECT uid, device_session, revoked FROM refresh_tokens WHERE hash=?");
        s.bind_blob(hash);
        if (!s.step()) return std::nullopt;
        return RefreshToken{s.text(0), s.text(1), s.integer(2) != 0};
    }
    void revoke_refresh_tokens(std::string_view uid) override {
        Stmt s(*conn_, "UPDATE refresh_tokens SET revoked=1 WHERE uid=?");
        s.bind(uid).run();
    }
    void revoke_refresh_tokens_of_device(std::string_view org, std::string_view device_id) override {
        Stmt s(*conn_,
               "UPDATE refresh_tokens SET revoked=1 WHERE device_session<>'' AND device_session IN "
               "(SELECT id FROM device_sessions WHERE org=? AND device_id=?)");
        s.bind(org).bind(device_id).run();
    }

    void insert_custom_token(std::string_view jti, std::string_view uid, int64_t expires_us) override {
        Stmt s(*conn_, "INSERT INTO custom_tokens(jti, uid, expires_us) VALUES(?,?,?)");
        s.bind(jti).bind(uid).bind(expires_us).run();
    }
    bool consume_custom_token(std::string_view jti, std::string_view uid, int64_t now) override {
        Stmt s(*conn_, "UPDATE custom_tokens SET used=1 WHERE jti=? AND uid=? AND used=0 AND expires_us>?");
        s.bind(jti).bind(uid).bind(now).run();
        return s.changes() == 1;
    }

    std::optional<DeviceRecord> get_device(std::string_view org, std::string_view device_id) override {
        Stmt s(*conn_,
               "SELECT org, device_id, name, platform, status, public_key, requested_by, requested_by_uid, "
               "requested_us, decided_us FROM devices WHERE org=? AND device_id=?");
        s.bind(org).bind(device_id);
        if (!s.step()) return std::nullopt;
        return device_row(s);
    }
    void insert_device(const DeviceRecord& d) override {
        Stmt s(*conn_,
               "INSERT INTO devices(org, device_id, name, platform, status, public_key, requested_by, "
               "requested_by_uid, requested_us, decided_us) VALUES(?,?,?,?,?,?,?,?,?,?)");
        s.bind(d.org).bind(d.device_id).bind(d.name).bind(d.platform).bind(d.status).bind(d.public_key);
        s.bind(d.requested_by).bind(d.requested_by_uid).bind(d.requested_us).bind(d.decided_us).run();
        touched_.add(d.org, "devices", d.device_id);
    }
    void set_device_status(std::string_view org, std::string_view device_id, std::string_view status,
                           int64_t us) override {
        Stmt s(*conn_, "UPDATE devices SET status=?, decided_us=? WHERE org=? AND device_id=?");
        s.bind(status).bind(us).bind(org).bind(device_id).run();
        if (s.changes() > 0) touched_.add(org, "devices", device_id);
    }
    std::vector<DeviceRecord> list_devices(std::string_view org) override {
        Stmt s(*conn_,
               "SELECT org, device_id, name, platform, status, public_key, requested_by, requested_by_uid, "
               "requested_us, decided_us FROM devices WHERE org=? ORDER BY requested_us, device_id");
        s.bind(org);
        std::vector<DeviceRecord> out;
        while (s.step()) out.push_back(device_row(s));
        return out;
    }

    void insert_challenge(const Challenge& c) override {
        Stmt s(*conn_,
               "INSERT INTO challenges(id, uid, org, device_id, message, expires_us, used) "
               "VALUES(?,?,?,?,?,?,0)");
        s.bind(c.id).bind(c.uid).bind(c.org).bind(c.device_id).bind(c.message).bind(c.expires_us).run();
    }
    std::optional<Challenge> get_challenge(std::string_view id) override {
        Stmt s(*conn_,
               "SELECT id, uid, org, device_id, message, expires_us, used FROM challenges WHERE id=?");
        s.bind(id);
        if (!s.step()) return std::nullopt;
        return Challenge{s.text(0), s.text(1),    s.text(2),        s.text(3),
                         s.text(4), s.integer(5), s.integer(6) != 0};
    }
    bool use_challenge(std::string_view id) override {
        Stmt s(*conn_, "UPDATE challenges SET used=1 WHERE id=? AND used=0");
        s.bind(id).run();
        return s.changes() == 1;
    }

    void insert_session(const DeviceSession& d) override {
        Stmt s(*conn_,
               "INSERT INTO device_sessions(id, uid, org, device_id, created_us, expires_us, ended) "
               "VALUES(?,?,?,?,?,?,0)");
        s.bind(d.id).bind(d.uid).bind(d.org).bind(d.device_id).bind(d.created_us).bind(d.expires_us).run();
    }
    std::optional<DeviceSession> get_session(std::string_view id) override {
        Stmt s(
            *conn_,
            "SELECT id, uid, org, device_id, created_us, expires_us, ended FROM device_sessions WHERE id=?");
        s.bind(id);
        if (!s.step()) return std::nullopt;
        return DeviceSession{s.text(0),    s.text(1),    s.text(2),        s.text(3),
                             s.integer(4), s.integer(5), s.integer(6) != 0};
    }
    void end_sessions_of_device(std::string_view org, std::string_view device_id) override {
        Stmt s(*conn_, "UPDATE device_sessions SET ended=1 WHERE org=? AND device_id=?");
        s.bind(org).bind(device_id).run();
    }
    void end_sessions_of_user(std::string_view uid, std::string_view keep) override {
        Stmt s(*conn_, "UPDATE device_sessions SET ended=1 WHERE uid=? AND id<>?");
        s.bind(uid).bind(keep).run();
    }

    std::optional<StoredObject> get_object(std::string_view name, bool with_data) override {
        Stmt s(*conn_, with_data
                           ? "SELECT name, org, content_type, metadata, md5, size, generation, created_us, "
                             "updated_us, data FROM objects WHERE name=?"
                           : "SELECT name, org, content_type, metadata, md5, size, generation, created_us, "
                             "updated_us FROM objects WHERE name=?");
        s.bind(name);
        if (!s.step()) return std::nullopt;
        StoredObject o{s.text(0),    s.text(1),    s.text(2),    s.text(3),    s.text(4),
                       s.integer(5), s.integer(6), s.integer(7), s.integer(8), {}};
        if (with_data) o.data = s.blob(9);
        return o;
    }
    void put_object(const StoredObject& o) override {
        Stmt s(*conn_,
               "INSERT OR REPLACE INTO objects(name, org, content_type, metadata, md5, size, generation, "
               "created_us, updated_us, data) VALUES(?,?,?,?,?,?,?,?,?,?)");
        s.bind(o.name).bind(o.org).bind(o.content_type).bind(o.metadata_json).bind(o.md5_base64).bind(o.size);
        s.bind(o.generation).bind(o.created_us).bind(o.updated_us).bind_blob(o.data).run();
        touched_.add_object(o.name);
    }
    // The row goes in with room for the bytes (zeroblob), which then arrive
    // in pieces through SQLite's incremental blob writes, in this transaction.
    void put_object(const StoredObject& o, const ObjectBytes& bytes) override {
        const int64_t size = bytes.size();
        if (size > int64_t(INT32_MAX)) throw StoreError("the object is too large to store");
        {
            Stmt s(*conn_,
                   "INSERT OR REPLACE INTO objects(name, org, content_type, metadata, md5, size, generation, "
                   "created_us, updated_us, data) VALUES(?,?,?,?,?,?,?,?,?,zeroblob(?))");
            s.bind(o.name)
                .bind(o.org)
                .bind(o.content_type)
                .bind(o.metadata_json)
                .bind(o.md5_base64)
                .bind(size);
            s.bind(o.generation).bind(o.created_us).bind(o.updated_us).bind(size).run();
        }
        sqlite3* db = conn_->db();
        sqlite3_blob* blob = nullptr;
        if (sqlite3_blob_open(db, "main", "objects", "data", sqlite3_last_insert_rowid(db), 1, &blob) !=
            SQLITE_OK) {
            std::string message = sqlite3_errmsg(db);
            sqlite3_blob_close(blob);
            throw StoreError("database error: " + message);
        }
        std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> open_blob(blob, &sqlite3_blob_close);
        std::string piece(size_t(std::min<int64_t>(size, kObjectPiece)), '\0');
        for (int64_t at = 0; at < size; at += int64_t(piece.size())) {
            size_t n = size_t(std::min<int64_t>(size - at, int64_t(piece.size())));
            bytes.read(at, piece.data(), n);
            if (sqlite3_blob_write(blob, piece.data(), int(n), int(at)) != SQLITE_OK)
                throw StoreError(std::string("database error: ") + sqlite3_errmsg(db));
        }
        touched_.add_object(o.name);
    }
    bool delete_object(std::string_view name) override {
        Stmt s(*conn_, "DELETE FROM objects WHERE name=?");
        s.bind(name).run();
        if (s.changes() == 0) return false;
        touched_.add_object(name);
        return true;
    }

    bool auto_approve_owner_device(std::string_view org) override {
        Stmt s(*conn_, "SELECT auto_approve_owner_device FROM org_settings WHERE org=?");
        s.bind(org);
        return s.step() && s.integer(0) != 0;
    }
    void set_auto_approve_owner_device(std::string_view org, bool on) override {
        Stmt s(*conn_,
               "INSERT INTO org_settings(org, auto_approve_owner_device) VALUES(?,?) "
               "ON CONFLICT(org) DO UPDATE SET auto_approve_owner_device=excluded.auto_approve_owner_device");
        s.bind(org).bind(int64_t(on)).run();
    }

    size_t purge_expired_batch(int64_t now, size_t limit) override {
        int64_t left = int64_t(std::min<size_t>(limit, INT64_MAX));
        auto run = [&](const char* sql, auto... binds) {
            if (left <= 0) return;
            Stmt s(*conn_, sql);
            (s.bind(binds), ...);
            s.bind(left).run();
            left -= s.changes();
        };
        run("DELETE FROM challenges WHERE rowid IN (SELECT rowid FROM challenges WHERE expires_us<? LIMIT ?)",
            now);
        run("DELETE FROM custom_tokens WHERE rowid IN "
            "(SELECT rowid FROM custom_tokens WHERE expires_us<? LIMIT ?)",
            now);
        // A session goes once the refresh tokens bound to it have gone.
        run("DELETE FROM refresh_tokens WHERE rowid IN (SELECT r.rowid FROM device_sessions s "
            "JOIN refresh_tokens r ON r.device_session=s.id WHERE s.ended=1 OR s.expires_us<? LIMIT ?)",
            now);
        run("DELETE FROM device_sessions WHERE rowid IN (SELECT rowid FROM device_sessions s "
            "WHERE (ended=1 OR expires_us<?) AND NOT EXISTS "
            "(SELECT 1 FROM refresh_tokens r WHERE r.device_session=s.id) LIMIT ?)",
            now);
        // The change log keeps a window: the newest rows of each organization, for a day.
        std::vector<std::pair<std::string, int64_t>> heads;
        {
            Stmt s(*conn_, "SELECT org, seq FROM change_heads WHERE seq>?");
            s.bind(kChangesKeptPerOrganization);
            while (s.step()) heads.emplace_back(s.text(0), s.integer(1));
        }
        for (const auto& [org, head] : heads) {
            run("DELETE FROM changes WHERE org=?1 AND seq IN "
                "(SELECT seq FROM changes WHERE org=?1 AND seq<=?2 ORDER BY seq LIMIT ?3)",
                std::string_view(org), head - kChangesKeptPerOrganization);
        }
        run("DELETE FROM changes WHERE (org, seq) IN (SELECT org, seq FROM changes WHERE at_us<? LIMIT ?)",
            now - kChangesKeptMicros);
        return size_t(int64_t(std::min<size_t>(limit, INT64_MAX)) - left);
    }

    int64_t change_head(std::string_view org) override {
        Stmt s(*conn_, "SELECT seq FROM change_heads WHERE org=?");
        s.bind(org);
        return s.step() ? s.integer(0) : 0;
    }
    std::optional<int64_t> first_kept_change(std::string_view org) override {
        Stmt s(*conn_, "SELECT min(seq) FROM changes WHERE org=?");
        s.bind(org);
        if (!s.step() || sqlite3_column_type(s.raw(), 0) == SQLITE_NULL) return std::nullopt;
        return s.integer(0);
    }
    void changes_after(std::string_view org, int64_t after, size_t limit,
                       const std::function<void(ChangeRow&&)>& each) override {
        Stmt s(*conn_, "SELECT seq, changes, at_us FROM changes WHERE org=? AND seq>? ORDER BY seq LIMIT ?");
        s.bind(org).bind(after).bind(static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX)));
        while (s.step()) each(ChangeRow{s.integer(0), s.text(1), s.integer(2)});
    }

    std::vector<std::string> organization_ids() override {
        std::vector<std::string> out;
        Stmt s(*conn_, "SELECT id FROM documents WHERE collection='organizations' ORDER BY id");
        while (s.step()) out.push_back(s.text(0));
        return out;
    }
    std::optional<std::string> get_meta(std::string_view key) override {
        Stmt s(*conn_, "SELECT value FROM meta WHERE key=?");
        s.bind(key);
        if (!s.step()) return std::nullopt;
        return s.text(0);
    }
    void set_meta(std::string_view key, std::string_view value) override {
        Stmt s(*conn_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?,?)");
        s.bind(key).bind(value).run();
    }

    void commit() override {
        if (!job_ && !writer_lock_.owns_lock()) {
            conn_->exec("COMMIT");
            open_ = false;
            return;
        }
        write_change_rows();
        conn_->exec("RELEASE call");
        open_ = false;
        if (job_) {
            job_->committed = true;
            job_->organizations = touched_.organizations();
            return;
        }
        uint64_t batch = end_write(true);
        wait_durable(batch);
        store_committed(touched_.organizations());
    }

  private:
    std::optional<Account> account_where(const char* sql, std::string_view key) {
        Stmt s(*conn_, sql);
        s.bind(key);
        if (!s.step()) return std::nullopt;
        return Account{s.text(0),    s.text(1),    s.text(2),         s.integer(3) != 0, s.text(4),
                       s.integer(5), s.integer(6), int(s.integer(7)), s.integer(8)};
    }
    static DeviceRecord device_row(Stmt& s) {
        return DeviceRecord{s.text(0), s.text(1), s.text(2), s.text(3),    s.text(4),
                            s.text(5), s.text(6), s.text(7), s.integer(8), s.integer(9)};
    }
    // One change row per organization touched, numbered from its head; the
    // writer lock makes the numbering race-free.
    void write_change_rows() {
        int64_t now = next_time();
        for (const auto& [org, changes] : touched_.rows()) {
            int64_t seq = 0;
            {
                Stmt s(*conn_,
                       "INSERT INTO change_heads(org, seq) VALUES(?,1) "
                       "ON CONFLICT(org) DO UPDATE SET seq=seq+1 RETURNING seq");
                s.bind(org);
                if (!s.step()) throw StoreError("database error: no change sequence number");
                seq = s.integer(0);
            }
            Stmt s(*conn_, "INSERT INTO changes(org, seq, changes, at_us) VALUES(?,?,?,?)");
            s.bind(org).bind(seq).bind(changes).bind(now).run();
        }
    }
    void store_committed(const std::vector<std::string>& organizations);
    int64_t next_time();
    uint64_t end_write(bool joined);
    void wait_durable(uint64_t batch);

    SqliteStore& store_;
    std::unique_ptr<Conn> conn_;
    std::unique_lock<std::mutex> writer_lock_;
    WriteJob* job_ = nullptr;
    bool open_ = true;
    TouchedRecords touched_;
};

// Each entry brings the schema from version kFirstRecordedSchema + i to the
// next, as the PostgreSQL store's migration of the same number does. Never
// edit a shipped entry: add one.
constexpr std::array<const char*, 4> kMigrations{
    // 7: accounts get one-time passwords and session versions (older
    // accounts: an ordinary password, version 0).
    "ALTER TABLE accounts ADD COLUMN password_state INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE accounts ADD COLUMN session_version INTEGER NOT NULL DEFAULT 0;",
    // 8: a trailer's switcher tasks, looked up by every move.
    "CREATE INDEX IF NOT EXISTS yard_tasks_by_trailer"
    "  ON documents(org, json_extract(fields, '$.trailerId.stringValue'))"
    "  WHERE collection='yardTasks';",
    // 9: a trailer's open visit, at most one per trailer.
    "CREATE UNIQUE INDEX IF NOT EXISTS one_open_visit_per_trailer\n"
    "  ON documents(org, json_extract(fields, '$.openTrailerId.stringValue'))\n"
    "  WHERE collection='yardVisits' AND json_extract(fields, '$.openTrailerId.stringValue')<>'';",
    // 10: the dock schedule's lookups: a door's slots of one day, a yard's
    // slots of one day, and the slot a trailer stands at its door for.
    "CREATE INDEX IF NOT EXISTS dock_slots_by_door_day"
    "  ON documents(org, json_extract(fields, '$.doorDay.stringValue')) WHERE collection='dockAppointments';"
    "CREATE INDEX IF NOT EXISTS dock_slots_by_yard_day"
    "  ON documents(org, json_extract(fields, '$.yardDay.stringValue')) WHERE collection='dockAppointments';"
    "CREATE INDEX IF NOT EXISTS dock_slots_at_door"
    "  ON documents(org, json_extract(fields, '$.atDoorOf.stringValue'))"
    "  WHERE collection='dockAppointments' AND json_extract(fields, '$.atDoorOf.stringValue')<>'';",
};
static_assert(kFirstRecordedSchema + int(kMigrations.size()) == kStoreSchemaVersion,
              "both stores carry the same schema version");

int64_t single_integer(Conn& conn, const char* sql) {
    Stmt s(conn, sql);
    return s.step() ? s.integer(0) : 0;
}

// Writes a consistent copy of the database (as last committed) to `target`,
// complete or not at all: into a temporary name, synced, then renamed.
void copy_database(const std::string& source_path, const std::string& target) {
    std::string partial = target + ".partial";
    ::unlink(partial.c_str());
    {
        Conn reader(source_path);
        Stmt s(reader, "VACUUM INTO ?");
        s.bind(partial);
        try {
            s.run();
        } catch (const StoreError& e) {
            ::unlink(partial.c_str());
            throw StoreError("cannot write " + partial + " (" + e.what() + ")");
        }
    }
    // It holds password hashes, as the database does: for the server's user alone.
    ::chmod(partial.c_str(), 0600);
    int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced || ::rename(partial.c_str(), target.c_str()) != 0) {
        ::unlink(partial.c_str());
        throw StoreError("cannot write " + target);
    }
}

// Brings the database to kStoreSchemaVersion, or refuses it. An upgrade runs
// in one write transaction, so a crash at any point leaves the database as
// it was; the copy beside it is written first, while the transaction holds
// the write lock, so that it is exactly what the upgrade started from.
void prepare_schema(Conn& writer, const std::string& path) {
    auto version = [&] { return int(single_integer(writer, "PRAGMA user_version")); };
    auto newer = [&](int found) {
        return StoreError("the database " + path + " has schema version " + std::to_string(found) +
                          ", newer than this server knows (" + std::to_string(kStoreSchemaVersion) +
                          "); use the trellik-server release that wrote it, or a newer one");
    };
    int found = version();
    log::debug("opened the database " + path + " (schema version " + std::to_string(found) + ")");
    if (found == kStoreSchemaVersion) return;
    if (found > kStoreSchemaVersion) throw newer(found);
    writer.exec("BEGIN IMMEDIATE");
    try {
        found = version();  // another process may have upgraded it meanwhile
        if (found > kStoreSchemaVersion) throw newer(found);
        if (found == kStoreSchemaVersion) {
            writer.exec("COMMIT");
            return;
        }
        bool fresh = single_integer(writer, "SELECT count(*) FROM sqlite_schema") == 0;
        if (found < kStoreSchemaVersion && !fresh) {
            try {
                copy_database(path, path + ".schema-" + std::to_string(found) + ".bak");
            } catch (const StoreError& e) {
                throw StoreError(std::string("cannot upgrade the database: ") + e.what() +
                                 "; nothing was changed");
            }
        }
        if (found < kFirstRecordedSchema) writer.exec(kSchema);
        for (int v = std::max(found, kFirstRecordedSchema); v < kStoreSchemaVersion; ++v) {
            writer.exec(kMigrations[size_t(v - kFirstRecordedSchema)]);
        }
        writer.exec(("PRAGMA user_version=" + std::to_string(kStoreSchemaVersion)).c_str());
#ifdef TRELLIK_TEST_HOOKS
        // Lets the tests kill the process while the upgrade is written but not committed.
        if (const char* pause = std::getenv("TRELLIK_TEST_PAUSE_UPGRADE"); pause && !fresh) {
            sqlite3_db_cacheflush(
                writer.db());  // the uncommitted pages into the log, as a large upgrade would
            std::fprintf(stderr, "upgrade paused\n");
            // NOLINTNEXTLINE(cert-err34-c): a test hook
            std::this_thread::sleep_for(std::chrono::seconds(std::atoi(pause)));
        }
#endif
        writer.exec("COMMIT");
        if (!fresh) {
            log::info("upgraded the database " + path + " from schema version " + std::to_string(found) +
                      " to " + std::to_string(kStoreSchemaVersion) + "; its earlier state is kept in " +
                      path + ".schema-" + std::to_string(found) + ".bak");
        }
    } catch (...) {
        sqlite3_exec(writer.db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

class SqliteStore final : public Store {
  public:
    SqliteStore(std::string path, SqliteOptions options) : path_(std::move(path)), options_(options) {
        writer_ = std::make_unique<Conn>(path_);
        prepare_schema(*writer_, path_);
        // Checkpoints run beside the writer, so no commit waits for one (they fsync the database).
        writer_->exec("PRAGMA wal_autocheckpoint=0");
        // A log that SQLite restarts on its own is cut back to this size too.
        writer_->exec(("PRAGMA journal_size_limit=" + std::to_string(options_.log_limit_bytes)).c_str());
        page_bytes_ = single_integer(*writer_, "PRAGMA page_size");
        sqlite3_wal_hook(writer_->db(), &SqliteStore::after_commit, this);
        // The writer touches the same index pages move after move; with
        // SQLite's default cache of 2 MB it read most of them from the file again.
        writer_->exec("PRAGMA cache_size=-65536");
        // The log lives as long as a connection is open, and the writer's is.
        wal_fd_ = ::open((path_ + "-wal").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (wal_fd_ < 0) throw StoreError("cannot open the database log " + path_ + "-wal");
        checkpointer_ = std::thread([this] { checkpoint_loop(); });
        syncer_ = std::thread([this] { sync_loop(); });
        jobs_thread_ = std::thread([this] { run_jobs(); });
    }
    ~SqliteStore() override {
        {
            std::lock_guard lock(jobs_mutex_);
            stopping_jobs_ = true;
        }
        jobs_ready_.notify_all();
        jobs_thread_.join();
        {
            std::lock_guard lock(stop_mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        checkpointer_.join();
        {
            std::lock_guard lock(writer_mutex_);
            if (outer_open_) flush();
        }
        {
            std::lock_guard lock(durable_mutex_);
            stopping_sync_ = true;
        }
        sync_wanted_.notify_one();
        syncer_.join();
        ::close(wal_fd_);
    }
    std::unique_ptr<Tx> read() override {
        std::unique_ptr<Conn> conn;
        {
            std::lock_guard lock(pool_mutex_);
            if (!pool_.empty()) {
                conn = std::move(pool_.back());
                pool_.pop_back();
            }
        }
        if (!conn) conn = std::make_unique<Conn>(path_);
        conn->exec("BEGIN");
        return std::make_unique<SqliteTx>(*this, std::move(conn), std::unique_lock<std::mutex>());
    }
    // Each write transaction is a savepoint inside a shared transaction, and
    // the shared transaction commits (one fsync) when no other writer is
    // waiting. commit() returns once its savepoint is on disk, so concurrent
    // callers share one sync instead of queuing for one each.
    std::unique_ptr<Tx> write() override {
        ++waiting_writers_;
        std::unique_lock lock(writer_mutex_);
        --waiting_writers_;
        try {
            open_call();
        } catch (...) {
            settle();
            throw;
        }
        return std::make_unique<SqliteTx>(*this, std::move(writer_), std::move(lock));
    }
    // One thread runs the changes handed to write_with back to back, in the
    // shared transaction, so the writer's turn passes from one change to the
    // next without waking another thread in between. Each caller is woken
    // once: when its change is on disk, or refused.
    void write_with(const std::function<bool(Tx&)>& body) override {
        WriteJob job;
        job.body = &body;
        {
            std::unique_lock lock(jobs_mutex_);
            if (stopping_jobs_) throw StoreError("database error: the store is closing");
            jobs_.push_back(&job);
            jobs_ready_.notify_one();
            job.done_cv.wait(lock, [&] { return job.done; });
        }
        if (job.error) std::rethrow_exception(job.error);
        if (job.committed) committed(job.organizations);
    }
    void return_writer(std::unique_ptr<Conn> conn) { writer_ = std::move(conn); }
    void give_back(std::unique_ptr<Conn> conn) {
        std::lock_guard lock(pool_mutex_);
        if (pool_.size() < 64) pool_.push_back(std::move(conn));
    }
    // Called with the writer lock held, by a write transaction that is done.
    uint64_t end_write(std::unique_ptr<Conn> conn, std::unique_lock<std::mutex> lock, bool joined) {
        writer_ = std::move(conn);
        if (joined) ++members_;
        uint64_t batch = batch_;
        settle();
        lock.unlock();
        return batch;
    }
    // Returns once the batch is committed and the log synced past it.
    void wait_durable(uint64_t batch) {
        std::unique_lock lock(durable_mutex_);
        durable_cv_.wait(lock, [&] { return synced_ >= batch; });
        auto failed = failed_.find(batch);
        if (failed != failed_.end()) throw StoreError("database error: " + failed->second);
    }
    // Strictly increasing update times, so two writes never share one.
    int64_t next_time() {
        int64_t now = now_us_checked();
        if (now <= last_time_) now = last_time_ + 1;
        last_time_ = now;
        return now;
    }

  private:
    static constexpr int kMaxBatch = 64;

    void run_jobs() {
        std::unique_lock jobs(jobs_mutex_);
        for (;;) {
            jobs_ready_.wait(jobs, [&] { return stopping_jobs_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and every change handed in has run
            jobs.unlock();
            ++waiting_writers_;
            std::unique_lock writer(writer_mutex_);
            --waiting_writers_;
            jobs.lock();
            while (!jobs_.empty() && members_ < kMaxBatch) {
                WriteJob* job = jobs_.front();
                jobs_.pop_front();
                jobs.unlock();
                run_job(*job);
                jobs.lock();
                if (job->committed) {
                    awaiting_sync_.push_back(job);
                } else {
                    job->done = true;
                    job->done_cv.notify_one();
                }
                // Keep the log's sync busy: while one runs, the changes run
                // meanwhile gather into the next commit.
                if (!jobs_.empty() && members_ < kMaxBatch && !sync_running()) {
                    jobs.unlock();
                    flush();
                    jobs.lock();
                }
            }
            jobs.unlock();
            settle();
            writer.unlock();
            jobs.lock();
        }
    }
    bool sync_running() {
        std::lock_guard lock(durable_mutex_);
        return synced_ < committed_;
    }
    // Syncs the log past every committed batch, one sync for all the batches
    // committed while the previous one ran, and wakes their callers.
    void sync_loop() {
        std::unique_lock lock(durable_mutex_);
        for (;;) {
            sync_wanted_.wait(lock, [&] { return committed_ > synced_ || stopping_sync_; });
            if (committed_ <= synced_) return;  // stopping, and everything committed is synced
            uint64_t target = committed_;
            lock.unlock();
            int rc = ::fdatasync(wal_fd_);
            lock.lock();
            if (rc != 0) {
                for (uint64_t b = synced_ + 1; b <= target; ++b)
                    failed_.try_emplace(b, "the database log could not be written to disk");
            }
            std::map<uint64_t, std::string> failed(failed_.upper_bound(synced_), failed_.upper_bound(target));
            synced_ = target;
            durable_cv_.notify_all();
            lock.unlock();
            {
                std::lock_guard jobs(jobs_mutex_);
                while (!awaiting_sync_.empty() && awaiting_sync_.front()->batch <= target) {
                    WriteJob* job = awaiting_sync_.front();
                    awaiting_sync_.pop_front();
                    if (auto f = failed.find(job->batch); f != failed.end()) {
                        job->committed = false;
                        job->error = std::make_exception_ptr(StoreError("database error: " + f->second));
                    }
                    job->done = true;
                    job->done_cv.notify_one();
                }
            }
            lock.lock();
        }
    }
    // With the writer lock held: one change as a savepoint of the shared transaction.
    void run_job(WriteJob& job) {
        try {
            open_call();
        } catch (...) {
            job.error = std::current_exception();
            return;
        }
        try {
            SqliteTx tx(*this, std::move(writer_), job);
            if ((*job.body)(tx)) tx.commit();
        } catch (...) {
            job.error = std::current_exception();
            job.committed = false;
        }
        if (job.committed) {
            ++members_;
            job.batch = batch_;
        }
    }

    // With the writer lock held: opens a call's savepoint in the shared
    // transaction, beginning one when none is open. SQLite rolls a whole
    // transaction back on some errors (a full disk, an I/O error); the batch
    // is then lost and its members are told so.
    void open_call() {
        // Every SqliteTx hands writer_ back (its commit or destructor) before the next call opens.
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.Move)
        if (outer_open_ && sqlite3_get_autocommit(writer_->db())) flush();
        if (!outer_open_) {
            writer_->exec("BEGIN IMMEDIATE");
            outer_open_ = true;
        }
        writer_->exec("SAVEPOINT call");
    }
    // With the writer lock held: commits the shared transaction unless another
    // writer is queued to join it (that writer settles it in turn).
    void settle() {
        if (!outer_open_) return;
        auto waiting = [&] {
            if (waiting_writers_.load() > 0) return true;
            std::lock_guard jobs(jobs_mutex_);  // taken after the writer lock, never before it
            return !jobs_.empty();
        };
        if (members_ < kMaxBatch && waiting()) return;
        // Writers just woken by the last commit may not have run yet; give them
        // a turn to queue up before syncing alone.
        std::this_thread::yield();
        if (members_ < kMaxBatch && waiting()) return;
        flush();
    }
    void flush() {
        std::string error;
        sqlite3* db = writer_->db();
        if (sqlite3_get_autocommit(db)) {
            error = "the change was rolled back";
        } else if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        outer_open_ = false;
        if (error.empty()) bound_log();
        members_ = 0;
        uint64_t batch = batch_++;
        {
            std::lock_guard lock(durable_mutex_);
            committed_ = batch;
            if (!error.empty()) failed_[batch] = error;
            while (!failed_.empty() && failed_.begin()->first + 1024 < batch) failed_.erase(failed_.begin());
        }
        sync_wanted_.notify_one();
    }

    // SQLite calls this after each commit with the frames in the log.
    static int after_commit(void* store, sqlite3*, const char*, int frames) {
        static_cast<SqliteStore*>(store)->log_frames_ = frames;
        return SQLITE_OK;
    }
    // With the writer lock held and no transaction open: a log past its limit
    // is checkpointed in full and truncated. The passive checkpoints beside
    // the writer have copied most of it already; what is left is to wait for
    // readers still on old frames to finish (read transactions are short),
    // copy the rest and sync the database. Readers that start meanwhile read
    // the database itself and do not hold it up. Only writers wait, and only
    // this once per limit's worth of log. Without it, readers that overlap
    // one another keep some old frame in use at every moment, so SQLite never
    // starts the log over and it grows for as long as the server runs.
    void bound_log() {
        if (int64_t(log_frames_) * page_bytes_ <= options_.log_limit_bytes) return;
        auto now = std::chrono::steady_clock::now();
        if (now < next_log_cut_) return;
        sqlite3* db = writer_->db();
        sqlite3_busy_timeout(db, 1000);
        int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(db, 10000);
        if (rc == SQLITE_OK) {
            log_frames_ = 0;
        } else {
            // A reader held on for a second: try again a little later, not at every commit.
            next_log_cut_ = now + std::chrono::seconds(1);
            log::debug(std::string("the database log could not be cut back yet: ") + sqlite3_errmsg(db));
        }
    }

    void checkpoint_loop() {
        Conn conn(path_);
        std::unique_lock lock(stop_mutex_);
        while (!stopping_) {
            stop_.wait_for(lock, std::chrono::milliseconds(250));
            lock.unlock();
            sqlite3_wal_checkpoint_v2(conn.db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
    }

    static int64_t now_us_checked();
    std::string path_;
    SqliteOptions options_;
    int64_t page_bytes_ = 4096;
    int log_frames_ = 0;                                  // guarded by writer_mutex_
    std::chrono::steady_clock::time_point next_log_cut_;  // guarded by writer_mutex_
    std::thread checkpointer_;
    std::mutex stop_mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::mutex writer_mutex_;
    std::unique_ptr<Conn> writer_;
    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<Conn>> pool_;
    int64_t last_time_ = 0;  // guarded by writer_mutex_
    std::atomic<int> waiting_writers_{0};
    bool outer_open_ = false;  // guarded by writer_mutex_
    int members_ = 0;          // committed savepoints in the open batch; guarded by writer_mutex_
    uint64_t batch_ = 1;       // the open batch; guarded by writer_mutex_
    std::mutex jobs_mutex_;
    std::condition_variable jobs_ready_;
    std::deque<WriteJob*> jobs_;           // guarded by jobs_mutex_
    std::deque<WriteJob*> awaiting_sync_;  // committed, in batch order; guarded by jobs_mutex_
    bool stopping_jobs_ = false;           // guarded by jobs_mutex_
    std::thread jobs_thread_;
    std::mutex durable_mutex_;
    std::condition_variable durable_cv_;
    std::condition_variable sync_wanted_;
    std::thread syncer_;
    int wal_fd_ = -1;
    uint64_t committed_ = 0;                  // guarded by durable_mutex_
    uint64_t synced_ = 0;                     // guarded by durable_mutex_
    bool stopping_sync_ = false;              // guarded by durable_mutex_
    std::map<uint64_t, std::string> failed_;  // guarded by durable_mutex_
};

SqliteTx::SqliteTx(SqliteStore& store, std::unique_ptr<Conn> conn, std::unique_lock<std::mutex> writer_lock)
    : store_(store), conn_(std::move(conn)), writer_lock_(std::move(writer_lock)) {}

SqliteTx::SqliteTx(SqliteStore& store, std::unique_ptr<Conn> conn, WriteJob& job)
    : store_(store), conn_(std::move(conn)), job_(&job) {}

SqliteTx::~SqliteTx() {
    if (!conn_) return;  // a committed writer has handed its connection back
    // A failed rollback leaves nothing to undo: SQLite has already rolled back.
    if (job_ || writer_lock_.owns_lock()) {
        if (open_) {
            sqlite3_exec(conn_->db(), "ROLLBACK TO call", nullptr, nullptr, nullptr);
            sqlite3_exec(conn_->db(), "RELEASE call", nullptr, nullptr, nullptr);
        }
        if (job_) {
            store_.return_writer(std::move(conn_));
        } else {
            end_write(false);
        }
        return;
    }
    if (open_) sqlite3_exec(conn_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
    store_.give_back(std::move(conn_));
}

uint64_t SqliteTx::end_write(bool joined) {
    return store_.end_write(std::move(conn_), std::move(writer_lock_), joined);
}

void SqliteTx::wait_durable(uint64_t batch) { store_.wait_durable(batch); }

int64_t SqliteTx::next_time() { return store_.next_time(); }

void SqliteTx::store_committed(const std::vector<std::string>& organizations) {
    store_.committed(organizations);
}

int64_t SqliteStore::now_us_checked() { return now_us(); }

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path, SqliteOptions options) {
    // Memory statistics take one process-wide mutex on every allocation, which
    // every connection then queues on; nothing here reads them.
    static std::once_flag configured;
    std::call_once(configured, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        // Each write call is a savepoint, whose undo journal SQLite keeps in
        // memory only up to 64 KiB and then writes to a temporary file: a
        // single move went past that, so every call wrote its pages twice.
        // (-1 keeps it in memory in small pieces; a limit would also be the
        // size of each piece.)
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1);
    });
    return std::make_unique<SqliteStore>(path, options);
}

}  // namespace trellik
