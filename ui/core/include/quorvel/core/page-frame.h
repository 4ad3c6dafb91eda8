#pragma once
// The root document every page is framed in, and the content-security policy that goes with it.

#include <string>
#include <string_view>

#include "quorvel/core/html.h"
#include "quorvel/core/http.h"
#include "quorvel/core/router.h"

namespace quorvel::core {

inline constexpr std::string_view kProductName = "Quorvel";
inline constexpr std::string_view kDefaultDocumentTitle = "Quorvel — Compliance Certificates for Tradesmen";
inline constexpr std::string_view kThemeColour = "#1A56DB";

// The origins the policy admits besides 'self'. The backend origin is a setting; the payment processor's
// hosts are fixed by that service.
struct PolicySettings {
    std::string backendOrigin = "http://127.0.0.1:54321";
    std::string paymentApiOrigin = "https://api.stripe.com";
    std::string paymentScriptOrigin = "https://js.stripe.com";
    std::string paymentCheckoutOrigin = "https://checkout.stripe.com";
};

// The policy sent as a header with every HTML answer; `nonce` admits this answer's own inline elements.
std::string contentSecurityPolicy(const PolicySettings& settings, std::string_view nonce);
// The backup policy carried in the document's meta element: at least the header's sources, plus base-uri,
// form targets and workers.
std::string backupContentSecurityPolicy(const PolicySettings& settings, std::string_view nonce);

// A fresh random nonce (base64 of 16 bytes from the system's cryptographic source).
std::string makeNonce();

struct PageMeta {
    std::string title;    // the screen's name; "" gives the default document title
    bool noindex = false; // private screens are not to be indexed
};

// "Sign In" -> "Sign In | Quorvel"; "" -> the default title.
std::string documentTitle(std::string_view screenTitle);

// The whole document: head with policy meta, title, styles, the "ssr-cloak" style carrying `nonce`, the
// page scripts, and `content` inside the "root" element.
std::string renderDocument(const PageMeta& meta, const Html& content, std::string_view nonce,
                           const PolicySettings& settings);

// What a route handler gets: the request, its path parameters, and what it needs to frame a page.
struct RequestContext {
    const HttpRequest& request;
    RouteParams params;
    std::string nonce;
    const PolicySettings& policy;

    // A framed HTML answer with the policy header.
    HttpResponse page(const PageMeta& meta, const Html& content, int status = 200) const;
};

// Adds the policy and the headers every HTML answer carries.
void addHtmlHeaders(HttpResponse& response, const PolicySettings& settings, std::string_view nonce);

} // namespace quorvel::core
