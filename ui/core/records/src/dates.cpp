// ISO-8601 reading and writing, the date normaliser and the expiry status.
// Calendar arithmetic uses 64-bit day counts (proleptic Gregorian calendar) so that any representable
// time point formats correctly, not only the years std::chrono::year can hold.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "date-internal.h"
#include "quorvel/core/row-mappers.h"

namespace quorvel::core {

namespace {

using std::int64_t;
// Every day is exactly this many milliseconds, because the arithmetic below has no leap seconds.
constexpr int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a civil date (valid input assumed).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Treats March as the first month, so that February and its leap day come last; January and
    // February count toward the previous year. Trace for 1970-01-01: y=1969, era 4, yoe 369, doy
    // 306, doe 135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2 ? 1 : 0;
    // Floor division for negative years: y=-1 gives era -1, not 0. Integer division alone would
    // give 0 here.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The day of the March-based year. (153*mp+2)/5 is the number of days before month mp,
    // counting from March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // Adds a leap day every 4 years and removes one every 100 years. yoe stays in 0-399, so the
    // 400-year leap day is covered by the era term.
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A calendar date with a 64-bit year so that any day count converts. month is 1-12 and day is
// 1-31.
struct Civil {
    int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of daysFromCivil. Shifts the epoch to 0000-03-01 and splits the count into 146097-day
// eras, using floor division as above so that negative counts work (z=-1 gives 1969-12-31).
Civil civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days that fall before doe to get the year of the era (0-399). The last term
    // keeps day 146096 in year 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Turns the March-based month back into 1-12. January and February belong to the following
    // civil year, hence the +1 added to the year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not. Also correct for negative years,
// because a multiple of 4 has remainder 0 whatever its sign.
bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be in 1-12. parseIsoDateTime checks the month before it calls this.
unsigned daysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// A cursor over the text being parsed.
class Reader {
  public:
    // Views the text without copying, so the text must outlive the Reader.
    explicit Reader(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }
    // Returns '\0' at the end, so digit and sign checks fail there without reading past the text.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    bool accept(char c) {
        // The atEnd test stops accept('\0') from succeeding at the end of the text.
        if (peek() != c || atEnd()) return false;
        ++m_pos;
        return true;
    }
    // Exactly `count` decimal digits.
    bool digits(int count, int64_t& out) {
        // Checks the remaining length first. On any failure neither the position nor `out`
        // changes.
        if (m_text.size() - m_pos < static_cast<size_t>(count)) return false;
        int64_t value = 0;
        for (int k = 0; k < count; ++k) {
            const char c = m_text[m_pos + k];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        m_pos += count;
        out = value;
        return true;
    }
    bool isDigit() const { return peek() >= '0' && peek() <= '9'; }
    // Advances without checking; every caller has just seen a character with peek.
    void skip() { ++m_pos; }

  private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// Only space, tab, newline and carriage return are removed.
std::string_view trimmed(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace

TimePoint currentTime() {
    // time_point_cast truncates toward zero, which equals a floor for any time after the epoch.
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::optional<TimePoint> parseIsoDateTime(std::string_view text) {
    // Whitespace around the text is ignored; whitespace inside it is not.
    Reader in(trimmed(text));

    // Year: four digits, or a sign and six digits (expanded years).
    int64_t year = 0;
    if (in.peek() == '+' || in.peek() == '-') {
        const bool negative = in.peek() == '-';
        in.skip();
        if (!in.digits(6, year)) return std::nullopt;
        if (negative && year == 0) return std::nullopt; // "-000000" is not a year
        if (negative) year = -year;
    } else if (!in.digits(4, year)) {
        return std::nullopt;
    }
    // Month and day default to 1, so "2025" reads as 2025-01-01 and "2025-03" as 2025-03-01.
    int64_t month = 1, day = 1;
    if (in.accept('-')) {
        if (!in.digits(2, month)) return std::nullopt;
        if (in.accept('-') && !in.digits(2, day)) return std::nullopt;
    }
    if (month < 1 || month > 12) return std::nullopt;
    // Rejects "2025-02-30" and "2023-02-29" but accepts "2024-02-29", because daysInMonth follows
    // the year's leap rule.
    if (day < 1 || day > daysInMonth(year, static_cast<unsigned>(month))) return std::nullopt;
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // A date-only text is midnight UTC: whole days times kMsPerDay.
    if (in.atEnd()) return TimePoint{std::chrono::milliseconds{days * kMsPerDay}};

    // Time of day.
    if (!in.accept('T') && !in.accept('t') && !in.accept(' ')) return std::nullopt;
    int64_t hour = 0, minute = 0, second = 0, millis = 0;
    // Hours and minutes are required; seconds and their fraction are optional.
    if (!in.digits(2, hour) || !in.accept(':') || !in.digits(2, minute)) return std::nullopt;
    if (in.accept(':')) {
        if (!in.digits(2, second)) return std::nullopt;
        // A comma also introduces the fraction, as ISO-8601 allows. At least one digit must follow
        // it.
        if (in.accept('.') || in.accept(',')) {
            if (!in.isDigit()) return std::nullopt;
            int taken = 0;
            while (in.isDigit()) {
                // Only the first three digits count. "30.1239" gives 123 ms, and the loop below
                // pads "30.5" to 500 ms.
                if (taken < 3) millis = millis * 10 + (in.peek() - '0');
                ++taken;
                in.skip();
            }
            for (; taken < 3; ++taken) millis *= 10;
        }
    }
    // Rejects hour 24 and a leap second 60; the minute and second ranges are only checked here,
    // after reading.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    // Zone: Z, an offset, or nothing (read as UTC, the convention of this application).
    int64_t offsetMinutes = 0;
    // Z means an offset of zero, so this branch has nothing to do.
    if (in.accept('Z') || in.accept('z')) {
    } else if (in.peek() == '+' || in.peek() == '-') {
        const bool negative = in.peek() == '-';
        in.skip();
        int64_t offsetHours = 0, offsetMins = 0;
        if (!in.digits(2, offsetHours)) return std::nullopt;
        if (in.accept(':')) {
            if (!in.digits(2, offsetMins)) return std::nullopt;
        } else if (!in.atEnd() && !in.digits(2, offsetMins)) {
            return std::nullopt;
        }
        if (offsetHours > 23 || offsetMins > 59) return std::nullopt;
        // The sign applies to the whole offset: "-03:30" gives -210 minutes.
        offsetMinutes = (offsetHours * 60 + offsetMins) * (negative ? -1 : 1);
    }
    // Any trailing text, including a second zone, makes the whole value unreadable.
    if (!in.atEnd()) return std::nullopt;

    // Subtracting the offset converts to UTC: "2025-03-31T10:20:30.123+01:00" becomes
    // 09:20:30.123Z.
    const int64_t ms = days * kMsPerDay + ((hour * 60 + minute - offsetMinutes) * 60 + second) * 1000 + millis;
    return TimePoint{std::chrono::milliseconds{ms}};
}

std::string formatIsoDateTime(TimePoint time) {
    const int64_t ms = time.time_since_epoch().count();
    int64_t days = ms / kMsPerDay;
    // C++ division truncates toward zero, so negative times need the correction below. For ms=-1,
    // days becomes -1 and msOfDay becomes 86399999, giving 1969-12-31T23:59:59.999Z.
    int64_t msOfDay = ms % kMsPerDay;
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    const Civil date = civilFromDays(days);
    char year[24];
    // Years 0-9999 use four digits; others get a sign and six digits, mirroring the expanded years
    // parseIsoDateTime accepts.
    if (date.year >= 0 && date.year <= 9999) {
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
    } else {
        std::snprintf(year, sizeof year, "%c%06lld", date.year < 0 ? '-' : '+',
                      static_cast<long long>(std::llabs(date.year)));
    }
    char out[64];
    std::snprintf(out, sizeof out, "%s-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", year, date.month, date.day,
                  static_cast<long long>(msOfDay / 3'600'000), static_cast<long long>(msOfDay / 60'000 % 60),
                  static_cast<long long>(msOfDay / 1000 % 60), static_cast<long long>(msOfDay % 1000));
    return out;
}

std::string formatDateOnly(TimePoint time) {
    std::string iso = formatIsoDateTime(time);
    // formatIsoDateTime always writes a 'T', so find never fails here; the date part is kept,
    // including any sign.
    iso.resize(iso.find('T'));
    return iso;
}

namespace detail {

std::optional<TimePoint> readDate(const nlohmann::json& value) {
    // Empty text fails the year digits and so gives nullopt.
    if (value.is_string()) return parseIsoDateTime(value.get_ref<const std::string&>());
    if (value.is_number()) {
        // The range a JavaScript Date can hold: a wider number is no date.
        constexpr double kLimit = 8.64e15;
        double ms = 0;
        if (value.is_number_integer()) {
            // Checks unsigned values before the signed read, so that a value above the int64 range
            // cannot wrap to a negative time.
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(kLimit))
                return std::nullopt;
            const auto whole = value.get<std::int64_t>();
            if (whole > static_cast<int64_t>(kLimit) || whole < -static_cast<int64_t>(kLimit))
                return std::nullopt;
            return TimePoint{std::chrono::milliseconds{whole}};
        }
        ms = value.get<double>();
        if (!std::isfinite(ms) || std::fabs(ms) > kLimit) return std::nullopt;
        // Truncates toward zero: 1.9 gives 1 ms and -1.9 gives -1 ms.
        return TimePoint{std::chrono::milliseconds{static_cast<int64_t>(std::trunc(ms))}};
    }
    return std::nullopt;
}

} // namespace detail

TimePoint normaliseDate(const nlohmann::json& value, TimePoint now) {
    // Null goes through readDate as well and gets nullopt, so it becomes the epoch like unreadable
    // text. Only booleans, objects and lists reach `now`.
    if (value.is_null() || value.is_string() || value.is_number())
        return detail::readDate(value).value_or(TimePoint{}); // empty, 0 and unreadable: the epoch
    return now;
}

TimePoint normaliseDate(const nlohmann::json& value) { return normaliseDate(value, currentTime()); }

ExpiryStatus expiryStatus(std::optional<TimePoint> expiry, TimePoint now) {
    if (!expiry) return ExpiryStatus::NoExpiry;
    // Flooring counts part days toward the past. An expiry 12 hours ago gives -1 (Expired), while
    // one 30 days and 23 hours ahead gives 30 (Expiring).
    const auto days = std::chrono::floor<std::chrono::days>(*expiry - now).count();
    if (days < 0) return ExpiryStatus::Expired;
    if (days <= 30) return ExpiryStatus::Expiring;
    return ExpiryStatus::Valid;
}

ExpiryStatus expiryStatus(std::optional<TimePoint> expiry) { return expiryStatus(expiry, currentTime()); }

} // namespace quorvel::core
