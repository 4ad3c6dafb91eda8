#pragma once
// The signed-in shell: guards, layout (header, navigation, drawer, bottom bar, feedback button), the
// standard loading indicator, and the screens of the session (sign-in, sign-up, password reset, the
// two-factor section).

#include <optional>
#include <string>

#include "quorvel/core/auth-provider.h"
#include "quorvel/core/page-frame.h"
#include "quorvel/core/query-cache.h"
#include "quorvel/core/router.h"

namespace quorvel::data {
class BackendClient;
class KeyValueStore;
} // namespace quorvel::data


namespace quorvel::core {

// What the shell's screens work with; owned by the application.
struct ShellServices {
    AuthProvider& auth;
    const data::BackendClient& backend;
    data::KeyValueStore& store;
    QueryCache& cache;
    std::string publicSiteUrl;
};

// Registers the shell's routes and screens: "/" (root switch), "/login", "/signup", "/reset-password",
// "/account", "/admin...", "/feedback" and the fragments they use.
void registerSessionRoutes(Router& router, ShellServices& services);

// Applies a route's guard. Answers the splash, a redirect or a full-screen message when the visitor may
// not see the screen yet; nullopt lets the screen render.
std::optional<HttpResponse> applyGuard(Guard guard, const RequestContext& ctx, ShellServices& services);

// The screen inside the signed-in layout.
HttpResponse inLayout(const RequestContext& ctx, ShellServices& services, const PageMeta& meta, const Html& main);

// The standard loading indicator: a spinner and `label`; after `thresholdMs` it turns into "Taking longer
// than expected" with a "Retry" button leading to `retryHref` (none when empty).
Html loadingIndicator(const std::string& label = "Loading...", const std::string& retryHref = {},
                      int thresholdMs = 8000);

// Navigation items for a role ("landlord"/"pm" see the property-owner items), with "Admin" appended for
// administrators.
struct NavItem {
    std::string label;
    std::string path;
    std::string icon;
};
std::vector<NavItem> navigationItems(const std::optional<UserProfile>& profile);
// "/" is active only on "/"; the others on their path and below it.
bool isNavItemActive(const std::string& itemPath, const std::string& currentPath);

} // namespace quorvel::core
