#pragma once
// Small text helpers of the certificates library: white space, and Windows-1252 (the encoding of the
// standard PDF fonts and of spreadsheets saved on Windows) to and from UTF-8.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::certificates::text {

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// `s` without the white space around it.
inline std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Code points of the bytes 0x80..0x9F; the five bytes Windows-1252 leaves undefined keep their own value.
inline constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

inline std::string windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes) appendUtf8(out, c >= 0x80 && c < 0xA0 ? kWindows1252High[c - 0x80] : c);
    return out;
}

// The byte 0x80..0x9F that stands for `cp`, when Windows-1252 has one.
inline std::optional<unsigned char> windows1252HighByte(char32_t cp) {
    for (unsigned i = 0; i < kWindows1252High.size(); ++i)
        if (kWindows1252High[i] == cp && cp != 0x80 + i) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

} // namespace quorvel::certificates::text
