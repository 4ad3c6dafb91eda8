/*
 * Holds the table of supported countries and answers catalogue queries for one country: the
 * country's name, its slice of the catalogue, its distinct categories in sorted order, and a
 * lookup by type code. It also does the calendar-month arithmetic that turns an issue date and a
 * validity in months into an expiry date.
 */
#include "quorvel/certificates/certificate-types.h"

#include "catalogue-data.h"

#include <algorithm>
#include <array>

namespace quorvel::certificates {

namespace {

constexpr std::array<Country, 4> kCountries{{
    {"GB", "United Kingdom", "\U0001F1EC\U0001F1E7"},
    {"IE", "Ireland", "\U0001F1EE\U0001F1EA"},
    {"AU", "Australia", "\U0001F1E6\U0001F1FA"},
    {"US", "United States", "\U0001F1FA\U0001F1F8"},
}};

} // namespace

std::span<const Country> getCountries() {
    return kCountries;
}

// An unknown code comes back unchanged, so "FR" displays as "FR".
std::string_view countryName(std::string_view code) {
    for (const Country& c : kCountries)
        if (c.code == code) return c.name;
    return code;
}

// When no entry has the country, first is the end, so last is the end too and the span is empty.
std::span<const CertificateType> getCertificateTypes(std::string_view country) {
    // The catalogue is grouped by country, so a country's entries form one contiguous run.
    const auto& all = detail::kCatalogue;
    auto first =
        std::find_if(all.begin(), all.end(), [&](const CertificateType& t) { return t.country == country; });
    auto last =
        std::find_if(first, all.end(), [&](const CertificateType& t) { return t.country != country; });
    return {first, last};
}

// A linear search drops duplicates before the sort, so each category appears once.
std::vector<std::string> getCertificateCategories(std::string_view country) {
    std::vector<std::string> categories;
    for (const CertificateType& t : getCertificateTypes(country))
        if (std::find(categories.begin(), categories.end(), t.category) == categories.end())
            categories.emplace_back(t.category);
    // Byte order equals code-point order for UTF-8: upper-case letters sort before lower-case.
    std::sort(categories.begin(), categories.end());
    return categories;
}

const CertificateType* findCertificateType(std::string_view country, std::string_view code) {
    for (const CertificateType& t : getCertificateTypes(country))
        if (t.code == code) return &t;
    return nullptr;
}

// Adds whole months, carrying into the year, then clamps the day to the length of the target
// month. For example, 2024-01-31 plus 1 gives 2024-02-29, and 2023-11-30 plus 3 also gives
// 2024-02-29. Negative counts go back in time.
std::chrono::year_month_day addCalendarMonths(std::chrono::year_month_day date, int months) {
    using namespace std::chrono;
    year_month ym = year_month{date.year(), date.month()} + std::chrono::months{months};
    day lastDay = year_month_day_last{ym.year(), month_day_last{ym.month()}}.day();
    return year_month_day{ym.year(), ym.month(), std::min(date.day(), lastDay)};
}

std::optional<std::chrono::year_month_day> expiryDateFor(std::chrono::year_month_day issueDate,
                                                         std::optional<int> validityMonths) {
    if (!validityMonths) return std::nullopt;
    return addCalendarMonths(issueDate, *validityMonths);
}

} // namespace quorvel::certificates
