#pragma once
// Display text of stored form values, shared by the certificate PDF, the review page and the read-only
// display of stored certificates.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace quorvel::certificates {

// The marker shown for a missing value: an em dash.
inline constexpr std::string_view kEmptyMarker = "\xE2\x80\x94";

// Formats a value (nullptr: missing) by `format`:
//   missing, null or empty text: "—" whatever the format;
//   "date": a date-only text (YYYY-MM-DD) as that calendar day, a date-time text (ISO 8601) as its local
//           calendar date, both as DD/MM/YYYY; anything that is not a valid date is shown unchanged;
//   "enum": formatEnumValue;
//   "boolean": "Yes" for true and the texts "true" and "yes" in any case, else "No";
//   "signature": "[Signed]" for a truthy value, else "Not provided";
//   anything else or none (including "dB", "%", "ppm"): the value as text.
std::string formatValue(const nlohmann::json* value, std::string_view format = {});
std::string formatValue(const nlohmann::json& value, std::string_view format = {});

// An option value for people: "—" when missing or empty, "N/A" for "na", otherwise "_" and "-" become
// spaces and the first letter or digit of every word is upper-cased ("room_sealed" → "Room Sealed",
// "TN-C-S" → "TN C S").
std::string formatEnumValue(const nlohmann::json* value);

// A value as plain text: texts as they are, numbers without needless decimals, true/false, lists joined
// by commas, null and missing as empty text.
std::string valueText(const nlohmann::json* value);

} // namespace quorvel::certificates
