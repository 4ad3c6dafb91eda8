/*
 * Checks Scope and parseUrl with three listed origins: one https origin on its default port, one
 * plain http loopback origin and one https origin on a non-default port. Matching URLs and
 * lookalikes are tested against that list. Further tests cover how parsed URLs are normalised, the
 * loopback-only rule for plain http origins, and the exact set of loopback host forms.
 */
#include "quorvel/bridge/scope.h"

#include <gtest/gtest.h>

namespace quorvel::bridge {
namespace {

// The three origins cover a default https port, a loopback http port and an explicit non-default
// https port.
Scope appScope() {
    auto scope = Scope::fromOrigins(
        {"https://api.quorvel.app", "http://127.0.0.1:54321", "https://fonts.example.com:8443"});
    EXPECT_TRUE(scope.ok());
    return scope.value();
}

TEST(ScopeTest, admitsOnlyListedOriginsAndRefusesLookalikes) {
    const Scope scope = appScope();
    struct Case {
        const char* url;
        bool allowed;
    };
    // Case differences and an explicit default port still match. User information, backslashes,
    // escapes in the host, other ports, control bytes and short IPv4 forms do not.
    const Case cases[] = {
        {"https://api.quorvel.app/rest/v1/certificates?select=*", true},
        {"HTTPS://API.Quorvel.APP/auth/v1/user", true},
        {"https://api.quorvel.app:443/", true},
        {"https://api.quorvel.app", true},
        {"https://api.quorvel.app?x=1", true},
        {"http://127.0.0.1:54321/auth/v1/token", true},
        {"https://fonts.example.com:8443/css2", true},
        {"http://api.quorvel.app/", false},               // plain http to a remote host
        {"https://api.quorvel.app:8443/", false},         // other port
        {"https://fonts.example.com/css2", false},        // default port is not 8443
        {"https://api.quorvel.app@evil.example/", false}, // user information in front of another host
        {"https://user:pw@api.quorvel.app/", false},
        {"https://api.quorvel.app\\@evil.example/", false},
        {"https://api.quorvel.app.evil.example/", false},
        {"https://evil.example/?https://api.quorvel.app", false},
        {"https://api.quorvel.app%2eevil.example/", false},
        {"https:// api.quorvel.app/", false},
        {"https://api.quorvel.app:/", false},
        {"https://api.quorvel.app:0/", false},
        {"https://api.quorvel.app:65536/", false},
        {"https://api.quorvel.app/\r\nX-Injected: 1", false},
        {"ftp://api.quorvel.app/", false},
        {"//api.quorvel.app/", false},
        {"http://127.0.0.1:54322/", false},
        {"http://localhost:54321/", false}, // loopback, but not a listed origin
        {"http://127.1:54321/", false},     // short IPv4 forms are not the listed host
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scope.allows(std::string_view(c.url)), c.allowed) << c.url;
}

TEST(ScopeTest, parseNormalisesCaseDefaultPortTargetAndEncodesUnsafeBytes) {
    // Scheme and host are folded to lower case, and :443 is the https default, so it is left out
    // of toString. The space, the UTF-8 bytes and the quotes are encoded, and the fragment is cut
    // off.
    auto url = parseUrl("HTTPS://Api.Quorvel.App:443/a b/\xC3\xA9?q=\"x\"#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "api.quorvel.app");
    EXPECT_EQ(url->port, 443);
    EXPECT_EQ(url->target, "/a%20b/%C3%A9?q=%22x%22");
    EXPECT_EQ(url->toString(), "https://api.quorvel.app/a%20b/%C3%A9?q=%22x%22");

    // With no path before '?', the target becomes "/?...". '*', '{', '}' and ',' are kept as
    // written.
    auto ipv6 = parseUrl("http://[::1]:8080?select=*&tags=cs.{a,b}");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host, "[::1]");
    EXPECT_EQ(ipv6->origin(), "http://[::1]:8080");
    EXPECT_EQ(ipv6->target, "/?select=*&tags=cs.{a,b}");
}

TEST(ScopeTest, plainHttpOriginsMustBeLoopback) {
    EXPECT_TRUE(Scope::fromOrigins({"http://localhost:3000", "http://[::1]:1", "http://127.0.0.1"}).ok());
    auto remote = Scope::fromOrigins({"http://api.quorvel.app"});
    ASSERT_FALSE(remote.ok());
    EXPECT_EQ(remote.error().code, "invalid_scope");
    // An entry with a path is refused even over https.
    EXPECT_FALSE(Scope::fromOrigins({"https://api.quorvel.app/rest"}).ok()); // an origin has no path
}

TEST(ScopeTest, loopbackHostsAreExactlyTheLoopbackForms) {
    // Any 127.x.y.z with decimal parts up to 255 counts as loopback. Short, hex, single-number,
    // suffixed and other IPv6 forms do not.
    for (const char* host : {"localhost", "127.0.0.1", "127.255.3.9", "[::1]"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    for (const char* host : {"127.1", "0x7f.0.0.1", "2130706433", "128.0.0.1", "127.0.0.256",
                             "127.0.0.1.evil.example", "localhost.evil.example", "[::2]", ""})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
}

} // namespace
} // namespace quorvel::bridge
