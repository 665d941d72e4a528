// Backup and restore of a data folder: one file holding a consistent copy of
// the SQLite database (taken while the server runs and writes), and every
// other file of the folder (the signing key). The database is copied with
// VACUUM INTO, one read transaction, so the copy is a committed state and no
// write is torn; a plain file copy of the database and its log could be.
//
// The file (format 1), all integers little-endian:
//   "TRELLIK-BACKUP\n"                       magic (15 bytes)
//   u32 format, u32 length, header JSON      {"serverVersion","schemaVersion","createdAt","files"}
//   per file: 'F', u32 name length, name, u32 mode, u64 size, bytes
//   'E', u32 file count, u64 bytes before 'E', 32 bytes SHA-256 of all bytes before them
// A restore checks the whole file (format, every length, the checksum, the
// database's integrity and schema version) before the folder appears.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace trellik {

struct BackupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kPostgresBackupHint =
    "backup and restore cover the SQLite database of a data folder; with --database, back the "
    "PostgreSQL database up with pg_dump and copy signing-key.pem (see the README, \"Deploying\")";

struct BackupSummary {
    std::string text;  // one line for the operator
    int64_t bytes = 0;
    int files = 0;
};
struct RestoreSummary {
    std::string text;
    int schema_version = 0;
    int files = 0;
};

// Writes `target` (which must not exist) from the data folder `data_dir`;
// nothing is left under `target` unless the whole backup is written.
BackupSummary write_backup(const std::string& data_dir, const std::string& target);
// Rebuilds a data folder at `data_dir` (missing or empty) from `source`;
// nothing appears at `data_dir` unless the whole file checks out.
RestoreSummary restore_backup(const std::string& source, const std::string& data_dir);

}  // namespace trellik
