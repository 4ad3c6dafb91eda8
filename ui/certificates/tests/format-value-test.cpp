/*
 * Checks formatValue, which turns a form value and its field format into display text. The table
 * test pairs a value (possibly absent) and a format with the expected text. The second test pins
 * the time zone to show that a date-time with an offset appears on the local calendar day.
 */
#include "quorvel/certificates/format-value.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace quorvel::certificates;
using nlohmann::json;

TEST(FormatValue, formatsEachKindOfValue) {
    struct Case {
        std::optional<json> value; // none: missing
        const char* format;
        const char* expected;
    };
    // Absent, null and empty values give the same placeholder whatever the format. Impossible
    // dates and non-dates come back as written. Enum text has underscores and hyphens turned into
    // spaces with words capitalised, and only lower-case na becomes N/A. Yes and true count in any
    // case; anything else is No. 3.0 loses its fraction.
    const Case cases[] = {
        {std::nullopt, "", "\xE2\x80\x94"},
        {std::nullopt, "boolean", "\xE2\x80\x94"},
        {json(nullptr), "date", "\xE2\x80\x94"},
        {json(""), "enum", "\xE2\x80\x94"},
        {json("2025-03-05"), "date", "05/03/2025"},
        {json("2024-02-29"), "date", "29/02/2024"},
        {json("2025-02-30"), "date", "2025-02-30"},
        {json("soon"), "date", "soon"},
        {json("2025-03-05T10:30:00"), "date", "05/03/2025"},
        {json("na"), "enum", "N/A"},
        {json("NA"), "enum", "NA"},
        {json("room_sealed"), "enum", "Room Sealed"},
        {json("non-functional"), "enum", "Non Functional"},
        {json("TN-C-S"), "enum", "TN C S"},
        {json("c2"), "enum", "C2"},
        {json(true), "boolean", "Yes"},
        {json("yes"), "boolean", "Yes"},
        {json("Yes"), "boolean", "Yes"},
        {json("TRUE"), "boolean", "Yes"},
        {json(false), "boolean", "No"},
        {json("no"), "boolean", "No"},
        {json("na"), "boolean", "No"},
        {json("data:image/png;base64,AAAA"), "signature", "[Signed]"},
        {json(false), "signature", "Not provided"},
        {json(230), "", "230"},
        {json(0.15), "ppm", "0.15"},
        {json(3.0), "dB", "3"},
        {json("na"), "", "na"},
        {json(true), "", "true"},
        {json("Flat 1"), "%", "Flat 1"},
    };
    for (const auto& c : cases) {
        // An absent case is passed as nullptr, which formatValue must tell apart from a JSON null.
        const json* value = c.value ? &*c.value : nullptr;
        EXPECT_EQ(formatValue(value, c.format), c.expected)
            << (c.value ? c.value->dump() : "missing") << " as '" << c.format << "'";
    }
}

TEST(FormatValue, dateTimeWithOffsetShowsTheLocalCalendarDate) {
    const char* saved = std::getenv("TZ");
    std::string previous = saved ? saved : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    // 02:00 UTC on 5 March is 21:00 on 4 March in New York, which is five hours behind before its
    // clocks change.
    EXPECT_EQ(formatValue(json("2025-03-05T02:00:00Z"), "date"), "04/03/2025");
    // A calendar date is that day everywhere, not the day before west of Greenwich.
    EXPECT_EQ(formatValue(json("2025-03-05"), "date"), "05/03/2025");
    // Restores the previous TZ, or removes it if none was set; tzset makes the C library reread it
    // so later tests see the original zone.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
