// The dock schedule's rules, apart from any record: slot times, overlap,
// lateness and how a slot's status moves on.
//
// A slot is [startsAt, endsAt) in milliseconds since the epoch: a slot that
// ends when the next starts does not overlap it. Times are on quarter hours
// of the epoch, which are quarter hours in every time zone in use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trellik::dock {

inline constexpr int64_t kMinuteMs = 60 * 1000;
inline constexpr int64_t kStepMs = 15 * kMinuteMs;
inline constexpr int64_t kShortestMs = kStepMs;
inline constexpr int64_t kLongestMs = 24 * 60 * kMinuteMs;
// A slot whose start passed this long ago without an arrival is late.
inline constexpr int64_t kLateAfterMs = 60 * kMinuteMs;
// How far ahead a slot may be booked.
inline constexpr int64_t kHorizonMs = int64_t(366) * 24 * 60 * kMinuteMs;
// How far from its slot a check-in or a landing still counts as that slot's.
inline constexpr int64_t kMatchWindowMs = 12 * 60 * kMinuteMs;

struct Span {
    int64_t starts_ms = 0;
    int64_t ends_ms = 0;
};

inline bool overlaps(Span a, Span b) { return a.starts_ms < b.ends_ms && b.starts_ms < a.ends_ms; }

// What is wrong with a slot from `starts` to `ends` booked at `now`, if
// anything, as the message the user reads.
inline std::optional<std::string> slot_time_problem(int64_t starts, int64_t ends, int64_t now) {
    // Beyond the year 5000, or before 1970: not a time anyone books.
    constexpr int64_t kLatestMs = int64_t(95617584000) * 1000;
    if (starts < 0 || ends < 0 || starts > kLatestMs || ends > kLatestMs)
        return "The slot's times are not valid.";
    if (ends <= starts) return "The slot must end after it starts.";
    if (starts % kStepMs != 0 || ends % kStepMs != 0)
        return "Slot times must be on the quarter hour (:00, :15, :30 or :45).";
    if (ends - starts < kShortestMs) return "A slot must be at least 15 minutes long.";
    if (ends - starts > kLongestMs) return "A slot can be at most 24 hours long.";
    if (ends <= now) return "That time has already passed. Choose a slot that has not ended.";
    if (starts > now + kHorizonMs) return "A slot can be booked at most a year ahead.";
    return std::nullopt;
}

// Whether a slot in this status holds its door's time: cancelled slots and
// no-shows give it back.
inline bool holds_door(std::string_view status) {
    return status == "booked" || status == "arrived" || status == "at_door" || status == "done";
}

inline bool is_late(std::string_view status, int64_t starts, int64_t now) {
    return status == "booked" && now > starts + kLateAfterMs;
}

enum class SlotEvent { CheckedIn, Landed, LeftDoor, Changed, Cancelled, NoShow };

// The status a slot takes on `event`, or nullopt when the event does not
// apply to a slot in `status`. A no-show also needs the slot to be late,
// which the clock decides (is_late).
inline std::optional<std::string> next_status(std::string_view status, SlotEvent event) {
    switch (event) {
        case SlotEvent::CheckedIn:
            if (status == "booked") return "arrived";
            break;
        case SlotEvent::Landed:
            if (status == "booked" || status == "arrived") return "at_door";
            break;
        case SlotEvent::LeftDoor:
            if (status == "at_door") return "done";
            break;
        case SlotEvent::Changed:
            if (status == "booked" || status == "arrived") return std::string(status);
            break;
        case SlotEvent::Cancelled:
            if (status == "booked" || status == "arrived") return "cancelled";
            break;
        case SlotEvent::NoShow:
            if (status == "booked") return "no_show";
            break;
    }
    return std::nullopt;
}

}  // namespace trellik::dock
