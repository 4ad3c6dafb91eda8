#include "quorvel/backend/totp.h"

#include "quorvel/backend/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>

namespace quorvel::backend {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string percentEncode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '@') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}
} // namespace

std::string base32Encode(std::string_view bytes) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            out += kAlphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
    return out;
}

std::optional<std::string> base32Decode(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char ch : text) {
        if (ch == ' ' || ch == '=' || ch == '-') continue;
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= '2' && c <= '7') v = c - '2' + 26;
        else return std::nullopt;
        buffer = (buffer << 5) | static_cast<unsigned>(v);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

std::string hotpCode(std::string_view key, std::uint64_t counter) {
    unsigned char message[8];
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, sizeof message, digest, &length);
    int offset = digest[length - 1] & 0x0f;
    std::uint32_t binary = (static_cast<std::uint32_t>(digest[offset] & 0x7f) << 24) |
                           (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                           (static_cast<std::uint32_t>(digest[offset + 2]) << 8) | digest[offset + 3];
    return fmt::format("{:06}", binary % 1000000);
}

std::optional<std::int64_t> matchTotp(std::string_view key, std::string_view code, std::int64_t unixSeconds,
                                      std::int64_t lastUsedStep) {
    if (code.size() != 6) return std::nullopt;
    std::int64_t now = totpStep(unixSeconds);
    std::optional<std::int64_t> found;
    // All three candidates are computed and compared, so the answer time does not tell which one matched.
    for (std::int64_t step = now - 1; step <= now + 1; ++step) {
        bool same = constantTimeEquals(hotpCode(key, static_cast<std::uint64_t>(step)), code);
        if (same && step > lastUsedStep && !found) found = step;
    }
    return found;
}

std::string totpUri(std::string_view issuer, std::string_view accountName, std::string_view base32Secret) {
    return fmt::format("otpauth://totp/{}:{}?secret={}&issuer={}&algorithm=SHA1&digits=6&period={}",
                       percentEncode(issuer), percentEncode(accountName), base32Secret, percentEncode(issuer),
                       kTotpStepSeconds);
}

} // namespace quorvel::backend
