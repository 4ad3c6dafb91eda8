#pragma once
// The application's route table. Patterns are absolute paths whose segments are literal or ":name"
// parameters; a literal segment beats a parameter at the same position, and a trailing slash is ignored.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/http.h"

namespace quorvel::core {

// Who may reach a route. Checked by the shell before the screen renders.
enum class Guard { None, SignedIn, GuestOnly, Root, Admin };

class RouteParams {
  public:
    void set(std::string name, std::string value) { m_values.emplace_back(std::move(name), std::move(value)); }
    // The parameter's decoded value, or empty.
    std::string get(std::string_view name) const {
        for (const auto& [k, v] : m_values)
            if (k == name) return v;
        return {};
    }

  private:
    std::vector<std::pair<std::string, std::string>> m_values;
};

struct RequestContext;
using RouteHandler = std::function<HttpResponse(const RequestContext&)>;

struct Route {
    std::string pattern;
    std::string screen; // the screen module's name, e.g. "NotFoundPage"
    Guard guard = Guard::None;
    RouteHandler handler;
};

class Router {
  public:
    struct Match {
        const Route* route = nullptr;
        RouteParams params;
    };

    // Registers a route. Registering the same pattern twice is a programming error.
    Router& add(std::string pattern, std::string screen, Guard guard, RouteHandler handler);

    // The best route for a decoded path, or none.
    std::optional<Match> match(std::string_view path) const;

    const std::vector<Route>& routes() const { return m_routes; }

  private:
    std::vector<Route> m_routes;
};

// Splits a path into its segments, ignoring empty ones ("/a//b/" -> a, b).
std::vector<std::string_view> pathSegments(std::string_view path);

} // namespace quorvel::core
