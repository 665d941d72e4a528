// Which connections the listener holds, per client address, and which of
// them are idle (connected but between requests, or not yet sending one).
// One client address may hold only part of the slots; when every slot is
// taken, the connection idle the longest makes room for a newcomer, so
// silent sockets can never keep new clients out. Plain logic: the listener
// closes what it is told to close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace trellik {

class ConnectionTable {
  public:
    struct Limits {
        size_t total = 512;
        size_t per_address = 128;
    };
    struct Admission {
        bool accepted = false;
        uint64_t id = 0;                // of the new connection, when accepted
        std::optional<uint64_t> evict;  // an idle connection to close now
    };

    explicit ConnectionTable(Limits limits) : limits_(limits) {}

    Admission admit(const std::string& address, int64_t now);
    // Marks a connection idle from `now` (waiting for a request) or busy.
    void set_idle(uint64_t id, bool idle, int64_t now);
    // Forgets a closed connection; unknown (already evicted) ids are ignored.
    void release(uint64_t id);
    // Three quarters of the slots taken: idle connections get a short timeout.
    bool under_pressure() const;
    size_t open() const;

  private:
    struct Entry {
        std::string address;
        bool idle = false;
        int64_t idle_since = 0;
    };
    std::optional<uint64_t> oldest_idle(const std::string* address) const;
    void forget(uint64_t id);

    Limits limits_;
    mutable std::mutex mutex_;
    uint64_t next_id_ = 1;
    std::unordered_map<uint64_t, Entry> entries_;
    std::unordered_map<std::string, size_t> per_address_;
};

}  // namespace trellik
