/*
 * Parses and builds HTTP pieces: case-insensitive header lookup on ordered lists, percent decoding
 * and encoding, query and target splitting, form field lookup and redirects. setHeader replaces an
 * existing name instead of adding a copy. Lookups return the first match and an empty string when
 * nothing matches, so absent and empty look alike; only queryParam returns nullopt for absent.
 */
#include "quorvel/core/http.h"

#include <algorithm>
#include <cctype>

namespace quorvel::core {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char keeps std::tolower defined for bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string findHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name)) return v;
    return {};
}

} // namespace

std::string HttpRequest::header(std::string_view name) const { return findHeader(headers, name); }

// Reparses the whole query on each call and returns the first value of a repeated name.
std::optional<std::string> HttpRequest::queryParam(std::string_view name) const {
    for (auto& [k, v] : parseQuery(query))
        if (k == name) return v;
    return std::nullopt;
}

std::string HttpRequest::target() const { return query.empty() ? path : path + "?" + query; }

void HttpResponse::setHeader(std::string name, std::string value) {
    for (auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name)) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string HttpResponse::header(std::string_view name) const { return findHeader(headers, name); }

std::string percentDecode(std::string_view text, bool plusAsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two characters after '%': "%2F" becomes '/' (2*16+15 = 47), while "%zz"
        // or a trailing "%2" is copied as is.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusAsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unreserved characters pass through; every other byte becomes '%' and two uppercase hex
    // digits of its high and low nibble, so a space gives "%20".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Empty pieces from "&&" or a trailing '&' are skipped: "a=1&&b&c=x%20y+z" gives (a,"1"),
        // (b,""), (c,"x y z").
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(percentDecode(part, true), "");
        else
            out.emplace_back(percentDecode(part.substr(0, eq), true), percentDecode(part.substr(eq + 1), true));
    }
    return out;
}

// "jobs%2F1?x=1#top" gives path "/jobs/1" and query "x=1": the fragment is cut from either part,
// only the path is decoded, and a missing leading '/' is added.
std::pair<std::string, std::string> splitTarget(std::string_view target) {
    auto q = target.find('?');
    auto path = target.substr(0, q);
    auto hash = path.find('#');
    if (hash != std::string_view::npos) path = path.substr(0, hash);
    std::string query = q == std::string_view::npos ? std::string{} : std::string(target.substr(q + 1));
    if (auto h = query.find('#'); h != std::string::npos) query.resize(h);
    std::string decoded = percentDecode(path);
    if (decoded.empty() || decoded.front() != '/') decoded.insert(decoded.begin(), '/');
    return {decoded, query};
}

std::string FormFields::get(std::string_view name) const {
    for (const auto& [k, v] : m_fields)
        if (k == name) return v;
    return {};
}

std::vector<std::string> FormFields::all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : m_fields)
        if (k == name) out.push_back(v);
    return out;
}

bool FormFields::has(std::string_view name) const {
    for (const auto& [k, v] : m_fields)
        if (k == name) return true;
    return false;
}

HttpResponse redirectTo(const HttpRequest& request, std::string location) {
    HttpResponse r;
    r.contentType.clear();
    // htmx requests get 200 with HX-Redirect, which htmx turns into a page navigation; others get
    // 303 See Other, which makes the follow-up a GET.
    if (!request.header("HX-Request").empty()) {
        r.status = 200;
        r.setHeader("HX-Redirect", location);
    } else {
        r.status = 303;
    }
    r.setHeader("Location", location);
    r.setHeader("Cache-Control", "no-store");
    return r;
}

std::string_view statusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Codes not listed map to an empty reason phrase.
    default: return "";
    }
}

} // namespace quorvel::core
