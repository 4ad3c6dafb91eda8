#pragma once
// The origins the HTTP bridge may reach, and the strict URL parser that decides whether a URL is one
// of them. A URL is checked before anything is sent, and the bridge hands the transport only the URL
// rebuilt from the parsed parts, so the host that was checked is the host that is contacted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/result.h"

namespace quorvel::bridge {

// An absolute http(s) URL, parsed strictly: lower-case scheme and host, no user information, an explicit
// port (the scheme's default when none was written), the path with its query, the fragment dropped.
struct Url {
    std::string scheme; // "http" or "https"
    std::string host;   // lower-case name, dotted IPv4, or an IPv6 literal in brackets ("[::1]")
    int port = 0;
    std::string target; // path and query, always beginning with "/"

    // scheme://host[:port] with the port left out when it is the scheme's default.
    std::string origin() const;
    // origin() + target: the form handed to the transport and reported as a response's URL.
    std::string toString() const;
};

// Parses an absolute http or https URL. Refuses user information ("https://a@b/"), back-slashes and
// control characters before the path, empty or malformed hosts and ports, other schemes. Bytes of the
// path and query that cannot travel in a request line (spaces, non-ASCII, quotes) are percent-encoded.
[[nodiscard]] std::optional<Url> parseUrl(std::string_view text);

// True for "localhost", 127.0.0.0/8 written as four decimal parts, and "[::1]".
bool isLoopbackHost(std::string_view host);

// The set of origins requests may go to: https for any listed host, plain http for loopback hosts only.
class Scope {
  public:
    Scope() = default; // admits nothing

    // Builds a scope from origins such as "https://api.example.org" or "http://127.0.0.1:54321".
    // Fails on an unparsable origin, one with a path, or a plain-http origin that is not loopback.
    [[nodiscard]] static Result<Scope> fromOrigins(const std::vector<std::string>& origins);

    // True when `url` is an http(s) URL whose scheme, host and port match a listed origin.
    bool allows(const Url& url) const;
    bool allows(std::string_view url) const;

    const std::vector<Url>& origins() const { return m_origins; }

  private:
    std::vector<Url> m_origins; // target unused
};

} // namespace quorvel::bridge
