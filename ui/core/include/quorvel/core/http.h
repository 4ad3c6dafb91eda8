#pragma once
// Requests and responses as the application sees them, whichever front end (desktop scheme or loopback
// HTTP server) carried them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::core {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string path = "/"; // decoded path, without query
    std::string query;      // raw query string, without "?"
    HeaderList headers;
    std::string body;

    // First header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
    // First query parameter of that name, decoded.
    std::optional<std::string> queryParam(std::string_view name) const;
    // The address as typed: path plus "?" and query when there is one.
    std::string target() const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    HeaderList headers;
    std::string body;

    void setHeader(std::string name, std::string value);
    std::string header(std::string_view name) const;
};

// Decodes %XX escapes ("+" as space when `plusAsSpace`). Invalid escapes are kept as they are.
std::string percentDecode(std::string_view text, bool plusAsSpace = false);
// Encodes everything but unreserved characters.
std::string percentEncode(std::string_view text);

// Splits "a=1&b=2" into decoded pairs.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

// Splits a request target ("/path?query") into a decoded path and the raw query.
std::pair<std::string, std::string> splitTarget(std::string_view target);

// The fields of an urlencoded form body (or a query string).
class FormFields {
  public:
    explicit FormFields(std::string_view encoded) : m_fields(parseQuery(encoded)) {}
    // The first value of `name`, or empty.
    std::string get(std::string_view name) const;
    // Every value of `name`, in order.
    std::vector<std::string> all(std::string_view name) const;
    bool has(std::string_view name) const;

  private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

// A 303 answer to `location` (after a form post, or a guard sending the visitor elsewhere). For htmx
// requests the address is also given in HX-Redirect so the whole window moves.
HttpResponse redirectTo(const HttpRequest& request, std::string location);

// Standard reason phrase for a status code.
std::string_view statusText(int status);

} // namespace quorvel::core
