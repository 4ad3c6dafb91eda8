#include "quorvel/host/platform.h"

#include <regex>

namespace quorvel::host {

bool isExternalUrl(const std::string& url) {
    // Scheme plus at least one word character, then anything: mailto:x, tel:0, http(s)://host...
    static const std::regex kPattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)", std::regex::icase);
    if (url.size() > 8192) return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return std::regex_search(url, kPattern);
}

} // namespace quorvel::host
