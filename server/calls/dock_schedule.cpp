// The dock schedule's callables: bookDockSlot, changeDockSlot,
// cancelDockSlot and markDockSlotNoShow.
//
// Two slots of one door that hold its time never overlap. The check reads
// the door's slots near the new one (through their `doorDay` keys) inside
// the call's write transaction, so it is part of the transaction: on SQLite
// writers run one at a time, and on PostgreSQL the
// serializable transaction of the second of two racing bookings fails at
// commit and runs again, when it sees the first and is refused.
#include "calls/dock_slots.hpp"
#include "calls/dock_status.hpp"
#include "calls/fleet_records.hpp"
#include "calls/handlers.hpp"

namespace trellik::calls {
namespace {

// own_slot throws this for change, cancel and no-show alike, so the three calls answer an unknown
// slot id with the same words.
constexpr const char* kSlotNotFound = "That dock slot was not found. Refresh Trellik and try again.";

// Reads a time without throwing. A missing field or one that is not an integer becomes 0, and an
// unsigned value too large for int64_t is capped at INT64_MAX. check_times then turns both into
// refusals: a missing end fails as not after the start, and INT64_MAX lies beyond the latest time
// allowed.
int64_t input_ms(CallContext& ctx, std::string_view name) {
    auto* v = ctx.input.if_contains(name);
    if (!v) return 0;
    if (v->is_int64()) return v->as_int64();
    if (v->is_uint64()) return v->as_uint64() > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v->as_uint64());
    return 0;
}

// The multiplication has no overflow check, so raw input must pass check_times first. The latest
// time that lets through is about 9.6e13 ms, or 9.6e16 us, well inside int64_t.
Timestamp at_ms(int64_t ms) { return Timestamp::from_us(ms * 1000); }

std::string door_label(const Document& door) {
    std::string name = text_field(door.fields, "name");
    return name.empty() ? std::string("That door") : name;
}

// The caller's dock door named by `positionId`, in a yard that still counts.
Document own_door(CallContext& ctx, std::string_view position_id) {
    auto door = own_record(ctx, "yardPositions", position_id);
    if (!door)
        throw Refusal("NOT_FOUND", "That door was not found. Refresh Trellik and choose another door.");
    // Booking and moving both come through here, so neither can put a slot on a yard position of
    // another type.
    if (text_field(door->fields, "type") != "dock") {
        throw Refusal("FAILED_PRECONDITION",
                      door_label(*door) + " is not a dock door. Slots can only be booked on docks.");
    }
    // The door's own record does not tell whether its yard still counts, so the yard is read too.
    // A yard that is missing and one that is inactive give the same refusal.
    auto yard = own_record(ctx, "yards", text_field(door->fields, "yardId"));
    if (!yard || !active_unless_false(yard->fields)) {
        throw Refusal("FAILED_PRECONDITION", "The yard of " + door_label(*door) + " has been removed.");
    }
    return *door;
}

Document own_slot(CallContext& ctx) {
    auto slot = own_record(ctx, "dockAppointments", ctx.text("slotId"));
    if (!slot) throw Refusal("NOT_FOUND", kSlotNotFound);
    return *slot;
}

// The clock is in microseconds and the slot rules are in milliseconds, hence the division by 1000.
void check_times(CallContext& ctx, int64_t starts, int64_t ends) {
    if (auto problem = dock::slot_time_problem(starts, ends, ctx.now_us / 1000))
        throw Refusal("INVALID_ARGUMENT", *problem);
}

// Refuses a slot of `door` over [starts, ends) that would overlap another
// slot holding that door (`self` aside).
void check_free(CallContext& ctx, const Document& door, int64_t starts, int64_t ends, std::string_view self) {
    // A slot overlapping this one starts less than its longest length before it, and before its end.
    for (const auto& other : dock::door_slots_starting(ctx, door.id, starts - dock::kLongestMs + 1, ends)) {
        // A slot being moved is still stored at its old time and would clash with itself, so it is
        // skipped by id. A new booking passes an empty `self`, which skips nothing. Cancelled and
        // no-show slots still come back from the lookup and are passed over here by status.
        if (other.id == self || !dock::holds_door(text_field(other.fields, "status"))) continue;
        dock::Span theirs{dock::slot_ms(other.fields, "startsAt"), dock::slot_ms(other.fields, "endsAt")};
        // With 10:00 to 11:00 wanted, a slot from 10:45 to 11:15 clashes, while one from 11:00 to
        // 12:00 does not. The lookup compares start times only, so an earlier slot that ended
        // before 10:00 also reaches this test and is dropped.
        if (!dock::overlaps({starts, ends}, theirs)) continue;
        std::string who = text_field(other.fields, "carrierName");
        throw Refusal("ALREADY_EXISTS", door_label(door) + " is already booked then" +
                                            (who.empty() ? std::string() : " (" + who + ")") +
                                            ". Choose another time or door.");
    }
}

// The activity fields that name the slot as it now stands.
Map slot_activity(const Document& slot) {
    // Call this after the slot's fields are updated: it copies what the document holds at that
    // moment, and the same values become `newValues`.
    Map out{{"dockAppointmentId", slot.id}};
    for (const char* name :
         {"yardId", "positionId", "positionName", "direction", "carrierName", "reference", "customerId",
          "customerName", "trailerId", "trailerUnitNumber", "startsAt", "endsAt", "status"}) {
        // Fields the slot lacks are left out, not written empty. A booking without a customer
        // gives a record with no `customerId` or `customerName`.
        auto it = slot.fields.find(name);
        if (it != slot.fields.end()) out[name] = it->second;
    }
    // The summary's words, as other activity records carry them.
    Map now_values;
    for (const char* name :
         {"positionName", "carrierName", "reference", "startsAt", "endsAt", "direction", "status"}) {
        auto it = slot.fields.find(name);
        if (it != slot.fields.end()) now_values[name] = it->second;
    }
    out["newValues"] = std::move(now_values);
    return out;
}

// The id is returned under two names, `slotId` and `id`, with the same value in both.
boost::json::object slot_result(const Document& slot) {
    return boost::json::object{
        {"slotId", slot.id}, {"id", slot.id}, {"status", text_field(slot.fields, "status")}};
}

// Never returns. Cancel and no-show dereference the optional from next_status right after calling
// this, so a path that came back would read an empty optional. A no-show on an arrived slot reads
// "This slot has already arrived and cannot be marked as a no-show."
void refuse_status(const Document& slot, std::string_view doing) {
    static constexpr std::pair<std::string_view, std::string_view> kSaid[] = {
        {"arrived", "has already arrived"},
        {"at_door", "is at the door"},
        {"done", "is done"},
        {"no_show", "is marked as a no-show"},
        {"cancelled", "has been cancelled"}};
    // Stays in place for a status that is not in the table, so an unexpected value still gives a
    // whole sentence.
    std::string said = "cannot be changed now";
    for (auto [status, text] : kSaid) {
        if (text_field(slot.fields, "status") == status) said = std::string(text);
    }
    throw Refusal("FAILED_PRECONDITION", "This slot " + said + " and cannot be " + std::string(doing) + ".");
}

}  // namespace

// Every check throws before the single put, so a refused booking writes no slot and no activity.
boost::json::value book_dock_slot(CallContext& ctx) {
    Document door = own_door(ctx, ctx.text("positionId"));
    const int64_t starts = input_ms(ctx, "startsAt");
    const int64_t ends = input_ms(ctx, "endsAt");
    check_times(ctx, starts, ends);

    Document slot{"dockAppointments", CallContext::new_id(), {}, 0, 0};
    Map& f = slot.fields;
    // The customer is optional. When one is given it must pass, and its name is copied beside the
    // id as it stands now; a later change of the slot does not refresh that copy.
    if (ctx.has("customerId")) {
        auto customer = own_record(ctx, "customers", ctx.text("customerId"));
        if (!customer || !active_exactly_true(customer->fields)) {
            throw Refusal("NOT_FOUND",
                          "The selected customer is no longer available. Choose another customer.");
        }
        f["customerId"] = customer->id;
        f["customerName"] = text_field(customer->fields, "name");
    }
    // A trailer named here lets check-in and landing match the slot by trailer id. Without one,
    // check-in relies on the reference, and landing takes the slot only around its own time.
    if (ctx.has("trailerId")) {
        auto trailer = own_record(ctx, "trailers", ctx.text("trailerId"));
        if (!trailer || !active_unless_false(trailer->fields)) {
            throw Refusal("NOT_FOUND", "The selected trailer was not found. Choose another trailer or none.");
        }
        f["trailerId"] = trailer->id;
        f["trailerUnitNumber"] = text_field(trailer->fields, "unitNumber");
    }
    check_free(ctx, door, starts, ends, {});

    f["organizationId"] = ctx.caller.org;
    f["yardId"] = text_field(door.fields, "yardId");
    f["positionId"] = door.id;
    f["positionName"] = text_field(door.fields, "name");
    f["startsAt"] = at_ms(starts);
    f["endsAt"] = at_ms(ends);
    f["direction"] = ctx.text("direction");
    f["carrierName"] = ctx.text("carrierName");
    f["reference"] = ctx.text("reference");
    // The starting point of next_status: check-in and no-show are accepted from this status alone.
    f["status"] = "booked";
    f["createdAt"] = Timestamp::from_us(ctx.now_us);
    f["createdBy"] = ctx.caller.uid;
    f["updatedAt"] = Timestamp::from_us(ctx.now_us);
    // The keys are built from `positionId`, `yardId`, `startsAt` and `status`, so this comes after
    // all four are set and before the put. With missing or stale keys, check_free would not find
    // this slot and could let another booking overlap it.
    dock::set_lookup_keys(slot);
    ctx.tx.put(slot);
    ctx.record_activity("DOCK_SLOT_BOOKED", slot_activity(slot));
    return slot_result(slot);
}

// Moves a booked or arrived slot to another door or time and leaves its status as it was. An
// arrived slot therefore stays arrived after the move.
boost::json::value change_dock_slot(CallContext& ctx) {
    Document slot = own_slot(ctx);
    if (!dock::next_status(text_field(slot.fields, "status"), dock::SlotEvent::Changed))
        refuse_status(slot, "moved");
    Document door = own_door(ctx, ctx.text("positionId"));
    // `yardId` is never rewritten below, so a door in another yard would leave the slot's yard and
    // door disagreeing.
    if (text_field(door.fields, "yardId") != text_field(slot.fields, "yardId")) {
        throw Refusal("FAILED_PRECONDITION",
                      door_label(door) +
                          " is in another yard. A slot moves only between the doors of "
                          "its own yard.");
    }
    const int64_t starts = input_ms(ctx, "startsAt");
    const int64_t ends = input_ms(ctx, "endsAt");
    const int64_t old_starts = dock::slot_ms(slot.fields, "startsAt");
    const int64_t old_ends = dock::slot_ms(slot.fields, "endsAt");
    const std::string old_door = text_field(slot.fields, "positionId");
    // Tested before check_times, so sending the same door and time gets this message even when the
    // slot has already ended.
    if (starts == old_starts && ends == old_ends && door.id == old_door) {
        throw Refusal("FAILED_PRECONDITION", "The slot already has that door and time.");
    }
    // Only the end must lie ahead. At 10:20 a slot from 10:00 to 11:00 can still be stretched to
    // 12:00, though its start has passed.
    check_times(ctx, starts, ends);
    // Passing the slot's own id allows a shift on the same door, such as from 10:00-11:00 to
    // 10:30-11:30, which overlaps its own stored time.
    check_free(ctx, door, starts, ends, slot.id);

    // Taken before the fields below are overwritten, since the door name is read straight from the
    // slot.
    Map activity{{"fromPositionId", old_door},
                 {"fromPositionName", text_field(slot.fields, "positionName")},
                 {"fromStartsAt", at_ms(old_starts)},
                 {"fromEndsAt", at_ms(old_ends)}};
    slot.fields["positionId"] = door.id;
    slot.fields["positionName"] = text_field(door.fields, "name");
    slot.fields["startsAt"] = at_ms(starts);
    slot.fields["endsAt"] = at_ms(ends);
    slot.fields["updatedAt"] = Timestamp::from_us(ctx.now_us);
    dock::set_lookup_keys(slot);
    ctx.tx.put(slot);
    activity["oldValues"] = Map{{"positionName", activity["fromPositionName"]},
                                {"startsAt", activity["fromStartsAt"]},
                                {"endsAt", activity["fromEndsAt"]}};
    // The slot's present values join the old ones. No name from slot_activity equals a `from...`
    // name or `oldValues`, so nothing gathered above is lost.
    for (auto& [name, value] : slot_activity(slot)) activity[name] = value;
    ctx.record_activity("DOCK_SLOT_CHANGED", std::move(activity));
    return slot_result(slot);
}

// The slot is kept, not removed. Its new status no longer holds the door, so the next check_free
// passes over it and the time can be booked again.
boost::json::value cancel_dock_slot(CallContext& ctx) {
    Document slot = own_slot(ctx);
    auto next = dock::next_status(text_field(slot.fields, "status"), dock::SlotEvent::Cancelled);
    if (!next) refuse_status(slot, "cancelled");
    slot.fields["status"] = *next;
    slot.fields["cancelledAt"] = Timestamp::from_us(ctx.now_us);
    slot.fields["updatedAt"] = Timestamp::from_us(ctx.now_us);
    dock::set_lookup_keys(slot);
    ctx.tx.put(slot);
    ctx.record_activity("DOCK_SLOT_CANCELLED", slot_activity(slot));
    return slot_result(slot);
}

// Two tests must pass: the status must be booked, and the start must be far enough in the past.
boost::json::value mark_dock_slot_no_show(CallContext& ctx) {
    Document slot = own_slot(ctx);
    auto next = dock::next_status(text_field(slot.fields, "status"), dock::SlotEvent::NoShow);
    if (!next) refuse_status(slot, "marked as a no-show");
    // The literal "booked" is sound because next_status accepts a no-show from that status only.
    // For a 10:00 start the call is refused up to and including 11:00:00.000 and accepted a
    // millisecond later.
    if (!dock::is_late("booked", dock::slot_ms(slot.fields, "startsAt"), ctx.now_us / 1000)) {
        throw Refusal("FAILED_PRECONDITION",
                      "A slot can be marked as a no-show once its start is more than an hour past.");
    }
    // From here the door's time is free, even the part of the slot that has not yet run.
    slot.fields["status"] = *next;
    slot.fields["noShowAt"] = Timestamp::from_us(ctx.now_us);
    slot.fields["updatedAt"] = Timestamp::from_us(ctx.now_us);
    dock::set_lookup_keys(slot);
    ctx.tx.put(slot);
    ctx.record_activity("DOCK_SLOT_NO_SHOW", slot_activity(slot));
    return slot_result(slot);
}

}  // namespace trellik::calls
