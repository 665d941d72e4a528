// Visits (`yardVisits`): one stay of one trailer in one yard, from arrival to
// departure, kept by the callables that bring trailers in and take them out.
//
// Invariant, at every commit: an active trailer that is in the yard (not
// shipped out) and belongs to a yard has exactly one open visit (no
// `departedAt`), in that yard; a shipped-out or removed trailer has none.
// Each callable that can change whether or where a trailer is in a yard calls
// reconcile_visit with the trailer as it will be stored, in its own
// transaction, so the visit opens or closes with the change itself. An open
// visit also carries `openTrailerId` (the trailer's id, dropped on departure):
// the store finds a trailer's open visit through it and keeps at most one per
// trailer, whatever the timing of the writers.
#pragma once

#include <optional>
#include <string>

#include "calls/registry.hpp"
#include "store/store.hpp"

namespace trellik::calls {

// How a trailer came in (`arrivalKind`) and how it left (`departureKind`).
inline constexpr const char* kArrivedAtGate = "gate";
inline constexpr const char* kArrivedAdded = "added";
inline constexpr const char* kArrivedReturned = "returned";
inline constexpr const char* kArrivedTransferred = "transferred";
inline constexpr const char* kDepartedAtGate = "gate";
inline constexpr const char* kDepartedShipped = "shipped";
inline constexpr const char* kDepartedTransferred = "transferred";
inline constexpr const char* kDepartedRemoved = "removed";

// The trailer's open visit, if any.
std::optional<Document> open_visit(CallContext& ctx, std::string_view trailer_id);

// What a visit opened or closed by this call records beyond its kind: the
// gate's fields at arrival (carrierName, truckDriverName, tractorPlate,
// sealNumber, reference, inspection, inspectionNote, customerId,
// customerName) or at departure (departureCarrierName, departureDriverName,
// departureTractorPlate, departureSealNumber).
struct VisitChange {
    const char* arrival_kind = kArrivedAdded;
    const char* departure_kind = kDepartedShipped;
    Map arrival_fields = {};
    Map departure_fields = {};
};

// Brings the trailer's visits in line with `trailer` as the call stores it:
// closes an open visit of another yard (or of a trailer that left), and opens
// one in its yard when it is in the yard without one. Returns the trailer's
// open visit after the change, if any.
std::optional<Document> reconcile_visit(CallContext& ctx, const Document& trailer, const VisitChange& change);

// The two halves of reconcile_visit, for a caller that already knows the
// trailer's state (the gate): close `visit` as `change` says, or open and
// store a visit of `trailer` in `yard_id` with the arrival of `change`.
void close_visit(CallContext& ctx, Document& visit, const VisitChange& change);
Document open_new_visit(CallContext& ctx, const Document& trailer, const std::string& yard_id,
                        const VisitChange& change);

// Opens a visit for every in-yard trailer of every organization that has
// none (records from before visits were kept, or seeded by the command line),
// dated by the newest activity record that brought the trailer in, else
// `now_us`, and marked `arrivalEstimated`. With `once` (at start) it does so
// only the first time on a store, which it marks; `demo` runs it again for
// the trailers it seeds. Several instances starting together open each visit
// once (one serializable transaction, and the store keeps one open visit per
// trailer).
void open_missing_visits(Services& services, int64_t now_us, bool once = false);

}  // namespace trellik::calls
