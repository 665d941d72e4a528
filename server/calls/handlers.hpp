// Handlers of the callables, one family per file.
#pragma once

#include "calls/registry.hpp"

namespace trellik::calls {

// storage_claims.cpp
boost::json::value sync_storage_claims(CallContext& ctx);
// yard_create.cpp
boost::json::value create_yard(CallContext& ctx);
// device_enrollment.cpp
boost::json::value enrollment_session(CallContext& ctx);
boost::json::value get_device_enrollment(CallContext& ctx);
boost::json::value request_device_enrollment(CallContext& ctx);
boost::json::value list_device_enrollments(CallContext& ctx);
boost::json::value decide_device_enrollment(CallContext& ctx);
// device_session.cpp
boost::json::value device_session_challenge(CallContext& ctx);
boost::json::value open_device_session(CallContext& ctx);
boost::json::value device_session_status(CallContext& ctx);
// fleet_trailers.cpp, fleet_customers.cpp, fleet_audit_log.cpp
boost::json::value create_trailer(CallContext& ctx);
// Frees each spot that names the trailer as occupant, then falls back to the trailer's own
// positionId if the query did not return that spot. The spot's yard, when it has one, replaces the
// trailer's yardId. If open assignments A and B have customers c1 and c2 and activeAssignmentId is
// B, the activity record names c2 whichever is read first.
boost::json::value remove_trailer(CallContext& ctx);
// The name check runs before the put and folds case and outer white space, so "ACME" is refused
// while "Acme" is offered. The new id is returned as both customerId and id.
boost::json::value create_customer(CallContext& ctx);
// A customer without an `active` field is refused as already removed, whereas remove_trailer
// treats such a trailer as still active.
boost::json::value remove_customer(CallContext& ctx);
boost::json::value delete_audit_log(CallContext& ctx);
boost::json::value get_deleted_audit_logs(CallContext& ctx);
// trailer_assignment.cpp, trailer_status.cpp, trailer_transfer.cpp, trailer_move.cpp
boost::json::value assign_trailer(CallContext& ctx);
boost::json::value ship_trailer(CallContext& ctx);
boost::json::value return_trailer(CallContext& ctx);
boost::json::value change_trailer_load_status(CallContext& ctx);
boost::json::value mark_trailer_available(CallContext& ctx);
boost::json::value update_trailer_notes(CallContext& ctx);
boost::json::value transfer_trailer(CallContext& ctx);
boost::json::value move_trailer(CallContext& ctx);
// yard_tasks.cpp (the landing and leaving rules: yard_tasks.hpp)
boost::json::value create_yard_task(CallContext& ctx);
boost::json::value start_yard_task(CallContext& ctx);
boost::json::value decline_yard_task(CallContext& ctx);
boost::json::value cancel_yard_task(CallContext& ctx);
// gate_check.cpp
boost::json::value check_in_trailer(CallContext& ctx);
// A trailer that still has a positionId counts as present even if its assignment has shipped.
// Seals are compared exactly: arrival "A1" against an empty or "a1" departure seal needs
// confirmation, but with no recorded arrival seal nothing is compared.
boost::json::value check_out_trailer(CallContext& ctx);
// dwell_terms.cpp
boost::json::value set_yard_dwell_limits(CallContext& ctx);
boost::json::value set_customer_terms(CallContext& ctx);
// yard_layout_save.cpp, yard_position_edit.cpp, yard_position_rows.cpp
boost::json::value save_yard_layout(CallContext& ctx);
boost::json::value create_yard_position(CallContext& ctx);
boost::json::value rename_yard_position(CallContext& ctx);
boost::json::value change_yard_position_type(CallContext& ctx);
boost::json::value delete_yard_position(CallContext& ctx);
boost::json::value group_yard_positions_into_row(CallContext& ctx);
boost::json::value remove_yard_position_from_row(CallContext& ctx);
// user_accounts.cpp, user_password.cpp
boost::json::value list_users(CallContext& ctx);
boost::json::value add_user(CallContext& ctx);
boost::json::value change_user_role(CallContext& ctx);
boost::json::value disable_user(CallContext& ctx);
boost::json::value enable_user(CallContext& ctx);
boost::json::value reset_user_password(CallContext& ctx);
boost::json::value change_my_password(CallContext& ctx);
// Takes a PrepareContext because it fills the `prepare` slot of a CallableDef, not `handler`; it
// has no ctx.tx to read or write through.
boost::json::value prepare_password_change(const PrepareContext& p);
// dock_schedule.cpp
boost::json::value book_dock_slot(CallContext& ctx);
boost::json::value change_dock_slot(CallContext& ctx);
boost::json::value cancel_dock_slot(CallContext& ctx);
boost::json::value mark_dock_slot_no_show(CallContext& ctx);

}  // namespace trellik::calls
