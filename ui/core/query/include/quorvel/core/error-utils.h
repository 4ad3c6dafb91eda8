#pragma once
// The one rule that turns an error into the red text a screen shows.

#include <string>
#include <string_view>

#include "quorvel/result.h"

namespace quorvel::core {

inline constexpr std::string_view kDefaultErrorFallback = "Something went wrong. Please try again.";

// An error with a code: "code: message"; without code: its message, or the fallback when empty.
// Errors of the table interface are plain records and always show the fallback.
std::string errorText(const Error& error, std::string_view fallback = kDefaultErrorFallback);
// Plain text shows as it is.
std::string errorText(std::string_view text, std::string_view fallback = kDefaultErrorFallback);

} // namespace quorvel::core
