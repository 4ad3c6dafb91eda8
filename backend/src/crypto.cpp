/*
 * Wraps libsodium for the backend: random bytes, tokens and random UUIDs, unpadded URL-safe Base64
 * and hex, SHA-256 and HMAC-SHA-256, length-aware constant-time comparison, purpose-bound key
 * derivation, secret sealing, password hashing and clock helpers. initCrypto has to succeed before
 * the other functions are used, as libsodium requires sodium_init first. A sealed secret is nonce,
 * MAC and ciphertext in one buffer, encoded as Base64, so openSecret reverses sealSecret only when
 * given the same key from deriveKey. isoTime gives fixed-width UTC text that sorts in time order.
 */
#include "quorvel/backend/crypto.h"

#include <sodium.h>

#include <chrono>
#include <ctime>
#include <fmt/format.h>

namespace quorvel::backend {

// sodium_init returns 0 on first initialisation and 1 when already done, so both count as success
// and only a negative result is failure.
bool initCrypto() { return sodium_init() >= 0; }

std::string randomBytes(size_t count) {
    std::string out(count, '\0');
    randombytes_buf(out.data(), out.size());
    return out;
}

// Padding is dropped, so 32 random bytes give a 43-character token.
std::string randomToken(size_t bytes) { return base64UrlEncode(randomBytes(bytes)); }

std::string randomUuid() {
    std::string b = randomBytes(16);
    // Forces the version nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, the
    // layout of a random UUID; a byte 0xff at index 6 becomes 0x4f.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    std::string hex = toHex(b);
    // The 32 hex characters are split 8-4-4-4-12, giving 36 characters with dashes.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string base64UrlEncode(std::string_view bytes) {
    // The encoded length libsodium reports includes a terminating NUL, which is trimmed after
    // encoding.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

bool base64UrlDecode(std::string_view text, std::string& out) {
    // Decoded output is never longer than its Base64 text, so the text length is a sufficient
    // buffer.
    out.assign(text.size(), '\0');
    size_t len = 0;
    const char* end = nullptr;
    // Checking `end` rejects text whose decoding stops early at a character outside the alphabet,
    // and no characters are set to be ignored.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size()) {
        out.clear();
        return false;
    }
    // The buffer is cut down to the bytes actually decoded.
    out.resize(len);
    return true;
}

std::string toHex(std::string_view bytes) {
    // One extra byte for the NUL sodium_bin2hex writes, removed by pop_back.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out.pop_back();
    return out;
}

std::string sha256Hex(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // The 32-byte digest becomes 64 lower-case hex characters.
    return toHex(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256_final(&st, reinterpret_cast<unsigned char*>(mac.data()));
    // The MAC is returned as 32 raw bytes, not hex.
    return mac;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // Different lengths return at once, so only the length can show in the timing; two empty views
    // compare equal without calling sodium_memcmp.
    if (a.size() != b.size()) return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string deriveKey(std::string_view masterSecret, std::string_view purpose) {
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    // BLAKE2b keys are at most 64 bytes: longer master secrets are hashed down first.
    std::string master(masterSecret);
    if (master.size() > crypto_generichash_KEYBYTES_MAX) {
        std::string shortened(crypto_generichash_KEYBYTES_MAX, '\0');
        crypto_generichash(reinterpret_cast<unsigned char*>(shortened.data()), shortened.size(),
                           reinterpret_cast<const unsigned char*>(master.data()), master.size(), nullptr, 0);
        master = shortened;
    }
    // The purpose is hashed with the master as the BLAKE2b key, so each purpose gets an unrelated
    // 32-byte key from one master, and the same pair yields the same key each time.
    crypto_generichash(reinterpret_cast<unsigned char*>(key.data()), key.size(),
                       reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(),
                       reinterpret_cast<const unsigned char*>(master.data()), master.size());
    return key;
}

std::string sealSecret(std::string_view key, std::string_view plain) {
    // Layout is a 24-byte nonce, a 16-byte MAC, then the ciphertext: a 20-byte secret makes a
    // 60-byte box and 80 Base64 characters.
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    // A fresh random nonce per call means sealing the same secret twice gives different text.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), out, reinterpret_cast<const unsigned char*>(key.data()));
    return base64UrlEncode(box);
}

Result<std::string> openSecret(std::string_view key, std::string_view sealed) {
    std::string box;
    // Under 40 bytes there is no room for nonce and MAC.
    if (!base64UrlDecode(sealed, box) || box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return makeError("Sealed secret is damaged", "secret_unreadable", 500);
    }
    const auto* in = reinterpret_cast<const unsigned char*>(box.data());
    std::string plain(box.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // The ciphertext passed in includes its MAC; opening fails when the key differs or any byte
    // was altered.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                   box.size() - crypto_secretbox_NONCEBYTES, in,
                                   reinterpret_cast<const unsigned char*>(key.data())) != 0) {
        return makeError("Sealed secret cannot be opened with this key", "secret_unreadable", 500);
    }
    return plain;
}

Result<std::string> hashPassword(std::string_view password) {
    char out[crypto_pwhash_STRBYTES];
    // The stored string carries its own salt and cost settings, so verifyPassword needs nothing
    // but the hash.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return makeError("Out of memory while hashing a password", "unexpected_failure", 500);
    }
    return std::string(out);
}

bool verifyPassword(const std::string& hash, std::string_view password) {
    // c_str supplies the NUL-terminated string libsodium expects.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string isoTime(std::int64_t millis) {
    std::time_t secs = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    // tm_year counts from 1900 and tm_mon from 0; every field is zero-padded so the text sorts by
    // time.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis % 1000));
}

} // namespace quorvel::backend
