// The store behind every service: records (documents of the collections the
// page reads), accounts and tokens, device enrollments, challenges, device
// sessions and stored files. SQLite is the embedded default; a PostgreSQL
// implementation fills the same interface for shared deployments.
//
// Invariants: every change happens inside one write transaction, which either
// commits whole or leaves nothing behind (a transaction destroyed without
// commit() rolls back). Implementations bind every value as a parameter;
// no SQL text is ever built from request data.
//
// One truth per spot, kept by the store itself whatever the timing of the
// writers (SQLite: partial unique indexes; every other store must hold the
// same rules with its own constraints):
// - within one organization, no two `yardPositions` records name the same
//   non-empty `occupiedByTrailerId` (no trailer holds two positions);
// - within one organization, no two `trailers` records name the same
//   non-empty `positionId` (no two trailers hold one position; a removed
//   trailer has none);
// - within one organization, no two `yardVisits` records name the same
//   non-empty `openTrailerId` (a trailer has at most one open visit).
// A write that would break any of them throws StoreConflict (from put(), or
// where a store that holds writes back sends it: see Tx::flush) and changes
// nothing; put() never replaces another record to make room. That each
// trailer's `positionId` and its position's `occupiedByTrailerId` name each
// other is kept by the callables that move trailers, in one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/change_log.hpp"
#include "store/value.hpp"

namespace trellik {

struct Document {
    std::string collection;
    std::string id;
    Map fields;
    int64_t create_us = 0;  // set by the store
    int64_t update_us = 0;  // set by the store
};

// A document as stored: fields already in wire encoding.
struct RawDocument {
    std::string id;
    std::string fields_json;
    int64_t create_us = 0;
    int64_t update_us = 0;
};

// Where a newest-first page continues: after the record with this time key
// and id (see time_sort_key; empty for a record without a time).
struct TimeCursor {
    std::string time_key;
    std::string id;
};

// A stored timestamp (its wire text, "YYYY-MM-DDTHH:MM:SS[.f]Z") as text
// that sorts as the times do: the fraction always has nine digits.
std::string time_sort_key(std::string_view timestamp_text);

struct Account {
    std::string uid;
    std::string email;  // lower-case
    std::string password_hash;
    bool disabled = false;
    std::string claims_json = "{}";  // claims set by syncStorageClaims
    int64_t created_us = 0;
    int64_t last_login_us = 0;
    // kPasswordSet, or a one-time password waiting for its first sign-in,
    // or one used at a sign-in whose user must now choose a password.
    int password_state = 0;
    // Raised whenever the account's sessions end (a reset, a password
    // change); ID tokens carry the number they were issued under.
    int64_t session_version = 0;
};

inline constexpr int kPasswordSet = 0;
inline constexpr int kOneTimePasswordIssued = 1;
inline constexpr int kOneTimePasswordUsed = 2;

struct RefreshToken {
    std::string uid;
    std::string device_session;  // empty when opened by password sign-in
    bool revoked = false;
};

struct DeviceRecord {
    std::string org;
    std::string device_id;  // 64 lower-case hex digits
    std::string name;
    std::string platform;  // "windows" or "android"
    std::string status;    // "pending", "approved" or "revoked"
    std::string public_key;
    std::string requested_by;
    std::string requested_by_uid;
    int64_t requested_us = 0;
    int64_t decided_us = 0;
};

struct Challenge {
    std::string id;
    std::string uid;
    std::string org;
    std::string device_id;
    std::string message;
    int64_t expires_us = 0;
    bool used = false;
};

struct DeviceSession {
    std::string id;
    std::string uid;
    std::string org;
    std::string device_id;
    int64_t created_us = 0;
    int64_t expires_us = 0;
    bool ended = false;
};

struct StoredObject {
    std::string name;
    std::string org;
    std::string content_type;
    std::string metadata_json = "{}";  // custom metadata, string values only
    std::string md5_base64;
    int64_t size = 0;
    int64_t generation = 0;
    int64_t created_us = 0;
    int64_t updated_us = 0;
    std::string data;  // empty unless asked for
};

// An object's bytes kept outside memory (an upload's spool file), read in
// pieces as they are stored.
class ObjectBytes {
  public:
    virtual ~ObjectBytes() = default;
    virtual int64_t size() const = 0;
    // Exactly `n` bytes from `offset`; throws when they cannot be read.
    virtual void read(int64_t offset, char* out, size_t n) const = 0;
};

// What every request's checks read about its caller: the account, its
// profile record (users/<uid>) and the device session named by the token,
// with that session's device. Absent parts are nullopt.
struct CallerRecords {
    std::optional<Account> account;
    std::optional<RawDocument> profile;
    std::optional<DeviceSession> session;
    std::optional<DeviceRecord> device;
};

inline constexpr int kMaxTransactionAttempts = 30;
// A short random pause, growing with the attempt, so racing transactions part.
void pause_before_retry(int attempt);

class Tx {
  public:
    virtual ~Tx() = default;

    virtual std::optional<Document> get(std::string_view collection, std::string_view id) = 0;
    virtual std::optional<RawDocument> get_raw(std::string_view collection, std::string_view id) = 0;
    // Insert or replace; keeps the first create time and sets both times (on
    // a record put without its create time, the one set may be the write's).
    // A store may hold the write back until the transaction's next statement,
    // which then sees it; a broken rule is thrown there, or by flush().
    virtual void put(Document& doc) = 0;
    // Sends writes held back, so that their rules are checked now.
    virtual void flush() {}
    virtual bool remove(std::string_view collection, std::string_view id) = 0;
    // Documents whose organizationId equals `org`, in ascending id order.
    virtual void query_org(std::string_view collection, std::string_view org,
                           const std::function<void(RawDocument&&)>& each) = 0;
    std::vector<Document> query_org_documents(std::string_view collection, std::string_view org);
    // Documents of `org` whose string field `field` equals `value`, in ascending
    // id order. `field` is a name from the code, never from a request. The
    // lookups that run on every removal (a position's occupant, an
    // assignment's trailer) are indexed and do not read the whole organization.
    virtual void query_org_where(std::string_view collection, std::string_view org, std::string_view field,
                                 std::string_view value, const std::function<void(RawDocument&&)>& each) = 0;
    std::vector<Document> query_org_documents_where(std::string_view collection, std::string_view org,
                                                    std::string_view field, std::string_view value);
    // Documents of `org` whose string field `field`, without ASCII case,
    // equals `folded` (already lower case): the duplicate-name checks of
    // writes. Indexed for customers' names and trailers' unit numbers, so a
    // write's cost does not grow with the organization; this fallback reads
    // the whole organization.
    virtual void query_org_where_folded(std::string_view collection, std::string_view org,
                                        std::string_view field, std::string_view folded,
                                        const std::function<void(RawDocument&&)>& each);
    std::vector<Document> query_org_documents_where_folded(std::string_view collection, std::string_view org,
                                                           std::string_view field, std::string_view folded);
    // Documents of `org` newest first by the timestamp field `field` (records
    // without a timestamp there come last), equal times by id descending;
    // only those after `after` when given; at most `limit`. `field` is a name
    // from the code, never from a request. This default reads and sorts the
    // whole organization; a store overrides it where it has an index.
    virtual void query_org_newest(std::string_view collection, std::string_view org, std::string_view field,
                                  const std::optional<TimeCursor>& after, size_t limit,
                                  const std::function<void(RawDocument&&)>& each);

    // The caller's records in one lookup (a store over the network answers it
    // in one round trip); `session_id` may be empty. This default reads them
    // one by one.
    virtual CallerRecords caller_records(std::string_view uid, std::string_view session_id);

    virtual std::optional<Account> account_by_uid(std::string_view uid) = 0;
    virtual std::optional<Account> account_by_email(std::string_view email) = 0;
    virtual void insert_account(const Account& account) = 0;
    virtual void set_account_claims(std::string_view uid, std::string_view claims_json) = 0;
    virtual void set_last_login(std::string_view uid, int64_t us) = 0;
    virtual void set_account_disabled(std::string_view uid, bool disabled) = 0;
    // A new password hash and state; `end_sessions` also raises the
    // account's session version, so every ID token issued before is refused.
    virtual void set_account_password(std::string_view uid, std::string_view hash, int password_state,
                                      bool end_sessions) = 0;
    virtual void set_password_state(std::string_view uid, int password_state) = 0;

    virtual void insert_refresh_token(std::string_view hash, std::string_view uid, std::string_view session,
                                      int64_t created_us) = 0;
    virtual std::optional<RefreshToken> find_refresh_token(std::string_view hash) = 0;
    // Every refresh token of the user, or of the device's sessions.
    virtual void revoke_refresh_tokens(std::string_view uid) = 0;
    virtual void revoke_refresh_tokens_of_device(std::string_view org, std::string_view device_id) = 0;

    virtual void insert_custom_token(std::string_view jti, std::string_view uid, int64_t expires_us) = 0;
    // Marks the token used; false if unknown, expired or already used.
    virtual bool consume_custom_token(std::string_view jti, std::string_view uid, int64_t now_us) = 0;

    virtual std::optional<DeviceRecord> get_device(std::string_view org, std::string_view device_id) = 0;
    virtual void insert_device(const DeviceRecord& device) = 0;
    virtual void set_device_status(std::string_view org, std::string_view device_id, std::string_view status,
                                   int64_t us) = 0;
    virtual std::vector<DeviceRecord> list_devices(std::string_view org) = 0;

    virtual void insert_challenge(const Challenge& challenge) = 0;
    virtual std::optional<Challenge> get_challenge(std::string_view id) = 0;
    virtual bool use_challenge(std::string_view id) = 0;

    virtual void insert_session(const DeviceSession& session) = 0;
    virtual std::optional<DeviceSession> get_session(std::string_view id) = 0;
    virtual void end_sessions_of_device(std::string_view org, std::string_view device_id) = 0;
    // Every device session of the user but `keep` (empty: all of them).
    virtual void end_sessions_of_user(std::string_view uid, std::string_view keep) = 0;

    virtual std::optional<StoredObject> get_object(std::string_view name, bool with_data) = 0;
    virtual void put_object(const StoredObject& object) = 0;
    // The same, the bytes (object.data unused, object.size their count) read
    // from `bytes` piece by piece, never whole in memory.
    virtual void put_object(const StoredObject& object, const ObjectBytes& bytes) = 0;
    virtual bool delete_object(std::string_view name) = 0;

    virtual bool auto_approve_owner_device(std::string_view org) = 0;
    virtual void set_auto_approve_owner_device(std::string_view org, bool on) = 0;

    // Drops what can no longer be used: expired challenges and custom tokens,
    // ended or expired device sessions and the refresh tokens bound to them,
    // change rows past the kept window. At most about `limit` rows in one
    // call, so that a write transaction stays short; returns how many went
    // (fewer than `limit`: nothing more is due).
    virtual size_t purge_expired_batch(int64_t now_us, size_t limit) = 0;
    // All of it, in this transaction.
    void purge_expired(int64_t now_us) {
        while (purge_expired_batch(now_us, 1000) >= 1000) {
        }
    }

    // Failed sign-ins, for stores shared by several instances, so the limits
    // count across all of them. A store used by one process alone keeps none
    // (the limiter counts in memory there) and throws StoreError.
    virtual int limiter_recent(std::string_view key, int64_t since);
    virtual void limiter_add(std::string_view key, int64_t at, int times);
    virtual void limiter_clear(std::string_view key);

    virtual std::optional<std::string> get_meta(std::string_view key) = 0;
    // The id of every `organizations` record, for the steps run at start.
    virtual std::vector<std::string> organization_ids() = 0;
    virtual void set_meta(std::string_view key, std::string_view value) = 0;

    // The organization's change log (store/change_log.hpp). A write
    // transaction records the records and files it changes and, in commit(),
    // writes one row per organization with that organization's next sequence
    // number; sequence numbers strictly increase by one, and a reader never
    // sees a number before the ones below it. purge_expired drops rows beyond
    // the kept window.
    // The last sequence number handed out (0 before the first change).
    virtual int64_t change_head(std::string_view org) = 0;
    // The oldest sequence number still kept, if any.
    virtual std::optional<int64_t> first_kept_change(std::string_view org) = 0;
    // Rows with seq > after, in order, at most `limit`.
    virtual void changes_after(std::string_view org, int64_t after, size_t limit,
                               const std::function<void(ChangeRow&&)>& each) = 0;

    virtual void commit() = 0;
};

class Store {
  public:
    virtual ~Store() = default;
    virtual std::unique_ptr<Tx> read() = 0;
    // Write transactions are serialised; one runs at a time.
    virtual std::unique_ptr<Tx> write() = 0;
    // Runs `body` in a write transaction that commits when it returns true
    // and rolls back when it returns false or throws (the exception reaches
    // the caller). Returns once a committed change is durable, as commit()
    // does. A store may run the body on a thread of its own.
    virtual void write_with(const std::function<bool(Tx&)>& body) {
        auto tx = write();
        if (body(*tx)) tx->commit();
    }
    // Whether several server processes may share this store (and so keep
    // their sign-in limits in it).
    virtual bool shared() const { return false; }

    // Told, after a write transaction that changed organization data has
    // committed, which organizations it changed (the live feed wakes their
    // subscribers). Set once before the store is shared; called on the
    // committing thread, so it must return quickly.
    void set_commit_listener(std::function<void(const std::vector<std::string>&)> listener) {
        commit_listener_ = std::move(listener);
    }
    void committed(const std::vector<std::string>& organizations) {
        if (commit_listener_ && !organizations.empty()) commit_listener_(organizations);
    }

  private:
    std::function<void(const std::vector<std::string>&)> commit_listener_;
};

// The schema version of both stores, one number for one set of tables: a
// release that changes a table raises it and adds a migration to each store.
inline constexpr int kStoreSchemaVersion = 10;

// Opens (creating if needed) the SQLite database at `path` in WAL mode. Its
// schema version is PRAGMA user_version (0: made before it was recorded,
// the tables of version 6). An older database is upgraded here in one
// transaction, after a copy of it is written beside it
// (`<path>.schema-<old>.bak`); a newer one throws StoreError naming both
// versions and is left as it is.
struct SqliteOptions {
    // Past this size the write-ahead log is checkpointed in full and cut back
    // to nothing, so that it stays about this size under any mix of readers
    // and writers (readers' transactions are short; the checkpoint waits for
    // them to move on, a second at most).
    int64_t log_limit_bytes = int64_t{64} << 20;
};
std::unique_ptr<Store> open_sqlite_store(const std::string& path, SqliteOptions options = {});

// Connects to the PostgreSQL database at `url` (postgresql://…), creating or
// migrating its schema. Throws StoreError on a malformed URL or a database of
// a newer schema version, StoreUnavailable when it cannot be reached.
std::unique_ptr<Store> open_postgres_store(const std::string& url);
bool is_postgres_url(std::string_view url);

class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A write refused by one of the store's consistency rules (see the top).
class StoreConflict : public StoreError {
  public:
    using StoreError::StoreError;
};

// The database cannot be reached now (down, restarting, network); the request
// is refused as unavailable and may be tried again later.
class StoreUnavailable : public StoreError {
  public:
    using StoreError::StoreError;
};

// The transaction lost a race with a concurrent one and was rolled back;
// running the same work again from the start is safe.
class TransactionConflict : public StoreError {
  public:
    using StoreError::StoreError;
};

// Runs `work` (which opens, uses and commits its own transactions) and runs it
// again when it loses a race, so callers never see the conflict.
template <class Work>
auto with_retries(Work&& work) {
    for (int attempt = 1;; ++attempt) {
        try {
            return work();
        } catch (const TransactionConflict&) {
            if (attempt >= kMaxTransactionAttempts) throw;
            pause_before_retry(attempt);
        }
    }
}
}  // namespace trellik
