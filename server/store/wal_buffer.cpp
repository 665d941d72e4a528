#include "store/wal_buffer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

// Why: a commit of a few moves appends some 60 frames to the log, and each
// frame is two pwrite calls, one of 24 bytes and one of a page, both into
// the same page-cache pages. One pwrite for the whole run costs the kernel
// about an eighth of that.
//
// Why it is safe: other connections find frames through the shared-memory
// index, whose header SQLite updates only after it has written the commit
// frame, and a commit frame is written to the file before its write returns.
// The connection itself reads a frame back only through xRead, which writes
// what is gathered first; so do the sync, truncate, size and file-control
// calls, and close.
// Frames gathered but not yet written are frames of an unfinished
// transaction, which a crash loses anyway.
namespace trellik {
namespace {

constexpr int kFrameHeaderBytes = 24;
constexpr int kBufferBytes = 1 << 20;
// The default layer writes at most 128 KiB less a byte per call.
constexpr int kWriteBytes = 120 << 10;

sqlite3_vfs* g_parent = nullptr;

struct BufferedLog {
    sqlite3_file base;   // must be first: SQLite sees this
    sqlite3_file* real;  // the default layer's file, allocated right after this struct
    char* data;          // gathered bytes, for the file from offset `start`
    int length;
    sqlite3_int64 start;
    bool commit_pending;  // the commit frame's header is written or gathered; write out after its page
};

BufferedLog* as_log(sqlite3_file* file) { return reinterpret_cast<BufferedLog*>(file); }

int write_through(BufferedLog* log, const char* in, int amount, sqlite3_int64 offset) {
    int rc = SQLITE_OK;
    for (int done = 0; done < amount && rc == SQLITE_OK; done += kWriteBytes)
        rc = log->real->pMethods->xWrite(log->real, in + done, std::min(kWriteBytes, amount - done),
                                         offset + done);
    return rc;
}

int write_out(BufferedLog* log) {
    int rc = write_through(log, log->data, log->length, log->start);
    log->length = 0;
    return rc;
}

int log_close(sqlite3_file* file) {
    BufferedLog* log = as_log(file);
    int rc = write_out(log);
    int closed = log->real->pMethods ? log->real->pMethods->xClose(log->real) : SQLITE_OK;
    sqlite3_free(log->data);
    log->data = nullptr;
    return rc != SQLITE_OK ? rc : closed;
}

int log_write(sqlite3_file* file, const void* in, int amount, sqlite3_int64 offset) {
    BufferedLog* log = as_log(file);
    if (log->length > 0 && offset != log->start + log->length) {
        if (int rc = write_out(log); rc != SQLITE_OK) return rc;
    }
    if (amount > kBufferBytes - log->length) {
        if (int rc = write_out(log); rc != SQLITE_OK) return rc;
        if (amount > kBufferBytes) {
            log->commit_pending = false;
            return write_through(log, static_cast<const char*>(in), amount, offset);
        }
    }
    if (!log->data) {
        // Readers open the log too but never write it: the buffer comes with the first write.
        log->data = static_cast<char*>(sqlite3_malloc(kBufferBytes));
        if (!log->data) return SQLITE_NOMEM;
    }
    if (log->length == 0) log->start = offset;
    std::memcpy(log->data + log->length, in, size_t(amount));
    log->length += amount;
    // The commit frame's page: written out with everything before it, even
    // when the buffer filled up and was written between its header and it.
    if (log->commit_pending) {
        log->commit_pending = false;
        return write_out(log);
    }
    // A frame header's second word is the database size after a commit,
    // and zero in every other frame.
    if (amount == kFrameHeaderBytes) {
        const auto* word = static_cast<const unsigned char*>(in) + 4;
        log->commit_pending = (word[0] | word[1] | word[2] | word[3]) != 0;
    }
    return SQLITE_OK;
}

// A call passed on to the default layer's file as it is.
template <auto method, typename... Args>
int passed_on(sqlite3_file* file, Args... args) {
    sqlite3_file* real = as_log(file)->real;
    return (real->pMethods->*method)(real, args...);
}

// A call that sees the file's content or its size: what is gathered goes out first.
template <auto method, typename... Args>
int after_write_out(sqlite3_file* file, Args... args) {
    if (int rc = write_out(as_log(file)); rc != SQLITE_OK) return rc;
    return passed_on<method>(file, args...);
}

// Version 1: the log has no shared memory and is never memory-mapped.
const sqlite3_io_methods kLogMethods = {
    .iVersion = 1,
    .xClose = log_close,
    .xRead = after_write_out<&sqlite3_io_methods::xRead>,
    .xWrite = log_write,
    .xTruncate = after_write_out<&sqlite3_io_methods::xTruncate>,
    .xSync = after_write_out<&sqlite3_io_methods::xSync>,
    .xFileSize = after_write_out<&sqlite3_io_methods::xFileSize>,
    .xLock = passed_on<&sqlite3_io_methods::xLock>,
    .xUnlock = passed_on<&sqlite3_io_methods::xUnlock>,
    .xCheckReservedLock = passed_on<&sqlite3_io_methods::xCheckReservedLock>,
    .xFileControl = after_write_out<&sqlite3_io_methods::xFileControl>,
    .xSectorSize = passed_on<&sqlite3_io_methods::xSectorSize>,
    .xDeviceCharacteristics = passed_on<&sqlite3_io_methods::xDeviceCharacteristics>,
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    if (!(flags & SQLITE_OPEN_WAL)) return g_parent->xOpen(g_parent, name, file, flags, out_flags);
    BufferedLog* log = as_log(file);
    log->base.pMethods = nullptr;
    log->real = reinterpret_cast<sqlite3_file*>(log + 1);
    log->length = 0;
    log->start = 0;
    log->commit_pending = false;
    log->data = nullptr;
    int rc = g_parent->xOpen(g_parent, name, log->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        // The default layer may leave a method table to close a half-opened file with.
        if (log->real->pMethods) log->real->pMethods->xClose(log->real);
        return rc;
    }
    log->base.pMethods = &kLogMethods;
    return SQLITE_OK;
}

sqlite3_vfs g_vfs;

}  // namespace

const char* wal_buffer_vfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite3_initialize() != SQLITE_OK) throw std::runtime_error("cannot initialize SQLite");
        g_parent = sqlite3_vfs_find(nullptr);
        if (!g_parent) throw std::runtime_error("SQLite has no default file system layer");
        g_vfs = *g_parent;
        g_vfs.pNext = nullptr;
        g_vfs.zName = "trellik-wal-buffer";
        g_vfs.szOsFile = int(sizeof(BufferedLog)) + g_parent->szOsFile;
        g_vfs.xOpen = vfs_open;
        // The default layer's own calls, given the default layer.
        g_vfs.xDelete = [](sqlite3_vfs*, const char* name, int sync_dir) {
            return g_parent->xDelete(g_parent, name, sync_dir);
        };
        g_vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return g_parent->xAccess(g_parent, name, flags, out);
        };
        g_vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
            return g_parent->xFullPathname(g_parent, name, size, out);
        };
        g_vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return g_parent->xDlOpen(g_parent, name); };
        g_vfs.xDlError = [](sqlite3_vfs*, int size, char* out) { g_parent->xDlError(g_parent, size, out); };
        g_vfs.xDlSym = [](sqlite3_vfs*, void* lib, const char* name) {
            return g_parent->xDlSym(g_parent, lib, name);
        };
        g_vfs.xDlClose = [](sqlite3_vfs*, void* lib) { g_parent->xDlClose(g_parent, lib); };
        g_vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) {
            return g_parent->xRandomness(g_parent, size, out);
        };
        g_vfs.xSleep = [](sqlite3_vfs*, int micros) { return g_parent->xSleep(g_parent, micros); };
        g_vfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return g_parent->xCurrentTime(g_parent, out); };
        g_vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) {
            return g_parent->xGetLastError(g_parent, size, out);
        };
        g_vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
            return g_parent->xCurrentTimeInt64(g_parent, out);
        };
        // Replacing system calls is not offered through this layer.
        g_vfs.iVersion = 2;
        if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK)
            throw std::runtime_error("cannot register the log's file system layer");
    });
    return g_vfs.zName;
}

}  // namespace trellik
