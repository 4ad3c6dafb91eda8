#pragma once
// Trades of each country (gas engineer, electrician, ...): which catalogue categories a trade works in
// and which types it is offered first.

#include "quorvel/certificates/certificate-types.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::certificates {

// One trade of one country. `key` is stored in the user profile's trade list.
struct Trade {
    std::string_view key;                         // "gas", "electrical", ...
    std::string_view label;                       // "Gas Engineer"
    std::span<const std::string_view> categories; // catalogue categories of the same country
};

// The country's trades in display order; empty for an unknown country.
std::span<const Trade> getTradesForCountry(std::string_view country);

// For each key in the given order, its recommended type codes in order, each code kept only the first
// time it appears. Unknown keys and countries contribute nothing.
std::vector<std::string> getRecommendedTypeCodes(std::string_view country,
                                                 std::span<const std::string> tradeKeys);

// Splits types into (relevant, other), both in input order. With no trade keys everything is "other".
// A type is relevant when its category is covered by one of the selected trades of the country and is
// not "Other".
std::pair<std::vector<CertificateType>, std::vector<CertificateType>>
partitionTypesByTrade(std::string_view country, std::span<const std::string> tradeKeys,
                      std::span<const CertificateType> types);

// The selection reduced to the keys that exist among the country's trades, in selection order; used when
// the country of a trade selector changes. `changed` tells whether anything was removed.
struct TradeSelection {
    std::vector<std::string> keys;
    bool changed = false;
};
TradeSelection retainTradesOfCountry(std::string_view country, std::span<const std::string> selection);

} // namespace quorvel::certificates
