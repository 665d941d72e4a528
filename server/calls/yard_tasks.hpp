// Switcher tasks (`yardTasks`): the office asks for a trailer to be moved,
// a switcher takes the task, and the move itself closes it.
//
// A task is `open` until a switcher starts it (`started`), and ends `done`
// (the trailer landed on its target), `declined` (a switcher gave it back
// with a reason) or `cancelled` (by a manager, or because its trailer left
// the yard). A trailer has at most one open or started task at a time.
//
// The two rules below belong to every route that changes where a trailer
// stands, and run inside that route's transaction, so a move and the task it
// finishes commit together or not at all:
// - on_trailer_landed: after the trailer was put on `position` (a drag, a
//   card's move, the gate's check-in onto a spot). An open or started task of
//   the trailer whose target is that spot (for `pull_from_door`: any parking
//   spot) becomes `done`, with TASK_DONE recorded for the caller.
// - on_trailer_left_yard: after the trailer left its yard (shipped out,
//   transferred, removed, checked out at the gate). Its open and started
//   tasks become `cancelled`, with TASK_CANCELLED naming `reason`.
// A task whose target is taken by another trailer is left as it is: the page
// shows it as blocked until the spot is free again or the task is cancelled.
#pragma once

#include <string_view>

#include "calls/registry.hpp"

namespace trellik::calls {

void on_trailer_landed(CallContext& ctx, const Document& trailer, const Document& position);

// `reason`: "shipped_out", "transferred", "removed" or "checked_out".
void on_trailer_left_yard(CallContext& ctx, const Document& trailer, std::string_view reason);

}  // namespace trellik::calls
