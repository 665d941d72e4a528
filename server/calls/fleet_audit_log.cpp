// deleteAuditLog and getDeletedAuditLogs: the system owner's deletion of
// single activity records and the archive they go to.
//
// Deleting moves the record: it leaves `auditLogs` and a copy of every field
// it had, plus who deleted it and when (`deletedAtMillis`, milliseconds since
// the epoch), goes into the archive collection `deletedAuditLogs`. The
// document reads never serve that collection; only getDeletedAuditLogs
// returns it, to the system owner. The archive entry is itself the trace of
// the deletion, so deleting writes no further activity record (one would only
// add a record that could be deleted in turn).
#include <algorithm>

#include "calls/fleet_records.hpp"
#include "calls/handlers.hpp"

namespace trellik::calls {
namespace {

constexpr std::string_view kArchive = "deletedAuditLogs";

int64_t deleted_at(const Document& entry) {
    auto it = entry.fields.find("deletedAtMillis");
    const int64_t* millis = it == entry.fields.end() ? nullptr : std::get_if<int64_t>(&it->second.v);
    return millis ? *millis : 0;
}

}  // namespace

boost::json::value delete_audit_log(CallContext& ctx) {
    std::string id = ctx.text("auditLogId");
    auto record = own_record(ctx, "auditLogs", id);
    if (!record) {
        if (!ctx.tx.query_org_documents_where(kArchive, ctx.caller.org, "originalAuditLogId", id).empty()) {
            throw Refusal("FAILED_PRECONDITION", "This activity record has already been deleted.");
        }
        throw Refusal("NOT_FOUND",
                      "This activity record was not found. Refresh the Activity Log and try again.");
    }
    Document entry;
    entry.collection = std::string(kArchive);
    entry.id = CallContext::new_id();
    entry.fields = record->fields;
    entry.fields["originalAuditLogId"] = record->id;
    entry.fields["deletedAtMillis"] = ctx.now_us / 1000;
    entry.fields["deletedByUserId"] = ctx.caller.uid;
    entry.fields["deletedByDisplayName"] = ctx.caller.display_name;
    entry.fields["deletedByEmail"] = ctx.caller.email;
    entry.fields["deletedByRole"] = ctx.caller.role;
    ctx.tx.put(entry);
    ctx.tx.remove("auditLogs", record->id);
    return boost::json::object{{"id", entry.id}, {"originalAuditLogId", record->id}};
}

// Newest deletion first; the page shows the list in the order given.
boost::json::value get_deleted_audit_logs(CallContext& ctx) {
    auto entries = ctx.tx.query_org_documents(kArchive, ctx.caller.org);
    std::sort(entries.begin(), entries.end(), [](const Document& a, const Document& b) {
        if (deleted_at(a) != deleted_at(b)) return deleted_at(a) > deleted_at(b);
        return a.create_us > b.create_us;
    });
    boost::json::array logs;
    for (const auto& entry : entries) {
        boost::json::value log = to_plain_json(Value(entry.fields));
        log.as_object()["id"] = entry.id;
        logs.push_back(std::move(log));
    }
    return boost::json::object{{"logs", std::move(logs)}};
}

}  // namespace trellik::calls
