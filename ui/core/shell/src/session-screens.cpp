// The screens of the session: sign-in (with the code step), sign-up, password reset, the root switch,
// the minimal signed-in home, sign-out and the feedback dialog's endpoint.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "icons.h"
#include "quorvel/certificates/certificate-types.h"
#include "quorvel/certificates/trades.h"
#include "quorvel/core/error-utils.h"
#include "quorvel/core/shell-pages.h"
#include "quorvel/core/shell.h"
#include "quorvel/data/db.h"
#include "quorvel/data/key-value-store.h"
#include "quorvel/data/referrals.h"
#include "shell-internal.h"

namespace quorvel::core {

// Strips spaces, tabs, CR and LF from both ends: "  a b \n" becomes "a b". An empty or
// all-whitespace string becomes "".
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Keeps ASCII digits in their order, up to max, and drops everything else: ("12-34-5678", 6) gives
// "123456". The char is cast to unsigned char because std::isdigit is undefined for negative
// values other than EOF.
std::string digitsOnly(const std::string& s, size_t max) {
    std::string out;
    for (char c : s)
        if (std::isdigit(static_cast<unsigned char>(c)) && out.size() < max) out += c;
    return out;
}

// An empty message yields empty Html, so callers can pass "" without checking first.
Html formError(const std::string& message) {
    if (message.empty()) return Html();
    return el("p", {attr("class", "form-error"), attr("role", "alert")}, {Html(message)});
}

Html authCard(const std::string& screen, const std::string& subtitle, const Html& content) {
    return el("main", {attr("class", "auth-screen"), attr("data-screen", screen)},
              {el("div", {attr("class", "auth-card")},
                  {el("h1", {attr("class", "brand brand-large")}, {Html("Quorvel")}),
                   el("p", {attr("class", "auth-subtitle")}, {Html(subtitle)}), content})});
}

// The input's id is "field-" plus name, and the label's for points at it, so each name should
// appear only once on a page. value and placeholder are left out when empty, and extra attributes
// come last.
Html textField(const std::string& label, const std::string& name, const std::string& type, const std::string& value,
               const std::string& placeholder, bool required, const Attrs& extra) {
    Attrs attrs{attr("type", type), attr("name", name), attr("id", "field-" + name)};
    if (!value.empty()) attrs.push_back(attr("value", value));
    if (!placeholder.empty()) attrs.push_back(attr("placeholder", placeholder));
    if (required) attrs.push_back(flag("required"));
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    return el("label", {attr("class", "field"), attr("for", "field-" + name)},
              {el("span", {Html(label)}), el("input", attrs)});
}

Html submitButton(const std::string& label, const std::string& busyLabel, const Attrs& extra) {
    Attrs attrs{attr("type", "submit"), attr("class", "button button-primary button-wide"),
                attr("data-busy-label", busyLabel)};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    return el("button", attrs, {Html(label)});
}

namespace {

// --- sign-in ---

Html passwordStep(const std::string& email, const std::string& message) {
    // After a failed sign-in the email is filled in again, but the password never is. The hidden
    // action "signin" is only a label, because LoginPage treats every action except "back" and
    // "verify" as a sign-in.
    return el("form", {attr("method", "post"), attr("action", "/login"), attr("class", "auth-form")},
              {formError(message), el("input", {attr("type", "hidden"), attr("name", "action"), attr("value", "signin")}),
               textField("Email", "email", "email", email, "", true, {attr("autocomplete", "email")}),
               textField("Password", "password", "password", "", "Your password", true,
                         {attr("autocomplete", "current-password")}),
               submitButton("Sign in", "Signing in..."),
               el("p", {attr("class", "auth-links")},
                  {el("a", {attr("href", "/reset-password")}, {Html("Forgot password?")})}),
               el("p", {attr("class", "auth-links")},
                  {Html("No account? "), el("a", {attr("href", "/signup")}, {Html("Sign up")})})});
}

// Verify and Back are two separate forms, so pressing Back posts only action=back and never sends
// the code field.
Html codeStep(const std::string& message) {
    return el("div", {attr("class", "auth-form")},
              {el("p", {Html("Enter the 6-digit code from your authenticator app.")}), formError(message),
               el("form", {attr("method", "post"), attr("action", "/login")},
                  {el("input", {attr("type", "hidden"), attr("name", "action"), attr("value", "verify")}),
                   textField("Verification code", "code", "text", "", "000000", false,
                             {attr("inputmode", "numeric"), attr("autocomplete", "one-time-code"),
                              attr("maxlength", "6"), attr("data-digits-only", "6"), attr("pattern", "[0-9]{6}")}),
                   submitButton("Verify", "Verifying...", {attr("data-requires-digits", "code"), flag("disabled")})}),
               el("form", {attr("method", "post"), attr("action", "/login")},
                  {el("input", {attr("type", "hidden"), attr("name", "action"), attr("value", "back")}),
                   el("button", {attr("type", "submit"), attr("class", "button-link")}, {Html("Back to sign in")})})});
}

// A POST is dispatched on its action: "back", "verify", or anything else as a sign-in. A GET shows
// the code step while the auth state reports mfaPending, and the password step otherwise.
HttpResponse LoginPage(const RequestContext& ctx, ShellServices& s) {
    const PageMeta meta{"Sign In", true};
    if (ctx.request.method == "POST") {
        FormFields form(ctx.request.body);
        std::string action = form.get("action");
        // The pending MFA step is cancelled and the request redirected, so the following GET
        // renders the password step.
        if (action == "back") {
            s.auth.cancelMfa();
            return redirectTo(ctx.request, "/login");
        }
        if (action == "verify") {
            std::string code = digitsOnly(form.get("code"), 6);
            // A code that is not exactly six digits is refused with a local error, without calling
            // verifyMfaCode: "12345" has five digits and never reaches the backend.
            auto verified = code.size() == 6 ? s.auth.verifyMfaCode(code) : Result<void>(makeError("bad code"));
            if (verified) return redirectTo(ctx.request, "/");
            // If the MFA step is no longer pending after a failure, the redirect makes the GET
            // show the password step. Otherwise the code step is shown again with the error.
            if (!s.auth.state().mfaPending) return redirectTo(ctx.request, "/login");
            return ctx.page(meta, authCard("LoginPage", "Sign in to your account",
                                           codeStep("Invalid verification code. Please try again.")));
        }
        std::string email = trim(form.get("email"));
        auto result = s.auth.signIn(email, form.get("password"));
        if (!result) {
            // Only the invalid_credentials code gets its own wording; every other error shows the
            // generic text. The status is 400 and the trimmed email is kept.
            std::string message = result.error().code == "invalid_credentials" ? "Invalid email or password."
                                                                                : "Something went wrong. Please try again.";
            return ctx.page(meta, authCard("LoginPage", "Sign in to your account", passwordStep(email, message)), 400);
        }
        // The redirect goes back to /login, whose GET shows the code step when the state reports
        // mfaPending.
        if (result->mfaRequired) return redirectTo(ctx.request, "/login");
        return redirectTo(ctx.request, "/");
    }
    auto state = s.auth.state();
    Html body = state.mfaPending ? codeStep("") : passwordStep("", "");
    return ctx.page(meta, authCard("LoginPage", "Sign in to your account", body));
}

// --- sign-up ---

const std::pair<const char*, const char*> kRoles[] = {{"tradesman", "Tradesman / Engineer"},
                                                      {"landlord", "Landlord / Property Owner"},
                                                      {"pm", "Project Manager / Surveyor"}};

// The submitted role must exactly equal one of the three values in kRoles; callers replace any
// other value with "tradesman".
bool knownRole(const std::string& role) {
    return std::any_of(std::begin(kRoles), std::end(kRoles), [&](auto& r) { return role == r.first; });
}

// Accepts only codes from certificates::getCountries; callers fall back to "GB" otherwise.
bool knownCountry(const std::string& country) {
    for (const auto& c : certificates::getCountries())
        if (c.code == country) return true;
    return false;
}

// A non-tradesman gets an empty div with the same id, so the htmx swap target stays in the page
// for a later role change. Trades in selected are rendered checked and carry the "pressed" class.
Html tradesSection(const std::string& role, const std::string& country, const std::vector<std::string>& selected) {
    if (role != "tradesman") return el("div", {attr("id", "signup-trades")});
    std::vector<Html> buttons;
    for (const auto& t : certificates::getTradesForCountry(country)) {
        std::string key(t.key);
        bool on = std::find(selected.begin(), selected.end(), key) != selected.end();
        buttons.push_back(el("label", {attr("class", std::string("trade-toggle") + (on ? " pressed" : ""))},
                             {el("input", {attr("type", "checkbox"), attr("name", "trades"), attr("value", key),
                                           flag("checked", on)}),
                              el("span", {Html(std::string(t.label))})}));
    }
    return el("div", {attr("id", "signup-trades"), attr("class", "field")},
              {el("span", {attr("class", "field-label")}, {Html("Your trade(s)")}),
               el("p", {attr("class", "hint")}, {Html("Select all that apply — helps us show relevant certificates first.")}),
               el("div", {attr("class", "trade-grid")}, buttons)});
}

// The search runs after 300 ms without typing or on a search event. hx-sync="this:replace" lets a
// new request replace one still running, and results are swapped into #org-results.
Html organisationSearchBox() {
    return el("div", {attr("id", "signup-organisation"), attr("class", "org-picker")},
              {el("input", {attr("type", "search"), attr("name", "org_search"), attr("placeholder", "Search by company name..."),
                            attr("autocomplete", "off"), attr("hx-get", "/signup/organisations"),
                            attr("hx-trigger", "input changed delay:300ms, search"), attr("hx-target", "#org-results"),
                            attr("hx-sync", "this:replace"), attr("aria-label", "Organisation")}),
               el("div", {attr("id", "org-results"), attr("class", "org-results"), attr("data-close-on-outside", "")})});
}

// Hidden org_id and org_name fields carry the choice into the sign-up POST. The remove button asks
// /signup/organisation with no id, which answers with the search box again.
Html organisationChosen(const std::string& id, const std::string& name) {
    return el("div", {attr("id", "signup-organisation"), attr("class", "org-picker")},
              {el("div", {attr("class", "org-chosen")},
                  {el("strong", {Html(name)}),
                   el("button", {attr("type", "button"), attr("class", "icon-button"), attr("aria-label", "Remove organisation"),
                                 attr("title", "Remove"), attr("hx-get", "/signup/organisation"),
                                 attr("hx-target", "#signup-organisation"), attr("hx-swap", "outerHTML")},
                      {icons::named("close")})}),
               el("input", {attr("type", "hidden"), attr("name", "org_id"), attr("value", id)}),
               el("input", {attr("type", "hidden"), attr("name", "org_name"), attr("value", name)}),
               el("p", {attr("class", "hint")},
                  {Html("A request to join will be sent to the organisation admin for approval.")})});
}

// The defaults "tradesman" and "GB" are the same fallbacks SignUpPage and SignUpTrades use for
// unknown values.
struct SignUpForm {
    std::string name, email, role = "tradesman", country = "GB", orgId, orgName;
    std::vector<std::string> trades;
};

// Changing role or country re-fetches the trades section, sending the current role, country and
// ticked trades through hx-include. The referral banner appears only when a referrer name was
// resolved, and the password is never filled in again.
Html signUpFormHtml(const SignUpForm& f, const std::string& message, const std::optional<std::string>& referrer) {
    std::vector<Html> roleOptions;
    for (auto [value, label] : kRoles)
        roleOptions.push_back(el("option", {attr("value", value), flag("selected", f.role == value)}, {Html(label)}));
    std::vector<Html> countryOptions;
    for (const auto& c : certificates::getCountries())
        countryOptions.push_back(el("option", {attr("value", std::string(c.code)), flag("selected", f.country == c.code)},
                                    {Html(std::string(c.flag) + " " + std::string(c.name))}));
    Html banner;
    if (referrer)
        banner = el("p", {attr("class", "referral-banner")}, {Html("Referred by "), el("strong", {Html(*referrer)})});
    Attrs refresh{attr("hx-get", "/signup/trades"), attr("hx-target", "#signup-trades"), attr("hx-swap", "outerHTML"),
                  attr("hx-include", "#signup-form [name=role], #signup-form [name=country], #signup-form [name=trades]"),
                  attr("hx-trigger", "change")};
    Attrs roleAttrs{attr("name", "role"), attr("id", "field-role")};
    roleAttrs.insert(roleAttrs.end(), refresh.begin(), refresh.end());
    Attrs countryAttrs{attr("name", "country"), attr("id", "field-country")};
    countryAttrs.insert(countryAttrs.end(), refresh.begin(), refresh.end());
    return el("form", {attr("method", "post"), attr("action", "/signup"), attr("class", "auth-form"), attr("id", "signup-form")},
              {banner, formError(message),
               textField("Full name", "name", "text", f.name, "Jane Smith", true, {attr("autocomplete", "name")}),
               textField("Email", "email", "email", f.email, "", true, {attr("autocomplete", "email")}),
               textField("Password", "password", "password", "", "At least 8 characters", true,
                         {attr("autocomplete", "new-password")}),
               el("label", {attr("class", "field"), attr("for", "field-role")},
                  {el("span", {Html("I am a...")}), el("select", roleAttrs, roleOptions)}),
               el("label", {attr("class", "field"), attr("for", "field-country")},
                  {el("span", {Html("Country")}), el("select", countryAttrs, countryOptions)}),
               tradesSection(f.role, f.country, f.trades),
               el("div", {attr("class", "field")},
                  {el("span", {attr("class", "field-label")},
                      {Html("Organisation"), el("span", {attr("class", "muted")}, {Html(" (optional)")})}),
                   el("p", {attr("class", "hint")}, {Html("If your company is already on Quorvel, search for them here.")}),
                   f.orgId.empty() ? organisationSearchBox() : organisationChosen(f.orgId, f.orgName)}),
               submitButton("Create account", "Creating account..."),
               el("p", {attr("class", "auth-links")},
                  {Html("Already have an account? "), el("a", {attr("href", "/login")}, {Html("Sign in")})}),
               el("p", {attr("class", "auth-links muted")},
                  {Html("By creating an account you agree to our "), el("a", {attr("href", "/terms/")}, {Html("Terms")}),
                   Html(" and "), el("a", {attr("href", "/privacy/")}, {Html("Privacy Policy")})})});
}

// The stored value is returned only when both layers of store.get's result hold something and the
// text is not blank after trim. The value is returned untrimmed, but SignUpPage stores it already
// trimmed.
std::optional<std::string> storedReferralCode(ShellServices& s) {
    auto code = s.store.get(kReferralCodeKey);
    if (code && *code && !trim(**code).empty()) return **code;
    return std::nullopt;
}

// Every render asks the backend with lookupReferralCode. A missing or invalid code yields no name
// and so no banner.
std::optional<std::string> referrerName(ShellServices& s) {
    auto code = storedReferralCode(s);
    if (!code) return std::nullopt;
    auto lookup = data::lookupReferralCode(s.backend, *code);
    if (!lookup.valid) return std::nullopt;
    return lookup.referrerName;
}

// The POST normalises each field, and the only local check is a password of at least 8 characters.
// Trades are sent only for the "tradesman" role, so boxes ticked before switching role are
// dropped. On success the stored referral code is removed and the user is sent to /.
HttpResponse SignUpPage(const RequestContext& ctx, ShellServices& s) {
    const PageMeta meta{"Sign Up", true};
    if (ctx.request.method == "POST") {
        FormFields form(ctx.request.body);
        SignUpForm f;
        f.name = trim(form.get("name"));
        f.email = trim(form.get("email"));
        f.role = knownRole(form.get("role")) ? form.get("role") : "tradesman";
        f.country = knownCountry(form.get("country")) ? form.get("country") : "GB";
        f.trades = form.all("trades");
        f.orgId = form.get("org_id");
        f.orgName = form.get("org_name");
        std::string password = form.get("password");
        // again re-renders the form with the entered values (never the password) and status 400.
        // It looks up the referrer again for the banner.
        auto again = [&](const std::string& message) {
            return ctx.page(meta, authCard("SignUpPage", "Create your account", signUpFormHtml(f, message, referrerName(s))),
                            400);
        };
        if (password.size() < 8) return again("Password must be at least 8 characters.");
        SignUpRequest request;
        request.email = f.email;
        request.password = password;
        request.displayName = f.name;
        request.role = f.role;
        request.country = f.country;
        if (!f.orgId.empty()) request.organisationId = f.orgId;
        if (f.role == "tradesman") request.trades = f.trades;
        request.referralCode = storedReferralCode(s);
        auto created = s.auth.signUp(request);
        if (!created) {
            const auto& m = created.error().message;
            // Duplicate accounts are recognised only by the text of the error message.
            if (m.find("already exists") != std::string::npos || m.find("already registered") != std::string::npos)
                return again("An account with this email already exists. Please sign in instead.");
            // Any other backend message is shown as it is, or the generic text if it is empty.
            return again(m.empty() ? "Something went wrong. Please try again." : m);
        }
        (void)s.store.remove(kReferralCodeKey);
        return redirectTo(ctx.request, "/");
    }

    SignUpForm f;
    // A known role in the query preselects the role. A non-blank ref is stored trimmed, so the
    // code survives until a sign-up succeeds, and referrerName reads it back in this same request.
    if (auto role = ctx.request.queryParam("role"); role && knownRole(*role)) f.role = *role;
    if (auto ref = ctx.request.queryParam("ref"); ref && !trim(*ref).empty())
        (void)s.store.set(kReferralCodeKey, trim(*ref));
    return ctx.page(meta, authCard("SignUpPage", "Create your account", signUpFormHtml(f, "", referrerName(s))));
}

// The response is the markup alone, with no-store, for htmx swaps of parts of the sign-up form.
HttpResponse fragment(const Html& html) {
    HttpResponse r;
    r.body = html.str();
    r.setHeader("Cache-Control", "no-store");
    return r;
}

// Role and country come from the query string, with the same fallbacks as the POST. Kept trades
// follow the submitted order, and a trade submitted twice is kept twice.
HttpResponse SignUpTrades(const RequestContext& ctx, ShellServices&) {
    FormFields q(ctx.request.query);
    std::string role = knownRole(q.get("role")) ? q.get("role") : "tradesman";
    std::string country = knownCountry(q.get("country")) ? q.get("country") : "GB";
    // Changing country keeps only the trades the new country has.
    std::vector<std::string> kept;
    for (const auto& t : q.all("trades"))
        for (const auto& known : certificates::getTradesForCountry(country))
            if (known.key == t) kept.push_back(t);
    return fragment(tradesSection(role, country, kept));
}

// With fewer than 2 characters after trim, a failed search or no matches, the reply is an empty
// fragment, which empties the result list. Each result asks /signup/organisation with the id and
// name percent-encoded.
HttpResponse SignUpOrganisations(const RequestContext& ctx, ShellServices& s) {
    std::string text = trim(ctx.request.queryParam("org_search").value_or(""));
    if (text.size() < 2) return fragment(Html());
    auto found = data::searchOrganisationsPublic(s.backend, text);
    if (!found || found->empty()) return fragment(Html());
    std::vector<Html> items;
    for (const auto& o : *found)
        items.push_back(el("li", {el("button", {attr("type", "button"), attr("class", "org-result"),
                                                attr("hx-get", "/signup/organisation?id=" + percentEncode(o.id) +
                                                                   "&name=" + percentEncode(o.name)),
                                                attr("hx-target", "#signup-organisation"), attr("hx-swap", "outerHTML")},
                                             {Html(o.name)})}));
    return fragment(el("ul", {attr("class", "org-result-list"), attr("role", "listbox")}, items));
}

// Without an id the reply is the search box, which is how the remove button works; the name may be
// empty.
HttpResponse SignUpOrganisation(const RequestContext& ctx, ShellServices&) {
    auto id = ctx.request.queryParam("id").value_or("");
    auto name = ctx.request.queryParam("name").value_or("");
    if (id.empty()) return fragment(organisationSearchBox());
    return fragment(organisationChosen(id, name));
}

// --- password reset ---

std::string resetErrorText(const Error& e) {
    // Codes are checked in this order. A 429 status, or any code containing "rate_limit", means
    // too many attempts, and everything else gets the generic text.
    if (e.code == "user_not_found") return "No account found with that email address.";
    if (e.code == "validation_failed" || e.code == "email_address_invalid") return "Please enter a valid email address.";
    if (e.status == 429 || e.code.find("rate_limit") != std::string::npos) return "Too many attempts. Please try again later.";
    return "Could not send reset email. Please try again.";
}

Html resetRequestForm(const std::string& email, const std::string& message) {
    return el("form", {attr("method", "post"), attr("action", "/reset-password"), attr("class", "auth-form")},
              {formError(message), el("input", {attr("type", "hidden"), attr("name", "action"), attr("value", "send")}),
               textField("Email", "email", "email", email, "", true, {attr("autocomplete", "email")}),
               submitButton("Send reset link", "Sending..."),
               el("p", {attr("class", "auth-links")}, {el("a", {attr("href", "/login")}, {Html("Back to sign in")})})});
}

// The token travels from the link's query string, through this hidden field, into the "update"
// POST.
Html newPasswordForm(const std::string& token, const std::string& message) {
    return el("form", {attr("method", "post"), attr("action", "/reset-password"), attr("class", "auth-form")},
              {formError(message), el("input", {attr("type", "hidden"), attr("name", "action"), attr("value", "update")}),
               el("input", {attr("type", "hidden"), attr("name", "token"), attr("value", token)}),
               textField("New password", "password", "password", "", "At least 8 characters", true,
                         {attr("autocomplete", "new-password")}),
               submitButton("Set new password", "Saving..."),
               el("p", {attr("class", "auth-links")}, {el("a", {attr("href", "/login")}, {Html("Back to sign in")})})});
}

// A GET with a non-empty token shows the new-password form, and otherwise the email form. A POST
// with action "update" checks the length first, keeping the token, then calls verifyRecovery and
// then updatePassword. Every other POST action is treated as a request to send the email.
HttpResponse ResetPasswordPage(const RequestContext& ctx, ShellServices& s) {
    const PageMeta meta{"Reset Password", true};
    auto card = [&](const Html& body, int status = 200) {
        return ctx.page(meta, authCard("ResetPasswordPage", "Reset your password", body), status);
    };
    auto done = [&](const std::string& text) {
        return card(el("div", {attr("class", "auth-form")},
                       {el("p", {attr("class", "form-success"), attr("role", "status")}, {Html(text)}),
                        el("p", {attr("class", "auth-links")}, {el("a", {attr("href", "/login")}, {Html("Back to sign in")})})}));
    };
    if (ctx.request.method == "POST") {
        FormFields form(ctx.request.body);
        if (form.get("action") == "update") {
            std::string token = form.get("token");
            std::string password = form.get("password");
            if (password.size() < 8) return card(newPasswordForm(token, "Password must be at least 8 characters."), 400);
            auto session = s.auth.auth().verifyRecovery(token);
            if (!session) return card(resetRequestForm("", "This reset link is invalid or has expired. Please ask for a new one."), 400);
            auto changed = s.auth.auth().updatePassword(password);
            // signOut runs whether or not updatePassword succeeded, so the session that
            // verifyRecovery opened is always ended.
            s.auth.signOut(); // the new password is used at the next sign-in
            if (!changed) return card(resetRequestForm("", errorText(changed.error(), "Could not change the password.")), 400);
            return done("Your password has been changed. Sign in with your new password.");
        }
        std::string email = trim(form.get("email"));
        auto sent = s.auth.resetPassword(email);
        // A failure keeps the entered email and shows the text from resetErrorText, with status
        // 400.
        if (!sent) return card(resetRequestForm(email, resetErrorText(sent.error())), 400);
        return done("Check your email for a password reset link.");
    }
    auto token = ctx.request.queryParam("token");
    if (token && !token->empty()) return card(newPasswordForm(*token, ""));
    return card(resetRequestForm("", ""));
}

// --- signed-in home, sign-out, feedback ---

HttpResponse RootPage(const RequestContext& ctx, ShellServices& s) {
    // With no user, or with MFA still pending, the landing page is shown, so a half-finished
    // sign-in never reaches the dashboard. The greeting uses the display name, falling back to the
    // email.
    auto state = s.auth.state();
    if (!state.user || state.mfaPending) return LandingPage(ctx);
    std::string name = state.profile ? state.profile->displayName : state.user->email;
    Html main = el("section", {attr("class", "page"), attr("data-screen", "DashboardPage")},
                   {el("h1", {Html("Welcome, " + name)}),
                    el("p", {attr("class", "muted")},
                       {Html("You are signed in. Your certificates, jobs and reminders will be summarised here.")})});
    return inLayout(ctx, s, {"Dashboard", true}, main);
}

// Only a POST signs out; any other method just redirects to / and leaves the session alone. The
// cache is cleared after signOut and before the redirect to /login.
HttpResponse SignOut(const RequestContext& ctx, ShellServices& s) {
    if (ctx.request.method != "POST") return redirectTo(ctx.request, "/");
    s.auth.signOut();
    s.cache.clear();
    return redirectTo(ctx.request, "/login");
}

// Errors come back with status 200 plus HX-Retarget and HX-Reswap headers, so htmx writes the
// message into #feedback-error and leaves the form in place. A success replaces #feedback-body
// with the thanks panel.
HttpResponse Feedback(const RequestContext& ctx, ShellServices& s) {
    if (ctx.request.method != "POST") return redirectTo(ctx.request, "/");
    FormFields form(ctx.request.body);
    auto fail = [](const std::string& message) {
        HttpResponse r;
        r.status = 200;
        r.setHeader("HX-Retarget", "#feedback-error");
        r.setHeader("HX-Reswap", "innerHTML");
        r.body = Html(message).str();
        return r;
    };
    std::string message = trim(form.get("message"));
    // The trimmed length must be at least 10, the same minimum as the textarea's data-min-length.
    if (message.size() < 10) return fail("Please enter at least 10 characters.");
    auto state = s.auth.state();
    if (!state.user) return fail("Something went wrong. Please try again.");
    data::FeedbackRow row;
    row.userId = state.user->id;
    // The email is taken from the profile when it is non-empty, else from the user record, else
    // left unset.
    if (state.profile && !state.profile->email.empty()) row.userEmail = state.profile->email;
    else if (!state.user->email.empty()) row.userEmail = state.user->email;
    if (state.profile) row.userName = state.profile->displayName;
    row.pageUrl = form.get("page_url");
    std::string category = form.get("category");
    // Any category other than bug, feature or complaint is stored as "general".
    row.category = (category == "bug" || category == "feature" || category == "complaint") ? category : "general";
    row.message = message;
    std::string rating = form.get("rating");
    // Only one character from '1' to '5' sets a rating, so "0", "6" or "10" leave it unset.
    if (rating.size() == 1 && rating[0] >= '1' && rating[0] <= '5') row.rating = rating[0] - '0';
    auto saved = data::insertFeedback(s.backend, row);
    // The backend's message is shown only when it is non-empty and not flagged fromTable;
    // otherwise the generic text is used.
    if (!saved) return fail(saved.error().message.empty() || saved.error().fromTable
                                ? "Something went wrong. Please try again."
                                : saved.error().message);
    return fragment(el("div", {attr("class", "feedback-thanks"), attr("data-close-dialog-after", "2000")},
                       {icons::named("check"), el("h3", {Html("Thanks!")}), el("p", {Html("Your feedback has been received.")})}));
}

} // namespace

void registerSessionRoutes(Router& router, ShellServices& s) {
    auto bind = [&s](HttpResponse (*screen)(const RequestContext&, ShellServices&)) {
        return [&s, screen](const RequestContext& ctx) { return screen(ctx, s); };
    };
    // Guard::Root only shows the splash while loading; RootPage itself chooses between landing
    // page and dashboard.
    router.add("/", "DashboardPage", Guard::Root, bind(RootPage));
    router.add("/landing", "LandingPage", Guard::GuestOnly, [](const RequestContext& ctx) { return LandingPage(ctx); });
    router.add("/login", "LoginPage", Guard::GuestOnly, bind(LoginPage));
    router.add("/signup", "SignUpPage", Guard::GuestOnly, bind(SignUpPage));
    router.add("/signup/trades", "SignUpPage", Guard::None, bind(SignUpTrades));
    router.add("/signup/organisations", "SignUpPage", Guard::None, bind(SignUpOrganisations));
    router.add("/signup/organisation", "SignUpPage", Guard::None, bind(SignUpOrganisation));
    router.add("/reset-password", "ResetPasswordPage", Guard::GuestOnly, bind(ResetPasswordPage));
    router.add("/signout", "SignOut", Guard::None, bind(SignOut));
    router.add("/feedback", "FeedbackDialog", Guard::SignedIn, bind(Feedback));
    registerAccountRoutes(router, s);
    registerPendingScreens(router, s);
}

} // namespace quorvel::core
