/*
 * Builds the HTML document that frames every server-rendered screen, along with the security
 * headers sent with it. One nonce per response goes into three places: the Content-Security-Policy
 * header, a fuller backup copy of that policy in a meta tag, and the `nonce` attribute of the
 * cloak style. RequestContext::page ties these together by rendering the body first and then
 * adding the headers. Both steps use the same context nonce, so the attributes in the document
 * match the header.
 */
#include "quorvel/core/page-frame.h"

#include <array>
#include <stdexcept>
#include <sys/random.h>

namespace quorvel::core {

namespace {

// "https://host" -> "wss://host", "http://127.0.0.1:1" -> "ws://127.0.0.1:1".
std::string websocketOrigin(const std::string& origin) {
    if (origin.rfind("https://", 0) == 0) return "wss://" + origin.substr(8);
    if (origin.rfind("http://", 0) == 0) return "ws://" + origin.substr(7);
    return origin;
}

// Standard padded base64. For the 16 nonce bytes, the loop runs at i = 0, 3, …, 15. The last pass
// has only one byte, so it writes two characters and then "==", giving 24 characters in all.
std::string base64(const unsigned char* data, size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        // `data[i]` is promoted to int before the shift, so shifting a byte left by 16 cannot
        // overflow.
        unsigned v = data[i] << 16;
        if (i + 1 < size) v |= data[i + 1] << 8;
        if (i + 2 < size) v |= data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Holds the directives shared by the header and the meta policy. The backend origin is admitted
// for images, connections and frames.
std::string commonDirectives(const PolicySettings& s, std::string_view nonce) {
    const std::string& api = s.backendOrigin;
    std::string p;
    p += "default-src 'self'; ";
    p += "script-src 'self' 'nonce-" + std::string(nonce) + "'; ";
    p += "style-src 'self' 'unsafe-inline'; ";
    p += "font-src 'self'; ";
    p += "img-src 'self' data: blob: " + api + "; ";
    p += "connect-src 'self' " + api + " " + websocketOrigin(api) + " " + s.paymentApiOrigin + "; ";
    p += "frame-src " + s.paymentScriptOrigin + " " + api + " blob:; ";
    p += "object-src 'none'";
    return p;
}

} // namespace

std::string contentSecurityPolicy(const PolicySettings& settings, std::string_view nonce) {
    return commonDirectives(settings, nonce);
}

// base-uri, form-action and worker-src appear only in the meta copy; the HTTP header sent by
// addHtmlHeaders leaves them out.
std::string backupContentSecurityPolicy(const PolicySettings& settings, std::string_view nonce) {
    return commonDirectives(settings, nonce) + "; base-uri 'self'; form-action 'self' " +
           settings.paymentCheckoutOrigin + "; worker-src 'self' blob:";
}

std::string makeNonce() {
    std::array<unsigned char, 16> bytes{};
    // A short read or -1 throws instead of building a nonce from a partly filled array. With flags
    // 0, getrandom waits until the system pool is ready.
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("the system's random source failed");
    return base64(bytes.data(), bytes.size());
}

std::string documentTitle(std::string_view screenTitle) {
    // An empty screen title gives the product's default title instead of " | " plus the product
    // name.
    if (screenTitle.empty()) return std::string(kDefaultDocumentTitle);
    return std::string(screenTitle) + " | " + std::string(kProductName);
}

std::string renderDocument(const PageMeta& meta, const Html& content, std::string_view nonce,
                           const PolicySettings& settings) {
    // The policy meta tag comes before the style and scripts, because a meta policy only governs
    // content that follows it.
    Html head = el("meta", {attr("charset", "utf-8")}) +
                el("meta", {attr("name", "viewport"),
                            attr("content", "width=device-width, initial-scale=1.0, viewport-fit=cover")}) +
                el("meta", {attr("name", "theme-color"), attr("content", std::string(kThemeColour))}) +
                el("meta", {attr("http-equiv", "Content-Security-Policy"),
                            attr("content", backupContentSecurityPolicy(settings, nonce))}) +
                el("title", {Html(documentTitle(meta.title))});
    // Only screens that set `noindex` ask search engines not to index or follow the page.
    if (meta.noindex) head += el("meta", {attr("name", "robots"), attr("content", "noindex, nofollow")});
    head += el("link", {attr("rel", "icon"), attr("href", "/favicon.svg"), attr("type", "image/svg+xml")}) +
            el("link", {attr("rel", "stylesheet"), attr("href", "/assets/app.css")}) +
            el("style", {attr("id", "ssr-cloak"), attr("nonce", std::string(nonce))},
               {Html::trusted("#root > * { display: none !important }")}) +
            el("script", {attr("src", "/assets/vendor/htmx.min.js"), flag("defer")}) +
            el("script", {attr("src", "/assets/app.js"), flag("defer")});
    // The screen's content sits inside div#root. While the cloak style is present, its children
    // are hidden by `#root > *`.
    Html doc = el("html", {attr("lang", "en")},
                  {el("head", {head}), el("body", {el("div", {attr("id", "root")}, {content})})});
    return "<!doctype html>\n" + doc.str();
}

void addHtmlHeaders(HttpResponse& response, const PolicySettings& settings, std::string_view nonce) {
    response.setHeader("Content-Security-Policy", contentSecurityPolicy(settings, nonce));
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Referrer-Policy", "strict-origin-when-cross-origin");
    response.setHeader("Cache-Control", "no-store");
}

// The body is rendered before the headers are set. Both read the same `nonce` and `policy` members
// of the context.
HttpResponse RequestContext::page(const PageMeta& meta, const Html& content, int status) const {
    HttpResponse r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = renderDocument(meta, content, nonce, policy);
    addHtmlHeaders(r, policy, nonce);
    return r;
}

} // namespace quorvel::core
