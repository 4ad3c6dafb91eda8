// The account screen's two-factor section (administrators) and the administration home.

#include <mutex>
#include <optional>

#include "icons.h"
#include "quorvel/core/error-utils.h"
#include "quorvel/core/shell.h"
#include "quorvel/data/rest.h"
#include "quorvel/data/auth-client.h"
#include "shell-internal.h"

namespace quorvel::core {

namespace {

// The enrolment in progress on this device: what the verification needs.
struct Enrolment {
    // factorId and challengeId come from enrollTotp and challenge during "setup", and secret is
    // the key shown to the user. accessToken is the session token read at setup time, or empty if
    // there was no session then. All four are kept until "verify" passes them to
    // postFactorVerification.
    std::string factorId;
    std::string secret;
    std::string challengeId;
    std::string accessToken;
};

// registerAccountRoutes creates one instance and captures it in the /account/2fa handler, so every
// request to that route reads and writes the same optional enrolment. The mutex is held only
// around each read, write or render of that optional, never across a backend call.
struct TwoFactorState {
    std::mutex mutex;
    std::optional<Enrolment> enrolment;
};

// The section markup becomes the whole response body, and Cache-Control: no-store keeps a
// swapped-in section from being reused from an HTTP cache. The status is left at HttpResponse's
// default.
HttpResponse fragment(const Html& html) {
    HttpResponse r;
    r.body = html.str();
    r.setHeader("Cache-Control", "no-store");
    return r;
}

// The id two-factor-section is the element that actionForm targets with an outerHTML swap. Each
// response therefore replaces the whole card, heading included, and carries the same id forward
// for the next swap.
Html sectionFrame(const Html& content) {
    return el("section", {attr("class", "card"), attr("id", "two-factor-section")},
              {el("h2", {Html("Two-Factor Authentication")}), content});
}

// Every form posts to /account/2fa with a hidden "action" field, which TwoFactorSection dispatches
// on. Extra attributes are appended after the three htmx ones, so they add to them rather than
// replace them.
Html actionForm(const std::string& action, const Html& inner, const Attrs& extra = {}) {
    Attrs attrs{attr("hx-post", "/account/2fa"), attr("hx-target", "#two-factor-section"), attr("hx-swap", "outerHTML")};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    return el("form", attrs, {el("input", {attr("type", "hidden"), attr("name", "action"), attr("value", action)}), inner});
}

// This is the view for an admin without a verified factor. A non-empty message appears as an alert
// above the text, through formError, and the button posts action=setup.
Html notEnabled(const std::string& message) {
    return sectionFrame(Html(formError(message)) +
                        el("p", {Html("Protect your admin account with an authenticator app. You'll need to enter a "
                                      "code each time you sign in.")}) +
                        actionForm("setup", el("button", {attr("type", "submit"), attr("class", "button button-primary"),
                                                          attr("data-busy-label", "Setting up...")},
                                               {Html("Set up 2FA")})));
}

// This is the view once a verified factor exists. Its only action posts action=remove, and a
// non-empty message shows as an alert above the status line.
Html enabled(const std::string& message) {
    return sectionFrame(Html(formError(message)) +
                        el("p", {attr("class", "form-success")}, {icons::named("check"), Html("Two-factor authentication is enabled")}) +
                        actionForm("remove", el("button", {attr("type", "submit"), attr("class", "button button-secondary"),
                                                           attr("data-busy-label", "Removing...")},
                                                {Html("Remove 2FA")})));
}

// The secret is written twice: as visible text and in the copy button's data-copy attribute. When
// email is empty, the account-name line falls back to "admin".
Html enrolmentShown(const Enrolment& e, const std::string& email, const std::string& message) {
    Html key = el("div", {attr("class", "setup-key")},
                  {el("span", {attr("class", "field-label")}, {Html("Setup key")}),
                   el("div", {attr("class", "setup-key-row")},
                      {el("code", {attr("data-setup-key", "")}, {Html(e.secret)}),
                       el("button", {attr("type", "button"), attr("class", "icon-button"), attr("title", "Copy key"),
                                     attr("aria-label", "Copy key"), attr("data-copy", e.secret)},
                          {icons::named("copy")})})});
    // Verify starts disabled and is tagged with data-requires-digits=code. Cancel submits the same
    // form but carries its own name=action value=cancel and formnovalidate, so it is not blocked
    // by field validation.
    Html verify = actionForm(
        "verify",
        textField("Verification code", "code", "text", "", "Enter 6-digit code from your app", false,
                  {attr("inputmode", "numeric"), attr("autocomplete", "one-time-code"), attr("maxlength", "6"),
                   attr("data-digits-only", "6")}) +
            el("div", {attr("class", "dialog-actions")},
               {el("button", {attr("type", "submit"), attr("class", "button button-primary"),
                              attr("data-busy-label", "Verifying..."), attr("data-requires-digits", "code"), flag("disabled")},
                   {Html("Verify and enable")}),
                el("button", {attr("type", "submit"), attr("class", "button button-secondary"), attr("name", "action"),
                              attr("value", "cancel"), attr("formnovalidate", "")},
                   {Html("Cancel")})}));
    return sectionFrame(Html(formError(message)) +
                        el("p", {Html("Open your authenticator app (Google Authenticator, Authy, etc.) and add a new "
                                      "account using this setup key:")}) +
                        key +
                        el("p", {attr("class", "muted")},
                           {Html("Account name: " + (email.empty() ? std::string("admin") : email) + " · Issuer: Quorvel")}) +
                        verify);
}

// The result is true only when listFactors succeeds and some factor is a totp with status
// "verified"; applyGuard uses the same test for Guard::Admin. failed is set whenever the listing
// fails, and the result is then false, so a failed lookup renders as not enabled.
bool hasTotp(ShellServices& s, bool& failed) {
    auto factors = s.auth.auth().listFactors();
    failed = !factors;
    if (!factors) return false;
    for (const auto& f : *factors)
        if (f.factorType == "totp" && f.status == "verified") return true;
    return false;
}

// A non-admin, or a request with no user or no profile, gets an empty fragment. Otherwise the
// POSTed action picks a branch. A GET or an unknown action falls through to the end: it shows a
// stored enrolment if there is one, else the current factor status.
HttpResponse TwoFactorSection(const RequestContext& ctx, ShellServices& s, TwoFactorState& st) {
    auto state = s.auth.state();
    if (!state.user || !state.profile || !state.profile->isAdmin) return fragment(Html());
    std::string email = state.user->email;
    // The action is read only from a POST body, so a GET yields "". That sends the placeholder's
    // load request from AccountPage straight to the status path at the end.
    std::string action = ctx.request.method == "POST" ? FormFields(ctx.request.body).get("action") : "";

    // Setup runs in order: clear old factors, enroll, challenge the new factor id, then store. If
    // enroll or challenge fails, the function returns before touching st, so an enrolment stored
    // by an earlier setup stays in place.
    if (action == "setup") {
        auto cleared = data::rpc(s.backend, "clear_mfa_factors");
        (void)cleared; // an unverified leftover is removed; a verified factor stays until removed on purpose
        auto enrolled = s.auth.auth().enrollTotp("Quorvel");
        if (!enrolled) return fragment(notEnabled(errorText(enrolled.error(), "Failed to start 2FA setup.")));
        auto challenge = s.auth.auth().challenge(enrolled->factorId);
        if (!challenge) return fragment(notEnabled(errorText(challenge.error(), "Failed to create MFA challenge.")));
        auto session = s.backend.currentSession();
        // An empty access token is stored when currentSession returns nothing; it is passed along
        // unchanged at verify.
        Enrolment e{enrolled->factorId, enrolled->secret, challenge->id, session ? session->accessToken : ""};
        {
            std::lock_guard lock(st.mutex);
            // Assignment overwrites any earlier enrolment, so a second "setup" replaces the first
            // factor and challenge ids.
            st.enrolment = e;
        }
        return fragment(enrolmentShown(e, email, ""));
    }
    // The local enrolment is dropped before the backend factors are cleared. The rpc result is
    // ignored, and the not-enabled view is returned either way.
    if (action == "cancel") {
        {
            std::lock_guard lock(st.mutex);
            st.enrolment.reset();
        }
        (void)data::rpc(s.backend, "clear_mfa_factors");
        return fragment(notEnabled(""));
    }
    if (action == "verify") {
        std::optional<Enrolment> e;
        {
            std::lock_guard lock(st.mutex);
            e = st.enrolment;
        }
        // With nothing stored, for example after a cancel or after a successful verify, the user
        // is asked to start again.
        if (!e) return fragment(notEnabled("No enrollment in progress. Please start again."));
        // Only digits are kept, up to six: "12 34 567" becomes "123456". A shorter code is still
        // sent as it is.
        std::string code = digitsOnly(FormFields(ctx.request.body).get("code"), 6);
        auto verified = s.auth.postFactorVerification(e->factorId, e->challengeId, e->accessToken, code);
        std::string failure = verified ? std::string{} : errorText(verified.error(), "Unknown error");
        // On failure the enrolment stays stored and is shown again with the message, so another
        // code can be tried against the same challenge id.
        if (!failure.empty()) return fragment(enrolmentShown(*e, email, "Verification failed: " + failure));
        {
            std::lock_guard lock(st.mutex);
            // The enrolment is cleared only after a successful verification.
            st.enrolment.reset();
        }
        return fragment(enabled(""));
    }
    // Remove does not touch st. If the clear fails, the enabled view stays and shows the error; if
    // it succeeds, the not-enabled view is returned.
    if (action == "remove") {
        auto removed = data::rpc(s.backend, "clear_mfa_factors");
        if (!removed) return fragment(enabled(errorText(removed.error(), "Failed to remove 2FA.")));
        return fragment(notEnabled(""));
    }
    {
        std::lock_guard lock(st.mutex);
        // A stored enrolment takes precedence over the factor check, so reloading the account page
        // during setup shows the same setup key again.
        if (st.enrolment) return fragment(enrolmentShown(*st.enrolment, email, ""));
    }
    bool failed = false;
    return fragment(hasTotp(s, failed) ? enabled("") : notEnabled(""));
}

// The profile card appears only when a profile exists. Admins also get a placeholder with the
// section's id that requests /account/2fa on load; TwoFactorSection's fragment then replaces it by
// outerHTML.
HttpResponse AccountPage(const RequestContext& ctx, ShellServices& s) {
    auto state = s.auth.state();
    std::vector<Html> parts;
    parts.push_back(el("h1", {Html("Account")}));
    if (state.profile) {
        parts.push_back(el("section", {attr("class", "card")},
                           {el("h2", {Html("Profile")}),
                            el("dl", {attr("class", "facts")},
                               {el("dt", {Html("Display name")}), el("dd", {Html(state.profile->displayName)}),
                                el("dt", {Html("Email")}), el("dd", {Html(state.profile->email)})})}));
    }
    if (state.profile && state.profile->isAdmin)
        parts.push_back(el("section", {attr("class", "card"), attr("id", "two-factor-section"),
                                       attr("hx-get", "/account/2fa"), attr("hx-trigger", "load"), attr("hx-swap", "outerHTML")},
                           {el("h2", {Html("Two-Factor Authentication")}), el("p", {attr("class", "muted")}, {Html("Checking 2FA status...")})}));
    return inLayout(ctx, s, {"Account", true}, el("section", {attr("class", "page"), attr("data-screen", "AccountPage")}, parts));
}

// One static page is served for all four admin paths registered below.
HttpResponse AdminHome(const RequestContext& ctx, ShellServices& s) {
    Html main = el("section", {attr("class", "page"), attr("data-screen", "AdminDashboardPage")},
                   {el("h1", {Html("Administration")}),
                    el("p", {attr("class", "muted")}, {Html("Statistics and management of users, organisations and "
                                                            "referrals will appear here.")})});
    return inLayout(ctx, s, {"Admin", true}, main);
}

} // namespace

// twoFactor is a shared_ptr captured by value, so the state lives as long as the handler does. s
// is captured by reference, so ShellServices must outlive the router. /account/2fa is guarded only
// by SignedIn; the admin check happens inside TwoFactorSection. The admin paths use Guard::Admin,
// which in applyGuard also demands a verified TOTP factor.
void registerAccountRoutes(Router& router, ShellServices& s) {
    auto twoFactor = std::make_shared<TwoFactorState>();
    router.add("/account", "AccountPage", Guard::SignedIn, [&s](const RequestContext& ctx) { return AccountPage(ctx, s); });
    router.add("/account/2fa", "AccountPage", Guard::SignedIn,
               [&s, twoFactor](const RequestContext& ctx) { return TwoFactorSection(ctx, s, *twoFactor); });
    for (const char* path : {"/admin", "/admin/users", "/admin/organisations", "/admin/referrals"})
        router.add(path, "AdminDashboardPage", Guard::Admin, [&s](const RequestContext& ctx) { return AdminHome(ctx, s); });
}

} // namespace quorvel::core
