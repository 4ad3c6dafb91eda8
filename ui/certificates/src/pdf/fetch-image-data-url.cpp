/*
 * Fetches an image through the HTTP bridge and returns it as a base64 data URL. It returns nullopt
 * on a failed request, a non-2xx status, a read error, or a body larger than
 * kMaxFetchedImageBytes.
 */
#include "quorvel/certificates/fetch-image-data-url.h"

#include "quorvel/certificates/pdf-writer.h"

#include <cctype>

namespace quorvel::certificates {

std::optional<std::string> fetchImageDataUrl(const bridge::HttpBridge& bridge, std::string_view url,
                                             const bridge::CancelSignal& cancel) {
    bridge::Request request;
    request.url = std::string(url);
    auto response = bridge.bridgedFetch(request, cancel);
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;

    std::string body;
    while (true) {
        auto chunk = response->body.readChunk();
        // An empty outer optional is a read error, and an empty inner one marks the end of the
        // body.
        if (!chunk) return std::nullopt;
        if (!*chunk) break;
        // The size is checked before appending, so the buffer never exceeds the limit, and the
        // stream is cancelled.
        if (body.size() + (*chunk)->size() > kMaxFetchedImageBytes) {
            response->body.cancel();
            return std::nullopt;
        }
        body += **chunk;
    }

    std::string type = response->header("content-type").value_or("");
    // Parameters are dropped, then the type is trimmed and lowercased: "Image/PNG; charset=x"
    // becomes "image/png".
    if (auto semicolon = type.find(';'); semicolon != std::string::npos) type.resize(semicolon);
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back())))
        type.pop_back();
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front())))
        type.erase(0, 1);
    for (auto& c : type)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // Only a plain type/subtype goes into the URL; anything else could break its syntax.
    bool plain = type.find('/') != std::string::npos;
    for (char c : type)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          std::string_view("!#$&^_.+-/").find(c) != std::string_view::npos);
    // A missing header leaves an empty type with no '/', which also falls back here.
    if (!plain) type = "application/octet-stream";
    return "data:" + type + ";base64," + pdf::encodeBase64(body);
}

} // namespace quorvel::certificates
