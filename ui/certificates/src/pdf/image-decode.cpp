// Image decoding for the PDF writer: stb_image for PNG and JPEG, restricted to those two formats and
// compiled privately into this file so no other copy of stb in the program can clash with it.

#include "quorvel/certificates/pdf-writer.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
// stb refuses any image wider or taller than this many pixels. This check is separate from the
// total pixel cap in decodeImage, so a very thin strip is still limited per side.
#define STBI_MAX_DIMENSIONS 16384
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <cctype>
#include <climits>
#include <memory>

namespace quorvel::certificates::pdf {

namespace {

// The cap on width times height is checked from the header before any pixel memory is allocated.
// For example, 8000 by 5000 is exactly 40,000,000 and passes, while 8001 by 5000 is refused.
constexpr long long kMaxPixels = 40'000'000;

// The deleter for unique_ptr, so the pixel buffer from stb is released through stb's own free
// function on every return path of decodeImage.
struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

// Accepts both the standard alphabet ('+', '/') and the URL-safe one ('-', '_'), so either form of
// a data URL decodes. Any other byte gives -1.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// Each symbol appends 6 bits to the buffer, and a byte is emitted whenever 8 or more bits are
// pending. Four symbols (24 bits) give three bytes; two symbols (12 bits) give one byte, and the 4
// bits left over are dropped without a check.
std::optional<std::string> decodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned buffer = 0;
    int bits = 0;
    bool padding = false;
    for (unsigned char c : text) {
        // Whitespace may appear anywhere in the payload, for example where long data URLs are
        // line-wrapped.
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        // '=' is not counted and may repeat. It only marks that no further data symbol is allowed.
        if (c == '=') {
            padding = true;
            continue;
        }
        int v = base64Value(c);
        // A foreign byte, or a data symbol after padding, rejects the whole payload rather than
        // returning partial bytes.
        if (v < 0 || padding) return std::nullopt;
        // The buffer keeps shifting left and may wrap. That is harmless for an unsigned value,
        // because only the lowest bits+8 bits are ever read back.
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Copies every byte as it is, except a '%' followed by two hex digits, which becomes that single
// byte. A '%' without two hex digits after it fails the whole decode.
std::optional<std::string> decodePercent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Needs both digits to exist. For a text of length 3 with '%' at index 0, indexes 1 and 2
        // are valid and decoding goes ahead.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

} // namespace

// Standard alphabet with '=' padding. Every three input bytes become four symbols, so 5 bytes give
// one full group plus a 2-byte tail: 8 symbols, which matches the reserve (5+2)/3*4.
std::string encodeBase64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                     (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                     unsigned(static_cast<unsigned char>(bytes[i + 2]));
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // A tail of one byte gives two symbols and "==", and a tail of two bytes gives three symbols
    // and "=". Empty input returns an empty string.
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Only the scheme is matched case-insensitively. The metadata runs from "data:" to the first
// comma, and everything after that comma is the payload.
std::optional<std::string> dataUrlBytes(std::string_view url) {
    constexpr std::string_view kScheme = "data:";
    if (url.size() < kScheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (char(std::tolower(static_cast<unsigned char>(url[i]))) != kScheme[i]) return std::nullopt;
    auto comma = url.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view meta = url.substr(kScheme.size(), comma - kScheme.size());
    std::string_view payload = url.substr(comma + 1);
    // Base64 is used only when the metadata ends with exactly ";base64" (case-sensitive). For
    // "image/png;base64" that holds; otherwise the payload is percent-decoded.
    bool base64 = meta.size() >= 7 && meta.substr(meta.size() - 7) == ";base64";
    return base64 ? decodeBase64(payload) : decodePercent(payload);
}

// Returns RGB bytes in row order, plus one alpha byte per pixel only when the image has an alpha
// channel and at least one pixel that is not fully opaque.
std::optional<DecodedImage> decodeImage(std::string_view bytes) {
    // stb takes the buffer length as an int, so inputs longer than INT_MAX cannot be passed. Empty
    // input is refused up front.
    if (bytes.empty() || bytes.size() > std::size_t(INT_MAX)) return std::nullopt;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int len = int(bytes.size());
    int w = 0, h = 0, channels = 0;
    // Reads only the header, so the size checks below run before any pixels are decoded.
    if (!stbi_info_from_memory(data, len, &w, &h, &channels)) return std::nullopt;
    if (w <= 0 || h <= 0 || (long long)w * h > kMaxPixels) return std::nullopt;
    // A channel count of 2 is grey with alpha and 4 is RGBA. stb is asked to convert to 4 channels
    // for these and to 3 for everything else, so grey images also come out as RGB.
    bool hasAlpha = channels == 2 || channels == 4;
    int wanted = hasAlpha ? 4 : 3;
    std::unique_ptr<unsigned char, StbFree> pixels(
        stbi_load_from_memory(data, len, &w, &h, &channels, wanted));
    if (!pixels) return std::nullopt;

    DecodedImage image;
    image.width = w;
    image.height = h;
    // Computed in size_t so the byte counts below cannot overflow int. The pixel cap keeps count
    // within 40,000,000.
    std::size_t count = std::size_t(w) * std::size_t(h);
    if (!hasAlpha) {
        image.rgb.assign(pixels.get(), pixels.get() + count * 3);
        return image;
    }
    image.rgb.resize(count * 3);
    image.alpha.resize(count);
    bool opaque = true;
    const unsigned char* p = pixels.get();
    // Splits the interleaved RGBA pixels into a packed RGB plane and a separate alpha plane, while
    // tracking whether every alpha value is 255.
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        image.rgb[i * 3] = p[0];
        image.rgb[i * 3 + 1] = p[1];
        image.rgb[i * 3 + 2] = p[2];
        image.alpha[i] = p[3];
        opaque = opaque && p[3] == 255;
    }
    // A fully opaque image drops its alpha plane, so embed adds no soft mask for it.
    if (opaque) image.alpha.clear();
    return image;
}

} // namespace quorvel::certificates::pdf
