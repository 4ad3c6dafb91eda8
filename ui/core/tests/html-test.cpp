/*
 * Checks that Html escapes text and attribute values the same way, that trusted markup and nested
 * elements are output unchanged, and that malformed tag or attribute names throw logic_error.
 */
#include "quorvel/core/html.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quorvel::core;

TEST(Html, textAndAttributeValuesAreEscaped) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"plain", "plain"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Html(c.input).str(), c.expected);
        // Each input is checked both as element text and as an attribute value, expecting
        // identical escaping in both.
        EXPECT_EQ(el("a", {attr("title", c.input)}).str(), std::string("<a title=\"") + c.expected + "\"></a>");
    }
}

TEST(Html, hostileAttributeValueCannotCloseTheAttribute) {
    // A flag with value false is left out entirely; a flag without a value is written as a bare
    // name.
    auto html = el("input", {attr("value", "\" onfocus=\"alert(1)"), flag("disabled"), flag("hidden", false)});
    EXPECT_EQ(html.str(), "<input value=\"&quot; onfocus=&quot;alert(1)\" disabled>");
}

TEST(Html, trustedMarkupAndChildrenAreKeptAsTheyAre) {
    auto html = el("p", {attr("class", "x")}, {Html("a<b"), Html::trusted("<br>"), el("em", {Html("c")})});
    EXPECT_EQ(html.str(), "<p class=\"x\">a&lt;b<br><em>c</em></p>");
}

TEST(Html, invalidNamesAreProgrammingErrors) {
    EXPECT_THROW(el("di v", {}), std::logic_error);
    // An attribute name containing "=" and quotes is refused rather than escaped.
    EXPECT_THROW(el("div", {attr("onclick=\"x\"", "y")}), std::logic_error);
}
