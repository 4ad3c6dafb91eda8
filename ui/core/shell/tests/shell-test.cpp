/*
 * Checks the shell's navigation and loading helpers by their rendered output: which menu labels
 * each role gets, when an entry counts as active, and what markup the loading indicator emits. A
 * local helper reduces a menu to its ordered labels so a whole menu compares in one assertion.
 */
#include "quorvel/core/shell.h"

#include <gtest/gtest.h>

using namespace quorvel::core;

namespace {

// Keeps the labels in menu order, so the assertions check order as well as content.
std::vector<std::string> labels(const std::optional<UserProfile>& p) {
    std::vector<std::string> out;
    for (const auto& i : navigationItems(p)) out.push_back(i.label);
    return out;
}

UserProfile profile(const char* role, bool admin) {
    UserProfile p;
    p.role = role;
    p.isAdmin = admin;
    return p;
}

} // namespace

// The "Admin" entry is expected last, after the role's own items.
TEST(Navigation, itemsFollowTheRoleAndAdministratorsGetAdmin) {
    using V = std::vector<std::string>;
    const V owner{"Dashboard", "Portfolio", "Properties", "Search", "Account"};
    const V trade{"Dashboard", "Jobs", "Certificates", "Invoices", "Account"};
    EXPECT_EQ(labels(profile("landlord", false)), owner);
    EXPECT_EQ(labels(profile("pm", false)), owner);
    EXPECT_EQ(labels(profile("tradesman", false)), trade);
    EXPECT_EQ(labels(std::nullopt), trade) << "no profile yet: the tradesman items";
    V ownerAdmin = owner;
    ownerAdmin.push_back("Admin");
    EXPECT_EQ(labels(profile("landlord", true)), ownerAdmin);
}

TEST(Navigation, rootIsActiveOnlyOnItselfOthersOnTheirSubtree) {
    EXPECT_TRUE(isNavItemActive("/", "/"));
    EXPECT_FALSE(isNavItemActive("/", "/jobs"));
    EXPECT_TRUE(isNavItemActive("/jobs", "/jobs"));
    EXPECT_TRUE(isNavItemActive("/jobs", "/jobs/123"));
    // A bare prefix test would count "/jobsearch" under "/jobs"; the item must match a whole path
    // segment.
    EXPECT_FALSE(isNavItemActive("/jobs", "/jobsearch"));
}

TEST(LoadingIndicator, carriesItsThresholdAndRetry) {
    auto html = loadingIndicator("Loading jobs...", "/jobs", 8000).str();
    EXPECT_NE(html.find("Loading jobs..."), std::string::npos);
    EXPECT_NE(html.find("data-loading-threshold=\"8000\""), std::string::npos);
    EXPECT_NE(html.find("Taking longer than expected"), std::string::npos);
    EXPECT_NE(html.find("href=\"/jobs\""), std::string::npos);
    // The default call gives no retry target, so no Retry control may appear.
    EXPECT_EQ(loadingIndicator().str().find("Retry"), std::string::npos) << "no retry action, no button";
}
