#pragma once
// Internal: the schema documents compiled into the program (generated at build time from schemas/).

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvel::certificates::detail {

struct EmbeddedSchema {
    std::string_view country; // "GB"
    std::string_view code;    // "GS-01"
    std::string_view text;    // the JSON document
};

// Sorted by country folder, then code.
std::span<const EmbeddedSchema> embeddedSchemas();

} // namespace quorvel::certificates::detail
