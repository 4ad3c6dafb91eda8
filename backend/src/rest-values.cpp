/*
 * Converts client input (JSON body values and filter texts) into stored Value variants by column
 * type, and stored values back into JSON. For string input on integer, number, boolean, timestamp
 * and date columns, valueFromJson hands off to valueFromText, so both paths share the same
 * parsers. Timestamp and date checks both rest on timestampMillis, which parses ISO-8601 by hand
 * into epoch milliseconds using daysFromCivil. Booleans are stored as integers 1 or 0, and JSON
 * and text-list columns as dumped JSON text; valueToJson reverses these by column type. Rejected
 * input becomes a 400 error carrying a PostgreSQL-style code.
 */
#include "rest-values.h"

#include "quorvel/backend/crypto.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvel::backend {
namespace {

using nlohmann::json;

// Uses "22P02" unless the caller passes another code; timestamp and date callers pass "22007".
Error badValue(const char* typeName, const std::string& text, const char* code = "22P02") {
    return makeError(fmt::format("invalid input syntax for type {}: \"{}\"", typeName, text), code, 400);
}

// Checks the range first, so callers may probe positions past the end and simply get false instead
// of reading out of range.
bool digits(const std::string& s, size_t at, size_t count) {
    if (at + count > s.size()) return false;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// Callers run digits over the same span first, so atoi sees only digits.
int number(const std::string& s, size_t at, size_t count) { return std::atoi(s.substr(at, count).c_str()); }

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Shifts the year so that it starts in March and February, with any leap day, comes last. For
    // example, 1970-01-01 gives y=1969, era=4, yoe=369, doy=306 and doe=135080, and
    // 4*146097+135080-719468 is 0.
    y -= m <= 2;
    // Floors the division for negative years so that each era spans exactly 400 years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Uses the Gregorian leap rule, so 2000 is a leap year but 1900 is not.
bool validDate(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Requires from_chars to consume the whole text, so a leading '+', surrounding spaces or trailing
// characters all fail. An out-of-range value sets ec and also fails.
std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// strtod accepts forms such as leading spaces, "inf" and "nan", but isfinite drops infinities, NaN
// and overflow to HUGE_VAL. Any unconsumed tail also fails.
std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Gives the type names used in error texts; the default covers Text.
const char* typeName(ColumnType t) {
    switch (t) {
    case ColumnType::Integer: return "bigint";
    case ColumnType::Number: return "numeric";
    case ColumnType::Boolean: return "boolean";
    case ColumnType::Json: return "jsonb";
    case ColumnType::TextList: return "text[]";
    case ColumnType::Timestamp: return "timestamp with time zone";
    case ColumnType::Date: return "date";
    default: return "text";
    }
}

} // namespace

// Parses the date, then an optional time, fraction and zone, and returns UTC milliseconds. For
// example, "1970-01-02T01:00:00.25+01:00" gives 86400000+3600000+250, minus 3600000 for the
// offset, which is 86400250.
std::optional<std::int64_t> timestampMillis(const std::string& s) {
    if (!digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2)) {
        return std::nullopt;
    }
    int y = number(s, 0, 4), mo = number(s, 5, 2), d = number(s, 8, 2);
    if (!validDate(y, mo, d)) return std::nullopt;
    std::int64_t ms = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400000;
    size_t i = 10;
    if (i == s.size()) return ms;
    if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
    ++i;
    // Requires HH:MM; the check i + 2 >= s.size() makes sure the colon position exists before it
    // is read.
    if (!digits(s, i, 2) || i + 2 >= s.size() || s[i + 2] != ':' || !digits(s, i + 3, 2)) return std::nullopt;
    int h = number(s, i, 2), mi = number(s, i + 3, 2), sec = 0, frac = 0;
    i += 5;
    if (i < s.size() && s[i] == ':') {
        if (!digits(s, i + 1, 2)) return std::nullopt;
        sec = number(s, i + 1, 2);
        i += 3;
        if (i < s.size() && s[i] == '.') {
            ++i;
            int scale = 100, taken = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                // The first fraction digit counts 100 ms, the next 10 and the third 1; any further
                // digits are consumed but ignored.
                if (taken < 3) frac += (s[i] - '0') * scale;
                scale /= 10;
                ++taken;
                ++i;
            }
            if (taken == 0) return std::nullopt;
        }
    }
    // Ranges are checked only after parsing; a second of 60 is allowed.
    if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
    ms += (h * 3600 + mi * 60 + sec) * 1000LL + frac;
    if (i == s.size()) return ms;
    // A Z zone must be the last character.
    if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size() ? std::optional<std::int64_t>(ms) : std::nullopt;
    if (s[i] != '+' && s[i] != '-') return std::nullopt;
    int sign = s[i] == '+' ? 1 : -1;
    ++i;
    if (!digits(s, i, 2)) return std::nullopt;
    int oh = number(s, i, 2), om = 0;
    i += 2;
    // The colon and the minutes are both optional, so "+hh:mm", "+hhmm" and "+hh" are all
    // accepted.
    if (i < s.size() && s[i] == ':') ++i;
    if (i < s.size()) {
        if (!digits(s, i, 2)) return std::nullopt;
        om = number(s, i, 2);
        i += 2;
    }
    if (i != s.size() || oh > 23 || om > 59) return std::nullopt;
    // Subtracting the signed offset turns local time into UTC.
    return ms - sign * (oh * 3600 + om * 60) * 1000LL;
}

// Every accepted form is rebuilt from its UTC millisecond count, so the zone spelling never
// reaches the stored text.
std::optional<std::string> canonicalTimestamp(const std::string& text) {
    auto ms = timestampMillis(text);
    if (!ms) return std::nullopt;
    return isoTime(*ms);
}

// Keeps the date as written, even when a longer text carries a zone offset. For example,
// "2024-01-31T23:00-05:00" yields "2024-01-31" once the whole text is checked as a timestamp.
std::optional<std::string> canonicalDate(const std::string& text) {
    if (text.size() < 10) return std::nullopt;
    std::string date = text.substr(0, 10);
    if (!timestampMillis(date)) return std::nullopt;
    if (text.size() > 10 && !timestampMillis(text)) return std::nullopt;
    return date;
}

Result<Value> valueFromText(const ColumnDef& column, const std::string& text) {
    switch (column.type) {
    case ColumnType::Text: return Value(text);
    case ColumnType::Integer: {
        auto n = parseInteger(text);
        if (!n) return badValue("bigint", text);
        return Value(*n);
    }
    case ColumnType::Number: {
        auto d = parseNumber(text);
        if (!d) return badValue("numeric", text);
        return Value(*d);
    }
    case ColumnType::Boolean:
        // Only these exact lowercase spellings are accepted, and they are stored as 1 or 0.
        if (text == "true" || text == "t") return Value(std::int64_t{1});
        if (text == "false" || text == "f") return Value(std::int64_t{0});
        return badValue("boolean", text);
    case ColumnType::Timestamp: {
        auto t = canonicalTimestamp(text);
        if (!t) return badValue("timestamp with time zone", text, "22007");
        return Value(*t);
    }
    case ColumnType::Date: {
        auto d = canonicalDate(text);
        if (!d) return badValue("date", text, "22007");
        return Value(*d);
    }
    case ColumnType::Json:
    // JSON and list columns drop through to the "42883" error below.
    case ColumnType::TextList: break;
    }
    return makeError(fmt::format("operator does not exist: {} = unknown", typeName(column.type)), "42883", 400);
}

Result<Value> valueFromJson(const ColumnDef& column, const json& value) {
    // Null becomes the empty alternative for every column type.
    if (value.is_null()) return Value(std::monostate{});
    switch (column.type) {
    case ColumnType::Text:
        if (value.is_string()) return Value(value.get<std::string>());
        // A number or boolean is stored as its JSON text, so true becomes "true".
        if (value.is_number() || value.is_boolean()) return Value(value.dump());
        break;
    case ColumnType::Integer:
        if (value.is_number_integer()) return Value(value.get<std::int64_t>());
        if (value.is_number_float()) {
            double d = value.get<double>();
            // An integral float below 9e15 in magnitude becomes an integer, so 3.0 gives 3. A
            // value like 3.5 falls through to badValue with the text "3.5".
            if (std::floor(d) == d && std::fabs(d) < 9.0e15) return Value(static_cast<std::int64_t>(d));
        }
        if (value.is_string()) return valueFromText(column, value.get<std::string>());
        break;
    case ColumnType::Number:
        if (value.is_number()) return Value(value.get<double>());
        if (value.is_string()) return valueFromText(column, value.get<std::string>());
        break;
    case ColumnType::Boolean:
        if (value.is_boolean()) return Value(std::int64_t{value.get<bool>() ? 1 : 0});
        if (value.is_string()) return valueFromText(column, value.get<std::string>());
        break;
    // Any JSON value is kept as its dumped text.
    case ColumnType::Json: return Value(value.dump());
    case ColumnType::TextList:
        if (value.is_array()) {
            // Every member must be a string; an empty array passes.
            for (const auto& member : value) {
                if (!member.is_string()) {
                    return makeError("malformed array literal: the list " + column.name + " holds texts only", "22P02",
                                     400);
                }
            }
            return Value(value.dump());
        }
        return makeError("malformed array literal: " + column.name + " must be a list of texts", "22P02", 400);
    case ColumnType::Timestamp:
    case ColumnType::Date:
        if (value.is_string()) return valueFromText(column, value.get<std::string>());
        break;
    }
    // Reached by shapes no case took, such as an object given for a date column.
    return badValue(typeName(column.type), value.dump());
}

json valueToJson(ColumnType type, const Value& value) {
    if (std::holds_alternative<std::monostate>(value)) return nullptr;
    switch (type) {
    case ColumnType::Boolean:
        // Booleans come back from either numeric form, with any nonzero value meaning true.
        if (auto n = std::get_if<std::int64_t>(&value)) return *n != 0;
        if (auto d = std::get_if<double>(&value)) return *d != 0;
        break;
    case ColumnType::Integer:
    case ColumnType::Number:
        if (auto n = std::get_if<std::int64_t>(&value)) return *n;
        if (auto d = std::get_if<double>(&value)) {
            // Integral Number values below 9e15 are returned as integers, so 2.0 gives 2; Integer
            // columns pass doubles through unchanged.
            if (type == ColumnType::Number && std::floor(*d) == *d && std::fabs(*d) < 9.0e15) {
                return static_cast<std::int64_t>(*d);
            }
            return *d;
        }
        break;
    case ColumnType::Json:
    case ColumnType::TextList:
        if (auto s = std::get_if<std::string>(&value)) {
            // Parses without exceptions; text that fails to parse is returned as a plain string.
            auto parsed = json::parse(*s, nullptr, false);
            if (!parsed.is_discarded()) return parsed;
            return *s;
        }
        break;
    default: break;
    }
    // All other types return whichever alternative the value holds.
    if (auto s = std::get_if<std::string>(&value)) return *s;
    if (auto n = std::get_if<std::int64_t>(&value)) return *n;
    return std::get<double>(value);
}

} // namespace quorvel::backend
