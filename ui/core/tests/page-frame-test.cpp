/*
 * Checks the rendered frame, the default document title, the header policy's directives and the
 * nonce generator's format.
 */
#include "quorvel/core/page-frame.h"

#include <gtest/gtest.h>

using namespace quorvel::core;

TEST(PageFrame, documentCarriesLanguageViewportThemeCloakAndBackupPolicy) {
    PolicySettings policy;
    // Default PolicySettings supply the payment origins expected below; "Sign In" with true sets
    // the title and noindex.
    std::string doc = renderDocument({"Sign In", true}, Html("hello <you>"), "NONCE123", policy);
    EXPECT_EQ(doc.rfind("<!doctype html>", 0), 0u);
    EXPECT_NE(doc.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(doc.find("viewport-fit=cover"), std::string::npos);
    EXPECT_NE(doc.find("content=\"#1A56DB\""), std::string::npos);
    EXPECT_NE(doc.find("<title>Sign In | Quorvel</title>"), std::string::npos);
    EXPECT_NE(doc.find("noindex"), std::string::npos);
    EXPECT_NE(doc.find("<style id=\"ssr-cloak\" nonce=\"NONCE123\">#root > * { display: none !important }"),
              std::string::npos)
        << "the cloak rule is a constant of the frame, not escaped text";
    EXPECT_NE(doc.find("<div id=\"root\">hello &lt;you&gt;</div>"), std::string::npos);
    EXPECT_NE(doc.find("http-equiv=\"Content-Security-Policy\""), std::string::npos);
    // The meta policy sits inside an attribute value, so its single quotes come out as &#39;.
    EXPECT_NE(doc.find("form-action &#39;self&#39; https://checkout.stripe.com"), std::string::npos);
}

TEST(PageFrame, defaultTitleWhenScreenHasNone) {
    EXPECT_EQ(documentTitle(""), "Quorvel — Compliance Certificates for Tradesmen");
    EXPECT_EQ(documentTitle("Page Not Found"), "Page Not Found | Quorvel");
}

TEST(PageFrame, policyAdmitsSelfTheBackendAndThisAnswersNonceOnly) {
    PolicySettings policy;
    policy.backendOrigin = "https://api.example.test";
    auto csp = contentSecurityPolicy(policy, "abc");
    for (const char* directive :
         {"default-src 'self'", "script-src 'self' 'nonce-abc'", "style-src 'self' 'unsafe-inline'", "font-src 'self';",
          "img-src 'self' data: blob: https://api.example.test",
          "connect-src 'self' https://api.example.test wss://api.example.test https://api.stripe.com",
          "frame-src https://js.stripe.com https://api.example.test blob:", "object-src 'none'"})
        EXPECT_NE(csp.find(directive), std::string::npos) << directive;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    // Two calls must differ, and 16 random bytes encode to 24 base64 characters.
    EXPECT_NE(makeNonce(), makeNonce());
    EXPECT_EQ(makeNonce().size(), 24u);
}
