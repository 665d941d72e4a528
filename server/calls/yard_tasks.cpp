// createYardTask, startYardTask, declineYardTask and cancelYardTask, and the
// rules that close or cancel a task when its trailer moves (yard_tasks.hpp).
//
// Of several switchers starting one task at once exactly one wins: the start
// reads the task and writes it in the call's one write transaction, so the
// store orders the starts (SQLite's single writer; PostgreSQL's serializable
// transactions run a loser again, which then finds the task started).
#include "calls/yard_tasks.hpp"

#include "auth/roles.hpp"
#include "calls/handlers.hpp"
#include "calls/trailer_records.hpp"

namespace trellik::calls {
namespace {

// Moves a yard task through its life as a record whose `status` goes from open to started and ends
// as done, declined or cancelled. The four callables load or build the record, refuse whatever
// breaks a rule, then write the new state and an activity in the transaction of the call. The two
// trailer hooks take the other way in: they find the live tasks of a trailer that has just moved
// and close those the move settles. The shared state is the stored task itself, so the live test
// on `status` decides what can still change, and a task that has ended is not reopened here.
constexpr const char* kTaskNotFound = "This task was not found. Refresh Trellik and try again.";

// The two states a task can still leave. The limit of one task per trailer, the trailer hooks,
// declining and cancelling all rest on this test, so a new unfinished status has to be added here
// too.
bool is_live(const Document& task) {
    std::string status = text_field(task.fields, "status");
    return status == "open" || status == "started";
}

// Returns its own list of documents, so callers can change a task and put it back while looping
// over the result. The index finds tasks of any status; finished ones are dropped here.
std::vector<Document> live_tasks_of(CallContext& ctx, std::string_view trailer_id) {
    std::vector<Document> out;
    for (auto& task :
         ctx.tx.query_org_documents_where("yardTasks", ctx.caller.org, "trailerId", trailer_id)) {
        if (is_live(task)) out.push_back(std::move(task));
    }
    return out;
}

// Takes the first non-empty of name, displayName and email, and falls back to the id, so the label
// is empty only if the id is. A user with no name but an email is shown by the email.
std::string person_label(const Map& user, std::string_view uid) {
    for (const char* field : {"name", "displayName", "email"}) {
        std::string value = text_field(user, field);
        if (!value.empty()) return value;
    }
    return std::string(uid);
}

std::string caller_label(CallContext& ctx) {
    if (!ctx.caller.display_name.empty()) return ctx.caller.display_name;
    return ctx.caller.email.empty() ? ctx.caller.uid : ctx.caller.email;
}

std::string spot_label(const Document& position) {
    std::string name = text_field(position.fields, "name");
    return name.empty() ? std::string("That spot") : name;
}

// The activity fields that name the task, its trailer and its target.
Map task_activity(const Document& task) {
    // Reads the task as it stands in memory, so callers set their changes first. The yard and
    // target keys are left out when the task has none, as with `pull_from_door`, rather than
    // written as empty strings.
    Map out{{"taskId", task.id},
            {"taskKind", text_field(task.fields, "kind")},
            {"priority", text_field(task.fields, "priority")},
            {"trailerId", text_field(task.fields, "trailerId")},
            {"trailerUnitNumber", text_field(task.fields, "trailerUnitNumber")}};
    if (auto yard = text_field(task.fields, "yardId"); !yard.empty()) out["yardId"] = yard;
    if (auto to = text_field(task.fields, "toPositionId"); !to.empty()) {
        out["toPositionId"] = to;
        out["toPositionName"] = text_field(task.fields, "toPositionName");
    }
    return out;
}

Document own_task(CallContext& ctx) {
    auto task = own_record(ctx, "yardTasks", ctx.text("taskId"));
    if (!task) throw Refusal("NOT_FOUND", kTaskNotFound);
    return *task;
}

// Why a task that is no longer open or started cannot be acted on.
[[noreturn]] void refuse_closed(const Document& task) {
    std::string status = text_field(task.fields, "status");
    // A missing or unknown status falls through to "closed". A started task would too, which is
    // why start_yard_task deals with that case before it calls this.
    std::string what = status == "done"        ? "already done"
                       : status == "declined"  ? "declined"
                       : status == "cancelled" ? "cancelled"
                                               : "closed";
    throw Refusal("FAILED_PRECONDITION", "This task was " + what + ". Refresh Trellik to see the queue.");
}

}  // namespace

void on_trailer_landed(CallContext& ctx, const Document& trailer, const Document& position) {
    // Only live tasks are looked at, so a task that was declined earlier stays declined even if
    // the trailer later reaches its target. An open task can go straight to done, without anyone
    // having started it.
    for (auto& task : live_tasks_of(ctx, trailer.id)) {
        std::string kind = text_field(task.fields, "kind");
        // A pull has no stored target, so any position that is not a dock finishes it: moving from
        // one door to another leaves the task live, moving to a parking spot closes it. The other
        // kinds need the exact position id, so a trailer sent to p7 that lands on p8 keeps its
        // task.
        bool reached = kind == "pull_from_door" ? text_field(position.fields, "type") != "dock"
                                                : text_field(task.fields, "toPositionId") == position.id;
        if (!reached) continue;
        task.fields["status"] = "done";
        task.fields["doneAt"] = Timestamp::from_us(ctx.now_us);
        task.fields["doneByUserId"] = ctx.caller.uid;
        task.fields["doneByName"] = caller_label(ctx);
        // Kept apart from `toPositionId`, because a pull learns its spot only now and the task
        // should still show what was asked for.
        task.fields["doneAtPositionId"] = position.id;
        task.fields["doneAtPositionName"] = text_field(position.fields, "name");
        ctx.tx.put(task);
        Map activity = task_activity(task);
        // Set after task_activity, which gives no target for a pull. For the other kinds the id is
        // the same, and the name becomes the one the position carries at landing rather than the
        // one copied at creation.
        activity["toPositionId"] = position.id;
        activity["toPositionName"] = text_field(position.fields, "name");
        ctx.record_activity("TASK_DONE", std::move(activity));
    }
}

void on_trailer_left_yard(CallContext& ctx, const Document& trailer, std::string_view reason) {
    // Unlike a landing, leaving the yard makes no difference between kinds or targets: whatever is
    // still live is cancelled, since the trailer is no longer there to be moved.
    for (auto& task : live_tasks_of(ctx, trailer.id)) {
        task.fields["status"] = "cancelled";
        task.fields["cancelledAt"] = Timestamp::from_us(ctx.now_us);
        task.fields["cancelledByUserId"] = ctx.caller.uid;
        task.fields["cancelReason"] = std::string(reason);
        ctx.tx.put(task);
        Map activity = task_activity(task);
        activity["reason"] = std::string(reason);
        ctx.record_activity("TASK_CANCELLED", std::move(activity));
    }
}

boost::json::value create_yard_task(CallContext& ctx) {
    Document trailer = operated_trailer(ctx);
    const std::string label = unit_label(trailer);
    const std::string kind = ctx.text("kind");
    if (is_shipped_out(ctx, trailer)) {
        throw Refusal("FAILED_PRECONDITION",
                      label + " has left the yard. Return / Check In the trailer before requesting a move.");
    }
    const std::string yard_id = trailer_yard_id(ctx, trailer);
    if (yard_id.empty()) {
        throw Refusal("FAILED_PRECONDITION", label + " is not in a yard. Transfer it to a yard first.");
    }
    // The check and the put below share one transaction, which is what keeps the limit of one live
    // task. A done, declined or cancelled task does not block a new request.
    if (!live_tasks_of(ctx, trailer.id).empty()) {
        throw Refusal("FAILED_PRECONDITION",
                      label + " already has an open task. Cancel that task before requesting another.");
    }
    // May be empty for a trailer that is in the yard but on no known spot. That rules out a pull,
    // while a move is still allowed and simply stores no `from` fields.
    auto current = own_record(ctx, "yardPositions", text_field(trailer.fields, "positionId"));

    std::optional<Document> target;
    if (kind == "pull_from_door") {
        if (ctx.has("toPositionId")) {
            throw Refusal("INVALID_ARGUMENT",
                          "A pull from the door goes to any open parking spot: choose no target.");
        }
        if (!current || text_field(current->fields, "type") != "dock") {
            throw Refusal("FAILED_PRECONDITION", label + " is not at a dock door. Choose Move instead.");
        }
    } else {
        // Every kind but the pull needs a target in the trailer's own yard; only `spot_at_door`
        // also demands that it be a dock.
        if (!ctx.has("toPositionId")) throw Refusal("INVALID_ARGUMENT", "Choose the target spot on the map.");
        target = own_record(ctx, "yardPositions", ctx.text("toPositionId"));
        if (!target) {
            throw Refusal("NOT_FOUND",
                          "That position was not found. Refresh Trellik and choose another spot.");
        }
        if (text_field(target->fields, "yardId") != yard_id) {
            throw Refusal("FAILED_PRECONDITION", spot_label(*target) +
                                                     " is in another yard. Choose a spot in " +
                                                     yard_name_of(ctx, yard_id) + ".");
        }
        if (kind == "spot_at_door" && text_field(target->fields, "type") != "dock") {
            throw Refusal("INVALID_ARGUMENT",
                          spot_label(*target) + " is not a dock door. Choose a dock door.");
        }
        // Tested before the occupancy check, because the trailer's own spot can carry its mark and
        // would otherwise be refused as taken by someone else.
        if (current && current->id == target->id) {
            throw Refusal("FAILED_PRECONDITION", label + " is already on " + spot_label(*target) + ".");
        }
        // Holds only for the moment of the request. Nothing is reserved, so another trailer may
        // take the spot before the move is made.
        if (!text_field(target->fields, "occupiedByTrailerId").empty()) {
            throw Refusal("ALREADY_EXISTS", spot_label(*target) + " is already taken. Choose an open spot.");
        }
    }

    std::optional<Document> switcher;
    if (ctx.has("assignedToUserId")) {
        switcher = own_record(ctx, "users", ctx.text("assignedToUserId"));
        // A missing user, an inactive one and one whose role may not operate trailers get the same
        // refusal, so a task cannot be assigned to someone who was unable to carry it out at this
        // point.
        if (!switcher || !active_unless_false(switcher->fields) ||
            !has_capability(normalize_role(text_field(switcher->fields, "role")),
                            Capability::CanOperateTrailers)) {
            throw Refusal("NOT_FOUND",
                          "The selected switcher is no longer available. Choose another switcher or none.");
        }
    }

    Document task;
    task.collection = "yardTasks";
    task.id = CallContext::new_id();
    task.fields = Map{{"organizationId", ctx.caller.org},
                      {"kind", kind},
                      {"trailerId", trailer.id},
                      {"trailerUnitNumber", text_field(trailer.fields, "unitNumber")},
                      {"yardId", yard_id},
                      {"priority", ctx.text("priority")},
                      {"status", "open"},
                      {"note", ctx.text("note")},
                      {"createdAt", Timestamp::from_us(ctx.now_us)},
                      {"createdByUserId", ctx.caller.uid},
                      {"createdByName", caller_label(ctx)}};
    // Names are copied beside the ids, so the task keeps reading as it did when requested, even if
    // a position or person is renamed later.
    if (current) {
        task.fields["fromPositionId"] = current->id;
        task.fields["fromPositionName"] = text_field(current->fields, "name");
    }
    if (target) {
        task.fields["toPositionId"] = target->id;
        task.fields["toPositionName"] = text_field(target->fields, "name");
    }
    if (switcher) {
        task.fields["assignedToUserId"] = switcher->id;
        task.fields["assignedToName"] = person_label(switcher->fields, switcher->id);
    }
    ctx.tx.put(task);
    Map activity = task_activity(task);
    // task_activity does not carry the assignee, so the creation entry adds it.
    if (switcher) activity["assignedToName"] = text_field(task.fields, "assignedToName");
    ctx.record_activity("TASK_CREATED", std::move(activity));
    return boost::json::object{{"taskId", task.id}};
}

boost::json::value start_yard_task(CallContext& ctx) {
    Document task = own_task(ctx);
    std::string status = text_field(task.fields, "status");
    // Handled ahead of refuse_closed so that the one who lost the race learns who has the task,
    // and a repeated start by the same user says "you".
    if (status == "started") {
        std::string by = text_field(task.fields, "startedByUserId") == ctx.caller.uid
                             ? std::string("you")
                             : text_field(task.fields, "startedByName");
        throw Refusal("FAILED_PRECONDITION", "This task was already started by " + by + ".");
    }
    if (status != "open") refuse_closed(task);
    std::string assignee = text_field(task.fields, "assignedToUserId");
    // An unassigned task may be started by any caller who gets this far, an assigned one by its
    // assignee or an admin. An admin's start leaves the assignment as it is, so assignee and
    // starter can differ.
    if (!assignee.empty() && assignee != ctx.caller.uid && ctx.caller.normalized_role != "admin") {
        throw Refusal("PERMISSION_DENIED",
                      "This task is for " + text_field(task.fields, "assignedToName") + ".");
    }
    task.fields["status"] = "started";
    task.fields["startedAt"] = Timestamp::from_us(ctx.now_us);
    task.fields["startedByUserId"] = ctx.caller.uid;
    task.fields["startedByName"] = caller_label(ctx);
    ctx.tx.put(task);
    ctx.record_activity("TASK_STARTED", task_activity(task));
    return boost::json::object{{"taskId", task.id}};
}

boost::json::value decline_yard_task(CallContext& ctx) {
    Document task = own_task(ctx);
    std::string status = text_field(task.fields, "status");
    if (!is_live(task)) refuse_closed(task);
    const bool admin = ctx.caller.normalized_role == "admin";
    // Once started, the task belongs to its starter, not its assignee. If it was assigned to A and
    // an admin B started it, A is refused here while B can give it back.
    if (status == "started" && text_field(task.fields, "startedByUserId") != ctx.caller.uid && !admin) {
        throw Refusal("PERMISSION_DENIED",
                      "This task was started by " + text_field(task.fields, "startedByName") + ".");
    }
    std::string assignee = text_field(task.fields, "assignedToUserId");
    // Before the start the assignee decides instead; with no assignee the task can be declined by
    // any caller who reaches this line.
    if (status == "open" && !assignee.empty() && assignee != ctx.caller.uid && !admin) {
        throw Refusal("PERMISSION_DENIED",
                      "This task is for " + text_field(task.fields, "assignedToName") + ".");
    }
    // Declining ends the task rather than returning it to the queue. The trailer then has no live
    // task, so a new one can be requested.
    task.fields["status"] = "declined";
    task.fields["declinedAt"] = Timestamp::from_us(ctx.now_us);
    task.fields["declinedByUserId"] = ctx.caller.uid;
    task.fields["declinedByName"] = caller_label(ctx);
    task.fields["declineReason"] = ctx.text("reason");
    ctx.tx.put(task);
    Map activity = task_activity(task);
    activity["reason"] = ctx.text("reason");
    ctx.record_activity("TASK_DECLINED", std::move(activity));
    return boost::json::object{{"taskId", task.id}};
}

boost::json::value cancel_yard_task(CallContext& ctx) {
    Document task = own_task(ctx);
    // Started tasks can be cancelled as well as open ones, and their start fields stay on the
    // record.
    if (!is_live(task)) refuse_closed(task);
    task.fields["status"] = "cancelled";
    task.fields["cancelledAt"] = Timestamp::from_us(ctx.now_us);
    task.fields["cancelledByUserId"] = ctx.caller.uid;
    // This fixed reason tells a cancellation by a person from one made by on_trailer_left_yard,
    // which stores how the trailer left.
    task.fields["cancelReason"] = "cancelled";
    ctx.tx.put(task);
    Map activity = task_activity(task);
    activity["reason"] = "cancelled";
    ctx.record_activity("TASK_CANCELLED", std::move(activity));
    return boost::json::object{{"taskId", task.id}};
}

}  // namespace trellik::calls
