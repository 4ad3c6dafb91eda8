#pragma once
// Shared between the date rules and the mappers; not part of the public interface.

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "quorvel/core/records.h"

namespace quorvel::core::detail {

// A column value read as a date: ISO-8601 text or milliseconds since the epoch. nullopt for null, empty
// or unreadable text, numbers beyond the range of a date, and other types.
std::optional<TimePoint> readDate(const nlohmann::json& value);

} // namespace quorvel::core::detail

