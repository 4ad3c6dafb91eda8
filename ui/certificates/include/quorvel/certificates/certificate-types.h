#pragma once
// The certificate type catalogue: every certificate type of the four countries, compiled in and read
// synchronously. A type is identified by the pair (country, code); the same code names different
// types in different countries.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::certificates {

// One catalogue entry. All texts are static and live as long as the program.
struct CertificateType {
    std::string_view code;     // "GS-01"
    std::string_view name;     // display name, also stored as a certificate's type name
    std::string_view category; // per-country grouping ("Gas Safety" in GB, "Gas" in US)
    std::string_view country;  // "GB", "IE", "AU" or "US"
    std::string_view jurisdiction;
    std::string_view issuingBody;
    std::optional<int> defaultValidityMonths; // absent: the type implies no expiry
};

// The country assumed wherever a user's country is unknown.
inline constexpr std::string_view kDefaultCountry = "GB";

// A country a user can pick, in display order.
struct Country {
    std::string_view code; // "GB"
    std::string_view name; // "United Kingdom"
    std::string_view flag; // emoji flag
};

// The four countries in display order.
std::span<const Country> getCountries();

// The display name of a country code ("GB" reads "United Kingdom"); the code itself when unknown.
std::string_view countryName(std::string_view code);

// The country's types in catalogue order; empty for an unknown country.
std::span<const CertificateType> getCertificateTypes(std::string_view country);

// The distinct categories of the country's types, sorted by character code ("Building Regs" before
// "Building Regulations", "HVAC" before "Health & Safety"); empty for an unknown country.
std::vector<std::string> getCertificateCategories(std::string_view country);

// The entry with that country and code, or nullptr.
const CertificateType* findCertificateType(std::string_view country, std::string_view code);

// Adds whole calendar months to a date; when the day does not exist in the target month the last day
// of that month is used (31 January + 1 month = 28 or 29 February). Negative counts go back.
std::chrono::year_month_day addCalendarMonths(std::chrono::year_month_day date, int months);

// The expiry date of a certificate issued on `issueDate` with the given validity; none without one.
std::optional<std::chrono::year_month_day> expiryDateFor(std::chrono::year_month_day issueDate,
                                                         std::optional<int> validityMonths);

} // namespace quorvel::certificates
