// Which connections the listener holds, per client address, and where each
// stands: idle (connected but between requests, or not yet sending one),
// reading a request head, or busy (a body being read, a request being
// answered, a stream). One client address may hold only part of the slots;
// when every slot is taken, the connection idle the longest makes room for a
// newcomer, or the one that has been sending its head longer still: a whole
// head takes a client a moment, so connections that trickle theirs, like
// silent ones, can never keep new clients out. Plain logic: the listener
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
    enum class Phase { Idle, Head, Busy };
    struct Admission {
        bool accepted = false;
        uint64_t id = 0;                // of the new connection, when accepted
        std::optional<uint64_t> evict;  // an idle (or head-reading) connection to close now
    };

    explicit ConnectionTable(Limits limits) : limits_(limits) {}

    Admission admit(const std::string& address, int64_t now);
    // Where a connection stands from `now`: idle (waiting for a request), reading
    // a head (`now` is when its first byte came) or busy. A connection keeps the
    // time it entered its phase while it stays in it.
    void set_phase(uint64_t id, Phase phase, int64_t now);
    void set_idle(uint64_t id, bool idle, int64_t now) {
        set_phase(id, idle ? Phase::Idle : Phase::Busy, now);
    }
    // Forgets a closed connection; unknown (already evicted) ids are ignored.
    void release(uint64_t id);
    // Three quarters of the slots taken: idle connections and slow heads get a short timeout.
    bool under_pressure() const;
    size_t open() const;

  private:
    struct Entry {
        std::string address;
        Phase phase = Phase::Idle;
        int64_t since = 0;
    };
    std::optional<uint64_t> make_room(const std::string* address) const;
    void forget(uint64_t id);

    Limits limits_;
    mutable std::mutex mutex_;
    uint64_t next_id_ = 1;
    std::unordered_map<uint64_t, Entry> entries_;
    std::unordered_map<std::string, size_t> per_address_;
};

}  // namespace trellik
