#pragma once
// The cryptographic random source of the data layer (share-link tokens, referral codes, calendar
// tokens). Code that draws random bytes takes a RandomBytes so that tests can pass a fixed source.

#include <cstddef>
#include <functional>
#include <string>

namespace quorvel::data {

// Fills `size` bytes at `out`.
using RandomBytes = std::function<void(unsigned char* out, std::size_t size)>;

// The operating system's cryptographic source. Throws std::runtime_error if the system cannot give
// random bytes (a broken system, not an expected failure).
void secureRandomBytes(unsigned char* out, std::size_t size);

// `byteCount` random bytes as 2 × byteCount lower-case hexadecimal digits.
std::string randomHex(std::size_t byteCount, const RandomBytes& random = secureRandomBytes);

// A version 4 UUID ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case).
std::string randomUuid(const RandomBytes& random = secureRandomBytes);

} // namespace quorvel::data
