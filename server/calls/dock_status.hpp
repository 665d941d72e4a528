// How the gate and the moves carry a dock slot along, in the transaction of
// the call that moved the trailer:
// - on_trailer_checked_in: a check-in whose trailer or reference matches a
//   booked slot of the yard near its time marks it `arrived` (and names the
//   trailer on it); the slot's door is the door to suggest.
// - on_trailer_landed: the trailer landing on a dock marks that door's slot
//   `at_door`: the slot naming the trailer, else the slot running now that
//   names no trailer.
// - on_trailer_left_position: the trailer leaving a dock marks the slot it
//   stood there for `done`.
// Each is a no-op where no slot matches. They live in `dock::` beside the
// schedule's rules, apart from the other features' hooks of the same moves.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "calls/registry.hpp"

namespace trellik::dock {

std::optional<Document> on_trailer_checked_in(CallContext& ctx, const Document& trailer,
                                              std::string_view yard_id, std::string_view reference);
void on_trailer_landed(CallContext& ctx, const Document& trailer, const Document& position);
void on_trailer_left_position(CallContext& ctx, const Document& trailer, const Document& position);

// The slot's times in milliseconds (0 when missing).
int64_t slot_ms(const Map& fields, std::string_view name);

// The indexed lookup keys every write of a slot keeps: `doorDay` and
// `yardDay` ("<door or yard id>/<day since the epoch, UTC>" of its start)
// and, while it is at the door, `atDoorOf` (the door's id). With them a
// write reads the few slots near its time, never a door's whole history.
void set_lookup_keys(Document& slot);
// The slots of a door, or of a yard, that start in [from_ms, to_ms).
std::vector<Document> door_slots_starting(CallContext& ctx, std::string_view door_id, int64_t from_ms,
                                          int64_t to_ms);
std::vector<Document> yard_slots_starting(CallContext& ctx, std::string_view yard_id, int64_t from_ms,
                                          int64_t to_ms);

}  // namespace trellik::dock
