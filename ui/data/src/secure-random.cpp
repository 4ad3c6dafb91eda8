/*
 * Supplies random bytes from the kernel's getrandom call and formats them as hex strings or
 * version 4 UUIDs. Formatting helpers take the byte source as a RandomBytes parameter, so callers
 * can pass secureRandomBytes or another source.
 */
#include "quorvel/data/secure-random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace quorvel::data {

void secureRandomBytes(unsigned char* out, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t n = ::getrandom(out + filled, size - filled, 0);
        // An interrupted call is retried, and a short read loops to fill the rest; a return of 0
        // or another error throws.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the system's random source failed");
        filled += static_cast<std::size_t>(n);
    }
}

std::string randomHex(std::size_t byteCount, const RandomBytes& random) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string bytes(byteCount, '\0');
    random(reinterpret_cast<unsigned char*>(bytes.data()), byteCount);
    std::string out;
    out.reserve(byteCount * 2);
    for (unsigned char b : bytes) {
        // High nibble first, so byte 0xA7 gives "a7" and the string is twice byteCount long.
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

std::string randomUuid(const RandomBytes& random) {
    unsigned char b[16];
    random(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[b[i] >> 4];
        out += kDigits[b[i] & 0x0f];
    }
    return out;
}

} // namespace quorvel::data
