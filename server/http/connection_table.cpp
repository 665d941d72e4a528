/*
 * Decides whether a new connection gets a slot and which idle one must give way, while tracking
 * who holds the rest. An entry is added by admit, switched between idle and busy by set_idle, and
 * removed by release or by an eviction inside admit. The public methods defined here take the
 * mutex; oldest_idle and forget expect it to be held already and must not lock it again, as
 * std::mutex is not recursive. The entry map and the per-address counts change together, so the
 * counts always add up to the number of entries.
 */
#include "http/connection_table.hpp"

namespace trellik {

std::optional<uint64_t> ConnectionTable::oldest_idle(const std::string* address) const {
    std::optional<uint64_t> best;
    int64_t since = 0;
    // A linear scan: it runs only when a limit is reached, over at most `total` entries.
    for (const auto& [id, entry] : entries_) {
        if (!entry.idle || (address && entry.address != *address)) continue;
        // Equal times go to the smaller id, so the choice does not depend on the hash map's order.
        if (!best || entry.idle_since < since || (entry.idle_since == since && id < *best)) {
            best = id;
            since = entry.idle_since;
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
        // The address is at its share: only its own idle connection can make room.
        out.evict = oldest_idle(&address);
        if (!out.evict) return out;
    } else if (entries_.size() >= limits_.total) {
        out.evict = oldest_idle(nullptr);
        if (!out.evict) return out;
    }
    // The slot is freed at once, before the caller closes the socket. This may erase the element
    // `count` points to, so that iterator must not be used afterwards.
    if (out.evict) forget(*out.evict);
    out.accepted = true;
    out.id = next_id_++;
    entries_.emplace(out.id, Entry{address, true, now});
    ++per_address_[address];
    return out;
}

void ConnectionTable::set_idle(uint64_t id, bool idle, int64_t now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second.idle = idle;
    if (idle) it->second.idle_since = now;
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
