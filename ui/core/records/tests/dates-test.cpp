/*
 * Pins down the date rules the row mappers rely on: which ISO-8601 texts parseIsoDateTime accepts
 * or rejects, how formatIsoDateTime writes a UTC text with milliseconds, how formatDateOnly takes
 * the UTC day, how normaliseDate turns any JSON value into a time, and how expiryStatus buckets an
 * expiry against a given now. Each test passes its own now instead of reading a clock, so the
 * expected values are fixed.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quorvel/core/row-mappers.h"

using namespace quorvel::core;
using nlohmann::json;

namespace {

// Shorthand for expected times; value() fails if the text does not parse, so it is only fed texts
// that parse.
TimePoint at(const char* iso) { return parseIsoDateTime(iso).value(); }

TEST(IsoDates, readsTheFormsTheBackendSends) {
    struct Case {
        const char* text;
        const char* utc;
    };
    // Each expected text is the canonical UTC form with a Z and exactly three fraction digits, so
    // extra digits drop, short fractions pad, and a missing time, seconds or day fill with zeros
    // or the first of the month; 01:30 at +02:00 becomes 23:30 the day before.
    const Case cases[] = {
        {"2025-03-31", "2025-03-31T00:00:00.000Z"},
        {"2025-03-31T10:20:30Z", "2025-03-31T10:20:30.000Z"},
        {"2025-03-31T10:20:30.123Z", "2025-03-31T10:20:30.123Z"},
        {"2025-03-31T10:20:30.123456+00:00", "2025-03-31T10:20:30.123Z"}, // truncated, not rounded
        {"2025-03-31T10:20:30.9999999Z", "2025-03-31T10:20:30.999Z"},
        {"2025-03-31T10:20:30.5Z", "2025-03-31T10:20:30.500Z"},
        {"2025-03-31 10:20:30.12+00", "2025-03-31T10:20:30.120Z"},
        {"2025-03-31T01:30:00+02:00", "2025-03-30T23:30:00.000Z"}, // offset crosses a day
        {"2025-03-31T23:30:00-0130", "2025-04-01T01:00:00.000Z"},
        {"2025-03-31T10:20", "2025-03-31T10:20:00.000Z"},
        {"2025-03-31T10:20:30", "2025-03-31T10:20:30.000Z"}, // no zone: UTC
        {"2024-02-29", "2024-02-29T00:00:00.000Z"},
        {"2025-03", "2025-03-01T00:00:00.000Z"},
        {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
        {" 2025-03-31 ", "2025-03-31T00:00:00.000Z"},
        {"+010000-01-01T00:00:00.000Z", "+010000-01-01T00:00:00.000Z"},
    };
    for (const Case& c : cases) {
        const auto parsed = parseIsoDateTime(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(formatIsoDateTime(*parsed), c.utc) << c.text;
    }
}

TEST(IsoDates, rejectsTextThatIsNoDate) {
    // Rejects a one-digit month, days past a month's end outside a leap year, hour 24, minute 60,
    // second 61, a bare dot, a one-digit offset, offset hour 25, a dangling T, a zone after a bare
    // date, trailing text, another day order, raw milliseconds and a negative year zero.
    for (const char* text : {"", "hello", "2025-3-31", "2025-02-29", "2025-02-30", "2025-13-01", "2025-00-10",
                             "2025-03-31T24:00:00Z", "2025-03-31T10:60Z", "2025-03-31T10:20:61Z",
                             "2025-03-31T10:20:30.Z", "2025-03-31T10:20:30+2", "2025-03-31T10:20:30+25:00",
                             "2025-03-31T", "2025-03-31Z", "2025-03-31T10:20:30Zjunk", "31/03/2025",
                             "1711843200000", "-000000-01-01"}) {
        EXPECT_FALSE(parseIsoDateTime(text)) << text;
    }
}

TEST(IsoDates, formatAndParseRoundTripAcrossTheEpoch) {
    // The -1 ms case only round-trips if the formatter steps back into the previous second and
    // day.
    for (std::int64_t ms : {0LL, 1LL, -1LL, 1743379200000LL, 1743416430123LL, -86400001LL, 253402300799999LL}) {
        const TimePoint t{std::chrono::milliseconds{ms}};
        EXPECT_EQ(parseIsoDateTime(formatIsoDateTime(t)), t) << ms;
    }
}

TEST(IsoDates, dateOnlyIsTheUtcCalendarDay) {
    EXPECT_EQ(formatDateOnly(at("2025-03-31T23:59:59.999Z")), "2025-03-31");
    // 00:30 at +01:00 is 23:30 UTC on the 30th, so the UTC day wins over the local one.
    EXPECT_EQ(formatDateOnly(at("2025-03-31T00:30:00+01:00")), "2025-03-30");
    EXPECT_EQ(formatDateOnly(TimePoint{std::chrono::milliseconds{-1}}), "1969-12-31");
    EXPECT_EQ(parseIsoDateTime(formatDateOnly(at("2025-03-31"))), at("2025-03-31"));
}

TEST(NormaliseDate, followsTheColumnRules) {
    const TimePoint now = at("2030-06-15T12:00:00Z");
    const TimePoint epoch{};
    struct Case {
        json value;
        TimePoint expected;
    };
    // Null, empty text and a numeric zero read as the epoch, numbers are epoch milliseconds with
    // the fraction dropped, unreadable text or an out-of-range number also gives the epoch, and
    // booleans, objects and arrays give the supplied now.
    const Case cases[] = {
        {json(nullptr), epoch},
        {json(""), epoch},
        {json(0), epoch},
        {json(0.0), epoch},
        {json("2025-03-31"), at("2025-03-31")},
        {json("2025-03-31T10:20:30.123+00:00"), at("2025-03-31T10:20:30.123Z")},
        {json(1743416430123LL), at("2025-03-31T10:20:30.123Z")},
        {json(1743416430123.9), at("2025-03-31T10:20:30.123Z")},
        {json(-86400000), at("1969-12-31")},
        {json("not a date"), epoch},
        {json(1e300), epoch}, // beyond any date
        {json(true), now},
        {json::object(), now},
        {json::array({1, 2}), now},
    };
    for (const Case& c : cases) EXPECT_EQ(normaliseDate(c.value, now), c.expected) << c.value.dump();
}

TEST(ExpiryStatusRule, countsWholeDaysWithThirtyDayThreshold) {
    using std::chrono::days;
    using std::chrono::milliseconds;
    const TimePoint now = at("2025-03-31T10:20:30.123Z");
    struct Case {
        std::optional<TimePoint> expiry;
        const char* expected;
    };
    // Whole days from now are counted: 31 days minus 1 ms is still 30 whole days and expiring,
    // exactly 31 days is valid, and an expiry equal to now is expiring, not expired.
    const Case cases[] = {
        {std::nullopt, "no_expiry"},
        {now - milliseconds{1}, "expired"},
        {now - days{400}, "expired"},
        {now, "expiring"},
        {now + milliseconds{1}, "expiring"},
        {now + days{30}, "expiring"},
        {now + days{31} - milliseconds{1}, "expiring"},
        {now + days{31}, "valid"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(toString(expiryStatus(c.expiry, now)), c.expected)
            << (c.expiry ? formatIsoDateTime(*c.expiry) : std::string("none"));
    }
}

} // namespace
