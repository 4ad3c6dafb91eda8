/*
 * Builds the signed-in page frame and decides whether a route may render. navigationItems chooses
 * the menu from the profile's role and admin flag, isNavItemActive marks the current entry by
 * path, and inLayout renders that one list three times (header, drawer and bottom bar) around a
 * screen's main content, adding the feedback dialog. applyGuard returns nullopt when the screen
 * may render, or else a replacing response: splash, redirect or MFA page. Both read the auth state
 * afresh on each call.
 */
#include <cstdio>

#include "icons.h"
#include "quorvel/core/shell.h"
#include "quorvel/data/auth-client.h"

namespace quorvel::core {

// Roles "landlord" and "pm" get the owner menu, and any other role, or no profile, gets the trades
// menu. Each menu has five entries, and admins get a sixth, Admin, appended at the end.
std::vector<NavItem> navigationItems(const std::optional<UserProfile>& profile) {
    std::vector<NavItem> items;
    bool owner = profile && (profile->role == "landlord" || profile->role == "pm");
    if (owner) {
        items = {{"Dashboard", "/", "home"},
                 {"Portfolio", "/portfolio", "chart"},
                 {"Properties", "/properties", "building"},
                 {"Search", "/search", "search"},
                 {"Account", "/account", "user"}};
    } else {
        items = {{"Dashboard", "/", "home"},
                 {"Jobs", "/jobs", "briefcase"},
                 {"Certificates", "/certificates", "file"},
                 {"Invoices", "/invoices", "receipt"},
                 {"Account", "/account", "user"}};
    }
    // Admin is always the sixth entry, so the i < 5 check in inLayout keeps it out of the bottom
    // bar while header and drawer still show it.
    if (profile && profile->isAdmin) items.push_back({"Admin", "/admin", "shield"});
    return items;
}

// "/" is active only on the exact root; any other item is active on an exact match or a child path
// at a slash. Example: "/jobs" (size 5) against "/jobs/42" is active because index 5 is '/', while
// against "/jobsite" index 5 is 'i', so it is not.
bool isNavItemActive(const std::string& itemPath, const std::string& currentPath) {
    if (itemPath == "/") return currentPath == "/";
    if (currentPath == itemPath) return true;
    return currentPath.size() > itemPath.size() && currentPath.compare(0, itemPath.size(), itemPath) == 0 &&
           currentPath[itemPath.size()] == '/';
}

// Both states are always rendered, with the slow one hidden. The threshold is only written into
// data-loading-threshold, and this function does not switch between the states itself. The Retry
// link is added only when retryHref is non-empty.
Html loadingIndicator(const std::string& label, const std::string& retryHref, int thresholdMs) {
    Html retry;
    if (!retryHref.empty())
        retry = el("a", {attr("class", "button button-primary"), attr("href", retryHref)}, {Html("Retry")});
    return el("div", {attr("class", "loading-indicator"), attr("data-loading-threshold", std::to_string(thresholdMs)),
                      attr("role", "status")},
              {el("div", {attr("class", "loading-normal")},
                  {el("span", {attr("class", "spinner"), attr("aria-hidden", "true")}), el("p", {Html(label)})}),
               el("div", {attr("class", "loading-slow"), flag("hidden")},
                  {icons::named("warning"), el("p", {attr("class", "loading-slow-title")}, {Html("Taking longer than expected")}),
                   el("p", {Html("This could be a network issue. Check your connection and try again.")}), retry})});
}

namespace {

// The splash while the session is being read: reloads itself until the answer is in.
HttpResponse splash(const RequestContext& ctx) {
    // data-reload-after="500" marks the splash for reloading; applyGuard returns it for as long as
    // the auth state says loading.
    Html body = el("main", {attr("class", "centred-screen splash"), attr("data-screen", "Splash"),
                            attr("data-reload-after", "500")},
                   {el("p", {attr("class", "brand brand-large")}, {Html("Quorvel")}), loadingIndicator("Loading...")});
    auto r = ctx.page({"", true}, body);
    return r;
}

// Sent with status 403. The link leads to /account, where TwoFactorSection offers the setup this
// page asks for.
HttpResponse mfaRequired(const RequestContext& ctx, const std::string& text) {
    Html body = el("main", {attr("class", "centred-screen"), attr("data-screen", "MfaRequired")},
                   {icons::named("shield"), el("h1", {Html("MFA required")}), el("p", {Html(text)}),
                    el("a", {attr("class", "button button-primary"), attr("href", "/account")}, {Html("Account settings")})});
    return ctx.page({"MFA required", true}, body, 403);
}

// The active link gets " active" appended to its class and aria-current="page"; every other link
// gets only the bare class.
Html navLink(const NavItem& item, const std::string& current, const char* cls) {
    bool active = isNavItemActive(item.path, current);
    return el("a", {attr("class", std::string(cls) + (active ? " active" : "")), attr("href", item.path),
                    active ? attr("aria-current", "page") : flag("aria-current", false)},
              {icons::named(item.icon), el("span", {Html(item.label)})});
}

// The sign-out is a POST form because SignOut redirects any other method to / without signing out.
Html signOutForm(const char* cls) {
    return el("form", {attr("method", "post"), attr("action", "/signout"), attr("class", cls)},
              {el("button", {attr("type", "submit"), attr("class", "icon-button"), attr("title", "Sign out"),
                             attr("aria-label", "Sign out")},
                  {icons::named("logout"), el("span", {attr("class", "sign-out-label")}, {Html("Sign out")})})});
}

// The category radios start on "general", and the stars are labelled "1 star", then "2 stars" up
// to "5 stars". The form posts to /feedback and swaps the reply into #feedback-body, so a success
// replaces the whole form. Feedback redirects its error replies into #feedback-error through
// HX-Retarget.
Html feedbackDialog() {
    std::vector<Html> chips;
    const std::pair<const char*, const char*> categories[] = {
        {"bug", "Bug report"}, {"feature", "Feature request"}, {"general", "General feedback"}, {"complaint", "Complaint"}};
    for (auto [value, label] : categories)
        chips.push_back(el("label", {attr("class", "chip")},
                           {el("input", {attr("type", "radio"), attr("name", "category"), attr("value", value),
                                         flag("checked", std::string(value) == "general")}),
                            el("span", {Html(label)})}));
    std::vector<Html> stars;
    for (int i = 1; i <= 5; ++i) {
        std::string label = std::to_string(i) + " star" + (i > 1 ? "s" : "");
        stars.push_back(el("label", {attr("class", "star"), attr("title", label)},
                           {el("input", {attr("type", "radio"), attr("name", "rating"), attr("value", std::to_string(i)),
                                         attr("aria-label", label)}),
                            icons::named("star")}));
    }
    Html form = el(
        "form",
        {attr("id", "feedback-form"), attr("hx-post", "/feedback"), attr("hx-target", "#feedback-body"),
         attr("hx-swap", "innerHTML"), attr("hx-disabled-elt", "find button[type=submit]")},
        {el("input", {attr("type", "hidden"), attr("name", "page_url"), attr("value", "")}),
         el("fieldset", {attr("class", "field")}, {el("legend", {Html("Category")}), el("div", {attr("class", "chips")}, chips)}),
         el("label", {attr("class", "field")},
            {el("span", {Html("Message")}),
             el("textarea", {attr("name", "message"), attr("rows", "4"), attr("placeholder", "Tell us what's on your mind..."),
                             attr("data-min-length", "10")})}),
         el("p", {attr("class", "form-error"), attr("id", "feedback-error"), attr("role", "alert"), flag("hidden")}),
         el("fieldset", {attr("class", "field")},
            {el("legend", {Html("Overall satisfaction"), el("span", {attr("class", "muted")}, {Html(" (optional)")})}),
             el("div", {attr("class", "stars"), attr("role", "radiogroup"), attr("aria-label", "Rating")}, stars)}),
         el("div", {attr("class", "dialog-actions")},
            {el("button", {attr("type", "button"), attr("class", "button button-secondary"), attr("data-close-dialog", "")},
                {Html("Cancel")}),
             el("button", {attr("type", "submit"), attr("class", "button button-primary"), attr("data-busy-label", "Sending..."),
                           flag("disabled")},
                {Html("Send feedback")})})});
    return el("dialog", {attr("id", "feedback-dialog"), attr("class", "dialog"), attr("aria-label", "Send feedback")},
              {el("div", {attr("class", "dialog-panel")},
                  {el("div", {attr("class", "dialog-header")},
                      {el("h2", {Html("Send feedback")}),
                       el("button", {attr("type", "button"), attr("class", "icon-button"), attr("aria-label", "Close"),
                                     attr("title", "Close"), attr("data-close-dialog", "")},
                          {icons::named("close")})}),
                   el("div", {attr("id", "feedback-body")}, {form})})});
}

} // namespace

// displayName is the profile's name if there is a profile, else the user's email up to its first
// '@', else empty. An email without '@' is kept whole, because find returns npos and substr(0,
// npos) takes the full string.
HttpResponse inLayout(const RequestContext& ctx, ShellServices& services, const PageMeta& meta, const Html& main) {
    auto state = services.auth.state();
    auto items = navigationItems(state.profile);
    std::string displayName = state.profile ? state.profile->displayName
                                            : (state.user ? state.user->email.substr(0, state.user->email.find('@')) : "");
    std::string email = state.profile ? state.profile->email : (state.user ? state.user->email : "");
    const std::string& current = ctx.request.path;

    std::vector<Html> headerNav, drawerNav, bottomNav;
    // Each item is rendered three times with different classes; only the first five go to the
    // bottom bar.
    for (size_t i = 0; i < items.size(); ++i) {
        headerNav.push_back(navLink(items[i], current, "nav-link"));
        drawerNav.push_back(navLink(items[i], current, "drawer-link"));
        if (i < 5) bottomNav.push_back(navLink(items[i], current, "bottom-link"));
    }
    Html header = el(
        "header", {attr("class", "app-header")},
        {el("button", {attr("type", "button"), attr("class", "icon-button menu-button"), attr("aria-label", "Toggle menu"),
                       attr("title", "Toggle menu"), attr("data-drawer-toggle", "")},
            {icons::named("menu")}),
         el("a", {attr("class", "brand"), attr("href", "/")}, {Html("Quorvel")}),
         el("nav", {attr("class", "header-nav"), attr("aria-label", "Main")}, headerNav),
         el("div", {attr("class", "header-end")},
            {el("span", {attr("class", "display-name"), attr("data-display-name", "")}, {Html(displayName)}),
             el("span", {attr("class", "bell-slot"), attr("id", "notification-bell")}), signOutForm("sign-out")})});
    Html drawer = el("div", {attr("class", "drawer"), attr("id", "drawer"), flag("hidden")},
                     {el("div", {attr("class", "drawer-backdrop"), attr("data-drawer-close", "")}),
                      el("aside", {attr("class", "drawer-panel")},
                         {el("div", {attr("class", "drawer-user")},
                             {el("strong", {Html(displayName)}), el("span", {attr("class", "muted")}, {Html(email)})}),
                          el("nav", {attr("aria-label", "Menu")}, drawerNav), signOutForm("drawer-sign-out")})});
    Html bottom = el("nav", {attr("class", "bottom-bar"), attr("aria-label", "Bottom")}, bottomNav);
    Html feedbackButton = el("button", {attr("type", "button"), attr("class", "feedback-button"),
                                        attr("aria-label", "Send feedback"), attr("title", "Send feedback"),
                                        attr("data-open-dialog", "feedback-dialog")},
                             {icons::named("message")});
    // The feedback dialog and its button are part of every page that goes through inLayout.
    Html page = el("div", {attr("class", "app-shell")},
                   {header, drawer, el("main", {attr("class", "app-main")}, {main}), bottom, feedbackButton,
                    feedbackDialog()});
    return ctx.page(meta, page);
}

// Guard::None returns before the auth state is read. SignedIn and Admin share two checks: while
// loading they get the splash, and without a user they are redirected to /login. Admin also needs
// an admin profile, or it is sent to /, and a verified totp factor. If listing the factors fails,
// it gets the MFA page with a retry text instead of a redirect.
std::optional<HttpResponse> applyGuard(Guard guard, const RequestContext& ctx, ShellServices& services) {
    if (guard == Guard::None) return std::nullopt;
    auto state = services.auth.state();
    switch (guard) {
    case Guard::None: return std::nullopt;
    case Guard::SignedIn:
    case Guard::Admin:
        if (state.loading) return splash(ctx);
        if (!state.user) return redirectTo(ctx.request, "/login");
        if (guard == Guard::Admin) {
            if (!state.profile || !state.profile->isAdmin) return redirectTo(ctx.request, "/");
            auto factors = services.auth.auth().listFactors();
            if (!factors)
                return mfaRequired(ctx, "Could not verify MFA status. Please try again or contact support.");
            for (const auto& f : *factors)
                if (f.factorType == "totp" && f.status == "verified") return std::nullopt;
            return mfaRequired(ctx, "Admin access requires a verified TOTP factor. Set up two-factor authentication "
                                    "in your Account settings.");
        }
        return std::nullopt;
    case Guard::GuestOnly:
        // A signed-in user is sent away from guest pages, but not while loading and not while
        // mfaPending. That exception keeps /login reachable for the code step.
        if (!state.loading && state.user && !state.mfaPending) return redirectTo(ctx.request, "/");
        return std::nullopt;
    case Guard::Root:
        if (state.loading) return splash(ctx);
        return std::nullopt; // the root screen itself chooses between landing page and dashboard
    }
    // This line is reached only for a Guard value not named in the switch.
    return std::nullopt;
}

} // namespace quorvel::core
