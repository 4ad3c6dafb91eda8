/*
 * Tests the certificate catalogue, the trade helpers and the validity date arithmetic. Every check
 * calls a free lookup function and compares the result with literal counts, codes, names or dates.
 * The catalogue tests pin per-country contents and order, jurisdictions, categories and country
 * names. The trade tests check that trade keys map to categories and type codes that exist in the
 * same country. The validity tests trace calendar-month addition, including clamping to the end of
 * a shorter month.
 */
#include "quorvel/certificates/certificate-types.h"
#include "quorvel/certificates/trades.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

using namespace quorvel::certificates;
using namespace std::chrono;

namespace {

// Keeps the input order, so a partition result can be compared with a plain list of expected
// codes.
std::vector<std::string> codesOf(const std::vector<CertificateType>& types) {
    std::vector<std::string> codes;
    for (const auto& t : types)
        codes.emplace_back(t.code);
    return codes;
}

// Does a linear search by equality, so a string_view can be looked up among std::string elements
// without a copy.
bool has(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// std::map visits the countries in key order (AU, GB, IE, US), so catalogue order is only checked
// at the ends, by the last two lines. withValidity accumulates over all four countries (114 + 12 +
// 15 + 25 = 166 types). Giving any type a default validity, or removing one, changes the total of
// 49.
TEST(Catalogue, holdsEveryCountryInCatalogueOrderWithWellFormedUniqueCodes) {
    const std::map<std::string, std::size_t> expected{{"GB", 114}, {"IE", 12}, {"AU", 15}, {"US", 25}};
    int withValidity = 0;
    const std::regex codePattern("[A-Z]{2}-[0-9]{2}");
    for (const auto& [country, count] : expected) {
        auto types = getCertificateTypes(country);
        ASSERT_EQ(types.size(), count) << country;
        // The set holds views into the vector `types`, which outlives the inner loop.
        // insert().second is false on a repeat, so only a duplicate within one country fails; the
        // same code in two countries is allowed.
        std::set<std::string_view> codes;
        for (const CertificateType& t : types) {
            EXPECT_EQ(t.country, country);
            EXPECT_TRUE(std::regex_match(std::string(t.code), codePattern)) << t.code;
            EXPECT_TRUE(codes.insert(t.code).second) << "duplicate " << country << "/" << t.code;
            // A type without a default validity has an empty optional and is not counted. A
            // present value must be positive.
            if (t.defaultValidityMonths) {
                ++withValidity;
                EXPECT_GT(*t.defaultValidityMonths, 0);
            }
        }
    }
    EXPECT_EQ(withValidity, 49);
    EXPECT_EQ(getCertificateTypes("GB").front().code, "BR-01");
    EXPECT_EQ(getCertificateTypes("US").back().code, "FR-04");
}

// Every GB type outside the seven listed codes must say "UK". The other countries are checked
// through one code each.
TEST(Catalogue, jurisdictionIsEnglandAndWalesForSevenGbTypesOnly) {
    std::set<std::string_view> englandAndWales;
    for (const auto& t : getCertificateTypes("GB")) {
        if (t.jurisdiction == "England & Wales")
            englandAndWales.insert(t.code);
        else
            EXPECT_EQ(t.jurisdiction, "UK") << t.code;
    }
    EXPECT_EQ(englandAndWales,
              (std::set<std::string_view>{"BR-01", "BR-02", "WD-01", "WD-02", "LG-01", "LG-02", "PL-02"}));
    // The result is dereferenced without a null check, so a missing code crashes the run instead
    // of failing one expectation.
    EXPECT_EQ(findCertificateType("IE", "EL-04")->jurisdiction, "Ireland");
    EXPECT_EQ(findCertificateType("AU", "OT-01")->jurisdiction, "Australia");
    EXPECT_EQ(findCertificateType("US", "HV-05")->jurisdiction, "United States");
}

// Lookup is keyed by country and code together: GS-01 names different types in GB and US, and only
// the GB one has a validity.
TEST(Catalogue, sameCodeNamesDifferentTypesPerCountry) {
    const CertificateType* gb = findCertificateType("GB", "GS-01");
    const CertificateType* us = findCertificateType("US", "GS-01");
    ASSERT_TRUE(gb && us);
    EXPECT_EQ(gb->name, "Gas Safety Record (CP12)");
    EXPECT_EQ(gb->defaultValidityMonths, 12);
    EXPECT_EQ(us->name, "Gas Appliance Installation Certificate");
    EXPECT_EQ(us->category, "Gas");
    EXPECT_FALSE(us->defaultValidityMonths);
    // 300 months is 25 years. The validity test below adds 300 months to 2025 and gets 2050.
    EXPECT_EQ(findCertificateType("GB", "IL-01")->defaultValidityMonths, 300);
    EXPECT_EQ(findCertificateType("GB", "EL-10")->name,
              "Minor Electrical Installation Works \u2014 Multiple Works");
    EXPECT_EQ(findCertificateType("GB", "XX-99"), nullptr);
    // Country matching is case-sensitive: "gb" finds nothing.
    EXPECT_EQ(findCertificateType("gb", "GS-01"), nullptr);
}

TEST(Catalogue, unknownCountryYieldsNothing) {
    EXPECT_TRUE(getCertificateTypes("FR").empty());
    // An empty country string behaves like an unknown one.
    EXPECT_TRUE(getCertificateTypes("").empty());
    EXPECT_TRUE(getCertificateCategories("FR").empty());
    EXPECT_TRUE(getTradesForCountry("FR").empty());
    std::vector<std::string> keys{"gas", "electrical"};
    // Even with keys that are valid trades elsewhere, an unknown country recommends no codes.
    EXPECT_TRUE(getRecommendedTypeCodes("FR", keys).empty());
}

// Sorting is by std::string byte order, not dictionary order. A prefix sorts first ("Building
// Regs" before "Building Regulations"). Upper-case 'V' sorts before lower-case 'e', so "HVAC"
// precedes "Health & Safety".
TEST(Catalogue, categoriesAreDistinctAndSortedByCharacterCode) {
    auto gb = getCertificateCategories("GB");
    EXPECT_TRUE(std::is_sorted(gb.begin(), gb.end()));
    // The set is smaller than the vector only if a category appears twice.
    EXPECT_EQ(std::set<std::string>(gb.begin(), gb.end()).size(), gb.size());
    auto pos = [&](std::string_view c) { return std::find(gb.begin(), gb.end(), c) - gb.begin(); };
    EXPECT_LT(pos("Building Regs"), pos("Building Regulations"));
    EXPECT_LT(pos("HVAC"), pos("Health & Safety"));
    // pos returns the list size when a value is absent, so being below the size only proves "Water
    // Safety" is present.
    EXPECT_LT(pos("Water Safety"), std::ptrdiff_t(gb.size()));
    EXPECT_EQ(gb.front(), "Air Conditioning");
    EXPECT_EQ(getCertificateCategories("US"),
              (std::vector<std::string>{"Electrical", "Fire Safety", "Gas", "HVAC", "Plumbing"}));
    EXPECT_EQ(getCertificateCategories("IE"),
              (std::vector<std::string>{"Electrical Safety", "Gas Safety", "Other", "Plumbing"}));
}

TEST(Catalogue, countriesInDisplayOrderWithGbShownAsUnitedKingdom) {
    auto countries = getCountries();
    ASSERT_EQ(countries.size(), 4u);
    EXPECT_EQ(countries[0].code, "GB");
    EXPECT_EQ(countries[3].code, "US");
    EXPECT_EQ(countryName("GB"), "United Kingdom");
    EXPECT_EQ(countryName("IE"), "Ireland");
    // An unknown code falls back to itself instead of an empty name.
    EXPECT_EQ(countryName("ZZ"), "ZZ");
    EXPECT_EQ(kDefaultCountry, "GB");
}

// For each trade of each country, every category the trade lists must be a category of that
// country. Asking for that one trade alone must recommend at least one code, and each code must
// resolve in the same country.
TEST(Trades, everyTradeCategoryAndRecommendationExistsInItsCountry) {
    for (const Country& country : getCountries()) {
        auto categories = getCertificateCategories(country.code);
        for (const Trade& trade : getTradesForCountry(country.code)) {
            for (std::string_view c : trade.categories)
                EXPECT_TRUE(has(categories, c)) << country.code << " " << trade.key << ": " << c;
            // getRecommendedTypeCodes takes owned strings, so the view-typed trade key is copied.
            std::vector<std::string> key{std::string(trade.key)};
            auto codes = getRecommendedTypeCodes(country.code, key);
            EXPECT_FALSE(codes.empty()) << country.code << " " << trade.key;
            for (const auto& code : codes)
                EXPECT_TRUE(findCertificateType(country.code, code)) << code;
        }
    }
    EXPECT_EQ(getTradesForCountry("GB").size(), 8u);
    EXPECT_EQ(getTradesForCountry("US")[3].label, "HVAC Technician");
}

// The codes for each key are appended in key order, and a code already taken is not repeated, so
// "roofing" after "building" adds nothing. Unknown keys are skipped, and IE's "heating" and an
// empty key list both yield nothing.
TEST(Trades, recommendedCodesFollowKeyOrderAndAppearOnce) {
    struct Case {
        std::string country;
        std::vector<std::string> keys;
        std::vector<std::string> codes;
    };
    const std::vector<Case> cases{
        {"GB", {"building", "roofing"}, {"BR-01"}},
        {"GB", {"electrical", "gas"}, {"EL-03", "EL-02", "GS-01", "GS-04"}},
        {"GB", {"unknown", "plumbing"}, {"WS-01", "LG-04"}},
        {"US", {"hvac", "fire-safety"}, {"HV-01", "HV-02", "FR-01", "FR-02"}},
        {"IE", {"heating"}, {}},
        {"AU", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getRecommendedTypeCodes(c.country, c.keys), c.codes) << c.country;
}

// The result is a pair of (relevant, other), each kept in input order. With no keys, everything
// goes to other.
TEST(Trades, partitionKeepsInputOrderAndNeverCountsOtherAsRelevant) {
    auto gb = getCertificateTypes("GB");
    auto [noneRelevant, all] = partitionTypesByTrade("GB", {}, gb);
    EXPECT_TRUE(noneRelevant.empty());
    EXPECT_EQ(all.size(), gb.size());

    std::vector<std::string> roofing{"roofing"};
    auto [relevant, other] = partitionTypesByTrade("GB", roofing, gb);
    EXPECT_EQ(codesOf(relevant), (std::vector<std::string>{"RF-01"}));
    EXPECT_TRUE(has(codesOf(other), "BR-01"));
    // The sizes add up only if each type lands on exactly one side.
    EXPECT_EQ(relevant.size() + other.size(), gb.size());

    std::vector<std::string> gas{"gas"};
    auto [gasTypes, rest] = partitionTypesByTrade("GB", gas, gb);
    // CH-01 falls between GS-04 and GS-05, which shows that catalogue order is kept rather than
    // code order.
    EXPECT_EQ(codesOf(gasTypes),
              (std::vector<std::string>{"GS-01", "GS-02", "GS-03", "GS-04", "CH-01", "GS-05"}));

    // Even with every trade of a country selected, types in the "Other" category, such as OT-01,
    // are never relevant.
    for (const Country& country : getCountries()) {
        std::vector<std::string> everyKey;
        for (const Trade& t : getTradesForCountry(country.code))
            everyKey.emplace_back(t.key);
        auto [rel, oth] = partitionTypesByTrade(country.code, everyKey, getCertificateTypes(country.code));
        EXPECT_FALSE(has(codesOf(rel), "OT-01")) << country.code;
        for (const auto& t : rel)
            EXPECT_NE(t.category, "Other");
    }
}

// "heating" is not a US trade, so it is dropped. changed is true only when some key was removed;
// an already valid list comes back unchanged.
TEST(Trades, changingCountryKeepsOnlyTradesOfTheNewCountry) {
    std::vector<std::string> gasAndHeating{"gas", "heating"};
    auto reduced = retainTradesOfCountry("US", gasAndHeating);
    EXPECT_EQ(reduced.keys, (std::vector<std::string>{"gas"}));
    EXPECT_TRUE(reduced.changed);

    std::vector<std::string> gasOnly{"gas"};
    auto same = retainTradesOfCountry("US", gasOnly);
    EXPECT_EQ(same.keys, gasOnly);
    EXPECT_FALSE(same.changed);
}

// A day that does not exist in the target month is clamped to that month's last day. Jan 31 + 1
// gives Feb 28 in 2025 but Feb 29 in leap 2024, and Feb 29 2024 + 12 gives Feb 28 2025. Negative
// counts go backwards: Mar 31 − 1 gives Feb 28. Dec 15 + 1 crosses into the next year.
TEST(Validity, addsCalendarMonthsAndClampsToTheEndOfShorterMonths) {
    struct Case {
        year_month_day from;
        int months;
        year_month_day expected;
    };
    const std::vector<Case> cases{
        {2025y / January / 31d, 1, 2025y / February / 28d},
        {2024y / January / 31d, 1, 2024y / February / 29d},
        {2025y / March / 31d, 12, 2026y / March / 31d},
        {2024y / February / 29d, 12, 2025y / February / 28d},
        {2025y / August / 31d, 1, 2025y / September / 30d},
        {2025y / December / 15d, 1, 2026y / January / 15d},
        {2025y / May / 31d, 60, 2030y / May / 31d},
        {2025y / October / 31d, 300, 2050y / October / 31d},
        {2025y / March / 31d, -1, 2025y / February / 28d},
    };
    for (const Case& c : cases)
        EXPECT_EQ(addCalendarMonths(c.from, c.months), c.expected) << c.months;
    EXPECT_EQ(expiryDateFor(2025y / January / 31d, 1), 2025y / February / 28d);
    // With no validity months there is no expiry date: the optional is empty rather than equal to
    // the start date.
    EXPECT_FALSE(expiryDateFor(2025y / January / 31d, std::nullopt));
}
