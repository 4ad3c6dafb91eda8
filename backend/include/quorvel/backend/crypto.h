#pragma once
// Small cryptographic and encoding helpers on libsodium: random values, hashes, base64url, secret boxes.

#include "quorvel/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::backend {

// Must be called once before any other helper (initialises libsodium). Safe to call again.
[[nodiscard]] bool initCrypto();

std::string randomBytes(size_t count);
// A random URL-safe token carrying `bytes` bytes of entropy.
std::string randomToken(size_t bytes = 32);
// A random (version 4) UUID text.
std::string randomUuid();

std::string base64UrlEncode(std::string_view bytes);
// Strict decoding of unpadded base64url; false on any other character.
[[nodiscard]] bool base64UrlDecode(std::string_view text, std::string& out);
std::string toHex(std::string_view bytes);

std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
bool constantTimeEquals(std::string_view a, std::string_view b);

// A 32-byte key for one purpose, derived from a master secret (BLAKE2b keyed with the secret).
std::string deriveKey(std::string_view masterSecret, std::string_view purpose);
// Authenticated encryption (XSalsa20-Poly1305) with a fresh nonce; the answer is base64url text.
std::string sealSecret(std::string_view key, std::string_view plain);
[[nodiscard]] Result<std::string> openSecret(std::string_view key, std::string_view sealed);

// Argon2id password hashes (libsodium's interactive limits).
[[nodiscard]] Result<std::string> hashPassword(std::string_view password);
bool verifyPassword(const std::string& hash, std::string_view password);

std::int64_t nowSeconds();
std::int64_t nowMillis();
// ISO-8601 UTC text with milliseconds, e.g. "2026-01-31T09:05:00.000Z".
std::string isoTime(std::int64_t millis);

} // namespace quorvel::backend
