// Wall-clock time in microseconds and the RFC 3339 forms the SDK expects
// (UTC, always ending in "Z"). Tests move time forward with advance_clock().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trellik {

int64_t now_us();
inline int64_t now_seconds() { return now_us() / 1000000; }
void advance_clock(int64_t us);  // tests only: expire tokens and challenges

// "2024-01-01T00:00:00.000000Z"
std::string format_time_us(int64_t us);
// Fraction of 0, 3, 6 or 9 digits, as short as keeps the value exact.
std::string format_timestamp(int64_t seconds, int32_t nanos);
// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction]Z" with 0 to 9 fraction digits.
bool parse_timestamp(std::string_view text, int64_t& seconds, int32_t& nanos);

}  // namespace trellik
