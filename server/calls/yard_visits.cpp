// Visits kept by the trailer callables (see yard_visits.hpp), and the one
// start-up step that gives records from before visits their open visits.
#include "calls/yard_visits.hpp"

#include <iostream>
#include <map>
#include <variant>
#include <vector>

#include "calls/trailer_records.hpp"

namespace trellik::calls {
namespace {

// Keeps the record of a trailer's stay in step with where the trailer is. The callables go through
// reconcile_visit, or through its two halves, which close the visit that no longer fits and open
// one where it is lacking, all in the caller's transaction. The link between them is
// `openTrailerId`: it is set when a visit is built, used to find the open one, and erased on
// closing. The start-up step builds its visits the same way but takes the arrival time and kind
// from the activity log where it can.
constexpr const char* kVisitsOpenedKey = "yardVisitsOpened";

}  // namespace

// Changes the caller's `visit` in place as well as storing it. The departure fields are applied
// after the standard ones, so a key present in both takes the value from `change`.
void close_visit(CallContext& ctx, Document& visit, const VisitChange& change) {
    visit.fields["departedAt"] = Timestamp::from_us(ctx.now_us);
    visit.fields["departureKind"] = std::string(change.departure_kind);
    visit.fields["departedBy"] = ctx.caller.uid;
    visit.fields["departedByName"] = ctx.caller.display_name;
    for (const auto& [key, value] : change.departure_fields) visit.fields[key] = value;
    // Erasing the key is what makes the visit closed for open_visit and reconcile_visit, which
    // search by it and do not look at `departedAt`. If it stayed, the trailer could not get its
    // next visit.
    visit.fields.erase("openTrailerId");
    ctx.tx.put(visit);
}

namespace {

// Only builds the record; the caller has to put it, after adding its own fields. The gate's fields
// start out blank, so a visit opened without the gate has the same keys as one opened there.
Document new_visit(CallContext& ctx, const Document& trailer, const std::string& yard_id, const char* kind) {
    Document visit;
    visit.collection = "yardVisits";
    visit.id = CallContext::new_id();
    visit.fields = Map{{"organizationId", ctx.caller.org},
                       {"trailerId", trailer.id},
                       {"trailerUnitNumber", text_field(trailer.fields, "unitNumber")},
                       {"yardId", yard_id},
                       {"openTrailerId", trailer.id},
                       {"arrivedAt", Timestamp::from_us(ctx.now_us)},
                       {"arrivalKind", std::string(kind)},
                       {"arrivedBy", ctx.caller.uid},
                       {"arrivedByName", ctx.caller.display_name},
                       {"carrierName", ""},
                       {"truckDriverName", ""},
                       {"tractorPlate", ""},
                       {"sealNumber", ""},
                       {"reference", ""},
                       {"inspection", "not_checked"},
                       {"inspectionNote", ""},
                       {"customerId", text_field(trailer.fields, "currentCustomerId")},
                       {"customerName", text_field(trailer.fields, "currentCustomerName")},
                       {"loadStatus", text_field(trailer.fields, "loadStatus")},
                       {"departedAt", Null{}},
                       {"departureKind", Null{}}};
    return visit;
}

}  // namespace

std::optional<Document> open_visit(CallContext& ctx, std::string_view trailer_id) {
    auto open = ctx.tx.query_org_documents_where("yardVisits", ctx.caller.org, "openTrailerId", trailer_id);
    if (open.empty()) return std::nullopt;
    return std::move(open.front());
}

std::optional<Document> reconcile_visit(CallContext& ctx, const Document& trailer,
                                        const VisitChange& change) {
    // Stays empty for a trailer that is removed, shipped out or in no yard, and an empty yard
    // below means that no open visit may be kept.
    std::string yard;
    if (active_unless_false(trailer.fields) && !is_shipped_out(ctx, trailer))
        yard = trailer_yard_id(ctx, trailer);
    std::optional<Document> kept;
    for (auto& visit :
         ctx.tx.query_org_documents_where("yardVisits", ctx.caller.org, "openTrailerId", trailer.id)) {
        // The first open visit in the right yard is kept and any other is closed. On a transfer
        // from yard A to yard B, the visit in A is closed here and the one in B is opened after
        // the loop, so the trailer does not hold two open visits in between.
        if (!kept && !yard.empty() && text_field(visit.fields, "yardId") == yard) {
            kept = std::move(visit);
        } else {
            close_visit(ctx, visit, change);
        }
    }
    if (kept || yard.empty()) return kept;
    return open_new_visit(ctx, trailer, yard, change);
}

Document open_new_visit(CallContext& ctx, const Document& trailer, const std::string& yard_id,
                        const VisitChange& change) {
    Document visit = new_visit(ctx, trailer, yard_id, change.arrival_kind);
    // Laid over the defaults of new_visit before the put, so the gate's values replace the blanks
    // and the customer copied from the trailer.
    for (const auto& [key, value] : change.arrival_fields) visit.fields[key] = value;
    ctx.tx.put(visit);
    return visit;
}

namespace {

// The newest activity record of each trailer that brought it into a yard.
std::map<std::string, std::pair<Timestamp, const char*>> newest_arrivals(Tx& tx, std::string_view org) {
    std::map<std::string, std::pair<Timestamp, const char*>> out;
    for (const auto& log : tx.query_org_documents("auditLogs", org)) {
        const std::string action = text_field(log.fields, "action");
        // Actions that do not bring a trailer into a yard give nullptr and are skipped, as are
        // entries without a usable time.
        const char* kind = action == "TRAILER_CREATED"       ? kArrivedAdded
                           : action == "TRAILER_RETURNED"    ? kArrivedReturned
                           : action == "TRAILER_TRANSFERRED" ? kArrivedTransferred
                           : action == "TRAILER_CHECKED_IN"  ? kArrivedAtGate
                                                             : nullptr;
        if (!kind) continue;
        auto at = log.fields.find("occurredAt");
        if (at == log.fields.end()) continue;
        const Timestamp* time = std::get_if<Timestamp>(&at->second.v);
        if (!time) continue;
        // Compares nanoseconds only when the seconds are equal: 10 s 7 ns is later than 10 s 5 ns.
        // On an exact tie the entry read first stays.
        auto later = [](const Timestamp& a, const Timestamp& b) {
            return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanos > b.nanos;
        };
        auto [it, fresh] = out.try_emplace(text_field(log.fields, "trailerId"), *time, kind);
        if (!fresh && later(*time, it->second.first)) it->second = {*time, kind};
    }
    return out;
}

}  // namespace

void open_missing_visits(Services& services, int64_t now_us, bool once) {
    with_retries([&] {
        // A retry runs the whole body again with a new transaction, so the counter and the lists
        // are declared inside and start from nothing.
        auto tx = services.store->write();
        // Once every trailer of the store has its visit, the callables keep it so.
        if (once && tx->get_meta(kVisitsOpenedKey)) return;
        size_t opened = 0;
        for (const std::string& org : tx->organization_ids()) {
            // No user stands behind this step, so just the organization is set; the lookups and
            // the records built by new_visit need it.
            Caller caller;
            caller.org = org;
            CallContext ctx(services, *tx, caller, {}, now_us);
            std::vector<std::pair<Document, std::string>> missing;
            for (auto& trailer : tx->query_org_documents("trailers", org)) {
                if (!active_unless_false(trailer.fields) || is_shipped_out(ctx, trailer)) continue;
                std::string yard = trailer_yard_id(ctx, trailer);
                if (yard.empty() || open_visit(ctx, trailer.id)) continue;
                // The trailer is moved away only after its last use in the checks above.
                // Collecting first lets an organization with nothing missing skip reading its
                // activity log.
                missing.emplace_back(std::move(trailer), std::move(yard));
            }
            if (missing.empty()) continue;
            // Read only when needed: after the first start nothing is missing.
            auto arrivals = newest_arrivals(*tx, org);
            for (const auto& [trailer, yard] : missing) {
                auto arrival = arrivals.find(trailer.id);
                Document visit = new_visit(
                    ctx, trailer, yard, arrival == arrivals.end() ? kArrivedAdded : arrival->second.second);
                // Replaces the current time that new_visit put in. Without a matching log entry
                // that time stays and the kind is "added".
                if (arrival != arrivals.end()) visit.fields["arrivedAt"] = arrival->second.first;
                visit.fields["arrivalEstimated"] = true;
                tx->put(visit);
                ++opened;
            }
        }
        // Set in the same transaction as the visits, so a failed run leaves no mark behind. It is
        // also written when `once` is false, and a later start then skips the scan.
        tx->set_meta(kVisitsOpenedKey, "1");
        tx->commit();
        if (opened > 0) std::cerr << "opened " << opened << " yard visits for trailers already in yards\n";
    });
}

}  // namespace trellik::calls
