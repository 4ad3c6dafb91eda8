/*
 * Implements the App, which answers each request in a fixed order. Posts and other requests that
 * are not GET or HEAD must pass an origin check. GET and HEAD are then looked up in the
 * compiled-in asset table. The network-state endpoint comes next, and everything else goes to the
 * route table. Construction builds the shared Services, registers the session routes and starts
 * the auth provider. HTML assets get a fresh nonce and the policy headers, and exceptions from
 * screens become a 500 error page.
 */
#include "quorvel/app/app.h"

#include <cstdio>
#include <exception>

#include "quorvel/app/services.h"
#include "quorvel/assets/asset-table.h"
#include "quorvel/core/shell-pages.h"
#include "quorvel/core/shell.h"

namespace quorvel::app {

using core::HttpRequest;
using core::HttpResponse;

namespace {

// Marker in HTML assets that serveAsset replaces with the per-response nonce.
constexpr std::string_view kNoncePlaceholder = "__QUORVEL_NONCE__";

// Prefix test, so "text/html; charset=utf-8" also counts as HTML.
bool isHtml(std::string_view contentType) { return contentType.rfind("text/html", 0) == 0; }

HttpResponse errorScreen(const core::RequestContext& ctx) {
    using namespace core;
    Html body = el("main", {attr("class", "centred-screen"), attr("data-screen", "ErrorBoundary")},
                   {el("h1", {Html("Something went wrong")}), el("p", {Html("An unexpected error occurred.")}),
                    el("a", {attr("class", "button button-primary"), attr("href", "/")}, {Html("Reload app")})});
    return ctx.page({"", true}, body, 500);
}

} // namespace

App::App(AppConfig config) : m_config(std::move(config)) {
    // Set before Services is built, because Services receives m_policy and builds the bridge scope
    // from it.
    m_policy.backendOrigin = m_config.backend.baseUrl;
    m_services = std::make_unique<Services>(m_config.backend, m_config.dataDir, m_policy);
    core::registerSessionRoutes(m_router, m_services->shell);
    m_services->auth.start();
}

App::~App() = default;

namespace {

// Form posts and fragment requests must come from the application's own pages: a page of another site
// may not act for the signed-in user.
bool fromOwnPage(const HttpRequest& request) {
    std::string site = request.header("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin" && site != "none") return false;
    std::string origin = request.header("Origin");
    if (origin.empty() || origin == "null") return site.empty() || site == "same-origin" || site == "none";
    if (origin.rfind("quorvel://", 0) == 0) return true;
    std::string host = request.header("Host");
    return origin == "http://" + host || origin == "https://" + host;
}

} // namespace

HttpResponse App::handle(const HttpRequest& request) const {
    // Only unsafe methods are origin-checked, and only GET and HEAD may be answered from the asset
    // table.
    bool safe = request.method == "GET" || request.method == "HEAD";
    if (!safe && !fromOwnPage(request)) {
        HttpResponse r;
        r.status = 403;
        r.contentType = "text/plain; charset=utf-8";
        r.body = "This request did not come from a page of the application.";
        return r;
    }
    if (safe) {
        bool found = false;
        HttpResponse asset = serveAsset(request, found);
        if (found) return asset;
    }
    // The page reports online or offline here. Any other state value changes nothing but is still
    // answered 204 with no content type.
    if (request.path == "/_app/network" && request.method == "POST") {
        auto state = request.queryParam("state");
        if (state == "online" || state == "offline") {
            m_offline.store(*state == "offline");
            m_services->queryCache.setOnline(*state == "online");
        }
        HttpResponse r;
        r.status = 204;
        r.contentType.clear();
        return r;
    }
    return route(request);
}

HttpResponse App::serveAsset(const HttpRequest& request, bool& found) const {
    HttpResponse r;
    const auto* entry = assets::resolveAsset(request.path);
    found = entry != nullptr;
    if (!entry) return r;
    r.contentType = std::string(assets::mimeTypeFor(entry->key));
    r.body = assets::decompress(*entry);
    if (isHtml(r.contentType)) {
        std::string nonce = core::makeNonce();
        // Every occurrence is replaced, so all placeholders in one page carry the same nonce as
        // the policy header.
        for (auto at = r.body.find(kNoncePlaceholder); at != std::string::npos; at = r.body.find(kNoncePlaceholder))
            r.body.replace(at, kNoncePlaceholder.size(), nonce);
        core::addHtmlHeaders(r, m_policy, nonce);
    } else {
        // Non-HTML assets are revalidated each time and must not be sniffed as another type.
        r.setHeader("Cache-Control", "no-cache");
        r.setHeader("X-Content-Type-Options", "nosniff");
    }
    return r;
}

HttpResponse App::route(const HttpRequest& request) const {
    auto match = m_router.match(request.path);
    // A fresh nonce is made even for a miss; parameters are empty when nothing matched.
    core::RequestContext ctx{request, match ? match->params : core::RouteParams{}, core::makeNonce(),
                             m_policy};
    // The not-found screen, the guard and the handler all run inside the try, so an exception from
    // any of them is logged and becomes the error screen.
    try {
        if (!match) return core::NotFoundPage(ctx);
        // A guard that yields a response answers in place of the handler.
        if (auto guarded = core::applyGuard(match->route->guard, ctx, m_services->shell)) return *guarded;
        return match->route->handler(ctx);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Uncaught error: %s (at %s)\n", e.what(), request.path.c_str());
        return errorScreen(ctx);
    }
}

} // namespace quorvel::app
