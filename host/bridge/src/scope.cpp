/*
 * Parses absolute http and https URLs into a lower-case scheme, a lower-case host, a numeric port
 * and a percent-encoded request target, then decides whether a URL falls inside a fixed set of
 * origins. parseUrl is the single way in. It refuses credentials, stray bytes and malformed hosts
 * or ports, so Scope::fromOrigins and Scope::allows only ever compare fields that are already
 * normalised. fromOrigins checks its list once. allows then needs an exact scheme, host and port
 * match, and isLoopbackHost restricts plain http to loopback hosts.
 */
#include "quorvel/bridge/scope.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace quorvel::bridge {
namespace {

char lower(char c) {
    // Only ASCII A-Z is folded. Every other byte, including non-ASCII, passes unchanged, so no
    // locale affects the result.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toLower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

int defaultPort(std::string_view scheme) {
    // Any scheme other than https maps to 80. parseUrl lets only http and https through, so these
    // are the only two cases that reach here.
    return scheme == "https" ? 443 : 80;
}

// A DNS name or dotted IPv4 address: letters, digits, '-', '_' in non-empty labels separated by dots.
bool validHostName(std::string_view host) {
    // Names longer than 253 characters are refused before the label scan.
    if (host.empty() || host.size() > 253) return false;
    size_t labelLength = 0;
    for (char c : host) {
        if (c == '.') {
            // An empty label means a leading dot or two dots in a row, e.g. "a..b" or ".a".
            if (labelLength == 0) return false;
            labelLength = 0;
        } else if (isAlpha(c) || isDigit(c) || c == '-' || c == '_') {
            ++labelLength;
        } else {
            return false;
        }
    }
    // This also refuses a trailing dot, since "a.b." ends with a zero-length label.
    return labelLength > 0;
}

bool validIpv6Literal(std::string_view inner) {
    // The text between the brackets must contain at least one colon and may hold only hex digits,
    // colons and dots, so "::1" passes.
    if (inner.empty() || inner.find(':') == std::string_view::npos) return false;
    return std::all_of(inner.begin(), inner.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; });
}

std::optional<int> parsePort(std::string_view text) {
    // Allowing at most five digits keeps from_chars within int range. Signs, spaces and empty text
    // are refused before conversion: "8080" gives 8080, while "" or "+1" give nullopt.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    int port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    // Zero and values above 65535, such as "65536" or "99999", are rejected after conversion.
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// Path and query bytes that may not appear raw in a request line are percent-encoded; the rest are kept
// as written so that an already-encoded URL passes through unchanged.
std::optional<std::string> encodeTarget(std::string_view raw) {
    // Upper-case hex digits, so a space becomes %20 and the byte 0xC3 becomes %C3.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size() + 1);
    // A target that is empty or starts with '?' gets a leading '/'. So "?x=1" becomes "/?x=1" and
    // an empty target becomes "/".
    if (raw.empty() || raw.front() != '/') out.push_back('/');
    for (char ch : raw) {
        auto c = static_cast<unsigned char>(ch);
        // A control byte such as CR or LF fails the whole parse rather than being encoded, so it
        // never reaches a request line.
        if (isControl(c)) return std::nullopt;
        // Each byte of a multi-byte UTF-8 sequence is encoded on its own: é (C3 A9) becomes
        // %C3%A9. '%' itself is kept, so existing escapes stay as written.
        if (c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '\\') {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

} // namespace

std::string Url::origin() const {
    if (port == defaultPort(scheme)) return fmt::format("{}://{}", scheme, host);
    return fmt::format("{}://{}:{}", scheme, host, port);
}

std::string Url::toString() const {
    // target always starts with '/', so the concatenation needs no separator.
    return origin() + target;
}

std::optional<Url> parseUrl(std::string_view text) {
    const size_t schemeEnd = text.find("://");
    // A schemeEnd of zero means the text starts with "://". Text without "://", such as "//host/",
    // fails here.
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
    const std::string_view schemeText = text.substr(0, schemeEnd);
    // The scheme is known to be non-empty here, so front() is valid.
    if (!isAlpha(schemeText.front())) return std::nullopt;
    Url url;
    url.scheme = toLower(schemeText);
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;

    const std::string_view rest = text.substr(schemeEnd + 3);
    // The authority ends at the first '/', '?' or '#', or at the end of the text when none of them
    // occurs.
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    for (char ch : authority) {
        auto c = static_cast<unsigned char>(ch);
        // '@' would smuggle user information in front of a different host; '\' and '%' are read
        // differently by different URL parsers. None of them belongs in an origin we admit.
        if (c <= 0x20 || c >= 0x7f || ch == '@' || ch == '\\' || ch == '%') return std::nullopt;
    }

    std::string_view hostText;
    std::string_view portText;
    bool hasPort = false;
    // For bracketed IPv6 the host keeps its brackets, so "[::1]" is what isLoopbackHost and
    // origin() see.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        // A missing ']' fails. For "[::1]:8080", close is 4, the literal is "::1" and after is
        // ":8080".
        if (close == std::string_view::npos || !validIpv6Literal(authority.substr(1, close - 1)))
            return std::nullopt;
        hostText = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            // Anything after ']' other than a colon, e.g. "[::1]x", is refused.
            if (after.front() != ':') return std::nullopt;
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        // For a name host the first colon splits host from port. A second colon stays in portText,
        // where parsePort rejects it.
        const size_t colon = authority.find(':');
        hostText = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
        if (!validHostName(hostText)) return std::nullopt;
    }
    url.host = toLower(hostText);
    if (hasPort) {
        auto port = parsePort(portText);
        // A port that is present but empty, as in "host:/", is refused rather than replaced by the
        // default.
        if (!port) return std::nullopt;
        url.port = *port;
    } else {
        url.port = defaultPort(url.scheme);
    }

    std::string_view target = rest.substr(authorityEnd);
    // The fragment is cut off, so it never becomes part of the target.
    target = target.substr(0, std::min(target.find('#'), target.size()));
    auto encoded = encodeTarget(target);
    if (!encoded) return std::nullopt;
    url.target = std::move(*encoded);
    return url;
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // Exactly four decimal parts of at most three digits, each 0-255, the first 127.
    int parts[4] = {};
    size_t index = 0;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The last part runs to the end of the text. Extra dots, as in "127.0.0.1.x", therefore
        // land in that part and fail the digit check.
        const size_t end = (i == 3) ? host.size() : host.find('.', start);
        if (end == std::string_view::npos) return false;
        const std::string_view part = host.substr(start, end - start);
        // The digits-only rule and the three-digit limit refuse forms like "0x7f.0.0.1" and
        // "2130706433". "127.1" fails because no third dot is found.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit)) return false;
        std::from_chars(part.data(), part.data() + part.size(), parts[index]);
        if (parts[index] > 255) return false;
        ++index;
        start = end + 1;
    }
    return parts[0] == 127;
}

Result<Scope> Scope::fromOrigins(const std::vector<std::string>& origins) {
    Scope scope;
    for (const std::string& text : origins) {
        auto url = parseUrl(text);
        if (!url || url->target != "/")
            return makeError(fmt::format("not an origin: {}", text), "invalid_scope");
        // Plain http is admitted only for loopback hosts. Any failing entry fails the whole call,
        // and no partial scope is returned.
        if (url->scheme == "http" && !isLoopbackHost(url->host))
            return makeError(fmt::format("plain http is admitted for loopback hosts only: {}", text),
                             "invalid_scope");
        scope.m_origins.push_back(std::move(*url));
    }
    return scope;
}

bool Scope::allows(const Url& url) const {
    // The loopback rule is repeated for each request. After it, only the normalised scheme, host
    // and port must match a listed origin exactly; the target plays no part.
    if (url.scheme == "http" && !isLoopbackHost(url.host)) return false;
    return std::any_of(m_origins.begin(), m_origins.end(), [&](const Url& origin) {
        return origin.scheme == url.scheme && origin.host == url.host && origin.port == url.port;
    });
}

bool Scope::allows(std::string_view text) const {
    // Text that does not parse is simply not allowed.
    auto url = parseUrl(text);
    return url && allows(*url);
}

} // namespace quorvel::bridge
