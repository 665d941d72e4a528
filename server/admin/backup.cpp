/*
 * Packs a server's data folder into one checksummed file and rebuilds a folder from such a file.
 * Writing sends a database snapshot and the other plain files through BackupWriter, which hashes
 * and counts them on the way into a .partial file that is renamed to its target near the end.
 * Reading goes through BackupReader into a hidden sibling folder, renamed into place after the
 * checksum, the last entry and the database have passed. Leftovers removes the temporary names on
 * failure. Writer and reader must agree on the order of fields.
 */
#include "admin/backup.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "store/store.hpp"
#include "tools/clock.hpp"

namespace trellik {

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr std::string_view kMagic = "TRELLIK-BACKUP\n";
constexpr uint32_t kFormat = 1;
constexpr const char* kDatabase = "trellik.db";
// 1 MiB, the copy buffer of both directions, so memory use does not grow with the size of a file.
constexpr size_t kChunk = 1 << 20;
// This limit and kMaxName are tested on a length just read, before a string of that length is
// allocated, so a damaged length field cannot ask for gigabytes. Here it is 65536 bytes.
constexpr uint32_t kMaxHeader = 64 << 10;
constexpr uint32_t kMaxName = 255;
constexpr uint32_t kMaxFiles = 100000;

// Reads errno as it stands now, so a message has to be built straight after the failing call.
std::string errno_text() { return std::strerror(errno); }

// The size test comes first because the subtraction is unsigned: with "a" and ".bak", 1 - 4 would
// wrap to a huge offset.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The names a backup may hold: one level, no path, nothing a shell or a
// restore could take for another place.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxName || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

// Files of the data folder a backup does not copy as they are: the database
// and its log (the copy taken stands for them), the copies kept from schema
// upgrades, and half-written files.
bool left_out(std::string_view name) {
    // The tests look at the end of the name, so "x.partial-db" is not caught by the ".partial"
    // test and needs its own. They also keep out the temporary files of a backup whose target lies
    // inside the data folder.
    return name == kDatabase || name == "trellik.db-wal" || name == "trellik.db-shm" ||
           name == "trellik.db-journal" || ends_with(name, ".bak") || ends_with(name, ".partial") ||
           ends_with(name, ".partial-db");
}

// A running SHA-256. The constructor throws if OpenSSL cannot start it, so an existing object
// always has a started context.
class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw BackupError("cannot start a checksum");
    }
    void add(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
    // The digest of what was added so far; adding may go on.
    std::string digest() const {
        // EVP_DigestFinal_ex ends the context it is given, so a copy is finished and the running
        // one stays usable.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 ||
            EVP_DigestFinal_ex(copy.get(), out, &size) != 1) {
            throw BackupError("cannot finish a checksum");
        }
        return std::string(reinterpret_cast<char*>(out), size);
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Owns one descriptor, with -1 for none. It cannot be copied, since two owners would close the
// same number twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // close() reports the last write errors of some file systems.
    bool close() {
        // The member is cleared before the call, so the destructor does not close the number
        // again, even when close() fails; by then it could belong to another file.
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string megabytes(uint64_t bytes) {
    char text[32];
    // Decimal megabytes: 67108864 bytes (64 << 20) print as "67.1 MB".
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

// Progress of a long copy on a terminal: one line, rewritten every 64 MB.
class Progress {
  public:
    Progress(std::string verb, uint64_t total) : verb_(std::move(verb)), total_(total), shown_(::isatty(2)) {}
    // Ends the rewritten line, so that the next message starts on a line of its own; nothing is
    // printed if no progress was shown.
    ~Progress() {
        if (printed_) std::fputs("\n", stderr);
    }
    void add(uint64_t bytes) {
        done_ += bytes;
        if (!shown_ || done_ < next_) return;
        // The next mark counts from the bytes done now, not from the last mark. If an addition
        // brings the count to 70000000, past the first mark of 67108864, the next line appears at
        // 137108864 or later.
        next_ = done_ + (64 << 20);
        std::fprintf(stderr, "\r%s %s of %s", verb_.c_str(), megabytes(done_).c_str(),
                     megabytes(total_).c_str());
        printed_ = true;
    }

  private:
    std::string verb_;
    uint64_t total_, done_ = 0, next_ = 64 << 20;
    bool shown_, printed_ = false;
};

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. A signal is
// retried; a return of 0 counts as a failure, or the loop could spin forever.
void write_all(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw BackupError("cannot write " + path + ": " + errno_text());
        data += n;
        size -= size_t(n);
    }
}

// Makes a rename or new entries in the folder last through a power loss. It is best effort: a
// folder that cannot be opened or synced raises no error.
void sync_folder(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// The backup file as it is written: every byte counted and hashed.
class BackupWriter {
  public:
    // The descriptor and the progress line are borrowed, so both must outlive the writer.
    BackupWriter(int fd, std::string path, Progress& progress)
        : fd_(fd), path_(std::move(path)), progress_(progress) {}
    void bytes(const void* data, size_t size) {
        write_all(fd_, static_cast<const char*>(data), size, path_);
        hash_.add(data, size);
        written_ += size;
        progress_.add(size);
    }
    void text(std::string_view s) { bytes(s.data(), s.size()); }
    void u32(uint32_t v) {
        unsigned char b[4];
        // Lowest byte first, whatever the machine's own order: 258 is written as 02 01 00 00.
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        bytes(b, 4);
    }
    void u64(uint64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        bytes(b, 8);
    }
    // Writes one entry: tag, name length, name, mode, size, contents. The name must already have
    // passed valid_name, or a restore will refuse the entry.
    void file(const std::string& name, const fs::path& from) {
        Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (in.get() < 0 || ::fstat(in.get(), &st) != 0) {
            throw BackupError("cannot read " + from.string() + ": " + errno_text());
        }
        text("F");
        u32(uint32_t(name.size()));
        text(name);
        u32(uint32_t(st.st_mode & 0777));
        u64(uint64_t(st.st_size));
        std::vector<char> buffer(kChunk);
        // The size is already in the entry's head, so exactly that many bytes must follow. A file
        // that grows meanwhile is cut at the old size; one that shrinks gives an early end of file
        // and stops the backup.
        uint64_t left = uint64_t(st.st_size);
        while (left > 0) {
            ssize_t n = ::read(in.get(), buffer.data(), std::min<uint64_t>(left, buffer.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw BackupError("cannot read " + from.string() + ": it changed while it was copied");
            bytes(buffer.data(), size_t(n));
            left -= uint64_t(n);
        }
        ++files_;
    }
    // Closes the stream and may be called once, after the last file. The byte count is taken
    // before the 'E' is written, so it equals the position of that tag.
    void finish() {
        uint64_t before = written_;
        text("E");
        u32(files_);
        u64(before);
        std::string digest = hash_.digest();
        // Written past bytes(), because the digest must not become part of the hash. It covers
        // everything up to and including the byte count, and is still added to the total.
        write_all(fd_, digest.data(), digest.size(), path_);
        written_ += digest.size();
    }
    uint64_t written() const { return written_; }
    uint32_t files() const { return files_; }

  private:
    int fd_;
    std::string path_;
    Progress& progress_;
    Sha256 hash_;
    uint64_t written_ = 0;
    uint32_t files_ = 0;
};

// One SQLite connection, closed when the object goes. Statements must be finalized before that,
// since sqlite3_close refuses to close while one is open.
struct Database {
    sqlite3* db = nullptr;
    explicit Database(const fs::path& path, int flags) {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails. The message is read from
            // it first, then it is closed here, because the destructor does not run when a
            // constructor throws.
            std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close(db);
            db = nullptr;
            throw BackupError("cannot open the database " + path.string() + ": " + msg);
        }
        // Waits up to 10 seconds for a lock held by another connection, such as the running
        // server's, before giving up.
        sqlite3_busy_timeout(db, 10000);
    }
    ~Database() { sqlite3_close(db); }
    std::string error() const { return sqlite3_errmsg(db); }
    // The first column of the first row, as text; empty without a row.
    std::string single(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) throw BackupError(error());
        std::string out;
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            out = p ? p : "";
        }
        // Finalized before the result is judged, so the throw below leaves no open statement
        // behind.
        sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw BackupError(error());
        return out;
    }
};

// A consistent copy of the database as last committed: VACUUM INTO reads
// it in one read transaction, beside the server's writers.
void snapshot_database(const fs::path& database, const fs::path& into) {
    // Without SQLITE_OPEN_CREATE a missing database is an error, not a new empty file.
    Database source(database, SQLITE_OPEN_READWRITE);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(source.db, "VACUUM INTO ?", -1, &stmt, nullptr) != SQLITE_OK) {
        throw BackupError("cannot copy the database: " + source.error());
    }
    sqlite3_bind_text(stmt, 1, into.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    // The text is saved before the statement is finalized and the connection goes. It is used only
    // if the step did not end in SQLITE_DONE.
    std::string error = source.error();
    sqlite3_finalize(stmt);
    if (rc == SQLITE_FULL) error = "No space left on device";
    if (rc != SQLITE_DONE) {
        throw BackupError("cannot copy the database into " + into.parent_path().string() + ": " + error);
    }
}

// Removes what it names when the work it guards does not finish.
struct Leftovers {
    // Files are removed one by one, folders with all they hold. Errors are ignored, as a
    // destructor must not throw and the names may already be gone.
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    bool keep = false;
    ~Leftovers() {
        if (keep) return;
        std::error_code ec;
        for (const auto& f : files) fs::remove(f, ec);
        for (const auto& d : folders) fs::remove_all(d, ec);
    }
};

// The backup file as it is read back: bounds checked against the file's
// size before anything is read, every byte hashed.
class BackupReader {
  public:
    BackupReader(int fd, std::string path, uint64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}

    [[noreturn]] void damaged(const std::string& why) const {
        // The promise in this message holds because the target folder appears only by the last
        // rename, after every call of this method.
        throw BackupError(path_ + " is damaged (" + why + "); nothing was restored");
    }
    [[noreturn]] void truncated(const std::string& inside) const {
        throw BackupError(path_ + " is truncated: it ends after " + std::to_string(size_) +
                          " bytes, inside " + inside +
                          "; it is not a whole backup, and nothing was restored");
    }
    // Cannot wrap below zero: bytes() refuses a read larger than what is left before it moves the
    // offset.
    uint64_t left() const { return size_ - offset_; }
    // Fills the whole buffer or throws. `what` names the part being read, for the message about a
    // truncated file.
    void bytes(void* out, size_t size, const std::string& what) {
        if (size > left()) truncated(what);
        char* p = static_cast<char*>(out);
        size_t want = size;
        while (want > 0) {
            ssize_t n = ::read(fd_, p, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw BackupError("cannot read " + path_ + ": " + errno_text());
            // The size was taken when the file was opened, so an early end here means that the
            // file became shorter since.
            if (n == 0) truncated(what);
            p += n;
            want -= size_t(n);
        }
        hash_.add(out, size);
        offset_ += size;
    }
    uint32_t u32(const std::string& what) {
        unsigned char b[4];
        bytes(b, 4, what);
        uint32_t v = 0;
        // The reverse of the writer: starting from the highest byte, 02 01 00 00 gives 0, 0, 1 and
        // then 1 * 256 + 2 = 258.
        for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    }
    uint64_t u64(const std::string& what) {
        unsigned char b[8];
        bytes(b, 8, what);
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    }
    std::string text(size_t size, const std::string& what) {
        // Allocates before bytes() compares the size with what is left, so callers pass a fixed
        // size or one they have already limited.
        std::string out(size, '\0');
        bytes(out.data(), size, what);
        return out;
    }
    uint64_t offset() const { return offset_; }
    std::string digest() const { return hash_.digest(); }

  private:
    int fd_;
    std::string path_;
    uint64_t size_;
    uint64_t offset_ = 0;
    Sha256 hash_;
};

// Copies in pieces of at most 1 MiB: 2.5 MiB take three rounds, and size 0 leaves an empty file.
// The bytes reach the disk before the checksum can be tested, which is why the output belongs in
// the temporary folder.
void copy_out(BackupReader& in, int out, uint64_t size, const std::string& name, const std::string& path,
              Progress& progress) {
    std::vector<char> buffer(kChunk);
    while (size > 0) {
        size_t n = size_t(std::min<uint64_t>(size, buffer.size()));
        in.bytes(buffer.data(), n, "the file " + name);
        write_all(out, buffer.data(), n, path);
        progress.add(n);
        size -= n;
    }
}

}  // namespace

BackupSummary write_backup(const std::string& data_dir, const std::string& target_text) {
    fs::path data(data_dir), target = fs::absolute(target_text);
    std::error_code ec;
    if (!fs::is_directory(data, ec)) throw BackupError("there is no data folder at " + data_dir);
    fs::path database = data / kDatabase;
    if (!fs::is_regular_file(database, ec)) {
        throw BackupError(data_dir + " holds no database (" + std::string(kDatabase) +
                          "); give the data folder of a server");
    }
    // symlink_status does not follow links, so a link that points nowhere also counts as existing.
    if (fs::exists(fs::symlink_status(target, ec))) {
        throw BackupError(target_text + " already exists; give the name of a new file");
    }
    fs::path folder = target.parent_path();
    if (!fs::is_directory(folder, ec)) throw BackupError("there is no folder " + folder.string());

    fs::path partial = target.string() + ".partial", copy = target.string() + ".partial-db";
    // Declared before the output descriptor, so on failure the descriptor is closed first and the
    // names are removed afterwards. The removals below clear what an interrupted run left; VACUUM
    // INTO refuses a file that already has contents.
    Leftovers leftovers{{partial, copy}, {}};
    fs::remove(partial, ec);
    fs::remove(copy, ec);

    // The other files first: a folder that cannot be read stops the backup
    // before the database is copied.
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(data, ec)) {
        std::string name = entry.path().filename().string();
        if (left_out(name)) continue;
        if (!entry.is_regular_file() || !valid_name(name)) {
            std::fprintf(stderr, "backup: %s left out (only plain files are copied)\n", entry.path().c_str());
            continue;
        }
        others.push_back(name);
    }
    // If the folder cannot be opened, the loop above runs zero times and ec holds the reason.
    // Without this test the backup would just miss the other files.
    if (ec) throw BackupError("cannot read the data folder " + data_dir + ": " + ec.message());
    std::sort(others.begin(), others.end());

    // The target's folder is tried first, so that a folder that cannot be
    // written is named as such, before the database is copied into it.
    Fd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) throw BackupError("cannot write " + partial.string() + ": " + errno_text());
    if (::isatty(2)) std::fputs("backup: copying the database…\n", stderr);
    snapshot_database(database, copy);
    int schema = 0;
    {
        // The version is read from the copy, not from the live database, so it describes the very
        // bytes that go into the backup. The block closes the copy before it is read as a plain
        // file.
        Database snapshot(copy, SQLITE_OPEN_READONLY);
        // NOLINTNEXTLINE(cert-err34-c): SQLite answers an integer
        schema = std::atoi(snapshot.single("PRAGMA user_version").c_str());
    }

    uint64_t total = fs::file_size(copy, ec);
    for (const auto& name : others) total += fs::file_size(data / name, ec);
    Progress writing("backup: written", total);
    BackupWriter writer(out.get(), partial.string(), writing);
    int64_t now = now_us();
    json::object header{{"serverVersion", TRELLIK_VERSION},
                        {"schemaVersion", schema},
                        {"createdAt", format_timestamp(now / 1000000, int32_t((now % 1000000) * 1000))},
                        {"files", uint64_t(others.size() + 1)}};
    std::string header_text = json::serialize(header);
    writer.text(kMagic);
    writer.u32(kFormat);
    writer.u32(uint32_t(header_text.size()));
    writer.text(header_text);
    writer.file(kDatabase, copy);
    uint64_t database_bytes = writer.written();
    // The snapshot has served its purpose once it is in the backup. Until here the target's folder
    // holds the database twice, so it needs about double its size in free space.
    fs::remove(copy, ec);
    for (const auto& name : others) writer.file(name, data / name);
    writer.finish();
    // Contents are forced to disk before the rename, so that the final name cannot come to stand
    // for a half-written file after a crash.
    if (::fsync(out.get()) != 0 || !out.close()) {
        throw BackupError("cannot write " + partial.string() + ": " + errno_text());
    }
    // Never over a file that appeared meanwhile.
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        throw BackupError("cannot name the backup " + target_text + ": " + errno_text());
    }
    leftovers.keep = true;
    sync_folder(folder);

    BackupSummary summary;
    summary.bytes = int64_t(writer.written());
    summary.files = int(writer.files());
    summary.text = "Backed up " + data_dir + " to " + target_text + ": the database (schema version " +
                   std::to_string(schema) + ", " + megabytes(database_bytes) + ") and " +
                   std::to_string(others.size()) + (others.size() == 1 ? " other file" : " other files") +
                   ", " + megabytes(writer.written()) + " in all.";
    return summary;
}

// Checks the target, unpacks into a temporary sibling folder, verifies the whole, then renames. A
// failure at any step throws, and Leftovers removes the temporary folder.
RestoreSummary restore_backup(const std::string& source, const std::string& data_dir) {
    fs::path target = fs::absolute(data_dir);
    while (!target.has_filename() && target.has_parent_path() && target != target.parent_path()) {
        target = target.parent_path();  // "DIR/" names DIR
    }
    std::error_code ec;
    auto status = fs::symlink_status(target, ec);
    // The status is that of the name itself, so a symbolic link to a folder is refused as not
    // being a folder. An existing empty folder is accepted.
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) throw BackupError(data_dir + " exists and is not a folder");
        if (!fs::is_empty(target, ec) || ec) {
            throw BackupError(data_dir +
                              " is not empty; restore into a new or empty folder (nothing was changed)");
        }
    }

    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) {
        throw BackupError("cannot read " + source + ": " + errno_text());
    }
    // The bounds checks rest on the size from fstat, which a pipe or device does not give.
    if (!S_ISREG(st.st_mode)) throw BackupError(source + " is not a file");
    BackupReader reader(in.get(), source, uint64_t(st.st_size));

    std::string magic(kMagic.size(), '\0');
    // Tested here so that a very short file is called no backup at all; bytes() would report it as
    // a truncated one.
    if (reader.left() < kMagic.size()) throw BackupError(source + " is not a Trellik backup");
    reader.bytes(magic.data(), magic.size(), "its first line");
    if (magic != kMagic) throw BackupError(source + " is not a Trellik backup");
    uint32_t format = reader.u32("its header");
    if (format > kFormat) {
        throw BackupError(source + " has backup format " + std::to_string(format) +
                          ", newer than this trellik-server reads (" + std::to_string(kFormat) +
                          "); restore it with a newer trellik-server");
    }
    if (format == 0) reader.damaged("format 0");
    uint32_t header_size = reader.u32("its header");
    if (header_size > kMaxHeader) reader.damaged("a header of " + std::to_string(header_size) + " bytes");
    std::string header_text = reader.text(header_size, "its header");
    boost::system::error_code parse_error;
    json::value header = json::parse(header_text, parse_error);
    // The header must be a JSON object, but its values decide nothing: the schema version and the
    // file count come from the database and the entries themselves.
    if (parse_error || !header.is_object()) reader.damaged("its header is not readable");

    fs::path parent = target.parent_path();
    fs::create_directories(parent, ec);
    if (!fs::is_directory(parent)) throw BackupError("cannot create the folder " + parent.string());
    // Placed beside the target because rename() works only within one file system. For /srv/data
    // and process 1234 this is /srv/.data.restoring-1234.
    fs::path temporary =
        parent / ("." + target.filename().string() + ".restoring-" + std::to_string(::getpid()));
    fs::remove_all(temporary, ec);
    // mkdir fails if the name still exists, so the folder is known to be new and empty. Mode 0700
    // keeps other users out of the files while they are unpacked.
    if (::mkdir(temporary.c_str(), 0700) != 0) {
        throw BackupError("cannot write into " + parent.string() + ": " + errno_text());
    }
    Leftovers leftovers{{}, {temporary}};

    std::set<std::string> names;
    Progress progress("restore: read", uint64_t(st.st_size));
    for (;;) {
        char tag = 0;
        reader.bytes(&tag, 1, "the list of files (its end is missing)");
        if (tag == 'E') break;
        if (tag != 'F') reader.damaged("an unknown entry at byte " + std::to_string(reader.offset() - 1));
        uint32_t name_size = reader.u32("a file's name");
        if (name_size > kMaxName) reader.damaged("a file name of " + std::to_string(name_size) + " bytes");
        std::string name = reader.text(name_size, "a file's name");
        // The name is checked before it is joined to a path, so an entry cannot land outside the
        // temporary folder. A name seen before is refused too.
        if (!valid_name(name) || names.count(name)) reader.damaged("a file named \"" + name + "\"");
        // Runs before the insert, so entry 100000 is accepted and the next one is refused.
        if (names.size() >= kMaxFiles) reader.damaged("too many files");
        names.insert(name);
        reader.u32("the file " + name);  // its mode: every file of a data folder is restored 0600
        uint64_t size = reader.u64("the file " + name);
        // Finds a cut-off file before the output is created, instead of after copying all that is
        // there.
        if (size > reader.left()) reader.truncated("the file " + name);
        fs::path path = temporary / name;
        Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0) throw BackupError("cannot write " + path.string() + ": " + errno_text());
        try {
            copy_out(reader, out.get(), size, name, path.string(), progress);
        } catch (const BackupError& e) {
            std::string what = e.what();
            // Matches the start of the message write_all builds, so the two wordings must stay in
            // step. Errors about a damaged or truncated backup already say that nothing was
            // restored and pass unchanged.
            if (what.rfind("cannot write", 0) == 0) throw BackupError(what + "; nothing was restored");
            throw;
        }
        if (::fsync(out.get()) != 0 || !out.close()) {
            throw BackupError("cannot write " + path.string() + ": " + errno_text() +
                              "; nothing was restored");
        }
    }
    // The 'E' has already been read: if it stood at byte 5000 the offset is now 5001, and the
    // writer recorded 5000.
    uint64_t end_at = reader.offset() - 1;
    uint32_t count = reader.u32("its last entry");
    uint64_t before = reader.u64("its last entry");
    // Must be taken before the checksum is read, because text() adds whatever it reads to the
    // hash.
    std::string expected = reader.digest();
    std::string digest = reader.text(expected.size(), "its checksum");
    if (digest != expected) reader.damaged("its checksum does not match its contents");
    if (count != names.size() || before != end_at) reader.damaged("its last entry does not match its files");
    if (reader.left() != 0) reader.damaged("bytes after its end");
    if (!names.count(kDatabase)) reader.damaged("it holds no database");

    int schema = 0;
    {
        // The block closes the connection before its log files are removed and the folder is
        // renamed.
        Database restored(temporary / kDatabase, SQLITE_OPEN_READWRITE);
        std::string check = restored.single("PRAGMA integrity_check");
        if (check != "ok") reader.damaged("its database fails its integrity check: " + check);
        // NOLINTNEXTLINE(cert-err34-c): SQLite answers an integer
        schema = std::atoi(restored.single("PRAGMA user_version").c_str());
    }
    // An equal or older version is accepted and left as it is.
    if (schema > kStoreSchemaVersion) {
        throw BackupError(source + " holds a database of schema version " + std::to_string(schema) +
                          ", newer than this server knows (" + std::to_string(kStoreSchemaVersion) +
                          "); restore it with the trellik-server release that wrote it, or a newer one");
    }
    for (const char* log : {"trellik.db-wal", "trellik.db-shm"}) fs::remove(temporary / log, ec);
    // The entries of the new folder are synced before the rename, and the parent after it, so the
    // folder does not appear under its final name ahead of its contents.
    sync_folder(temporary);
    // rename() replaces an empty folder and nothing else, so a folder filled
    // meanwhile is refused here too.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST) {
            throw BackupError(data_dir +
                              " is not empty; restore into a new or empty folder (nothing was changed)");
        }
        throw BackupError("cannot create " + data_dir + ": " + errno_text());
    }
    leftovers.keep = true;
    sync_folder(parent);

    RestoreSummary summary;
    summary.schema_version = schema;
    summary.files = int(names.size());
    // A header without this text is no reason to fail, as the date is used only in the summary.
    std::string made = header.as_object().contains("createdAt") && header.at("createdAt").is_string()
                           ? std::string(header.at("createdAt").as_string())
                           : "an unknown time";
    summary.text = "Restored " + data_dir + " from " + source + " (taken " + made + ", schema version " +
                   std::to_string(schema) + ", " + std::to_string(names.size()) +
                   " files). Start the server with --data " + data_dir + ".";
    return summary;
}

}  // namespace trellik
