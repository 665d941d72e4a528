#include "http/connection_table.hpp"

namespace trellik {

// The connection that has waited longest, idle or sending its head: a
// newcomer that has not sent its first bytes yet is newer than any head
// that trickles, so it is never the one to go while those hold slots.
std::optional<uint64_t> ConnectionTable::make_room(const std::string* address) const {
    std::optional<uint64_t> best;
    int64_t since = 0;
    // A linear scan: it runs only when a limit is reached, over at most `total` entries.
    for (const auto& [id, entry] : entries_) {
        if (entry.phase == Phase::Busy || (address && entry.address != *address)) continue;
        if (!best || entry.since < since || (entry.since == since && id < *best)) {
            best = id;
            since = entry.since;
        }
    }
    return best;
}

void ConnectionTable::forget(uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    auto count = per_address_.find(it->second.address);
    // Dropping a count at zero keeps the map from growing with every address ever seen.
    if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
    entries_.erase(it);
}

ConnectionTable::Admission ConnectionTable::admit(const std::string& address, int64_t now) {
    std::lock_guard lock(mutex_);
    Admission out;
    auto count = per_address_.find(address);
    if (count != per_address_.end() && count->second >= limits_.per_address) {
        // The address is at its share: only its own connections can make room.
        out.evict = make_room(&address);
        if (!out.evict) return out;
    } else if (entries_.size() >= limits_.total) {
        out.evict = make_room(nullptr);
        if (!out.evict) return out;
    }
    if (out.evict) forget(*out.evict);
    out.accepted = true;
    out.id = next_id_++;
    entries_.emplace(out.id, Entry{address, Phase::Idle, now});
    ++per_address_[address];
    return out;
}

void ConnectionTable::set_phase(uint64_t id, Phase phase, int64_t now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (it->second.phase == phase && phase != Phase::Idle) return;
    it->second.phase = phase;
    it->second.since = now;
}

void ConnectionTable::release(uint64_t id) {
    std::lock_guard lock(mutex_);
    forget(id);
}

bool ConnectionTable::under_pressure() const {
    std::lock_guard lock(mutex_);
    // Multiplying avoids the rounding of a division: with a total of 512, this turns true at 384
    // entries (1536 >= 1536).
    return entries_.size() * 4 >= limits_.total * 3;
}

size_t ConnectionTable::open() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace trellik
