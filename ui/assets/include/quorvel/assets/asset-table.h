#pragma once
// The compiled-in asset table: static files of the user interface (scripts, styles, fonts, icons), stored
// brotli-compressed and decompressed per request.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::assets {

struct AssetEntry {
    const char* key; // absolute path, beginning with "/"
    const unsigned char* compressed;
    std::size_t compressedSize;
    std::size_t size;
};

// Every entry, sorted by key.
std::span<const AssetEntry> assetTable();

// The entry stored under exactly `path`, or null.
const AssetEntry* findAsset(std::string_view path);

// The entry for a request path: `path`, else `path` + ".html", else `path` + "/index.html"; null when none.
const AssetEntry* resolveAsset(std::string_view path);

// The entry's bytes, decompressed.
std::string decompress(const AssetEntry& entry);

// MIME type that follows from the key's extension ("application/octet-stream" when unknown).
std::string_view mimeTypeFor(std::string_view key);

struct AssetTableSize {
    std::size_t entries = 0;
    std::size_t compressedBytes = 0;
    std::size_t bytes = 0;
};
AssetTableSize assetTableSize();

} // namespace quorvel::assets
