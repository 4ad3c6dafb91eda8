// /auth/v1: sign-up, sign-in, refresh with rotation, sign-out, the user, password reset and TOTP factors.

#include "auth-store.h"
#include "quorvel/backend/crypto.h"
#include "quorvel/backend/http-helpers.h"
#include "quorvel/backend/routes.h"
#include "quorvel/backend/services.h"
#include "quorvel/backend/totp.h"

#include <fmt/format.h>
#include <httplib.h>

namespace quorvel::backend {
namespace {

using nlohmann::json;

// checkPassword enforces this length for both sign-up and password changes.
constexpr size_t kMinPasswordLength = 8; // the sign-up screen asks for at least 8 characters too
// 20 bytes is 160 bits, which base32 writes as exactly 32 characters (160 / 5).
constexpr size_t kTotpSecretBytes = 20;
// Unverified factors count toward this limit as well.
constexpr size_t kMaxFactorsPerUser = 10;

Error authError(int status, std::string code, std::string msg) { return makeError(std::move(msg), std::move(code), status); }

// The same answer for an unknown address and a wrong password.
Error invalidCredentials() { return authError(400, "invalid_credentials", "Invalid login credentials"); }
Error tooManyRequests() {
    return authError(429, "over_request_rate_limit", "Too many requests. Please try again later.");
}
Error needUser() { return authError(401, "no_authorization", "This endpoint requires a signed-in user"); }

// A string member of the body, or empty.
std::string textField(const json& body, const char* name) {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-string password answers 400. A shorter one answers 422. size() counts bytes, so
// "1234567" (7 bytes) fails, while a shorter text of multi-byte characters can pass.
Result<void> checkPassword(const json& body) {
    auto it = body.find("password");
    if (it == body.end() || !it->is_string()) return authError(400, "validation_failed", "A password is required");
    if (it->get<std::string>().size() < kMinPasswordLength) {
        return authError(422, "weak_password", fmt::format("Password should be at least {} characters.", kMinPasswordLength));
    }
    return {};
}

// Issues an access token and a new refresh token for a session.
Result<json> issueSession(Services& s, Connection& c, const UserRecord& user, const std::string& sessionId,
                          const std::string& aal, const json& amr) {
    // The exp claim is what TokenSigner::verify checks. With the default accessTokenSeconds of
    // 3600, expires_at is now + 3600.
    std::int64_t now = nowSeconds();
    std::int64_t expiresAt = now + s.settings.accessTokenSeconds;
    json claims = {{"iss", "quorvel"},      {"aud", "authenticated"}, {"sub", user.id},   {"email", user.email},
                   {"role", user.role},      {"aal", aal},             {"amr", amr},       {"session_id", sessionId},
                   {"iat", now},             {"exp", expiresAt},       {"is_anonymous", false}};
    // Only the SHA-256 hash of the refresh token is stored; the plain token appears once, in this
    // answer. Each call adds a new token row to the session, and refreshGrant revokes the old one
    // on exchange.
    std::string refresh = randomToken(32);
    auto stored = c.query("INSERT INTO auth_refresh_tokens (token_hash, session_id, revoked, created_at) "
                          "VALUES ($1, $2, 0, $3)",
                          {sha256Hex(refresh), sessionId, isoTime(nowMillis())});
    if (!stored) return stored.error();
    // The user object in the answer lists the account's factors.
    auto factors = listFactors(c, user.id);
    if (!factors) return factors.error();
    return json{{"access_token", s.signer.sign(claims)},
                {"token_type", "bearer"},
                {"expires_in", s.settings.accessTokenSeconds},
                {"expires_at", expiresAt},
                {"refresh_token", refresh},
                {"user", userJson(user, *factors)}};
}

json amrEntry(const std::string& method) { return {{"method", method}, {"timestamp", nowSeconds()}}; }

// Starts a new session at aal1 for `user`, signed in by `method`.
Result<json> startSession(Services& s, Connection& c, UserRecord& user, const std::string& method) {
    // The session row, the last-sign-in stamp and the first refresh token all go through `c`.
    // Callers run this inside a transaction so they commit or roll back together. The session
    // starts at aal1 with one amr entry.
    std::string now = isoTime(nowMillis());
    std::string sessionId = randomUuid();
    json amr = json::array({amrEntry(method)});
    auto made = c.query("INSERT INTO auth_sessions (id, user_id, aal, amr, revoked, created_at, updated_at) "
                        "VALUES ($1, $2, 'aal1', $3, 0, $4, $4)",
                        {sessionId, user.id, amr.dump(), now});
    if (!made) return made.error();
    auto touched = c.query("UPDATE auth_users SET last_sign_in_at = $1 WHERE id = $2", {now, user.id});
    if (!touched) return touched.error();
    user.lastSignInAt = now;
    return issueSession(s, c, user, sessionId, "aal1", amr);
}

// The dummy hash spends the same effort on unknown addresses as on known ones, so timing tells nothing.
const std::string& dummyHash() {
    // Computed once, on first use, by hashing a random password, so no password the caller types
    // can match it.
    static const std::string hash = [] {
        auto h = hashPassword(randomToken(16));
        return h ? *h : std::string();
    }();
    return hash;
}

// Sign-in, reset mails and factor checks all count against the same limit and window settings.
RateRule signInRule(const Services& s) { return {s.settings.signInAttempts, s.settings.signInWindowSeconds}; }

// --- handlers ---------------------------------------------------------------------------------------

void signUp(Services& s, const httplib::Request& req, httplib::Response& res, const Caller&) {
    auto body = readJsonObject(req);
    if (!body) return sendAuthError(res, body.error());
    // normaliseEmail answers empty for a malformed address, which is refused here.
    std::string email = normaliseEmail(textField(*body, "email"));
    if (email.empty()) {
        return sendAuthError(res, authError(400, "validation_failed", "Unable to validate email address: invalid format"));
    }
    if (auto ok = checkPassword(*body); !ok) return sendAuthError(res, ok.error());
    // A missing data field or a null one becomes {}. Any other type that is not an object is
    // refused.
    json metadata = body->value("data", json::object());
    if (metadata.is_null()) metadata = json::object();
    if (!metadata.is_object()) return sendAuthError(res, authError(400, "validation_failed", "data must be an object"));

    // The Argon2 hash is computed before the transaction, so the slow step does not hold the
    // transaction open.
    auto hash = hashPassword((*body)["password"].get<std::string>());
    if (!hash) return sendAuthError(res, hash.error());
    // A duplicate returns a null JSON value rather than an error, so the transaction commits an
    // empty change and the flag decides the answer.
    bool duplicate = false;
    auto session = s.db->transaction<json>([&](Connection& c) -> Result<json> {
        auto existing = findUserByEmail(c, email);
        if (!existing) return existing.error();
        if (*existing) {
            duplicate = true;
            return json();
        }
        UserRecord user;
        user.id = randomUuid();
        user.email = email;
        user.passwordHash = *hash;
        user.userMetadata = metadata;
        user.createdAt = user.updatedAt = isoTime(nowMillis());
        if (auto inserted = insertUser(c, user); !inserted) return inserted.error();
        return startSession(s, c, user, "password");
    });
    if (!session && session.error().code == "23505") duplicate = true; // a sign-up racing this one
    if (duplicate) {
        // Same shape as a new account, but no identity and no session: nothing about the owner leaks.
        std::string now = isoTime(nowMillis());
        // A fresh random id each time, so repeated sign-ups with a taken address reveal no stable
        // id.
        UserRecord ghost;
        ghost.id = randomUuid();
        ghost.email = email;
        ghost.userMetadata = metadata;
        ghost.createdAt = ghost.updatedAt = now;
        json user = userJson(ghost, {});
        user["identities"] = json::array();
        return sendJson(res, 200, user);
    }
    if (!session) return sendAuthError(res, session.error());
    sendJson(res, 200, *session);
}

// The order is: check both limits, look up the user, verify the password, then on failure count a
// hit on both keys. A success clears only the address key.
void passwordGrant(Services& s, const httplib::Request& req, httplib::Response& res) {
    auto body = readJsonObject(req);
    if (!body) return sendAuthError(res, body.error());
    std::string email = normaliseEmail(textField(*body, "email"));
    std::string password = textField(*body, "password");
    // The test uses the raw address. An address that normalises to empty still reaches the hashing
    // path below without a database lookup, so it costs the same time as a wrong password.
    if (textField(*body, "email").empty() || password.empty()) {
        return sendAuthError(res, authError(400, "validation_failed", "An email address and a password are required"));
    }
    std::int64_t now = nowSeconds();
    std::string emailKey = "signin:email:" + email;
    std::string clientKey = "signin:client:" + req.remote_addr;
    // Either key alone can block: with 10 attempts per 300 seconds, the eleventh try from one
    // client within the window gets 429, whatever address it names.
    for (const std::string& key : {emailKey, clientKey}) {
        auto blocked = s.limiter.blocked(key, signInRule(s), now);
        if (!blocked) return sendAuthError(res, blocked.error());
        if (*blocked) return sendAuthError(res, tooManyRequests());
    }
    auto lease = s.db->connect();
    if (!lease) return sendAuthError(res, lease.error());
    auto user = email.empty() ? Result<std::optional<UserRecord>>(std::optional<UserRecord>())
                              : findUserByEmail(**lease, email);
    // The lease goes back to the pool before the slow password check, so no connection sits idle
    // during hashing.
    lease->reset();
    if (!user) return sendAuthError(res, user.error());
    // For an unknown address, the comma operator runs the check against the dummy hash and throws
    // the result away, so `good` is false after the same work as a real check.
    bool good = *user ? verifyPassword((*user)->passwordHash, password) : (verifyPassword(dummyHash(), password), false);
    if (!good) {
        for (const std::string& key : {emailKey, clientKey}) {
            if (auto hit = s.limiter.hit(key, signInRule(s), now); !hit) return sendAuthError(res, hit.error());
        }
        return sendAuthError(res, invalidCredentials());
    }
    (void)s.limiter.clear(emailKey);
    // A copy is taken because startSession writes lastSignInAt into the record it is given.
    UserRecord account = **user;
    auto session = s.db->transaction<json>([&](Connection& c) { return startSession(s, c, account, "password"); });
    if (!session) return sendAuthError(res, session.error());
    sendJson(res, 200, *session);
}

void refreshGrant(Services& s, const httplib::Request& req, httplib::Response& res) {
    auto body = readJsonObject(req);
    if (!body) return sendAuthError(res, body.error());
    std::string token = textField(*body, "refresh_token");
    if (token.empty()) return sendAuthError(res, authError(400, "validation_failed", "A refresh token is required"));
    // A reused token is reported through `refusal` while the transaction itself succeeds. That way
    // the session and token revocations commit; returning an error would roll them back.
    std::optional<Error> refusal;
    auto session = s.db->transaction<json>([&](Connection& c) -> Result<json> {
        auto found = c.query("SELECT t.revoked AS token_revoked, t.session_id, s.revoked AS session_revoked, "
                             "s.user_id, s.aal, s.amr FROM auth_refresh_tokens t "
                             "JOIN auth_sessions s ON s.id = t.session_id WHERE t.token_hash = $1",
                             {sha256Hex(token)});
        if (!found) return found.error();
        // An unknown token and a token of an ended session get the same answer.
        if (found->rows.empty() || found->rows.front().integer("session_revoked") != 0) {
            return authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        }
        const Row& row = found->rows.front();
        std::string sessionId = row.text("session_id");
        // A token already marked revoked skips the update and counts as zero changes. The update
        // is limited to revoked = 0, so of two racing exchanges of one token only one gets a
        // change of 1.
        auto used = row.integer("token_revoked") != 0
                        ? Result<QueryResult>(QueryResult{})
                        : c.query("UPDATE auth_refresh_tokens SET revoked = 1 WHERE token_hash = $1 AND revoked = 0",
                                  {sha256Hex(token)});
        if (!used) return used.error();
        if (used->changes != 1) {
            // A token that was already exchanged is being shown again: someone holds a copy. End the session,
            // and commit that, so neither holder can go on.
            auto ended = c.query("UPDATE auth_sessions SET revoked = 1, updated_at = $2 WHERE id = $1",
                                 {sessionId, isoTime(nowMillis())});
            if (!ended) return ended.error();
            auto tokens = c.query("UPDATE auth_refresh_tokens SET revoked = 1 WHERE session_id = $1", {sessionId});
            if (!tokens) return tokens.error();
            refusal = authError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
            return json();
        }
        auto user = findUserById(c, row.text("user_id"));
        if (!user) return user.error();
        if (!*user) return authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        // The new tokens keep the session's stored aal and amr, so a refreshed aal2 session stays
        // aal2.
        json amr = json::parse(row.text("amr"), nullptr, false);
        if (!amr.is_array()) amr = json::array();
        return issueSession(s, c, **user, sessionId, row.text("aal"), amr);
    });
    if (refusal) return sendAuthError(res, *refusal);
    if (!session) return sendAuthError(res, session.error());
    sendJson(res, 200, *session);
}

// Caller is unused, but withCaller has already required a valid apikey before this runs.
void token(Services& s, const httplib::Request& req, httplib::Response& res, const Caller&) {
    std::string grant = req.get_param_value("grant_type");
    if (grant == "password") return passwordGrant(s, req, res);
    if (grant == "refresh_token") return refreshGrant(s, req, res);
    sendAuthError(res, authError(400, "unsupported_grant_type", "grant_type must be password or refresh_token"));
}

void logout(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller) {
    if (!caller.isUser()) return sendAuthError(res, needUser());
    // Without a scope parameter, only the current session ends.
    std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "local";
    if (scope != "local" && scope != "global" && scope != "others") {
        return sendAuthError(res, authError(400, "validation_failed", "scope must be local, global or others"));
    }
    auto done = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        // $1 is the current session and $2 the user. E.g. "others" ends every session of the user
        // except the one making the request.
        std::string where = scope == "local"    ? "id = $1"
                            : scope == "global" ? "user_id = $2"
                                                : "user_id = $2 AND id <> $1";
        auto ended = c.query("UPDATE auth_sessions SET revoked = 1, updated_at = $3 WHERE " + where,
                             {caller.sessionId, caller.userId, isoTime(nowMillis())});
        if (!ended) return ended.error();
        // This revokes the refresh tokens of every revoked session of the user, including sessions
        // ended earlier.
        auto tokens = c.query("UPDATE auth_refresh_tokens SET revoked = 1 WHERE session_id IN "
                              "(SELECT id FROM auth_sessions WHERE revoked = 1 AND user_id = $1)",
                              {caller.userId});
        if (!tokens) return tokens.error();
        return true;
    });
    if (!done) return sendAuthError(res, done.error());
    // 204 is answered with no body.
    res.status = 204;
}

// A valid token whose account row has gone answers 404.
Result<json> currentUser(Connection& c, const Caller& caller) {
    auto user = findUserById(c, caller.userId);
    if (!user) return user.error();
    if (!*user) return authError(404, "user_not_found", "User not found");
    auto factors = listFactors(c, caller.userId);
    if (!factors) return factors.error();
    return userJson(**user, *factors);
}

void getUser(Services& s, const httplib::Request&, httplib::Response& res, const Caller& caller) {
    if (!caller.isUser()) return sendAuthError(res, needUser());
    auto lease = s.db->connect();
    if (!lease) return sendAuthError(res, lease.error());
    auto user = currentUser(**lease, caller);
    if (!user) return sendAuthError(res, user.error());
    sendJson(res, 200, *user);
}

// Checks run in order: password length and hash, then the data type, then an e-mail change is
// refused, all before any write. So a body with a short password and an e-mail gets weak_password.
void updateUser(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller) {
    if (!caller.isUser()) return sendAuthError(res, needUser());
    auto body = readJsonObject(req);
    if (!body) return sendAuthError(res, body.error());
    std::optional<std::string> newHash;
    if (body->contains("password")) {
        if (auto ok = checkPassword(*body); !ok) return sendAuthError(res, ok.error());
        auto hash = hashPassword((*body)["password"].get<std::string>());
        if (!hash) return sendAuthError(res, hash.error());
        newHash = *hash;
    }
    // A missing data field reads as null, which leaves the metadata untouched.
    json data = body->value("data", json());
    if (!data.is_null() && !data.is_object()) {
        return sendAuthError(res, authError(400, "validation_failed", "data must be an object"));
    }
    if (body->contains("email")) {
        return sendAuthError(res, authError(422, "email_change_not_supported", "Changing the e-mail address is not supported"));
    }
    auto user = s.db->transaction<json>([&](Connection& c) -> Result<json> {
        auto existing = findUserById(c, caller.userId);
        if (!existing) return existing.error();
        if (!*existing) return authError(404, "user_not_found", "User not found");
        std::string now = isoTime(nowMillis());
        if (newHash) {
            auto changed = c.query("UPDATE auth_users SET password_hash = $1, updated_at = $2 WHERE id = $3",
                                   {*newHash, now, caller.userId});
            if (!changed) return changed.error();
            // A new password ends every other session: whoever knew the old one is signed out.
            auto others = c.query("UPDATE auth_sessions SET revoked = 1, updated_at = $3 WHERE user_id = $1 AND id <> $2",
                                  {caller.userId, caller.sessionId, now});
            if (!others) return others.error();
            auto tokens = c.query("UPDATE auth_refresh_tokens SET revoked = 1 WHERE session_id IN "
                                  "(SELECT id FROM auth_sessions WHERE revoked = 1 AND user_id = $1)",
                                  {caller.userId});
            if (!tokens) return tokens.error();
        }
        if (data.is_object()) {
            json merged = (*existing)->userMetadata;
            // The merge is one level deep. Stored {"a":1,"b":2} updated with {"b":3} becomes
            // {"a":1,"b":3}; nested objects are replaced whole.
            merged.update(data);
            auto changed = c.query("UPDATE auth_users SET user_metadata = $1, updated_at = $2 WHERE id = $3",
                                   {merged.dump(), now, caller.userId});
            if (!changed) return changed.error();
        }
        // The answer is read inside the same transaction, so it shows the writes just made.
        return currentUser(c, caller);
    });
    if (!user) return sendAuthError(res, user.error());
    sendJson(res, 200, *user);
}

// The page a reset link opens: `redirect_to` when it lies on the public site, else the site's own page.
std::string resetPageAddress(const std::string& site, const std::string& redirectTo) {
    std::string fallback = site + "/reset-password";
    if (redirectTo.empty() || redirectTo.find_first_of(" \t\r\n\"<>\\") != std::string::npos) return fallback;
    if (redirectTo.compare(0, site.size(), site) != 0) return fallback;
    // Exactly the site's origin: "https://site.example.evil" or "https://site.example@evil" must not pass.
    if (redirectTo.size() > site.size() && redirectTo[site.size()] != '/' && redirectTo[site.size()] != '?') {
        return fallback;
    }
    if (redirectTo.compare(site.size(), 2, "//") == 0) return fallback;
    // The fragment is dropped so the query parameters appended later are not swallowed by it.
    return redirectTo.substr(0, redirectTo.find('#'));
}

void recover(Services& s, const httplib::Request& req, httplib::Response& res, const Caller&) {
    auto body = readJsonObject(req);
    if (!body) return sendAuthError(res, body.error());
    std::string email = normaliseEmail(textField(*body, "email"));
    if (email.empty()) {
        return sendAuthError(res, authError(400, "validation_failed", "Unable to validate email address: invalid format"));
    }
    // Every request counts a hit before the lookup, found or not, so the limit also slows repeated
    // mails to a real address.
    std::int64_t now = nowSeconds();
    std::string key = "recover:email:" + email;
    auto blocked = s.limiter.blocked(key, signInRule(s), now);
    if (!blocked) return sendAuthError(res, blocked.error());
    if (*blocked) return sendAuthError(res, tooManyRequests());
    if (auto hit = s.limiter.hit(key, signInRule(s), now); !hit) return sendAuthError(res, hit.error());

    // Only the hash of this token is stored; the plain token travels only in the mail.
    std::string token = randomToken(32);
    auto user = s.db->transaction<std::optional<UserRecord>>([&](Connection& c) -> Result<std::optional<UserRecord>> {
        auto found = findUserByEmail(c, email);
        // With no account, the empty optional passes through and nothing is written.
        if (!found || !*found) return found;
        // Only the newest link works.
        auto old = c.query("DELETE FROM auth_one_time_tokens WHERE user_id = $1 AND purpose = 'recovery'", {(*found)->id});
        if (!old) return old.error();
        auto made = c.query("INSERT INTO auth_one_time_tokens (token_hash, user_id, purpose, expires_at, created_at) "
                            "VALUES ($1, $2, 'recovery', $3, $4)",
                            {sha256Hex(token), (*found)->id, now + s.settings.recoverySeconds, isoTime(nowMillis())});
        if (!made) return made.error();
        return found;
    });
    if (!user) return sendAuthError(res, user.error());
    if (*user) {
        std::string page = resetPageAddress(s.settings.publicSiteUrl, textField(*body, "redirect_to"));
        // "…/reset-password" becomes "…/reset-password?type=recovery&token=…". A page that already
        // has a query gets "&" instead.
        std::string link = page + (page.find('?') == std::string::npos ? "?" : "&") + "type=recovery&token=" + token;
        MailMessage mail;
        mail.to = email;
        mail.subject = "Reset your Quorvel password";
        mail.textBody = fmt::format("Hello,\n\nSomeone asked to reset the password of your Quorvel account. "
                                    "Follow this link to choose a new password:\n\n{}\n\n"
                                    "The link works once and expires in {} minutes. If you did not ask for it, "
                                    "you can ignore this e-mail.\n\nQuorvel\n",
                                    link, std::max(1, s.settings.recoverySeconds / 60));
        // The mail goes out after the token commits; if sending fails, that error is answered
        // while the token stays stored.
        if (auto sent = s.mailer->send(mail); !sent) return sendAuthError(res, sent.error());
    }
    // The same answer whether or not the address has an account.
    sendJson(res, 200, json::object());
}

void verify(Services& s, const httplib::Request& req, httplib::Response& res, const Caller&) {
    auto body = readJsonObject(req);
    if (!body) return sendAuthError(res, body.error());
    if (textField(*body, "type") != "recovery") {
        return sendAuthError(res, authError(400, "validation_failed", "Only type recovery is supported"));
    }
    std::string token = textField(*body, "token");
    // Either field is accepted, and both are looked up by their SHA-256 hash.
    if (token.empty()) token = textField(*body, "token_hash");
    if (token.empty()) return sendAuthError(res, authError(400, "validation_failed", "A token is required"));
    auto session = s.db->transaction<json>([&](Connection& c) -> Result<json> {
        auto found = c.query("SELECT user_id, expires_at FROM auth_one_time_tokens "
                             "WHERE token_hash = $1 AND purpose = 'recovery'",
                             {sha256Hex(token)});
        if (!found) return found.error();
        Error invalid = authError(403, "otp_expired", "Email link is invalid or has expired");
        if (found->rows.empty()) return invalid;
        // One use: the token is gone whether it was still valid or not.
        auto used = c.query("DELETE FROM auth_one_time_tokens WHERE token_hash = $1", {sha256Hex(token)});
        if (!used) return used.error();
        // A token whose expires_at equals the current second already counts as expired.
        if (found->rows.front().integer("expires_at") <= nowSeconds()) return invalid;
        auto user = findUserById(c, found->rows.front().text("user_id"));
        if (!user) return user.error();
        if (!*user) return invalid;
        // A valid link signs the user in with a new aal1 session whose amr method is "recovery".
        return startSession(s, c, **user, "recovery");
    });
    if (!session) return sendAuthError(res, session.error());
    sendJson(res, 200, *session);
}

// --- second factor ----------------------------------------------------------------------------------

Error insufficientAal() {
    return authError(403, "insufficient_aal", "This needs a session verified with the second factor (aal2)");
}

// The plain base32 secret appears only in this answer. The database keeps it sealed with
// factorKey, and the factor stays unverified until verifyFactor accepts a code.
void enrolFactor(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller) {
    if (!caller.isUser()) return sendAuthError(res, needUser());
    auto body = readJsonObject(req);
    if (!body) return sendAuthError(res, body.error());
    if (textField(*body, "factor_type") != "totp") {
        return sendAuthError(res, authError(400, "validation_failed", "factor_type must be totp"));
    }
    std::string issuer = textField(*body, "issuer");
    if (issuer.empty()) issuer = "Quorvel";
    std::string friendlyName = textField(*body, "friendly_name");
    std::string secret = randomBytes(kTotpSecretBytes);
    std::string secretText = base32Encode(secret);
    auto factor = s.db->transaction<FactorRecord>([&](Connection& c) -> Result<FactorRecord> {
        auto factors = listFactors(c, caller.userId);
        if (!factors) return factors.error();
        // Adding a factor beside a verified one would let a password alone replace the second factor.
        if (hasVerifiedFactor(*factors) && caller.aal != "aal2") return insufficientAal();
        // Unverified factors count toward the limit too.
        if (factors->size() >= kMaxFactorsPerUser) {
            return authError(422, "too_many_enrolled_mfa_factors", "Remove an unused factor before adding another");
        }
        FactorRecord f;
        f.id = randomUuid();
        f.userId = caller.userId;
        f.factorType = "totp";
        f.status = "unverified";
        f.friendlyName = friendlyName;
        f.secretSealed = sealSecret(s.factorKey, secret);
        f.createdAt = f.updatedAt = isoTime(nowMillis());
        // last_used_step starts at -1, so any real step (0 or more) passes the guard in
        // verifyFactor the first time.
        auto made = c.query("INSERT INTO auth_factors (id, user_id, factor_type, status, friendly_name, secret_sealed, "
                            "last_used_step, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, -1, $7, $7)",
                            {f.id, f.userId, f.factorType, f.status, f.friendlyName, f.secretSealed, f.createdAt});
        if (!made) return made.error();
        return f;
    });
    if (!factor) return sendAuthError(res, factor.error());
    // The authenticator shows the e-mail address when the token carries one, else the user id.
    std::string account = caller.email.empty() ? caller.userId : caller.email;
    sendJson(res, 200,
             {{"id", factor->id},
              {"type", "totp"},
              {"friendly_name", friendlyName},
              {"totp", {{"secret", secretText}, {"uri", totpUri(issuer, account, secretText)}}}});
}

void listFactorsRoute(Services& s, const httplib::Request&, httplib::Response& res, const Caller& caller) {
    if (!caller.isUser()) return sendAuthError(res, needUser());
    auto lease = s.db->connect();
    if (!lease) return sendAuthError(res, lease.error());
    auto factors = listFactors(**lease, caller.userId);
    if (!factors) return sendAuthError(res, factors.error());
    json list = json::array();
    for (const auto& f : *factors) list.push_back(factorJson(f));
    sendJson(res, 200, list);
}

Error factorNotFound() { return authError(404, "mfa_factor_not_found", "Factor not found"); }

void challengeFactor(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller) {
    if (!caller.isUser()) return sendAuthError(res, needUser());
    // The factor id is the path's first regex capture.
    std::string factorId = req.matches[1];
    // Each challenge belongs to one factor and expires challengeSeconds later (300 by default);
    // verifyFactor checks the challenge is unused and unexpired.
    std::int64_t expiresAt = nowSeconds() + s.settings.challengeSeconds;
    auto challenge = s.db->transaction<std::string>([&](Connection& c) -> Result<std::string> {
        auto factor = findFactor(c, factorId, caller.userId);
        if (!factor) return factor.error();
        if (!*factor) return factorNotFound();
        std::string id = randomUuid();
        auto made = c.query("INSERT INTO auth_challenges (id, factor_id, expires_at, used, created_at) "
                            "VALUES ($1, $2, $3, 0, $4)",
                            {id, factorId, expiresAt, isoTime(nowMillis())});
        if (!made) return made.error();
        return id;
    });
    if (!challenge) return sendAuthError(res, challenge.error());
    sendJson(res, 200, {{"id", *challenge}, {"type", "totp"}, {"expires_at", expiresAt}});
}

// The checks run in this order: limit, factor ownership, challenge unused and unexpired, code,
// guarded step update. Then the session is raised to aal2, its old refresh tokens are revoked and
// new tokens are issued.
void verifyFactor(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller) {
    if (!caller.isUser()) return sendAuthError(res, needUser());
    std::string factorId = req.matches[1];
    auto body = readJsonObject(req);
    if (!body) return sendAuthError(res, body.error());
    std::string challengeId = textField(*body, "challenge_id");
    std::string code = textField(*body, "code");
    if (challengeId.empty() || code.empty()) {
        return sendAuthError(res, authError(400, "validation_failed", "challenge_id and code are required"));
    }
    std::int64_t now = nowSeconds();
    // Failures are counted per factor, so the same factor can be blocked from several clients at
    // once.
    std::string limitKey = "mfa:" + factorId;
    auto blocked = s.limiter.blocked(limitKey, signInRule(s), now);
    if (!blocked) return sendAuthError(res, blocked.error());
    if (*blocked) return sendAuthError(res, tooManyRequests());

    // The code of this error is what decides, after the transaction, whether a hit is counted.
    const Error wrongCode = authError(422, "mfa_verification_failed", "Invalid TOTP code entered");
    auto session = s.db->transaction<json>([&](Connection& c) -> Result<json> {
        auto factor = findFactor(c, factorId, caller.userId);
        if (!factor) return factor.error();
        if (!*factor) return factorNotFound();
        auto challenge = c.query("SELECT expires_at, used FROM auth_challenges WHERE id = $1 AND factor_id = $2",
                                 {challengeId, factorId});
        if (!challenge) return challenge.error();
        if (challenge->rows.empty() || challenge->rows.front().integer("used") != 0) {
            return authError(404, "mfa_challenge_not_found", "Challenge not found or already used");
        }
        // `now` was taken before the transaction and is also the time the code is matched against.
        if (challenge->rows.front().integer("expires_at") <= now) {
            return authError(422, "mfa_challenge_expired", "The challenge has expired; start a new one");
        }
        auto secret = openSecret(s.factorKey, (*factor)->secretSealed);
        if (!secret) return secret.error();
        // E.g. at unix time 1000000 the step is 33333, so codes of steps 33332 to 33334 match if
        // they lie above the last used step.
        auto step = matchTotp(*secret, code, now, (*factor)->lastUsedStep);
        if (!step) return wrongCode;
        std::string stamp = isoTime(nowMillis());
        // Guarded by the last used step, so the same code cannot pass twice even in two racing requests.
        auto marked = c.query("UPDATE auth_factors SET last_used_step = $1, status = 'verified', updated_at = $2 "
                              "WHERE id = $3 AND last_used_step < $1",
                              {*step, stamp, factorId});
        if (!marked) return marked.error();
        // Zero changes means another request already stored this step or a later one; that is
        // answered as a wrong code.
        if (marked->changes != 1) return wrongCode;
        auto used = c.query("UPDATE auth_challenges SET used = 1 WHERE id = $1", {challengeId});
        if (!used) return used.error();
        auto current = c.query("SELECT amr FROM auth_sessions WHERE id = $1", {caller.sessionId});
        if (!current) return current.error();
        json amr = current->rows.empty() ? json::array() : json::parse(current->rows.front().text("amr"), nullptr, false);
        if (!amr.is_array()) amr = json::array();
        // The totp entry goes first in amr, ahead of the sign-in method.
        amr.insert(amr.begin(), amrEntry("totp"));
        auto upgraded = c.query("UPDATE auth_sessions SET aal = 'aal2', amr = $1, updated_at = $2 WHERE id = $3",
                                {amr.dump(), stamp, caller.sessionId});
        if (!upgraded) return upgraded.error();
        // The session's earlier refresh tokens were issued at aal1; only the new one goes on.
        auto old = c.query("UPDATE auth_refresh_tokens SET revoked = 1 WHERE session_id = $1", {caller.sessionId});
        if (!old) return old.error();
        auto user = findUserById(c, caller.userId);
        if (!user) return user.error();
        if (!*user) return authError(404, "user_not_found", "User not found");
        return issueSession(s, c, **user, caller.sessionId, "aal2", amr);
    });
    if (!session) {
        // Only wrong codes count toward the limit. Expired or missing challenges do not. The hit
        // is stored outside the rolled-back transaction, so it persists.
        if (session.error().code == "mfa_verification_failed") (void)s.limiter.hit(limitKey, signInRule(s), now);
        return sendAuthError(res, session.error());
    }
    (void)s.limiter.clear(limitKey);
    sendJson(res, 200, *session);
}

void deleteFactor(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller) {
    if (!caller.isUser()) return sendAuthError(res, needUser());
    std::string factorId = req.matches[1];
    auto done = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        auto factor = findFactor(c, factorId, caller.userId);
        if (!factor) return factor.error();
        if (!*factor) return factorNotFound();
        // An unverified factor can be removed at aal1; removing a verified one needs aal2.
        if ((*factor)->status == "verified" && caller.aal != "aal2") return insufficientAal();
        auto gone = c.query("DELETE FROM auth_factors WHERE id = $1 AND user_id = $2", {factorId, caller.userId});
        if (!gone) return gone.error();
        return true;
    });
    if (!done) return sendAuthError(res, done.error());
    sendJson(res, 200, {{"id", factorId}});
}

} // namespace

// Every route goes through withCaller, so even sign-up and token requests need a valid apikey. The
// services object is captured by reference and must outlive the server.
void registerAuthRoutes(httplib::Server& server, Services& services) {
    auto route = [&services](void (*handler)(Services&, const httplib::Request&, httplib::Response&, const Caller&)) {
        return withCaller(services, ErrorShape::Auth,
                          [&services, handler](const httplib::Request& req, httplib::Response& res,
                                               const Caller& caller) { handler(services, req, res, caller); });
    };
    // The ([^/]+) capture in the factor paths becomes req.matches[1] in the handlers.
    server.Post("/auth/v1/signup", route(signUp))
        .Post("/auth/v1/token", route(token))
        .Post("/auth/v1/logout", route(logout))
        .Get("/auth/v1/user", route(getUser))
        .Put("/auth/v1/user", route(updateUser))
        .Post("/auth/v1/recover", route(recover))
        .Post("/auth/v1/verify", route(verify))
        .Post("/auth/v1/factors", route(enrolFactor))
        .Get("/auth/v1/factors", route(listFactorsRoute))
        .Post(R"(/auth/v1/factors/([^/]+)/challenge)", route(challengeFactor))
        .Post(R"(/auth/v1/factors/([^/]+)/verify)", route(verifyFactor))
        .Delete(R"(/auth/v1/factors/([^/]+))", route(deleteFactor));
}

} // namespace quorvel::backend
