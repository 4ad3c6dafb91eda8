/*
 * Matches request paths against registered patterns compared segment by segment, where a ":name"
 * segment matches any single segment. A pattern fits only when its segment count matches the
 * path's. Among fitting patterns, the one whose literals come earliest wins, and its parameter
 * values are copied from the path into the match.
 */
#include "quorvel/core/router.h"

#include <stdexcept>

namespace quorvel::core {

// Empty segments are dropped, so "/" gives none and "/certificates/new/" gives {"certificates",
// "new"}. The views point into `path`, so `path` must outlive them.
std::vector<std::string_view> pathSegments(std::string_view path) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j;
    }
    return out;
}

Router& Router::add(std::string pattern, std::string screen, Guard guard, RouteHandler handler) {
    // Duplicates are compared by exact text, so "/a" and "/a/" count as different patterns even
    // though they match the same paths.
    for (const auto& r : m_routes)
        if (r.pattern == pattern) throw std::logic_error("route registered twice: " + pattern);
    m_routes.push_back(Route{std::move(pattern), std::move(screen), guard, std::move(handler)});
    return *this;
}

std::optional<Router::Match> Router::match(std::string_view path) const {
    auto segments = pathSegments(path);
    const Route* best = nullptr;
    std::vector<bool> bestLiteral;
    for (const auto& route : m_routes) {
        auto pattern = pathSegments(route.pattern);
        if (pattern.size() != segments.size()) continue;
        std::vector<bool> literal(pattern.size());
        bool ok = true;
        for (size_t i = 0; i < pattern.size() && ok; ++i) {
            // `front()` is safe here because pathSegments never returns an empty segment.
            literal[i] = pattern[i].front() != ':';
            if (literal[i] && pattern[i] != segments[i]) ok = false;
        }
        if (!ok) continue;
        // Compare position by position: the first literal-versus-parameter difference decides.
        if (!best || literal > bestLiteral) {
            best = &route;
            bestLiteral = std::move(literal);
        }
    }
    if (!best) return std::nullopt;
    Match m;
    m.route = best;
    // The pattern is split again because the loop's views were not kept. `segments` still points
    // into `path`, which is alive.
    auto pattern = pathSegments(best->pattern);
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i].front() == ':') m.params.set(std::string(pattern[i].substr(1)), std::string(segments[i]));
    return m;
}

} // namespace quorvel::core
