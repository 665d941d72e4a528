#pragma once

namespace trellik {

// The name of an SQLite file system layer over the default one that gathers
// the frames a commit appends to the write-ahead log and hands them to the
// kernel in one write, where SQLite writes each frame with two (its header,
// then its page). Registered on first use; every other file, and every
// other call on the log, goes to the default layer unchanged.
const char* wal_buffer_vfs();

}  // namespace trellik
