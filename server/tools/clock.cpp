// Clock and RFC 3339 formatting, using the civil-from-days algorithm so no
// time zone database or locale is involved.
#include "tools/clock.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace trellik {
namespace {

// Turns the system clock into microseconds since 1970 and converts between such counts and UTC
// text with integer arithmetic alone. Both public formatters split off the fraction and leave
// whole seconds to format_seconds, which takes its date from civil_from_days; parse_timestamp goes
// back through days_from_civil. The one shared state is this atomic offset: advance_clock adds to
// it and now_us reads it, so one thread may move time while others ask for it.
std::atomic<int64_t> g_skew_us{0};

// Years here start on 1 March, which puts the leap day last, and are grouped in eras of 400 years,
// 146097 days each. Day 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence 1
// January of 1969 + 1 = 1970.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// The same steps backwards: 1970-01-01 counts as year 1969, doy 306, doe 135080, and gives 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

std::string format_seconds(int64_t seconds) {
    // Floor division and its remainder, written so that no value of `seconds` overflows.
    int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
    int64_t rest = seconds % 86400 + (seconds % 86400 < 0 ? 86400 : 0);
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[72];  // room for any int64 year, so the text is never cut
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return buf;
}

}  // namespace

int64_t now_us() {
    auto t = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(t).count() + g_skew_us.load();
}

void advance_clock(int64_t us) { g_skew_us += us; }

std::string format_time_us(int64_t us) {
    // Rounds down, so the fraction stays positive before 1970: -1 gives second -1 and 999999
    // micros, printed as 1969-12-31T23:59:59.999999Z.
    int64_t seconds = us / 1000000 - (us % 1000000 < 0 ? 1 : 0);
    int64_t micros = us % 1000000 + (us % 1000000 < 0 ? 1000000 : 0);
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06lldZ", static_cast<long long>(micros));
    return format_seconds(seconds) + frac;
}

std::string format_timestamp(int64_t seconds, int32_t nanos) {
    char frac[16] = "";
    if (nanos % 1000000 == 0) {
        std::snprintf(frac, sizeof frac, ".%03d", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
        std::snprintf(frac, sizeof frac, ".%06d", nanos / 1000);
    } else {
        std::snprintf(frac, sizeof frac, ".%09d", nanos);
    }
    return format_seconds(seconds) + frac + "Z";
}

bool parse_timestamp(std::string_view t, int64_t& seconds, int32_t& nanos) {
    auto digits = [&](size_t pos, size_t n, int& out) {
        if (pos + n > t.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    // The shortest form has 20 characters, so after the size test the fixed positions up to t[19]
    // can be read.
    if (t.size() < 20 || !digits(0, 4, y) || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' ||
        !digits(8, 2, d) || t[10] != 'T' || !digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) ||
        t[16] != ':' || !digits(17, 2, s)) {
        return false;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
    size_t pos = 19;
    nanos = 0;
    if (t[pos] == '.') {
        ++pos;
        size_t count = 0;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            // A tenth digit is refused, which also keeps nanos within int32_t.
            if (++count > 9) return false;
            nanos = nanos * 10 + (t[pos] - '0');
            ++pos;
        }
        if (count == 0) return false;
        // Scales to nine digits: ".5" reads as 5 and becomes 500000000.
        for (size_t i = count; i < 9; ++i) nanos *= 10;
    }
    // Exactly one character may be left, the "Z". Until here only nanos has been written; seconds
    // changes on success alone.
    if (pos + 1 != t.size() || t[pos] != 'Z') return false;
    seconds =
        days_from_civil(y, unsigned(mo), unsigned(d)) * 86400 + int64_t{h} * 3600 + int64_t{mi} * 60 + s;
    return true;
}

}  // namespace trellik
