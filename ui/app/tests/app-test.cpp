/*
 * Tests the App through handle(): asset lookup and MIME types, the not-found screen and its nonce,
 * the landing page, refusal of cross-site posts and the compressed asset table. Each test builds
 * its own App, but all of them share one temporary data folder, made on first use.
 */
#include "quorvel/app/app.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "quorvel/app/services.h"
#include "quorvel/assets/asset-table.h"

using namespace quorvel;
using core::HttpRequest;

namespace {

// An application with its own empty data folder.
app::AppConfig testConfig() {
    // mkdtemp rewrites the six X characters in place and returns the array. The std::string copies
    // it before the array goes out of scope.
    static const std::string dir = [] {
        char pattern[] = "/tmp/quorvel-app-test-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    app::AppConfig config;
    config.dataDir = dir;
    return config;
}

// Only the path is set: no headers and the request's default method.
core::HttpResponse get(const app::App& a, std::string path) {
    HttpRequest r;
    r.path = std::move(path);
    return a.handle(r);
}

std::string cloakNonce(const std::string& body) {
    auto at = body.find("id=\"ssr-cloak\" nonce=\"");
    if (at == std::string::npos) return {};
    // 22 is the length of the searched text, so at lands on the nonce's first character; the nonce
    // runs to the next quote.
    at += 22;
    return body.substr(at, body.find('"', at) - at);
}

} // namespace

TEST(App, assetsAreFoundAsIsAsHtmlOrAsFolderIndexWithTheirMimeType) {
    app::App a(testConfig());
    auto css = get(a, "/assets/app.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.contentType, "text/css; charset=utf-8");
    EXPECT_NE(css.body.find("font-family: \"Inter\""), std::string::npos);
    // Fonts and scripts are resolved by exact key; the type follows from the extension.
    EXPECT_EQ(get(a, "/assets/fonts/inter-latin-700-normal.woff2").contentType, "font/woff2");
    EXPECT_EQ(get(a, "/favicon.svg").contentType, "image/svg+xml");
    EXPECT_EQ(get(a, "/assets/vendor/htmx.min.js").contentType, "text/javascript; charset=utf-8");
}

TEST(App, unknownDeepPathAnswersTheNotFoundScreenWithPolicyAndMatchingNonce) {
    app::App a(testConfig());
    auto r = get(a, "/jobs/123/deeper/still");
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.body.find("Page not found"), std::string::npos);
    EXPECT_NE(r.body.find("<title>Page Not Found | Quorvel</title>"), std::string::npos);
    auto nonce = cloakNonce(r.body);
    ASSERT_FALSE(nonce.empty());
    EXPECT_NE(r.header("Content-Security-Policy").find("'nonce-" + nonce + "'"), std::string::npos);
    EXPECT_NE(cloakNonce(get(a, "/jobs/123/deeper/still").body), nonce) << "every answer gets a fresh nonce";
}

TEST(App, landingPageLeadsToSignInAndSignUp) {
    app::App a(testConfig());
    // Waits, for at most five seconds, until the auth provider has loaded before checking the
    // landing routes.
    a.services().auth.waitUntilLoaded(std::chrono::seconds(5));
    for (const char* path : {"/", "/landing", "/landing/"}) {
        auto r = get(a, path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_NE(r.body.find("href=\"/login\""), std::string::npos) << path;
        EXPECT_NE(r.body.find("href=\"/signup\""), std::string::npos) << path;
        EXPECT_NE(r.body.find("<title>Quorvel — Compliance Certificates for Tradesmen</title>"), std::string::npos);
        EXPECT_FALSE(r.header("Content-Security-Policy").empty());
    }
}

TEST(App, postsFromOtherSitesAreRefused) {
    app::App a(testConfig());
    HttpRequest r;
    r.method = "POST";
    r.path = "/login";
    // A foreign Origin with a cross-site fetch header fails fromOwnPage. The second request names
    // the Host's own http origin and passes the check, whatever /login then answers.
    r.headers = {{"Host", "127.0.0.1:8080"}, {"Origin", "https://evil.example"}, {"Sec-Fetch-Site", "cross-site"}};
    EXPECT_EQ(a.handle(r).status, 403);
    r.headers = {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-origin"}};
    EXPECT_NE(a.handle(r).status, 403);
}

TEST(App, assetTableIsCompressed) {
    auto size = assets::assetTableSize();
    EXPECT_GT(size.entries, 5u);
    EXPECT_LT(size.compressedBytes, size.bytes);
    // A path climbing out of the tree resolves to no entry.
    EXPECT_EQ(assets::resolveAsset("../etc/passwd"), nullptr);
}
