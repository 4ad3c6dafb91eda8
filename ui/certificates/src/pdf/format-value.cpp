/*
 * Turns JSON form values into display text for the certificate PDF. valueText gives the raw
 * rendering. formatValue first maps null, missing and empty-string values to kEmptyMarker, then
 * selects a date, enum, boolean or signature rendering by format name, and otherwise falls back to
 * valueText. Dates print as day/month/year in local time.
 */
#include "quorvel/certificates/format-value.h"

#include "quorvel/certificates/schema-rules.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

namespace quorvel::certificates {

namespace {

using nlohmann::json;

std::string numberText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // Whole values below 1e15 print without a fraction: 3.0 gives "3", while 2.5 stays "2.5".
    if (v == std::floor(v) && std::abs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
    return fmt::format("{}", v); // shortest form that reads back the same
}

std::string dayText(std::chrono::year_month_day d) {
    // Day and month are zero-padded to two digits and the year to four.
    return fmt::format("{:02}/{:02}/{:04}", unsigned(d.day()), unsigned(d.month()), int(d.year()));
}

// The local calendar date of a moment (seconds since the epoch).
std::optional<std::string> localDayText(long long seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // If the moment cannot be converted, nullopt makes the caller fall back to raw text.
    if (!localtime_r(&t, &local)) return std::nullopt;
    return fmt::format("{:02}/{:02}/{:04}", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

// Reads exactly n ASCII digits starting at position at. On a short or non-digit input it returns
// false and leaves out untouched.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// YYYY-MM-DDTHH:MM[:SS[.fraction]][Z|±HH:MM]. Without an offset the time is local (so its day is the
// written day); with one, the moment is converted to the local calendar date.
std::optional<std::string> dateTimeDay(std::string_view s) {
    // "YYYY-MM-DDTHH:MM" is the shortest accepted form, and a space may replace the T.
    if (s.size() < 16 || (s[10] != 'T' && s[10] != ' ')) return std::nullopt;
    auto date = parseIsoDate(s.substr(0, 10));
    if (!date) return std::nullopt;
    int hh = 0, mm = 0, ss = 0;
    // Hour 24 passes this check.
    if (!digits(s, 11, 2, hh) || s[13] != ':' || !digits(s, 14, 2, mm) || hh > 24 || mm > 59)
        return std::nullopt;
    std::size_t at = 16;
    if (at < s.size() && s[at] == ':') {
        if (!digits(s, at + 1, 2, ss) || ss > 59) return std::nullopt;
        at += 3;
        if (at < s.size() && s[at] == '.') {
            std::size_t end = at + 1;
            while (end < s.size() && s[end] >= '0' && s[end] <= '9')
                ++end;
            // A dot must be followed by at least one digit, and the fraction itself is ignored.
            if (end == at + 1) return std::nullopt;
            at = end;
        }
    }
    if (at == s.size()) return dayText(*date);
    int offsetMinutes = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        if (at + 1 != s.size()) return std::nullopt;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh = 0, om = 0;
        if (!digits(s, at + 1, 2, oh)) return std::nullopt;
        std::size_t next = at + 3;
        // The offset colon is optional, so +0530 and +05:30 both parse. The offset must end the
        // string.
        if (next < s.size() && s[next] == ':') ++next;
        if (!digits(s, next, 2, om) || next + 2 != s.size() || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    long long days = std::chrono::sys_days(*date).time_since_epoch().count();
    // Subtracting the offset gives UTC seconds: 23:30 at +02:00 becomes 21:30 UTC on the same day,
    // which is then shown as a local date.
    long long seconds = days * 86400 + hh * 3600 + mm * 60 + ss - offsetMinutes * 60LL;
    return localDayText(seconds);
}

std::string formatDate(const json& value) {
    if (value.is_number()) {
        double ms = value.get<double>();
        // Numbers are milliseconds since the epoch. Values outside ±8.64e15 or not finite print as
        // plain numbers.
        if (!std::isfinite(ms) || std::abs(ms) > 8.64e15) return valueText(&value);
        // Flooring keeps negative fractional milliseconds in the earlier second.
        if (auto day = localDayText(static_cast<long long>(std::floor(ms / 1000)))) return *day;
        return valueText(&value);
    }
    if (!value.is_string()) return valueText(&value);
    const auto& text = value.get_ref<const std::string&>();
    // A plain calendar date is printed as written, with no time-zone shift.
    if (auto date = parseIsoDate(text)) return dayText(*date); // a calendar date stays that date
    if (auto day = dateTimeDay(text)) return *day;
    // Unparseable strings come back unchanged.
    return text;
}

bool isEmpty(const json* value) {
    return value == nullptr || value->is_null() ||
           (value->is_string() && value->get_ref<const std::string&>().empty());
}

bool isWordChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

// Null gives empty text. Booleans print as "true" or "false", arrays are joined by commas without
// spaces (recursively), and objects are dumped as JSON.
std::string valueText(const json* value) {
    if (value == nullptr || value->is_null()) return {};
    switch (value->type()) {
    case json::value_t::string:
        return value->get<std::string>();
    case json::value_t::boolean:
        return value->get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
        return std::to_string(value->get<long long>());
    case json::value_t::number_unsigned:
        return std::to_string(value->get<unsigned long long>());
    case json::value_t::number_float:
        return numberText(value->get<double>());
    case json::value_t::array: {
        std::string out;
        for (std::size_t i = 0; i < value->size(); ++i) {
            if (i) out.push_back(',');
            out += valueText(&(*value)[i]);
        }
        return out;
    }
    default:
        return value->dump();
    }
}

// Maps "na" to "N/A" and turns underscores and hyphens into spaces, then uppercases the first
// lowercase letter of each word: "not_applicable" becomes "Not Applicable".
std::string formatEnumValue(const json* value) {
    if (isEmpty(value)) return std::string(kEmptyMarker);
    std::string text = valueText(value);
    if (text == "na") return "N/A";
    for (auto& c : text)
        if (c == '_' || c == '-') c = ' ';
    // A word starts at the beginning or after a character that is not a letter, digit or underscore.
    bool previousWord = false;
    for (auto& c : text) {
        auto u = static_cast<unsigned char>(c);
        // A letter after a digit is not capitalised, so "2nd" stays "2nd".
        if (!previousWord && u >= 'a' && u <= 'z') c = char(u - 'a' + 'A');
        previousWord = isWordChar(u);
    }
    return text;
}

std::string formatValue(const json* value, std::string_view format) {
    if (isEmpty(value)) return std::string(kEmptyMarker);
    if (format == "date") return formatDate(*value);
    if (format == "enum") return formatEnumValue(value);
    // Strings are compared case-insensitively, so only "true" and "yes" give Yes. Numbers and
    // other values give No.
    if (format == "boolean") {
        if (value->is_boolean()) return value->get<bool>() ? "Yes" : "No";
        if (value->is_string()) {
            std::string lower = value->get<std::string>();
            for (auto& c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            return lower == "true" || lower == "yes" ? "Yes" : "No";
        }
        return "No";
    }
    // Any truthy value, not just a data URL, counts as signed.
    if (format == "signature") return isTruthy(value) ? "[Signed]" : "Not provided";
    return valueText(value);
}

std::string formatValue(const json& value, std::string_view format) {
    return formatValue(&value, format);
}

} // namespace quorvel::certificates
