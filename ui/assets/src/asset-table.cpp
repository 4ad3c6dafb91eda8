/*
 * Finds entries in a compiled-in asset table by key, maps request paths to them, Brotli-decodes
 * their bodies, picks a MIME type from the key's extension and totals the table's sizes. findAsset
 * binary-searches, so assetTable() must be sorted ascending by key. resolveAsset tries the exact
 * path, then path + ".html", then the path's "/index.html".
 */
#include "quorvel/assets/asset-table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace quorvel::assets {

const AssetEntry* findAsset(std::string_view path) {
    auto table = assetTable();
    // Binary search for the first key not less than path; the exact-match check below turns a near
    // miss into nullptr.
    auto it = std::lower_bound(table.begin(), table.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return std::string_view(e.key) < p; });
    if (it == table.end() || std::string_view(it->key) != path) return nullptr;
    return &*it;
}

const AssetEntry* resolveAsset(std::string_view path) {
    // Requiring a leading '/' also keeps p non-empty, so p.back() below is valid.
    if (path.empty() || path.front() != '/') return nullptr;
    if (auto* e = findAsset(path)) return e;
    std::string p(path);
    if (auto* e = findAsset(p + ".html")) return e;
    // Dropping one trailing slash keeps "/docs/" from becoming "/docs//index.html"; "/" resolves
    // to "/index.html".
    if (p.back() == '/') p.pop_back();
    return findAsset(p + "/index.html");
}

std::string decompress(const AssetEntry& entry) {
    // The output is sized to the recorded size, and any other decoded length counts as corrupt.
    std::string out(entry.size, '\0');
    size_t size = entry.size;
    auto rc = BrotliDecoderDecompress(entry.compressedSize, entry.compressed, &size,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size)
        throw std::runtime_error(std::string("corrupt asset ") + entry.key); // a build fault, never user input
    return out;
}

std::string_view mimeTypeFor(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".pdf", "application/pdf"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".webmanifest", "application/manifest+json"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
    }};
    auto slash = key.rfind('/');
    auto dot = key.rfind('.');
    // A dot before the last slash belongs to a folder, so "/v1.2/readme" gets the fallback type.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    // The extension keeps its dot and is compared case-sensitively, so ".PNG" falls through.
    auto ext = key.substr(dot);
    for (auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

AssetTableSize assetTableSize() {
    AssetTableSize s;
    for (auto& e : assetTable()) {
        ++s.entries;
        s.compressedBytes += e.compressedSize;
        s.bytes += e.size;
    }
    return s;
}

} // namespace quorvel::assets
