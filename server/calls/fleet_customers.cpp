// createCustomer and removeCustomer: the customer choices of the Customers
// tab. A customer is offered while `active` is exactly true; removal only
// withdraws it from the choices and keeps the record, so assignments,
// trailers and activity records that name it keep their name. Two offered
// customers never share a name (compared without case), since the choosers
// show nothing else to tell them apart; a removed customer's name may be
// used again.
#include "calls/fleet_records.hpp"
#include "calls/handlers.hpp"

namespace trellik::calls {

boost::json::value create_customer(CallContext& ctx) {
    std::string name = ctx.text("name");
    if (value_taken(ctx, "customers", "name", name, active_exactly_true)) {
        throw Refusal("ALREADY_EXISTS", "A customer named " + name + " already exists.");
    }
    Document customer;
    customer.collection = "customers";
    customer.id = CallContext::new_id();
    customer.fields = Map{{"organizationId", ctx.caller.org},
                          {"name", name},
                          {"active", true},
                          {"createdAt", Timestamp::from_us(ctx.now_us)},
                          {"createdBy", ctx.caller.uid}};
    ctx.tx.put(customer);
    ctx.record_activity(
        "CUSTOMER_ADDED",
        Map{{"customerId", customer.id}, {"customerName", name}, {"newValues", Map{{"name", name}}}});
    return boost::json::object{{"customerId", customer.id}, {"id", customer.id}};
}

boost::json::value remove_customer(CallContext& ctx) {
    auto customer = own_record(ctx, "customers", ctx.text("customerId"));
    if (!customer) throw Refusal("NOT_FOUND", "This customer was not found. Refresh Trellik and try again.");
    std::string name = text_field(customer->fields, "name");
    if (!active_exactly_true(customer->fields)) {
        throw Refusal("FAILED_PRECONDITION", (name.empty() ? std::string("This customer") : name) +
                                                 " was already removed from customer choices.");
    }
    customer->fields["active"] = false;
    customer->fields["removedAt"] = Timestamp::from_us(ctx.now_us);
    customer->fields["removedBy"] = ctx.caller.uid;
    ctx.tx.put(*customer);
    ctx.record_activity(
        "CUSTOMER_REMOVED",
        Map{{"customerId", customer->id}, {"customerName", name}, {"oldValues", Map{{"name", name}}}});
    return boost::json::object{{"customerId", customer->id}};
}

}  // namespace trellik::calls
