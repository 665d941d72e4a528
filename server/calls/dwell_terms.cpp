// setYardDwellLimits and setCustomerTerms: how long a trailer may stand in a
// yard before it is flagged, and what a customer owes for holding one past
// its free time. Rates are kept as a number with at most two decimals and as
// whole cents, so that the amounts the page and the reports compute never
// drift.
#include <cmath>

#include "calls/fleet_records.hpp"
#include "calls/handlers.hpp"
#include "calls/yard_layout_records.hpp"

namespace trellik::calls {

namespace {

constexpr int64_t kMaxHours = 8760;
constexpr int64_t kDefaultWarnHours = 48;
constexpr int64_t kDefaultAlertHours = 96;
// A daily rate above a million is a typing mistake, not a rate.
constexpr double kMaxRate = 1000000;

int64_t hours_in(CallContext& ctx, std::string_view name, int64_t lowest, const std::string& label) {
    int64_t hours = ctx.input.at(name).as_int64();
    if (hours < lowest || hours > kMaxHours) {
        throw Refusal("INVALID_ARGUMENT", label + " must be a whole number of hours from " +
                                              std::to_string(lowest) + " to " + std::to_string(kMaxHours) +
                                              ".");
    }
    return hours;
}

int64_t stored_hours(const Map& fields, std::string_view name, int64_t fallback) {
    auto it = fields.find(std::string(name));
    if (it == fields.end()) return fallback;
    if (auto n = std::get_if<int64_t>(&it->second.v)) return *n;
    return fallback;
}

}  // namespace

boost::json::value set_yard_dwell_limits(CallContext& ctx) {
    Document yard = own_active_yard(ctx, ctx.text("yardId"));
    const int64_t warn = hours_in(ctx, "dwellWarnHours", 1, "Warning limit");
    const int64_t alert = hours_in(ctx, "dwellAlertHours", 1, "Alert limit");
    if (warn >= alert)
        throw Refusal("INVALID_ARGUMENT", "The warning limit must be less than the alert limit.");
    const int64_t old_warn = stored_hours(yard.fields, "dwellWarnHours", kDefaultWarnHours);
    const int64_t old_alert = stored_hours(yard.fields, "dwellAlertHours", kDefaultAlertHours);
    yard.fields["dwellWarnHours"] = warn;
    yard.fields["dwellAlertHours"] = alert;
    ctx.tx.put(yard);
    ctx.record_activity("YARD_DWELL_LIMITS_UPDATED",
                        Map{{"yardId", yard.id},
                            {"yardName", text_field(yard.fields, "name")},
                            {"oldValues", Map{{"dwellWarnHours", old_warn}, {"dwellAlertHours", old_alert}}},
                            {"newValues", Map{{"dwellWarnHours", warn},
                                              {"dwellAlertHours", alert},
                                              {"yardName", text_field(yard.fields, "name")}}}});
    return boost::json::object{{"yardId", yard.id}, {"dwellWarnHours", warn}, {"dwellAlertHours", alert}};
}

boost::json::value set_customer_terms(CallContext& ctx) {
    auto customer = own_record(ctx, "customers", ctx.text("customerId"));
    if (!customer) throw Refusal("NOT_FOUND", "This customer was not found. Refresh Trellik and try again.");
    const int64_t free_hours = hours_in(ctx, "freeTimeHours", 0, "Free time");
    const double rate = ctx.input.at("detentionRatePerDay").as_double();
    if (!std::isfinite(rate) || rate < 0) throw Refusal("INVALID_ARGUMENT", "Daily rate must be 0 or more.");
    if (rate > kMaxRate) throw Refusal("INVALID_ARGUMENT", "Daily rate must be at most 1000000.");
    const double hundredths = rate * 100;
    const double cents = std::round(hundredths);
    // 0.1 * 100 is 10.000000000000002: near a whole cent is a whole cent; 0.125 is not.
    if (std::abs(hundredths - cents) > 1e-6) {
        throw Refusal("INVALID_ARGUMENT", "Daily rate can have at most two decimals.");
    }
    const auto rate_cents = int64_t(cents);
    Map old_values{{"freeTimeHours", stored_hours(customer->fields, "freeTimeHours", 0)},
                   {"detentionRateCents", stored_hours(customer->fields, "detentionRateCents", 0)}};
    customer->fields["freeTimeHours"] = free_hours;
    customer->fields["detentionRatePerDay"] = double(rate_cents) / 100;
    customer->fields["detentionRateCents"] = rate_cents;
    ctx.tx.put(*customer);
    ctx.record_activity(
        "CUSTOMER_TERMS_UPDATED",
        Map{{"customerId", customer->id},
            {"customerName", text_field(customer->fields, "name")},
            {"oldValues", std::move(old_values)},
            {"newValues", Map{{"freeTimeHours", free_hours}, {"detentionRateCents", rate_cents}}}});
    return boost::json::object{
        {"customerId", customer->id}, {"freeTimeHours", free_hours}, {"detentionRateCents", rate_cents}};
}

}  // namespace trellik::calls
