/*
 * Signs users in and out, registers them, resets passwords and manages TOTP factors by sending
 * JSON requests to the backend's /auth/v1 endpoints through BackendClient::request, and turns the
 * JSON answers into AuthUser, AuthFactor and session records. Every answer that carries a session
 * goes through keepSession, which parses the embedded user, hands the raw body to the backend
 * client to store and then notifies the session listeners. Sign-in, sign-up and recovery clear any
 * stored session first, so their requests go out with the anon key and a failed attempt leaves the
 * user signed out. Assurance levels are read locally from the stored session's token and factors,
 * without a request.
 */
#include "quorvel/data/auth-client.h"

#include <nlohmann/json.hpp>

#include <cstdio>

using nlohmann::json;

namespace quorvel::data {

namespace {

// A missing key and a value that is not a string both give "", so optional fields never fail a
// parse.
std::string text(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Parses without exceptions; a body that is not JSON becomes an "invalid_response" error instead
// of a throw.
Result<json> parse(std::string_view body) {
    auto j = json::parse(body, nullptr, false);
    if (j.is_discarded()) return makeError("The backend sent an unreadable answer", "invalid_response");
    return j;
}

AuthFactor toFactor(const json& f) {
    return {text(f, "id"), text(f, "factor_type"), text(f, "status"), text(f, "friendly_name")};
}

// Accepts both the URL-safe ("-", "_") and the standard ("+", "/") alphabets and stops at the
// first other character, so "=" padding simply ends the input. Bits collect in `value`, and a byte
// is emitted once 8 are available: "TQ" gives T=19 (bits −2), then 19<<6|16 = 1232 with bits 4,
// and 1232>>4 = 77, which is "M".
std::string base64UrlDecode(std::string_view in) {
    std::string out;
    int value = 0, bits = -8;
    for (char c : in) {
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '-' || c == '+') d = 62;
        else if (c == '_' || c == '/') d = 63;
        else break;
        value = (value << 6) | d;
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((value >> bits) & 0xff));
            bits -= 8;
        }
    }
    return out;
}

} // namespace

// The middle of the three dot-separated parts of a token. A token with fewer than two dots gives
// "{}", so callers always get text they can try to parse as an object.
std::string jwtPayload(std::string_view token) {
    auto first = token.find('.');
    if (first == std::string_view::npos) return "{}";
    auto second = token.find('.', first + 1);
    if (second == std::string_view::npos) return "{}";
    return base64UrlDecode(token.substr(first + 1, second - first - 1));
}

Result<AuthUser> parseAuthUser(std::string_view body) {
    auto j = parse(body);
    if (!j) return j.error();
    // An answer counts as a user only when it is an object with a non-empty string id; anything
    // else is an "invalid_response" error.
    if (!j->is_object() || text(*j, "id").empty()) return makeError("The backend sent no user", "invalid_response");
    AuthUser u;
    u.id = text(*j, "id");
    u.email = text(*j, "email");
    u.role = text(*j, "role");
    if (auto m = j->find("user_metadata"); m != j->end() && m->is_object()) u.userMetadataJson = m->dump();
    // hasIdentities keeps its default unless the answer carries an identities array.
    if (auto ids = j->find("identities"); ids != j->end() && ids->is_array()) u.hasIdentities = !ids->empty();
    if (auto fs = j->find("factors"); fs != j->end() && fs->is_array())
        for (const auto& f : *fs) u.factors.push_back(toFactor(f));
    u.json = j->dump();
    return u;
}

// The order matters: the user is parsed before anything is stored, so an answer without a readable
// user changes nothing. The session is stored next, and listeners are notified last, because
// notify reads the session that has just been stored.
Result<AuthSessionInfo> AuthClient::keepSession(const std::string& body, std::string_view event) const {
    auto j = parse(body);
    if (!j) return j.error();
    auto user = j->find("user");
    if (user == j->end()) return makeError("The backend sent no user with the session", "invalid_response");
    auto parsedUser = parseAuthUser(user->dump());
    if (!parsedUser) return parsedUser.error();
    if (auto stored = m_backend.setSession(body); !stored) {
        // Kept in memory all the same; the next start asks for a sign-in again.
        std::fprintf(stderr, "Failed to store the session: %s\n", stored.error().message.c_str());
    }
    // The callers have cleared the session beforehand, so a body that setSession could not parse
    // leaves no session here and ends in this error.
    auto session = m_backend.currentSession();
    if (!session) return makeError("The backend sent no session", "invalid_response");
    m_backend.notify(event);
    return AuthSessionInfo{*session, *parsedUser};
}

Result<AuthSessionInfo> AuthClient::signInWithPassword(const std::string& email, const std::string& password) const {
    // Sign-in never carries an older session's token.
    (void)m_backend.clearSession();
    // This path starts with /auth/v1/token, so request() skips its expiry refresh for it.
    auto r = m_backend.request("POST", "/auth/v1/token", "grant_type=password",
                               json{{"email", email}, {"password", password}}.dump());
    if (!r) return r.error();
    return keepSession(r->body, "SIGNED_IN");
}

Result<SignUpResult> AuthClient::signUp(const std::string& email, const std::string& password,
                                        const std::string& metadataJson) const {
    // Metadata that is not a JSON object is sent as {} instead of failing the sign-up.
    auto metadata = json::parse(metadataJson, nullptr, false);
    if (metadata.is_discarded() || !metadata.is_object()) metadata = json::object();
    (void)m_backend.clearSession();
    auto r = m_backend.request("POST", "/auth/v1/signup", {},
                               json{{"email", email}, {"password", password}, {"data", metadata}}.dump());
    if (!r) return r.error();
    auto j = parse(r->body);
    if (!j) return j.error();
    SignUpResult result;
    // Three shapes of answer are handled: a full session (the user is signed in at once), a bare
    // user object with an id, or a user wrapped under "user". In the last two cases no session is
    // kept, and a user that cannot be parsed leaves result.user at its default while the call
    // still succeeds.
    if (j->contains("access_token")) {
        auto kept = keepSession(r->body, "SIGNED_IN");
        if (!kept) return kept.error();
        result.user = kept->user;
        result.session = *kept;
    } else if (j->contains("id")) {
        auto u = parseAuthUser(r->body);
        if (u) result.user = *u;
    } else if (auto user = j->find("user"); user != j->end() && user->is_object()) {
        auto u = parseAuthUser(user->dump());
        if (u) result.user = *u;
    }
    return result;
}

// The local session is cleared and SIGNED_OUT is sent even when the logout request fails; that
// failure is still returned to the caller afterwards.
Result<void> AuthClient::signOut() const {
    Result<void> outcome;
    if (m_backend.currentSession()) {
        auto r = m_backend.request("POST", "/auth/v1/logout");
        if (!r) outcome = r.error();
    }
    (void)m_backend.clearSession();
    m_backend.notify("SIGNED_OUT");
    return outcome;
}

Result<void> AuthClient::revokeSession(const std::string& accessToken) const {
    // The explicit Authorization header replaces the default bearer in request(), so the given
    // token is revoked while the current local session is left as it is.
    auto r = m_backend.request("POST", "/auth/v1/logout", {}, std::nullopt, {{"Authorization", "Bearer " + accessToken}});
    if (!r) return r.error();
    return {};
}

Result<AuthUser> AuthClient::getUser() const {
    auto r = m_backend.request("GET", "/auth/v1/user");
    if (!r) return r.error();
    return parseAuthUser(r->body);
}

Result<void> AuthClient::updatePassword(const std::string& password) const {
    auto r = m_backend.request("PUT", "/auth/v1/user", {}, json{{"password", password}}.dump());
    if (!r) return r.error();
    // Only the listeners are told; the stored session stays as it was.
    m_backend.notify("USER_UPDATED");
    return {};
}

Result<void> AuthClient::resetPasswordForEmail(const std::string& email, const std::string& redirectTo) const {
    auto r = m_backend.request("POST", "/auth/v1/recover", {},
                               json{{"email", email}, {"redirect_to", redirectTo}}.dump());
    if (!r) return r.error();
    return {};
}

Result<AuthSessionInfo> AuthClient::verifyRecovery(const std::string& token) const {
    (void)m_backend.clearSession();
    auto r = m_backend.request("POST", "/auth/v1/verify", {}, json{{"type", "recovery"}, {"token", token}}.dump());
    if (!r) return r.error();
    return keepSession(r->body, "SIGNED_IN");
}

// The first level is the access token's "aal" claim, or "aal1" when the token or the claim cannot
// be read. The second is "aal2" as soon as any factor of the session's user is "verified", and
// otherwise the same as the first.
AssuranceLevel assuranceOf(std::string_view sessionJson) {
    auto session = json::parse(sessionJson, nullptr, false);
    if (!session.is_object()) return {};
    auto claims = json::parse(jwtPayload(text(session, "access_token")), nullptr, false);
    std::string current = claims.is_object() ? text(claims, "aal") : "";
    if (current.empty()) current = "aal1";
    bool verified = false;
    if (auto user = session.find("user"); user != session.end() && user->is_object())
        if (auto fs = user->find("factors"); fs != user->end() && fs->is_array())
            for (const auto& f : *fs) verified = verified || (f.is_object() && text(f, "status") == "verified");
    return AssuranceLevel{current, verified ? "aal2" : current};
}

Result<AssuranceLevel> AuthClient::getAuthenticatorAssuranceLevel() const {
    auto session = m_backend.currentSession();
    // Having no session is a success with two empty levels, not an error.
    if (!session) return AssuranceLevel{"", ""};
    return assuranceOf(session->json);
}

Result<std::vector<AuthFactor>> AuthClient::listFactors() const {
    // Reads the factors from a fresh user request, not from the stored session's copy.
    auto user = getUser();
    if (!user) return user.error();
    return user->factors;
}

Result<TotpEnrolment> AuthClient::enrollTotp(const std::string& issuer, const std::string& friendlyName) const {
    json body{{"factor_type", "totp"}, {"issuer", issuer}};
    // An empty friendly name is left out of the request entirely.
    if (!friendlyName.empty()) body["friendly_name"] = friendlyName;
    auto r = m_backend.request("POST", "/auth/v1/factors", {}, body.dump());
    if (!r) return r.error();
    auto j = parse(r->body);
    if (!j) return j.error();
    TotpEnrolment e;
    e.factorId = text(*j, "id");
    if (auto totp = j->find("totp"); totp != j->end() && totp->is_object()) {
        e.secret = text(*totp, "secret");
        e.uri = text(*totp, "uri");
    }
    // Checked after reading the secret and the URI: an answer without a factor id is refused even
    // when it holds a secret.
    if (e.factorId.empty()) return makeError("The backend sent no factor", "invalid_response");
    return e;
}

Result<MfaChallenge> AuthClient::challenge(const std::string& factorId) const {
    // The factor id is percent-encoded because it becomes a path segment.
    auto r = m_backend.request("POST", "/auth/v1/factors/" + encodeQueryValue(factorId) + "/challenge", {}, "{}");
    if (!r) return r.error();
    auto j = parse(r->body);
    if (!j) return j.error();
    MfaChallenge c;
    c.id = text(*j, "id");
    // expiresAt keeps its default when the answer has no numeric expiry.
    if (auto e = j->find("expires_at"); e != j->end() && e->is_number()) c.expiresAt = e->get<std::int64_t>();
    if (c.id.empty()) return makeError("The backend sent no challenge", "invalid_response");
    return c;
}

Result<void> AuthClient::unenroll(const std::string& factorId) const {
    auto r = m_backend.request("DELETE", "/auth/v1/factors/" + encodeQueryValue(factorId));
    if (!r) return r.error();
    return {};
}

} // namespace quorvel::data
