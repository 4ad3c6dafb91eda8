/*
 * Builds screen error text: table records and empty uncoded messages show the fallback, coded
 * errors show "code: message", and plain text passes through.
 */
#include "quorvel/core/error-utils.h"

namespace quorvel::core {

std::string errorText(const Error& error, std::string_view fallback) {
    if (error.fromTable) return std::string(fallback);
    if (!error.code.empty()) return error.code + ": " + error.message;
    if (error.message.empty()) return std::string(fallback);
    return error.message;
}

std::string errorText(std::string_view text, std::string_view) { return std::string(text); }

} // namespace quorvel::core
