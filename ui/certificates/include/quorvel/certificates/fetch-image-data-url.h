#pragma once
// Fetches an image (a company logo, a stored photo) through the HTTP bridge and hands it back as a
// data URL for the PDF renderer.

#include "quorvel/bridge/http-bridge.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::certificates {

// Bodies larger than this are not turned into data URLs.
inline constexpr std::size_t kMaxFetchedImageBytes = 20 * 1024 * 1024;

// GET `url` and return "data:<media type>;base64,<body>" (the response's media type without parameters,
// "application/octet-stream" when it has none). Never fails: a refused address, network error, a status
// outside 200-299, a body that cannot be read or is too large all give none.
std::optional<std::string> fetchImageDataUrl(const bridge::HttpBridge& bridge, std::string_view url,
                                             const bridge::CancelSignal& cancel = {});

} // namespace quorvel::certificates
