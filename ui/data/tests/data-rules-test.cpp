// The pure rules of the data layer: line-item arithmetic, recurrence dates, storage paths, share-link
// tokens and snapshots, referral codes and name ordering.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>

#include "quorvel/core/row-mappers.h"
#include "quorvel/data/collation.h"
#include "quorvel/data/db.h"
#include "quorvel/data/line-items.h"
#include "quorvel/data/referrals.h"

namespace quorvel::data {
namespace {

using nlohmann::json;

// Amounts are integer pennies and VAT rates are percentages: 2 × 4500 = 9000 with 20% VAT of 1800,
// and 1.5 × 333 = 499.5 rounds to 500. In the mixed case 3.5 × 4000 + 2599 = 16599, and only the
// parts line has VAT, 519.8, which rounds to 520. Each line's sortOrder is its index.
TEST(LineItems, roundHalvesUpPerLineAndSumPerLineVat) {
    struct Case {
        const char* name;
        std::vector<LineItemDraft> items;
        std::int64_t subtotal, vat, total;
        std::vector<std::int64_t> lineTotals;
    };
    // The discount's VAT is −2.5, which goes to −2. The last quantity is the largest double below
    // one half, and adding 0.5 to it in double arithmetic gives exactly 1.0, so rounding done as
    // floor(x + 0.5) would give 1 here rather than 0.
    const Case cases[] = {
        {"empty list is all zero", {}, 0, 0, 0, {}},
        {"whole quantities", {{"Boiler service", 2, 4500, 20}}, 9000, 1800, 10800, {9000}},
        {"half a penny rounds up", {{"Cable", 1.5, 333, 0}}, 500, 0, 500, {500}},
        {"VAT half rounds up", {{"Fuse", 1, 1, 50}}, 1, 1, 2, {1}},
        // Per-line VAT: 3 × round(5 × 0.2 ... ) each line's 2.5 → 3, not round(7.5) → 8 of the sum.
        {"VAT is rounded per line",
         {{"a", 1, 1250, 0.2}, {"b", 1, 1250, 0.2}, {"c", 1, 1250, 0.2}},
         3750,
         9,
         3759,
         {1250, 1250, 1250}},
        {"zero-rated and standard lines",
         {{"Labour", 3.5, 4000, 0}, {"Parts", 1, 2599, 20}},
         16599,
         520,
         17119,
         {14000, 2599}},
        {"negative discount rounds towards +inf on a half", {{"Discount", 1, -5, 50}}, -5, -2, -7, {-5}},
        {"fractional quantity just below a half rounds down",
         {{"x", 0.49999999999999994, 1, 0}},
         0,
         0,
         0,
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = computeLineItems(c.items);
        EXPECT_EQ(t.subtotal, c.subtotal);
        EXPECT_EQ(t.vatAmount, c.vat);
        EXPECT_EQ(t.total, c.total);
        ASSERT_EQ(t.items.size(), c.lineTotals.size());
        for (size_t i = 0; i < t.items.size(); ++i) {
            EXPECT_EQ(t.items[i].lineTotal, c.lineTotals[i]);
            EXPECT_EQ(t.items[i].sortOrder, static_cast<int>(i));
        }
    }
}

// Turns a literal into a TimePoint for the cases below, which pass only well-formed literals.
core::TimePoint day(const char* text) {
    return *core::parseIsoDateTime(text);
}

TEST(Recurrence, nextDateRollsPastTheEndOfTheTargetMonth) {
    struct Case {
        const char* from;
        const char* rule;
        const char* expected;
    };
    // A missing day rolls into the next month. 31 January plus a month is 31 February, 3 days past
    // 28 February 2025 (3 March) or 2 days past 29 February 2024 (2 March), and 29 February 2024 a
    // year on is 1 March 2025. WEEKLY gives no date.
    const Case cases[] = {
        {"2025-01-31", "MONTHLY", "2025-03-03"},   {"2024-01-31", "MONTHLY", "2024-03-02"},
        {"2025-01-15", "MONTHLY", "2025-02-15"},   {"2025-12-10", "MONTHLY", "2026-01-10"},
        {"2025-11-30", "QUARTERLY", "2026-03-02"}, {"2025-10-31", "QUARTERLY", "2026-01-31"},
        {"2024-02-29", "ANNUALLY", "2025-03-01"},  {"2025-06-01", "ANNUALLY", "2026-06-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.rule);
        auto next = nextRecurrenceDate(day(c.from), c.rule);
        ASSERT_TRUE(next);
        EXPECT_EQ(core::formatDateOnly(*next), c.expected);
    }
    EXPECT_FALSE(nextRecurrenceDate(day("2025-01-01"), "WEEKLY"));
}

// Each byte other than letters, digits, '-', '_' and '.' becomes '_'. The 3-byte ✓ and the space
// before it give four underscores, and the slashes in "../../etc/passwd" become underscores while
// the dots stay.
TEST(StoragePaths, fileNamesAreSanitisedAfterTheTimePrefix) {
    EXPECT_EQ(certificateFilePath("u1", 1700000000123, "Gas record (final) v2.pdf"),
              "certificates/u1/1700000000123_Gas_record__final__v2.pdf");
    EXPECT_EQ(certificatePhotoPath("u1", "c9", 5, "../../etc/passwd"),
              "certificates/u1/photos/c9/5_.._.._etc_passwd");
    EXPECT_EQ(jobPhotoPath("j1", 7, "boiler.JPG"), "jobs/j1/7_boiler.JPG");
    EXPECT_EQ(orgLogoPath("o1", 8, "logo ✓.png"), "organisations/o1/logo/8_logo____.png");
    EXPECT_EQ(sanitiseFileName("a-b_c.d"), "a-b_c.d");
}

// With byte i set to i × 11, the token is each byte as two lower-case hex digits: byte 1 is 11,
// giving "0b", and byte 23 is 253, giving "fd".
TEST(ShareLinks, tokenIs48LowerCaseHexDigitsOf24RandomBytes) {
    EXPECT_TRUE(std::regex_match(generateShareToken(), std::regex("[0-9a-f]{48}")));
    EXPECT_NE(generateShareToken(), generateShareToken());
    RandomBytes counting = [](unsigned char* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(i * 11);
    };
    EXPECT_EQ(generateShareToken(counting), "000b16212c37424d58636e79848f9aa5b0bbc6d1dce7f2fd");
}

// Under keys whose names hold "signature" in any case, data:image values are replaced, inside
// nested objects and arrays too. signatureDate's plain date, the data: URL under the unrelated
// notes key and the plain-text array entry are all kept.
TEST(ShareLinks, drawnSignaturesAreReplacedAtAnyDepthAndOtherValuesKept) {
    json form = {
        {"engineerSignature", "data:image/png;base64,AAAA"},
        {"CUSTOMER_SIGNATURE", "data:image/png;base64,BBBB"},
        {"signatureDate", "2025-03-01"},
        {"notes", "data:text/plain,not a signature key"},
        {"appliances", json::array({{{"location", "Kitchen"}, {"testerSignature", "data:image/png;x"}}})},
        {"witnessSignatures", json::array({"data:image/png;y", "Signed on paper"})}};
    json out = redactSignatures(core::JsonValue::from(form)).get();
    EXPECT_EQ(out["engineerSignature"], "[signature on file]");
    EXPECT_EQ(out["CUSTOMER_SIGNATURE"], "[signature on file]");
    EXPECT_EQ(out["signatureDate"], "2025-03-01");
    EXPECT_EQ(out["notes"], form["notes"]);
    EXPECT_EQ(out["appliances"][0]["testerSignature"], "[signature on file]");
    EXPECT_EQ(out["appliances"][0]["location"], "Kitchen");
    EXPECT_EQ(out["witnessSignatures"], json::array({"[signature on file]", "Signed on paper"}));
    EXPECT_EQ(form["engineerSignature"], "data:image/png;base64,AAAA")
        << "the certificate's own data is untouched";
}

// Adding zero days gives back the same instant, milliseconds included.
TEST(ShareLinks, expiryIsCalendarDaysAtTheSameLocalTime) {
    auto start = day("2025-03-25T10:15:00.250Z");
    EXPECT_EQ(core::formatIsoDateTime(addLocalCalendarDays(start, 0)), "2025-03-25T10:15:00.250Z");
    // Seven days in any zone without a change of clocks in between is exactly 7 × 24 h.
    auto later = addLocalCalendarDays(day("2025-06-01T12:00:00Z"), 7);
    EXPECT_EQ(core::formatIsoDateTime(later), "2025-06-08T12:00:00.000Z");
}

// Letters are upper-cased, non-ASCII ones dropped, at most five kept, and short results padded
// with X to three: "Dave Smith" gives "DAVES", "Jo" gives "JOX", and "李小龙" and "" give "XXX".
// Bytes 0 and 32 both give A and bytes 31 and 255 both give 9, so the suffix reads A9A9; the regex
// shows an alphabet without I, O, 0 or 1.
TEST(ReferralCodes, lettersOfTheNameThenFourSymbolsOfTheAlphabet) {
    RandomBytes bytes = [](unsigned char* out, size_t n) {
        const unsigned char fixed[] = {0, 31, 32, 255};
        for (size_t i = 0; i < n; ++i)
            out[i] = fixed[i % 4];
    };
    struct Case {
        const char* name;
        const char* code;
    };
    for (const Case c :
         {Case{"Dave Smith", "DAVES-A9A9"}, Case{"Jo", "JOX-A9A9"}, Case{"Ødegård 李", "DEGRD-A9A9"},
          Case{"李小龙", "XXX-A9A9"}, Case{"", "XXX-A9A9"}}) {
        EXPECT_EQ(generateReferralCode(c.name, bytes), c.code) << c.name;
    }
    EXPECT_TRUE(std::regex_match(generateReferralCode("Dave"), std::regex("DAVE-[A-HJ-NP-Z2-9]{4}")));
    // Normalising trims the surrounding whitespace and upper-cases the code.
    EXPECT_EQ(normaliseReferralCode("  daves-ab2c \t"), "DAVES-AB2C");
}

// The expected order sorts accents and case after the letters themselves, so "émile" comes before
// "eve", and it puts the lower-case form of a name before its capitalised one.
TEST(Collation, namesSortAsTheLocaleSortsThem) {
    std::vector<std::string> names = {"Zoe", "émile", "Eve", "alice", "Bob", "Émile", "eve"};
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return localeCompare(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "Bob", "émile", "Émile", "eve", "Eve", "Zoe"}));
}

} // namespace
} // namespace quorvel::data
