#pragma once
// Conversions between the wire (JSON bodies, filter texts) and stored values, by column type. Pure.

#include "quorvel/backend/store.h"
#include "quorvel/result.h"
#include "table-catalogue.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvel::backend {

// A JSON body value for a column of `type`. Errors are 400 with PostgreSQL's codes ("22P02", "22007").
[[nodiscard]] Result<Value> valueFromJson(const ColumnDef& column, const nlohmann::json& value);
// A filter text for a column of `type` (list and JSON columns take no scalar filters: "42883").
[[nodiscard]] Result<Value> valueFromText(const ColumnDef& column, const std::string& text);
// A stored value as the client sees it.
nlohmann::json valueToJson(ColumnType type, const Value& value);

// ISO-8601 date-time text (a date alone is midnight; "Z", "+hh:mm", "+hhmm" or no zone, which is UTC)
// as "YYYY-MM-DDTHH:MM:SS.mmmZ"; nothing when the text is not such a date-time.
std::optional<std::string> canonicalTimestamp(const std::string& text);
// Milliseconds since the epoch of a canonical timestamp or a date.
std::optional<std::int64_t> timestampMillis(const std::string& text);
// "YYYY-MM-DD" (a longer ISO-8601 text keeps its first ten characters); nothing when not a real date.
std::optional<std::string> canonicalDate(const std::string& text);

} // namespace quorvel::backend
