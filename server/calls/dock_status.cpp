/*
 * Carries dock slots from booked to done as trailers move, and finds slots by time through day
 * keys. set_lookup_keys writes the keys and `starting` reads them back a day at a time, so both
 * must build them with day_of and day_key. The check-in and landing hooks read the slots around
 * now, drop those whose status does not accept the event, and choose one best match. The leaving
 * hook looks up `atDoorOf` instead. All three store their result through set_status, which also
 * renews the keys.
 */
#include "calls/dock_status.hpp"

#include "calls/dock_slots.hpp"
#include "calls/fleet_records.hpp"

namespace trellik::dock {
namespace {

// Both ends are inclusive. A slot from 10:00 to 11:00 counts from 22:00 the evening before until
// 23:00 that day.
bool near_now(const Map& slot, int64_t now_ms) {
    return slot_ms(slot, "startsAt") - kMatchWindowMs <= now_ms &&
           now_ms <= slot_ms(slot, "endsAt") + kMatchWindowMs;
}

// Measured to the slot's start only; its length and end play no part in which slot is nearest.
int64_t distance(const Map& slot, int64_t now_ms) {
    int64_t d = slot_ms(slot, "startsAt") - now_ms;
    return d < 0 ? -d : d;
}

constexpr int64_t kDayMs = 24 * 60 * kMinuteMs;

// Rounds down for negative times too, where plain division would round towards zero. For -1 ms it
// gives day -1, not day 0.
int64_t day_of(int64_t ms) { return ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs); }

std::string day_key(std::string_view id, int64_t day) { return std::string(id) + "/" + std::to_string(day); }

std::vector<Document> starting(CallContext& ctx, const char* field, std::string_view id, int64_t from_ms,
                               int64_t to_ms) {
    std::vector<Document> out;
    // An empty id would otherwise search for the key of slots that have no door or yard.
    if (id.empty() || to_ms <= from_ms) return out;
    // `to_ms` is exclusive, so a range ending exactly at midnight does not read the next day.
    // Checking a slot from 23:30 to 00:30 UTC reads three days: the day before, its own and the
    // next.
    for (int64_t day = day_of(from_ms); day <= day_of(to_ms - 1); ++day) {
        for (auto& slot :
             ctx.tx.query_org_documents_where("dockAppointments", ctx.caller.org, field, day_key(id, day))) {
            int64_t starts = slot_ms(slot.fields, "startsAt");
            // A key covers a whole day, so slots of the first and last day may lie outside the
            // range.
            if (starts >= from_ms && starts < to_ms) out.push_back(std::move(slot));
        }
    }
    return out;
}

void set_status(CallContext& ctx, Document& slot, const std::string& status, const char* time_field,
                const Document& trailer) {
    slot.fields["status"] = status;
    slot.fields[time_field] = Timestamp::from_us(ctx.now_us);
    slot.fields["updatedAt"] = Timestamp::from_us(ctx.now_us);
    // on_trailer_left_position finds its slot by trailer id, so a slot matched without one must
    // gain it here. A trailer already named is kept.
    if (text_field(slot.fields, "trailerId").empty()) {
        slot.fields["trailerId"] = trailer.id;
        slot.fields["trailerUnitNumber"] = text_field(trailer.fields, "unitNumber");
    }
    // Must follow the status change, because `atDoorOf` depends on the status.
    set_lookup_keys(slot);
    ctx.tx.put(slot);
}

}  // namespace

void set_lookup_keys(Document& slot) {
    int64_t day = day_of(slot_ms(slot.fields, "startsAt"));
    slot.fields["doorDay"] = day_key(text_field(slot.fields, "positionId"), day);
    slot.fields["yardDay"] = day_key(text_field(slot.fields, "yardId"), day);
    // Present only while a trailer stands at the door, so the leaving hook's lookup does not grow
    // with the door's finished slots.
    if (text_field(slot.fields, "status") == "at_door") {
        slot.fields["atDoorOf"] = text_field(slot.fields, "positionId");
    } else {
        slot.fields.erase("atDoorOf");
    }
}

std::vector<Document> door_slots_starting(CallContext& ctx, std::string_view door_id, int64_t from_ms,
                                          int64_t to_ms) {
    return starting(ctx, "doorDay", door_id, from_ms, to_ms);
}

std::vector<Document> yard_slots_starting(CallContext& ctx, std::string_view yard_id, int64_t from_ms,
                                          int64_t to_ms) {
    return starting(ctx, "yardDay", yard_id, from_ms, to_ms);
}

// A value that is not a Timestamp also reads as 0, and fractions of a millisecond are dropped.
int64_t slot_ms(const Map& fields, std::string_view name) {
    auto it = fields.find(name);
    if (it == fields.end()) return 0;
    if (auto* t = std::get_if<Timestamp>(&it->second.v)) return t->seconds * 1000 + t->nanos / 1000000;
    return 0;
}

std::optional<Document> on_trailer_checked_in(CallContext& ctx, const Document& trailer,
                                              std::string_view yard_id, std::string_view reference) {
    const int64_t now_ms = ctx.now_us / 1000;
    const std::string wanted = calls::fold_case(reference);
    std::optional<Document> best;
    bool best_by_trailer = false;
    // A slot near now starts at most a day before the window before now.
    const int64_t from = now_ms - kMatchWindowMs - kLongestMs;
    // The extra millisecond keeps a slot starting exactly 12 hours from now, which near_now
    // accepts but the exclusive end would miss.
    for (auto& slot : yard_slots_starting(ctx, yard_id, from, now_ms + kMatchWindowMs + 1)) {
        if (!next_status(text_field(slot.fields, "status"), SlotEvent::CheckedIn)) continue;
        if (!near_now(slot.fields, now_ms)) continue;
        bool by_trailer = text_field(slot.fields, "trailerId") == trailer.id;
        // Without the empty test, a check-in with no reference would match every slot that has
        // none.
        bool by_reference =
            !wanted.empty() && calls::fold_case(text_field(slot.fields, "reference")) == wanted;
        if (!by_trailer && !by_reference) continue;
        // A slot naming the trailer beats one matching the reference only; then the nearest in time.
        if (!best || (by_trailer && !best_by_trailer) ||
            (by_trailer == best_by_trailer &&
             distance(slot.fields, now_ms) < distance(best->fields, now_ms))) {
            best = std::move(slot);
            best_by_trailer = by_trailer;
        }
    }
    // Updates `best` in place, so the caller gets the slot as arrived.
    if (best) set_status(ctx, *best, "arrived", "arrivedAt", trailer);
    return best;
}

void on_trailer_landed(CallContext& ctx, const Document& trailer, const Document& position) {
    if (text_field(position.fields, "type") != "dock") return;
    const int64_t now_ms = ctx.now_us / 1000;
    // `named` holds the nearest slot for this trailer, `running` the nearest that names none. A
    // slot naming another trailer goes to neither.
    std::optional<Document> named, running;
    const int64_t from = now_ms - kMatchWindowMs - kLongestMs;
    for (auto& slot : door_slots_starting(ctx, position.id, from, now_ms + kMatchWindowMs + 1)) {
        if (!next_status(text_field(slot.fields, "status"), SlotEvent::Landed)) continue;
        const std::string slot_trailer = text_field(slot.fields, "trailerId");
        if (slot_trailer == trailer.id && near_now(slot.fields, now_ms)) {
            if (!named || distance(slot.fields, now_ms) < distance(named->fields, now_ms)) named = slot;
        } else if (slot_trailer.empty() && slot_ms(slot.fields, "startsAt") - kLateAfterMs <= now_ms &&
                   now_ms < slot_ms(slot.fields, "endsAt")) {
            // A slot from 10:00 to 11:00 takes an unnamed landing from 9:00 until just before
            // 11:00, much narrower than the window for a named trailer.
            if (!running || distance(slot.fields, now_ms) < distance(running->fields, now_ms)) running = slot;
        }
    }
    // A named slot wins even if the running one is nearer.
    if (auto& slot = named ? named : running) set_status(ctx, *slot, "at_door", "atDoorAt", trailer);
}

void on_trailer_left_position(CallContext& ctx, const Document& trailer, const Document& position) {
    if (text_field(position.fields, "type") != "dock") return;
    // Looked up by door and not by time, so the slot is found however long the trailer stood
    // there.
    for (auto& slot :
         ctx.tx.query_org_documents_where("dockAppointments", ctx.caller.org, "atDoorOf", position.id)) {
        if (text_field(slot.fields, "trailerId") != trailer.id) continue;
        if (!next_status(text_field(slot.fields, "status"), SlotEvent::LeftDoor)) continue;
        // A done slot still holds its booked time, so leaving early does not open the rest of it
        // to others.
        set_status(ctx, slot, "done", "doneAt", trailer);
    }
}

}  // namespace trellik::dock
