/*
 * Checks route selection over a table that mixes literal and parameter segments at the same
 * positions, and checks that registering a pattern twice is refused.
 */
#include "quorvel/core/router.h"

#include <gtest/gtest.h>

using namespace quorvel::core;

namespace {

Router table() {
    Router r;
    auto none = [](const RequestContext&) { return HttpResponse{}; };
    for (const char* p : {"/", "/certificates", "/certificates/new", "/certificates/:id", "/certificates/new/form",
                          "/quotes/:id", "/quotes/pending/:localId", "/quotes/:id/edit", "/shared/:token"})
        r.add(p, p, Guard::None, none);
    return r;
}

} // namespace

TEST(Router, literalSegmentsBeatParametersAndTrailingSlashIsIgnored) {
    auto r = table();
    struct Case {
        const char* path;
        const char* pattern; // nullptr: no route
        const char* param;
        const char* value;
    } cases[] = {
        {"/", "/", nullptr, nullptr},
        {"/certificates/new", "/certificates/new", nullptr, nullptr},
        {"/certificates/new/", "/certificates/new", nullptr, nullptr},
        {"/certificates/abc-123", "/certificates/:id", "id", "abc-123"},
        {"/certificates/new/form", "/certificates/new/form", nullptr, nullptr},
        {"/quotes/pending/local-1", "/quotes/pending/:localId", "localId", "local-1"},
        {"/quotes/pending", "/quotes/:id", "id", "pending"},
        {"/quotes/q1/edit", "/quotes/:id/edit", "id", "q1"},
        {"/certificates/a/b/c", nullptr, nullptr, nullptr},
        {"/jobs/1", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto m = r.match(c.path);
        if (!c.pattern) {
            EXPECT_FALSE(m) << c.path;
            continue;
        }
        ASSERT_TRUE(m) << c.path;
        EXPECT_EQ(m->route->pattern, c.pattern) << c.path;
        if (c.param) {
            EXPECT_EQ(m->params.get(c.param), c.value) << c.path;
        }
    }
}

TEST(Router, registeringAPatternTwiceIsRefused) {
    auto r = table();
    // The duplicate check throws before the empty handler is ever stored.
    EXPECT_THROW(r.add("/certificates", "again", Guard::None, {}), std::logic_error);
}
