/*
 * Checks isExternalUrl against a table of addresses, each with the answer it must give.
 */
#include "quorvel/host/platform.h"

#include <gtest/gtest.h>

using quorvel::host::isExternalUrl;

// Only http or https with a host (in any letter case), mailto and tel count as external; other
// schemes, an empty or missing host and an embedded line break do not.
TEST(ExternalLinks, onlyWebMailAndPhoneAddressesLeaveTheWindow) {
    struct Case {
        const char* url;
        bool external;
    } cases[] = {
        {"https://example.com/file.pdf", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM/x", true},
        {"mailto:someone@example.com", true},
        {"tel:07700900123", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"quorvel://app/jobs", false},
        {"https://", false},
        {"https:///x", false},
        {"smb://server/share", false},
        {"https://example.com/\nX", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isExternalUrl(c.url), c.external) << c.url;
}
