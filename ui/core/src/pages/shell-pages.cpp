/*
 * Renders the two signed-out shell screens, the not-found page and the landing page, as Html trees
 * passed to RequestContext::page. It also registers the landing page's routes. Each screen's outer
 * element carries a `data-screen` attribute with the screen's name. Text goes through Html(...) so
 * it is escaped; the only markup inserted unescaped is the shield icon.
 */
#include "quorvel/core/shell-pages.h"

namespace quorvel::core {

namespace {

// The icon is a function-local static, built once on first use (initialisation is thread-safe in
// C++11) and returned by reference. Because it is trusted, the SVG markup is inserted without
// escaping.
const Html& shieldIcon() {
    static const Html icon = Html::trusted(
        R"(<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" )"
        R"(stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">)"
        R"(<path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"/></svg>)");
    return icon;
}

// Both strings are wrapped in Html(...), so they are escaped as text rather than treated as
// markup.
Html feature(const char* heading, const char* text) {
    return el("div", {attr("class", "feature")}, {el("h2", {Html(heading)}), el("p", {Html(text)})});
}

} // namespace

HttpResponse NotFoundPage(const RequestContext& ctx) {
    Html body = el("main", {attr("class", "centred-screen"), attr("data-screen", "NotFoundPage")},
                   {shieldIcon(), el("h1", {Html("Page not found")}),
                    el("p", {Html("The page you're looking for doesn't exist or has been moved.")}),
                    el("a", {attr("class", "button button-primary"), attr("href", "/")}, {Html("Back to home")})});
    // This gives the title "Page Not Found | Quorvel" and a robots noindex tag, with HTTP status
    // 404.
    return ctx.page({"Page Not Found", true}, body, 404);
}

HttpResponse LandingPage(const RequestContext& ctx) {
    Html header = el("header", {attr("class", "landing-header")},
                     {el("a", {attr("class", "brand"), attr("href", "/")}, {Html("Quorvel")}),
                      el("nav", {el("a", {attr("class", "button button-secondary"), attr("href", "/login")},
                                    {Html("Sign in")}),
                                 el("a", {attr("class", "button button-primary"), attr("href", "/signup")},
                                    {Html("Get started")})})});
    Html hero = el("section", {attr("class", "hero")},
                   {el("h1", {Html("Compliance certificates, done on site")}),
                    el("p", {Html("Fill in, issue, store and share gas, electrical and fire-safety certificates, "
                                  "and run the jobs, quotes and invoices around them — even with a flaky "
                                  "connection in a boiler cupboard.")}),
                    el("div", {attr("class", "actions")},
                       {el("a", {attr("class", "button button-primary"), attr("href", "/signup")},
                           {Html("Create a free account")}),
                        el("a", {attr("class", "button button-secondary"), attr("href", "/login")},
                           {Html("Sign in")})})});
    Html features = el("section", {attr("class", "features")},
                       {feature("166 certificate types", "Gas, electrical, fire, water and more for Great "
                                                         "Britain, Ireland, Australia and the United States."),
                        feature("Works offline", "Drafts, certificates and photos are kept on the device and "
                                                 "sent when the network returns."),
                        feature("For landlords too", "Property owners see every certificate of their "
                                                     "properties and when each one expires.")});
    Html footer = el("footer", {attr("class", "landing-footer")}, {Html("© Quorvel")});
    // A default-constructed PageMeta has an empty title, so documentTitle falls back to the
    // product's default title.
    return ctx.page({}, el("div", {attr("data-screen", "LandingPage")}, {header, hero, features, footer}));
}

void registerShellRoutes(Router& router) {
    // Until sessions exist every visitor is signed out, so the root switch shows the landing page.
    router.add("/", "LandingPage", Guard::Root, LandingPage);
    // The same handler is registered under a second pattern with a different guard. Router::add
    // throws on a repeated pattern string, so each path may be registered only once.
    router.add("/landing", "LandingPage", Guard::GuestOnly, LandingPage);
}

} // namespace quorvel::core
