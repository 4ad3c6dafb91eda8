/*
 * Holds fixed tables for GB, IE, AU and US. The tables list each country's trades, with their
 * keys, display names and the certificate categories they cover, and the certificate type codes
 * recommended for each trade. getTradesForCountry picks a country's table and gives an empty span
 * for any other country. The other functions work from the trade keys a user selected. They
 * collect recommended codes without repeats, split a list of certificate types into those a
 * selected trade covers and the rest, and drop keys the country's table does not have.
 */
#include "quorvel/certificates/trades.h"

#include <algorithm>
#include <array>

namespace quorvel::certificates {

namespace {

using Categories = std::span<const std::string_view>;

// Category names must equal CertificateType::category exactly, since partitionTypesByTrade matches
// them with ==.
constexpr std::array<std::string_view, 2> kGbGas{"Gas Safety", "Heating Safety"};
constexpr std::array<std::string_view, 1> kGbElectrical{"Electrical Safety"};
constexpr std::array<std::string_view, 2> kGbPlumbing{"Water Safety", "Drainage"};
// "Heating Safety" is also in kGbGas, so selecting either the gas or the heating trade covers it.
constexpr std::array<std::string_view, 4> kGbHeating{"Solid Fuel Safety", "Oil Heating Safety",
                                                     "Heating Safety", "Renewables"};
constexpr std::array<std::string_view, 1> kFireSafety{"Fire Safety"};
// Both spellings of building regulations are listed, because matching is exact.
constexpr std::array<std::string_view, 6> kGbBuilding{"Building Regulations", "Building Regs",
                                                      "Health & Safety",      "Environmental",
                                                      "Scaffolding Safety",   "Property Care"};
constexpr std::array<std::string_view, 2> kGbEnergy{"Energy Performance", "Energy"};
constexpr std::array<std::string_view, 1> kGbRoofing{"Roofing"};
constexpr std::array<std::string_view, 1> kGasSafety{"Gas Safety"};
constexpr std::array<std::string_view, 1> kElectricalSafety{"Electrical Safety"};
constexpr std::array<std::string_view, 1> kPlumbing{"Plumbing"};
constexpr std::array<std::string_view, 1> kUsGas{"Gas"};
constexpr std::array<std::string_view, 1> kUsElectrical{"Electrical"};
constexpr std::array<std::string_view, 1> kUsHvac{"HVAC"};

// Callers receive trades in the order written here.
const std::array<Trade, 8> kGbTrades{{
    {"gas", "Gas Engineer", kGbGas},
    {"electrical", "Electrician", kGbElectrical},
    {"plumbing", "Plumber", kGbPlumbing},
    {"heating", "Heating Engineer", kGbHeating},
    {"fire-safety", "Fire Safety Engineer", kFireSafety},
    {"building", "General Builder", kGbBuilding},
    {"energy", "Energy Assessor", kGbEnergy},
    {"roofing", "Roofer", kGbRoofing},
}};
const std::array<Trade, 3> kIeTrades{{
    {"gas", "Gas Installer", kGasSafety},
    {"electrical", "Electrician", kElectricalSafety},
    {"plumbing", "Plumber", kPlumbing},
}};
const std::array<Trade, 3> kAuTrades{{
    {"gas", "Gas Fitter", kGasSafety},
    {"electrical", "Electrician", kElectricalSafety},
    {"plumbing", "Plumber", kPlumbing},
}};
const std::array<Trade, 5> kUsTrades{{
    {"gas", "Gas Fitter", kUsGas},
    {"electrical", "Electrician", kUsElectrical},
    {"plumbing", "Plumber", kPlumbing},
    {"hvac", "HVAC Technician", kUsHvac},
    {"fire-safety", "Fire Safety Contractor", kFireSafety},
}};

// One entry of up to two recommended codes for a trade in a country.
struct Recommendation {
    std::string_view country;
    std::string_view tradeKey;
    std::array<std::string_view, 2> codes; // unused slots are empty
};

// Several trades can recommend the same code; GB building and roofing both give BR-01, which
// getRecommendedTypeCodes lists once.
constexpr std::array<Recommendation, 19> kRecommendations{{
    {"GB", "gas", {"GS-01", "GS-04"}},
    {"GB", "electrical", {"EL-03", "EL-02"}},
    {"GB", "plumbing", {"WS-01", "LG-04"}},
    {"GB", "heating", {"OF-01", "SF-01"}},
    {"GB", "fire-safety", {"FR-01", "FR-02"}},
    {"GB", "building", {"BR-01", ""}},
    {"GB", "energy", {"EN-01", ""}},
    {"GB", "roofing", {"BR-01", ""}},
    {"IE", "gas", {"GS-01", ""}},
    {"IE", "electrical", {"EL-01", "EL-04"}},
    {"IE", "plumbing", {"PL-01", ""}},
    {"AU", "gas", {"GS-01", ""}},
    {"AU", "electrical", {"EL-01", "EL-02"}},
    {"AU", "plumbing", {"PL-01", "PL-03"}},
    {"US", "gas", {"GS-01", "GS-02"}},
    {"US", "electrical", {"EL-01", "EL-02"}},
    {"US", "plumbing", {"PL-02", "PL-03"}},
    {"US", "hvac", {"HV-01", "HV-02"}},
    {"US", "fire-safety", {"FR-01", "FR-02"}},
}};

bool contains(std::span<const std::string> keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

// Country codes match exactly and are case-sensitive.
std::span<const Trade> getTradesForCountry(std::string_view country) {
    if (country == "GB") return kGbTrades;
    if (country == "IE") return kIeTrades;
    if (country == "AU") return kAuTrades;
    if (country == "US") return kUsTrades;
    return {};
}

// Codes follow the order of tradeKeys, then the order within each entry. Empty slots and repeats
// are skipped, and unknown keys add nothing. For example, GB with {"gas","heating"} gives GS-01,
// GS-04, OF-01 and SF-01.
std::vector<std::string> getRecommendedTypeCodes(std::string_view country,
                                                 std::span<const std::string> tradeKeys) {
    std::vector<std::string> codes;
    for (const std::string& key : tradeKeys) {
        for (const Recommendation& r : kRecommendations) {
            if (r.country != country || r.tradeKey != key) continue;
            for (std::string_view code : r.codes)
                if (!code.empty() && std::find(codes.begin(), codes.end(), code) == codes.end())
                    codes.emplace_back(code);
        }
    }
    return codes;
}

// With no trades selected, every type goes to the second list. Otherwise a type is relevant when a
// selected trade of that country covers its category. The category "Other" always goes to the
// second list, even when covered. Both lists keep the input order.
std::pair<std::vector<CertificateType>, std::vector<CertificateType>>
partitionTypesByTrade(std::string_view country, std::span<const std::string> tradeKeys,
                      std::span<const CertificateType> types) {
    std::vector<CertificateType> relevant;
    std::vector<CertificateType> other;
    if (tradeKeys.empty()) {
        other.assign(types.begin(), types.end());
        return {relevant, other};
    }
    std::vector<std::string_view> covered;
    for (const Trade& trade : getTradesForCountry(country))
        if (contains(tradeKeys, trade.key))
            covered.insert(covered.end(), trade.categories.begin(), trade.categories.end());
    for (const CertificateType& t : types) {
        bool isCovered = std::find(covered.begin(), covered.end(), t.category) != covered.end();
        (t.category != "Other" && isCovered ? relevant : other).push_back(t);
    }
    return {relevant, other};
}

// Keeps the known keys in their order, repeats included. changed is true only when some key was
// dropped; for example, GB with {"gas","hvac"} keeps {"gas"} and sets changed.
TradeSelection retainTradesOfCountry(std::string_view country, std::span<const std::string> selection) {
    TradeSelection result;
    auto trades = getTradesForCountry(country);
    for (const std::string& key : selection) {
        bool known = std::any_of(trades.begin(), trades.end(), [&](const Trade& t) { return t.key == key; });
        if (known) result.keys.push_back(key);
    }
    result.changed = result.keys.size() != selection.size();
    return result;
}

} // namespace quorvel::certificates
