#pragma once
// Text comparison as people of the application's locale (British English) expect it in sorted lists:
// case and accents matter less than the letters themselves ("adams" < "Ãlvarez" < "Baker"), and only
// break ties. Uses the Unicode Collation Algorithm with the locale's tailoring.

#include <string_view>

namespace quorvel::data {

// Negative, zero or positive as `a` sorts before, with or after `b` (UTF-8 texts).
int localeCompare(std::string_view a, std::string_view b);

} // namespace quorvel::data
