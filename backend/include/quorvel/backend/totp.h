#pragma once
// Time-based one-time passwords (RFC 6238 over RFC 4226): HMAC-SHA-1, 30-second steps, 6 digits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::backend {

inline constexpr int kTotpStepSeconds = 30;

// RFC 4648 base32 without padding (the form authenticator apps expect).
std::string base32Encode(std::string_view bytes);
// Case-insensitive; spaces and padding are ignored. Empty optional on any other character.
std::optional<std::string> base32Decode(std::string_view text);

// The code of one counter value, as 6 digits (leading zeros kept).
std::string hotpCode(std::string_view key, std::uint64_t counter);
inline std::int64_t totpStep(std::int64_t unixSeconds) { return unixSeconds / kTotpStepSeconds; }

// The time step whose code `code` is, searching the current step and one step either side, skipping
// steps at or before `lastUsedStep` (so a code cannot be used twice). Empty when none matches.
std::optional<std::int64_t> matchTotp(std::string_view key, std::string_view code, std::int64_t unixSeconds,
                                      std::int64_t lastUsedStep);

// The otpauth:// address an authenticator app reads from a QR code or link.
std::string totpUri(std::string_view issuer, std::string_view accountName, std::string_view base32Secret);

} // namespace quorvel::backend
