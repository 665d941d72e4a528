/*
 * Answers a request for an organization's live changes, either with an ordinary JSON error or with
 * a response that carries a LiveStream. The method and the token are checked first, then the
 * caller's account, profile and device session from the store, and last the position asked for.
 * That position and the feed's current head decide the opening lines and the sequence number the
 * stream goes on from. A slot is reserved in the LiveFeed only after all this, so a refused
 * request never holds one.
 */
#include "live/live_endpoint.hpp"

#include <boost/json.hpp>

#include <charconv>

#include "auth/caller.hpp"
#include "live/live_feed.hpp"
#include "tools/clock.hpp"
#include "tools/encoding.hpp"

namespace trellik {
namespace {

HttpResponse live_error(int status, std::string_view message, std::string_view code) {
    boost::json::object error{{"code", status}, {"message", message}, {"status", code}};
    return HttpResponse{status,
                        "application/json; charset=utf-8",
                        {},
                        boost::json::serialize(boost::json::object{{"error", error}})};
}

}  // namespace

AfterParam parse_after(std::string_view query) {
    auto params = parse_query(query);
    auto it = params.find("after");
    if (it == params.end()) return {};
    const std::string& text = it->second;
    // Eighteen digits always fit an int64_t, whose largest value has nineteen, so the conversion
    // below cannot overflow. An empty value, a sign or a space is refused here, while a missing
    // parameter was accepted above.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return {false, std::nullopt};
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return {true, value};
}

HttpResponse handle_live_changes(Services& services, const HttpRequest& request) {
    if (request.method != "GET") return live_error(405, "Use GET for the change feed.", "INVALID_ARGUMENT");
    std::string_view token = bearer_token(request);
    auto claims = token.empty() ? std::nullopt : services.tokens->verify_id_token(token, now_seconds());
    if (!claims) return live_error(401, "Sign in to continue.", "UNAUTHENTICATED");
    AfterParam after = parse_after(target_query(request.target));

    auto tx = services.store->read();
    auto caller = resolve_caller(services, *tx, token);
    if (!caller) return live_error(401, "Sign in to continue.", "UNAUTHENTICATED");
    if (!caller->has_profile)
        return live_error(403, "Your account does not have a Trellik profile.", "PERMISSION_DENIED");
    if (!caller->device_session_open) {
        return live_error(403,
                          "Device access could not be verified. Open Trellik again on an approved device.",
                          "PERMISSION_DENIED");
    }
    // The value was parsed before the store was read, but a caller hears about a malformed one
    // only after passing the access checks.
    if (!after.ok)
        return live_error(400, "The change sequence number must be a decimal number.", "INVALID_ARGUMENT");
    int64_t head = tx->change_head(caller->org);
    if (after.value && *after.value > head) {
        return live_error(400, "The change sequence number is ahead of this organization's changes.",
                          "INVALID_ARGUMENT");
    }
    // Changes after `after` are all still kept unless the oldest kept one
    // lies beyond the next expected number.
    std::string first_lines = live_hello_line(head);
    int64_t from = head;
    if (after.value && *after.value < head) {
        // With a head of 50 and an `after` of 40, an oldest kept change of 41 or lower lets the
        // stream resume from 40. If it is 42, change 41 is gone, so a reset line follows the hello
        // and the stream starts from 50. The same happens when no change is kept at all.
        auto first = tx->first_kept_change(caller->org);
        if (!first || *first > *after.value + 1) {
            first_lines += live_reset_line(head);
        } else {
            from = *after.value;
        }
    }
    // The read ends here, because the stream can stay open for long and the feed opens its own
    // reads.
    tx.reset();

    LiveFeed& feed = *services.live;
    LiveListener listener{caller->org, caller->uid, caller->device_session, claims->expires_at};
    // Once granted, the slot is given back by the destructor of the LiveStream built below. The
    // two refusals took no slot and can simply return.
    switch (feed.reserve(listener)) {
        case LiveFeed::Reservation::Granted:
            break;
        case LiveFeed::Reservation::CallerAtLimit: {
            // One account's streams must not crowd out everyone else's.
            auto many =
                live_error(429, "This account has too many live connections open. Close one and try again.",
                           "RESOURCE_EXHAUSTED");
            many.headers.emplace_back("Retry-After", "15");
            return many;
        }
        case LiveFeed::Reservation::Full: {
            auto busy = live_error(503, "Too many live connections right now. Please try again shortly.",
                                   "UNAVAILABLE");
            busy.headers.emplace_back("Retry-After", "5");
            return busy;
        }
    }
    HttpResponse response{200, "application/x-ndjson; charset=utf-8", {{"Cache-Control", "no-store"}}, ""};
    response.stream = std::make_shared<LiveStream>(feed, std::move(listener), std::move(first_lines), from);
    return response;
}

}  // namespace trellik
